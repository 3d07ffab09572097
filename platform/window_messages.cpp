// Window messages: the sender's side, and the owner's listener.
//
// The owner's listener reads frames on a reader thread of its own and hands
// each whole frame to the window's thread by a queued call, which handles it
// and writes the result back. A sender's connection goes through these
// states (the reader thread owns it until it is handed over):
//
// | state   | waits for                         | next                                            |
// |---------|-----------------------------------|-------------------------------------------------|
// | waiting | the first byte, 10 s              | a byte: reading; the time is up, the sender     |
// |         |                                   | ends, or its place is needed: dropped           |
// | reading | the next byte, 5 s after the last | the frame is whole: handed; no byte for 5 s, a  |
// |         |                                   | count over the cap, or the sender ends: dropped |
// | handed  | the window's thread               | handled, the result written back: closed; the   |
// |         |                                   | listener destroyed first: closed unanswered     |
//
// Dropped and closed connections are closed at once: the sender reads the
// end. The reader thread itself runs from the listener's construction until
// its destructor wakes it and waits for it; it waits on nothing but its
// sockets and that wake-up.
#include "platform/window_messages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QtDebug>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <list>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "platform/format.h"
#include "platform/temp_dir.h"

namespace platform {

namespace {

constexpr int kHeaderBytes = 12;
constexpr int kAnswerBytes = 8;
// A connection waits this long for its first byte, and a sender that has
// begun its frame this long for each next byte: a sender that stops is
// dropped, one that sends slowly is read to the frame's end.
constexpr int kIdleTimeoutMs = 10000;
constexpr int kStallTimeoutMs = 5000;
// At most this many connections are held, read or waiting for the window;
// a new one takes the place of the oldest waiting one of the process that
// holds the most (one that has sent nothing first), so that stalled
// senders never keep a new sender out, and a process that floods the
// window with connections takes the places of its own.
constexpr std::size_t kMaxConnections = 32;
// What the reader takes from one sender before it looks at the others.
constexpr qsizetype kReadTurnBytes = 1024 * 1024;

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

bool PeerCredentials(int fd, ucred& credentials) {
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
}

bool PeerUid(int fd, uid_t& uid) {
  ucred credentials{};
  if (!PeerCredentials(fd, credentials)) return false;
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

// A whole frame on its way to the window's thread. Its connection is closed
// when it goes, answered or not (the listener may be gone before the window
// handled it), and its place is given back to the reader.
struct WindowClassListener::Frame {
  Frame(int fd, WindowMessage message, std::shared_ptr<std::atomic<std::size_t>> handed)
      : Connection(fd), Message(std::move(message)), Handed(std::move(handed)) {}
  ~Frame() { --*Handed; }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  Fd Connection;
  WindowMessage Message;
  std::shared_ptr<std::atomic<std::size_t>> Handed;
};

// The listener's reader thread: accepts senders of the allowed user and
// reads their frames; a whole frame goes to the listener's thread.
class WindowClassListener::Reader {
 public:
  Reader(WindowClassListener& owner, int listenFd, uid_t allowedUid) : owner_(owner), listenFd_(listenFd), allowedUid_(allowedUid) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      Fail(QStringLiteral("Window class %s: no reader: %s"), {owner.WindowClass(), ErrnoText()});
    thread_ = std::thread([this] { Run(); });
  }
  ~Reader() {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

 private:
  using Clock = std::chrono::steady_clock;

  // A sender whose frame is being read.
  struct Sender {
    Sender(int fd, pid_t peer) : Connection(fd), Peer(peer), LastByte(Clock::now()) {}
    Fd Connection;
    pid_t Peer;
    Clock::time_point LastByte;
    bool Started = false;  // a byte has come
    char Header[kHeaderBytes] = {};
    int HeaderHave = 0;
    QByteArray Data;  // sized to the count once the header is whole
    qsizetype DataHave = 0;

    Clock::time_point Deadline() const {
      return LastByte + std::chrono::milliseconds(Started ? kStallTimeoutMs : kIdleTimeoutMs);
    }
  };

  enum class Progress { More, Whole, Dropped };

  void Run() {
    std::list<Sender> senders;  // oldest first
    std::vector<pollfd> polled;
    for (;;) {
      polled.clear();
      polled.push_back({wake_[0], POLLIN, 0});
      polled.push_back({listenFd_, POLLIN, 0});
      int timeoutMs = -1;
      const Clock::time_point now = Clock::now();
      for (const Sender& s : senders) {
        polled.push_back({s.Connection.Get(), POLLIN, 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.Deadline() - now).count();
        const int wait = static_cast<int>(std::clamp<long long>(left, 0, kIdleTimeoutMs));
        timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
      }
      if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) {
        qWarning("Window class %s: the reader failed: %s", qPrintable(owner_.WindowClass()), std::strerror(errno));
        return;
      }
      if (polled[0].revents != 0) return;  // the listener ends

      // Senders first, in the order polled; then new ones.
      auto it = senders.begin();
      for (std::size_t i = 2; i < polled.size(); ++i) {
        const bool ready = polled[i].revents != 0;
        const Progress progress = ready ? Read(*it) : Progress::More;
        if (progress == Progress::Whole) Hand(*it);
        it = progress == Progress::More ? std::next(it) : senders.erase(it);
      }
      if (polled[1].revents != 0) Accept(senders);
      const Clock::time_point later = Clock::now();
      senders.remove_if([&](const Sender& s) { return s.Deadline() <= later; });
    }
  }

  // Reads what the sender has sent, up to one turn.
  Progress Read(Sender& s) {
    qsizetype turn = 0;
    while (turn < kReadTurnBytes) {
      char* into = nullptr;
      std::size_t room = 0;
      if (s.HeaderHave < kHeaderBytes) {
        into = s.Header + s.HeaderHave;
        room = static_cast<std::size_t>(kHeaderBytes - s.HeaderHave);
      } else {
        into = s.Data.data() + s.DataHave;
        room = static_cast<std::size_t>(std::min(s.Data.size() - s.DataHave, kReadTurnBytes - turn));
      }
      const ssize_t n = ::recv(s.Connection.Get(), into, room, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::More;
      if (n <= 0) return Progress::Dropped;  // ended (or failed) before the frame was whole
      s.Started = true;
      s.LastByte = Clock::now();
      turn += n;
      if (s.HeaderHave < kHeaderBytes) {
        s.HeaderHave += static_cast<int>(n);
        if (s.HeaderHave < kHeaderBytes) continue;
        const std::uint32_t count = GetU32(s.Header + 8);
        if (count > kMaxWindowMessageBytes) return Progress::Dropped;
        s.Data.resize(static_cast<qsizetype>(count));
      } else {
        s.DataHave += n;
      }
      if (s.DataHave == s.Data.size()) return Progress::Whole;
    }
    return Progress::More;
  }

  // The whole frame goes to the listener's thread with its connection.
  void Hand(Sender& s) {
    WindowMessage message{GetU32(s.Header), GetU32(s.Header + 4), std::move(s.Data)};
    ++*handed_;
    auto frame = std::make_shared<Frame>(s.Connection.Release(), std::move(message), handed_);
    QMetaObject::invokeMethod(&owner_, [owner = &owner_, frame] { owner->Deliver(frame); }, Qt::QueuedConnection);
  }

  void Accept(std::list<Sender>& senders) {
    for (;;) {
      Fd client(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.Get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ucred peer{};
      if (!PeerCredentials(client.Get(), peer) || peer.uid != allowedUid_) continue;
      if (!MakeRoom(senders, peer.pid)) continue;  // every place waits for the window
      senders.emplace_back(client.Release(), peer.pid);
    }
  }

  // Frees a place for one more sender of ANewPeer when all are taken. What
  // the held senders have sent meanwhile is read first: one whose frame is
  // waiting is not taken for a silent one. Then the process that holds the
  // most places (the new sender counted) gives up its oldest one that has
  // sent nothing, else its oldest one still sending. False when every
  // place holds a frame for the window.
  bool MakeRoom(std::list<Sender>& senders, pid_t ANewPeer) {
    if (senders.size() + *handed_ < kMaxConnections) return true;
    for (auto it = senders.begin(); it != senders.end();) {
      const Progress progress = it->Started ? Progress::More : Read(*it);
      if (progress == Progress::Whole) Hand(*it);
      it = progress == Progress::More ? std::next(it) : senders.erase(it);
    }
    if (senders.size() + *handed_ < kMaxConnections) return true;
    std::map<pid_t, std::size_t> held{{ANewPeer, 1}};
    for (const Sender& s : senders) ++held[s.Peer];
    pid_t most = ANewPeer;
    std::size_t mostHeld = held[ANewPeer];
    for (const auto& [pid, count] : held) {
      if (count > mostHeld) {
        most = pid;
        mostHeld = count;
      }
    }
    for (const bool started : {false, true}) {
      const auto victim = std::find_if(senders.begin(), senders.end(),
                                       [&](const Sender& s) { return s.Peer == most && s.Started == started; });
      if (victim != senders.end()) {
        senders.erase(victim);
        return true;
      }
    }
    // The new sender's process holds no other place: the oldest waiting
    // sender of any process goes.
    for (const bool started : {false, true}) {
      const auto victim = std::find_if(senders.begin(), senders.end(), [&](const Sender& s) { return s.Started == started; });
      if (victim != senders.end()) {
        senders.erase(victim);
        return true;
      }
    }
    return false;
  }

  WindowClassListener& owner_;
  const int listenFd_;
  const uid_t allowedUid_;
  int wake_[2] = {-1, -1};
  // Frames handed to the window's thread that it has not answered yet.
  std::shared_ptr<std::atomic<std::size_t>> handed_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::thread thread_;
};

WindowClassListener::WindowClassListener(const QString& windowClass, uid_t allowedUid)
    : FWindowClass(windowClass), FSocketPath(WindowClassSocketPath(windowClass)) {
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
  try {
    FReader = std::make_unique<Reader>(*this, fd.Get(),
                                       allowedUid == static_cast<uid_t>(-1) ? ::geteuid() : allowedUid);
  } catch (...) {
    ::unlink(native.constData());
    throw;
  }
  FFd = fd.Release();
}

WindowClassListener::~WindowClassListener() {
  // No frame is read from now on; those read already and not handled yet
  // go with this object, closed unanswered.
  FReader.reset();
  // Only our own socket file goes: a later owner may have replaced it.
  const QByteArray native = QFile::encodeName(FSocketPath);
  struct stat st {};
  if (::stat(native.constData(), &st) == 0 && st.st_dev == FDev && st.st_ino == FIno) ::unlink(native.constData());
  if (FFd >= 0) ::close(FFd);
}

void WindowClassListener::Deliver(const std::shared_ptr<Frame>& frame) {
  const std::int64_t result = Dispatch(frame->Message);
  char answer[kAnswerBytes];
  const auto value = static_cast<std::uint64_t>(result);
  PutU32(answer, static_cast<std::uint32_t>(value));
  PutU32(answer + 4, static_cast<std::uint32_t>(value >> 32));
  // A poster has gone already: the answer is dropped (no SIGPIPE). The
  // socket's buffer is empty this way: the answer never waits.
  ::send(frame->Connection.Get(), answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
  frame->Connection.Reset();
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
