#include "platform/generated_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/termination_signals.h"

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
// target's name, which may be as long as a name can be. It names this
// process (".qor-<pid>-<random>.tmp"), so that a later build can tell the
// files of a process that has ended from those another build still stages.
QByteArray TemporaryIn(const QByteArray& AFolder) {
  return AFolder + ".qor-" + QByteArray::number(::getpid()) + '-' +
         QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
}

// A name without a process is of an older version of these writes or of
// the compiler library's own; one that old is no longer being staged by
// any build.
constexpr std::time_t OldUnnamedStagedSeconds = 24 * 60 * 60;

// Whether the entry AName in AFolder is a new file that a process left
// behind: its process no longer runs, or, when the name has no process,
// it is older than any build.
bool IsLeftBehind(const QByteArray& AFolder, std::string_view AName) {
  constexpr std::string_view TemporaryPrefix = ".qor-", TemporarySuffix = ".tmp";
  if (!AName.starts_with(TemporaryPrefix) || !AName.ends_with(TemporarySuffix)) return false;
  const std::string_view middle =
      AName.substr(TemporaryPrefix.size(), AName.size() - TemporaryPrefix.size() - TemporarySuffix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(middle.data(), middle.data() + middle.size(), pid);
  if (error == std::errc() && pid > 0 && end != middle.data() + middle.size() && *end == '-') {
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
  }
  struct stat st {};
  const QByteArray path = AFolder + QByteArray(AName.data(), static_cast<qsizetype>(AName.size()));
  return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
         std::time(nullptr) - st.st_mtime > OldUnnamedStagedSeconds;
}

// Removes from AFolder (ending in "/", or empty for the working folder) the
// new files that processes left behind, killed before they could.
void SweepLeftBehind(const QByteArray& AFolder) {
  DIR* dir = ::opendir(AFolder.isEmpty() ? "." : AFolder.constData());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (IsLeftBehind(AFolder, entry->d_name)) ::unlink((AFolder + entry->d_name).constData());
  }
  ::closedir(dir);
}

QByteArray FolderOf(const QByteArray& ANative) { return ANative.left(ANative.lastIndexOf('/') + 1); }

// The name a set knows a target by: one spelling for one file.
QByteArray NativeTarget(const QString& AFileName) {
  return AFileName.isEmpty() ? QByteArray() : QFile::encodeName(QDir::cleanPath(AFileName));
}

// The replaced file's permissions for the new one.
void KeepPermissions(const QByteArray& ATarget, const QByteArray& ANewFile) {
  struct stat st {};
  if (::lstat(ATarget.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(ANewFile.constData(), st.st_mode & 07777);
}

// Keeps the file at ATarget under a new name of ours beside it, in AAside
// (left empty when there is no file), so that a commit that fails later can
// put it back. A second link leaves the target in place meanwhile; where the
// file system has no links, the file is moved aside. 0 or the error.
int KeepAside(const QByteArray& ATarget, QByteArray& AAside) {
  struct stat st {};
  if (::lstat(ATarget.constData(), &st) != 0) return errno == ENOENT ? 0 : errno;
  // A folder in the way fails the rename over it; nothing to keep.
  if (S_ISDIR(st.st_mode)) return 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    AAside = TemporaryIn(FolderOf(ATarget));
    if (::link(ATarget.constData(), AAside.constData()) == 0) return 0;
    if (errno == EEXIST) continue;
    if (::rename(ATarget.constData(), AAside.constData()) == 0) return 0;
    break;
  }
  const int error = errno;
  AAside.clear();
  return error;
}

// Puts back at ATarget the file KeepAside kept in AAside. A second link of
// the same file is not renamed over it: it goes either way.
void PutBack(const QByteArray& AAside, const QByteArray& ATarget) {
  ::rename(AAside.constData(), ATarget.constData());
  ::unlink(AAside.constData());
}

thread_local TGeneratedFileSet* OpenSet = nullptr;
thread_local TGeneratedFileNotes* OpenNotes = nullptr;

}  // namespace

// --- Sets of generated files ---------------------------------------------------

