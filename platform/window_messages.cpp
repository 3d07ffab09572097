#include "platform/window_messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/format.h"
#include "platform/temp_dir.h"

namespace platform {

namespace {

constexpr int kHeaderBytes = 12;
constexpr int kAnswerBytes = 8;
// A connection waits this long for its first byte; once that came, the rest
// of the frame must follow within the shorter time, so that a sender that
// stalls mid-frame is dropped soon.
constexpr int kIdleTimeoutMs = 10000;
constexpr int kFrameTimeoutMs = 3000;
// At most this many connections are held; a new one takes the place of the
// oldest waiting one (one that has sent nothing first), so that stalled
// senders never keep a new sender out.
constexpr std::size_t kMaxConnections = 32;

[[noreturn]] void Fail(const QString& pattern, const QStringList& args) {
  throw EWindowMessage(Utf8(FormatText(pattern, args)));
}

QString ErrnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Makes (or checks) a folder of ours with mode 0700; never follows a link.
void EnsurePrivateFolder(const QString& dir) {
  const QByteArray native = QFile::encodeName(dir);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
    Fail(QStringLiteral("Window message folder [%s] cannot be made: %s"), {dir, ErrnoText()});
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0)
    Fail(QStringLiteral("Window message folder [%s] is unusable: %s"), {dir, ErrnoText()});
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    Fail(QStringLiteral("Window message folder [%s] is not a folder of ours"), {dir});
  if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
    Fail(QStringLiteral("Window message folder [%s] is unusable: %s"), {dir, ErrnoText()});
}

sockaddr_un Address(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  if (native.size() >= static_cast<qsizetype>(sizeof address.sun_path))
    Fail(QStringLiteral("Window message socket path is too long: %s"), {path});
  std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
  return address;
}

bool PeerUid(int fd, uid_t& uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  uid = credentials.uid;
  return true;
}

void PutU32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetU32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return value;
}

// A connected socket to the window's owner, checked to be of our user.
int ConnectTo(const WindowHandle& window) {
  const sockaddr_un address = Address(window.SocketPath);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return -1;
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  uid_t uid = 0;
  if (!PeerUid(fd.Get(), uid) || uid != ::geteuid()) return -1;
  return fd.Release();
}

bool SendAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

