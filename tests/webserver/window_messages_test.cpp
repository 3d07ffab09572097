// Window messages between processes of one user: frames, answers, the
// owner's uid check, the single-instance claim and stale sockets; frames
// read beside the window's thread, slow senders read to the end and
// stalled ones dropped.
#include "platform/window_messages.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "tests/webserver/helpers.h"

namespace {

using platform::WindowClassListener;
using platform::WindowMessage;
using webserver::test::EnsureApp;
using webserver::test::PrivateRuntimeDir;
using webserver::test::PumpUntil;

class WindowMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApp(); }

  // Sends on another thread while this one runs the owner's event loop.
  template <typename F>
  auto OffThread(F f) {
    auto future = std::async(std::launch::async, std::move(f));
    EXPECT_TRUE(PumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return future.get();
  }

  PrivateRuntimeDir runtime_;
};

TEST_F(WindowMessagesTest, FramesReachTheHandlerAndItsResultComesBack) {
  WindowClassListener listener(QStringLiteral("TTestForm"));
  std::vector<WindowMessage> seen;
  listener.SetHandler([&](const WindowMessage& m) -> std::int64_t {
    seen.push_back(m);
    return m.DwData == 1 ? -5 : static_cast<std::int64_t>(m.Data.size()) + (std::int64_t{1} << 40);
  });
  struct Case {
    std::uint32_t message, dwData;
    QByteArray data;
    std::int64_t result;
  };
  QByteArray big(3 * 1024 * 1024, 'x');
  big[17] = '\0';
  const std::vector<Case> cases = {
      {platform::WM_COPYDATA, 1, QByteArray("abc"), -5},
      {platform::WM_COPYDATA, 132, QByteArray(), std::int64_t{1} << 40},
      {platform::WM_COPYDATA, 0xFFFFFFFF, big, big.size() + (std::int64_t{1} << 40)},
      {platform::WM_QUIT, 0, QByteArray(), std::int64_t{1} << 40},
  };
  for (const Case& c : cases) {
    const auto window = platform::FindWindow(QStringLiteral("TTestForm"));
    ASSERT_TRUE(window);
    const std::int64_t result =
        OffThread([&] { return platform::SendMessage(*window, {c.message, c.dwData, c.data}, webserver::test::kProgressMs); });
    EXPECT_EQ(result, c.result) << c.dwData;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().Message, c.message);
    EXPECT_EQ(seen.back().DwData, c.dwData);
    EXPECT_EQ(seen.back().Data, c.data);
  }
  EXPECT_EQ(seen.size(), cases.size());

  // Posted: delivered, nobody waits for the answer.
  const auto window = platform::FindWindow(QStringLiteral("TTestForm"));
  EXPECT_TRUE(platform::PostMessage(*window, {platform::WM_COPYDATA, 7, QByteArray("posted")}));
  EXPECT_TRUE(PumpUntil([&] { return seen.size() == cases.size() + 1; }));
  EXPECT_EQ(seen.back().Data, QByteArray("posted"));
}

