// QorPravikVcl on an X server without a notification area, as a user meets
// it: the window shows at start, message 18, closing the window and the tray
// menu's Exit end the program while it shows, a second instance ends
// without a window, typed browser text selects no entry, and errors that no
// step handles appear in a box over the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compiler/switches.h"
#include "livepreview/pk_main.h"
#include "livepreview/pk_module.h"
#include "livepreview/pk_register.h"
#include "platform/window_messages.h"
#include "tests/common/xvfb.h"
#include "tests/livepreview/sandbox.h"

namespace qor::pk {
namespace {

using testutil::kProgressMs;
using testutil::PumpUntil;
using testutil::XdoTool;

// Sets the command line for one test.
struct CommandLine {
  explicit CommandLine(const QStringList& AParams) { web::TQorWebCustomSwitches::SetProcessParameters(AParams); }
  ~CommandLine() { web::TQorWebCustomSwitches::SetProcessParameters(std::nullopt); }
};

// The boxes the form shows, visible ones only.
QList<QMessageBox*> Boxes(const QWidget& AForm) {
  QList<QMessageBox*> shown;
  for (QMessageBox* box : AForm.findChildren<QMessageBox*>()) {
    if (box->isVisible()) shown.append(box);
  }
  return shown;
}

class PravikDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_XVFB();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the session must have no notification area";
    box_.WriteRegistry();
  }

  // The form and tray module as the program makes them, the window shown
  // as the program shows it without a notification area.
  void ShowForm(const QStringList& AParams) {
    params_ = std::make_unique<CommandLine>(AParams);
    form_ = std::make_unique<TfrmQorPkMain>();
    module_ = std::make_unique<TdmMain>(form_.get());
    form_->SetModule(module_.get());
    module_->ShowMainWindow();
    form_->move(120, 90);
    ASSERT_TRUE(PumpUntil([&] { return form_->isVisible() && form_->windowHandle()->isExposed(); }));
  }
  void TearDown() override {
    module_.reset();
    form_.reset();
    params_.reset();
  }

  testing::Sandbox box_;
  TQorPkRegister registration_;
  std::unique_ptr<CommandLine> params_;
  std::unique_ptr<TfrmQorPkMain> form_;
  std::unique_ptr<TdmMain> module_;
};

// The program started in the sandbox, killed at the end when still running.
class Program {
 public:
  explicit Program(const QStringList& AArgs) {
    FProcess.start(QStringLiteral(QOR_BIN_DIR "/QorPravikVcl"), AArgs);
    FProcess.waitForStarted(kProgressMs);
  }
  ~Program() {
    if (FProcess.state() == QProcess::NotRunning) return;
    FProcess.kill();
    FProcess.waitForFinished(kProgressMs);
  }
  QProcess& Process() { return FProcess; }
  bool Running() const { return FProcess.state() == QProcess::Running; }
  // Its visible windows whose title matches the pattern, as X window ids.
  QStringList Windows(const QString& ATitlePattern) const {
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"),
              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
               QString::number(FProcess.processId()), QStringLiteral("--name"), ATitlePattern});
    if (!xdo.waitForFinished(kProgressMs)) return {};
    return QString::fromLatin1(xdo.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Waits until such a window shows (or the program ends): its id.
  QString WaitForWindow(const QString& ATitlePattern) {
    QString found;
    PumpUntil(
        [&] {
          const QStringList ids = Windows(ATitlePattern);
          if (!ids.isEmpty()) found = ids.first();
          return !found.isEmpty() || !Running();
        });
    return found;
  }

 private:
  QProcess FProcess;
};

// Ends the event loop after the trigger, or after a long while when the
// trigger did not end it: the code exec returned and whether it timed out.
std::pair<int, bool> RunLoopUntilExit(const std::function<void()>& ATrigger) {
  bool timedOut = false;
  QTimer::singleShot(100, ATrigger);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(2);
  });
  guard.start(kProgressMs);
  const int code = QApplication::exec();
  return {code, timedOut};
}

