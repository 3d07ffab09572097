// QorPravikVcl as a program: starts hidden offscreen, takes an editor-content
// message (also a malformed one) and ends cleanly on message 18; builds a
// project named relative to its working folder beside the project, and a
// form of very many list items without crashing; opens no browser once told
// to end during a build; lives through writes beyond its file size limit;
// ends on SIGTERM, SIGINT and SIGHUP during a build as on message 18,
// leaving nothing staged, and at once on a second such signal; removes
// what a killed process left staged; one preview per desktop: a second
// start ends and says so, also while the first finishes its last build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "livepreview/pk_controller.h"
#include "livepreview/pk_main.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "sandbox.h"
#include "tests/common/pump_until.h"

namespace qor::pk {
namespace {

// The program, started in AFolder (empty: ours), its standard error into
// the file AErrors when one is named; killed at the end when it still runs.
class Started {
 public:
  Started(const QStringList& AArgs, const QString& AFolder = QString(), const QString& AErrors = QString()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::SpawnRequest request;
    request.Arguments = QStringList{QStringLiteral(QOR_BIN_DIR "/QorPravikVcl")} + AArgs;
    request.WorkingDirectory = AFolder;
    const int errors = AErrors.isEmpty() ? -1
                                         : ::open(QFile::encodeName(AErrors).constData(),
                                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    request.StdErr = errors;
    FOk = platform::SpawnProcess(request, FPid) == 0;
    if (errors >= 0) ::close(errors);
  }
  ~Started() {
    if (!FOk || FEnded) return;
    kill(FPid, SIGKILL);
    int code = 0;
    platform::PollChild(FPid, true, code);
  }
  bool Ok() const { return FOk; }
  pid_t Pid() const { return FPid; }
  bool Running() {
    if (FEnded) return false;
    FEnded = platform::PollChild(FPid, false, FCode) == platform::ChildState::Ended;
    return !FEnded;
  }
  int Code() const { return FCode; }

 private:
  bool FOk = false;
  bool FEnded = false;
  pid_t FPid = 0;
  int FCode = -1;
};

TEST(QorPravikVclProgram, StartsTakesMessagesAndEndsOnMessage18) {
  testing::Sandbox box;
  box.WriteRegistry();
  Started program({QStringLiteral("-projectfile"), box.Path(QStringLiteral("none.dpr")), QStringLiteral("-unit"),
                   QStringLiteral("Unit1"), QStringLiteral("-noexecute")});
  ASSERT_TRUE(program.Ok());

  // The form's window class appears once the program runs.
  std::optional<platform::WindowHandle> window;
  ASSERT_TRUE(testutil::WaitUntil([&] { return (window = platform::FindWindow(QorPkMainWindowClass)).has_value(); }))
      << "no window of class TfrmQorPkMain";
  ASSERT_TRUE(program.Running());

  // Editor contents, good and malformed: answered with 0, the program lives on.
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_COPYDATA, CopyDataEditorContent,
                                            R"({"/p/a.dfm":["1/1/2024 0:00:00","A"]})"},
                                  testutil::kProgressMs),
            0);
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_COPYDATA, CopyDataEditorContent, "{\"/p\": [1,"}, testutil::kProgressMs), 0);
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_COPYDATA, CopyDataEditorContent, QByteArray()}, testutil::kProgressMs), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(program.Running());

  // Message 18 ends it with exit code 0.
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_QUIT, 0, QByteArray()}, testutil::kProgressMs), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return !program.Running(); }));
  EXPECT_EQ(program.Code(), 0);
  EXPECT_FALSE(platform::FindWindow(QorPkMainWindowClass).has_value()) << "the window class is given up";
}