// A raw connection to the owner's socket (-1 when refused).
int Connect(const QString& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(socketPath);
  std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A sender that connects, sends the first bytes and then nothing more.
int StalledSender(const QString& socketPath, const QByteArray& sent) {
  const int fd = Connect(socketPath);
  if (fd >= 0 && !sent.isEmpty()) ::send(fd, sent.constData(), static_cast<std::size_t>(sent.size()), MSG_NOSIGNAL);
  return fd;
}

// Sends the frame of the message in pieces with a pause after each but the
// last, sets sent once every byte is taken, and returns the owner's answer
// (-1 when the connection ends without one).
std::int64_t SendInPieces(const QString& socketPath, const WindowMessage& message, int pieces, int pauseMs,
                          std::atomic<bool>* sent = nullptr) {
  const int fd = Connect(socketPath);
  if (fd < 0) return -1;
  const QByteArray frame = platform::EncodeWindowMessage(message);
  const qsizetype piece = (frame.size() + pieces - 1) / pieces;
  qsizetype done = 0;
  bool failed = false;
  for (qsizetype from = 0; from < frame.size() && !failed; from += piece) {
    if (from > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const qsizetype end = std::min(from + piece, frame.size());
    while (done < end && !failed) {
      const ssize_t n = ::send(fd, frame.constData() + done, static_cast<std::size_t>(end - done), MSG_NOSIGNAL);
      failed = n <= 0;
      done += failed ? 0 : n;
    }
  }
  if (sent != nullptr) *sent = done == frame.size();
  timeval tv{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  unsigned char answer[8];
  std::size_t got = 0;
  while (got < sizeof answer) {
    const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < sizeof answer) return -1;
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | answer[i];
  return static_cast<std::int64_t>(value);
}

// Whether the owner has closed the connection (the sender reads its end).
bool ClosedByOwner(int fd) {
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

TEST_F(WindowMessagesTest, StalledSendersDoNotKeepOthersOut) {
  WindowClassListener listener(QStringLiteral("TStalled"));
  int calls = 0;
  listener.SetHandler([&](const WindowMessage& m) -> std::int64_t {
    ++calls;
    return m.Data == "ok" ? 7 : -1;
  });
  struct Case {
    const char* name;
    QByteArray sent;  // what each stalled sender sends before it stops
  };
  const Case cases[] = {
      {"connected, nothing sent", {}},
      {"part of a header", QByteArray("\x4a\0\0", 3)},
      {"a header announcing more than comes",
       platform::EncodeWindowMessage({platform::WM_COPYDATA, 1, QByteArray(100, 'x')}).left(20)},
  };
  for (const Case& c : cases) {
    // Far more stalled senders than connections are held, then a normal
    // message: answered at once, not after the stalled ones time out.
    std::vector<int> stalled;
    const std::int64_t result = OffThread([&] {
      for (int i = 0; i < 64; ++i) stalled.push_back(StalledSender(listener.SocketPath(), c.sent));
      try {
        const auto window = platform::FindWindow(QStringLiteral("TStalled"));
        // Half the owner's wait for a first byte (10 s): the time is the claim.
        return window ? platform::SendMessage(*window, {platform::WM_COPYDATA, 1, QByteArray("ok")}, 5000)
                      : std::int64_t{-2};
      } catch (const platform::EWindowMessage&) {
        return std::int64_t{-3};
      }
    });
    EXPECT_EQ(result, 7) << c.name;
    EXPECT_EQ(std::count(stalled.begin(), stalled.end(), -1), 0) << c.name;
    // Once a sender has begun its frame, each next byte must follow soon
    // (5 s): such senders are all let go before the wait for a first byte
    // (10 s) ends.
    if (!c.sent.isEmpty()) {
      EXPECT_TRUE(PumpUntil(
          [&] { return std::all_of(stalled.begin(), stalled.end(), [](int fd) { return ClosedByOwner(fd); }); },
          9000))
          << c.name;
    }
    for (const int fd : stalled) ::close(fd);
  }
  EXPECT_EQ(calls, 3);
}

// The largest message, sent in pieces with pauses for longer than a frame
// once had to arrive in: read to its end and answered, while beside it a
// sender that stopped mid-frame is dropped once no byte came for a while,
// and one that sent nothing once it waited for its first byte too long.
TEST_F(WindowMessagesTest, ASlowSenderIsReadToTheEndWhileStalledOnesAreDropped) {
  WindowClassListener listener(QStringLiteral("TSlow"));
  std::vector<QByteArray> seen;
  listener.SetHandler([&](const WindowMessage& m) -> std::int64_t {
    seen.push_back(m.Data);
    return 5;
  });
  QByteArray big(platform::kMaxWindowMessageBytes, 'z');
  big[12345] = '\1';
  big[big.size() - 1] = '!';
  const int silent = StalledSender(listener.SocketPath(), {});
  const int stopped = StalledSender(
      listener.SocketPath(), platform::EncodeWindowMessage({platform::WM_COPYDATA, 1, QByteArray(100, 'x')}).left(22));
  ASSERT_GE(silent, 0);
  ASSERT_GE(stopped, 0);
  QElapsedTimer clock;
  clock.start();
  auto slow = std::async(std::launch::async, [&] {
    return SendInPieces(listener.SocketPath(), {platform::WM_COPYDATA, 72, big}, 16, 300);
  });
  ASSERT_TRUE(PumpUntil([&] { return slow.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(slow.get(), 5);
  EXPECT_GE(clock.elapsed(), 4500) << "the sender was not slow";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] == big);
  EXPECT_TRUE(PumpUntil([&] { return ClosedByOwner(stopped); }, 30000)) << "a stalled sender is held";
  EXPECT_TRUE(PumpUntil([&] { return ClosedByOwner(silent); }, 30000)) << "a silent sender is held";
  EXPECT_EQ(seen.size(), 1u);
  ::close(silent);
  ::close(stopped);
}

// Frames are read beside the window's thread: a sender hands over the
// largest message while that thread is busy and runs no event loop, and is
// answered once it runs again. A frame read but not handled when the
// listener goes is closed unanswered.
TEST_F(WindowMessagesTest, AFrameIsReadWhileTheWindowIsBusy) {
  const QByteArray big(platform::kMaxWindowMessageBytes, 'b');
  {
    WindowClassListener listener(QStringLiteral("TBusy"));
    std::vector<QByteArray> seen;
    listener.SetHandler([&](const WindowMessage& m) -> std::int64_t {
      seen.push_back(m.Data);
      return 9;
    });
    std::atomic<bool> sent{false};
    auto answer = std::async(std::launch::async, [&] {
      return SendInPieces(listener.SocketPath(), {platform::WM_COPYDATA, 72, big}, 1, 0, &sent);
    });
    // Busy: no event of this thread is handled meanwhile.
    EXPECT_TRUE(testutil::WaitUntil([&] { return sent.load(); }, 30000)) << "the window's thread had to read it";
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), 9);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0] == big);
  }
  int calls = 0;
  auto listener = std::make_unique<WindowClassListener>(QStringLiteral("TBusy"));
  listener->SetHandler([&](const WindowMessage&) -> std::int64_t { return ++calls; });
  std::atomic<bool> sent{false};
  auto answer = std::async(std::launch::async, [&, path = listener->SocketPath()] {
    return SendInPieces(path, {platform::WM_COPYDATA, 72, QByteArray("late")}, 1, 0, &sent);
  });
  ASSERT_TRUE(testutil::WaitUntil([&] { return sent.load(); }));
  listener.reset();
  EXPECT_EQ(answer.get(), -1);
  EXPECT_EQ(calls, 0);
}

TEST_F(WindowMessagesTest, TheFolderAndSocketArePrivate) {
  WindowClassListener listener(QStringLiteral("TPrivate"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(runtime_.Path() + "/QorVantle").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(listener.SocketPath()).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_TRUE(listener.SocketPath().startsWith(runtime_.Path() + "/QorVantle/"));
}

TEST_F(WindowMessagesTest, SendersOfAnotherUserAreNotHeard) {
  // The listener hears only a uid that is not ours: our message is dropped.
  WindowClassListener listener(QStringLiteral("TOtherUser"), ::geteuid() + 1);
  int calls = 0;
  listener.SetHandler([&](const WindowMessage&) -> std::int64_t { return ++calls; });
  const auto window = platform::FindWindow(QStringLiteral("TOtherUser"));
  ASSERT_TRUE(window);
  bool failed = OffThread([&] {
    try {
      platform::SendMessage(*window, {platform::WM_COPYDATA, 1, QByteArray("x")}, 5000);
      return false;
    } catch (const platform::EWindowMessage&) {
      return true;
    }
  });
  EXPECT_TRUE(failed);
  EXPECT_EQ(calls, 0);
}

TEST_F(WindowMessagesTest, OneOwnerPerClassAndTheClassIsFreedAtTheEnd) {
  EXPECT_FALSE(platform::FindWindow(QStringLiteral("TSingle")));
  {
    WindowClassListener first(QStringLiteral("TSingle"));
    EXPECT_TRUE(platform::FindWindow(QStringLiteral("TSingle")));
    EXPECT_THROW(WindowClassListener second(QStringLiteral("TSingle")), platform::EWindowClassExists);
    // Another class is independent.
    WindowClassListener other(QStringLiteral("TSingle2"));
  }
  EXPECT_FALSE(QFileInfo::exists(runtime_.Path() + "/QorVantle/TSingle.sock"));
  EXPECT_FALSE(platform::FindWindow(QStringLiteral("TSingle")));
  WindowClassListener again(QStringLiteral("TSingle"));
  EXPECT_TRUE(platform::FindWindow(QStringLiteral("TSingle")));
}

TEST_F(WindowMessagesTest, AStaleSocketIsTakenOver) {
  // A socket file left by an owner that died: bound, never listening.
  const QString path = platform::WindowClassSocketPath(QStringLiteral("TStale"));
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(path));
  EXPECT_FALSE(platform::FindWindow(QStringLiteral("TStale")));

  WindowClassListener listener(QStringLiteral("TStale"));
  listener.SetHandler([](const WindowMessage&) -> std::int64_t { return 42; });
  const auto window = platform::FindWindow(QStringLiteral("TStale"));
  ASSERT_TRUE(window);
  EXPECT_EQ(OffThread([&] { return platform::SendMessage(*window, {platform::WM_COPYDATA, 0, {}}, webserver::test::kProgressMs); }), 42);
}

TEST_F(WindowMessagesTest, BadFramesAndNamesAreRefused) {
  WindowClassListener listener(QStringLiteral("TFrames"));
  int calls = 0;
  listener.SetHandler([&](const WindowMessage&) -> std::int64_t { return ++calls; });
  // A header announcing more than the cap: closed without an answer.
  const auto raw = [&](const QByteArray& bytes) {
    return OffThread([&] {
      const int fd = Connect(listener.SocketPath());
      if (fd < 0) return ssize_t{-2};
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      char answer[16];
      const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
      ::close(fd);
      return n;
    });
  };
  QByteArray tooLarge = platform::EncodeWindowMessage({platform::WM_COPYDATA, 1, {}});
  tooLarge[8] = tooLarge[9] = tooLarge[10] = tooLarge[11] = char(0xFF);
  EXPECT_EQ(raw(tooLarge), 0);
  // Shorter than its count: the sender ended before the frame was whole.
  EXPECT_EQ(raw(platform::EncodeWindowMessage({platform::WM_COPYDATA, 1, QByteArray("abcdef")}).left(15)), 0);
  EXPECT_EQ(raw(QByteArray("\x4a\0\0", 3)), 0);
  EXPECT_EQ(calls, 0);
  // A whole frame still works afterwards.
  EXPECT_EQ(raw(platform::EncodeWindowMessage({platform::WM_COPYDATA, 1, QByteArray("ok")})), 8);
  EXPECT_EQ(calls, 1);

  EXPECT_THROW(platform::EncodeWindowMessage({platform::WM_COPYDATA, 1, QByteArray(17 * 1024 * 1024, 'x')}),
               platform::EWindowMessage);
  for (const char* name : {"", "../etc", "a/b", ".hidden", "with space", "ÄÖ"})
    EXPECT_THROW(platform::WindowClassSocketPath(QString::fromUtf8(name)), platform::EWindowMessage) << name;
  const platform::WindowHandle missing{QStringLiteral("TMissing"), platform::WindowClassSocketPath("TMissing")};
  EXPECT_THROW(platform::SendMessage(missing, {platform::WM_COPYDATA, 1, {}}, 1000), platform::EWindowMessage);
  EXPECT_FALSE(platform::PostMessage(missing, {platform::WM_COPYDATA, 1, {}}));
}

}  // namespace