TEST_F(PravikDesktopTest, TheProgramShowsItsWindowAndMessage18EndsItWhileShown) {
  Program program({QStringLiteral("-projectfile"), box_.Path(QStringLiteral("none.dpr")), QStringLiteral("-unit"),
                   QStringLiteral("Unit1"), QStringLiteral("-noexecute")});
  // No notification area: the window itself shows, else nothing would.
  ASSERT_FALSE(program.WaitForWindow(QStringLiteral("^Qor Pravik ")).isEmpty())
      << "no window of the program shows";
  ASSERT_TRUE(program.Running()) << program.Process().readAllStandardError().toStdString();
  std::optional<platform::WindowHandle> window;
  ASSERT_TRUE(PumpUntil([&] { return (window = platform::FindWindow(QorPkMainWindowClass)).has_value(); }));

  // Message 18 while the window shows: the program ends, with exit code 0.
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_QUIT, 0, QByteArray()}, kProgressMs), 0);
  ASSERT_TRUE(program.Process().waitForFinished(kProgressMs)) << "still running after message 18";
  EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.Process().exitCode(), 0);
  EXPECT_FALSE(platform::FindWindow(QorPkMainWindowClass).has_value()) << "the window class is given up";
}

TEST_F(PravikDesktopTest, ClosingTheWindowEndsTheProgramWithoutANotificationArea) {
  Program program({QStringLiteral("-projectfile:") + box_.Path(QStringLiteral("none.dpr")), QStringLiteral("-noexecute")});
  const QString window = program.WaitForWindow(QStringLiteral("^Qor Pravik "));
  ASSERT_FALSE(window.isEmpty()) << "no window of the program shows";
  ASSERT_TRUE(PumpUntil([] { return platform::FindWindow(QorPkMainWindowClass).has_value(); }));
  // The close button, as the window manager reports it.
  ASSERT_TRUE(testutil::CloseAsWindowManager(window.toUInt()));
  ASSERT_TRUE(PumpUntil([&] { return !program.Running(); })) << "still running after its window was closed";
  EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.Process().exitCode(), 0);
  EXPECT_FALSE(platform::FindWindow(QorPkMainWindowClass).has_value()) << "the window class is given up";
}

// One preview per desktop: a second start shows no window, says why on its
// standard error and ends with exit code 3; the first goes on.
TEST_F(PravikDesktopTest, ASecondInstanceEndsWithoutAWindow) {
  const QStringList args{QStringLiteral("-projectfile:") + box_.Path(QStringLiteral("none.dpr")),
                         QStringLiteral("-noexecute")};
  Program first(args);
  ASSERT_FALSE(first.WaitForWindow(QStringLiteral("^Qor Pravik ")).isEmpty());
  ASSERT_TRUE(PumpUntil([] { return platform::FindWindow(QorPkMainWindowClass).has_value(); }));
  Program second(args);
  ASSERT_TRUE(second.Process().waitForFinished(kProgressMs)) << "the second instance lives";
  EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.Process().exitCode(), 3);
  EXPECT_THAT(second.Process().readAllStandardError().toStdString(), ::testing::HasSubstr("already runs"));
  EXPECT_TRUE(first.Running());
}

