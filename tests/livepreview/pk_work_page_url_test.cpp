// The browser is opened on the page by the same URL that the web app's
// manifest and offline cache give it, whatever characters its name holds;
// with no address set, on the page's file; never on an address it would
// take for a switch; and where the command the browser is registered with
// marks the address's place, there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compiler/resources.h"
#include "livepreview/pk_work.h"
#include "platform/format.h"
#include "sandbox.h"
#include "tests/compiler/qstring_printer.h"

namespace qor::pk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadAll;
using testing::Sandbox;
using testing::WriteAll;

TEST(PkWorkPageUrl, TheBrowserGetsThePageAsTheWebAppNamesIt) {
  Sandbox box;
  box.WriteRegistry(QStringLiteral("\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n"));
  box.AddFake(QStringLiteral("bin/chrome"));
  const QString page = QStringLiteral("Pa ge#1.html");
  ASSERT_TRUE(QFile::rename(box.Project() + QStringLiteral("/Project1.html"), box.Project() + u'/' + page));
  const QString dproj = box.Project() + QStringLiteral("/Project1.dproj");
  QByteArray options = ReadAll(dproj);
  ASSERT_TRUE(options.contains("<QorWebHTMLFile>Project1.html</QorWebHTMLFile>"));
  options.replace("<QorWebHTMLFile>Project1.html</QorWebHTMLFile>",
                  "<QorWebHTMLFile>" + page.toUtf8() + "</QorWebHTMLFile><QorWebPWA>2</QorWebPWA>");
  WriteAll(dproj, options);

  TQorPkFileDict files;
  TQorPkContentDict contents;
  web::TQorBrowserEnum browser = web::TQorBrowserEnum::tbnChrome;
  QStringList log;
  ASSERT_TRUE(TQorPkWork::Class.Execute(box.Dpr(), QStringLiteral("Unit1"), true, files, contents, browser,
                                        [&](const QString& ALine) { log << ALine; }, {}))
      << log.join(u'\n').toStdString();

  const QString encoded = QStringLiteral("Pa%20ge%231.html");
  const QList<testing::Start> starts = box.WaitForStarts(1);
  ASSERT_EQ(starts.size(), 1);
  EXPECT_THAT(starts[0].Args, ElementsAre(QStringLiteral("http://localhost:2001/qor-Unit1/") + encoded));
  const auto manifest = nlohmann::json::parse(ReadAll(box.Out() + QStringLiteral("/Manifest.json")).toStdString(),
                                              nullptr, false, true);
  ASSERT_TRUE(manifest.is_object());
  EXPECT_EQ(manifest.value("start_url", ""), encoded.toStdString());
  EXPECT_THAT(ReadAll(box.Out() + QStringLiteral("/ServiceWorker.js")).toStdString(),
              HasSubstr('"' + encoded.toStdString() + '"'));
}

