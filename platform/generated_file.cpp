#include "platform/generated_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace platform {

namespace {

QString ErrorText(int AErrno) { return QString::fromStdString(std::error_code(AErrno, std::generic_category()).message()); }

// Closes the descriptor it holds when it goes.
class TFd {
 public:
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closed by the caller, who wants to know whether the close failed.
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

// Whether the regular file at ANative holds exactly AData.
bool HoldsBytes(const QByteArray& ANative, QByteArrayView AData) {
  const TFd fd(::open(ANative.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != AData.size()) return false;
  // Compared in pieces, so that a large picture needs no second copy.
  char buffer[65536];
  qsizetype at = 0;
  while (at < AData.size()) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || got > AData.size() - at || std::memcmp(buffer, AData.data() + at, static_cast<std::size_t>(got)) != 0)
      return false;
    at += got;
  }
  return true;
}

bool WriteAll(int AFd, QByteArrayView AData) {
  qsizetype at = 0;
  while (at < AData.size()) {
    const ssize_t put = ::write(AFd, AData.data() + at, static_cast<std::size_t>(AData.size() - at));
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return false;
    at += put;
  }
  return true;
}

// The name of a new file in AFolder (ending in "/"): short, whatever the
// target's name, which may be as long as a name can be.
QByteArray TemporaryIn(const QByteArray& AFolder) {
  return AFolder + ".qor-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
}

QByteArray FolderOf(const QByteArray& ANative) { return ANative.left(ANative.lastIndexOf('/') + 1); }

}  // namespace

QString TemporaryNameBeside(const QString& AFileName) {
  return QFile::decodeName(TemporaryIn(FolderOf(QFile::encodeName(AFileName))));
}

bool TryPutInPlace(const QString& ANewFile, const QString& AFileName, QString& AError) {
  const QByteArray from = QFile::encodeName(ANewFile), to = QFile::encodeName(AFileName);
  struct stat st {};
  if (::lstat(to.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(from.constData(), st.st_mode & 07777);
  if (::rename(from.constData(), to.constData()) == 0) return true;
  AError = ErrorText(errno);
  return false;
}

bool TryWriteGeneratedFile(const QString& AFileName, QByteArrayView AData, TGeneratedWrite AMode, QString& AError) {
  const QByteArray native = QFile::encodeName(AFileName);
  if (native.isEmpty()) {
    AError = ErrorText(ENOENT);
    return false;
  }
  if (AMode == TGeneratedWrite::WhenChanged && HoldsBytes(native, AData)) return true;

  const QByteArray folder = FolderOf(native);
  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryIn(folder);
    fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    AError = ErrorText(errno);
    return false;
  }
  TFd file(fd);
  const auto fail = [&](int AErrno) {
    ::unlink(temporary.constData());
    AError = ErrorText(AErrno);
    return false;
  };
  // A file that is replaced keeps its permissions.
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(file.Get(), st.st_mode & 07777);
  if (!WriteAll(file.Get(), AData)) return fail(errno);
  if (::close(file.Release()) != 0) return fail(errno);
  if (::rename(temporary.constData(), native.constData()) != 0) return fail(errno);
  return true;
}

}  // namespace platform