void SetTimeouts(int fd, int timeoutMs) {
  if (timeoutMs < 0) return;
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

QString WindowMessageFolder() {
  QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
  while (runtime.size() > 1 && runtime.endsWith(u'/')) runtime.chop(1);
  QString dir;
  if (!runtime.isEmpty() && runtime.startsWith(u'/') && QFileInfo(runtime).isDir())
    dir = runtime + QStringLiteral("/QorVantle");
  else
    dir = TempDirectory() + QStringLiteral("windows");
  EnsurePrivateFolder(dir);
  return dir + u'/';
}

QString WindowClassSocketPath(const QString& windowClass) {
  const bool valid = !windowClass.isEmpty() && windowClass.size() <= 64 &&
                     std::all_of(windowClass.begin(), windowClass.end(), [](QChar c) {
                       return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                              c == u'_' || c == u'.' || c == u'-';
                     });
  if (!valid || windowClass.startsWith(u'.')) Fail(QStringLiteral("Invalid window class name: %s"), {windowClass});
  return WindowMessageFolder() + windowClass + QStringLiteral(".sock");
}

std::optional<WindowHandle> FindWindow(const QString& windowClass) {
  WindowHandle window{windowClass, WindowClassSocketPath(windowClass)};
  Fd fd(ConnectTo(window));
  if (fd.Get() < 0) return std::nullopt;
  return window;
}

QByteArray EncodeWindowMessage(const WindowMessage& message) {
  if (static_cast<std::size_t>(message.Data.size()) > kMaxWindowMessageBytes)
    Fail(QStringLiteral("Window message of %s bytes is larger than allowed"), {QString::number(message.Data.size())});
  QByteArray frame(kHeaderBytes, '\0');
  PutU32(frame.data(), message.Message);
  PutU32(frame.data() + 4, message.DwData);
  PutU32(frame.data() + 8, static_cast<std::uint32_t>(message.Data.size()));
  frame.append(message.Data);
  return frame;
}

std::int64_t SendMessage(const WindowHandle& window, const WindowMessage& message, int timeoutMs) {
  const QByteArray frame = EncodeWindowMessage(message);
  Fd fd(ConnectTo(window));
  if (fd.Get() < 0) Fail(QStringLiteral("No window of class %s"), {window.WindowClass});
  SetTimeouts(fd.Get(), timeoutMs);
  if (!SendAll(fd.Get(), frame))
    Fail(QStringLiteral("The window of class %s did not take the message: %s"), {window.WindowClass, ErrnoText()});
  char answer[kAnswerBytes];
  int got = 0;
  while (got < kAnswerBytes) {
    const ssize_t n = ::recv(fd.Get(), answer + got, static_cast<std::size_t>(kAnswerBytes - got), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(QStringLiteral("The window of class %s did not answer"), {window.WindowClass});
    got += static_cast<int>(n);
  }
  const std::uint64_t value = GetU32(answer) | (static_cast<std::uint64_t>(GetU32(answer + 4)) << 32);
  return static_cast<std::int64_t>(value);
}

bool PostMessage(const WindowHandle& window, const WindowMessage& message) {
  if (static_cast<std::size_t>(message.Data.size()) > kMaxWindowMessageBytes) return false;
  Fd fd(ConnectTo(window));
  if (fd.Get() < 0) return false;
  SetTimeouts(fd.Get(), 10000);
  return SendAll(fd.Get(), EncodeWindowMessage(message));
}

// One accepted sender: its frame is read as it arrives, without blocking the
// event loop, then handled and answered.
class WindowClassListener::Connection {
 public:
  Connection(WindowClassListener& owner, int fd) : owner_(owner), fd_(fd) {
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &owner_, [this] { OnReadable(); });
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, &owner_, [this] { owner_.Finish(this); });
    timer_->start(kIdleTimeoutMs);
  }
  ~Connection() {
    notifier_.reset();
    timer_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  void Stop() {
    notifier_->setEnabled(false);
    timer_->stop();
  }
  // The sender sees the end at once; the descriptor goes with the object.
  void Close() { ::shutdown(fd_, SHUT_RDWR); }
  // Being handled: a nested event loop of the handler must not free it.
  bool Handling() const { return handling_; }
  // True the first time only.
  bool MarkFinished() { return !std::exchange(finished_, true); }
  bool Finished() const { return finished_; }
  // Whether a byte of the frame has arrived.
  bool Started() const { return started_; }
  // Reads what has arrived already (a frame sent at once is handled now).
  void ReadNow() { OnReadable(); }

 private:
  void OnReadable() {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        owner_.Finish(this);  // ended (or failed) before the frame was whole
        return;
      }
      if (!started_) {
        started_ = true;
        timer_->start(kFrameTimeoutMs);
      }
      buffer_.append(chunk, n);
      if (buffer_.size() < kHeaderBytes) continue;
      const std::uint32_t count = GetU32(buffer_.constData() + 8);
      if (count > kMaxWindowMessageBytes) {
        owner_.Finish(this);
        return;
      }
      if (buffer_.size() < kHeaderBytes + static_cast<qsizetype>(count)) continue;
      Handle(count);
      return;
    }
  }

  void Handle(std::uint32_t count) {
    Stop();
    WindowMessage message;
    message.Message = GetU32(buffer_.constData());
    message.DwData = GetU32(buffer_.constData() + 4);
    message.Data = buffer_.mid(kHeaderBytes, count);
    buffer_.clear();
    handling_ = true;
    const std::int64_t result = owner_.Dispatch(message);
    handling_ = false;
    char answer[kAnswerBytes];
    const auto value = static_cast<std::uint64_t>(result);
    PutU32(answer, static_cast<std::uint32_t>(value));
    PutU32(answer + 4, static_cast<std::uint32_t>(value >> 32));
    // A poster has gone already: the answer is dropped (no SIGPIPE).
    ::send(fd_, answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
    owner_.Finish(this);
  }

  WindowClassListener& owner_;
  int fd_;
  QByteArray buffer_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> timer_;
  bool finished_ = false;
  bool started_ = false;
  bool handling_ = false;
};

