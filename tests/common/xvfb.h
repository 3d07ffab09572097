// A private X server for the desktop tests: Xvfb on a display number it
// chooses itself, without a window manager or a notification area, and the
// test program's Qt application on it. A missing or failing Xvfb is an error
// of every test, never a skip.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QString>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/common/pump_until.h"

extern char** environ;

// Libraries of the desktop (fontconfig, D-Bus) keep caches for the life of
// the process, which the leak checker of sanitized builds reports once
// windows show. One definition per test program: include this header once.
inline constexpr const char* kDesktopLeakSuppressions = "leak:libfontconfig.so\nleak:libdbus-1.so\n";
extern "C" const char* __lsan_default_suppressions() { return kDesktopLeakSuppressions; }

namespace testutil {

class Xvfb {
 public:
  // Starts the server and waits until it accepts clients; Error() says why
  // when it did not. Test programs that run at once start their servers at
  // once, and one may lose the race for a display number and end: it is
  // started again a few times before that counts as an error.
  Xvfb() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
      error_ = "Xvfb is not installed (Debian package xvfb; scripts/setup installs it)";
      return;
    }
    for (int attempt = 1; attempt <= 5; ++attempt) {
      error_ = Start(program.toStdString());
      if (error_.empty()) return;
      Stop();
      display_.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
  }
  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // ":N".
  QString Display() const { return QString::fromStdString(display_); }

 private:
  // One start: empty when the server reported its display and a client got
  // in, else why not (with the end of what the server wrote).
  std::string Start(const std::string& APath) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe for Xvfb";
    ::fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
    char logName[] = "/tmp/qor-xvfb-XXXXXX";
    const int logFd = ::mkstemp(logName);
    if (logFd >= 0) ::unlink(logName);
    const std::string fd = std::to_string(pipeFds[1]);
    const char* argv[] = {APath.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                          "-nolisten", "tcp", "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (logFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    const int spawned = ::posix_spawn(&pid_, APath.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
      ::close(pipeFds[0]);
      if (logFd >= 0) ::close(logFd);
      pid_ = -1;
      return std::string("Xvfb could not be started: ") + std::strerror(spawned);
    }
    // Xvfb writes its display number once it listens; the pipe ends early
    // when it fails.
    std::string number;
    QElapsedTimer timer;
    timer.start();
    bool ended = false;
    while (timer.elapsed() < kProgressMs) {
      pollfd p{pipeFds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(pipeFds[0], &c, 1) != 1) {
        ended = true;
        break;
      }
      if (c == '\n') {
        display_ = ":" + number;
        break;
      }
      number += c;
    }
    ::close(pipeFds[0]);
    std::string why;
    if (display_.empty()) {
      why = ended ? "Xvfb ended before it reported a display" : "Xvfb reported no display in time";
    } else if (xcb_connection_t* client = xcb_connect(display_.c_str(), nullptr); xcb_connection_has_error(client) != 0) {
      xcb_disconnect(client);
      why = "Xvfb reported display " + display_ + ", which takes no client";
    } else {
      xcb_disconnect(client);
    }
    if (logFd >= 0) {
      if (!why.empty()) {
        char said[2048];
        const ssize_t n = ::pread(logFd, said, sizeof said, 0);
        if (n > 0) why += ": " + std::string(said, static_cast<size_t>(n));
      }
      ::close(logFd);
    }
    return why;
  }
  void Stop() {
    if (pid_ <= 0) return;
    // Ended with SIGTERM the server removes its lock and socket; it is
    // killed only when it does not end in a long while.
    ::kill(pid_, SIGTERM);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kProgressMs) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// The test program's X server and Qt application (platform xcb on it).
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<Xvfb>();
    if (!server_->Ok()) return;
    // The programs the tests start get the same suppressions.
    if (folder_.isValid()) {
      QFile file(folder_.filePath(QStringLiteral("lsan.supp")));
      if (file.open(QIODevice::WriteOnly)) file.write(kDesktopLeakSuppressions);
      qputenv("LSAN_OPTIONS", "suppressions=" + QFile::encodeName(file.fileName()));
    }
    qputenv("DISPLAY", server_->Display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    // No session bus either: a notification area could be offered there.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    static int argc = 1;
    static char name[] = "desktop_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    app_.reset();
    server_.reset();
  }
  static XvfbEnvironment* Instance;
  const Xvfb* Server() const { return server_.get(); }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<Xvfb> server_;
  std::unique_ptr<QApplication> app_;
};
inline XvfbEnvironment* XvfbEnvironment::Instance =
    static_cast<XvfbEnvironment*>(::testing::AddGlobalTestEnvironment(new XvfbEnvironment));

// For a fixture's SetUp: fails the test when there is no X server.
#define ASSERT_XVFB()                                                                          \
  ASSERT_TRUE(::testutil::XvfbEnvironment::Instance->Server() &&                               \
              ::testutil::XvfbEnvironment::Instance->Server()->Ok())                           \
      << (::testutil::XvfbEnvironment::Instance->Server()                                      \
              ? ::testutil::XvfbEnvironment::Instance->Server()->Error()                       \
              : std::string("no X server"))


// Runs xdotool with the arguments while the event loop runs (its input goes
// to our own windows); true when it ended well.
inline bool XdoTool(const QStringList& args) {
  QProcess xdo;
  xdo.start(QStringLiteral("xdotool"), args);
  if (!xdo.waitForStarted(kProgressMs)) return false;
  const bool ended = PumpUntil([&] { return xdo.state() == QProcess::NotRunning; });
  if (!ended) {
    xdo.kill();
    xdo.waitForFinished(kProgressMs);
  }
  return ended && xdo.exitStatus() == QProcess::NormalExit && xdo.exitCode() == 0;
}

// Asks a window to close as a window manager does when the user clicks its
// close button: a WM_DELETE_WINDOW client message. (xdotool's windowclose
// destroys the window instead, which no user can do.) True when sent.
inline bool CloseAsWindowManager(std::uint32_t window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
    if (connection != nullptr) xcb_disconnect(connection);
    return false;
  }
  auto atom = [&](const char* name) -> xcb_atom_t {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  };
  const xcb_atom_t protocols = atom("WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
  bool sent = false;
  if (protocols != XCB_ATOM_NONE && deleteWindow != XCB_ATOM_NONE) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t cookie = xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                            reinterpret_cast<const char*>(&event));
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    sent = error == nullptr;
    std::free(error);
  }
  xcb_disconnect(connection);
  return sent;
}

}  // namespace testutil
