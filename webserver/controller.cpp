/*
 * Keeps a three-column table of servers (base URL, root folder, status) in step with a
 * TWebServerManager, which owns the servers. The first item of each row stores a raw pointer to
 * its TWebServer in Qt::UserRole, and rows are found by scanning for that pointer. The manager and
 * every server the controller adds log through appenders that share one line sink. Asking the user
 * goes through optional callbacks (FShowConfigDialog, FConfirm); when one is unset, the action it
 * guards does nothing. Server-operation window messages add or update servers just as the dialog
 * does.
 */
#include "webserver/controller.h"

#include <exception>

#include "platform/format.h"
#include "webserver/umessage.h"

namespace webserver {

namespace {

std::string Bytes(const QString& text) { return text.toStdString(); }

}  // namespace

// The manager's logger gets an appender on the same sink that SetupServer later gives each new
// server, so all log lines pass through one sink.
TWebServerController::TWebServerController(TUiLineSink::TAppend AppendLine, QObject* Parent,
                                           std::size_t QueuedLines)
    : QObject(Parent),
      FLogSink(std::make_shared<TUiLineSink>(this, std::move(AppendLine), QueuedLines)),
      FServerManager(std::make_unique<TWebServerManager>()) {
  FServers.setHorizontalHeaderLabels({QStringLiteral("Base Url"), QStringLiteral("Root Dir"), QStringLiteral("Status")});
  FServerManager->Logger()->AddAppender(std::make_shared<TMemoLogAppender>(FLogSink));
}

// The manager is reset first, so its servers go away while the sink their appenders write to is
// still open.
TWebServerController::~TWebServerController() {
  FServerManager.reset();
  FLogSink->Close();
}

void TWebServerController::Log(const QString& Message) { FServerManager->Logger()->Log(Bytes(Message)); }

void TWebServerController::AddServerWithDialog(const QString& ProgramFolder) {
  TWebServerConfig config;
  config.SetServerUrl(QStringLiteral("http://+:2001/qor"));
  // The root always ends in a slash: "/opt/qor" becomes "/opt/qor/", and "/opt/qor/" stays as it
  // is.
  config.SetRoot(ProgramFolder.endsWith(u'/') ? ProgramFolder : ProgramFolder + u'/');
  config.SetStartServer(true);
  // No dialog, or a dialog that returns false, means nothing is added.
  if (!FShowConfigDialog || !FShowConfigDialog(config)) return;
  // An existing URL is updated only after a Yes from FConfirm; with no FConfirm set, it is left
  // alone.
  if (FServerManager->ContainsServer(Bytes(config.ServerUrl())) &&
      !(FConfirm && FConfirm(QStringLiteral("Confirmation"),
                             platform::FormatText(QStringLiteral("Server %s already exists. Update the root dir?"),
                                                  {config.ServerUrl()}),
                             TDialogButton::bYes)))
    return;
  SetupServer(config.ServerUrl(), config.Root(), config.StartServer());
}

void TWebServerController::SetupServer(const QString& ABaseUrl, const QString& ARootDir, bool AStart) {
  // One look-up for the whole operation; the server checks the texts.
  bool added = false;
  // added tells a new server from an updated one: only a new server gets a log appender and a
  // table row, while an existing one only has its root and status texts refreshed.
  TWebServer& server = FServerManager->AddOrUpdateServer(Bytes(ABaseUrl), Bytes(ARootDir), &added);
  if (added) {
    server.Logger()->AddAppender(std::make_shared<TMemoLogAppender>(FLogSink));
    AddServerItem(server);
  } else {
    RefreshServerItem(server);
  }
  // Starting comes after the row exists, so the refresh inside StartServerItem can find the row
  // and show its status.
  if (AStart) StartServerItem(server);
}

void TWebServerController::ConfirmRemoveServer(const QString& ABaseUrl) {
  if (!FConfirm || !FConfirm(QStringLiteral("Confirmation"),
                             platform::FormatText(QStringLiteral("Remove Server on BaseUrl %s?"), {ABaseUrl}),
                             TDialogButton::bYes))
    return;
  // The pointer is taken before removal and afterwards only compared by RowOf, never dereferenced.
  // An unknown URL gives null, so no row goes, but RowsChanged is still emitted.
  TWebServer* server = FServerManager->FindServer(Bytes(ABaseUrl));
  FServerManager->RemoveServer(Bytes(ABaseUrl));
  DeleteServerItem(server);
}

void TWebServerController::RemoveAllServers() {
  // Here the default button is No, unlike the single removal.
  if (!FConfirm ||
      !FConfirm(QStringLiteral("Confirmation"), QStringLiteral("Remove all existing servers?"), TDialogButton::bNo))
    return;
  FServerManager->Clear();
  FServers.removeRows(0, FServers.rowCount());
  emit RowsChanged();
}

void TWebServerController::StartServerItem(const QString& ABaseUrl) {
  if (TWebServer* server = FServerManager->FindServer(Bytes(ABaseUrl))) StartServerItem(*server);
}

void TWebServerController::StartServerItem(TWebServer& Server) {
  Server.Start();
  RefreshServerItem(Server);
}

void TWebServerController::StopServerItem(const QString& ABaseUrl) {
  if (TWebServer* server = FServerManager->FindServer(Bytes(ABaseUrl))) {
    server->Stop();
    RefreshServerItem(*server);
  }
}

// In order: a row is selected, it can be started (selected and not running), it is running, and at
// least one server exists. For row -1 only the last can be true.
TWebServerController::TActionsEnabled TWebServerController::ActionsEnabled(int ASelectedRow) const {
  const TWebServer* selected = ServerOfRow(ASelectedRow);
  const bool running = selected && selected->IsRunning();
  return {selected != nullptr, selected && !running, running, FServerManager->ServersCount() > 0};
}

std::int64_t TWebServerController::WMCopyData(const platform::WindowMessage& Message) {
  // Other messages get 0, the same answer as success; only a failure inside returns 1.
  if (Message.Message != platform::WM_COPYDATA || Message.DwData != CopyDataServerOperation) return 0;
  try {
    const TServerOperation operation = DecodeServerOperation(Message.Data);
    // Decoded operations with another id are ignored and still answered 0.
    if (operation.OperationId == static_cast<std::uint8_t>(TOperationId::opAddServer))
      SetupServer(operation.BaseUrl, operation.Root, operation.Start);
    return 0;
  } catch (const platform::Exception& e) {
    Log(platform::FormatText(QStringLiteral("Message processing error: (%s) %s"),
                             {QString::fromUtf8(e.ClassName()), QString::fromStdString(e.Message())}));
  } catch (const std::exception& e) {
    Log(platform::FormatText(QStringLiteral("Message processing error: (%s) %s"),
                             {QStringLiteral("Exception"), QString::fromUtf8(e.what())}));
  }
  return 1;
}

TWebServer* TWebServerController::ServerOfRow(int Row) const {
  if (Row < 0 || Row >= FServers.rowCount()) return nullptr;
  // Row must be in range here; the pointer is the one AddServerItem stored.
  return static_cast<TWebServer*>(FServers.item(Row, colBaseUrl)->data(Qt::UserRole).value<void*>());
}

int TWebServerController::RowOf(const TWebServer* Server) const {
  if (!Server) return -1;
  for (int row = 0; row < FServers.rowCount(); ++row)
    if (ServerOfRow(row) == Server) return row;
  return -1;
}

int TWebServerController::FindRow(const QString& ABaseUrl) const {
  return RowOf(FServerManager->FindServer(Bytes(ABaseUrl)));
}

void TWebServerController::AddServerItem(TWebServer& Server) {
  const QString caption = QString::fromStdString(Server.BaseUrl());
  auto* item = new QStandardItem(caption);
  item->setData(QVariant::fromValue<void*>(&Server), Qt::UserRole);
  item->setEditable(false);
  auto* root = new QStandardItem();
  root->setEditable(false);
  auto* status = new QStandardItem();
  status->setEditable(false);
  status->setTextAlignment(Qt::AlignCenter);
  // The list is kept sorted by caption.
  int row = 0;
  while (row < FServers.rowCount() &&
         FServers.item(row, colBaseUrl)->text().compare(caption, Qt::CaseInsensitive) <= 0)
    ++row;
  FServers.insertRow(row, {item, root, status});
  RefreshServerItem(row);
}

void TWebServerController::DeleteServerItem(TWebServer* Server) {
  const int row = RowOf(Server);
  if (row >= 0) FServers.removeRow(row);
  emit RowsChanged();
}

void TWebServerController::RefreshServerItem(int Row) {
  // Row must be valid and must hold a server pointer, which is dereferenced without a check.
  const TWebServer* server = ServerOfRow(Row);
  FServers.item(Row, colRootDir)->setText(QString::fromStdString(server->RootDir()));
  FServers.item(Row, colStatus)->setText(server->IsRunning() ? QStringLiteral("Running") : QStringLiteral("Stopped"));
  emit RowsChanged();
}

void TWebServerController::RefreshServerItem(const TWebServer& Server) {
  const int row = RowOf(&Server);
  if (row >= 0) RefreshServerItem(row);
}

// Only rows whose status text is out of date are refreshed, such as a server that stopped by
// itself, so RowsChanged fires only when a text changes.
void TWebServerController::RefreshAll() {
  for (int row = 0; row < FServers.rowCount(); ++row) {
    const QString status = ServerOfRow(row)->IsRunning() ? QStringLiteral("Running") : QStringLiteral("Stopped");
    if (FServers.item(row, colStatus)->text() != status) RefreshServerItem(row);
  }
}

}  // namespace webserver
