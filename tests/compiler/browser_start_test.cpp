// Starting a browser by its command: a browser that is missing or cannot
// start is named in the error, and the URL reaches a browser as one argument.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "compiler/browsers.h"
#include "compiler/process.h"
#include "tests/common/pump_until.h"
#include "tests/compiler/scoped_env.h"
#include "tests/runner/sandbox.h"

namespace qor::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test::ScopedEnv;

const QString kUrl = QStringLiteral("http://localhost:2001/qor/Project1.html?a=1&b=\"2\" $(x)");

// The message StartBrowser raised, or "<started>".
std::string Outcome(TQorBrowserEnum ABrowser, const QString& ACommand) {
  try {
    StartBrowser(ABrowser, ACommand, kUrl);
    return "<started>";
  } catch (const EQorProcess& e) {
    return e.Message();
  }
}

TEST(StartBrowserTest, AMissingBrowserIsNamedNotTheUrl) {
  struct Case {
    TQorBrowserEnum browser;
    QString command;
    std::string says;
  };
  const Case cases[] = {
      {TQorBrowserEnum::tbnChrome, QString(), "it is not installed (no command is registered for it)."},
      {TQorBrowserEnum::tbnOpera, QStringLiteral("  "), "it is not installed (no command is registered for it)."},
      {TQorBrowserEnum::tbnFirefox, QStringLiteral("/nonexistent/qor/firefox"), "/nonexistent/qor/firefox does not exist."},
      {TQorBrowserEnum::tbnChrome, QStringLiteral(" --auto-open-devtools-for-tabs"),
       "it is not installed (no command is registered for it)."},
  };
  for (const Case& c : cases) {
    const std::string name = TQorBrowserEnumHelper::ToString(c.browser).toStdString();
    ASSERT_FALSE(name.empty());
    const std::string message = Outcome(c.browser, c.command);
    SCOPED_TRACE(message);
    EXPECT_THAT(message, ::testing::StartsWith("Cannot start the browser " + name + ": "));
    EXPECT_THAT(message, ::testing::EndsWith(c.says));
    // The URL is never taken for the program.
    EXPECT_THAT(message, Not(HasSubstr("execute  http")));
    EXPECT_THAT(message, Not(HasSubstr("execute http")));
  }
}

TEST(StartBrowserTest, TheUrlReachesTheBrowserAsOneArgument) {
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qor-browser-XXXXXX"));
  ASSERT_TRUE(dir.isValid());
  // The child program under a browser's name, in a folder with a blank.
  const QString program = dir.filePath(QStringLiteral("my browsers/opera"));
  QDir().mkpath(QFileInfo(program).absolutePath());
  ASSERT_TRUE(QFile::link(QStringLiteral(QOR_BIN_DIR "/qor_proc_child"), program));
  const QString record = dir.filePath(QStringLiteral("args.txt"));
  ScopedEnv file("QOR_ARGS_FILE", QFile::encodeName(record));
  EXPECT_EQ(Outcome(TQorBrowserEnum::tbnOpera, u'"' + program + u'"'), "<started>");
  testutil::WaitUntil([&] { return QFile::exists(record); });
  QFile f(record);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()).section(u'\n', 1), u'[' + kUrl + "]\n");
}

// A browser the preview starts, by its command or through the desktop's
// opener, is the user's: a session of its own (Ctrl+C and a closed terminal
// do not reach it), none of our descriptors (not even one left open across
// exec), no signal blocked although the starting thread blocks one, and it
// lives on writing after the opener has ended.
TEST(StartBrowserTest, ABrowserIsTheUsersFromItsStart) {
  vk::testing::Sandbox box;
  const vk::testing::SandboxScope scope(box);
  box.AddFake(QStringLiteral("bin/opened-browser"));
  const QString direct = box.AddFake(QStringLiteral("bin/direct-browser"));
  box.WriteFile(QStringLiteral("bin/xdg-open"), "#!/bin/sh\n\"${0%/*}/opened-browser\" \"$@\" &\nexit 0\n");
  QFile::setPermissions(box.Path(QStringLiteral("bin/xdg-open")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 3);
  sigset_t usr1, previous;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &previous);
  ScopedEnv linger("QOR_FAKE_LINGER_MS", "1500");
  EXPECT_EQ(Outcome(TQorBrowserEnum::tbnOpera, direct), "<started>");
  EXPECT_EQ(LaunchBrowsers(TQorBrowserEnum::tbnDefault, kUrl, false, {}), QString());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(leaked);
  ASSERT_TRUE(testutil::WaitUntil([&] { return box.States().size() == 2; }));
  for (const auto& state : box.States()) {
    SCOPED_TRACE(state.Name.toStdString());
    const auto value = [&](const char* AName) { return state.Values.at(QString::fromLatin1(AName)); };
    EXPECT_NE(value("sid").toInt(), getsid(0));
    EXPECT_EQ(value("SigBlk").toULongLong(nullptr, 16), 0u);
    EXPECT_THAT(value("extra-fds").toStdString(), Not(HasSubstr(std::to_string(leaked) + ' ')));
    if (state.Name == QStringLiteral("direct-browser")) {
      EXPECT_EQ(value("own-session"), QStringLiteral("yes"));
      EXPECT_EQ(value("extra-fds"), QString());
      EXPECT_EQ(value("fd1"), QStringLiteral("/dev/null"));
      EXPECT_EQ(value("fd2"), QStringLiteral("/dev/null"));
    } else {
      EXPECT_EQ(state.Name, QStringLiteral("opened-browser"));
      EXPECT_EQ(value("fd2"), QStringLiteral("pipe"));
    }
    EXPECT_TRUE(testutil::WaitUntil([&] { return !box.Lived(state.Pid).isEmpty(); }, 30000));
    EXPECT_EQ(box.Lived(state.Pid), "failed=0\n");
  }
}

}  // namespace
}  // namespace qor::web
