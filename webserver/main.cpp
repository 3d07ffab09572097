// QorWebServer: the development web server in the notification area.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/display.h"
#include "platform/process.h"
#include "platform/termination_signals.h"
#include "platform/window_messages.h"
#include "webserver/udmain.h"
#include "webserver/ufmain.h"

int main(int argc, char* argv[]) {
  // A compressed copy that grows past the file size limit fails as on a
  // full folder (the file is then compressed as it is sent), rather than
  // ending every server and client with it.
  platform::IgnoreFileSizeSignal();
  const QString windowClass = QString::fromLatin1(webserver::TQorWebServerForm::kWindowClass);
  // One instance per user: a window of the class ends this start.
  try {
    if (platform::FindWindow(windowClass)) return 0;
  } catch (const std::exception&) {
    // The claim below reports what is wrong with the folder.
  }

  platform::DisplayStartGuard display(QStringLiteral("QorWebServer"));
  QApplication app(argc, argv);
  display.Started();
  app.setQuitOnLastWindowClosed(false);
  std::unique_ptr<platform::WindowClassListener> listener;
  try {
    listener = std::make_unique<platform::WindowClassListener>(windowClass);
  } catch (const platform::EWindowClassExists&) {
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QorWebServer: window messages are not received: %s\n", e.what());
  }

  try {
    // Main form, data module, tray icon; the window stays hidden.
    webserver::TQorWebServerForm form;
    webserver::TDMain dmain(&form);
    form.SetDataModule(&dmain);
    if (listener)
      listener->SetHandler([&form](const platform::WindowMessage& message) { return form.WMCopyData(message); });
    // SIGTERM, SIGINT and SIGHUP end the program as "Exit" does, so that
    // every server stops and the window class is given up. exit, not quit:
    // quit would ask the windows, which only hide.
    platform::OnTerminationSignals(&app, [] { QApplication::exit(0); });
    if (dmain.TrayAvailable())
      dmain.TrayIcon1->setVisible(true);
    else
      form.show();
    const int code = app.exec();
    // The class is given up last, once every server has stopped: a new
    // instance then finds its ports free.
    if (listener) listener->SetHandler(nullptr);
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QorWebServer: %s\n", e.what());
    return 1;
  }
}
