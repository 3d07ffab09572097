// The request context that the receive loop builds for each request of the
// kernel HTTP service: the kernel's HTTP_REQUEST read into the framework's
// request, a body stream over the service, and the response that sends back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "httpserver/httpserver_context.h"
#include "httpserver/httpserver_request.h"
#include "httpserver/httpsys_response.h"
#include "platform/httpsys/http_api.h"

namespace fulgo {

// The bytes a receive filled: the HTTP_REQUEST and all its data. Shared by
// the receive loop and the context; every pointer of the record points into it.
using THttpSysRequestBuffer = std::shared_ptr<std::vector<std::byte>>;

class THttpSysContext;

class THttpSysRequest {
 public:
  THttpSysRequest(THttpSysContext& Context, THttpSysRequestBuffer RequestBuffer);

  THttpSysContext& Context() const { return FContext; }
  const platform::httpsys::HTTP_REQUEST& RawRequest() const { return *FReq; }
  std::string Method() const;
  std::string FullUrl() const;
  int MinorVersion() const { return FReq->Version.MinorVersion; }
  std::string RemoteIp() const;
  void FillHeaders(THttpHeaders& Headers) const;

 private:
  THttpSysContext& FContext;
  THttpSysRequestBuffer FRequestBuffer;
  const platform::httpsys::HTTP_REQUEST* FReq;
};

// The body, read from the service only when a reader asks for it.
class THttpSysRequestStream : public THttpRequestStream {
 public:
  THttpSysRequestStream(THttpSysRequest& Request, int64_t ContentLength)
      : FRequest(Request), FContentLength(ContentLength) {}
  void SetContentLength(int64_t ContentLength) { FContentLength = ContentLength; }

 protected:
  int64_t InternalGetSize() override { return FContentLength; }
  int64_t InternalRead(void* Buffer, int64_t Count) override;

 private:
  THttpSysRequest& FRequest;
  int64_t FContentLength;
};

class THttpSysRequestExtraInfo : public IHttpRequestExtraInfo {
 public:
  explicit THttpSysRequestExtraInfo(THttpSysRequest& SysRequest) : FSysRequest(SysRequest) {}
  std::string GetRemoteIp() override { return FSysRequest.RemoteIp(); }

 private:
  THttpSysRequest& FSysRequest;
};

class THttpSysContext : public THttpServerContext {
 public:
  THttpSysContext(THttpSysRequestBuffer RequestBuffer, platform::httpsys::HANDLE QueueId);
  // Sends nothing; a request whose answer was never completed is given up
  // in the service, which resets its connection.
  ~THttpSysContext() override;
  THttpSysContext(const THttpSysContext&) = delete;
  THttpSysContext& operator=(const THttpSysContext&) = delete;

  std::uint64_t ContextId() const { return FContextId; }
  std::uint64_t ConnectionId() const { return FConnectionId; }
  platform::httpsys::HANDLE QueueId() const { return FQueueId; }
  THttpSysRequest& SysRequest() { return FSysRequest; }

 protected:
  THttpServerRequest& GetRequest() override {
    if (!FFilled) Fill();
    return FRequest;
  }
  THttpServerResponse& GetResponse() override { return FResponse; }

 private:
  // The request's fields from the kernel's record. Done on first use, on
  // the request's own thread: the receive loop, which every request passes,
  // does not spend its time on them, and their texts are made and freed by
  // the same thread.
  void Fill();

  // All parts of the exchange live in the context itself: one allocation
  // for the receive loop to make, and one for a request thread to free.
  platform::httpsys::HANDLE FQueueId = 0;
  std::uint64_t FContextId = 0;
  std::uint64_t FConnectionId = 0;
  THttpSysRequest FSysRequest;
  THttpServerRequest FRequest;
  THttpSysRequestStream FRequestStream;
  THttpSysRequestExtraInfo FExtraInfo;
  THttpSysResponse FResponse;
  bool FFilled = false;
};

}  // namespace fulgo
