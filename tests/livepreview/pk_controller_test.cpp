// The tray program's form logic through a recording view: editor-content
// messages, the editor-content function, the guard against nested checks,
// and previews as the form runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "compiler/libpas2jsintf.h"
#include "compiler/process.h"
#include "compiler/switches.h"
#include "livepreview/pk_controller.h"
#include "livepreview/pk_main.h"
#include "platform/output_bounds.h"
#include "sandbox.h"

namespace qor::pk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Sandbox;

// One application for the tests that need an event loop or widgets.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "livepreview_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

class RecordingView : public IQorPkView {
 public:
  void FillBrowsers(const QStringList& ANames) override { Browsers = ANames; }
  int BrowserIndex() const override { return Browser; }
  void SetBrowserIndex(int AIndex) override { Browser = AIndex; }
  bool LaunchBrowserChecked() const override { return Launch; }
  void SetLaunchBrowserChecked(bool AChecked) override { Launch = AChecked; }
  QString ProjectFileText() const override { return ProjectFile; }
  void SetProjectFileText(const QString& AText) override { ProjectFile = AText; }
  QString UnitText() const override { return Unit; }
  void SetUnitText(const QString& AText) override { Unit = AText; }
  void SetCaption(const QString& AText) override { Caption = AText; }
  void ClearLog() override {
    Lines.clear();
    ++Clears;
  }
  void InsertLogLines(const QStringList& ALines) override {
    for (const QString& line : ALines) Lines.prepend(line.section(QStringLiteral(": "), 1));
  }

  QStringList Browsers, Lines;
  int Browser = -1;
  int Clears = 0;  // one per build
  bool Launch = false;
  QString ProjectFile, Unit, Caption;
};

// Runs the event loop until the check or build handed to the build thread
// has come back.
void Settle(const TQorPkController& AController) {
  ASSERT_TRUE(testutil::PumpUntil([&] { return !AController.Busy(); })) << "the build did not come back";
}

// Sets the command line for one test.
struct CommandLine {
  explicit CommandLine(const QStringList& AParams) { web::TQorWebCustomSwitches::SetProcessParameters(AParams); }
  ~CommandLine() { web::TQorWebCustomSwitches::SetProcessParameters(std::nullopt); }
};

struct JsonCase {
  const char* name;
  QString json;
  QStringList files;  // in the dictionary afterwards
};

TEST(PkController, LoadEditorContent) {
  RecordingView view;
  TQorPkController c(view);
  const JsonCase cases[] = {
      {"two files", QStringLiteral(R"({"/p/a.dfm":["12/31/2024 23:59:58","A"],"/p/B.pas":["1/2/2025 3:04:05","B",7]})"),
       {QStringLiteral("/p/B.pas"), QStringLiteral("/p/a.dfm")}},
      {"members that are no pair of texts are skipped",
       QStringLiteral(R"({"/p/1":"x","/p/2":["1/1/2024 0:00:00"],"/p/3":[1,"t"],"/p/4":["1/1/2024 0:00:00",2],"/p/5":["1/1/2024 0:00:00","ok"]})"),
       {QStringLiteral("/p/5")}},
      {"malformed", QStringLiteral(R"({"/p/a":["1/1/2024 0:00:00","A")"), {}},
      {"not an object", QStringLiteral(R"([["1/1/2024 0:00:00","A"]])"), {}},
      {"empty", QString(), {}},
  };
  for (const JsonCase& k : cases) {
    SCOPED_TRACE(k.name);
    c.ContentDict()[QStringLiteral("/old")] = TQorPkEditorContent{};
    c.LoadEditorContent(k.json);
    QStringList files;
    for (const auto& [name, entry] : c.ContentDict()) files << name;
    files.sort();
    EXPECT_EQ(files, k.files);
  }
  c.LoadEditorContent(QStringLiteral(R"({"/p/a.dfm":["12/31/2024 23:59:58","Ä text"]})"));
  const TQorPkEditorContent& a = c.ContentDict().at(QStringLiteral("/P/A.DFM"));
  EXPECT_EQ(a.Text, QStringLiteral("Ä text"));
  EXPECT_EQ(a.Date, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58), Qt::UTC));
  // A date that does not convert raises; what was read before it stays.
  EXPECT_THROW(c.LoadEditorContent(QStringLiteral(R"({"/p/a":["1/1/2024 0:00:00","A"],"/p/b":["13/40/2024","B"]})")),
               EConvertError);
  EXPECT_EQ(c.ContentDict().size(), 1u);
}

TEST(PkController, EditorContentMessagesAreAppliedLaterAndRunTheCheck) {
  Sandbox box;
  RecordingView view;
  view.ProjectFile = box.Path(QStringLiteral("missing.dpr"));
  TQorPkController c(view);
  c.SetTimerEvent(true);
  const QString missing = QStringLiteral("The file [%1] doesn't exist!").arg(view.ProjectFile);
  // Other dwData values are not for us.
  EXPECT_EQ(c.CopyData(71, "{}"), 0);
  EXPECT_TRUE(c.PendingJSON().isEmpty());
  // Two messages before the first notice is handled: the first notice
  // applies the second text, the second notice an empty one.
  EXPECT_EQ(c.CopyData(CopyDataEditorContent, R"({"/p/a":["1/1/2024 0:00:00","A"]})"), 0);
  EXPECT_EQ(c.CopyData(CopyDataEditorContent, R"({"/p/b":["1/1/2024 0:00:00","B"]})"), 0);
  EXPECT_TRUE(c.ContentDict().empty()) << "applied only by the posted notice";
  // The second notice finds the first one's check under way or done: the
  // check ran at least once.
  ASSERT_TRUE(testutil::PumpUntil([&] { return !c.Busy() && view.Lines.contains(missing); }));
  EXPECT_TRUE(c.ContentDict().empty());
  EXPECT_TRUE(c.PendingJSON().isEmpty());
  // Malformed JSON: a log line, the dictionary empty, the check still runs.
  view.Lines.clear();
  c.ContentDict()[QStringLiteral("/x")] = TQorPkEditorContent{};
  c.CopyData(CopyDataEditorContent, "{\"/p/a\": [\"1/1/2024");
  ASSERT_TRUE(testutil::PumpUntil([&] { return !c.Busy() && view.Lines.size() == 2; }))
      << view.Lines.join(u'\n').toStdString();
  EXPECT_THAT(view.Lines, ElementsAre(missing, QStringLiteral("The editor content is not a JSON object.")));
  EXPECT_TRUE(c.ContentDict().empty());
  // A date that does not convert: reported as unhandled (not into the memo,
  // which the next build clears), the text kept, no check.
  view.Lines.clear();
  QStringList errors;
  QObject::connect(&c, &TQorPkController::UnhandledException,
                   [&](const QString& AClass, const QString& AMessage) { errors << AClass + ": " + AMessage; });
  c.CopyData(CopyDataEditorContent, R"({"/p/a":["yesterday","A"]})");
  QCoreApplication::processEvents();
  EXPECT_TRUE(view.Lines.isEmpty());
  EXPECT_THAT(errors, ElementsAre(QStringLiteral("EConvertError: 'yesterday' is not a valid date and time")));
  EXPECT_FALSE(c.PendingJSON().isEmpty());
  EXPECT_TRUE(c.GetTimerEvent()) << "the handler is attached again";
}

