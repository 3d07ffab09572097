/*
 * The main window over a TWebServerController: it builds the actions, menus, tool bar, server list
 * and log memo, and routes each user action to a controller call through Guarded. Guarded turns an
 * exception into a log line and, while the window is visible, an error box. The list shows the
 * controller's own model, and the controller decides which actions are enabled for the selected
 * row. That enabling is recomputed after every guarded action, on selection and row changes, after
 * each window message and every 500 ms.
 */
#include "webserver/ufmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <exception>

#include "platform/format.h"
#include "webserver/udmain.h"
#include "webserver/ufconfig.h"

namespace webserver {

TQorWebServerForm::TQorWebServerForm(QWidget* Parent) : QMainWindow(Parent) {
  setWindowTitle(QStringLiteral("Qor WebServer"));
  resize(706, 246);
  CreateActions();
  CreateMenus();

  MemoServersLog = new TLogView();
  SetUpLogMemo(MemoServersLog);

  // FormCreate: the manager, with the memo on its logger.
  QPointer<TLogView> memo = MemoServersLog;
  FController = std::make_unique<TWebServerController>([memo](const QStringList& lines) {
    if (memo) AppendLogLines(memo, lines);
  });
  FController->LogSink()->SetDropShown([memo] {
    if (memo) DropLogLines(memo);
  });
  FController->SetShowConfigDialog([this](TWebServerConfig& config) { return ShowConfigDialog(config); });
  FController->SetConfirm([this](const QString& title, const QString& message, TDialogButton button) {
    return TDialogUtils::Confirmation(title, message, button, this);
  });

  ListViewServers = new QTreeView();
  // The model belongs to the controller and the view only borrows it, which is why the destructor
  // detaches it before resetting the controller.
  ListViewServers->setModel(&FController->Servers());
  ListViewServers->setRootIsDecorated(false);
  ListViewServers->setItemsExpandable(false);
  ListViewServers->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewServers->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewServers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewServers->setColumnWidth(TWebServerController::colBaseUrl, 200);
  ListViewServers->setColumnWidth(TWebServerController::colRootDir, 400);
  ListViewServers->setColumnWidth(TWebServerController::colStatus, 70);
  ListViewServers->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListViewServers, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { Guarded(QStringLiteral("Menu"), [&] { PopupMenu1->popup(ListViewServers->viewport()->mapToGlobal(at)); }); });
  connect(ListViewServers->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { Guarded(QStringLiteral("Selection"), [this] { UpdateActions(); }); });
  connect(FController.get(), &TWebServerController::RowsChanged, this,
          [this] { Guarded(QStringLiteral("Update"), [this] { UpdateActions(); }); });

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->addWidget(ListViewServers);
  splitter->addWidget(MemoServersLog);
  splitter->setSizes({138, 100});
  setCentralWidget(splitter);
  StatusBar1 = new QStatusBar();
  setStatusBar(StatusBar1);

  // The enabling rules also follow servers whose loop ended by itself.
  connect(&FUpdateTimer, &QTimer::timeout, this, [this] {
    Guarded(QStringLiteral("Update"), [this] {
      FController->RefreshAll();
      UpdateActions();
    });
  });
  FUpdateTimer.start(500);
  UpdateActions();
}

TQorWebServerForm::~TQorWebServerForm() {
  // FormDestroy: every server stops and goes before the memo does.
  FUpdateTimer.stop();
  // Detached first so the view does not touch the model while the controller that owns it is being
  // destroyed.
  ListViewServers->setModel(nullptr);
  FController.reset();
}

void TQorWebServerForm::CreateActions() {
  QStyle* style = QApplication::style();
  acAddServer = new QAction(style->standardIcon(QStyle::SP_FileDialogNewFolder), QStringLiteral("Add"), this);
  acRemoveServer = new QAction(style->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Remove"), this);
  acStartServer = new QAction(style->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("Start"), this);
  acStopServer = new QAction(style->standardIcon(QStyle::SP_MediaStop), QStringLiteral("Stop"), this);
  acExit = new QAction(QStringLiteral("Exit"), this);
  acRemoveAll = new QAction(QStringLiteral("Remove All Servers"), this);
  const QString programFolder = QApplication::applicationDirPath();
  connect(acAddServer, &QAction::triggered, this, [this, programFolder] {
    Guarded(QStringLiteral("Add"), [&] { FController->AddServerWithDialog(programFolder); });
  });
  connect(acRemoveServer, &QAction::triggered, this, [this] {
    Guarded(QStringLiteral("Remove"), [this] { FController->ConfirmRemoveServer(GetSelectedBaseUrl()); });
  });
  connect(acStartServer, &QAction::triggered, this, [this] {
    Guarded(QStringLiteral("Start"), [this] { FController->StartServerItem(GetSelectedBaseUrl()); });
  });
  connect(acStopServer, &QAction::triggered, this, [this] {
    Guarded(QStringLiteral("Stop"), [this] { FController->StopServerItem(GetSelectedBaseUrl()); });
  });
  connect(acRemoveAll, &QAction::triggered, this,
          [this] { Guarded(QStringLiteral("Remove All Servers"), [this] { FController->RemoveAllServers(); }); });
  // exit, not quit: quit asks the windows to close, and they only hide.
  connect(acExit, &QAction::triggered, this, [this] { Guarded(QStringLiteral("Exit"), [] { QApplication::exit(0); }); });
}

void TQorWebServerForm::CreateMenus() {
  // The menu, tool bar and popup share the same QAction objects, so enabling an action in
  // UpdateActions changes it in all three places; Remove All Servers appears only in the popup.
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  file->addAction(acExit);
  QMenu* server = menuBar()->addMenu(QStringLiteral("Server"));
  server->addAction(acAddServer);
  server->addAction(acRemoveServer);
  server->addSeparator();
  server->addAction(acStartServer);
  server->addAction(acStopServer);

  MainToolBar = addToolBar(QStringLiteral("MainToolBar"));
  MainToolBar->setIconSize(QSize(24, 24));
  MainToolBar->setMovable(false);
  MainToolBar->addAction(acAddServer);
  MainToolBar->addAction(acRemoveServer);
  MainToolBar->addSeparator();
  MainToolBar->addAction(acStartServer);
  MainToolBar->addAction(acStopServer);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->addAction(acAddServer);
  PopupMenu1->addAction(acRemoveServer);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(acStartServer);
  PopupMenu1->addAction(acStopServer);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(acRemoveAll);
}

template <typename F>
void TQorWebServerForm::Guarded(const QString& Action, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    // A platform::Exception supplies its own message and class name; any other std::exception is
    // reported by what() under the class name Exception.
    const auto* own = dynamic_cast<const platform::Exception*>(&e);
    const QString message = QString::fromUtf8(own ? own->Message().c_str() : e.what());
    // Failures while logging or showing the box are swallowed so that a failing report does not
    // escape the handler.
    try {
      FController->Log(platform::FormatText(QStringLiteral("%s failed: (%s) %s"),
                                            {Action, QString::fromUtf8(own ? own->ClassName() : "Exception"), message}));
      // The error box appears only while the window is visible; while it is hidden in the tray,
      // the failure is only logged.
      if (isVisible()) TDialogUtils::ShowMessage(message, QMessageBox::Critical, this);
    } catch (const std::exception&) {
    }
  }
  // The enabling is refreshed after every action, whether it succeeded or failed.
  try {
    UpdateActions();
  } catch (const std::exception&) {
  }
}

