// QorPravikVcl on an X server without a notification area, as a user meets
// it: the window shows at start, message 18 and the tray menu's Exit end the
// program while it shows, typed browser text selects no entry, and errors
// that no step handles appear in a box over the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "compiler/switches.h"
#include "livepreview/pk_main.h"
#include "livepreview/pk_module.h"
#include "livepreview/pk_register.h"
#include "platform/window_messages.h"
#include "tests/common/xvfb.h"
#include "tests/livepreview/sandbox.h"

namespace qor::pk {
namespace {

using testutil::PumpUntil;
using testutil::XdoTool;

// Sets the command line for one test.
struct CommandLine {
  explicit CommandLine(const QStringList& AParams) { web::TQorWebCustomSwitches::SetProcessParameters(AParams); }
  ~CommandLine() { web::TQorWebCustomSwitches::SetProcessParameters(std::nullopt); }
};

// The visible top-level windows whose title matches the pattern.
QStringList VisibleWindows(const QString& ATitlePattern) {
  QProcess xdo;
  xdo.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), ATitlePattern});
  if (!xdo.waitForFinished(5000)) return {};
  return QString::fromLatin1(xdo.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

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

TEST_F(PravikDesktopTest, TheProgramShowsItsWindowAndMessage18EndsItWhileShown) {
  QProcess program;
  program.start(QStringLiteral(QOR_BIN_DIR "/QorPravikVcl"),
                {QStringLiteral("-projectfile"), box_.Path(QStringLiteral("none.dpr")), QStringLiteral("-unit"),
                 QStringLiteral("Unit1"), QStringLiteral("-noexecute")});
  ASSERT_TRUE(program.waitForStarted(5000));
  struct Reap {
    QProcess& process;
    ~Reap() {
      if (process.state() == QProcess::NotRunning) return;
      process.kill();
      process.waitForFinished(5000);
    }
  } reap{program};

  // No notification area: the window itself shows, else nothing would.
  ASSERT_TRUE(PumpUntil([&] {
    return !VisibleWindows(QStringLiteral("^Qor Pravik ")).isEmpty() || program.state() == QProcess::NotRunning;
  })) << "no window of the program shows";
  ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
  const std::optional<platform::WindowHandle> window = platform::FindWindow(QorPkMainWindowClass);
  ASSERT_TRUE(window.has_value());

  // Message 18 while the window shows: the program ends, with exit code 0.
  EXPECT_EQ(platform::SendMessage(*window, {platform::WM_QUIT, 0, QByteArray()}, 5000), 0);
  ASSERT_TRUE(program.waitForFinished(10000)) << "still running after message 18";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(platform::FindWindow(QorPkMainWindowClass).has_value()) << "the window class is given up";
}

TEST_F(PravikDesktopTest, ClosingKeepsTheWindowReachableAndTheTraysExitEndsTheProgram) {
  ShowForm({QStringLiteral("-projectfile:") + box_.Path(QStringLiteral("none.dpr")), QStringLiteral("-noexecute")});
  // Without a notification area closing only minimizes: hiding would leave
  // no way back to the window.
  EXPECT_FALSE(form_->close());
  PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(form_->isVisible());

  module_->ShowMainWindow();
  QTimer::singleShot(100, module_.get(), [this] { module_->ExitAction().trigger(); });
  bool timedOut = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(2);
  });
  guard.start(8000);
  const int code = QApplication::exec();
  EXPECT_FALSE(timedOut) << "Exit did not end the event loop while the window showed";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(form_->isVisible()) << "ended without closing the window first";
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
  ASSERT_TRUE(PumpUntil([&] { return browsers->currentText() == QStringLiteral("Lynx"); }, 5000))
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
    EXPECT_TRUE(form_->frameGeometry().contains(shown->frameGeometry().center()))
        << "the box is not over the window";
    // Not only in the memo, which the next build clears.
    EXPECT_FALSE(form_->GetLogMemo()->toPlainText().contains(c.says));
    TearDown();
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
