// Reading the kernel's request record into the framework's request.
#include "httpserver/httpsys_context.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "httpserver/httpsys_api.h"
#include "httpserver/uri.h"
#include "httpserver/win_socket.h"

namespace fulgo {

namespace hs = platform::httpsys;

namespace {

// Method texts of the verb values 3 to 19.
const char* const kVerbTexts[] = {"OPTIONS", "GET",  "HEAD",     "POST",      "PUT",   "DELETE", "TRACE",
                                  "CONNECT", "TRACK", "MOVE",    "COPY",      "PROPFIND", "PROPPATCH",
                                  "MKCOL",   "LOCK",  "UNLOCK",  "SEARCH"};

std::string Text(const char* p, std::size_t n) { return p == nullptr ? std::string() : std::string(p, n); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

THttpSysRequest::THttpSysRequest(THttpSysContext& Context, THttpSysRequestBuffer RequestBuffer)
    : FContext(Context),
      FRequestBuffer(std::move(RequestBuffer)),
      FReq(reinterpret_cast<const hs::HTTP_REQUEST*>(FRequestBuffer->data())) {}

std::string THttpSysRequest::Method() const {
  if (FReq->Verb == hs::HttpVerbUnknown) return Text(FReq->pUnknownVerb, FReq->UnknownVerbLength);
  if (FReq->Verb >= hs::HttpVerbOPTIONS && FReq->Verb <= hs::HttpVerbSEARCH)
    return kVerbTexts[FReq->Verb - hs::HttpVerbOPTIONS];
  return {};
}

std::string THttpSysRequest::FullUrl() const {
  std::string url = Text(FReq->pRawUrl, FReq->RawUrlLength);
  if (TUri::HasScheme(url)) return url;
  if (!url.empty() && url.front() != '/') url.insert(url.begin(), '/');
  const hs::HTTP_KNOWN_HEADER& host = FReq->Headers.KnownHeaders[hs::HttpHeaderHost];
  std::string scheme = FReq->pSslInfo != nullptr ? "https" : "http";
  return scheme + "://" + Text(host.pRawValue, host.RawValueLength) + url;
}

std::string THttpSysRequest::RemoteIp() const { return SockAddrToString(FReq->Address.pRemoteAddress); }

void THttpSysRequest::FillHeaders(THttpHeaders& Headers) const {
  Headers.Clear();
  for (int id = 0; id < hs::HttpHeaderRequestMaximum; ++id) {
    const hs::HTTP_KNOWN_HEADER& header = FReq->Headers.KnownHeaders[id];
    if (header.RawValueLength > 0) Headers.SetValue(HttpKnownRequestHeaders[id], Text(header.pRawValue, header.RawValueLength));
  }
  for (int i = 0; i < FReq->Headers.UnknownHeaderCount; ++i) {
    const hs::HTTP_UNKNOWN_HEADER& header = FReq->Headers.pUnknownHeaders[i];
    Headers.SetValue(Lower(Text(header.pName, header.NameLength)), Text(header.pRawValue, header.RawValueLength));
  }
}

int64_t THttpSysRequestStream::InternalRead(void* Buffer, int64_t Count) {
  THttpSysContext& context = FRequest.Context();
  int64_t total = 0;
  while (Count - total > 0) {
    hs::ULONG read = 0;
    auto room = static_cast<hs::ULONG>(std::min<int64_t>(Count - total, std::numeric_limits<hs::ULONG>::max()));
    hs::ULONG code = hs::HttpReceiveRequestEntityBody(context.QueueId(), context.ContextId(),
                                                      hs::HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER,
                                                      static_cast<char*>(Buffer) + total, room, &read, nullptr);
    total += read;
    if (code == hs::ERROR_HANDLE_EOF) break;
    HttpCheck(code);
    if (read == 0) break;
  }
  return total;
}

THttpSysContext::THttpSysContext(THttpSysRequestBuffer RequestBuffer, hs::HANDLE QueueId) : FQueueId(QueueId) {
  const auto* raw = reinterpret_cast<const hs::HTTP_REQUEST*>(RequestBuffer->data());
  FContextId = raw->RequestId;
  FConnectionId = raw->ConnectionId;
  FSysRequest = std::make_unique<THttpSysRequest>(*this, std::move(RequestBuffer));
  FRequest = std::make_unique<THttpServerRequest>();
  FRequest->SetMethod(FSysRequest->Method());
  FRequest->SetRawUri(FSysRequest->FullUrl());
  if (FSysRequest->MinorVersion() == 0) FRequest->SetProtocol("HTTP/1.0");
  FSysRequest->FillHeaders(FRequest->Headers());
  FRequest->SetContentStream(std::make_unique<THttpSysRequestStream>(*FSysRequest, FRequest->ContentLength()));
  FRequest->SetExtraInfo(std::make_shared<THttpSysRequestExtraInfo>(*FSysRequest));
  FResponse = std::make_unique<THttpSysResponse>(*this);
}

THttpSysContext::~THttpSysContext() {
  // Leaving the request unanswered would hold its connection until the
  // queue closes.
  if (FResponse && !FResponse->Completed()) hs::HttpCancelHttpRequest(FQueueId, FContextId, nullptr);
  FRequest.reset();
  FSysRequest.reset();
  FResponse.reset();
}

}  // namespace fulgo
