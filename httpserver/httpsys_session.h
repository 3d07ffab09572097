// One server session, URL group and request queue of the kernel HTTP
// service, and the taking of requests from the queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "httpserver/httpsys_context.h"
#include "platform/exception.h"
#include "platform/httpsys/http_api.h"

namespace fulgo {

QOR_DECLARE_EXCEPTION(EHttpSysSessionException, platform::Exception);
QOR_DECLARE_EXCEPTION(EHttpSysWindowsNotSupported, EHttpSysSessionException);

class THttpSysSession {
 public:
  // Initialises the service for server use (EHttpApiException on failure).
  THttpSysSession();
  ~THttpSysSession();
  THttpSysSession(const THttpSysSession&) = delete;
  THttpSysSession& operator=(const THttpSysSession&) = delete;

  void Start();
  void Stop();
  // The next request, or null once the queue was closed. Blocks.
  std::unique_ptr<THttpSysContext> GetContext();
  void SetQueueLength(int Value);

  bool IsListening() const;
  std::uint64_t SessionId() const { return FSessionId; }
  std::uint64_t UrlGroupID() const { return FUrlGroupId; }
  platform::httpsys::HANDLE QueueId() const { return FQueueID; }
  std::vector<std::string>& UrlPrefixes() { return FUrlPrefixes; }

 private:
  mutable std::mutex FControlSection;
  bool FStarted = false;
  std::uint64_t FSessionId = 0;
  std::uint64_t FUrlGroupId = 0;
  // Read by the receive loop without the lock.
  std::atomic<platform::httpsys::HANDLE> FQueueID{0};
  std::vector<std::string> FUrlPrefixes;
  bool FInitialized = false;
};

}  // namespace fulgo
