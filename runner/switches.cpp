#include "runner/switches.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "platform/command_line.h"
#include "platform/switch_chars.h"

namespace qor::vk {

namespace {

std::mutex gMutex;
std::optional<QString> gProgramFileName;

bool SameName(QStringView a, QStringView b) { return platform::SameTextAZ(a, b); }

bool IsSwitch(const QString& param) { return !param.isEmpty() && platform::IsSwitchChar(param[0]); }

// A value switch: the value follows a colon, follows the name directly, or is
// the next parameter when that is no switch.
bool FindSwitchValue(const QStringList& params, const QString& name, QString& value) {
  value.clear();
  for (qsizetype i = 0; i < params.size(); ++i) {
    const QString& p = params[i];
    if (!IsSwitch(p) || p.size() - 1 < name.size() || !SameName(QStringView(p).mid(1, name.size()), name)) continue;
    if (p.size() > name.size() + 1) {
      value = p.mid(name.size() + 1);
      if (value.startsWith(u':')) value.remove(0, 1);
    } else if (i + 1 < params.size() && !IsSwitch(params[i + 1])) {
      value = params[i + 1];
    }
    return true;
  }
  return false;
}

QString ProgramFolder() { return QFileInfo(ProgramFileName()).absolutePath(); }

}  // namespace

QStringList Parameters() { return platform::ProcessParameters(); }

void SetParameters(std::optional<QStringList> AParams) { platform::SetProcessParameters(std::move(AParams)); }

QString ProgramFileName() {
  {
    std::lock_guard lock(gMutex);
    if (gProgramFileName) return *gProgramFileName;
  }
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

void SetProgramFileName(std::optional<QString> AFileName) {
  std::lock_guard lock(gMutex);
  gProgramFileName = std::move(AFileName);
}

bool Help() {
  for (const QString& p : Parameters()) {
    if (IsSwitch(p) && SameName(QStringView(p).mid(1), u"help")) return true;
  }
  return false;
}

QString ShowHelp() {
  return QStringLiteral(
      "Switches: \n"
      "Configuration file, example -configfile:/tmp/QorVelko.ini\n"
      "help, example -help\n");
}

QString ConfigFile() {
  const QStringList params = Parameters();
  QString fileName;
  // The switch, even with an empty value.
  if (FindSwitchValue(params, QStringLiteral("configfile"), fileName)) return fileName;
  // A bare first parameter, else the file of that name beside the program.
  if (!params.isEmpty()) fileName = params.first();
  if (!fileName.isEmpty() && !QFileInfo::exists(fileName)) fileName = QDir(ProgramFolder()).filePath(fileName);
  // The default beside the program.
  if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
    fileName = QDir(ProgramFolder()).filePath(QStringLiteral("QorVelko.ini"));
  }
  return fileName;
}

}  // namespace qor::vk
