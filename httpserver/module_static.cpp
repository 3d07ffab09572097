#include "httpserver/module_static.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "httpserver/dov_utils.h"
#include "httpserver/http_headers.h"
#include "platform/core/format_bytes.h"

namespace fulgo {

namespace {

const char kOctetStream[] = "application/octet-stream";

// Read-only stream over an open file descriptor of a regular file.
class TFileReadStream : public TStream {
 public:
  explicit TFileReadStream(int fd) : fd_(fd) {}
  // The status taken when the file was opened, so that a sender asks once.
  struct stat Opened {};
  ~TFileReadStream() override { ::close(fd_); }
  TFileReadStream(const TFileReadStream&) = delete;
  TFileReadStream& operator=(const TFileReadStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
      if (n >= 0) return n;
      if (errno != EINTR)
        throw EFOpenError(platform::FormatBytes("The file could not be read: %s", {std::strerror(errno)}));
    }
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int Handle() const override { return fd_; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int whence = origin == TSeekOrigin::Beginning ? SEEK_SET
                       : origin == TSeekOrigin::Current ? SEEK_CUR
                                                        : SEEK_END;
    const off_t at = ::lseek(fd_, offset, whence);
    if (at < 0)
      throw EStreamError(platform::FormatBytes("The file could not be positioned: %s", {std::strerror(errno)}));
    return at;
  }
  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0)
      throw EFOpenError(platform::FormatBytes("The file could not be read: %s", {std::strerror(errno)}));
    return st.st_size;
  }