// The page's address as a browser gets it, by its command or through the
// desktop's opener, over three builds of which the first opens the page (as
// the form does: the box it ticks for a launch is cleared after it): what
// the browser got, and the log line that says what it got and why, once.
TEST(PkWorkPageUrl, NoAddressIsEverASwitchAndTheLogSaysWhatTheBrowserGot) {
  struct Case {
    const char* name;
    QString registry;  // values of the tool options' key, then further keys; none: no registry file at all
    QString qorUrl;    // the project's QorURL
    QString exec;      // the Exec line of the default browser's desktop entry; none: no default browser
    QString fake;      // the program that records what it got, below the sandbox
    QStringList args;  // what it got
    QString says;      // the log line, "" for none
  };
  // <root> stands for the sandbox, <out> for the preview's output folder.
  const QString fresh = web::TextPageOpensAsFile();
  const QString neither = web::TextPageAddressNeither();
  const QString page = QStringLiteral("<out>/Project1.html");
  const QString url = QStringLiteral("http://localhost:2001/qor-Unit1/Project1.html");
  const QString defaultUrl = QStringLiteral("\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n");
  const Case cases[] = {
      {"a fresh setup, the default browser by its desktop entry", QString(), QString(),
       QStringLiteral("<root>/bin/chromium %U"), QStringLiteral("bin/chromium"), {page},
       platform::FormatText(fresh, {page})},
      {"a fresh setup, through the desktop's opener", QString(), QString(), QString(), QStringLiteral("bin/xdg-open"),
       {page}, platform::FormatText(fresh, {page})},
      {"DefaultURL is a hyphen", QStringLiteral("\"DefaultURL\"=\"-\"\r\n"), QString(),
       QStringLiteral("<root>/bin/chromium %U"), QStringLiteral("bin/chromium"),
       {QStringLiteral("./--Unit1/Project1.html")},
       platform::FormatText(neither, {QStringLiteral("--Unit1/Project1.html"), QStringLiteral("DefaultURL [-]"),
                                      QStringLiteral("./--Unit1/Project1.html")})},
      {"QorURL is a switch", defaultUrl, QStringLiteral("--user-data-dir=/tmp/x"), QString(),
       QStringLiteral("bin/xdg-open"), {QStringLiteral("./--user-data-dir=/tmp/x/Project1.html")},
       platform::FormatText(neither, {QStringLiteral("--user-data-dir=/tmp/x/Project1.html"),
                                      QStringLiteral("QorURL [--user-data-dir=/tmp/x]"),
                                      QStringLiteral("./--user-data-dir=/tmp/x/Project1.html")})},
      {"a URL where the registered command marks its place",
       defaultUrl + QStringLiteral("\"Browser\"=dword:00000003\r\n\r\n"
                                   "[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\r\n"
                                   "@=\"\\\"<root>/my browser/chrome\\\" --flag \\\"%1\\\" --new-window\"\r\n"),
       QString(), QString(), QStringLiteral("my browser/chrome"),
       {QStringLiteral("--flag"), url, QStringLiteral("--new-window")}, QString()},
      {"a URL in the place a desktop entry marks", defaultUrl, QString(),
       QStringLiteral("<root>/bin/chromium --app=%u"), QStringLiteral("bin/chromium"),
       {QStringLiteral("--app=") + url}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const auto fill = [&box](QString AText) {
      return AText.replace(QStringLiteral("<root>"), box.Root()).replace(QStringLiteral("<out>"), box.Out());
    };
    const QString dproj = box.Project() + QStringLiteral("/Project1.dproj");
    QByteArray options = ReadAll(dproj);
    // The framework's units through the project, so that no registry file is needed.
    QByteArray extra = "<QorWebSourcePaths>" QOR_FIXTURES_DIR "/rtl</QorWebSourcePaths>";
    if (!c.qorUrl.isEmpty()) extra += "<QorURL>" + c.qorUrl.toUtf8() + "</QorURL>";
    options.replace("<QorWebOutputPath>", extra + "<QorWebOutputPath>");
    WriteAll(dproj, options);
    if (!c.registry.isNull()) {
      WriteAll(box.Path(QStringLiteral("registry.reg")),
               fill(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                   "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n") +
                    c.registry)
                   .toUtf8());
    }
    box.AddFake(c.fake);
    if (!c.exec.isEmpty()) {
      WriteAll(box.Path(QStringLiteral("xdg/data/applications/chromium.desktop")),
               ("[Desktop Entry]\nType=Application\nName=Chromium\nExec=" + fill(c.exec) + "\n").toUtf8());
      WriteAll(box.Path(QStringLiteral("xdg/config/mimeapps.list")),
               QByteArray("[Default Applications]\nx-scheme-handler/http=chromium.desktop\n"));
    }

    TQorPkFileDict files;
    TQorPkContentDict contents;
    QStringList log;
    for (int build = 0; build < 3; ++build) {
      TQorBrowserEnum browser = TQorBrowserEnum::tbnNull;
      ASSERT_TRUE(TQorPkWork::Class.Execute(box.Dpr(), QStringLiteral("Unit1"), build == 0, files, contents, browser,
                                            [&](const QString& ALine) { log << ALine; }, {}))
          << log.join(u'\n').toStdString();
    }
    QStringList expected;
    for (const QString& a : c.args) expected << fill(a);
    const QList<testing::Start> starts = box.WaitForStarts(1);
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0].Name, QFileInfo(c.fake).fileName());
    EXPECT_EQ(starts[0].Args, expected);
    // The lines about the address, over all three builds.
    QStringList told;
    for (const QString& line : log) {
      if (line.startsWith(fresh.left(fresh.indexOf(u'['))) || line.startsWith(neither.left(neither.indexOf(u'[')))) {
        told << line;
      }
    }
    EXPECT_EQ(told, c.says.isEmpty() ? QStringList() : QStringList{fill(c.says)}) << log.join(u'\n').toStdString();
  }
}

}  // namespace
}  // namespace qor::pk