TEST(PkController, EditorContentIsUsedOnlyWhenNewerThanTheFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Unit1.dfm"));
  testing::WriteAll(file, "on disk");
  const QDateTime disk = QFileInfo(file).lastModified().toUTC();
  RecordingView view;
  TQorPkController c(view);
  const webpp::TQorGetEditorContent editor = c.GetEditorContent();
  EXPECT_EQ(editor(file), std::nullopt) << "no entry";
  c.ContentDict()[file] = TQorPkEditorContent{QStringLiteral("ünsaved"), disk};
  EXPECT_EQ(editor(file), std::nullopt) << "same time";
  c.ContentDict()[file].Date = disk.addSecs(1);
  EXPECT_EQ(editor(file), std::optional(QStringLiteral("ünsaved").toUtf8()));
  const QString gone = dir.filePath(QStringLiteral("Gone.dfm"));
  c.ContentDict()[gone] = TQorPkEditorContent{QStringLiteral("only here"), disk.addYears(-10)};
  EXPECT_EQ(editor(gone), std::optional(QByteArray("only here")));
}

TEST(PkController, PreviewsAsTheFormRunsThem) {
  Sandbox box;
  box.WriteRegistry(
      QStringLiteral("\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n\"WebServer\"=\"%1\"\r\n")
          .arg(box.Path(QStringLiteral("server/webserver"))),
      QStringLiteral("\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations"
                     "\\http\\UserChoice]\r\n\"ProgId\"=\"ChromeHTML\"\r\n"));
  box.AddFake(QStringLiteral("server/webserver"));
  box.AddFake(QStringLiteral("bin/chrome"));
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  RecordingView view;
  TQorPkController c(view);
  c.Init();
  EXPECT_EQ(view.Browsers.size(), 9);
  EXPECT_EQ(view.Browser, 0);
  EXPECT_TRUE(view.Launch);
  EXPECT_EQ(view.Caption, QStringLiteral("Qor Pravik ") + box.Dpr() + QStringLiteral(" Unit1"));
  EXPECT_TRUE(c.GetTimerEvent());
  EXPECT_FALSE(c.TimerActive()) << "-noexecute keeps the timer off";

  // While a check runs, "Show Preview" does nothing.
  c.SetTimerEvent(false);
  c.ShowPreview();
  EXPECT_FALSE(c.Busy()) << "nothing was handed to the build thread";
  EXPECT_TRUE(view.Lines.isEmpty());
  EXPECT_TRUE(c.FileDict().empty());
  c.SetTimerEvent(true);

  // The first build starts the web server and the default browser.
  c.ShowPreview();
  Settle(c);
  EXPECT_THAT(view.Lines.first(), QStringLiteral("Compiled Successfully")) << view.Lines.join(u'\n').toStdString();
  EXPECT_FALSE(view.Launch);
  EXPECT_EQ(view.Browser, 1) << "the default browser is shown";
  EXPECT_TRUE(c.TimerActive()) << "every build enables the timer";
  EXPECT_FALSE(c.FileDict().empty());
  const QList<testing::Start> first = box.WaitForStarts(2);
  EXPECT_EQ(first.size(), 2);

  // Nothing changed: the check builds nothing. A changed form file: a build
  // without web server and browser.
  view.Lines.clear();
  c.DoTimer();
  Settle(c);
  EXPECT_TRUE(view.Lines.isEmpty());
  const QString dfm = box.Project() + QStringLiteral("/Unit1.dfm");
  {
    QFile f(dfm);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QFileInfo(dfm).lastModified().addSecs(3), QFileDevice::FileModificationTime));
  }
  c.DoTimer();
  Settle(c);
  EXPECT_EQ(view.Lines.first(), QStringLiteral("Compiled Successfully"));
  EXPECT_FALSE(view.Lines.contains(QStringLiteral("The file [%1] has been changed!").arg(dfm)))
      << "the build clears the log first";
  EXPECT_EQ(box.Starts().size(), 2);
  EXPECT_EQ(testing::ReadAll(box.Out() + QStringLiteral("/QorHotreloadVersion.json")),
            QByteArray(R"({"version":"2"})"));
}

// A build that raises is logged and unticks "Launch Browser", and the next
// checks start nothing: neither a build nor the web-server program. A file
// the project names that does not exist is no change until it appears.
TEST(PkController, FailedBuildAndMissingFileAreNotRebuiltOnEveryCheck) {
  Sandbox box;
  box.WriteRegistry(QStringLiteral("\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n\"WebServer\"=\"%1\"\r\n")
                        .arg(box.Path(QStringLiteral("server/webserver"))));
  box.AddFake(QStringLiteral("server/webserver"));
  box.AddFake(QStringLiteral("bin/chrome"));
  const QString dproj = box.Project() + QStringLiteral("/Project1.dproj");
  testing::WriteAll(dproj, testing::ReadAll(dproj).replace(
                               "<None Include=\"img\\logo.png\"/>",
                               "<None Include=\"img\\logo.png\"/><None Include=\"missing.txt\"/>"));
  const QString unit2 = box.Project() + QStringLiteral("/Sub/Unit2.pas");
  const QByteArray unit2Text = testing::ReadAll(unit2);
  ASSERT_TRUE(QFile::remove(unit2));
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  RecordingView view;
  TQorPkController c(view);
  QStringList unhandled;
  QObject::connect(&c, &TQorPkController::UnhandledException,
                   [&](const QString&, const QString& AMessage) { unhandled << AMessage; });
  c.Init();

  c.ShowPreview();
  Settle(c);
  EXPECT_THAT(unhandled.join(u'\n').toStdString(), HasSubstr("Unit2.pas"));
  EXPECT_FALSE(view.Launch);
  ASSERT_EQ(box.WaitForStarts(1).size(), 1) << "the web server ran before the failure";
  for (int i = 0; i < 3; ++i) {
    view.Lines.clear();
    c.DoTimer();
    Settle(c);
    EXPECT_TRUE(view.Lines.isEmpty()) << i << ": " << view.Lines.join(u'\n').toStdString();
  }
  // The unit's source alone starts no build; the missing file appearing does.
  testing::WriteAll(unit2, unit2Text);
  testing::WriteAll(box.Project() + QStringLiteral("/missing.txt"), "now here");
  c.DoTimer();
  Settle(c);
  EXPECT_EQ(view.Lines.first(), QStringLiteral("Compiled Successfully")) << view.Lines.join(u'\n').toStdString();
  EXPECT_EQ(box.Starts().size(), 1) << "nothing was launched again";
}

