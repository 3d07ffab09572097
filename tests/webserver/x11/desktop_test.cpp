// QorWebServer's windows on an X server without a notification area: the
// main window centred at its first show, closing it ending the program, and
// its questions, errors and dialog over the window rather than in the
// middle of the screen.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "platform/window_messages.h"
#include "tests/common/xvfb.h"
#include "tests/httpsys/loopback.h"
#include "tests/webserver/helpers.h"
#include "webserver/udmain.h"
#include "webserver/ufconfig.h"
#include "webserver/ufmain.h"

namespace webserver {
namespace {

using test::PumpUntil;

// Distance of two points in pixels along either axis.
int Off(const QPoint& a, const QPoint& b) { return std::max(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())); }

class WebServerDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_XVFB();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the session must have no notification area";
  }
  QPoint ScreenCentre() const { return QGuiApplication::primaryScreen()->availableGeometry().center(); }

  test::PrivateRuntimeDir runtime_;
};

TEST_F(WebServerDesktopTest, TheProgramShowsItsWindowCentredAndClosingItEndsTheProgram) {
  QProcess program;
  program.start(QStringLiteral(QOR_BIN_DIR "/QorWebServer"), {});
  ASSERT_TRUE(program.waitForStarted(test::kProgressMs));
  struct Reap {
    QProcess& process;
    ~Reap() {
      if (process.state() == QProcess::NotRunning) return;
      process.kill();
      process.waitForFinished(5000);
    }
  } reap{program};
  QRect shown;
  std::uint32_t window = 0;
  ASSERT_TRUE(PumpUntil([&] {
    if (program.state() == QProcess::NotRunning) return true;
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--name"), QStringLiteral("^Qor WebServer$"),
                                          QStringLiteral("getwindowgeometry"), QStringLiteral("%@")});
    xdo.waitForFinished(5000);
    const QString text = QString::fromLatin1(xdo.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(R"(Window (\d+)\s*\n\s*Position: (\d+),(\d+).*\n\s*Geometry: (\d+)x(\d+))"))
            .match(text);
    if (!m.hasMatch()) return false;
    window = m.captured(1).toUInt();
    shown = QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt());
    return true;
  })) << "no window of the program shows";
  ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
  EXPECT_LE(Off(shown.center(), ScreenCentre()), 2) << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                                    << shown.height();

  // A server that serves, added by the server-operation message.
  test::Site site;
  const std::uint16_t port = loopback::FreePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/qor";
  QByteArray operation("\0\1", 2);
  for (const std::string& text : {url, site.Root()}) {
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) operation.append(char((n >> (8 * i)) & 0xFF));
    operation.append(text.data(), static_cast<qsizetype>(text.size()));
  }
  std::optional<platform::WindowHandle> handle;
  ASSERT_TRUE(PumpUntil([&] { return (handle = platform::FindWindow(QStringLiteral("TQorWebServerForm"))).has_value(); }));
  ASSERT_EQ(platform::SendMessage(*handle, {platform::WM_COPYDATA, 132, operation}, test::kProgressMs), 0);
  ASSERT_EQ(test::Fetch(port, "GET", "/qor/index.html").Status, 200);

  // Without a notification area the close button ends the program as Exit
  // does: the servers stop and the window class is free.
  ASSERT_TRUE(testutil::CloseAsWindowManager(window));
  ASSERT_TRUE(PumpUntil([&] { return program.state() == QProcess::NotRunning; }))
      << "still running after its window was closed";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(test::Fetch(port, "GET", "/qor/index.html").Status, 0);
  EXPECT_FALSE(platform::FindWindow(QStringLiteral("TQorWebServerForm")).has_value());
}

TEST_F(WebServerDesktopTest, BoxesAndTheDialogShowOverTheWindow) {
  test::Site site;
  TQorWebServerForm form;
  TDMain dmain(&form);
  form.SetDataModule(&dmain);
  dmain.ShowMainWindow();
  ASSERT_TRUE(PumpUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }));
  // Centred at the first show; afterwards where the user puts it, also
  // when it shows again.
  EXPECT_LE(Off(form.frameGeometry().center(), ScreenCentre()), 2);
  form.move(30, 40);
  form.hide();
  dmain.ShowMainWindow();
  ASSERT_TRUE(PumpUntil([&] { return form.isVisible() && form.windowHandle()->isExposed(); }));
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(form.pos(), QPoint(30, 40));
  ASSERT_FALSE(form.frameGeometry().contains(ScreenCentre())) << "the test needs the window off the centre";

  // A server whose start fails (another socket listens on its port), selected.
  loopback::Listener busy;
  ASSERT_NE(busy.Port(), 0);
  const QString url = QStringLiteral("http://+:%1/qor").arg(busy.Port());
  form.Controller().SetupServer(url, QString::fromStdString(site.Root()), false);
  form.ListViewServers->setCurrentIndex(form.Controller().Servers().index(0, 0));

  struct Case {
    const char* name;
    QAction* action;
    bool messageBox;  // else the server configuration dialog
  };
  const Case cases[] = {
      {"confirmation to remove the server", form.acRemoveServer, true},
      {"error of a start that fails", form.acStartServer, true},
      {"server configuration dialog", form.acAddServer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.action->isEnabled());
    QRect where;
    QWidget* parent = nullptr;
    bool isBox = false;
    // The modal window is looked at from the event loop it runs, then
    // turned down (No, OK or Cancel: nothing changes).
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!modal || !modal->windowHandle() || !modal->windowHandle()->isExposed()) return;
      look.stop();
      where = modal->frameGeometry();
      parent = modal->parentWidget();
      isBox = qobject_cast<QMessageBox*>(modal) != nullptr;
      modal->reject();
    });
    look.start(20);
    QTimer::singleShot(10000, &look, [&] {
      look.stop();
      if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
    });
    c.action->trigger();
    look.stop();
    ASSERT_TRUE(where.isValid()) << "nothing modal showed";
    EXPECT_EQ(isBox, c.messageBox);
    EXPECT_EQ(parent, &form);
    EXPECT_LE(Off(where.center(), form.frameGeometry().center()), c.messageBox ? 2 : 40)
        << "at " << where.x() << "," << where.y() << " " << where.width() << "x" << where.height() << ", the window at "
        << form.frameGeometry().x() << "," << form.frameGeometry().y() << " " << form.frameGeometry().width() << "x"
        << form.frameGeometry().height() << "; " << form.MemoServersLog->Text().toStdString();
  }
  EXPECT_EQ(form.Controller().Servers().rowCount(), 1) << "every question was turned down";
}

}  // namespace
}  // namespace webserver
