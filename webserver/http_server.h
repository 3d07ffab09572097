// The servers of the development web server: TWebServer serves one folder
// under one base URL; TWebServerManager keeps them by base URL (letter case
// ignored). Used from the user-interface thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "httpserver/httpsys_server.h"
#include "httpserver/module_static.h"
#include "platform/exception.h"
#include "webserver/logging.h"

namespace webserver {

QOR_DECLARE_EXCEPTION(EServerException, platform::Exception);
// A base URL that the manager does not list.
QOR_DECLARE_EXCEPTION(EListError, platform::Exception);

// The longest base URL: that of the longest request target the service
// takes (it answers longer ones itself), so that the path of a longer base
// could hardly be asked for.
constexpr std::size_t kMaxBaseUrlBytes = 8 * 1024;

// EServerException, at once and with a short message, for a root folder
// that no path can be (longer than a path or with a name longer than a
// file name can be) and for a base URL longer than kMaxBaseUrlBytes: such
// texts (sent by another program) would otherwise be kept, shown and
// logged whole.
void CheckRootDir(std::string_view ARootDir);
void CheckBaseUrl(std::string_view ABaseUrl);

class TWebServer {
 public:
  // Stopped after construction. Failures of the session or of the base
  // URL pass to the caller.
  TWebServer(const std::string& ABaseUrl, const std::string& ARootDir);
  // Stops a running server (without a log line) and frees it.
  ~TWebServer();
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;

  // Each logs to Logger, and only when it changed something.
  void Start();
  void Stop();
  void SetRootDir(const std::string& ARootDir);

  bool IsRunning() const { return FHttpSysServer->IsRunning(); }
  const std::string& BaseUrl() const;
  std::string RootDir() const { return FModule->RootDir(); }
  const std::shared_ptr<ILogger>& Logger() const { return FLogger; }

 private:
  std::unique_ptr<fulgo::THttpSysServer> FHttpSysServer;
  fulgo::TStaticModule* FModule = nullptr;  // owned by the server's dispatcher
  std::shared_ptr<ILogger> FLogger;
};

class TWebServerManager {
 public:
  TWebServerManager();
  ~TWebServerManager();
  TWebServerManager(const TWebServerManager&) = delete;
  TWebServerManager& operator=(const TWebServerManager&) = delete;

  // EServerException when the base URL is listed; the new server is not
  // started.
  TWebServer& AddServer(const std::string& ABaseUrl, const std::string& ARootDir);
  // EListError when the base URL is not listed.
  void UpdateServer(const std::string& ABaseUrl, const std::string& ANewRootDir);
  TWebServer& AddOrUpdateServer(const std::string& ABaseUrl, const std::string& ARootDir);
  void RemoveServer(const std::string& ABaseUrl);
  void Clear();

  bool ContainsServer(const std::string& ABaseUrl) const;
  bool ServerIsRunning(const std::string& ABaseUrl) const;
  int ServersCount() const { return static_cast<int>(FServers.size()); }
  // Null when not listed.
  TWebServer* FindServer(const std::string& ABaseUrl) const;
  void StartServer(const std::string& ABaseUrl);
  void StopServer(const std::string& ABaseUrl);
  const std::shared_ptr<ILogger>& Logger() const { return FLogger; }

  // The key under which a base URL is kept: the URL with letter case folded.
  static std::string FoldKey(std::string_view ABaseUrl);

 private:
  std::map<std::string, std::unique_ptr<TWebServer>> FServers;
  std::shared_ptr<ILogger> FLogger;
};

}  // namespace webserver