TGeneratedFileSet::TGeneratedFileSet() {
  if (OpenSet != nullptr) {
    FJoined = OpenSet;
  } else {
    OpenSet = this;
  }
}

TGeneratedFileSet::~TGeneratedFileSet() {
  if (FJoined != nullptr) return;
  if (!FClosed) Discard();
  if (OpenSet == this) OpenSet = nullptr;
}

TGeneratedFileSet* TGeneratedFileSet::Open() { return OpenSet; }

void TGeneratedFileSet::Take(const QByteArray& ATarget, const QByteArray& ATemporary) {
  // Once per folder a set writes into, what killed processes left there.
  const QByteArray folder = FolderOf(ATemporary);
  if (!FSwept.contains(folder)) {
    FSwept.insert(folder);
    SweepLeftBehind(folder);
  }
  if (const auto it = FIndex.constFind(ATarget); it != FIndex.constEnd()) {
    TEntry& entry = FEntries[*it];
    if (entry.Temporary != ATemporary) ::unlink(entry.Temporary.constData());
    entry.Temporary = ATemporary;
    return;
  }
  FIndex.insert(ATarget, FEntries.size());
  FEntries.push_back(TEntry{ATarget, ATemporary});
}

QByteArray TGeneratedFileSet::PendingNative(const QByteArray& ATarget) const {
  const auto it = FIndex.constFind(ATarget);
  return it == FIndex.constEnd() ? ATarget : FEntries[*it].Temporary;
}

bool TGeneratedFileSet::PutInPlace(QString& AFileName, QString& AError) {
  if (FJoined != nullptr) return true;
  FClosed = true;
  if (OpenSet == this) OpenSet = nullptr;
  // All or none, also when the user asks twice to end meanwhile: the end
  // at once waits for these milliseconds.
  const TerminationHold hold;
  // The files replaced so far, kept aside under a name of ours until every
  // new file is in place (none when the target did not exist).
  std::vector<QByteArray> kept;
  kept.reserve(FEntries.size());
  int failure = 0;
  std::size_t done = 0;
  for (; done < FEntries.size(); ++done) {
    const TEntry& entry = FEntries[done];
    QByteArray aside;
    failure = KeepAside(entry.Target, aside);
    if (failure == 0 && ::rename(entry.Temporary.constData(), entry.Target.constData()) != 0) {
      failure = errno;
      if (!aside.isEmpty()) PutBack(aside, entry.Target);
    }
    if (failure != 0) break;
    kept.push_back(std::move(aside));
  }
  if (failure != 0) {
    AError = ErrorText(failure);
    AFileName = QFile::decodeName(FEntries[done].Target);
    // Back as they were: the new files in place give way to the old ones,
    // last first; those not in place go.
    for (std::size_t k = done; k-- > 0;) {
      const QByteArray& target = FEntries[k].Target;
      if (kept[k].isEmpty()) {
        ::unlink(target.constData());
      } else {
        PutBack(kept[k], target);
      }
    }
    for (std::size_t k = done; k < FEntries.size(); ++k) ::unlink(FEntries[k].Temporary.constData());
    FEntries.clear();
    FIndex.clear();
    FAfterCommit.clear();
    return false;
  }
  for (const QByteArray& aside : kept) {
    if (!aside.isEmpty()) ::unlink(aside.constData());
  }
  FEntries.clear();
  FIndex.clear();
  return true;
}

void TGeneratedFileSet::RunAfterCommit() {
  std::vector<std::function<void()>> actions = std::exchange(FAfterCommit, {});
  for (const auto& action : actions) action();
}

void TGeneratedFileSet::Discard() {
  for (const TEntry& entry : FEntries) ::unlink(entry.Temporary.constData());
  FEntries.clear();
  FIndex.clear();
  FAfterCommit.clear();
}

void TGeneratedFileSet::AfterCommit(std::function<void()> AAction) {
  if (OpenSet == nullptr) {
    AAction();
  } else {
    OpenSet->FAfterCommit.push_back(std::move(AAction));
  }
}

