// The tray module: the notification-area icon with its menu ("Open Qor
// Pravik", "Exit") and the showing and hiding of the main form.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class QWidget;

namespace qor::pk {

class TdmMain : public QObject {
  Q_OBJECT
 public:
  // AMainForm: the form shown and hidden (may be null).
  explicit TdmMain(QWidget* AMainForm, QObject* AParent = nullptr);

  QSystemTrayIcon& TrayIcon() { return FTrayIcon; }
  QAction& OpenWindowAction() { return FOpenWindow; }
  QAction& ExitAction() { return FExit; }
  // Whether the desktop has a notification area for the icon.
  bool TrayAvailable() const;

 public slots:
  // To the tray; minimized instead where there is no notification area.
  void HideMainWindow();
  void ShowMainWindow();

 private:
  void TrayActivated(QSystemTrayIcon::ActivationReason AReason);

  QWidget* FMainForm;
  QAction FOpenWindow;
  QAction FExit;
  QMenu FMenu;
  QSystemTrayIcon FTrayIcon;
};

}  // namespace qor::pk
