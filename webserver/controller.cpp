#include "webserver/controller.h"

#include <exception>

#include "platform/format.h"
#include "webserver/umessage.h"

namespace webserver {

namespace {

std::string Bytes(const QString& text) { return text.toStdString(); }

}  // namespace

TWebServerController::TWebServerController(TUiLineSink::TAppend AppendLine, QObject* Parent,
                                           std::size_t QueuedLines)
    : QObject(Parent),
      FLogSink(std::make_shared<TUiLineSink>(this, std::move(AppendLine), QueuedLines)),
      FServerManager(std::make_unique<TWebServerManager>()) {
  FServers.setHorizontalHeaderLabels({QStringLiteral("Base Url"), QStringLiteral("Root Dir"), QStringLiteral("Status")});
  FServerManager->Logger()->AddAppender(std::make_shared<TMemoLogAppender>(FLogSink));
}

TWebServerController::~TWebServerController() {
  FServerManager.reset();
  FLogSink->Close();
}

void TWebServerController::Log(const QString& Message) { FServerManager->Logger()->Log(Bytes(Message)); }

void TWebServerController::AddServerWithDialog(const QString& ProgramFolder) {
  TWebServerConfig config;
  config.SetServerUrl(QStringLiteral("http://+:2001/qor"));
  config.SetRoot(ProgramFolder.endsWith(u'/') ? ProgramFolder : ProgramFolder + u'/');
  config.SetStartServer(true);
  if (!FShowConfigDialog || !FShowConfigDialog(config)) return;
  if (FServerManager->ContainsServer(Bytes(config.ServerUrl())) &&
      !(FConfirm && FConfirm(QStringLiteral("Confirmation"),
                             platform::FormatText(QStringLiteral("Server %s already exists. Update the root dir?"),
                                                  {config.ServerUrl()}),
                             TDialogButton::bYes)))
    return;
  SetupServer(config.ServerUrl(), config.Root(), config.StartServer());
}

void TWebServerController::SetupServer(const QString& ABaseUrl, const QString& ARootDir, bool AStart) {
  // Before the texts are looked up or shown anywhere.
  CheckBaseUrl(Bytes(ABaseUrl));
  CheckRootDir(Bytes(ARootDir));
  if (FServerManager->ContainsServer(Bytes(ABaseUrl))) {
    FServerManager->UpdateServer(Bytes(ABaseUrl), Bytes(ARootDir));
    RefreshServerItemByUrl(ABaseUrl);
  } else {
    TWebServer& server = FServerManager->AddServer(Bytes(ABaseUrl), Bytes(ARootDir));
    server.Logger()->AddAppender(std::make_shared<TMemoLogAppender>(FLogSink));
    AddServerItem(server);
  }
  if (AStart) StartServerItem(ABaseUrl);
}

void TWebServerController::ConfirmRemoveServer(const QString& ABaseUrl) {
  if (!FConfirm || !FConfirm(QStringLiteral("Confirmation"),
                             platform::FormatText(QStringLiteral("Remove Server on BaseUrl %s?"), {ABaseUrl}),
                             TDialogButton::bYes))
    return;
  TWebServer* server = FServerManager->FindServer(Bytes(ABaseUrl));
  FServerManager->RemoveServer(Bytes(ABaseUrl));
  DeleteServerItem(server);
}

void TWebServerController::RemoveAllServers() {
  if (!FConfirm ||
      !FConfirm(QStringLiteral("Confirmation"), QStringLiteral("Remove all existing servers?"), TDialogButton::bNo))
    return;
  FServerManager->Clear();
  FServers.removeRows(0, FServers.rowCount());
  emit RowsChanged();
}

void TWebServerController::StartServerItem(const QString& ABaseUrl) {
  FServerManager->StartServer(Bytes(ABaseUrl));
  RefreshServerItemByUrl(ABaseUrl);
}

void TWebServerController::StopServerItem(const QString& ABaseUrl) {
  FServerManager->StopServer(Bytes(ABaseUrl));
  RefreshServerItemByUrl(ABaseUrl);
}

bool TWebServerController::CanStart(const QString& ASelected) const {
  return !ASelected.isEmpty() && !FServerManager->ServerIsRunning(Bytes(ASelected));
}

bool TWebServerController::CanStop(const QString& ASelected) const {
  return !ASelected.isEmpty() && FServerManager->ServerIsRunning(Bytes(ASelected));
}

std::int64_t TWebServerController::WMCopyData(const platform::WindowMessage& Message) {
  if (Message.Message != platform::WM_COPYDATA || Message.DwData != CopyDataServerOperation) return 0;
  try {
    const TServerOperation operation = DecodeServerOperation(Message.Data);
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

int TWebServerController::RowOf(const TWebServer* Server) const {
  if (!Server) return -1;
  for (int row = 0; row < FServers.rowCount(); ++row)
    if (FServers.item(row, colBaseUrl)->data(Qt::UserRole).value<void*>() == Server) return row;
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
  auto* server = static_cast<TWebServer*>(FServers.item(Row, colBaseUrl)->data(Qt::UserRole).value<void*>());
  FServers.item(Row, colRootDir)->setText(QString::fromStdString(server->RootDir()));
  FServers.item(Row, colStatus)->setText(server->IsRunning() ? QStringLiteral("Running") : QStringLiteral("Stopped"));
  emit RowsChanged();
}

void TWebServerController::RefreshServerItemByUrl(const QString& ABaseUrl) {
  const int row = FindRow(ABaseUrl);
  if (row >= 0) RefreshServerItem(row);
}

void TWebServerController::RefreshAll() {
  for (int row = 0; row < FServers.rowCount(); ++row) {
    auto* server = static_cast<TWebServer*>(FServers.item(row, colBaseUrl)->data(Qt::UserRole).value<void*>());
    const QString status = server->IsRunning() ? QStringLiteral("Running") : QStringLiteral("Stopped");
    if (FServers.item(row, colStatus)->text() != status) RefreshServerItem(row);
  }
}

}  // namespace webserver
