// Sending a response through the kernel HTTP service: the header step hands
// the header items' bytes to the service by pointer; the body follows with
// "more data" sends and ends with one empty send.
#include "platform/core/ascii.h"
#include "httpserver/httpsys_response.h"

#include <cctype>
#include <string_view>

#include "httpserver/httpsys_api.h"
#include "httpserver/httpsys_context.h"

namespace fulgo {

namespace hs = platform::httpsys;

namespace {

using platform::EqualsNoCase;

int KnownResponseHeaderId(std::string_view name) {
  for (int id = 0; id < hs::HttpHeaderResponseMaximum; ++id)
    if (EqualsNoCase(name, HttpKnownResponseHeaders[id])) return id;
  return -1;
}

hs::USHORT Length(std::size_t n) { return static_cast<hs::USHORT>(std::min<std::size_t>(n, 0xFFFF)); }

}  // namespace

THttpSysResponse::THttpSysResponse(THttpSysContext& Context) : FContext(Context) {}

void THttpSysResponse::FillHeaders() {
  FUnknownHeaders.clear();
  for (auto& known : FResponse.Headers.KnownHeaders) known = {0, nullptr};
  for (const THttpHeaderInfo& header : Headers().AllHeaders()) {
    const std::string& name = header.AnsiName();
    const std::string& value = header.AnsiValue();
    int id = KnownResponseHeaderId(name);
    if (id == hs::HttpHeaderSetCookie) {
      // Every line of the value is a header of its own.
      std::size_t start = 0;
      while (start <= value.size()) {
        std::size_t end = value.find('\n', start);
        if (end == std::string::npos) end = value.size();
        if (end > start)
          FUnknownHeaders.push_back({Length(name.size()), Length(end - start), name.data(), value.data() + start});
        start = end + 1;
      }
    } else if (id >= 0 && id < hs::HttpHeaderResponseMaximum) {
      if (!value.empty())
        FResponse.Headers.KnownHeaders[id] = {Length(value.size()), value.data()};
      else
        FResponse.Headers.KnownHeaders[id] = {0, nullptr};
    } else {
      FUnknownHeaders.push_back({Length(name.size()), Length(value.size()), name.data(), value.data()});
    }
  }
  FResponse.Headers.UnknownHeaderCount = Length(FUnknownHeaders.size());
  FResponse.Headers.pUnknownHeaders = FUnknownHeaders.empty() ? nullptr : FUnknownHeaders.data();
}

void THttpSysResponse::DoSendHeaders() {
  THttpServerRequest& request = FContext.Request();
  std::string reason = StatusReason();
  FResponse = {};
  FResponse.StatusCode = static_cast<hs::USHORT>(StatusCode());
  FResponse.pReason = reason.c_str();
  FResponse.ReasonLength = Length(reason.size());
  FResponse.Version = {static_cast<hs::USHORT>(request.MajorVersion()), static_cast<hs::USHORT>(request.MinorVersion())};
  hs::ULONG flags;
  bool more = ContentLength() != 0 && request.MethodType() != THttpMethod::Head;
  if (more)
    flags = hs::HTTP_SEND_RESPONSE_FLAG_MORE_DATA;
  else
    flags = KeepAlive() ? 0 : hs::HTTP_SEND_RESPONSE_FLAG_DISCONNECT;
  FillHeaders();
  hs::ULONG sent = 0;
  hs::ULONG code = hs::HttpSendHttpResponse(FContext.QueueId(), FContext.ContextId(), flags, &FResponse, nullptr,
                                            &sent, nullptr, 0, nullptr, nullptr);
  FResponse.pReason = nullptr;
  if (!more && code == hs::NO_ERROR) FCompleted = true;
  HttpCheck(code);
}

int64_t THttpSysResponse::DoWrite(const void* Buffer, int64_t Count) {
  if (FCompleted) return 0;
  hs::HTTP_DATA_CHUNK chunk{};
  chunk.DataChunkType = hs::HttpDataChunkFromMemory;
  chunk.FromMemory.pBuffer = Buffer;
  chunk.FromMemory.BufferLength = static_cast<hs::ULONG>(std::min<int64_t>(Count, 0x7FFFFFFF));
  hs::ULONG sent = 0;
  HttpCheck(hs::HttpSendResponseEntityBody(FContext.QueueId(), FContext.ContextId(),
                                           hs::HTTP_SEND_RESPONSE_FLAG_MORE_DATA | hs::HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA,
                                           1, &chunk, &sent, nullptr, 0, nullptr, nullptr));
  return sent;
}

bool THttpSysResponse::DoWriteFile(int Fd, int64_t Offset, int64_t Count) {
  if (FCompleted) return true;
  hs::HTTP_DATA_CHUNK chunk{};
  chunk.DataChunkType = hs::HttpDataChunkFromFileHandle;
  chunk.FromFileHandle.ByteRange = {static_cast<std::uint64_t>(Offset), static_cast<std::uint64_t>(Count)};
  chunk.FromFileHandle.FileHandle = Fd;
  hs::ULONG sent = 0;
  HttpCheck(hs::HttpSendResponseEntityBody(FContext.QueueId(), FContext.ContextId(),
                                           hs::HTTP_SEND_RESPONSE_FLAG_MORE_DATA | hs::HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA,
                                           1, &chunk, &sent, nullptr, 0, nullptr, nullptr));
  return true;
}

void THttpSysResponse::DoClose() {
  // A response that the header send already completed (HEAD, no body) has
  // nothing left to end.
  if (FCompleted) return;
  hs::ULONG sent = 0;
  hs::ULONG code = hs::HttpSendResponseEntityBody(FContext.QueueId(), FContext.ContextId(),
                                                  KeepAlive() ? 0 : hs::HTTP_SEND_RESPONSE_FLAG_DISCONNECT, 0, nullptr,
                                                  &sent, nullptr, 0, nullptr, nullptr);
  FCompleted = true;
  HttpCheck(code);
}

std::shared_ptr<void> THttpSysResponse::HoldSends() {
  if (HeadersSent() || FCompleted) return nullptr;
  std::function<void()> release;
  if (hs::HttpHoldResponse(FContext.QueueId(), FContext.ContextId(), &release) != hs::NO_ERROR) return nullptr;
  // The token's deleter is the release; the pointer itself means nothing.
  static char token;
  return std::shared_ptr<void>(&token, [release = std::move(release)](void*) { release(); });
}

void THttpSysResponse::DoAbort() {
  if (FCompleted) return;
  FCompleted = true;
  hs::HttpCancelHttpRequest(FContext.QueueId(), FContext.ContextId(), nullptr);
}

}  // namespace fulgo
