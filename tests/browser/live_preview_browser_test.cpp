// The main job in a real browser: QorWebServer serves the preview's output
// folder, QorPravikVcl builds a copy of the bundled example, and headless
// Chromium shows the page. Every kind of change to the project must make the
// open page reload by itself and show the change, in multi-file and in
// single-file output.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/window_messages.h"
#include "tests/common/files.h"
#include "tests/common/free_port.h"
#include "tests/compiler/scoped_env.h"

namespace browsertest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qor::web::test::ScopedEnv;
using testutil::ReadAll;
using testutil::WriteAll;

// How long a change may take to show in the open page: a timer tick, the
// build, the page's poll and its reload, on a loaded machine.
constexpr auto kChangeShows = std::chrono::duration_cast<std::chrono::seconds>(kProgress);

using testutil::FreePort;

QString Replaced(const QString& AFile, const QString& AFrom, const QString& ATo) {
  QString text = QString::fromUtf8(ReadAll(AFile));
  EXPECT_TRUE(text.contains(AFrom)) << AFile.toStdString() << " lacks " << AFrom.toStdString();
  return text.replace(AFrom, ATo);
}

struct Output {
  const char* Name;
  bool SingleJS;
};
void PrintTo(const Output& AOutput, std::ostream* AStream) { *AStream << AOutput.Name; }

class LivePreviewInBrowser : public ::testing::TestWithParam<Output> {
 protected:
  QString Path(const QString& ARel) const { return FRoot.path() + u'/' + ARel; }
  QString Project() const { return Path(QStringLiteral("project")); }
  QString Out() const { return Project() + QStringLiteral("/out-Unit1"); }

  QByteArray Counter() const { return ReadAll(Out() + QStringLiteral("/QorHotreloadVersion.json")); }

  // Which scripts of the output folder hold each text: tells a change that
  // was not compiled from one that the page did not load.
  std::string ScriptsHolding(const std::map<std::string, std::string>& ATexts) const {
    std::string found;
    for (const auto& [name, text] : ATexts) {
      found.append("\n  \"").append(text).append("\":");
      const QByteArray needle = QByteArray::fromStdString(text).split('|').first();
      for (const QString& file : QDir(Out()).entryList({QStringLiteral("*.js")}, QDir::Files)) {
        if (ReadAll(Out() + u'/' + file).contains(needle)) found.append(" ").append(file.toStdString());
      }
    }
    return found;
  }

  QTemporaryDir FRoot;
};

// One change to the project: what it does, and the texts the page must then
// show, by component name.
struct Change {
  const char* What;
  std::function<void(LivePreviewInBrowser&)> Apply;
  std::map<std::string, std::string> Shows;
};