// A page that no browser opens after a build that compiled: the window's log
// says the compile succeeded and then why no page shows, and the same text
// goes to the box; All starts the browsers it can before it names the others.
// The default browser's opener is not waited for: the build ends at once and
// its answer comes later (a failure to the log, from the opener's watcher).
TEST(PkController, BrowsersThatCannotOpenThePageAreSaidAfterTheCompile) {
  struct Case {
    const char* name;
    int browser;  // the combo box's entry
    QByteArray opener;  // bin/xdg-open; empty: none on PATH
    QString registryKeys;
    QString says;
    int chromes;  // starts of the fake Chrome
  };
  const QString url = QStringLiteral("http://localhost:2001/qor-Unit1/Project1.html");
  const Case cases[] = {
      {"the default browser's opener still runs", 1, "#!/bin/sh\nexec /bin/sleep 8\n", QString(), QString(), 0},
      {"no opener", 1, QByteArray(), QString(),
       QStringLiteral("Cannot open the page in the default browser: xdg-open was not found on PATH."), 0},
      {"All with a browser whose program is gone", 2, QByteArray(),
       QStringLiteral("\r\n[HKEY_CLASSES_ROOT\\Applications\\opera.exe\\shell\\open\\command]\r\n"
                      "@=\"/nonexistent/qor/opera %1\"\r\n"),
       QStringLiteral("Cannot start the browser Opera: /nonexistent/qor/opera does not exist."), 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Sandbox box;
    box.WriteRegistry(QStringLiteral("\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n"), k.registryKeys);
    box.AddFake(QStringLiteral("bin/chrome"));
    // Only the sandbox's programs: the machine's own opener is never asked.
    qputenv("PATH", QFile::encodeName(box.Path(QStringLiteral("bin"))));
    if (!k.opener.isEmpty()) {
      testing::WriteAll(box.Path(QStringLiteral("bin/xdg-open")), k.opener);
      QFile::setPermissions(box.Path(QStringLiteral("bin/xdg-open")),
                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                        QStringLiteral("-noexecute")});
    RecordingView view;
    TQorPkController c(view);
    QStringList unhandled;
    QObject::connect(&c, &TQorPkController::UnhandledException,
                     [&](const QString&, const QString& AMessage) { unhandled << AMessage; });
    c.Init();
    view.Browser = k.browser;
    QElapsedTimer clock;
    clock.start();
    c.ShowPreview();
    Settle(c);
    // The build ends before the opener's answer is due.
    EXPECT_LT(clock.elapsed(), web::ShellOpenAnswerMs);
    if (k.says.isEmpty()) {
      ASSERT_GE(view.Lines.size(), 1);
      EXPECT_EQ(view.Lines[0], QStringLiteral("Compiled Successfully"));
      EXPECT_THAT(unhandled, ElementsAre());
      continue;
    }
    ASSERT_GE(view.Lines.size(), 2) << view.Lines.join(u'\n').toStdString();
    EXPECT_EQ(view.Lines[0], k.says);
    EXPECT_EQ(view.Lines[1], QStringLiteral("Compiled Successfully"));
    EXPECT_THAT(unhandled, ElementsAre(k.says));
    EXPECT_FALSE(view.Launch);
    EXPECT_EQ(box.WaitForStarts(k.chromes).size(), k.chromes);
  }
}

// Makes the sandbox's example minify its script, with the sandbox's own npm
// (ANpm: a shell script's body) and a terser that does not say it is
// terser, so that every build installs it through npm; asked to minify, it
// copies the script to its output with the shell's own commands. Returns
// the folder of the two programs.
QString MinifyingProject(const Sandbox& ABox, const QByteArray& ANpm) {
  const QString dproj = ABox.Project() + QStringLiteral("/Project1.dproj");
  testing::WriteAll(dproj, testing::ReadAll(dproj).replace(
                               "<QorWebProject>2</QorWebProject>",
                               "<QorWebProject>2</QorWebProject><QorWebObfuscation>2</QorWebObfuscation>"));
  const QString bin = ABox.Path(QStringLiteral("bin"));
  const auto script = [&](const QString& AName, const QByteArray& ABody) {
    testing::WriteAll(bin + u'/' + AName, "#!/bin/sh\n" + ABody + "\n");
    QFile::setPermissions(bin + u'/' + AName, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  script(QStringLiteral("terser"),
         "in=$1; out=\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
         "[ -z \"$out\" ] || while IFS= read -r l; do printf '%s\\n' \"$l\"; done < \"$in\" > \"$out\"");
  script(QStringLiteral("npm"), ANpm);
  return bin;
}

// A build that minifies while terser is missing installs it through npm:
// the window's log says so before npm runs, and an install that fails is
// named in the box.
TEST(PkController, AGlobalNpmInstallIsSaidInTheWindowsLog) {
  for (const int npmExit : {0, 1}) {
    SCOPED_TRACE(npmExit);
    Sandbox box;
    box.WriteRegistry();
    const QString npmRuns = box.Path(QStringLiteral("npm.runs"));
    const QString bin = MinifyingProject(box, "echo run >> '" + QFile::encodeName(npmRuns) +
                                                  "'\necho 'added 1 package'\necho 'npm ERR! network unreachable' >&2\nexit " +
                                                  QByteArray::number(npmExit));
    // Only the sandbox's programs: the machine's own npm and terser are never run.
    qputenv("PATH", QFile::encodeName(bin));
    CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                        QStringLiteral("-noexecute")});
    RecordingView view;
    TQorPkController c(view);
    QStringList unhandled;
    QObject::connect(&c, &TQorPkController::UnhandledException,
                     [&](const QString&, const QString& AMessage) { unhandled << AMessage; });
    c.Init();
    view.Launch = false;
    c.ShowPreview();
    Settle(c);
    const QString command = bin + QStringLiteral("/npm install terser -g");
    const QString said = QStringLiteral("Installing terser with npm, which can take minutes: ") + command;
    const qsizetype at = view.Lines.indexOf(said);
    ASSERT_GE(at, 0) << view.Lines.join(u'\n').toStdString();
    if (npmExit == 0) {
      EXPECT_EQ(view.Lines.value(at - 1), QStringLiteral("added 1 package")) << "npm's output comes after";
      EXPECT_EQ(view.Lines.value(0), QStringLiteral("Compiled Successfully"));
      EXPECT_TRUE(unhandled.isEmpty()) << unhandled.join(u'\n').toStdString();
    } else {
      EXPECT_EQ(at, 0) << "nothing after the failed install";
      EXPECT_THAT(unhandled, ElementsAre("npm could not install terser (" + command + "): npm ERR! network unreachable\n"));
    }
    // Nothing changed: the checks after it install nothing again.
    for (int check = 0; check < 3; ++check) {
      c.DoTimer();
      Settle(c);
    }
    EXPECT_EQ(testing::ReadAll(npmRuns), QByteArray("run\n"));
  }
}

// The resident memory of this process and its peak since the last reset
// (Linux's clear_refs, which makes the peak the memory now), in KiB.
qint64 StatusKiB(const QByteArray& AField) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(AField + ':')) return line.mid(AField.size() + 1).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}
bool ResetPeakResident() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Runs the window's event loop until ADone, then a little longer for the
// window to show what came; gives the longest the loop went without a turn,
// as a timer's ticks 20 ms apart find it, or -1 when ADone never held.
qint64 LongestUnansweredMs(const std::function<bool()>& ADone) {
  QElapsedTimer since;
  qint64 longest = 0;
  QTimer tick;
  tick.setInterval(20);
  QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
  since.start();
  tick.start();
  if (!testutil::PumpUntil(ADone)) return -1;
  QElapsedTimer after;
  after.start();
  testutil::PumpUntil([&] { return after.elapsed() > 300; });
  return std::max(longest, since.elapsed());
}

