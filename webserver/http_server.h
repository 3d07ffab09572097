// The servers of the development web server: TWebServer serves one folder
// under one base URL; TWebServerManager keeps them by base URL (letter case
// ignored). Used from the user-interface thread only.
#pragma once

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

class TWebServer {
 public:
  // Stopped after construction. Failures of the session or of the base
  // URL pass to the caller, and EServerException, at once and with a short
  // message, for texts that could not serve as they are (see SetRootDir).
  TWebServer(const std::string& ABaseUrl, const std::string& ARootDir);
  // Stops a running server (without a log line) and frees it.
  ~TWebServer();
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;

  // Each logs to Logger, and only when it changed something.
  void Start();
  void Stop();
  // EServerException, at once and with a short message, for a root folder
  // that no path can be (longer than a path, with a name longer than a file
  // name can be, or holding a NUL); the constructor says the same of the
  // root and of a base URL longer than the longest request target or
  // holding a NUL. Such texts (sent by another program) would otherwise be
  // kept, shown and logged whole, or be cut at the NUL and serve another
  // folder or path.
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
  // The listed server with its new root folder, else a new server; the
  // base URL is looked up once. Added (when given) tells which.
  TWebServer& AddOrUpdateServer(const std::string& ABaseUrl, const std::string& ARootDir, bool* Added = nullptr);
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
  using TServers = std::map<std::string, std::unique_ptr<TWebServer>>;
  // A new server under Key, which is not listed and belongs at Place.
  TWebServer& Add(TServers::iterator Place, std::string Key, const std::string& ABaseUrl,
                  const std::string& ARootDir);

  TServers FServers;
  std::shared_ptr<ILogger> FLogger;
};

}  // namespace webserver
