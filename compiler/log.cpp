/*
 * Writes timestamped log lines either to standard output or to a file in the temporary directory,
 * as a mode callback chooses for each line. Log finds the registered logger, or the built-in
 * Instance. InternalLog prefixes the date and time and dispatches on the mode the source returns;
 * with no source set, lines are dropped. AppendAllText refuses links and non-regular files. When
 * non-ASCII text arrives at a file without a byte-order mark, it rewrites the file as UTF-8 with a
 * mark.
 */
#include "compiler/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/ansi_codepage.h"
#include "platform/format.h"
#include "platform/temp_dir.h"

namespace qor::web {

const TQorWebCustomLog TQorWebCustomLog::Instance;

namespace {

// Holds the registered logger; nullptr means Instance is used.
std::atomic<const TQorWebCustomLog*> gLogClass{nullptr};
std::mutex gSourceMutex;
TQorWebCustomLog::TLogModeSource gModeSource;

// The source is copied under the lock and called outside it, so a callback that sets the source
// does not block on gSourceMutex.
TQorLogEnum CurrentMode() {
  TQorWebCustomLog::TLogModeSource source;
  {
    std::lock_guard lock(gSourceMutex);
    source = gModeSource;
  }
  return source ? source() : TQorLogEnum::tleNull;
}

// The platform's date-time text: the locale's short date and the time.
QString DateTimeText() {
  const QLocale locale = QLocale::system();
  const QDateTime now = QDateTime::currentDateTime();
  return locale.toString(now.date(), QLocale::ShortFormat) + u' ' + now.time().toString(QStringLiteral("HH:mm:ss"));
}

[[noreturn]] void FileError(const QString& fileName, int error) {
  throw EInOutError(platform::Utf8(platform::FormatText(
      QStringLiteral("Cannot write file \"%s\". %s"), {fileName, QString::fromLocal8Bit(std::strerror(error))})));
}

// Loops over partial writes and retries on EINTR; a zero-byte write counts as failure, so the loop
// cannot spin forever.
bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

bool IsAscii(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x80) return false;
  }
  return true;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

void AppendAllText(const QString& AFileName, const QString& AText) {
  static const QByteArray kBom("\xEF\xBB\xBF");
  const QByteArray native = QFile::encodeName(AFileName);
  // O_NOFOLLOW: a link planted at the name is refused; O_NONBLOCK: a FIFO
  // planted there does not hang the open (it is refused below).
  Fd file{open(native.constData(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)};
  if (file.fd < 0) FileError(AFileName, errno);
  struct stat st {};
  if (fstat(file.fd, &st) != 0) FileError(AFileName, errno);
  if (!S_ISREG(st.st_mode)) FileError(AFileName, EINVAL);
  // Only a file owned by the effective user is narrowed to owner-only access.
  if ((st.st_mode & 077) != 0 && st.st_uid == geteuid()) fchmod(file.fd, 0600);

  char head[3] = {};
  // A file shorter than three bytes, or one whose first three bytes differ from the mark, counts
  // as having no mark.
  const bool hasBom = st.st_size >= 3 && pread(file.fd, head, 3, 0) == 3 && QByteArray(head, 3) == kBom;
  // ASCII text has the same bytes in UTF-8 and in an ANSI code page, so it is appended as it is.
  if (hasBom || IsAscii(AText)) {
    if (!WriteAll(file.fd, AText.toUtf8())) FileError(AFileName, errno);
    return;
  }
  // Non-ASCII text into a file without mark: the whole file becomes UTF-8
  // with a mark, its old text read in the ANSI code page.
  QByteArray old(static_cast<qsizetype>(st.st_size), '\0');
  if (st.st_size > 0 && pread(file.fd, old.data(), static_cast<size_t>(old.size()), 0) != old.size()) {
    FileError(AFileName, errno);
  }
  // The descriptor is in append mode, so after the truncation the next write starts at offset 0.
  if (ftruncate(file.fd, 0) != 0) FileError(AFileName, errno);
  if (!WriteAll(file.fd, kBom + platform::AnsiToString(old).toUtf8() + AText.toUtf8())) FileError(AFileName, errno);
}

void TQorWebCustomLog::Output(const QString& ALine) const {
  // Uses the local 8-bit encoding for the console, writes one line per call and flushes it at
  // once.
  const QByteArray bytes = ALine.toLocal8Bit() + '\n';
  if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout) != static_cast<size_t>(bytes.size()) ||
      std::fflush(stdout) != 0) {
    throw EInOutError("I/O error: no standard output");
  }
}

void TQorWebCustomLog::RegisterClass() const { gLogClass.store(this); }

const TQorWebCustomLog& TQorWebCustomLog::LogClass() {
  const TQorWebCustomLog* registered = gLogClass.load();
  return registered ? *registered : Instance;
}

void TQorWebCustomLog::Log(const QString& AText) { LogClass().InternalLog(AText); }

void TQorWebCustomLog::Log(const QString& AFormat, const QStringList& AArgs) {
  Log(platform::FormatText(AFormat, AArgs));
}

void TQorWebCustomLog::InternalLog(const QString& AText) const {
  const QString line = platform::FormatText(QStringLiteral("%s - %s"), {DateTimeText(), AText});
  switch (CurrentMode()) {
    case TQorLogEnum::tleIDE:
      Output(line);
      break;
    case TQorLogEnum::tleTempDir:
      // File lines end in CR LF, while standard output gets a bare LF from Output.
      AppendAllText(LogFileName(), line + QStringLiteral("\r\n"));
      break;
    default:
      break;
  }
}

void TQorWebCustomLog::SetLogModeSource(TLogModeSource ASource) {
  std::lock_guard lock(gSourceMutex);
  gModeSource = std::move(ASource);
}

QString TQorWebCustomLog::LogFileName() { return platform::TempDirectory() + QStringLiteral("QorVantleLog.txt"); }

}  // namespace qor::web