// Settings that name AProgram as the web-server program, waited for or
// not; the default browser is the fake Chrome, not the machine's opener.
void WriteWebServerSettings(Sandbox& ABox, const QString& AProgram, bool AWait) {
  ABox.WriteRegistry(QStringLiteral("\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n\"WebServer\"=\"%1\"\r\n"
                                    "\"WebServerWait\"=dword:0000000%2\r\n")
                         .arg(AProgram)
                         .arg(AWait ? 2 : 1),
                     QStringLiteral("\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\Shell\\Associations"
                                    "\\UrlAssociations\\http\\UserChoice]\r\n\"ProgId\"=\"ChromeHTML\"\r\n"));
}

// A web-server program that prints a great deal, with and without line
// breaks, ending well or failing, with and without the build's wait for
// it: the window answers within a second while the build runs and shows
// what came, the build holds no more than a little of what the program
// printed, and the log shows the ends of a failing program's outputs in
// lines of a few KiB, with how much was left out before them.
TEST(PkMainForm, AWebServerProgramThatPrintsAGreatDealLeavesTheWindowAnswering) {
  constexpr qint64 kPrinted = 100'000'000;  // on each of its two outputs
  const qint64 kept = platform::kKeptTailBytes;
  Sandbox box;
  box.AddFake(QStringLiteral("server/webserver"));
  box.AddFake(QStringLiteral("bin/chrome"));
  const auto registry = [&](bool AWait) { WriteWebServerSettings(box, box.Path(QStringLiteral("server/webserver")), AWait); };
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  TfrmQorPkMain form;
  form.show();
  TQorPkController& c = form.Controller();
  QCheckBox* launch = form.GetLaunchBrowserCheckBox();
  // The fake's variables exist before the compiler library is loaded: it
  // keeps the environment's table, which a variable added later moves.
  qputenv("QOR_FAKE_FLOOD", "none");
  qputenv("QOR_FAKE_EXIT_CODE", "0");
  // A first build loads the compiler library, which the builds keep.
  registry(true);
  launch->setChecked(true);
  c.ShowPreview();
  Settle(c);
  ASSERT_TRUE(ResetPeakResident()) << "the peak of the resident memory cannot be reset here";
  struct Case {
    const char* name;
    qint64 line;  // 0: no line break
    bool fails, wait;
  };
  const Case cases[] = {
      {"one line, failing, waited for", 0, true, true},   {"lines, failing, waited for", 80, true, true},
      {"one line, ending well, waited for", 0, false, true}, {"lines, ending well, waited for", 80, false, true},
      {"one line, failing, not waited for", 0, true, false}, {"lines, failing, not waited for", 80, true, false},
      {"one line, ending well, not waited for", 0, false, false},
      {"lines, ending well, not waited for", 80, false, false},
      {"empty lines, failing, waited for", 1, true, true},
      {"one-letter lines, failing, waited for", 2, true, true},
      {"empty lines, ending well, waited for", 1, false, true},
      {"one-letter lines, failing, not waited for", 2, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    registry(k.wait);
    qputenv("QOR_FAKE_FLOOD", "webserver:" + QByteArray::number(kPrinted) + ':' + QByteArray::number(k.line));
    qputenv("QOR_FAKE_EXIT_CODE", k.fails ? "3" : "0");
    launch->setChecked(true);
    ASSERT_TRUE(ResetPeakResident());
    const qint64 before = StatusKiB("VmRSS");
    c.ShowPreview();
    const qint64 unanswered = LongestUnansweredMs([&] { return !c.Busy(); });
    const qint64 grewMiB = (StatusKiB("VmHWM") - before) / 1024;
    std::printf("%s: the window went %lld ms without an answer; the memory grew by %lld MiB\n", k.name,
                static_cast<long long>(unanswered), static_cast<long long>(grewMiB));
    EXPECT_GE(unanswered, 0) << "the build did not come back";
    EXPECT_LT(unanswered, 1000);
    // A quarter of a million empty lines held in the log took 57 MiB; the
    // first build's own growth reaches 25 MiB in the sanitized build.
    EXPECT_LT(grewMiB, 40) << "of the " << 2 * kPrinted / 1000000 << " MB the program printed";
    const QString log = form.GetLogMemo()->toPlainText();
    qsizetype longest = 0;
    for (const QString& line : log.split(u'\n')) longest = std::max(longest, line.size());
    EXPECT_LT(longest, platform::kLogLineChars + 100);
    EXPECT_TRUE(log.section(u'\n', 0, 0).endsWith(u": Compiled Successfully")) << log.left(2000).toStdString();
    // However many lines it printed: a few hundred at most.
    EXPECT_LT(log.count(u'\n'), 2 * platform::kKeptTailLines + 20);
    if (k.fails && k.wait) {
      // Which program ended how, then the ends of both outputs (the
      // program's last lines), each after the count of the bytes before it
      // and, of many lines, with how many lines were left out among them.
      const qsizetype endedAt =
          log.indexOf(QStringLiteral("The web server program [%1] ended with exit code 3:\n")
                          .arg(box.Path(QStringLiteral("server/webserver"))));
      const qsizetype errorsAt = log.indexOf(platform::LeftOutBytesNote(kPrinted + 19 - kept));
      const qsizetype outputAt = log.indexOf(platform::LeftOutBytesNote(kPrinted + 20 - kept));
      EXPECT_GE(endedAt, 0) << log.left(2000).toStdString();
      EXPECT_GT(errorsAt, endedAt) << log.left(2000).toStdString();
      EXPECT_GT(outputAt, errorsAt) << log.left(2000).toStdString();
      EXPECT_GT(log.indexOf(QStringLiteral("error of webserver\n"), errorsAt), errorsAt);
      EXPECT_GT(log.indexOf(QStringLiteral("output of webserver"), outputAt), outputAt);
      EXPECT_EQ(log.count(QStringLiteral(" lines left out ...]\n")), k.line > 0 ? 2 : 0) << log.toStdString();
    } else {
      EXPECT_FALSE(log.contains(QStringLiteral("left out"))) << log.left(2000).toStdString();
    }
  }
}

// What a web-server program prints reaches the log whole: a failing one is
// named with how it ended, then what it printed, every byte kept shown
// (control characters as marks), no line for what said nothing; one that
// ends well, or is not waited for, adds nothing. A setting that names no
// program is said once for the launch, not at the builds after it.
TEST(PkMainForm, AFailingWebServerProgramIsNamedWithHowItEndedThenWhatItPrinted) {
  Sandbox box;
  const QString server = box.AddFake(QStringLiteral("server/webserver"));
  box.AddFake(QStringLiteral("bin/chrome"));
  const auto registry = [&](const QString& AProgram, bool AWait) { WriteWebServerSettings(box, AProgram, AWait); };
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  TfrmQorPkMain form;
  form.show();
  TQorPkController& c = form.Controller();
  QCheckBox* launch = form.GetLaunchBrowserCheckBox();
  // The fake's variables exist before the compiler library is loaded; the
  // fakes of later tests print their own lines again.
  struct FakeSaysItsOwn {
    FakeSaysItsOwn() { Reset(); }
    ~FakeSaysItsOwn() { Reset(); }
    static void Reset() {
      qputenv("QOR_FAKE_FLOOD", "none");
      qputenv("QOR_FAKE_EXIT_CODE", "0");
      qputenv("QOR_FAKE_OUTPUT", "none:");
      qputenv("QOR_FAKE_ERRORS", "none:");
      qputenv("QOR_FAKE_SIGNAL", "0");
    }
  } const fakeSaysItsOwn;
  registry(server, true);
  launch->setChecked(true);
  c.ShowPreview();
  Settle(c);
  const QString ended = QStringLiteral("The web server program [%1] ended with exit code 3").arg(server);
  const QString missing = QStringLiteral("/nonexistent/qor/webserver");
  struct Case {
    const char* name;
    QByteArray output, errors;  // the fake's, with C's escapes
    const char* exitCode;
    QByteArray signal;
    bool wait;
    QString program;
    QString logged;  // the log's entry; empty: none
  };
  const Case cases[] = {
      {"a NUL and escape sequences", "after\\0nul\\n", "bad\\0byte \\e[31mred\\e[0m\\n", "3", "0", true, server,
       ended + QStringLiteral(":\nbad\u2400byte \u241B[31mred\u241B[0m\nafter\u2400nul")},
      {"carriage returns alone, Windows line ends", "a\\r\\nb\\r\\n", "one\\rtwo\\rthree\\n", "3", "0", true, server,
       ended + QStringLiteral(":\none\u240Dtwo\u240Dthree\na\nb")},
      {"nothing printed", "", "", "3", "0", true, server, ended + u'.'},
      {"only empty lines printed", "\\n\\n", "\\n", "3", "0", true, server, ended + u'.'},
      {"only the error output", "", "why\\n", "3", "0", true, server, ended + QStringLiteral(":\nwhy")},
      {"ended by a signal", "out\\n", "", "0", "9", true, server,
       QStringLiteral("The web server program [%1] was ended by signal 9 (SIGKILL):\nout").arg(server)},
      // Named as kill -l names it, not as the C library does (SIGPOLL).
      {"ended by SIGIO", "", "", "0", QByteArray::number(SIGIO), true, server,
       QStringLiteral("The web server program [%1] was ended by signal %2 (SIGIO).").arg(server).arg(SIGIO)},
      {"ended by a real-time signal", "", "late\\n", "0", QByteArray::number(SIGRTMIN + 3), true, server,
       QStringLiteral("The web server program [%1] was ended by signal %2 (SIGRTMIN+3):\nlate")
           .arg(server)
           .arg(SIGRTMIN + 3)},
      {"ended by the last real-time signal but one", "", "", "0", QByteArray::number(SIGRTMAX - 1), true, server,
       QStringLiteral("The web server program [%1] was ended by signal %2 (SIGRTMAX-1).").arg(server).arg(SIGRTMAX - 1)},
      {"ending well", "x\\0y\\n", "z\\n", "0", "0", true, server, QString()},
      {"failing, not waited for", "x\\0y\\n", "z\\n", "3", "0", false, server, QString()},
      {"a setting that names no program", "", "", "3", "0", true, missing,
       QStringLiteral("The web server program [%1] set in WebServer does not exist.").arg(missing)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    registry(k.program, k.wait);
    qputenv("QOR_FAKE_OUTPUT", "webserver:" + k.output);
    qputenv("QOR_FAKE_ERRORS", "webserver:" + k.errors);
    qputenv("QOR_FAKE_EXIT_CODE", k.exitCode);
    qputenv("QOR_FAKE_SIGNAL", k.signal);
    launch->setChecked(true);
    c.ShowPreview();
    Settle(c);
    const QString log = form.GetLogMemo()->toPlainText();
    EXPECT_FALSE(log.split(u'\n').contains(QString())) << "an empty line in\n" << log.toStdString();
    if (k.logged.isEmpty()) {
      EXPECT_FALSE(log.contains(QStringLiteral("web server program"))) << log.toStdString();
      continue;
    }
    EXPECT_EQ(log.count(QStringLiteral("web server program")), 1) << log.toStdString();
    const qsizetype at = log.indexOf(QStringLiteral(": ") + k.logged);
    const qsizetype end = at + 2 + k.logged.size();
    EXPECT_TRUE(at >= 0 && (end == log.size() || log[end] == u'\n')) << log.toStdString();
  }
  // A build without a launch starts no program and says nothing of it.
  c.ShowPreview();
  Settle(c);
  EXPECT_FALSE(form.GetLogMemo()->toPlainText().contains(QStringLiteral("web server program")));
}

// npm that fails after a long line without a break: the box shows a few
// short lines, with npm's last words and how much came before them, and the
// window answers meanwhile.
TEST(PkMainForm, AFailureThatSaysAGreatDealShowsAFewShortLinesInTheBox) {
  constexpr qint64 kPrinted = 100'000'000;
  Sandbox box;
  box.WriteRegistry();
  const QString bin = MinifyingProject(box, QByteArray());
  box.AddFake(QStringLiteral("bin/npm"));
  qputenv("PATH", QFile::encodeName(bin));
  qputenv("QOR_FAKE_FLOOD", "npm:" + QByteArray::number(kPrinted) + ":0");
  qputenv("QOR_FAKE_EXIT_CODE", "1");
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  TfrmQorPkMain form;
  form.show();
  form.GetLaunchBrowserCheckBox()->setChecked(false);
  form.Controller().ShowPreview();
  const auto shown = [&] { return form.findChild<QMessageBox*>(); };
  const qint64 unanswered = LongestUnansweredMs([&] { return !form.Controller().Busy() && shown() != nullptr; });
  std::printf("the window went %lld ms without an answer\n", static_cast<long long>(unanswered));
  EXPECT_GE(unanswered, 0) << "no box came";
  EXPECT_LT(unanswered, 1000);
  ASSERT_NE(shown(), nullptr);
  const QString text = shown()->text();
  const QStringList lines = text.split(u'\n');
  EXPECT_LE(lines.size(), platform::kBoxLines + 1) << text.toStdString();
  for (const QString& line : lines) EXPECT_LT(line.size(), platform::kBoxLineChars + 50) << line.toStdString();
  EXPECT_TRUE(text.startsWith(QStringLiteral("npm could not install terser (") + bin)) << text.toStdString();
  EXPECT_THAT(text.toStdString(),
              HasSubstr(platform::LeftOutBytesNote(kPrinted + 13 - platform::kKeptTailBytes).toStdString()));
  EXPECT_THAT(text.toStdString(), HasSubstr("error of npm"));
}

// What npm says when it fails reaches the box with every byte it kept:
// control characters as marks, so that a NUL ends nothing and a carriage
// return alone draws no line the box's bound does not count.
TEST(PkMainForm, TheBoxShowsControlCharactersAsMarksWithinItsBound) {
  struct Case {
    const char* name;
    QByteArray printed;  // printf's text on npm's error output, after a line break
    QString shows;       // a line of the box
  };
  const Case cases[] = {
      {"a NUL", "before\\000after\\033[1mbold\\n", QStringLiteral("before\u2400after\u241B[1mbold")},
      {"carriage returns alone", QByteArray("step\\r").repeated(40) + "done\\r\\n",
       QStringLiteral("step\u240D").repeated(40) + QStringLiteral("done")},
      {"form feeds, vertical tabs and Unicode line separators", "a\\fb\\vc\\342\\200\\250d\\342\\200\\251e\\n",
       QStringLiteral("a\u240Cb\u240Bc<U+2028>d<U+2029>e")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Sandbox box;
    box.WriteRegistry();
    const QString bin = MinifyingProject(box, "printf '\\n" + k.printed + "' >&2\nexit 1");
    qputenv("PATH", QFile::encodeName(bin));
    CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                        QStringLiteral("-noexecute")});
    TfrmQorPkMain form;
    form.GetLaunchBrowserCheckBox()->setChecked(false);
    form.Controller().ShowPreview();
    const auto shown = [&] { return form.findChild<QMessageBox*>(); };
    ASSERT_TRUE(testutil::PumpUntil([&] { return !form.Controller().Busy() && shown() != nullptr; }));
    const QString text = shown()->text();
    EXPECT_TRUE(text.split(u'\n').contains(k.shows)) << text.toStdString();
    EXPECT_LE(text.split(u'\n').size(), platform::kBoxLines + 1) << text.toStdString();
  }
}

// A late failure with a long line: the box says how many characters of it
// it leaves out, whatever the log's line left out.
TEST(PkMainForm, TheBoxCountsWhatItLeavesOutFromTheTextItself) {
  constexpr qsizetype kLong = 300'000;
  TfrmQorPkMain form;
  const web::TQorLogProc log = form.Controller().BuildLog(std::make_shared<std::atomic<bool>>(true));
  const QString late = QStringLiteral("Cannot open the page: ") + QString(kLong, u'x') + QStringLiteral(" the end");
  std::thread([&] { log(late); }).join();
  const auto shown = [&] { return form.findChild<QMessageBox*>(); };
  ASSERT_TRUE(testutil::PumpUntil([&] { return shown() != nullptr; }));
  const QString text = shown()->text();
  const QString note = QStringLiteral(" [... %1 characters left out ...] ")
                           .arg(QLocale(QLocale::English).toString(late.size() - platform::kBoxLineChars));
  EXPECT_EQ(text.toStdString(),
            (late.left(platform::kBoxLineChars / 2) + note + late.right(platform::kBoxLineChars / 2)).toStdString());
  // The log's line is cut on its own.
  EXPECT_LT(form.GetLogMemo()->toPlainText().size(), platform::kLogLineChars + 200);
}

// While a build waits for npm, the window's logic goes on: "Show Preview"
// and the timer start nothing, an editor-content message is applied, and
// once the build is done the change it brought is built.
TEST(PkController, AChangeThatArrivesDuringABuildIsBuiltAfterIt) {
  Sandbox box;
  box.WriteRegistry();
  const QString release = box.Path(QStringLiteral("release"));
  const QString bin = MinifyingProject(
      box, "while [ ! -f '" + QFile::encodeName(release) + "' ]; do sleep 0.05; done\necho 'added 1 package'");
  // The sandbox's programs first; the system's folders for sleep.
  qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  RecordingView view;
  TQorPkController c(view);
  c.Init();
  view.Launch = false;
  c.ShowPreview();
  ASSERT_TRUE(testutil::PumpUntil([&] { return view.Lines.value(0).startsWith(u"Installing terser"); }))
      << view.Lines.join(u'\n').toStdString();
  ASSERT_TRUE(c.Busy());
  const int builds = view.Clears;
  c.ShowPreview();
  c.DoTimer();
  const QString dfm = box.Project() + QStringLiteral("/Unit1.dfm");
  const QString edited =
      QString::fromUtf8(testing::ReadAll(dfm)).replace(QStringLiteral("'Hello'"), QStringLiteral("'Edited meanwhile'"));
  const QString date = QDateTime::currentDateTimeUtc().addSecs(30).toString(QStringLiteral("M/d/yyyy H:mm:ss"));
  nlohmann::json message;
  message[dfm.toStdString()] = {date.toStdString(), edited.toStdString()};
  c.CopyData(CopyDataEditorContent, QByteArray::fromStdString(message.dump()));
  ASSERT_TRUE(testutil::PumpUntil([&] { return c.ContentDict().size() == 1; })) << "applied while the build runs";
  EXPECT_TRUE(c.Busy());
  EXPECT_EQ(view.Clears, builds) << "nothing else started";
  testing::WriteAll(release, "go");
  Settle(c);
  EXPECT_EQ(view.Lines.value(0), QStringLiteral("Compiled Successfully")) << view.Lines.join(u'\n').toStdString();
  // The timer's next check builds the editor's text.
  ASSERT_TRUE(testutil::PumpUntil(
      [&] { return testing::ReadAll(box.Out() + QStringLiteral("/Unit1.js")).contains("Edited meanwhile"); }));
  Settle(c);
  EXPECT_EQ(view.Clears, builds + 1);
  EXPECT_EQ(view.Lines.value(0), QStringLiteral("Compiled Successfully")) << view.Lines.join(u'\n').toStdString();
}

// The program keeps the compiler library loaded from its first build to its
// end; the builds' own loads and releases count on top of that reference.
TEST(PkController, CompilerLibraryStaysLoadedFromTheFirstBuildOn) {
  Sandbox box;
  box.WriteRegistry();
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  {
    RecordingView view;
    TQorPkController c(view);
    c.Init();
    view.Launch = false;
    for (int build = 1; build <= 2; ++build) {
      SCOPED_TRACE(build);
      c.ShowPreview();
      Settle(c);
      ASSERT_EQ(view.Lines.value(0), QStringLiteral("Compiled Successfully")) << view.Lines.join(u'\n').toStdString();
      EXPECT_EQ(web::LoadPas2JSLibrary(QString()), 2) << "the library is still loaded after the build";
      EXPECT_EQ(web::FreePas2JSLibrary(), 1);
    }
  }
  EXPECT_EQ(web::LoadPas2JSLibrary(QString()), 1) << "the reference goes with the program";
  EXPECT_EQ(web::FreePas2JSLibrary(), 0);
}

// A form file that goes away, and comes back, is one change each way: one
// build, then the checks are idle again.
TEST(PkController, DeletedAndRestoredFormFileBuildOnceEachWay) {
  Sandbox box;
  box.WriteRegistry();
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  RecordingView view;
  TQorPkController c(view);
  c.Init();
  view.Launch = false;
  c.ShowPreview();
  Settle(c);
  ASSERT_EQ(view.Lines.value(0), QStringLiteral("Compiled Successfully")) << view.Lines.join(u'\n').toStdString();
  const QString dfm = box.Project() + QStringLiteral("/Unit1.dfm");
  const QByteArray form = testing::ReadAll(dfm);
  struct Step {
    const char* name;
    std::function<void()> change;
    int builds;
  };
  const Step steps[] = {
      {"form file deleted", [&] { ASSERT_TRUE(QFile::remove(dfm)); }, 1},
      {"still missing", [] {}, 0},
      {"restored", [&] { testing::WriteAll(dfm, form); }, 1},
      {"unchanged", [] {}, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const int before = view.Clears;
    for (int tick = 0; tick < 3; ++tick) {
      c.DoTimer();
      Settle(c);
    }
    EXPECT_EQ(view.Clears - before, step.builds) << view.Lines.join(u'\n').toStdString();
  }
  // The library stayed loaded through the failed build of the missing form.
  EXPECT_EQ(view.Lines.value(0), QStringLiteral("Compiled Successfully")) << view.Lines.join(u'\n').toStdString();
}

// Moves the file's last-write time on by ASeconds, as a later save does.
void MoveDate(const QString& AFile, int ASeconds) {
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QFileInfo(AFile).lastModified().addSecs(ASeconds), QFileDevice::FileModificationTime));
}

