// QorSendMessage as a program: what it reads (standard input or a file named
// from its working folder) reaches the window whole, or it fails loudly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/window_messages.h"
#include "tests/common/proc_state.h"
#include "tests/common/pump_until.h"

namespace {

void EnsureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// An editor-content message for a form file of about 159 KB.
QByteArray EditorContent() {
  QByteArray form = "object Form1: TForm1\r\n";
  for (int i = 0; form.size() < 159 * 1024; ++i) {
    form += "  object Label" + QByteArray::number(i) + ": TLabel\r\n    Caption = 'Label " + QByteArray::number(i) +
            "'\r\n  end\r\n";
  }
  form += "end\r\n";
  QByteArray escaped = form;
  escaped.replace("\r", "\\r").replace("\n", "\\n");
  return "{\"/home/me/Project1/Unit1.dfm\":\"" + escaped + "\"}";
}

struct SendResult {
  int ExitCode = -1;
  QByteArray Out, Err;
  std::vector<QByteArray> Received;
};

class SendMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    ASSERT_TRUE(runtime_.isValid());
    ASSERT_TRUE(work_.isValid());
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    old_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
  }
  void TearDown() override {
    if (old_.isNull()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      qputenv("XDG_RUNTIME_DIR", old_);
    }
  }

  // Runs QorSendMessage in the work folder with AInput written to its
  // standard input by another thread, while this one runs the window.
  SendResult Send(const QStringList& AArgs, const std::optional<QByteArray>& AInput) {
    platform::WindowClassListener listener(QStringLiteral("TSendMessageTestForm"));
    SendResult result;
    listener.SetHandler([&](const platform::WindowMessage& m) -> std::int64_t {
      result.Received.push_back(m.Data);
      return 0;
    });
    int in[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    const QString outFile = work_.filePath(QStringLiteral("stdout.txt"));
    const QString errFile = work_.filePath(QStringLiteral("stderr.txt"));
    const int out = open(QFile::encodeName(outFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(QFile::encodeName(errFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnRequest request;
    request.Arguments = QStringList{QStringLiteral(QOR_BIN_DIR "/QorSendMessage"),
                                    QStringLiteral("TSendMessageTestForm"), QStringLiteral("72")} +
                        AArgs;
    request.WorkingDirectory = work_.path();
    request.StdIn = in[0];
    request.StdOut = out;
    request.StdErr = err;
    pid_t pid = 0;
    EXPECT_EQ(platform::SpawnProcess(request, pid), 0);
    close(in[0]);
    close(out);
    close(err);
    // The writer stops where the sender stops reading: a refused message
    // must not end this test program by SIGPIPE.
    std::thread writer([fd = in[1], input = AInput.value_or(QByteArray())] {
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      qsizetype done = 0;
      while (done < input.size()) {
        const ssize_t n = write(fd, input.constData() + done, static_cast<size_t>(input.size() - done));
        if (n <= 0) break;
        done += n;
      }
      close(fd);
    });
    int code = -1;
    EXPECT_TRUE(testutil::PumpUntil(
        [&] { return platform::PollChild(pid, false, code) == platform::ChildState::Ended; }));
    writer.join();
    result.ExitCode = code;
    QFile o(outFile), e(errFile);
    if (o.open(QIODevice::ReadOnly)) result.Out = o.readAll();
    if (e.open(QIODevice::ReadOnly)) result.Err = e.readAll();
    return result;
  }

  QTemporaryDir runtime_;
  QTemporaryDir work_;
  QByteArray old_;
};

TEST_F(SendMessageTest, TheWholeInputArrivesOrNothingDoes) {
  const QByteArray content = EditorContent();
  ASSERT_GT(content.size(), 159 * 1024);
  QDir(work_.path()).mkpath(QStringLiteral("msgs"));
  QFile file(work_.filePath(QStringLiteral("msgs/content.json")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
  file.close();
  const QByteArray tooLarge(platform::kMaxWindowMessageBytes + 1, 'x');
  struct Case {
    const char* name;
    QStringList args;
    std::optional<QByteArray> input;
    bool sent;
  };
  const Case cases[] = {
      {"standard input, larger than a pipe holds", {QStringLiteral("-")}, content, true},
      {"a file named from the working folder", {QStringLiteral("msgs/content.json")}, std::nullopt, true},
      {"exactly the bound", {QStringLiteral("-")}, QByteArray(platform::kMaxWindowMessageBytes, 'y'), true},
      {"beyond the bound", {QStringLiteral("-")}, tooLarge, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SendResult result = Send(c.args, c.input);
    if (c.sent) {
      EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
      EXPECT_EQ(result.Out, "0\n");  // the window's answer
      ASSERT_EQ(result.Received.size(), 1u);
      EXPECT_EQ(result.Received[0].size(), c.input.value_or(content).size());
      EXPECT_TRUE(result.Received[0] == c.input.value_or(content));
    } else {
      EXPECT_NE(result.ExitCode, 0);
      EXPECT_TRUE(result.Received.empty());
      EXPECT_TRUE(result.Err.contains("larger than")) << result.Err.toStdString();
    }
  }
}

// Another process floods the window with connections that send nothing,
// as fast as it can and holding many: every message of a sender beside it
// arrives and is answered, none is dropped to make room for the flood.
TEST_F(SendMessageTest, AFloodOfSilentConnectionsKeepsNoMessageOut) {
  const QByteArray socket =
      QFile::encodeName(runtime_.path() + QStringLiteral("/QorVantle/TSendMessageTestForm.sock"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(static_cast<size_t>(socket.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket.constData(), static_cast<size_t>(socket.size()));
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::vector<std::thread> flooders;
  for (int i = 0; i < 2; ++i) {
    flooders.emplace_back([&] {
      std::deque<int> held;
      while (!stop) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          ::close(fd);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        ++made;
        held.push_back(fd);
        if (held.size() > 64) {
          ::close(held.front());
          held.pop_front();
        }
      }
      for (const int fd : held) ::close(fd);
    });
  }
  constexpr int kMessages = 10;
  int answered = 0;
  for (int i = 0; i < kMessages; ++i) {
    const QByteArray message = "message " + QByteArray::number(i);
    const SendResult result = Send({QStringLiteral("-")}, message);
    EXPECT_EQ(result.ExitCode, 0) << i << ": " << result.Err.toStdString();
    if (result.ExitCode == 0 && result.Received.size() == 1 && result.Received[0] == message) ++answered;
  }
  stop = true;
  for (std::thread& t : flooders) t.join();
  EXPECT_EQ(answered, kMessages);
  EXPECT_GT(made.load(), 1000) << "the flood was too thin to show anything";
}

// The window-message peer program (tests/platform/fixtures-src), run with
// pipes to its standard input and output; killed and collected when it goes.
class Peer {
 public:
  explicit Peer(const QStringList& AArguments) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    platform::SpawnRequest request;
    request.Arguments = QStringList{QStringLiteral(QOR_BIN_DIR "/qor_window_peer")} + AArguments;
    request.StdIn = in[0];
    request.StdOut = out[1];
    EXPECT_EQ(platform::SpawnProcess(request, pid_), 0);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Peer() {
    ::close(input_);
    ::close(output_);
    if (pid_ > 0) platform::KillChild(pid_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Waits for the line AWord on its output.
  bool Says(const QByteArray& AWord) {
    QByteArray line;
    char c = 0;
    while (::read(output_, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
      } else if (line == AWord) {
        return true;
      } else {
        line.clear();
      }
    }
    return false;
  }
  void Line() { [[maybe_unused]] const ssize_t n = ::write(input_, "\n", 1); }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
};

// A connection of this process to the window; -1 when it failed.
int Connect(const QByteArray& ASocket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, ASocket.constData(), static_cast<size_t>(ASocket.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool SendFrame(int AFd, const QByteArray& AData) {
  const QByteArray frame = platform::EncodeWindowMessage({72, 0, AData});
  return ::send(AFd, frame.constData(), static_cast<size_t>(frame.size()), MSG_NOSIGNAL) == frame.size();
}

// Whether the reader has taken all this connection has sent.
bool AllTaken(int AFd) {
  int queued = 0;
  return ::ioctl(AFd, SIOCOUTQ, &queued) == 0 && queued == 0;
}

// The window's answer on the connection; none when it was closed unanswered.
std::optional<std::int64_t> Answer(int AFd) {
  char answer[8];
  int got = 0;
  while (got < 8) {
    pollfd fd{AFd, POLLIN, 0};
    if (::poll(&fd, 1, testutil::kProgressMs) <= 0) return std::nullopt;
    const ssize_t n = ::recv(AFd, answer + got, static_cast<size_t>(8 - got), 0);
    if (n <= 0) return std::nullopt;
    got += static_cast<int>(n);
  }
  std::int64_t value = 0;
  std::memcpy(&value, answer, sizeof value);
  return value;
}

class WindowPlacesTest : public SendMessageTest {
 protected:
  QByteArray Socket() const {
    return QFile::encodeName(runtime_.path() + QStringLiteral("/QorVantle/TWindowPlacesTest.sock"));
  }
  std::unique_ptr<Peer> StartWindow() {
    auto window = std::make_unique<Peer>(QStringList{QStringLiteral("listen"), QStringLiteral("TWindowPlacesTest")});
    EXPECT_TRUE(window->Says("listening"));
    return window;
  }
};

// A connection of a process that has not sent yet keeps its place while
// another process makes many more: that process gives up its own.
TEST_F(WindowPlacesTest, ThePlaceGoesFromTheProcessThatHoldsTheMost) {
  const auto window = StartWindow();
  const int quiet = Connect(Socket());
  ASSERT_GE(quiet, 0);
  // Connections are taken in the order they are made; all but the last few
  // of these were taken once the last connect returned, twice the places.
  Peer flood({QStringLiteral("hold"), QString::fromLocal8Bit(Socket()), QStringLiteral("64")});
  ASSERT_TRUE(flood.Says("held"));
  EXPECT_TRUE(SendFrame(quiet, "late but sent"));
  EXPECT_EQ(Answer(quiet), std::optional<std::int64_t>(7)) << "the quiet connection was dropped for the flood";
  ::close(quiet);
}

// Frames that came while the window's reader could not run are read
// before any place is given up: a sender that holds many places with whole
// frames in them loses none to connections that send nothing.
TEST_F(WindowPlacesTest, WholeFramesAreReadBeforeAPlaceIsGivenUp) {
  const auto window = StartWindow();
  std::vector<int> connections;
  const auto connectAndSend = [&](const QByteArray& AData) {
    const int fd = Connect(Socket());
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendFrame(fd, AData));
    connections.push_back(fd);
    return fd;
  };
  // The window's thread is busy (its first message keeps it): the frames
  // read meanwhile wait for it and hold their places, twenty of them.
  for (int i = 0; i < 20; ++i) {
    const int fd = connectAndSend(i == 0 ? QByteArray("hold") : "waiting " + QByteArray::number(i));
    ASSERT_TRUE(testutil::WaitUntil([&] { return AllTaken(fd); })) << i;
  }
  // The reader stopped: twelve whole frames, the last free places, and
  // four connections of another process that send nothing wait to be
  // taken, all at once when it runs again.
  ASSERT_EQ(::kill(window->Pid(), SIGSTOP), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return testutil::ProcState(window->Pid()) == 'T'; }));
  for (int i = 0; i < 12; ++i) connectAndSend("sent while stopped " + QByteArray::number(i));
  Peer flood({QStringLiteral("hold"), QString::fromLocal8Bit(Socket()), QStringLiteral("4")});
  ASSERT_TRUE(flood.Says("held"));
  ASSERT_EQ(::kill(window->Pid(), SIGCONT), 0);
  // Every frame taken (read, or dropped with its connection) before the
  // window's thread frees a place.
  for (const int fd : connections) ASSERT_TRUE(testutil::WaitUntil([&] { return AllTaken(fd); }));
  window->Line();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    EXPECT_EQ(Answer(connections[i]), std::optional<std::int64_t>(7)) << "frame " << i << " was dropped";
    ::close(connections[i]);
  }
}

}  // namespace