 private:
  int fd_;
};

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.empty() ? "." : path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool Within(const std::string& path, const std::string& root) {
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

std::string JoinPath(std::string_view root, std::string_view relative_path) {
  // A NUL would silently cut the path handed to the system.
  if (root.find('\0') != std::string_view::npos || relative_path.find('\0') != std::string_view::npos) {
    throw EArgumentException("Invalid characters in path");
  }
  if (root.empty()) return std::string(relative_path);
  if (relative_path.empty()) return std::string(root);
  std::string full(root);
  if (full.back() != '/') full += '/';
  full += relative_path;
  return full;
}

// A request segment names exactly one entry of its folder: no dot segments,
// no separators (an encoded slash or a backslash decodes into a segment),
// no NUL.
bool IsPlainSegment(const std::string& segment) {
  if (segment == "." || segment == "..") return false;
  return segment.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// Errors of an open that mean there is nothing here to serve: no such entry
// (or none below the root), a name that cannot be one, a folder on the way
// that may not be searched, a socket or device. Any other error is the
// system failing for now.
bool NothingToServe(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
    case EPERM:
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

// The request URI as received, split before its query (and fragment).
std::pair<std::string, std::string> SplitAtQuery(const TUri& uri) {
  const std::string& all = uri.OriginalUri();
  const std::string tail = uri.OriginalQuery() + uri.OriginalFragment();
  if (tail.size() <= all.size() && all.compare(all.size() - tail.size(), tail.size(), tail) == 0) {
    return {all.substr(0, all.size() - tail.size()), tail};
  }
  return {all, std::string()};
}

}  // namespace

TStaticModule::TStaticModule(std::string_view base_uri)
    : THttpServerModule(base_uri), FIndexFiles{"index.html", "index.htm"} {
  FillContentTypes();
  FillOtherContentTypes();
}

TStaticModule::TStaticModule(std::string_view base_uri, std::string root_dir) : TStaticModule(base_uri) {
  SetRootDir(std::move(root_dir));
}

std::string TStaticModule::RootDir() const {
  std::lock_guard<std::mutex> lock(FRootDirLock);
  return FRootDir;
}

void TStaticModule::SetRootDir(std::string root_dir) {
  std::lock_guard<std::mutex> lock(FRootDirLock);
  FRootDir = std::move(root_dir);
  FRealRoot.reset();
  FRootHandle.reset();
}

struct TStaticModule::TRootHandle {
  std::string Dir;  // the root as set
  int Fd = -1;
  dev_t Dev = 0;
  ino_t Ino = 0;
  ~TRootHandle() {
    if (Fd >= 0) ::close(Fd);
  }
};

namespace {

// What one request of a module has looked at, on its thread: the root
// handle checked at its start (its look-ups all use that one instead of
// checking the root each time), and the last path IsFile or IsFolder looked
// at, with its kind and, for a regular file, the descriptor opened for
// reading, which CreateFileStream takes instead of opening the file again.
struct TRequestScope {
  const TStaticModule* Module = nullptr;
  std::shared_ptr<void> Root;
  std::string Path;
  bool Looked = false;
  mode_t Kind = 0;  // 0: nothing there (or not below the root)
  int Fd = -1;
  struct stat Stat {};

  TRequestScope() = default;
  TRequestScope(const TRequestScope&) = delete;
  TRequestScope& operator=(const TRequestScope&) = delete;
  ~TRequestScope() { Forget(); }
  void Forget() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
    Looked = false;
  }
};
thread_local TRequestScope* t_scope = nullptr;

TRequestScope* ScopeOf(const TStaticModule* module) {
  return t_scope != nullptr && t_scope->Module == module ? t_scope : nullptr;
}

}  // namespace

std::shared_ptr<TStaticModule::TRootHandle> TStaticModule::RootHandle() const {
  if (TRequestScope* scope = ScopeOf(this)) return std::static_pointer_cast<TRootHandle>(scope->Root);
  std::shared_ptr<TRootHandle> handle;
  std::string root;
  {
    std::lock_guard<std::mutex> lock(FRootDirLock);
    handle = FRootHandle;
    // The handle's own text while it is still the root's: no copy needed.
    if (!handle || handle->Dir != FRootDir) {
      handle.reset();
      root = FRootDir;
    }
  }
  // Still the folder that the root names (a link on the way may have been
  // pointed elsewhere, or the folder made anew)?
  const std::string& dir = handle ? handle->Dir : root;
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  if (handle && handle->Dev == st.st_dev && handle->Ino == st.st_ino) return handle;
  auto fresh = std::make_shared<TRootHandle>();
  fresh->Dir = dir;
  fresh->Fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat opened;
  if (fresh->Fd < 0 || ::fstat(fresh->Fd, &opened) != 0) return nullptr;
  fresh->Dev = opened.st_dev;
  fresh->Ino = opened.st_ino;
  std::lock_guard<std::mutex> lock(FRootDirLock);
  if (FRootDir == fresh->Dir) FRootHandle = fresh;
  return fresh;
}

int TStaticModule::OpenBelowRoot(std::string_view relative_path, int flags) const {
  // One look-up that the system keeps below the root (links included);
  // what it refuses, or where it is missing, takes the long way, which
  // resolves every link and compares the real paths.
  if (relative_path.find('\0') == std::string_view::npos) {
    if (std::shared_ptr<TRootHandle> root = RootHandle()) {
      open_how how{};
      how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
      const std::string path = relative_path.empty() ? std::string(".") : std::string(relative_path);
      const long fd = ::syscall(SYS_openat2, root->Fd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == ENOENT || errno == ENOTDIR) return -1;
    }
  }
  const std::optional<std::string> real = ResolveBelowRoot(relative_path);
  if (!real) {
    errno = ENOENT;
    return -1;
  }
  // The resolved path holds no links; O_NOFOLLOW keeps a link put there
  // since from being followed.
  return ::open(real->c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
}

std::optional<std::string> TStaticModule::RealRoot(bool fresh) const {
  std::string root;
  {
    std::lock_guard<std::mutex> lock(FRootDirLock);
    if (FRealRoot && !fresh) return FRealRoot;
    root = FRootDir;
  }
  std::optional<std::string> real = RealPath(root);
  std::lock_guard<std::mutex> lock(FRootDirLock);
  // Kept only for the root it belongs to, and only once it exists.
  if (real && FRootDir == root) FRealRoot = real;
  return real;
}

std::string TStaticModule::GetFullPath(std::string_view relative_path) const {
  return JoinPath(RootDir(), relative_path);
}

std::string TStaticModule::GetContentType(std::string_view path) const {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return kOctetStream;
  const auto it = FContentTypes.find(AsciiLower(name.substr(dot)));
  return it == FContentTypes.end() ? kOctetStream : it->second;
}

void TStaticModule::SetContentType(THttpServerContext& context, std::string_view path) const {
  THttpServerResponse& response = context.Response();
  if (!response.Headers().Exists("content-type")) response.SetContentType(GetContentType(path));
}

std::optional<std::string> TStaticModule::ResolveBelowRoot(std::string_view relative_path) const {
  const std::string root = RootDir();
  const std::optional<std::string> real = RealPath(JoinPath(root, relative_path));
  if (!real) return std::nullopt;
  std::optional<std::string> real_root = RealRoot(false);
  // Outside the root as it was: look at the root anew before refusing.
  if (real_root && !Within(*real, *real_root)) real_root = RealRoot(true);
  if (!real_root || !Within(*real, *real_root)) return std::nullopt;
  return real;
}

mode_t TStaticModule::LookAt(std::string_view relative_path) const {
  TRequestScope* scope = ScopeOf(this);
  if (scope && scope->Looked && scope->Path == relative_path) return scope->Kind;
  // Opened for reading at once, as the file is read next: O_NONBLOCK keeps
  // a FIFO from blocking, O_NOCTTY a terminal from becoming ours. What may
  // not be read still counts by its kind (sending it fails later, as it
  // would have).
  bool readable = true;
  int fd = OpenBelowRoot(relative_path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    readable = false;
    fd = OpenBelowRoot(relative_path, O_PATH);
  }
  if (fd < 0 && !NothingToServe(errno)) {
    // The system could not open it now (out of descriptors or memory, an
    // input error): something that is there is a server error, not "not
    // found", or a client would take the file for gone. Whether it is there
    // is asked by path, which needs no descriptor.
    const int error = errno;
    const std::optional<std::string> real = ResolveBelowRoot(relative_path);
    struct stat st;
    if (real && ::stat(real->c_str(), &st) == 0)
      throw EFOpenError(
          platform::FormatBytes("Cannot open \"%s\" now. %s", {relative_path, std::strerror(error)}));
  }
  struct stat st {};
  const mode_t kind = fd >= 0 && ::fstat(fd, &st) == 0 ? (st.st_mode & S_IFMT) : 0;
  const bool keep = scope && readable && kind == S_IFREG;
  if (scope) {
    scope->Forget();
    scope->Path.assign(relative_path);
    scope->Looked = true;
    scope->Kind = kind;
    if (keep) {
      scope->Fd = fd;
      scope->Stat = st;
    }
  }
  if (!keep && fd >= 0) ::close(fd);
  return kind;
}

bool TStaticModule::IsFile(std::string_view relative_path) { return LookAt(relative_path) == S_IFREG; }

bool TStaticModule::IsFolder(std::string_view relative_path) { return LookAt(relative_path) == S_IFDIR; }

std::unique_ptr<TStream> TStaticModule::CreateFileStream(std::string_view relative_path) {
  // The descriptor that IsFile opened for this path in this request.
  TRequestScope* scope = ScopeOf(this);
  if (scope && scope->Fd >= 0 && scope->Path == relative_path) {
    auto stream = std::make_unique<TFileReadStream>(scope->Fd);
    stream->Opened = scope->Stat;
    scope->Fd = -1;
    return stream;
  }
  // O_NONBLOCK keeps a FIFO from blocking; a regular file reads the same
  // with it.
  const int fd = OpenBelowRoot(relative_path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT)
      throw EFOpenError(platform::FormatBytes("Cannot open file \"%s\". The file does not exist.", {relative_path}));
    throw EFOpenError(platform::FormatBytes("Cannot open file \"%s\". %s", {relative_path, std::strerror(errno)}));
  }
  auto stream = std::make_unique<TFileReadStream>(fd);
  struct stat& st = stream->Opened;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw EFOpenError(platform::FormatBytes("Cannot open file \"%s\". It is not a regular file.", {relative_path}));
  }
  return stream;
}