// A project whose options file cannot be read fails once: its error in the
// log and in one report. The checks after it build nothing until a file of
// the project changes; then it builds.
TEST(PkController, AProjectThatCannotBeReadIsBuiltAgainOnlyWhenAFileChanges) {
  for (const bool builtBefore : {false, true}) {
    SCOPED_TRACE(builtBefore ? "cut short after a build" : "cut short from the start");
    Sandbox box;
    box.WriteRegistry();
    const QString dproj = box.Project() + QStringLiteral("/Project1.dproj");
    const QByteArray good = testing::ReadAll(dproj);
    CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                        QStringLiteral("-noexecute")});
    RecordingView view;
    TQorPkController c(view);
    QStringList unhandled;
    QObject::connect(&c, &TQorPkController::UnhandledException,
                     [&](const QString&, const QString& AMessage) { unhandled << AMessage; });
    c.Init();
    view.Launch = false;
    if (builtBefore) {
      c.ShowPreview();
      Settle(c);
      ASSERT_EQ(view.Lines.value(0), QStringLiteral("Compiled Successfully")) << view.Lines.join(u'\n').toStdString();
    }
    testing::WriteAll(dproj, good.left(good.size() / 2));
    MoveDate(dproj, 2);
    // Started with -noexecute, the first build is the one "Show Preview" asks for.
    if (builtBefore) {
      c.DoTimer();
    } else {
      c.ShowPreview();
    }
    Settle(c);
    ASSERT_EQ(unhandled.size(), 1) << view.Lines.join(u'\n').toStdString();
    EXPECT_EQ(view.Lines.value(0), unhandled.first()) << "the error is in the log too";
    EXPECT_TRUE(c.TimerActive()) << "the change check runs from the first build on";
    const int builds = view.Clears;
    for (int check = 0; check < 3; ++check) {
      c.DoTimer();
      Settle(c);
    }
    EXPECT_EQ(unhandled.size(), 1);
    EXPECT_EQ(view.Clears, builds) << "built again without a change";
    EXPECT_EQ(view.Lines.value(0), unhandled.first()) << "the log keeps the error";
    testing::WriteAll(dproj, good);
    MoveDate(dproj, 4);
    // The timer's check builds it.
    EXPECT_TRUE(testutil::PumpUntil(
        [&] { return !c.Busy() && view.Lines.value(0) == QStringLiteral("Compiled Successfully"); }))
        << view.Lines.join(u'\n').toStdString();
    EXPECT_EQ(unhandled.size(), 1);
  }
}

