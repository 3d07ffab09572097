// The windows over the controller: the configuration dialog's round trip,
// the actions' enabling by selection, closing without a tray.
#include "webserver/ufmain.h"

#include <QScrollBar>
#include <gtest/gtest.h>

#include <QTimer>

#include "tests/webserver/helpers.h"
#include "webserver/udmain.h"
#include "webserver/ufconfig.h"

// Fontconfig keeps caches for the life of the process, which the leak
// checker of sanitized builds reports once widgets draw text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace webserver {
namespace {

TEST(ConfigDialogTest, ShowsTheConfigAndWritesItBackOnlyWithOk) {
  test::EnsureApp();
  TWebServerConfig config;
  config.SetServerUrl(QStringLiteral("http://+:2001/qor"));
  config.SetRoot(QStringLiteral("/srv/site/"));
  config.SetStartServer(true);
  for (const bool ok : {false, true}) {
    TFConfig dialog(config);
    QTimer::singleShot(0, &dialog, [&] {
      EXPECT_EQ(dialog.edServerUrl->text(), config.ServerUrl());
      EXPECT_EQ(dialog.edRootDirectory->text(), config.Root());
      EXPECT_TRUE(dialog.ckStartServer->isChecked());
      EXPECT_FALSE(dialog.ckInstallUrl->isVisible());
      dialog.edServerUrl->setText(QStringLiteral("http://localhost:2002/x"));
      dialog.edRootDirectory->setText(QString());
      (ok ? dialog.btSave : dialog.btCancel)->click();
    });
    EXPECT_EQ(dialog.exec(), ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(config.ServerUrl(), ok ? QStringLiteral("http://localhost:2002/x") : QStringLiteral("http://+:2001/qor"));
    EXPECT_EQ(config.Root(), ok ? QString() : QStringLiteral("/srv/site/"));
  }
}

TEST(MainFormTest, ActionsFollowTheSelectionAndClosingWithoutATrayEndsTheProgram) {
  test::EnsureApp();
  test::Site site;
  const std::uint16_t port = loopback::FreePort();
  const QString url = QStringLiteral("http://127.0.0.1:%1/qor").arg(port);
  TQorWebServerForm form;
  TDMain dmain(&form);
  form.SetDataModule(&dmain);
  form.show();
  EXPECT_TRUE(form.acAddServer->isEnabled());
  EXPECT_FALSE(form.acRemoveServer->isEnabled());
  EXPECT_FALSE(form.acRemoveAll->isEnabled());

  form.Controller().SetupServer(url, QString::fromStdString(site.Root()), true);
  EXPECT_TRUE(form.acRemoveAll->isEnabled());
  EXPECT_FALSE(form.acStartServer->isEnabled());  // nothing selected
  form.ListViewServers->setCurrentIndex(form.Controller().Servers().index(0, 0));
  EXPECT_EQ(form.GetSelectedBaseUrl(), url);
  EXPECT_TRUE(form.acRemoveServer->isEnabled());
  EXPECT_FALSE(form.acStartServer->isEnabled());
  EXPECT_TRUE(form.acStopServer->isEnabled());
  form.acStopServer->trigger();
  EXPECT_FALSE(form.Controller().ServerManager().ServerIsRunning(url.toStdString()));
  EXPECT_TRUE(form.acStartServer->isEnabled());
  EXPECT_FALSE(form.acStopServer->isEnabled());
  EXPECT_TRUE(form.MemoServersLog->Text().contains("Server stopped: " + url));

  // Without a notification area (none offscreen) closing ends the program
  // as Exit does: the event loop ends with 0. The form is not closed on
  // the way; its servers stop when it goes.
  ASSERT_FALSE(dmain.TrayAvailable());
  form.acStartServer->trigger();
  bool timedOut = false;
  QTimer::singleShot(0, &form, [&] { form.close(); });
  QTimer::singleShot(8000, &form, [&] {
    timedOut = true;
    QCoreApplication::exit(2);
  });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(timedOut) << "closing did not end the event loop";
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.Controller().ServerManager().ServerIsRunning(url.toStdString()));
}

TEST(MainFormTest, TheLogMemoKeepsItsLastLinesAndFollowsTheStream) {
  test::EnsureApp();
  TQorWebServerForm form;
  form.show();
  TLogView* memo = form.MemoServersLog;
  EXPECT_TRUE(memo->font().fixedPitch());
  QStringList lines;
  for (int i = 0; i < kLogMemoLines + 10; ++i) lines << QStringLiteral("line %1").arg(i);
  for (qsizetype at = 0; at < lines.size(); at += 64) AppendLogLines(memo, lines.mid(at, 64));
  EXPECT_EQ(memo->LineCount(), kLogMemoLines);
  EXPECT_EQ(memo->Line(0), QStringLiteral("line 10"));
  EXPECT_EQ(memo->Line(kLogMemoLines - 1), QStringLiteral("line %1").arg(kLogMemoLines + 9));
  // The view shows the last line at its bottom within a frame.
  QScrollBar* bar = memo->verticalScrollBar();
  EXPECT_TRUE(test::PumpUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  EXPECT_EQ(memo->TopLine() + memo->VisibleRows(), kLogMemoLines);
}

}  // namespace
}  // namespace webserver
