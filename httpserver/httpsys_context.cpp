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

// Copies N bytes from P into an owned string; a null P gives an empty string whatever N is.
std::string Text(const char* p, std::size_t n) { return p == nullptr ? std::string() : std::string(p, n); }

// Same rule as Text, but the view points into the request buffer and is valid only while that
// buffer lives.
std::string_view View(const char* p, std::size_t n) { return p == nullptr ? std::string_view() : std::string_view(p, n); }

}  // namespace

// FRequestBuffer is declared before FReq, so it is set first and FReq points into the moved
// buffer's data; holding the shared buffer keeps every pointer of the record valid for this
// request's life.
THttpSysRequest::THttpSysRequest(THttpSysContext& Context, THttpSysRequestBuffer RequestBuffer)
    : FContext(Context),
      FRequestBuffer(std::move(RequestBuffer)),
      FReq(reinterpret_cast<const hs::HTTP_REQUEST*>(FRequestBuffer->data())) {}

// An unknown verb gives its raw text. A verb from OPTIONS to SEARCH indexes kVerbTexts by its
// distance from OPTIONS, so GET, one past OPTIONS, gives index 1 and "GET". Any other value gives
// an empty string.
std::string THttpSysRequest::Method() const {
  if (FReq->Verb == hs::HttpVerbUnknown) return Text(FReq->pUnknownVerb, FReq->UnknownVerbLength);
  if (FReq->Verb >= hs::HttpVerbOPTIONS && FReq->Verb <= hs::HttpVerbSEARCH)
    return kVerbTexts[FReq->Verb - hs::HttpVerbOPTIONS];
  return {};
}

std::string THttpSysRequest::FullUrl() const {
  const std::string_view url =
      FReq->pRawUrl == nullptr ? std::string_view() : std::string_view(FReq->pRawUrl, FReq->RawUrlLength);
  if (TUri::HasScheme(url)) return std::string(url);
  const hs::HTTP_KNOWN_HEADER& host = FReq->Headers.KnownHeaders[hs::HttpHeaderHost];
  const std::string_view hostText =
      host.pRawValue == nullptr ? std::string_view() : std::string_view(host.pRawValue, host.RawValueLength);
  const std::string_view scheme = FReq->pSslInfo != nullptr ? "https://" : "http://";
  const bool slash = !url.empty() && url.front() != '/';
  std::string full;
  full.reserve(scheme.size() + hostText.size() + (slash ? 1 : 0) + url.size());
  full.append(scheme).append(hostText);
  if (slash) full.push_back('/');
  full.append(url);
  return full;
}

std::string THttpSysRequest::RemoteIp() const { return SockAddrToString(FReq->Address.pRemoteAddress); }

// Non-empty known headers and all unknown ones are counted first, so Reserve sizes the table once.
// Known headers are added first under their lower-case table names, then unknown ones in the
// record's order.
void THttpSysRequest::FillHeaders(THttpHeaders& Headers) const {
  Headers.Clear();
  std::size_t count = static_cast<std::size_t>(FReq->Headers.UnknownHeaderCount);
  for (int id = 0; id < hs::HttpHeaderRequestMaximum; ++id)
    if (FReq->Headers.KnownHeaders[id].RawValueLength > 0) ++count;
  Headers.Reserve(count);
  for (int id = 0; id < hs::HttpHeaderRequestMaximum; ++id) {
    const hs::HTTP_KNOWN_HEADER& header = FReq->Headers.KnownHeaders[id];
    if (header.RawValueLength > 0) Headers.SetValue(HttpKnownRequestHeaders[id], View(header.pRawValue, header.RawValueLength));
  }
  for (int i = 0; i < FReq->Headers.UnknownHeaderCount; ++i) {
    const hs::HTTP_UNKNOWN_HEADER& header = FReq->Headers.pUnknownHeaders[i];
    Headers.SetValue(View(header.pName, header.NameLength), View(header.pRawValue, header.RawValueLength));
  }
}

// Each call asks for at most the ULONG maximum. Bytes are added before the code is checked, so
// bytes that come with ERROR_HANDLE_EOF still count. Other failures raise; a read of zero bytes
// also stops the loop, which returns fewer than Count when the body ends.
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

namespace {

const hs::HTTP_REQUEST& RawOf(const THttpSysRequestBuffer& buffer) {
  return *reinterpret_cast<const hs::HTTP_REQUEST*>(buffer->data());
}

}  // namespace

// The ids are read from the buffer before FSysRequest takes it over; FContextId and FConnectionId
// are declared before FSysRequest, so they are initialised first.
THttpSysContext::THttpSysContext(THttpSysRequestBuffer RequestBuffer, hs::HANDLE QueueId)
    : FQueueId(QueueId),
      FContextId(RawOf(RequestBuffer).RequestId),
      FConnectionId(RawOf(RequestBuffer).ConnectionId),
      FSysRequest(*this, std::move(RequestBuffer)),
      FRequestStream(FSysRequest, -1),
      FExtraInfo(FSysRequest),
      FResponse(*this) {}

// FillHeaders must come before the content length is read, because that length comes from the
// parsed headers. Only minor version 0 changes the protocol; otherwise the request's own value
// stays.
void THttpSysContext::Fill() {
  FFilled = true;
  FRequest.SetMethod(FSysRequest.Method());
  FRequest.SetRawUri(FSysRequest.FullUrl());
  if (FSysRequest.MinorVersion() == 0) FRequest.SetProtocol("HTTP/1.0");
  FSysRequest.FillHeaders(FRequest.Headers());
  FRequestStream.SetContentLength(FRequest.ContentLength());
  FRequest.UseContentStream(FRequestStream);
  // Held by the context, not by the pointer (which owns nothing).
  FRequest.SetExtraInfo(std::shared_ptr<IHttpRequestExtraInfo>(std::shared_ptr<void>(), &FExtraInfo));
}

THttpSysContext::~THttpSysContext() {
  // Leaving the request unanswered would hold its connection until the
  // queue closes.
  if (!FResponse.Completed()) hs::HttpCancelHttpRequest(FQueueId, FContextId, nullptr);
}

}  // namespace fulgo
