// The main window: tool bar, list of servers and the log memo over a
// TWebServerController, which does the work.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <memory>

#include "platform/window_messages.h"
#include "webserver/controller.h"
#include "webserver/log_view.h"

namespace webserver {

class TDMain;

class TQorWebServerForm : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr const char* kWindowClass = "TQorWebServerForm";

  explicit TQorWebServerForm(QWidget* Parent = nullptr);
  ~TQorWebServerForm() override;

  void SetDataModule(TDMain* DMain) { FDMain = DMain; }
  TWebServerController& Controller() { return *FController; }
  // The window-message handler of the window class.
  std::int64_t WMCopyData(const platform::WindowMessage& Message);

  QString GetSelectedBaseUrl() const;
  // The selected row of the list, -1 when none.
  int GetSelectedRow() const;

  QToolBar* MainToolBar = nullptr;
  QTreeView* ListViewServers = nullptr;
  TLogView* MemoServersLog = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* acAddServer = nullptr;
  QAction* acRemoveServer = nullptr;
  QAction* acStartServer = nullptr;
  QAction* acStopServer = nullptr;
  QAction* acExit = nullptr;
  QAction* acRemoveAll = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void changeEvent(QEvent* Event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void UpdateActions();
  bool ShowConfigDialog(TWebServerConfig& AConfig);
  // Runs an action; a failure is logged and reported as the default
  // exception handling of a desktop program would.
  template <typename F>
  void Guarded(const QString& Action, F&& f);

  std::unique_ptr<TWebServerController> FController;
  QPointer<TDMain> FDMain;
  QTimer FUpdateTimer;
  bool FShownBefore = false;
};

}  // namespace webserver