// What reaches a build's log after the build ended, from any thread, is a
// late failure: on top of the log, and reported as the build's failures are.
TEST(PkController, ALateLineOfABuildIsLoggedAndReported) {
  RecordingView view;
  TQorPkController c(view);
  QStringList unhandled;
  QObject::connect(&c, &TQorPkController::UnhandledException,
                   [&](const QString&, const QString& AMessage) { unhandled << AMessage; });
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  const web::TQorLogProc log = c.BuildLog(ended);
  std::thread([&] { log(QStringLiteral("during the build")); }).join();
  ended->store(true);
  const QString late = QStringLiteral("Cannot open the page in the default browser: no handler");
  std::thread([&] { log(late); }).join();
  ASSERT_TRUE(testutil::PumpUntil([&] { return view.Lines.size() == 2 && !unhandled.isEmpty(); }));
  EXPECT_THAT(view.Lines, ElementsAre(late, QStringLiteral("during the build")));
  EXPECT_THAT(unhandled, ElementsAre(late));
}

// A project file named relative to the working folder, however spelled:
// the window shows its full name and the output goes beside the project,
// never below the file system's root or the working folder.
TEST(PkController, ARelativeProjectFileIsTheWorkingFoldersFile) {
  struct Case {
    const char* name;
    const char* folder;  // the working folder, below the sandbox
    QStringList params;
  };
  const Case cases[] = {
      {"bare name in the project's folder", "proj",
       {QStringLiteral("-projectfile"), QStringLiteral("Project1.dpr"), QStringLiteral("-unit"), QStringLiteral("Unit1")}},
      {"appended, with a dot folder", "proj", {QStringLiteral("-projectfile:./Project1.dpr"), QStringLiteral("-unit:Unit1")}},
      {"from a sibling folder", "other",
       {QStringLiteral("-projectfile"), QStringLiteral("../proj/Project1.dpr"), QStringLiteral("-unit"), QStringLiteral("Unit1")}},
      {"from above", "", {QStringLiteral("-projectfile"), QStringLiteral("proj/Project1.dpr"), QStringLiteral("-unit:Unit1")}},
  };
  const QString before = QDir::currentPath();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Sandbox box;
    box.WriteRegistry();
    const QString folder = box.Path(QString::fromLatin1(k.folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir::setCurrent(folder));
    struct Restore {
      QString Path;
      ~Restore() { QDir::setCurrent(Path); }
    } restore{before};
    CommandLine params(k.params + QStringList{QStringLiteral("-noexecute")});
    RecordingView view;
    TQorPkController c(view);
    c.Init();
    EXPECT_EQ(QFileInfo(view.ProjectFile).canonicalFilePath(), QFileInfo(box.Dpr()).canonicalFilePath());
    EXPECT_TRUE(QFileInfo(view.ProjectFile).isAbsolute()) << view.ProjectFile.toStdString();
    view.Launch = false;
    c.ShowPreview();
    Settle(c);
    EXPECT_EQ(view.Lines.value(0), QStringLiteral("Compiled Successfully")) << view.Lines.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.Out() + QStringLiteral("/Project1.js")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/out-Unit1")));
    if (folder != box.Project()) {
      EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/out-Unit1")));
    }
  }
}