// Started in the project's folder with the project file's bare name: the
// first build writes beside the project, not at the file system's root.
TEST(QorPravikVclProgram, ARelativeProjectFileBuildsBesideTheProject) {
  testing::Sandbox box;
  box.WriteRegistry();
  box.AddFake(QStringLiteral("bin/xdg-open"));
  Started program({QStringLiteral("-projectfile"), QStringLiteral("Project1.dpr"), QStringLiteral("-unit"),
                   QStringLiteral("Unit1")},
                  box.Project());
  ASSERT_TRUE(program.Ok());
  const QString counter = box.Out() + QStringLiteral("/QorHotreloadVersion.json");
  ASSERT_TRUE(testutil::WaitUntil([&] { return QFileInfo::exists(counter) || !program.Running(); }))
      << "the first build wrote nothing beside the project";
  EXPECT_TRUE(program.Running());
  EXPECT_TRUE(QFileInfo::exists(box.Out() + QStringLiteral("/Project1.js")));
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/out-Unit1")));
}

// Gives the form's list 150,000 items: a compile that goes deeper than a
// main thread's stack, and takes seconds.
void WriteVeryManyListItems(const testing::Sandbox& ABox) {
  const QString dfm = ABox.Project() + QStringLiteral("/Unit1.dfm");
  QByteArray items;
  for (int i = 0; i < 150000; ++i) items += "      'Item number " + QByteArray::number(i) + "'\r\n";
  items.chop(2);
  QByteArray form = testing::ReadAll(dfm);
  const qsizetype from = form.indexOf("      'Monday'");
  const qsizetype to = form.indexOf(')', from);
  ASSERT_TRUE(from > 0 && to > from);
  testing::WriteAll(dfm, form.replace(from, to - from, items));
}

// A form with one list of 150,000 items: the program builds it (or says why
// not) and lives.
TEST(QorPravikVclProgram, AFormOfVeryManyListItemsBuildsWithoutACrash) {
  testing::Sandbox box;
  box.WriteRegistry();
  box.AddFake(QStringLiteral("bin/xdg-open"));
  ASSERT_NO_FATAL_FAILURE(WriteVeryManyListItems(box));
  Started program({QStringLiteral("-projectfile:") + box.Dpr(), QStringLiteral("-unit:Unit1")});
  ASSERT_TRUE(program.Ok());
  const QString counter = box.Out() + QStringLiteral("/QorHotreloadVersion.json");
  // A long compile: the bound stays below the test's own.
  testutil::WaitUntil([&] { return QFileInfo::exists(counter) || !program.Running(); }, 250000);
  ASSERT_TRUE(program.Running()) << "the program ended with " << program.Code();
  EXPECT_TRUE(QFileInfo::exists(counter)) << "not built in time";
  EXPECT_GT(QFileInfo(box.Out() + QStringLiteral("/Unit1.js")).size(), 150000 * 20);
}

// Message 18 while the first build compiles: the program ends once the
// compile is over, and opens no browser after it was told to end.
TEST(QorPravikVclProgram, EndedDuringTheFirstBuildItOpensNoBrowser) {
  testing::Sandbox box;
  box.WriteRegistry(QStringLiteral("\"Browser\"=dword:00000003\r\n"));
  box.AddFake(QStringLiteral("bin/chrome"));
  ASSERT_NO_FATAL_FAILURE(WriteVeryManyListItems(box));
  Started program({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit"), QStringLiteral("Unit1")});
  ASSERT_TRUE(program.Ok());
  // The build writes its first scripts once its compile is under way.
  ASSERT_TRUE(testutil::WaitUntil([&] {
    return !program.Running() ||
           !QDir(box.Out()).entryList({QStringLiteral(".qor-*")}, QDir::Files | QDir::Hidden).isEmpty();
  }, 120000));
  ASSERT_TRUE(program.Running()) << "the program ended with " << program.Code();
  const std::optional<platform::WindowHandle> window = platform::FindWindow(QorPkMainWindowClass);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_QUIT, 0, QByteArray()}, testutil::kProgressMs), 0);
  testutil::WaitUntil([&] { return !program.Running(); }, 250000);
  ASSERT_FALSE(program.Running()) << "the program did not end";
  EXPECT_EQ(program.Code(), 0);
  EXPECT_TRUE(box.Starts().isEmpty()) << "a browser was opened after the end";
}