TEST_P(LivePreviewInBrowser, ThePageShowsTheFormAndEveryChange) {
  ASSERT_TRUE(FRoot.isValid());
  for (const char* d : {"run", "home", "tmp", "xdg", "profile"}) QDir(FRoot.path()).mkpath(QString::fromLatin1(d));
  QFile::setPermissions(Path(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  testutil::CopyTree(QStringLiteral(QOR_FIXTURES_DIR "/livepreview/Project1"), Project());
  // A unit whose code the preview keeps shows its function's result.
  const QString pas2 = Project() + QStringLiteral("/Sub/Unit2.pas");
  WriteAll(pas2, Replaced(pas2, QStringLiteral("\nend."),
                          QStringLiteral("\ninitialization\n  asm\n"
                                         "    var el = document.createElement(\"output\");\n"
                                         "    el.setAttribute(\"data-name\", \"Greeting\");\n"
                                         "    el.textContent = $mod.Greeting(1);\n"
                                         "    document.body.appendChild(el);\n"
                                         "  end;\nend."))
                     .toUtf8());
  const QString dproj = Project() + QStringLiteral("/Project1.dproj");
  // The option holds the ordinal of false (1) or true (2).
  WriteAll(dproj, Replaced(dproj, QStringLiteral("<QorWebSingleJS>1</QorWebSingleJS>"),
                           QStringLiteral("<QorWebSingleJS>%1</QorWebSingleJS>").arg(GetParam().SingleJS ? 2 : 1))
                      .toUtf8());

  // The preview opens its page in "Chrome" after the first build; here that
  // is a program that does nothing, since the test drives its own browser.
  const std::uint16_t port = FreePort();
  WriteAll(Path(QStringLiteral("registry.reg")),
           QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\QorSoftware\\Qor Vantle]\r\n"
                          "\"LibraryPaths\"=\"" QOR_FIXTURES_DIR "/rtl\"\r\n"
                          "\"DefaultURL\"=\"http://127.0.0.1:%1/qor\"\r\n"
                          "\"Browser\"=dword:00000003\r\n\r\n"
                          "[HKEY_CLASSES_ROOT\\ChromeHTML\\shell\\open\\command]\r\n"
                          "@=\"/bin/true %2\"\r\n")
               .arg(port)
               .arg(QStringLiteral("%1"))
               .toUtf8());
  const ScopedEnv env[] = {
      {"XDG_RUNTIME_DIR", QFile::encodeName(Path(QStringLiteral("run")))},
      {"HOME", QFile::encodeName(Path(QStringLiteral("home")))},
      {"TMPDIR", QFile::encodeName(Path(QStringLiteral("tmp")))},
      {"XDG_CONFIG_HOME", QFile::encodeName(Path(QStringLiteral("xdg")))},
      {"XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("xdg")))},
      {"QOR_REGISTRY_FILE", QFile::encodeName(Path(QStringLiteral("registry.reg")))},
      {"QT_QPA_PLATFORM", "offscreen"},
  };
  const QByteArray pas2jsOpts = qgetenv("PAS2JS_OPTS");
  qunsetenv("PAS2JS_OPTS");
  struct RestoreOpts {
    QByteArray Value;
    ~RestoreOpts() {
      if (!Value.isEmpty()) qputenv("PAS2JS_OPTS", Value);
    }
  } restoreOpts{pas2jsOpts};

  // The web server, told by window message to serve the output folder.
  Child server({QStringLiteral(QOR_BIN_DIR "/QorWebServer")}, Path(QStringLiteral("webserver.log")));
  ASSERT_TRUE(server.Started());
  QDir().mkpath(Out());
  std::int64_t added = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto window = platform::FindWindow(QStringLiteral("TQorWebServerForm"));
        if (!window) return false;
        added = platform::SendMessage(
            *window,
            {platform::WM_COPYDATA, 132, AddServerPayload(QStringLiteral("http://+:%1/qor-Unit1").arg(port), Out())},
            testutil::kProgressMs);
        return true;
      },
      kProgress))
      << server.Tail();
  ASSERT_EQ(added, 0) << server.Tail();

  // The live preview; its first timer tick builds.
  Child preview({QStringLiteral(QOR_BIN_DIR "/QorPravikVcl"), QStringLiteral("-projectfile"),
                 Project() + QStringLiteral("/Project1.dpr"), QStringLiteral("-unit"), QStringLiteral("Unit1")},
                Path(QStringLiteral("preview.log")));
  ASSERT_TRUE(preview.Started());
  ASSERT_TRUE(WaitFor([&] { return !Counter().isEmpty(); }, kProgress)) << "no build finished:\n" << preview.Tail();
  ASSERT_EQ(QFile::exists(Out() + QStringLiteral("/Unit1.js")), !GetParam().SingleJS)
      << "one script per unit only in multi-file output";

  std::unique_ptr<Browser> browser;
  try {
    browser = std::make_unique<Browser>(Path(QStringLiteral("profile")), Path(QStringLiteral("chromium.log")));
  } catch (const DevToolsError& e) {
    FAIL() << e.what();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/qor-Unit1/Project1.html";
  browser->Open(url);
  std::map<std::string, std::string> seen;
  ASSERT_TRUE(browser->WaitForTexts({{"Form1", "Form1"},
                                     {"WebLabel1", "Hello"},
                                     {"WebButton1", "Click"},
                                     {"WebListBox1", "Monday|Tuesday"},
                                     {"Greeting", "Clicked 1"}},
                                    kProgress, seen))
      << url << " shows:\n"
      << Show(seen) << "preview log:\n"
      << preview.Tail();
  EXPECT_EQ(browser->TakeErrors(), std::vector<std::string>());

  const QString dfm = Project() + QStringLiteral("/Unit1.dfm");
  const std::vector<Change> changes = {
      {"the form file changed on disk",
       [&](LivePreviewInBrowser&) {
         WriteAll(dfm, Replaced(dfm, QStringLiteral("Caption = 'Hello'"), QStringLiteral("Caption = 'Hello, disk'"))
                           .toUtf8());
       },
       {{"WebLabel1", "Hello, disk"}}},
      {"a new control added to the form",
       [&](LivePreviewInBrowser&) {
         QString text = QString::fromUtf8(ReadAll(dfm));
         const int end = text.lastIndexOf(QStringLiteral("end"));
         ASSERT_GE(end, 0);
         text.insert(end, QStringLiteral("  object WebEdit1: TWebEdit\r\n    Left = 16\r\n    Top = 200\r\n"
                                         "    Width = 121\r\n    Height = 21\r\n    Text = 'new edit'\r\n  end\r\n"
                                         "  object WebMemo1: TWebMemo\r\n    Left = 16\r\n    Top = 232\r\n"
                                         "    Width = 185\r\n    Height = 89\r\n    Lines.Strings = (\r\n"
                                         "      'first line'\r\n      'second line')\r\n  end\r\n"));
         WriteAll(dfm, text.toUtf8());
       },
       {{"WebEdit1", "new edit"}, {"WebMemo1", "first line|second line"}, {"WebLabel1", "Hello, disk"}}},
      // After the changes on disk, since an editor text newer than the file
      // stays in force, as in the IDE, and would hide them.
      {"the form file sent as editor content",
       [&](LivePreviewInBrowser&) {
         const QString text = Replaced(dfm, QStringLiteral("Caption = 'Click'"), QStringLiteral("Caption = 'Unsaved'"));
         // Later than the file on disk, as the IDE's buffer is.
         const QString date =
             QDateTime::currentDateTimeUtc().addSecs(2).toString(QStringLiteral("M/d/yyyy H:mm:ss"));
         const json content = {{dfm.toStdString(), {date.toStdString(), text.toStdString()}}};
         const auto window = platform::FindWindow(QStringLiteral("TfrmQorPkMain"));
         ASSERT_TRUE(window.has_value());
         ASSERT_EQ(platform::SendMessage(*window, {platform::WM_COPYDATA, 72, QByteArray::fromStdString(content.dump())},
                                         testutil::kProgressMs),
                   0);
       },
       {{"WebButton1", "Unsaved"}, {"WebEdit1", "new edit"}}},
      // The change check passes over unit sources (code typed in the IDE
      // would otherwise rebuild and reload the preview all the time), so a
      // unit's new code shows with the next build: here the IDE saves the
      // project file too.
      {"a unit's .pas changed on disk",
       [&](LivePreviewInBrowser&) {
         WriteAll(pas2, Replaced(pas2, QStringLiteral("'Clicked '"), QStringLiteral("'Pressed '")).toUtf8());
         WriteAll(dproj, ReadAll(dproj));
       },
       {{"Greeting", "Pressed 1"}}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.What);
    ASSERT_EQ(browser->Evaluate("window.qorBeforeChange = true"), json(true));
    change.Apply(*this);
    if (HasFatalFailure()) return;
    const bool shown = browser->WaitForTexts(change.Shows, kChangeShows, seen, "qorBeforeChange");
    EXPECT_TRUE(shown) << "not reloaded with the change in " << kChangeShows.count() << " s; the page shows:\n"
                       << Show(seen) << "QorHotreloadVersion.json: " << Counter().toStdString()
                       << "\nscripts in the output folder that hold the texts:" << ScriptsHolding(change.Shows) << "\npreview log:\n"
                       << preview.Tail();
    EXPECT_EQ(browser->TakeErrors(), std::vector<std::string>());
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, LivePreviewInBrowser,
                         ::testing::Values(Output{"MultiFile", false}, Output{"SingleFile", true}),
                         [](const ::testing::TestParamInfo<Output>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace browsertest
