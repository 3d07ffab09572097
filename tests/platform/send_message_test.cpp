// QorSendMessage as a program: what it reads (standard input or a file named
// from its working folder) reaches the window whole, or it fails loudly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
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
#include <optional>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/window_messages.h"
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

}  // namespace