// What the user ticks while a build runs is kept: a build unticks "Launch
// Browser:" only when it took the tick and the user did not tick the box
// again meanwhile, and a tick given during a build opens the browser at the
// next build.
TEST(PkMainForm, LaunchBrowserTickedDuringABuildIsKept) {
  Sandbox box;
  box.WriteRegistry(
      QStringLiteral("\"DefaultURL\"=\"http://localhost:2001/qor\"\r\n"),
      QStringLiteral("\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations"
                     "\\http\\UserChoice]\r\n\"ProgId\"=\"ChromeHTML\"\r\n"));
  box.AddFake(QStringLiteral("bin/chrome"));
  // Every build waits in npm until the test lets it go.
  const QString waiting = box.Path(QStringLiteral("waiting")), release = box.Path(QStringLiteral("release"));
  const QString bin = MinifyingProject(
      box, "touch '" + QFile::encodeName(waiting) + "'\nwhile [ ! -f '" + QFile::encodeName(release) +
               "' ]; do sleep 0.05; done\nrm -f '" + QFile::encodeName(release) + "' '" + QFile::encodeName(waiting) +
               "'\necho 'added 1 package'");
  // The sandbox's programs first; the system's folders for sleep.
  qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  TfrmQorPkMain form;
  QCheckBox* launch = form.GetLaunchBrowserCheckBox();
  TQorPkController& c = form.Controller();
  struct Step {
    const char* name;
    bool before;  // ticked when the build starts
    int clicks;   // on the box while the build runs
    bool after;
    int browsers;  // the build opens the page
  };
  const Step steps[] = {
      {"ticked at start, left alone", true, 0, false, 1},
      {"unticked, ticked during the build", false, 1, true, 0},
      {"ticked, unticked and ticked again during the build", true, 2, true, 1},
      {"ticked, left alone", true, 0, false, 1},
      {"unticked, left alone", false, 0, false, 0},
  };
  int browsers = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(launch->isChecked(), step.before);
    c.ShowPreview();
    ASSERT_TRUE(testutil::PumpUntil([&] { return QFile::exists(waiting); })) << "the build did not reach npm";
    ASSERT_TRUE(c.Busy());
    for (int click = 0; click < step.clicks; ++click) launch->click();
    testing::WriteAll(release, "go");
    Settle(c);
    EXPECT_TRUE(form.GetLogMemo()->toPlainText().section(u'\n', 0, 0).endsWith(u": Compiled Successfully"))
        << form.GetLogMemo()->toPlainText().toStdString();
    EXPECT_EQ(launch->isChecked(), step.after);
    browsers += step.browsers;
    EXPECT_EQ(box.WaitForStarts(browsers).size(), browsers);
  }
  EXPECT_EQ(box.Starts().size(), browsers);
}

