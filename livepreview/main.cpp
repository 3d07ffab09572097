// QorPravikVcl: the live-preview tray program.
#include <QApplication>

#include <cstdio>
#include <memory>

#include "compiler/log.h"
#include "livepreview/pk_main.h"
#include "livepreview/pk_module.h"
#include "livepreview/pk_register.h"
#include "platform/display.h"
#include "platform/process.h"
#include "platform/termination_signals.h"
#include "platform/window_messages.h"

namespace {

// The exit code of a start that ends because another instance runs.
constexpr int kAlreadyRunning = 3;

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file size limit fails as on a full disk, and the
  // build says so, rather than ending the program with its output half
  // written. The programs it starts get the signal back.
  platform::IgnoreFileSizeSignal();
  platform::DisplayStartGuard display(QStringLiteral("QorPravikVcl"));
  QApplication application(argc, argv);
  display.Started();
  // Ended by a signal (a session that ends, a service manager, Ctrl+C) as
  // by Exit, from before the first build starts: the build under way is
  // stopped and removes what it staged. exit, not quit: quit asks the
  // windows to close first, and the form only hides.
  platform::OnTerminationSignals(&application, [] { QCoreApplication::exit(0); });
  // The program lives in the tray: a hidden or closed form does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  try {
    qor::pk::TQorPkRegister registration;
    // Given up after the form, whose end lets a compile under way write its
    // last file: until then a new instance must not build beside it.
    std::unique_ptr<platform::WindowClassListener> windowClass;
    qor::pk::TfrmQorPkMain form;
    qor::pk::TdmMain module(&form);
    form.SetModule(&module);
    // Without a notification area the window is the only way to the program.
    if (module.TrayAvailable()) {
      module.TrayIcon().show();
    } else {
      module.ShowMainWindow();
    }
    const int code = QApplication::exec();
    // Gone from the screen at once: a compile under way is let finish
    // before the program ends (the programs it waits on are killed).
    form.hide();
    module.TrayIcon().hide();
    windowClass = form.TakeWindowClass();
    return code;
  } catch (const platform::EWindowClassExists&) {
    // One preview per desktop: a second one would get no editor contents
    // and build the same project into the same folder.
    const QString text = QStringLiteral(
        "QorPravikVcl already runs on this desktop (or is still ending): this start ends; end the other one first");
    std::fprintf(stderr, "%s\n", qPrintable(text));
    qor::web::TQorWebCustomLog::Log(text);
    return kAlreadyRunning;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "QorPravikVcl: %s\n", e.what());
    return 1;
  }
}
