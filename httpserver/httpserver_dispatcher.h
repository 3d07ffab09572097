// Owns the modules of one server, routes each request to the module with the
// longest matching base path and turns failures into error answers.
#pragma once

#include <memory>
#include <vector>

#include "httpserver/httpserver_module.h"
#include "httpserver/logger.h"
#include "httpserver/uri.h"

namespace fulgo {

class THttpServerModuleInfo {
 public:
  THttpServerModuleInfo(TUri base_uri, std::unique_ptr<TBaseHttpServerModule> module)
      : FModule(std::move(module)), FBaseUri(std::move(base_uri)) {}
  TBaseHttpServerModule& Module() const { return *FModule; }
  const TUri& BaseUri() const { return FBaseUri; }

 private:
  std::unique_ptr<TBaseHttpServerModule> FModule;
  TUri FBaseUri;
};

class THttpDispatcher {
 public:
  THttpDispatcher() = default;
  virtual ~THttpDispatcher() = default;
  THttpDispatcher(const THttpDispatcher&) = delete;
  THttpDispatcher& operator=(const THttpDispatcher&) = delete;

  // Takes ownership; the module gets the dispatcher's current LogEngine.
  void AddModule(std::unique_ptr<THttpServerModule> module);
  void InternalAddModule(TUri base_uri, std::unique_ptr<TBaseHttpServerModule> module);
  void ClearModules() { FModules.clear(); }
  const std::vector<std::unique_ptr<THttpServerModuleInfo>>& ModulesInfo() const { return FModules; }

  // Runs the request and always ends its response, unless part of its body
  // is deferred (the response tells); never raises.
  void DispatchRequest(THttpServerContext& context) noexcept;
  // Produces more of a deferred body (THttpServerResponse::ContinueBody).
  // True when it stopped for room; false once the response is complete or,
  // after a failure, given up. Never raises.
  bool ContinueResponse(THttpServerContext& context) noexcept;
  virtual void DoDispatch(THttpServerContext& context);
  TBaseHttpServerModule* FindModule(const TUri& uri) const;

  bool DetailedErrorResponse() const { return FDetailedErrorResponse; }
  void SetDetailedErrorResponse(bool detailed) { FDetailedErrorResponse = detailed; }
  const std::shared_ptr<ILogEngine>& LogEngine() const { return FLogger.LogEngine(); }
  void SetLogEngine(std::shared_ptr<ILogEngine> engine) { FLogger.SetLogEngine(std::move(engine)); }

 private:
  std::vector<std::unique_ptr<THttpServerModuleInfo>> FModules;
  bool FDetailedErrorResponse = true;
  TLogger FLogger;
};

}  // namespace fulgo