// The address space the build thread's stack can take from, for a limit
// (ulimit -v) that leaves room for all this process holds: its size now.
rlim_t AddressSpaceInUse() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmSize:")) return line.mid(7).trimmed().split(' ').value(0).toULongLong() << 10;
  }
  return 0;
}

// Threads such as the window's toolkit starts for its drawing: how many of
// ACount start (each with the default stack, which it reserves whole).
int ThreadsThatStart(int ACount) {
  std::vector<std::thread> started;
  std::promise<void> go;
  const std::shared_future<void> wait = go.get_future().share();
  for (int i = 0; i < ACount; ++i) {
    try {
      started.emplace_back([wait] { wait.wait(); });
    } catch (const std::system_error&) {
    }
  }
  go.set_value();
  for (std::thread& t : started) t.join();
  return static_cast<int>(started.size());
}

// One build in a process whose address space has room for what it holds
// and a little more than half the build thread's whole stack: 0 when the
// build thread left room for the threads the rest of the program starts,
// the build compiled and its log says that the stack is smaller. Its log
// goes to stderr.
int BuildWithALimitedAddressSpace() {
  Sandbox box;
  box.WriteRegistry();
  CommandLine params({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit:Unit1"),
                      QStringLiteral("-noexecute")});
  const rlim_t limit = AddressSpaceInUse() + (rlim_t{640} << 20);
  const rlimit r{limit, limit};
  if (::setrlimit(RLIMIT_AS, &r) != 0) return 2;
  RecordingView view;
  TQorPkController c(view);
  c.Init();
  // A stack that took all it could (512 MiB) left no room for these.
  constexpr int kThreads = 32;
  if (const int n = ThreadsThatStart(kThreads); n != kThreads) {
    std::fprintf(stderr, "only %d of %d threads started beside the build thread\n", n, kThreads);
    return 4;
  }
  view.Launch = false;
  c.ShowPreview();
  if (!testutil::PumpUntil([&] { return !c.Busy(); })) return 3;
  std::fprintf(stderr, "%s\n", qPrintable(view.Lines.join(u'\n')));
  return view.Lines.value(0) == QStringLiteral("Compiled Successfully") &&
                 view.Lines.last().startsWith(u"The builds run with ") &&
                 view.Lines.last().contains(u" MiB of stack, not 1024 MiB: the address space is limited (ulimit -v).")
             ? 0
             : 1;
}

// Where the address space is too small for the build thread's whole stack
// (ulimit -v), the program starts with what it can have while leaving the
// rest of the program room for its threads (a window whose toolkit cannot
// start its drawing threads waits for ever), says so with the lines of
// every build, and builds.
TEST(PkControllerDeathTest, ALimitedAddressSpaceGivesTheBuildsASmallerStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(::_exit(BuildWithALimitedAddressSpace()), ::testing::ExitedWithCode(0), "");
}

TEST(PkMainForm, ShowsTheLogicAndTakesMessages) {
  Sandbox box;
  box.WriteRegistry();
  CommandLine params({QStringLiteral("-projectfile:") + box.Path(QStringLiteral("none.dpr")), QStringLiteral("-noexecute")});
  TfrmQorPkMain form;
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.ListensForMessages());
  EXPECT_EQ(form.GetBrowserComboBox()->count(), 9);
  EXPECT_TRUE(form.GetLaunchBrowserCheckBox()->isChecked());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Qor Pravik ") + box.Path(QStringLiteral("none.dpr")) + u' ');
  // Text typed into the browser box selects no entry.
  form.GetBrowserComboBox()->setCurrentIndex(3);
  EXPECT_EQ(form.BrowserIndex(), 3);
  form.GetBrowserComboBox()->setEditText(QStringLiteral("Lynx"));
  EXPECT_EQ(form.BrowserIndex(), -1);
  // The log's newest line is on top, a batch too.
  form.InsertLogLines({QStringLiteral("one")});
  form.InsertLogLines({QStringLiteral("two"), QStringLiteral("three")});
  EXPECT_EQ(form.GetLogMemo()->toPlainText(), QStringLiteral("three\ntwo\none"));
  // An editor-content message through the form's window class.
  const std::optional<platform::WindowHandle> window = platform::FindWindow(QorPkMainWindowClass);
  ASSERT_TRUE(window.has_value());
  platform::WindowMessage message{platform::WM_COPYDATA, CopyDataEditorContent,
                                  R"({"/p/a.dfm":["1/1/2024 0:00:00","A"]})"};
  ASSERT_TRUE(platform::PostMessage(*window, message));
  testutil::PumpUntil([&] { return !form.Controller().ContentDict().empty(); });
  EXPECT_EQ(form.Controller().ContentDict().size(), 1u);
  testutil::PumpUntil([&] { return form.GetLogMemo()->toPlainText().contains(u"doesn't exist!"); });
  EXPECT_THAT(form.GetLogMemo()->toPlainText().toStdString(), HasSubstr("doesn't exist!"));
  // The form never closes itself: hiding into the tray or ending the
  // program is the module's, and a form without one stays as it is.
  form.show();
  EXPECT_FALSE(form.close());
}

}  // namespace
}  // namespace qor::pk
