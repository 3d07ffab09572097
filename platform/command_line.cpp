/*
 * Gives the program's parameters, a list set by SetProcessParameters (read under the mutex) or
 * else /proc/self/cmdline read afresh on each call, and compares switch names ignoring A to Z
 * case.
 */
#include "platform/command_line.h"

#include <QFile>
#include <mutex>

#include "platform/core/ascii.h"

namespace platform {

namespace {

std::mutex gMutex;
std::optional<QStringList> gParameters;

}  // namespace

QStringList ProcessParameters() {
  {
    std::lock_guard lock(gMutex);
    if (gParameters) return *gParameters;
  }
  QStringList params;
  QFile file(QStringLiteral("/proc/self/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return params;
  QByteArray all = file.readAll();
  // The file ends in a NUL, so "prog\0-x\0" without the chop would split into "prog", "-x" and an
  // empty last parameter.
  if (all.endsWith('\0')) all.chop(1);
  const QList<QByteArray> parts = all.split('\0');
  // Starts at 1 to skip the program name.
  for (qsizetype i = 1; i < parts.size(); ++i) params.append(QFile::decodeName(parts[i]));
  return params;
}

void SetProcessParameters(std::optional<QStringList> AParams) {
  std::lock_guard lock(gMutex);
  gParameters = std::move(AParams);
}

bool SameTextAZ(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i].unicode()) != AsciiLower(b[i].unicode())) return false;
  return true;
}

}  // namespace platform
