// QorWebServer as a program: one instance per user, a server added and
// started by a window message from QorSendMessage, a file served, a clean end,
// a file size limit that ends no server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "platform/window_messages.h"
#include "tests/webserver/helpers.h"

namespace {

using webserver::test::Fetch;
using webserver::test::Gunzip;
using webserver::test::PrivateRuntimeDir;
using webserver::test::PumpUntil;
using webserver::test::Site;

// QOR_BIN_DIR is a build-time definition naming the folder where both programs are built.
const QString kBin = QStringLiteral(QOR_BIN_DIR);

QByteArray AddAndStart(const QByteArray& url, const QByteArray& root) {
  QByteArray bytes("\0\1", 2);
  for (const QByteArray& text : {url, root}) {
    const auto n = static_cast<std::uint32_t>(text.size());
    // Lowest byte first: i=0 takes n & 0xFF, and i=3 takes the top byte.
    for (int i = 0; i < 4; ++i) bytes.append(char((n >> (8 * i)) & 0xFF));
    bytes.append(text);
  }
  return bytes;
}

class QorWebServerTest : public ::testing::Test {
 protected:
  // Each test gets its own runtime folder, so the socket path is private to the test. The
  // offscreen platform lets the programs start without a display.
  void SetUp() override {
    webserver::test::EnsureApp();
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.Path());
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
  void TearDown() override {
    // A failed assertion can leave the server running; it is killed here so it does not outlive
    // the test.
    if (server_.state() != QProcess::NotRunning) {
      server_.kill();
      server_.waitForFinished(5000);
    }
  }

  // QorSendMessage with the bytes on its standard input: exit code, output.
  std::pair<int, QString> Send(const QString& windowClass, const QString& dwData, const QByteArray& bytes) {
    // The "-" argument makes QorSendMessage read the payload from standard input. Results -1 (not
    // started) and -2 (timed out) belong to this helper and are distinct from any exit code of the
    // sender.
    QProcess sender;
    sender.setProcessEnvironment(env_);
    sender.start(kBin + "/QorSendMessage", {windowClass, dwData, QStringLiteral("-")});
    if (!sender.waitForStarted(webserver::test::kProgressMs)) return {-1, {}};
    sender.write(bytes);
    // Closing the channel gives the sender end of input, so it stops reading.
    sender.closeWriteChannel();
    if (!sender.waitForFinished(webserver::test::kProgressMs)) {
      sender.kill();
      sender.waitForFinished(5000);
      return {-2, {}};
    }
    // Output and errors are joined and trimmed; the operation's reply, such as "0", arrives here.
    return {sender.exitCode(), QString::fromUtf8(sender.readAllStandardOutput() + sender.readAllStandardError()).trimmed()};
  }