void TStaticModule::SendNotFound(THttpServerContext& context) {
  context.Response().SetStatusCode(404);
  context.Response().Close();
}

void TStaticModule::SendFile(THttpServerContext& context, std::string_view relative_path) {
  THttpServerResponse& response = context.Response();
  response.SetStatusCode(200);
  std::unique_ptr<TStream> file = CreateFileStream(relative_path);
  // A file of ours was looked at as it was opened.
  const auto* opened = dynamic_cast<const TFileReadStream*>(file.get());
  if (FLastModified) {
    // The open file's own time: no second look-up of its path.
    struct stat st;
    const int fd = file->Handle();
    const bool known = opened ? (st = opened->Opened, true) : fd >= 0 ? ::fstat(fd, &st) == 0 : [&] {
      const std::optional<std::string> real = ResolveBelowRoot(relative_path);
      return real && ::stat(real->c_str(), &st) == 0;
    }();
    if (known) {
      // The same few files are asked for again and again: the text of the
      // last time seen on this thread is kept.
      thread_local time_t last_time = 0;
      thread_local std::string last_text;
      if (last_text.empty() || last_time != st.st_mtim.tv_sec) {
        last_text = FormatHttpDate(UnixToDateTime(st.st_mtim.tv_sec));
        last_time = st.st_mtim.tv_sec;
      }
      response.Headers().SetValue("Last-Modified", last_text);
    }
  }
  // Files under development change between requests: without this a browser
  // may reuse an old script for a while after a rebuild.
  response.Headers().SetValue("Cache-Control", "no-cache");
  SetContentType(context, relative_path);
  const int64_t size = opened ? static_cast<int64_t>(opened->Opened.st_size) : file->Size();
  response.SetContentLength(size);
  if (context.Request().MethodType() == THttpMethod::Head) {
    file.reset();
    response.Close();
    return;
  }
  // Streamed, never loaded whole (from the file itself where the transport
  // can); exactly the declared length.
  if (response.SendStream(*file, size) != size) {
    // Shrunk while being sent: the declared length can no longer be met.
    throw EFOpenError(platform::FormatBytes("The file \"%s\" changed while it was being sent.", {relative_path}));
  }
}