int TQorWebServerForm::GetSelectedRow() const {
  // selectedRows returns the rows whose every column is selected; with row and single selection
  // this is at most one row. With no selection model the result is -1.
  const QModelIndexList rows = ListViewServers->selectionModel()
                                   ? ListViewServers->selectionModel()->selectedRows(TWebServerController::colBaseUrl)
                                   : QModelIndexList();
  return rows.isEmpty() ? -1 : rows.first().row();
}

QString TQorWebServerForm::GetSelectedBaseUrl() const {
  const int row = GetSelectedRow();
  // An empty string stands for no selection, and it is what the start, stop and remove calls
  // receive in that case.
  return row < 0 ? QString() : FController->Servers().item(row, TWebServerController::colBaseUrl)->text();
}

void TQorWebServerForm::UpdateActions() {
  // Returns early once the destructor has reset the controller. Add and Exit are not set here, so
  // they stay enabled.
  if (!FController) return;
  const TWebServerController::TActionsEnabled enabled = FController->ActionsEnabled(GetSelectedRow());
  acRemoveServer->setEnabled(enabled.Remove);
  acStartServer->setEnabled(enabled.Start);
  acStopServer->setEnabled(enabled.Stop);
  acRemoveAll->setEnabled(enabled.RemoveAll);
}

bool TQorWebServerForm::ShowConfigDialog(TWebServerConfig& AConfig) {
  TFConfig dialog(AConfig, this);
  // The dialog writes into AConfig only when Ok succeeds, so true means the config now holds the
  // user's values.
  return dialog.exec() == QDialog::Accepted;
}

std::int64_t TQorWebServerForm::WMCopyData(const platform::WindowMessage& Message) {
  const std::int64_t result = FController->WMCopyData(Message);
  // Recomputed at once rather than at the next timer tick.
  UpdateActions();
  return result;
}

void TQorWebServerForm::showEvent(QShowEvent* Event) {
  // Centred on its screen the first time it shows; afterwards it stays
  // where the user put it.
  if (!FShownBefore && !Event->spontaneous()) {
    FShownBefore = true;
    if (const QScreen* at = screen()) {
      const QRect area = at->availableGeometry();
      // Before the first show the frame size may not yet include decorations; expandedTo keeps it
      // at least the client size. For example, an available area from (0,0) of size 1920x1040 has
      // its centre at (959,519), so a 706x246 frame moves to (606,396).
      const QSize frame = frameGeometry().size().expandedTo(size());
      move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
  }
  QMainWindow::showEvent(Event);
}

void TQorWebServerForm::closeEvent(QCloseEvent* Event) {
  // FormClose: the window goes to the tray; the program keeps running.
  // Without a notification area there is no tray to go to, and closing ends
  // the program as Exit does.
  Event->ignore();
  Guarded(QStringLiteral("Close"), [this] {
    if (!FDMain) return;
    if (FDMain->TrayAvailable()) {
      FDMain->HideMainWindow();
    } else {
      // Triggering runs the Exit action's own guarded handler, which ends the event loop with code
      // 0.
      acExit->trigger();
    }
  });
}

void TQorWebServerForm::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  if (Event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)) return;
  // Minimizing hides to the tray as closing does (where there is a tray).
  Guarded(QStringLiteral("Minimize"), [this] {
    // The hide is queued to run after this state change has been handled, and the captured
    // QPointer skips it if the data module is gone by then. Without a tray the window simply stays
    // minimized.
    if (FDMain && FDMain->TrayAvailable()) QTimer::singleShot(0, FDMain, [d = FDMain] { if (d) d->HideMainWindow(); });
  });
}

}  // namespace webserver