TEST_F(PravikDesktopTest, ClosingOrTheTraysExitEndsTheLoopWithoutANotificationArea) {
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"closing the window", [this] { form_->close(); }},
      {"the tray's Exit", [this] { module_->ExitAction().trigger(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowForm({QStringLiteral("-projectfile:") + box_.Path(QStringLiteral("none.dpr")), QStringLiteral("-noexecute")});
    const auto [code, timedOut] = RunLoopUntilExit(c.act);
    EXPECT_FALSE(timedOut) << "the event loop did not end";
    EXPECT_EQ(code, 0);
    // The program ends from the loop's end; the window was not hidden first.
    EXPECT_TRUE(form_->isVisible());
    EXPECT_FALSE(form_->isMinimized());
    TearDown();
  }
}

TEST_F(PravikDesktopTest, TypedBrowserTextSelectsNoEntry) {
  ShowForm({QStringLiteral("-projectfile:") + box_.Path(QStringLiteral("none.dpr")), QStringLiteral("-noexecute")});
  QComboBox* browsers = form_->GetBrowserComboBox();
  const int entries = browsers->count();
  ASSERT_EQ(entries, 9);
  browsers->setCurrentIndex(3);
  browsers->lineEdit()->setFocus();
  browsers->lineEdit()->selectAll();
  // Real key presses: the text typed over the entry, confirmed with Enter.
  const QString id = QString::number(form_->winId());
  ASSERT_TRUE(XdoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}));
  ASSERT_TRUE(PumpUntil([&] { return form_->isActiveWindow(); }));
  ASSERT_TRUE(XdoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Lynx")}));
  ASSERT_TRUE(XdoTool({QStringLiteral("key"), QStringLiteral("Return")}));
  ASSERT_TRUE(PumpUntil([&] { return browsers->currentText() == QStringLiteral("Lynx"); }))
      << browsers->currentText().toStdString();
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(browsers->count(), entries) << "the typed text became an entry";
  EXPECT_EQ(form_->BrowserIndex(), -1) << "typed text must select no entry";
  // Choosing an entry again selects it.
  browsers->setCurrentIndex(4);
  EXPECT_EQ(form_->BrowserIndex(), 4);
}

TEST_F(PravikDesktopTest, ErrorsThatNoStepHandlesShowInABoxOverTheWindow) {
  struct Case {
    const char* name;
    std::function<void(TfrmQorPkMain&)> act;
    QString says;
  };
  const Case cases[] = {
      {"a date text that does not convert",
       [](TfrmQorPkMain& AForm) {
         AForm.Controller().CopyData(CopyDataEditorContent, R"({"/p/a.pas":["yesterday","A"]})");
       },
       QStringLiteral("'yesterday' is not a valid date and time")},
      {"a registry file that cannot be read",
       [this](TfrmQorPkMain& AForm) {
         testing::WriteAll(box_.Path(QStringLiteral("registry.reg")), "not a registry file\n");
         web::FreeOptionsData();
         AForm.PreviewButton()->click();
       },
       QStringLiteral("Registry file")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    box_.WriteRegistry();
    web::FreeOptionsData();
    ShowForm({QStringLiteral("-projectfile:") + box_.Dpr(), QStringLiteral("-unit:Unit1"), QStringLiteral("-noexecute")});
    for (int round = 0; round < 2; ++round) {
      c.act(*form_);
      ASSERT_TRUE(PumpUntil([&] {
        const QList<QMessageBox*> shown = Boxes(*form_);
        return !shown.isEmpty() && shown.first()->windowHandle() && shown.first()->windowHandle()->isExposed();
      }));
      PumpUntil([] { return false; }, 200);
      // The same error again raises the box it already has.
      ASSERT_EQ(Boxes(*form_).size(), 1);
    }
    const QMessageBox* shown = Boxes(*form_).first();
    EXPECT_THAT(shown->text().toStdString(), ::testing::HasSubstr(c.says.toStdString()));
    EXPECT_EQ(shown->icon(), QMessageBox::Critical);
    const QPoint off = shown->frameGeometry().center() - form_->frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 4) << "the box is not centred over the window";
    // Not only in the memo, which the next build clears.
    EXPECT_FALSE(form_->GetLogMemo()->toPlainText().contains(c.says));
    TearDown();
  }
}