  PrivateRuntimeDir runtime_;
  QProcessEnvironment env_;
  QProcess server_;
};

TEST_F(QorWebServerTest, ServesWhatAMessageAddsAndEndsCleanly) {
  Site site;
  // The socket appearing under the runtime folder marks the server as ready.
  const QString socket = runtime_.Path() + "/QorVantle/TQorWebServerForm.sock";
  // Without a window the sender says so.
  EXPECT_EQ(Send("TQorWebServerForm", "132", {}).first, 1);

  server_.setProcessEnvironment(env_);
  server_.start(kBin + "/QorWebServer", {});
  ASSERT_TRUE(server_.waitForStarted(webserver::test::kProgressMs));
  // Waits until either the socket appears or the server ends; the next assertion tells the two
  // apart and shows the server's errors.
  ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(socket) || server_.state() == QProcess::NotRunning; }));
  ASSERT_EQ(server_.state(), QProcess::Running) << server_.readAllStandardError().toStdString();

  // A second start finds the window and ends at once, without a window.
  QProcess second;
  second.setProcessEnvironment(env_);
  second.start(kBin + "/QorWebServer", {});
  // The second instance must exit normally with 0 while the first keeps running.
  ASSERT_TRUE(second.waitForFinished(webserver::test::kProgressMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(server_.state(), QProcess::Running);

  const std::uint16_t port = loopback::FreePort();
  const QByteArray url = QByteArray("http://127.0.0.1:") + QByteArray::number(port) + "/qor";
  const QByteArray root = QByteArray::fromStdString(site.Root());
  // Exit code 0 means the message was delivered; the reply "0" means the server accepted it.
  EXPECT_EQ(Send("TQorWebServerForm", "132", AddAndStart(url, root)), std::make_pair(0, QStringLiteral("0")));

  loopback::Answer answer = Fetch(port, "GET", "/qor/app.js", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Headers["content-encoding"], "gzip");
  EXPECT_EQ(Gunzip(answer.Body), site.Big());

  // A garbled payload is refused with 1; another dwData is not an operation.
  EXPECT_EQ(Send("TQorWebServerForm", "132", QByteArray("\0\1\xff", 3)), std::make_pair(0, QStringLiteral("1")));
  // The sender also accepts a hexadecimal number. The fetch after it shows the server still serves
  // as before.
  EXPECT_EQ(Send("TQorWebServerForm", "0x85", AddAndStart(url, root)), std::make_pair(0, QStringLiteral("0")));
  EXPECT_EQ(Fetch(port, "GET", "/qor/index.html").Status, 200);

  // A termination signal ends it like Exit: servers stop, the class is free.
  ::kill(static_cast<pid_t>(server_.processId()), SIGTERM);
  ASSERT_TRUE(server_.waitForFinished(webserver::test::kProgressMs));
  EXPECT_EQ(server_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(server_.exitCode(), 0);
  // After SIGTERM the socket is removed, and Fetch gets no answer, reported as status 0.
  EXPECT_FALSE(QFileInfo::exists(socket));
  EXPECT_EQ(Fetch(port, "GET", "/qor/index.html").Status, 0);
}

// The unnamed files opened in a folder since the last call (compressed
// copies being begun), seen by the kernel's notices.
class UnnamedFileOpens {
 public:
  // The watch is nonblocking, so Take's read loop ends as soon as no events are queued. IN_OPEN
  // reports every open inside the folder.
  explicit UnnamedFileOpens(const QString& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN);
  }
  ~UnnamedFileOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Watching() const { return fd_ >= 0; }
  // Counts opens of names starting with '#' since the last call. Each record in the buffer is the
  // fixed header followed by len bytes of name.
  int Take() {
    int opened = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events about the folder itself carry no name (len 0) and are skipped.
        if (event->len > 0 && event->name[0] == '#') ++opened;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opened;
  }

 private:
  int fd_;
};

TEST_F(QorWebServerTest, UnderAFileSizeLimitATextLargerThanTheLimitComesWholeAndItsCopyIsNotTriedAgain) {
  // A service manager or `ulimit -f` allows 1 MiB per file; the text's
  // compressed copy would be larger. The signal the kernel sends for such
  // a write is at its default, as a caller would leave it.
  constexpr rlim_t kLimit = 1024 * 1024;
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  // TMPDIR points the server's temporary files into the watched folder.
  env_.insert(QStringLiteral("TMPDIR"), temp.path());
  UnnamedFileOpens opens(temp.path());
  ASSERT_TRUE(opens.Watching());
  Site site;
  // 4 × 1 MiB = 4194304 bytes of random text from seed 7, four times the per-file limit.
  const std::string text = loopback::RandomText(4 * kLimit, 7);
  site.Write(QStringLiteral("large.txt"), text);

  server_.setProcessEnvironment(env_);
  // Runs in the child before it starts the program, so the default SIGXFSZ and the 1 MiB limit
  // apply to the server only, not to the test.
  server_.setChildProcessModifier([] {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  server_.start(kBin + "/QorWebServer", {});
  ASSERT_TRUE(server_.waitForStarted(webserver::test::kProgressMs));
  const QString socket = runtime_.Path() + "/QorVantle/TQorWebServerForm.sock";
  ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(socket) || server_.state() == QProcess::NotRunning; }));
  const std::uint16_t port = loopback::FreePort();
  const QByteArray url = QByteArray("http://127.0.0.1:") + QByteArray::number(port) + "/qor";
  ASSERT_EQ(Send("TQorWebServerForm", "132", AddAndStart(url, QByteArray::fromStdString(site.Root()))),
            std::make_pair(0, QStringLiteral("0")));

  // The first answer begins one unnamed copy; the second must begin none.
  for (const int ask : {1, 2}) {
    SCOPED_TRACE("answer " + std::to_string(ask));
    const loopback::Answer answer = Fetch(port, "GET", "/qor/large.txt", "Accept-Encoding: gzip\r\n");
    // On failure, waits up to 5 s to report whether the server still runs, ended by a signal, or
    // exited.
    ASSERT_EQ(answer.Status, 200) << (!server_.waitForFinished(5000)                 ? "the server runs"
                                      : server_.exitStatus() == QProcess::CrashExit ? "the server ended by a signal"
                                                                                    : "the server ended");
    EXPECT_EQ(answer.Headers.at("content-encoding"), "gzip");
    EXPECT_TRUE(Gunzip(answer.Body) == text) << "the answer is " << answer.Body.size() << " bytes";
    // The copy is tried once; the file is then compressed as it is sent.
    EXPECT_EQ(opens.Take(), ask == 1 ? 1 : 0) << "unnamed files begun in the temporary folder";
  }
  // The limit must not end the server: it still runs and still serves another file.
  EXPECT_EQ(server_.state(), QProcess::Running);
  EXPECT_EQ(Fetch(port, "GET", "/qor/index.html").Status, 200);
}

