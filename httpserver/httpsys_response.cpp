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

hs::ULONG THttpSysResponse::EndFlags() const { return KeepAlive() ? 0 : hs::HTTP_SEND_RESPONSE_FLAG_DISCONNECT; }

hs::ULONG THttpSysResponse::SendHead(hs::ULONG Flags, const hs::HTTP_DATA_CHUNK* Chunks, hs::USHORT ChunkCount) {
  THttpServerRequest& request = FContext.Request();
  FReason = StatusReason();
  FResponse = {};
  FResponse.StatusCode = static_cast<hs::USHORT>(StatusCode());
  FResponse.pReason = FReason.c_str();
  FResponse.ReasonLength = Length(FReason.size());
  FResponse.Version = {static_cast<hs::USHORT>(request.MajorVersion()), static_cast<hs::USHORT>(request.MinorVersion())};
  if (ChunkCount > 0) {
    FResponse.EntityChunkCount = ChunkCount;
    FResponse.pEntityChunks = const_cast<hs::HTTP_DATA_CHUNK*>(Chunks);
  }
  FillHeaders();
  hs::ULONG sent = 0;
  const hs::ULONG code = hs::HttpSendHttpResponse(FContext.QueueId(), FContext.ContextId(), Flags, &FResponse, nullptr,
                                                  &sent, nullptr, 0, nullptr, nullptr);
  FResponse.pReason = nullptr;
  FResponse.EntityChunkCount = 0;
  FResponse.pEntityChunks = nullptr;
  return code;
}

void THttpSysResponse::DoSendHeaders() {
  THttpServerRequest& request = FContext.Request();
  const bool more = ContentLength() != 0 && request.MethodType() != THttpMethod::Head;
  if (more && BodyFollows()) {
    // Goes out with the first body bytes (or at the close).
    FHeadPending = true;
    return;
  }
  const hs::ULONG code = SendHead(more ? hs::HTTP_SEND_RESPONSE_FLAG_MORE_DATA : EndFlags(), nullptr, 0);
  if (!more && code == hs::NO_ERROR) FCompleted = true;
  HttpCheck(code);
}

hs::ULONG THttpSysResponse::SendBody(const hs::HTTP_DATA_CHUNK* Chunks, hs::USHORT ChunkCount, int64_t Count) {
  // The body's last bytes end the answer in the same call; the close then
  // has nothing left to send.
  const int64_t declared = Chunked() ? -1 : ContentLength();
  const bool last = declared >= 0 && FBodySent + Count == declared;
  hs::ULONG flags = last ? EndFlags() | hs::HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA
                         : hs::HTTP_SEND_RESPONSE_FLAG_MORE_DATA | hs::HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA;
  // A producer that stops by itself when the peer is slow must not wait in
  // the send.
  if (!last && Producing()) flags |= hs::QOR_HTTP_SEND_RESPONSE_FLAG_NO_WAIT;
  hs::ULONG code;
  if (FHeadPending) {
    FHeadPending = false;
    code = SendHead(flags, Chunks, ChunkCount);
  } else {
    hs::ULONG sent = 0;
    code = hs::HttpSendResponseEntityBody(FContext.QueueId(), FContext.ContextId(), flags, ChunkCount, Chunks, &sent,
                                          nullptr, 0, nullptr, nullptr);
  }
  if (code == hs::NO_ERROR) {
    FBodySent += Count;
    if (last) FCompleted = true;
  }
  return code;
}

int64_t THttpSysResponse::DoWrite(const void* Buffer, int64_t Count) {
  if (FCompleted) return 0;
  hs::HTTP_DATA_CHUNK chunk{};
  chunk.DataChunkType = hs::HttpDataChunkFromMemory;
  chunk.FromMemory.pBuffer = Buffer;
  chunk.FromMemory.BufferLength = static_cast<hs::ULONG>(std::min<int64_t>(Count, 0x7FFFFFFF));
  HttpCheck(SendBody(&chunk, 1, chunk.FromMemory.BufferLength));
  return chunk.FromMemory.BufferLength;
}

bool THttpSysResponse::DoWriteFile(int Fd, int64_t Offset, int64_t Count, std::string_view Before,
                                   std::string_view After) {
  if (FCompleted) return true;
  hs::HTTP_DATA_CHUNK chunks[3]{};
  hs::USHORT count = 0;
  auto memory = [&](std::string_view bytes) {
    if (bytes.empty()) return;
    hs::HTTP_DATA_CHUNK& chunk = chunks[count++];
    chunk.DataChunkType = hs::HttpDataChunkFromMemory;
    chunk.FromMemory.pBuffer = bytes.data();
    chunk.FromMemory.BufferLength = static_cast<hs::ULONG>(bytes.size());
  };
  memory(Before);
  hs::HTTP_DATA_CHUNK& file = chunks[count++];
  file.DataChunkType = hs::HttpDataChunkFromFileHandle;
  file.FromFileHandle.ByteRange = {static_cast<std::uint64_t>(Offset), static_cast<std::uint64_t>(Count)};
  file.FromFileHandle.FileHandle = Fd;
  memory(After);
  HttpCheck(SendBody(chunks, count, static_cast<int64_t>(Before.size() + After.size()) + Count));
  return true;
}

void THttpSysResponse::DoClose() {
  // A response that the header send or its last body bytes already
  // completed (HEAD, no body, the declared length reached) has nothing left
  // to end.
  if (FCompleted) return;
  if (FHeadPending) {
    // No body bytes came: the head on its own, then the end, as always.
    FHeadPending = false;
    HttpCheck(SendHead(hs::HTTP_SEND_RESPONSE_FLAG_MORE_DATA, nullptr, 0));
  }
  hs::ULONG sent = 0;
  hs::ULONG code = hs::HttpSendResponseEntityBody(FContext.QueueId(), FContext.ContextId(), EndFlags(), 0, nullptr,
                                                  &sent, nullptr, 0, nullptr, nullptr);
  FCompleted = true;
  HttpCheck(code);
}

bool THttpSysResponse::HasRoom() {
  if (FCompleted) return true;
  const hs::ULONG code = hs::QorHttpWaitForRoom(FContext.QueueId(), FContext.ContextId(), nullptr);
  // A connection that has ended is reported now, before more of its body is
  // produced for nobody.
  if (code != hs::ERROR_IO_PENDING) HttpCheck(code);
  return code != hs::ERROR_IO_PENDING;
}

bool THttpSysResponse::WaitForPeerRoom(std::function<void()> OnRoom) {
  if (FCompleted || !OnRoom) return false;
  return hs::QorHttpWaitForRoom(FContext.QueueId(), FContext.ContextId(), &OnRoom) == hs::ERROR_IO_PENDING && !OnRoom;
}

bool THttpSysResponse::WatchPeer(std::function<void()> OnLeft) {
  if (FCompleted) return !OnLeft;
  return hs::QorHttpWatchPeer(FContext.QueueId(), FContext.ContextId(), OnLeft ? &OnLeft : nullptr) == hs::NO_ERROR;
}

void THttpSysResponse::DoAbort() {
  if (FCompleted) return;
  FCompleted = true;
  hs::HttpCancelHttpRequest(FContext.QueueId(), FContext.ContextId(), nullptr);
}

}  // namespace fulgo