// A project saved again and again while it cannot be read: one box, which
// shows the newest error and counts them, also after the project builds
// again; once it is closed, the next error opens a box of its own.
TEST_F(PravikDesktopTest, FailuresWhileABoxIsOpenShareIt) {
  const QString dproj = box_.Project() + QStringLiteral("/Project1.dproj");
  const QByteArray good = testing::ReadAll(dproj);
  ShowForm({QStringLiteral("-projectfile:") + box_.Dpr(), QStringLiteral("-unit:Unit1"), QStringLiteral("-noexecute")});
  form_->GetLaunchBrowserCheckBox()->setChecked(false);
  QStringList errors;
  QObject::connect(&form_->Controller(), &TQorPkController::UnhandledException,
                   [&](const QString&, const QString& AMessage) { errors << AMessage; });
  // Thirty saves cut short, three at a time at the same place, each a build
  // that fails.
  const int saves = 30;
  for (int i = 0; i < saves; ++i) {
    testing::WriteAll(dproj, good.left(good.size() * (i / 3 + 5) / (saves / 3 + 10)));
    const qsizetype before = errors.size();
    form_->PreviewButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return errors.size() > before; })) << "save " << i << " raised nothing";
  }
  ASSERT_TRUE(PumpUntil([&] { return !Boxes(*form_).isEmpty(); }));
  PumpUntil([] { return false; }, 200);
  QStringList distinct;
  for (const QString& e : errors) {
    if (distinct.isEmpty() || distinct.last() != e) distinct << e;
  }
  ASSERT_GE(distinct.size(), 3) << "the saves must fail in different ways: " << errors.join(u'\n').toStdString();
  ASSERT_LT(distinct.size(), errors.size()) << "some saves must fail alike, one after the other";
  ASSERT_EQ(Boxes(*form_).size(), 1);
  QMessageBox* shown = Boxes(*form_).first();
  EXPECT_EQ(shown->text(), errors.last());
  // Every error counts, the same text again too.
  EXPECT_EQ(shown->informativeText(),
            QStringLiteral("The newest of %1 errors since this box opened.").arg(errors.size()));
  // The box lies on the screen whatever its new size.
  EXPECT_TRUE(form_->screen()->availableGeometry().contains(shown->frameGeometry()));

  // The project fixed: it builds, and the box stays the one box.
  testing::WriteAll(dproj, good);
  form_->PreviewButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return form_->GetLogMemo()->toPlainText().contains(u"Compiled Successfully"); }))
      << form_->GetLogMemo()->toPlainText().toStdString();
  EXPECT_EQ(Boxes(*form_).size(), 1);

  // Closed, the next error has a box of its own, without a count.
  shown->close();
  ASSERT_TRUE(PumpUntil([&] { return Boxes(*form_).isEmpty(); }));
  testing::WriteAll(dproj, good.left(good.size() / 2));
  form_->PreviewButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return Boxes(*form_).size() == 1; }));
  PumpUntil([] { return false; }, 200);
  ASSERT_EQ(Boxes(*form_).size(), 1);
  EXPECT_EQ(Boxes(*form_).first()->text(), errors.last());
  EXPECT_TRUE(Boxes(*form_).first()->informativeText().isEmpty());
}

// The same with the program itself: a project that built, then saved cut
// short again and again, a second or so apart as an editor saves it, leaves
// one box on the screen.
TEST_F(PravikDesktopTest, TheProgramShowsOneBoxForFailingSaves) {
  const QString dproj = box_.Project() + QStringLiteral("/Project1.dproj");
  const QByteArray good = testing::ReadAll(dproj);
  // The first build opens the page: in a fake browser, not the machine's.
  box_.AddFake(QStringLiteral("bin/xdg-open"));
  Program program({QStringLiteral("-projectfile:") + box_.Dpr(), QStringLiteral("-unit:Unit1")});
  ASSERT_FALSE(program.WaitForWindow(QStringLiteral("^Qor Pravik ")).isEmpty()) << "no window of the program shows";
  // The first check builds the project.
  ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(box_.Out() + QStringLiteral("/QorHotreloadVersion.json")); }))
      << program.Process().readAllStandardError().toStdString();
  const QDateTime start = QFileInfo(dproj).lastModified();
  for (int i = 1; i <= 5; ++i) {
    testing::WriteAll(dproj, good.left(good.size() / 3 + i * 97));
    // A later date each time, as saves a second or more apart have.
    QFile f(dproj);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(start.addSecs(2 * i), QFileDevice::FileModificationTime));
    f.close();
    PumpUntil([] { return false; }, 1300);
  }
  ASSERT_TRUE(program.Running()) << program.Process().readAllStandardError().toStdString();
  // The boxes: the windows titled "Qor Pravik" alone (the search's pattern
  // also finds the main window by an older title).
  const auto boxes = [&] {
    QStringList found;
    for (const QString& id : program.Windows(QStringLiteral("^Qor Pravik$"))) {
      QProcess xdo;
      xdo.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
      if (xdo.waitForFinished(kProgressMs) && xdo.readAllStandardOutput().trimmed() == "Qor Pravik") found << id;
    }
    return found;
  };
  // A loaded machine may build the last saves late: their box is waited
  // for, then a while longer for a second one.
  ASSERT_TRUE(PumpUntil([&] { return !boxes().isEmpty() || !program.Running(); }))
      << program.Process().readAllStandardError().toStdString();
  PumpUntil([] { return false; }, 1300);
  EXPECT_EQ(boxes().size(), 1);
}

