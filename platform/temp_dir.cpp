/*
 * Makes and vets the user's private temporary folder: TempDirectory builds the path from $TMPDIR
 * and the effective uid, creates it owner-only, then checks with lstat that it is a real directory
 * owned by that uid before returning it. Fail turns each refusal into an ETempDirectory naming the
 * folder and the reason.
 */
#include "platform/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/format.h"

namespace platform {

namespace {

[[noreturn]] void Fail(const QString& path, const char* why) {
  throw ETempDirectory(Utf8(FormatText(QStringLiteral("Temporary folder [%s] is unusable: %s"),
                                       {path, QString::fromLocal8Bit(why)})));
}

}  // namespace

QString TempDirectory() {
  QString base = QFile::decodeName(qgetenv("TMPDIR"));
  // A relative or empty TMPDIR falls back to /tmp.
  if (base.isEmpty() || !base.startsWith(u'/')) base = QStringLiteral("/tmp");
  while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
  const uid_t uid = geteuid();
  // A base of "/" joins as empty, giving "/QorVantle-1000", not "//QorVantle-1000".
  const QString dir = (base == u"/" ? QString() : base) + QStringLiteral("/QorVantle-%1").arg(uid);
  const QByteArray native = QFile::encodeName(dir);

  // An existing folder (EEXIST) passes here and is vetted below.
  if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) Fail(dir, std::strerror(errno));
  struct stat st {};
  // lstat: a link planted at the name is refused, never followed.
  if (lstat(native.constData(), &st) != 0) Fail(dir, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) Fail(dir, "not a directory");
  if (st.st_uid != uid) Fail(dir, "owned by another user");
  // Any group or other bit, e.g. mode 0755, is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0) Fail(dir, std::strerror(errno));
  return dir + u'/';
}

}  // namespace platform
