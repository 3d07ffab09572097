/*
 * TDMain owns the tray icon and its menu, and switches between showing that icon and showing the
 * main form. Both a double-click on the icon and Open lead to ShowMainWindow, which hides the icon
 * and restores the form. HideMainWindow does the reverse, or minimizes the form when there is no
 * notification area. Exit ends the event loop with code 0. Each slot runs inside Guarded, so an
 * exception only produces a warning.
 */
#include "webserver/udmain.h"

#include <QApplication>
#include <QStyle>
#include <QtDebug>
#include <exception>

namespace webserver {

namespace {

// Every slot catches: nothing may escape into the event loop.
template <typename F>
void Guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    qWarning("%s failed: %s", what, e.what());
  }
}

}  // namespace

TDMain::TDMain(QWidget* MainForm, QObject* Parent) : QObject(Parent), FMainForm(MainForm) {
  acOpenWindow = new QAction(QStringLiteral("Open Qor Web Server"), this);
  acExit = new QAction(QStringLiteral("Exit"), this);
  // The menu is owned by FPopupMenu rather than by a Qt parent; PopupMenu1 only points to it.
  FPopupMenu = std::make_unique<QMenu>();
  PopupMenu1 = FPopupMenu.get();
  PopupMenu1->addAction(acOpenWindow);
  PopupMenu1->addAction(acExit);
  PopupMenu1->setDefaultAction(acOpenWindow);
  TrayIcon1 = new QSystemTrayIcon(this);
  TrayIcon1->setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  TrayIcon1->setToolTip(QStringLiteral("Qor Web Server"));
  TrayIcon1->setContextMenu(PopupMenu1);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) Guarded("Opening the window", [this] { TrayIcon1DblClick(); });
  });
  connect(acOpenWindow, &QAction::triggered, this, [this] { Guarded("Opening the window", [this] { ShowMainWindow(); }); });
  connect(acExit, &QAction::triggered, this, [] { Guarded("Exit", [] { QApplication::exit(0); }); });
}

TDMain::~TDMain() {
  // The icon goes before the menu it shows.
  delete TrayIcon1;
}

bool TDMain::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TDMain::HideMainWindow() {
  // FMainForm is a QPointer, so once the form is destroyed it reads as null and this does nothing.
  if (!FMainForm) return;
  if (!TrayAvailable()) {
    FMainForm->showMinimized();
    return;
  }
  FMainForm->hide();
  TrayIcon1->setVisible(true);
}

void TDMain::ShowMainWindow() {
  if (!FMainForm) return;
  if (TrayAvailable()) TrayIcon1->setVisible(false);
  FMainForm->showNormal();
  FMainForm->raise();
  FMainForm->activateWindow();
}

void TDMain::TrayIcon1DblClick() { ShowMainWindow(); }

}  // namespace webserver