QString TGeneratedFileSet::Pending(const QString& AFileName) {
  if (OpenSet == nullptr) return AFileName;
  const QByteArray target = NativeTarget(AFileName);
  const QByteArray pending = OpenSet->PendingNative(target);
  return pending == target ? AFileName : QFile::decodeName(pending);
}

bool TGeneratedFileSet::WillExist(const QString& AFileName) {
  return QFileInfo(Pending(AFileName)).isFile();
}

bool TGeneratedFileSet::Retarget(const QString& AFrom, const QString& ATo) {
  if (OpenSet == nullptr) return false;
  const QByteArray from = NativeTarget(AFrom), to = NativeTarget(ATo);
  const auto it = OpenSet->FIndex.constFind(from);
  if (it == OpenSet->FIndex.constEnd()) return false;
  // Already there.
  if (from == to) return true;
  const QByteArray temporary = OpenSet->FEntries[*it].Temporary;
  // The entry keeps its place in the order; ATo's own new file, if any, goes.
  if (const auto old = OpenSet->FIndex.constFind(to); old != OpenSet->FIndex.constEnd()) {
    ::unlink(OpenSet->FEntries[*old].Temporary.constData());
    OpenSet->FEntries.erase(OpenSet->FEntries.begin() + static_cast<std::ptrdiff_t>(*old));
    OpenSet->FIndex.clear();
    for (std::size_t i = 0; i < OpenSet->FEntries.size(); ++i) OpenSet->FIndex.insert(OpenSet->FEntries[i].Target, i);
  }
  const std::size_t index = OpenSet->FIndex.take(from);
  OpenSet->FEntries[index].Target = to;
  OpenSet->FIndex.insert(to, index);
  KeepPermissions(to, temporary);
  return true;
}

// --- Notes of generated files --------------------------------------------------

TGeneratedFileNotes::TGeneratedFileNotes() : FOuter(OpenNotes) { OpenNotes = this; }

TGeneratedFileNotes::~TGeneratedFileNotes() { OpenNotes = FOuter; }

void TGeneratedFileNotes::Note(const QString& AFileName, QByteArrayView AData) {
  for (TGeneratedFileNotes* notes = OpenNotes; notes != nullptr; notes = notes->FOuter) {
    notes->FFiles.emplace_back(AFileName, AData.toByteArray());
  }
}

// --- Writes ----------------------------------------------------------------------

QString TemporaryNameBeside(const QString& AFileName) {
  return QFile::decodeName(TemporaryIn(FolderOf(QFile::encodeName(AFileName))));
}

bool TryPutInPlace(const QString& ANewFile, const QString& AFileName, QString& AError) {
  const QByteArray from = QFile::encodeName(ANewFile), to = NativeTarget(AFileName);
  KeepPermissions(to, from);
  if (TGeneratedFileSet* set = TGeneratedFileSet::Open()) {
    set->Take(to, from);
    return true;
  }
  if (::rename(from.constData(), to.constData()) == 0) return true;
  AError = ErrorText(errno);
  return false;
}

bool TryWriteGeneratedFile(const QString& AFileName, QByteArrayView AData, TGeneratedWrite AMode, QString& AError) {
  const QByteArray native = NativeTarget(AFileName);
  if (native.isEmpty()) {
    AError = ErrorText(ENOENT);
    return false;
  }
  TGeneratedFileNotes::Note(AFileName, AData);
  TGeneratedFileSet* set = TGeneratedFileSet::Open();
  if (AMode == TGeneratedWrite::WhenChanged && HoldsBytes(set != nullptr ? set->PendingNative(native) : native, AData))
    return true;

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
  // A file that is replaced keeps its permissions; a folder in the way is
  // found now, not when a set puts its files in place.
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (S_ISREG(st.st_mode)) ::fchmod(file.Get(), st.st_mode & 07777);
  }
  if (!WriteAll(file.Get(), AData)) return fail(errno);
  if (::close(file.Release()) != 0) return fail(errno);
  if (set != nullptr) {
    set->Take(native, temporary);
    return true;
  }
  if (::rename(temporary.constData(), native.constData()) != 0) return fail(errno);
  return true;
}

}  // namespace platform
