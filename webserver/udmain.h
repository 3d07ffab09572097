// The tray side of the program: the notification-area icon with its menu,
// and the switch between tray icon and main window (one of them shows).
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <memory>

namespace webserver {

class TDMain : public QObject {
  Q_OBJECT
 public:
  explicit TDMain(QWidget* MainForm, QObject* Parent = nullptr);
  ~TDMain() override;

  // Without a notification area the window cannot go to the tray: it is
  // minimized instead, so that it can always be reached.
  void HideMainWindow();
  void ShowMainWindow();
  bool TrayAvailable() const;

  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* acOpenWindow = nullptr;
  QAction* acExit = nullptr;

 private:
  void TrayIcon1DblClick();

  QPointer<QWidget> FMainForm;
  std::unique_ptr<QMenu> FPopupMenu;  // a menu without parent widget
};

}  // namespace webserver
