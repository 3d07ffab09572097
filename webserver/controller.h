// The work behind the main window: the server manager, the rows of the
// server list, the log and the server-operation message. The window only
// shows it and forwards to it; tests drive it without a window.
#pragma once

#include <QObject>
#include <QStandardItemModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/window_messages.h"
#include "webserver/config.h"
#include "webserver/http_server.h"
#include "webserver/memo_log_appender.h"
#include "webserver/utils_dialog.h"

namespace webserver {

class TWebServerController : public QObject {
  Q_OBJECT
 public:
  using TConfirm = std::function<bool(const QString& ATitle, const QString& AMessage, TDialogButton ADefault)>;
  using TShowConfigDialog = std::function<bool(TWebServerConfig& AConfig)>;

  enum TColumn { colBaseUrl = 0, colRootDir = 1, colStatus = 2 };

  // AppendLine shows finished log lines (on this object's thread); lines
  // of other threads wait to be shown in a queue of at most QueuedLines,
  // the newest ones.
  explicit TWebServerController(TUiLineSink::TAppend AppendLine, QObject* Parent = nullptr,
                                std::size_t QueuedLines = kLogMemoLines);
  // Stops and frees every server, then closes the log.
  ~TWebServerController() override;

  void SetConfirm(TConfirm Confirm) { FConfirm = std::move(Confirm); }
  void SetShowConfigDialog(TShowConfigDialog Show) { FShowConfigDialog = std::move(Show); }

  TWebServerManager& ServerManager() { return *FServerManager; }
  QStandardItemModel& Servers() { return FServers; }
  const std::shared_ptr<TUiLineSink>& LogSink() const { return FLogSink; }

  // The actions of the window. The root offered by the add dialog is
  // ProgramFolder.
  void AddServerWithDialog(const QString& ProgramFolder);
  void SetupServer(const QString& ABaseUrl, const QString& ARootDir, bool AStart);
  void ConfirmRemoveServer(const QString& ABaseUrl);
  void RemoveAllServers();
  void StartServerItem(const QString& ABaseUrl);
  void StopServerItem(const QString& ABaseUrl);

  // Enabling rules of the actions for the selected row (-1: none), read
  // from the row's server without a look-up.
  struct TActionsEnabled {
    bool Remove = false;
    bool Start = false;
    bool Stop = false;
    bool RemoveAll = false;
  };
  TActionsEnabled ActionsEnabled(int ASelectedRow) const;

  // A window message to the main window: the server operation (dwData 132)
  // gives 0 when carried out, 1 when it failed (with a log line); any other
  // message gets the default answer 0.
  std::int64_t WMCopyData(const platform::WindowMessage& Message);

  // The row of the server listed under the base URL, -1 when none.
  int FindRow(const QString& ABaseUrl) const;
  // The server of a row; null for a row that is not there.
  TWebServer* ServerOfRow(int Row) const;
  // The status column of every row, for servers whose loop ended by itself.
  void RefreshAll();

  // Logs to the manager's logger (and so to the memo).
  void Log(const QString& Message);

 signals:
  void RowsChanged();

 private:
  void AddServerItem(TWebServer& Server);
  void DeleteServerItem(TWebServer* Server);
  void RefreshServerItem(int Row);
  // The row of the server, whatever the letter case of the URL it was found by.
  void RefreshServerItem(const TWebServer& Server);
  void StartServerItem(TWebServer& Server);
  int RowOf(const TWebServer* Server) const;

  std::shared_ptr<TUiLineSink> FLogSink;
  std::unique_ptr<TWebServerManager> FServerManager;
  QStandardItemModel FServers;
  TConfirm FConfirm;
  TShowConfigDialog FShowConfigDialog;
};

}  // namespace webserver