// A program of the sandbox's bin folder.
void Script(const testing::Sandbox& ABox, const QString& AName, const QByteArray& ABody) {
  const QString path = ABox.Path(QStringLiteral("bin/") + AName);
  testing::WriteAll(path, "#!/bin/sh\n" + ABody + "\n");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Running, not only a process left for its parent to collect.
bool Alive(pid_t APid) {
  return kill(APid, 0) == 0 && testing::ReadAll(QStringLiteral("/proc/%1/stat").arg(APid)).split(' ').value(2) != "Z";
}

// A row of the window's pixels as 0xRRGGBB values; empty when it cannot be read.
std::vector<std::uint32_t> PixelRow(std::uint32_t AWindow, int AX, int AY, int AWidth) {
  std::vector<std::uint32_t> row;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) == 0) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, AWindow, static_cast<std::int16_t>(AX),
                      static_cast<std::int16_t>(AY), static_cast<std::uint16_t>(AWidth), 1, ~0u),
        nullptr);
    if (reply != nullptr && reply->depth == 24 && xcb_get_image_data_length(reply) >= AWidth * 4) {
      const std::uint8_t* data = xcb_get_image_data(reply);
      for (int i = 0; i < AWidth; ++i) row.push_back(data[4 * i] | data[4 * i + 1] << 8 | data[4 * i + 2] << 16);
    }
    std::free(reply);
  }
  xcb_disconnect(connection);
  return row;
}