WindowClassListener::WindowClassListener(const QString& windowClass, uid_t allowedUid)
    : FWindowClass(windowClass),
      FSocketPath(WindowClassSocketPath(windowClass)),
      FAllowedUid(allowedUid == static_cast<uid_t>(-1) ? ::geteuid() : allowedUid) {
  const sockaddr_un address = Address(FSocketPath);
  const QByteArray native = QFile::encodeName(FSocketPath);

  // The lock keeps two starting owners from both taking a stale socket.
  const QByteArray lockName = native.left(native.size() - 5) + ".lock";
  Fd lock(::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.Get() < 0) Fail(QStringLiteral("Window class %s cannot be locked: %s"), {windowClass, ErrnoText()});
  while (::flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
  }

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.Get() < 0) Fail(QStringLiteral("Window class %s: no socket: %s"), {windowClass, ErrnoText()});
  for (int attempt = 0;; ++attempt) {
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (errno != EADDRINUSE || attempt > 0)
      Fail(QStringLiteral("Window class %s cannot be claimed: %s"), {windowClass, ErrnoText()});
    // Taken: a live owner answers a connection; a stale file does not.
    WindowHandle existing{windowClass, FSocketPath};
    Fd probe(ConnectTo(existing));
    if (probe.Get() >= 0) throw EWindowClassExists(Utf8(FormatText(QStringLiteral("A window of class %s exists"), {windowClass})));
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && !S_ISSOCK(st.st_mode))
      Fail(QStringLiteral("Window class %s: [%s] is not a socket"), {windowClass, FSocketPath});
    ::unlink(native.constData());
  }
  ::chmod(native.constData(), 0600);
  if (::listen(fd.Get(), 16) != 0) {
    ::unlink(native.constData());
    Fail(QStringLiteral("Window class %s cannot listen: %s"), {windowClass, ErrnoText()});
  }
  struct stat st {};
  if (::stat(native.constData(), &st) == 0) {
    FDev = st.st_dev;
    FIno = st.st_ino;
  }
  FFd = fd.Release();
  auto* notifier = new QSocketNotifier(FFd, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] { Accept(); });
}

WindowClassListener::~WindowClassListener() {
  FConnections.clear();
  // Only our own socket file goes: a later owner may have replaced it.
  const QByteArray native = QFile::encodeName(FSocketPath);
  struct stat st {};
  if (::stat(native.constData(), &st) == 0 && st.st_dev == FDev && st.st_ino == FIno) ::unlink(native.constData());
  if (FFd >= 0) ::close(FFd);
}

void WindowClassListener::Accept() {
  for (;;) {
    const int client = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    uid_t uid = 0;
    if (!PeerUid(client, uid) || uid != FAllowedUid) {
      ::close(client);
      continue;
    }
    MakeRoom();
    FConnections.push_back(std::make_unique<Connection>(*this, client));
    // Handling may run a nested event loop that frees connections: look
    // the new one up again rather than keeping a reference.
    Connection* added = FConnections.back().get();
    added->ReadNow();
  }
}

void WindowClassListener::MakeRoom() {
  std::size_t live = 0;
  for (const auto& c : FConnections) live += c->Finished() || c->Handling() ? 0 : 1;
  if (live < kMaxConnections) return;
  // Connections are kept oldest first: drop the oldest one that has sent
  // nothing, else the oldest one that is still sending.
  Connection* victim = nullptr;
  for (const bool started : {false, true}) {
    for (const auto& c : FConnections) {
      if (!c->Finished() && !c->Handling() && c->Started() == started) {
        victim = c.get();
        break;
      }
    }
    if (victim != nullptr) break;
  }
  if (victim != nullptr) Finish(victim);
}

void WindowClassListener::Finish(Connection* connection) {
  connection->Stop();
  if (!connection->MarkFinished()) return;
  connection->Close();
  // Freed later: this may run inside the connection's own notifier signal.
  QMetaObject::invokeMethod(
      this,
      [this, connection] {
        auto it = std::find_if(FConnections.begin(), FConnections.end(),
                               [connection](const auto& c) { return c.get() == connection; });
        if (it != FConnections.end()) FConnections.erase(it);
      },
      Qt::QueuedConnection);
}

std::int64_t WindowClassListener::Dispatch(const WindowMessage& message) {
  if (!FHandler) return 0;
  try {
    return FHandler(message);
  } catch (const std::exception& e) {
    qWarning("Window message handler of %s failed: %s", qPrintable(FWindowClass), e.what());
  } catch (...) {
    qWarning("Window message handler of %s failed", qPrintable(FWindowClass));
  }
  return 0;
}

}  // namespace platform