bool TStaticModule::SendIndexFile(THttpServerContext& context, std::string_view relative_folder) {
  for (const std::string& name : FIndexFiles) {
    const std::string path = relative_folder.empty() ? name : std::string(relative_folder) + "/" + name;
    if (IsFile(path)) {
      SendFile(context, path);
      return true;
    }
  }
  return false;
}

void TStaticModule::ProcessRequest(THttpServerContext& context) {
  THttpServerRequest& request = context.Request();
  THttpServerResponse& response = context.Response();
  // Only GET and HEAD.
  const THttpMethod method = request.MethodType();
  if (method != THttpMethod::Get && method != THttpMethod::Head) {
    response.SetStatusCode(405);
    response.Headers().SetValue("Allow", "GET, HEAD");
    response.Close();
    return;
  }
  // One check of the root for the whole request, and what the request
  // looks at kept for its next step.
  TRequestScope scope;
  scope.Module = this;
  scope.Root = RootHandle();
  struct TScopeGuard {
    TRequestScope* Outer = t_scope;
    explicit TScopeGuard(TRequestScope* scope) { t_scope = scope; }
    ~TScopeGuard() { t_scope = Outer; }
  } guard(&scope);
  // The path below the root, from the decoded segments after the base
  // URI's; anything that could step out of the folder it names is not found.
  const TUri& uri = request.Uri();
  const std::span<const std::string> segments = RelativeSegments(uri);
  if (!uri.Valid() || !std::all_of(segments.begin(), segments.end(), IsPlainSegment)) {
    SendNotFound(context);
    return;
  }
  std::string path;
  for (const std::string& segment : segments) {
    if (!path.empty()) path += '/';
    path += segment;
  }
  // A file.
  if (IsFile(path)) {
    SendFile(context, path);
    return;
  }
  // A folder: its index file, or a redirect to or from the slash form.
  if (IsFolder(path)) {
    // The query stays behind the changed path.
    const auto [head, query] = SplitAtQuery(uri);
    const bool slash = !head.empty() && head.back() == '/';
    // Removing the slash of a bare "/" would point at the same place again.
    if (slash && FFolderUrlMode == TFolderUrlMode::RedirectFromSlash && uri.OriginalPath() != "/") {
      response.SetStatusCode(301);
      response.Headers().SetValue("Location", head.substr(0, head.size() - 1) + query);
      response.Close();
      return;
    }
    if (!slash && FFolderUrlMode == TFolderUrlMode::RedirectToSlash) {
      response.SetStatusCode(301);
      response.Headers().SetValue("Location", head + "/" + query);
      response.Close();
      return;
    }
    if (SendIndexFile(context, path)) return;
  }
  // Nothing to send.
  SendNotFound(context);
}

}  // namespace fulgo