// The program builds a project that minifies while npm or the minifier hangs
// (with a child of its own): the window answers a message within a second
// and paints a larger size at once, and message 18 or closing the window
// ends the program promptly, and the hanging programs with it.
TEST_F(PravikDesktopTest, TheWindowAnswersAndEndsWhileAChildProcessHangs) {
  // Writes the ids of the program and its child, then waits for the child.
  const QByteArray hang = "sleep 600 &\necho $$ $! > \"$0.pids.part\" && mv \"$0.pids.part\" \"$0.pids\"\nwait";
  struct Case {
    const char* name;
    QByteArray npm;
    QByteArray terser;
    const char* hangs;  // the program whose ids are written
    bool byMessage;     // message 18, else closing the window
  };
  const Case cases[] = {
      {"npm install hangs, message 18", hang, "exit 0", "npm", true},
      {"the minifier hangs, the window closed", "exit 0",
       "if [ \"$1\" = --version ]; then echo 'terser 5.0.0'; exit 0; fi\n" + hang, "terser", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox box;
    box.WriteRegistry();
    const QString dproj = box.Project() + QStringLiteral("/Project1.dproj");
    testing::WriteAll(dproj, testing::ReadAll(dproj).replace(
                                 "<QorWebProject>2</QorWebProject>",
                                 "<QorWebProject>2</QorWebProject><QorWebObfuscation>2</QorWebObfuscation>"));
    Script(box, QStringLiteral("npm"), c.npm);
    Script(box, QStringLiteral("terser"), c.terser);
    box.AddFake(QStringLiteral("bin/xdg-open"));
    Program program({QStringLiteral("-projectfile:") + box.Dpr(), QStringLiteral("-unit:Unit1")});
    const QString window = program.WaitForWindow(QStringLiteral("^Qor Pravik "));
    ASSERT_FALSE(window.isEmpty()) << "no window of the program shows";
    const QString pidFile = box.Path(QStringLiteral("bin/%1.pids").arg(QString::fromLatin1(c.hangs)));
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(pidFile) || !program.Running(); }))
        << "the first build did not reach the hanging program";
    const QList<QByteArray> pids = testing::ReadAll(pidFile).trimmed().split(' ');
    ASSERT_EQ(pids.size(), 2);
    const pid_t child = pids[0].toInt(), grandchild = pids[1].toInt();
    ASSERT_TRUE(Alive(child));
    std::optional<platform::WindowHandle> handle;
    ASSERT_TRUE(PumpUntil([&] { return (handle = platform::FindWindow(QorPkMainWindowClass)).has_value(); }));

    // A message is answered within a second.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(platform::SendMessage(*handle, {platform::WM_COPYDATA, CopyDataEditorContent, "{}"}, kProgressMs), 0);
    EXPECT_LT(timer.elapsed(), 1000) << "the message waited for the build";

    // A wider window is painted within a second: the new part of the
    // banner shows its white background, not what lay there before.
    ASSERT_TRUE(XdoTool({QStringLiteral("windowsize"), window, QStringLiteral("640"), QStringLiteral("560")}));
    timer.restart();
    const auto painted = [&] {
      const std::vector<std::uint32_t> row = PixelRow(window.toUInt(), 600, 10, 16);
      return !row.empty() && std::all_of(row.begin(), row.end(), [&](std::uint32_t p) { return p == row.front(); }) &&
             (row.front() & 0xff) > 200 && (row.front() >> 8 & 0xff) > 200 && (row.front() >> 16 & 0xff) > 200;
    };
    ASSERT_TRUE(PumpUntil(painted, kProgressMs));
    EXPECT_LT(timer.elapsed(), 1000) << "the window was painted late";
    EXPECT_TRUE(Alive(child)) << "still hanging while the window answered";

    // The end: prompt, and the hanging program and its child go with it.
    timer.restart();
    if (c.byMessage) {
      EXPECT_EQ(platform::SendMessage(*handle, {platform::WM_QUIT, 0, QByteArray()}, kProgressMs), 0);
    } else {
      ASSERT_TRUE(testutil::CloseAsWindowManager(window.toUInt()));
    }
    ASSERT_TRUE(PumpUntil([&] { return !program.Running(); })) << "still running";
    EXPECT_LT(timer.elapsed(), 5000) << "the program took long to end";
    EXPECT_EQ(program.Process().exitCode(), 0);
    EXPECT_TRUE(testutil::WaitUntil([&] { return !Alive(child) && !Alive(grandchild); }))
        << "the hanging program lives on";
  }
}

