// The running core of the framework: a session of the kernel HTTP service, a
// receive-loop thread that takes each request, and pool threads that hand
// each request to the dispatcher.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "httpserver/httpserver_dispatcher.h"
#include "httpserver/httpserver_module.h"
#include "httpserver/httpsys_context.h"
#include "httpserver/httpsys_session.h"
#include "httpserver/logger.h"
#include "httpserver/sys_threadpool.h"
#include "httpserver/uri.h"
#include "platform/exception.h"
#include "platform/threadpool/event.h"

namespace fulgo {

QOR_DECLARE_EXCEPTION(EHttpSysServerException, platform::Exception);

// The host and port that a URL prefix takes from a base URI: the host as
// written (an IPv6 address with its brackets), the port the URI names or
// its scheme's default. EHttpSysServerException for a port that cannot be
// listened on or brackets that hold no IPv6 address.
struct TPrefixHost {
  std::string Host;
  int Port = 0;
};
TPrefixHost PrefixHost(const TUri& Uri);

class TCustomHttpSysServer {
 public:
  // What the loop thread and the request threads use. They hold it, so a
  // stop whose waits ran out never frees it (or a module) under them.
  struct TShared {
    std::unique_ptr<THttpSysSession> Session;
    TLogger Logger;
    std::atomic<bool> StopRequested{false};
    platform::ManualResetEvent MainEvent{true};
    std::unique_ptr<TThreadPool> ThreadPool;
    THttpDispatcher Dispatcher;
    // Between Start and Stop: a user of the compressed copies.
    bool UsesCopies = false;
  };

  TCustomHttpSysServer();
  virtual ~TCustomHttpSysServer();
  TCustomHttpSysServer(const TCustomHttpSysServer&) = delete;
  TCustomHttpSysServer& operator=(const TCustomHttpSysServer&) = delete;

  void AddModule(std::unique_ptr<THttpServerModule> Module);
  void Start();
  void Stop();
  bool IsRunning() const;

  THttpDispatcher& Dispatcher() { return FShared->Dispatcher; }
  THttpSysSession& Session() { return *FShared->Session; }
  TThreadPool& ThreadPool() { return *FShared->ThreadPool; }
  bool KeepHostInUrlPrefixes() const { return FKeepHostInUrlPrefixes; }
  void SetKeepHostInUrlPrefixes(bool Value) { FKeepHostInUrlPrefixes = Value; }
  const std::shared_ptr<ILogEngine>& LogEngine() const { return FShared->Logger.LogEngine(); }
  void SetLogEngine(std::shared_ptr<ILogEngine> Engine);

  // Hands one request to the dispatcher; runs on a pool thread.
  static void ProcessContext(TShared& Shared, THttpServerContext& Context);

 protected:
  void InternalStart();
  virtual void UpdateUrlPrefixes();
  void WaitForMainLoop();
  // The end of this server's use of the compressed copies.
  void EndCopies();

 private:
  std::shared_ptr<TShared> FShared;
  bool FKeepHostInUrlPrefixes = false;
};

class THttpSysServer : public TCustomHttpSysServer {};

// One request on its way to a pool thread; owns the context.
class TServerWorkItem : public TWorkItemContext {
 public:
  TServerWorkItem(std::shared_ptr<TCustomHttpSysServer::TShared> Server, std::unique_ptr<THttpSysContext> Context)
      : FServer(std::move(Server)), FContext(std::move(Context)) {}
  TCustomHttpSysServer::TShared& Server() const { return *FServer; }
  THttpSysContext& Context() const { return *FContext; }
  // A request of a run that has stopped: its queue has closed, also when
  // the server has started again meanwhile.
  bool OfEndedRun() const;

 private:
  std::shared_ptr<TCustomHttpSysServer::TShared> FServer;
  std::unique_ptr<THttpSysContext> FContext;
};

}  // namespace fulgo
