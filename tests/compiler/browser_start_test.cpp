// Starting a browser by its command: a browser that is missing or cannot
// start is named in the error, and the URL reaches a browser as one argument.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "compiler/browsers.h"
#include "compiler/process.h"
#include "tests/common/pump_until.h"
#include "tests/compiler/scoped_env.h"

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

}  // namespace
}  // namespace qor::web
