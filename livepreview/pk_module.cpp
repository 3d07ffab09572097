/*
 * Draws the tray icon, builds its Open and Exit menu, and moves the main form between the screen
 * and the tray. Hiding the form shows the icon, and showing the form hides the icon again. Without
 * a notification area, hiding minimizes the form instead. Exit ends the event loop directly
 * instead of closing windows.
 */
#include "livepreview/pk_module.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace qor::pk {

namespace {

// The tray icon, drawn rather than shipped.
QIcon MakeIcon() {
  // A transparent 32-pixel square; the rounded rectangle leaves a 2-pixel margin on each side.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1e, 0x6f, 0xb8));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(2, 2, 28, 28, 6, 6);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(18);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("P"));
  return QIcon(pixmap);
}

}  // namespace

TdmMain::TdmMain(QWidget* AMainForm, QObject* AParent)
    : QObject(AParent),
      FMainForm(AMainForm),
      FOpenWindow(QStringLiteral("Open Qor Pravik")),
      FExit(QStringLiteral("Exit")) {
  FMenu.addAction(&FOpenWindow);
  FMenu.setDefaultAction(&FOpenWindow);
  FMenu.addAction(&FExit);
  FTrayIcon.setIcon(MakeIcon());
  FTrayIcon.setToolTip(QStringLiteral("Qor Pravik"));
  FTrayIcon.setContextMenu(&FMenu);
  connect(&FOpenWindow, &QAction::triggered, this, &TdmMain::ShowMainWindow);
  // exit, not quit: quit asks the windows to close first, and the main form
  // only hides.
  connect(&FExit, &QAction::triggered, this, [] { QCoreApplication::exit(0); });
  connect(&FTrayIcon, &QSystemTrayIcon::activated, this, &TdmMain::TrayActivated);
}

void TdmMain::TrayActivated(QSystemTrayIcon::ActivationReason AReason) {
  if (AReason == QSystemTrayIcon::DoubleClick) ShowMainWindow();
}

bool TdmMain::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TdmMain::HideMainWindow() {
  // A module without a form makes both slots do nothing.
  if (FMainForm == nullptr) return;
  // Without a notification area a hidden window could not be reached again.
  if (!TrayAvailable()) {
    // Minimized rather than hidden, the window stays reachable without an icon.
    FMainForm->showMinimized();
    return;
  }
  FMainForm->hide();
  FTrayIcon.show();
}

void TdmMain::ShowMainWindow() {
  if (FMainForm == nullptr) return;
  FTrayIcon.hide();
  // Clears only the minimized flag, so a window maximized before it was minimized comes back
  // maximized.
  FMainForm->setWindowState(FMainForm->windowState() & ~Qt::WindowMinimized);
  FMainForm->show();
  FMainForm->raise();
  FMainForm->activateWindow();
}

}  // namespace qor::pk