// Usage errors end with 2 and an unusable window class with 1; every case must write something to
// standard error. 4294967296 is one more than the largest 32-bit unsigned value.
TEST_F(QorWebServerTest, TheSenderChecksItsArguments) {
  struct Case {
    QStringList args;
    int exitCode;
  };
  const Case cases[] = {
      {{}, 2},
      {{"TQorWebServerForm", "132"}, 2},
      {{"TQorWebServerForm", "notanumber", "-"}, 2},
      {{"TQorWebServerForm", "4294967296", "-"}, 2},
      {{"TQorWebServerForm", "132", "/nonexistent/file"}, 2},
      {{"../bad", "132", "-"}, 1},
      {{"-unknown", "TQorWebServerForm", "132", "-"}, 2},
  };
  for (const Case& c : cases) {
    QProcess sender;
    sender.setProcessEnvironment(env_);
    sender.start(kBin + "/QorSendMessage", c.args);
    ASSERT_TRUE(sender.waitForStarted(webserver::test::kProgressMs));
    sender.closeWriteChannel();
    ASSERT_TRUE(sender.waitForFinished(webserver::test::kProgressMs));
    EXPECT_EQ(sender.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
    EXPECT_FALSE(sender.readAllStandardError().isEmpty()) << c.args.join(' ').toStdString();
  }
}

TEST_F(QorWebServerTest, WithoutADisplayBothProgramsSayWhyInOneLine) {
  struct Case {
    const char* platform;  // nullptr: Qt's own choice
    const char* display;   // nullptr: not set
    const char* says;
  };
  const Case cases[] = {
      {nullptr, nullptr, "DISPLAY is not set"},
      {"xcb", nullptr, "DISPLAY is not set"},
      {"xcb", ":4242", "DISPLAY=:4242"},
      {"nosuchplatform", ":4242", "QT_QPA_PLATFORM=nosuchplatform"},
  };
  for (const char* program : {"QorWebServer", "QorPravikVcl"}) {
    for (const Case& c : cases) {
      QProcessEnvironment env = env_;
      // Each case starts with no platform or display variables and then sets only its own.
      env.remove(QStringLiteral("QT_QPA_PLATFORM"));
      env.remove(QStringLiteral("DISPLAY"));
      env.remove(QStringLiteral("WAYLAND_DISPLAY"));
      if (c.platform) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
      if (c.display) env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
      const std::string what = std::string(program) + " " + c.says;
      QProcess run;
      run.setProcessEnvironment(env);
      run.start(kBin + "/" + program, {});
      ASSERT_TRUE(run.waitForFinished(webserver::test::kProgressMs)) << what;
      EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << what;
      EXPECT_EQ(run.exitCode(), 1) << what;
      const QString err = QString::fromLocal8Bit(run.readAllStandardError());
      // Exactly one newline: the reason fits on a single line.
      EXPECT_EQ(err.count(u'\n'), 1) << what << ": " << err.toStdString();
      EXPECT_TRUE(err.startsWith(QString::fromLatin1(program) + ": no display can be opened")) << err.toStdString();
      EXPECT_TRUE(err.contains(QString::fromLatin1(c.says))) << err.toStdString();
    }
  }
}

}  // namespace