// A project whose options file is cut short, built by the timer: one box and
// the error in the log; closed, the box does not come back while nothing
// changes; once the file is whole again, the project builds.
TEST_F(PravikDesktopTest, AProjectThatCannotBeReadShowsOneBoxUntilAFileChanges) {
  const QString dproj = box_.Project() + QStringLiteral("/Project1.dproj");
  const QByteArray good = testing::ReadAll(dproj);
  testing::WriteAll(dproj, good.left(good.size() / 2));
  box_.AddFake(QStringLiteral("bin/xdg-open"));
  QStringList errors;
  ShowForm({QStringLiteral("-projectfile:") + box_.Dpr(), QStringLiteral("-unit:Unit1")});
  QObject::connect(&form_->Controller(), &TQorPkController::UnhandledException,
                   [&](const QString&, const QString& AMessage) { errors << AMessage; });
  ASSERT_TRUE(PumpUntil([&] { return Boxes(*form_).size() == 1; }));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(form_->GetLogMemo()->toPlainText().contains(errors.first()))
      << form_->GetLogMemo()->toPlainText().toStdString();
  Boxes(*form_).first()->close();
  // Several ticks of the timer.
  PumpUntil([] { return false; }, 3500);
  EXPECT_TRUE(Boxes(*form_).isEmpty()) << "the box came back";
  EXPECT_EQ(errors.size(), 1);
  EXPECT_TRUE(form_->GetLogMemo()->toPlainText().contains(errors.first()));
  testing::WriteAll(dproj, good);
  QFile f(dproj);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QFileInfo(dproj).lastModified().addSecs(2), QFileDevice::FileModificationTime));
  f.close();
  ASSERT_TRUE(PumpUntil([&] { return form_->GetLogMemo()->toPlainText().contains(u"Compiled Successfully"); }))
      << form_->GetLogMemo()->toPlainText().toStdString();
  EXPECT_TRUE(Boxes(*form_).isEmpty());
  EXPECT_EQ(errors.size(), 1);
}

// A box wider than the window, the window at an edge of the screen: the box
// moves into the screen rather than hang off it.
TEST_F(PravikDesktopTest, ABoxWiderThanTheWindowStaysOnTheScreen) {
  ShowForm({QStringLiteral("-projectfile:") + box_.Path(QStringLiteral("none.dpr")), QStringLiteral("-noexecute")});
  const QRect screen = form_->screen()->availableGeometry();
  const QString wide = QStringLiteral("Qor Pravik receives no messages from the IDE: ") + QString(50, u'w');
  struct Case {
    const char* name;
    QPoint at;  // where the window's frame goes
  };
  const Case cases[] = {
      {"top left corner", screen.topLeft()},
      {"bottom right corner",
       screen.bottomRight() - QPoint(form_->frameGeometry().width(), form_->frameGeometry().height()) + QPoint(1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form_->move(c.at);
    ASSERT_TRUE(PumpUntil([&] { return form_->frameGeometry().topLeft() == c.at; }));
    form_->ShowException(wide + QString::fromLatin1(c.name));
    QMessageBox* shown = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
      for (QMessageBox* b : Boxes(*form_)) {
        if (b->text().endsWith(QString::fromLatin1(c.name)) && b->windowHandle() && b->windowHandle()->isExposed())
          shown = b;
      }
      return shown != nullptr;
    }));
    const QRect where = shown->frameGeometry();
    ASSERT_GT(where.width(), form_->frameGeometry().width()) << "the case needs a box wider than the window";
    EXPECT_TRUE(screen.contains(where)) << "the box at " << where.x() << "," << where.y() << " " << where.width()
                                        << "x" << where.height() << " is not wholly on the screen";
    // Still as near the window's centre as the screen allows.
    EXPECT_LE(std::abs(where.center().y() - form_->frameGeometry().center().y()),
              std::max(0, where.height() - form_->frameGeometry().height()) / 2 + 4);
    shown->close();
  }
}

TEST_F(PravikDesktopTest, AWindowClassThatCannotBeClaimedIsSaidOnce) {
  // A runtime folder so deep that no socket path fits below it.
  const QString deep = box_.Path(QString(120, u'r'));
  ASSERT_TRUE(QDir().mkpath(deep));
  QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
  ShowForm({QStringLiteral("-projectfile:") + box_.Path(QStringLiteral("none.dpr")), QStringLiteral("-noexecute")});
  EXPECT_FALSE(form_->ListensForMessages());
  ASSERT_TRUE(PumpUntil([&] { return !Boxes(*form_).isEmpty(); }));
  PumpUntil([] { return false; }, 300);
  ASSERT_EQ(Boxes(*form_).size(), 1);
  EXPECT_THAT(Boxes(*form_).first()->text().toStdString(), ::testing::HasSubstr("receives no messages"));
  EXPECT_THAT(Boxes(*form_).first()->text().toStdString(), ::testing::HasSubstr("too long"));
}

}  // namespace
}  // namespace qor::pk