// A file size limit smaller than the form's script, set after the first
// build: the next build fails as on a full disk and removes what it staged,
// the program lives, and builds again once the limit is lifted.
TEST(QorPravikVclProgram, AWriteBeyondTheFileSizeLimitFailsTheBuildNotTheProgram) {
  testing::Sandbox box;
  box.WriteRegistry();
  box.AddFake(QStringLiteral("bin/xdg-open"));
  Started program({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit"), QStringLiteral("Unit1")});
  ASSERT_TRUE(program.Ok());
  const QString counter = box.Out() + QStringLiteral("/QorHotreloadVersion.json");
  ASSERT_TRUE(testutil::WaitUntil([&] { return QFileInfo::exists(counter) || !program.Running(); }));
  ASSERT_TRUE(program.Running()) << "the program ended with " << program.Code();
  const QString dfm = box.Project() + QStringLiteral("/Unit1.dfm");
  const QByteArray form = testing::ReadAll(dfm);
  const auto staged = [&] {
    return !QDir(box.Out()).entryList({QStringLiteral(".qor-*")}, QDir::Files | QDir::Hidden).isEmpty();
  };

  rlimit limit{};
  ASSERT_EQ(prlimit(program.Pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
  const rlim_t unlimited = limit.rlim_cur;
  limit.rlim_cur = 1024;
  ASSERT_LT(limit.rlim_cur, QFileInfo(box.Out() + QStringLiteral("/Unit1.js")).size());
  ASSERT_EQ(prlimit(program.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  // The failed build's staged files come and go, changing the folder.
  const QDateTime before = QFileInfo(box.Out()).lastModified();
  testing::WriteAll(dfm, QByteArray(form).replace("Caption = 'Form1'", "Caption = 'Cramped'"));
  // A build stages its files one after another, so a moment with none staged
  // may fall between two of them: the build has ended once none has been
  // staged for a second.
  QElapsedTimer settled;
  testutil::WaitUntil([&] {
    if (!program.Running()) return true;
    if (QFileInfo(box.Out()).lastModified() == before || staged()) {
      settled.invalidate();
      return false;
    }
    if (!settled.isValid()) settled.start();
    return settled.elapsed() >= 1000;
  });
  ASSERT_TRUE(program.Running()) << "the program ended with " << program.Code();
  EXPECT_FALSE(staged());
  EXPECT_FALSE(testing::ReadAll(box.Out() + QStringLiteral("/Unit1.js")).contains("Cramped"));

  limit.rlim_cur = unlimited;
  ASSERT_EQ(prlimit(program.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  testing::WriteAll(dfm, QByteArray(form).replace("Caption = 'Form1'", "Caption = 'Roomy'"));
  ASSERT_TRUE(testutil::WaitUntil([&] {
    return !program.Running() || testing::ReadAll(box.Out() + QStringLiteral("/Unit1.js")).contains("Roomy");
  }));
  ASSERT_TRUE(program.Running()) << "the program ended with " << program.Code();
  EXPECT_FALSE(staged());
}

// The staged files in AFolder.
QStringList Staged(const QString& AFolder) {
  return QDir(AFolder).entryList({QStringLiteral(".qor-*")}, QDir::Files | QDir::Hidden);
}

// A signal that asks the program to end: it ends as on message 18, with
// exit code 0 and its window class given up; one that comes while a long
// build has files staged lets the build end first (it puts its files in
// place or removes them), so nothing staged is left.
TEST(QorPravikVclProgram, EndedBySignalAsOnMessage18LeavingNothingStaged) {
  struct Case {
    int Signal;
    bool DuringALongBuild;
  };
  for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, false}, Case{SIGHUP, false}}) {
    SCOPED_TRACE(strsignal(c.Signal));
    testing::Sandbox box;
    box.WriteRegistry();
    box.AddFake(QStringLiteral("bin/xdg-open"));
    if (c.DuringALongBuild) {
      ASSERT_NO_FATAL_FAILURE(WriteVeryManyListItems(box));
    }
    Started program({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit"), QStringLiteral("Unit1")});
    ASSERT_TRUE(program.Ok());
    const QString counter = box.Out() + QStringLiteral("/QorHotreloadVersion.json");
    ASSERT_TRUE(testutil::WaitUntil([&] {
      return !program.Running() || (c.DuringALongBuild ? !Staged(box.Out()).isEmpty() : QFileInfo::exists(counter));
    }, 120000));
    ASSERT_TRUE(program.Running()) << "the program ended with " << program.Code();
    ASSERT_EQ(::kill(program.Pid(), c.Signal), 0);
    testutil::WaitUntil([&] { return !program.Running(); }, 250000);
    ASSERT_FALSE(program.Running()) << "the program did not end";
    EXPECT_EQ(program.Code(), 0);
    EXPECT_EQ(Staged(box.Out()).join(u' ').toStdString(), "");
    EXPECT_FALSE(platform::FindWindow(QorPkMainWindowClass).has_value()) << "the window class is given up";
  }
}

// A second signal while the first waits for a long compile ends the
// program at once, by that signal; what it left staged goes with the next
// build in its folder, by a new instance that takes the window class over.
TEST(QorPravikVclProgram, ASecondSignalEndsAtOnceAndTheNextBuildSweeps) {
  testing::Sandbox box;
  box.WriteRegistry();
  box.AddFake(QStringLiteral("bin/xdg-open"));
  const QString dfm = box.Project() + QStringLiteral("/Unit1.dfm");
  const QByteArray small = testing::ReadAll(dfm);
  ASSERT_NO_FATAL_FAILURE(WriteVeryManyListItems(box));
  const QString counter = box.Out() + QStringLiteral("/QorHotreloadVersion.json");
  {
    Started program({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit"), QStringLiteral("Unit1")});
    ASSERT_TRUE(program.Ok());
    ASSERT_TRUE(testutil::WaitUntil([&] { return !program.Running() || !Staged(box.Out()).isEmpty(); }, 120000));
    ASSERT_TRUE(program.Running()) << "the program ended with " << program.Code();
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(program.Running()) << "the compile under way is let finish";
    ASSERT_EQ(::kill(program.Pid(), SIGINT), 0);
    // The compile would go on for seconds.
    EXPECT_TRUE(testutil::WaitUntil([&] { return !program.Running(); }, 2000)) << "the second signal was not heeded";
    testutil::WaitUntil([&] { return !program.Running(); }, 250000);
    EXPECT_EQ(program.Code(), 128 + SIGINT);
  }
  testing::WriteAll(dfm, small);
  QFile::remove(counter);
  Started next({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit"), QStringLiteral("Unit1")});
  ASSERT_TRUE(next.Ok());
  ASSERT_TRUE(testutil::WaitUntil([&] { return QFileInfo::exists(counter) || !next.Running(); }));
  ASSERT_TRUE(next.Running()) << "the next instance ended with " << next.Code();
  EXPECT_EQ(Staged(box.Out()).join(u' ').toStdString(), "");
}

// A second preview of the same project while the first runs: it ends
// before it builds, says why and with exit code 3; the first keeps its
// window class and its messages.
TEST(QorPravikVclProgram, ASecondStartEndsAndSaysSo) {
  testing::Sandbox box;
  box.WriteRegistry();
  box.AddFake(QStringLiteral("bin/xdg-open"));
  const QStringList args{QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit"), QStringLiteral("Unit1")};
  Started first(args);
  ASSERT_TRUE(first.Ok());
  const QString counter = box.Out() + QStringLiteral("/QorHotreloadVersion.json");
  ASSERT_TRUE(testutil::WaitUntil([&] { return QFileInfo::exists(counter) || !first.Running(); }));
  ASSERT_TRUE(first.Running()) << "the first ended with " << first.Code();
  const QByteArray built = testing::ReadAll(counter);

  const QString errors = box.Path(QStringLiteral("second.err"));
  Started second(args, QString(), errors);
  ASSERT_TRUE(second.Ok());
  ASSERT_TRUE(testutil::WaitUntil([&] { return !second.Running(); })) << "the second start lives";
  EXPECT_EQ(second.Code(), 3);
  EXPECT_THAT(testing::ReadAll(errors).toStdString(), ::testing::HasSubstr("already runs"));
  // Had it built, its first build would have come a second after its start.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(testing::ReadAll(counter), built) << "the second start built";

  ASSERT_TRUE(first.Running());
  const std::optional<platform::WindowHandle> window = platform::FindWindow(QorPkMainWindowClass);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_COPYDATA, CopyDataEditorContent, "{}"}, testutil::kProgressMs),
            0);
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_QUIT, 0, QByteArray()}, testutil::kProgressMs), 0);
  ASSERT_TRUE(testutil::WaitUntil([&] { return !first.Running(); }));
  EXPECT_EQ(first.Code(), 0);
}

// Told to end during a long compile, the program holds its window class
// until that compile has written its last file: a start meanwhile ends
// rather than build into the same folder beside it.
TEST(QorPravikVclProgram, AStartWhileTheFirstFinishesItsCompileEnds) {
  testing::Sandbox box;
  box.WriteRegistry();
  box.AddFake(QStringLiteral("bin/xdg-open"));
  ASSERT_NO_FATAL_FAILURE(WriteVeryManyListItems(box));
  const QStringList args{QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit"), QStringLiteral("Unit1")};
  Started first(args);
  ASSERT_TRUE(first.Ok());
  ASSERT_TRUE(testutil::WaitUntil([&] { return !first.Running() || !Staged(box.Out()).isEmpty(); }, 120000));
  ASSERT_TRUE(first.Running()) << "the first ended with " << first.Code();
  const std::optional<platform::WindowHandle> window = platform::FindWindow(QorPkMainWindowClass);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_QUIT, 0, QByteArray()}, testutil::kProgressMs), 0);

  Started second(args);
  ASSERT_TRUE(second.Ok());
  ASSERT_TRUE(testutil::WaitUntil([&] { return !second.Running() || !first.Running(); }));
  const bool firstStillCompiled = first.Running();
  ASSERT_FALSE(second.Running()) << "a second instance runs beside the first's last compile";
  EXPECT_EQ(second.Code(), 3);
  EXPECT_TRUE(firstStillCompiled) << "the compile ended before the second start: nothing was shown";
  // How the first then ends, with nothing staged, another test shows.
}

// Files staged by a process that was killed (it could not remove them) are
// gone after the next build into their folder; those of a process that
// still runs are left to it.
TEST(QorPravikVclProgram, ABuildRemovesWhatAKilledProcessLeftStaged) {
  testing::Sandbox box;
  box.WriteRegistry();
  box.AddFake(QStringLiteral("bin/xdg-open"));
  ASSERT_TRUE(QDir().mkpath(box.Out()));
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const QString left = QStringLiteral(".qor-%1-k1ll3d.tmp").arg(ended);
  const QString running = QStringLiteral(".qor-%1-st4g1ng.tmp").arg(::getpid());
  for (const QString& name : {left, running}) testing::WriteAll(box.Out() + u'/' + name, "staged");
  Started program({QStringLiteral("-projectfile"), box.Dpr(), QStringLiteral("-unit"), QStringLiteral("Unit1")});
  ASSERT_TRUE(program.Ok());
  const QString counter = box.Out() + QStringLiteral("/QorHotreloadVersion.json");
  ASSERT_TRUE(testutil::WaitUntil([&] { return QFileInfo::exists(counter) || !program.Running(); }));
  ASSERT_TRUE(program.Running()) << "the program ended with " << program.Code();
  EXPECT_EQ(Staged(box.Out()).join(u' '), running) << Staged(box.Out()).join(u' ').toStdString();
}

}  // namespace
}  // namespace qor::pk
