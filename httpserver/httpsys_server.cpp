// Start, receive loop, work items and stop of the server. The loop thread
// and the pool threads hold the shared part of the server, never the server.
#include "httpserver/httpsys_server.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "httpserver/compressed_copies.h"
#include "httpserver/deferred_answer.h"
#include "httpserver/httpsys_api.h"
#include "httpserver/win_socket.h"
#include "platform/core/format_bytes.h"
#include "platform/threadpool/thread_pool.h"

namespace fulgo {

namespace {

constexpr int kStartWait = 15000;
constexpr int kMainLoopWait = 15000;

// Shared by InternalStart and the loop's thread for as long as either needs it.
struct TLoopState {
  std::unique_ptr<THttpSysContext> C;
  std::shared_ptr<platform::ManualResetEvent> StartEvent;
  std::shared_ptr<TCustomHttpSysServer::TShared> Self;
};

void ProcessWorkItem(std::unique_ptr<TWorkItemContext> Item);

void ReceiveLoop(const std::shared_ptr<TLoopState>& state) {
  pthread_setname_np(pthread_self(), "qor-receive");
  TCustomHttpSysServer::TShared& self = *state->Self;
  // A stop that came first: the loop never ran.
  if (self.StopRequested) return;
  // Reset before signalling, so a stop after the start finds it reset.
  self.MainEvent.Reset();
  state->StartEvent->Set();
  bool failed = false;
  try {
    // Take requests until a stop is requested.
    while (!self.StopRequested) {
      try {
        state->C = self.Session->GetContext();
        if (!state->C) continue;
        if (self.StopRequested) {
          state->C.reset();  // arrived after the stop began: not answered
          continue;
        }
        std::unique_ptr<TWorkItemContext> item = std::make_unique<TServerWorkItem>(state->Self, std::move(state->C));
        if (!self.ThreadPool->QueueUserWorkItem(item, ProcessWorkItem)) {
          item.reset();
          throw EHttpSysServerException(platform::FormatBytes(
              "Thread Pool Error: %s", {platform::httpsys::ErrorMessage(platform::QorThreadPoolLastError())}));
        }
      } catch (const platform::Exception& e) {
        self.Logger.Log(platform::FormatBytes("Leaving main server loop by exception. %s: %s", {e.ClassName(), e.Message()}));
        throw;
      } catch (const std::exception& e) {
        self.Logger.Log(platform::FormatBytes("Leaving main server loop by exception. %s: %s", {"Exception", e.what()}));
        throw;
      }
    }
  } catch (...) {
    // The exception ended the loop; it must not end the process as well.
    failed = true;
  }
  // A loop that failed stops the session itself. A loop ended by a stop
  // leaves that to the stop, which closes the queue only after the requests
  // in progress have answered: closed now, their answers would be lost.
  if (failed || !self.StopRequested) {
    try {
      self.Session->Stop();
    } catch (const std::exception& e) {
      self.Logger.Log(platform::FormatBytes("Leaving main server loop by exception. %s: %s", {"Exception", e.what()}));
    }
  }
  self.MainEvent.Set();
}

void ProcessWorkItem(std::unique_ptr<TWorkItemContext> Item) {
  // Frees the item, and with it the context, once the answer is complete.
  auto* item = static_cast<TServerWorkItem*>(Item.get());
  if (item->OfEndedRun()) return;
  TCustomHttpSysServer::ProcessContext(item->Server(), item->Context());
  if (item->Context().Response().Deferred()) {
    Item.release();
    DeferAnswer(std::unique_ptr<TServerWorkItem>(item));
  }
}

}  // namespace

TPrefixHost PrefixHost(const TUri& Uri) {
  // A port that cannot be listened on stops the start before anything
  // listens, rather than being registered as some other port (an empty or
  // zero port would otherwise be the scheme's default).
  auto port = [&](const TUri& read) {
    if (!read.PortValid())
      throw EHttpSysServerException(platform::FormatBytes(
          "The URL %s names the port \"%s\", which is not a port number from 1 to 65535.",
          {Uri.OriginalUri(), read.PortNamed() ? read.PortText() : std::to_string(read.Port())}));
    return read.Port();
  };
  const std::string& host = Uri.Host();
  if (host.empty() || host.front() != '[') return {host, port(Uri)};
  // The URI ends every host at its first colon, which cuts an address in
  // brackets; a prefix's host ends at the closing bracket. What follows it
  // is read as it would be after any host.
  const std::string authority = Uri.PortNamed() ? host + ':' + Uri.PortText() : host;
  const std::size_t close = authority.find(']');
  const std::size_t end =
      close == std::string::npos ? authority.size() : std::min(authority.find(':', close), authority.size());
  in6_addr address;
  if (close == std::string::npos || close + 1 != end ||
      ::inet_pton(AF_INET6, authority.substr(1, close - 1).c_str(), &address) != 1)
    throw EHttpSysServerException(
        platform::FormatBytes("The URL %s names the host \"%s\", which is not an IPv6 address in brackets.",
                              {Uri.OriginalUri(), authority.substr(0, end)}));
  const std::string scheme = Uri.Scheme().empty() ? std::string() : Uri.Scheme() + "://";
  return {authority.substr(0, end), port(TUri(scheme + "h" + authority.substr(end) + "/"))};
}

bool TServerWorkItem::OfEndedRun() const {
  return FServer->StopRequested || FContext->QueueId() != FServer->Session->QueueId();
}

TCustomHttpSysServer::TCustomHttpSysServer() : FShared(std::make_shared<TShared>()) {
  FShared->Session = std::make_unique<THttpSysSession>();
  FShared->MainEvent.Set();
  FShared->ThreadPool = std::make_unique<TWinThreadPool>();
}

TCustomHttpSysServer::~TCustomHttpSysServer() {
  try {
    Stop();
  } catch (const std::exception& e) {
    FShared->Logger.Log(platform::FormatBytes("Stopping the server failed. %s", {e.what()}));
  }
}

void TCustomHttpSysServer::AddModule(std::unique_ptr<THttpServerModule> Module) {
  FShared->Dispatcher.AddModule(std::move(Module));
}

bool TCustomHttpSysServer::IsRunning() const { return FShared->Session && FShared->Session->IsListening(); }

void TCustomHttpSysServer::SetLogEngine(std::shared_ptr<ILogEngine> Engine) {
  FShared->Logger.SetLogEngine(Engine);
  FShared->Dispatcher.SetLogEngine(std::move(Engine));
}

void TCustomHttpSysServer::Start() {
  if (!IsRunning()) InternalStart();
}

void TCustomHttpSysServer::InternalStart() {
  // A new loop state for this run.
  auto state = std::make_shared<TLoopState>();
  state->Self = FShared;
  // Prefixes, session, pool.
  UpdateUrlPrefixes();
  FShared->Session->Start();
  FShared->ThreadPool->Start();
  if (!FShared->UsesCopies) TCompressedCopies::Instance().Open();
  FShared->UsesCopies = true;
  // The loop thread, which frees itself when the loop ends.
  FShared->StopRequested = false;
  state->StartEvent = std::make_shared<platform::ManualResetEvent>(false);
  std::thread([state] { ReceiveLoop(state); }).detach();
  // Wait until it runs.
  if (!state->StartEvent->WaitFor(kStartWait)) throw EHttpSysServerException("Could not start server main thread");
}

void TCustomHttpSysServer::UpdateUrlPrefixes() {
  InitWinSock();
  std::vector<std::string>& prefixes = FShared->Session->UrlPrefixes();
  prefixes.clear();
  for (const auto& info : FShared->Dispatcher.ModulesInfo()) {
    const TUri& uri = info->BaseUri();
    TPrefixHost host;
    try {
      host = PrefixHost(uri);
    } catch (...) {
      // Nothing listens on a prefix of the others either.
      prefixes.clear();
      throw;
    }
    std::string port = std::to_string(host.Port);
    if (FKeepHostInUrlPrefixes)
      prefixes.push_back(platform::FormatBytes("%s://%s:%d%s", {uri.Scheme(), host.Host, port, uri.OriginalPath()}));
    else
      prefixes.push_back(platform::FormatBytes("%s://+:%d%s", {uri.Scheme(), port, uri.OriginalPath()}));
  }
}

void TCustomHttpSysServer::ProcessContext(TShared& Shared, THttpServerContext& Context) {
  Shared.Dispatcher.DispatchRequest(Context);
}

void TCustomHttpSysServer::WaitForMainLoop() { FShared->MainEvent.WaitFor(kMainLoopWait); }

void TCustomHttpSysServer::Stop() {
  if (!IsRunning()) return EndCopies();
  // Pool threads skip what they have not begun; the loop takes no more.
  FShared->StopRequested = true;
  // Requests in progress get up to StopTimeout.
  FShared->ThreadPool->Stop();
  // Closing the queue ends the loop's pending receive.
  FShared->Session->Stop();
  // The loop's end.
  WaitForMainLoop();
  EndCopies();
  // Answers that waited for those copies were given their last turns when
  // the copies ended: those finish before the server is stopped too.
  FShared->ThreadPool->WaitForAll(FShared->ThreadPool->StopTimeout());
}

void TCustomHttpSysServer::EndCopies() {
  // Nothing the server began runs after it: the copies being made end.
  if (FShared->UsesCopies) TCompressedCopies::Instance().Close();
  FShared->UsesCopies = false;
}

}  // namespace fulgo
