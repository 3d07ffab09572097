#include "httpserver/httpserver_response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "httpserver/httpserver_request.h"
#include "httpserver/utils.h"

namespace fulgo {

namespace {

// A flag that is true for a scope.
struct TRaisedFlag {
  bool& Flag;
  explicit TRaisedFlag(bool& flag) : Flag(flag) { Flag = true; }
  ~TRaisedFlag() { Flag = false; }
  TRaisedFlag(const TRaisedFlag&) = delete;
  TRaisedFlag& operator=(const TRaisedFlag&) = delete;
};

const char kCannotSeek[] = "Http response stream cannot change position.";

int64_t SeekInPlace(int64_t position, int64_t offset, TSeekOrigin origin) {
  const bool stays = origin == TSeekOrigin::Beginning ? offset == position : offset == 0;
  if (!stays) throw EStreamError(kCannotSeek);
  return position;
}

// Bodies are copied in blocks of 1 MiB.
constexpr size_t kBlock = 1048576;
// A deferred body is produced in steps of this much: what one step adds to
// a slow peer's buffer stays small.
constexpr int64_t kProduceStep = 128 * 1024;
// At most this much in one turn of a thread: then the requests that wait
// for a thread go first, however fast the peer reads.
constexpr int64_t kTurnBytes = 4 * kProduceStep;

// Copy blocks, kept for the next body: a few, not one per thread, since a
// pool that grew under a load of slow peers would otherwise keep a block in
// every thread for good.
class TBlockPool {
 public:
  std::unique_ptr<char[]> Take() {
    {
      std::lock_guard lock(FLock);
      if (!FFree.empty()) {
        std::unique_ptr<char[]> block = std::move(FFree.back());
        FFree.pop_back();
        return block;
      }
    }
    return std::make_unique_for_overwrite<char[]>(kBlock);
  }
  void Give(std::unique_ptr<char[]> block) {
    std::lock_guard lock(FLock);
    if (FFree.size() < FLimit) FFree.push_back(std::move(block));
  }

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<char[]>> FFree;
  const size_t FLimit = std::max(2u, std::thread::hardware_concurrency());
};

TBlockPool& Blocks() {
  static auto* pool = new TBlockPool;  // never destroyed: blocks may come back during exit
  return *pool;
}

// A block from the pool for as long as it is in scope.
struct TBlock {
  std::unique_ptr<char[]> Bytes = Blocks().Take();
  ~TBlock() { Blocks().Give(std::move(Bytes)); }
  char* data() { return Bytes.get(); }
};

}  // namespace

// --- THttpRawResponseStream ---

int64_t THttpRawResponseStream::Read(void*, int64_t) { return 0; }

int64_t THttpRawResponseStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekInPlace(FStreamSize, offset, origin);
}

int64_t THttpRawResponseStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  FResponse.SendHeadersBeforeBody();
  int64_t result;
  if (FResponse.NoBody()) {
    result = count;
  } else if (FResponse.Chunked() && static_cast<int64_t>(FChunkCache.size()) + count < FResponse.MinChunkSize()) {
    // Hold small writes back so that they do not each become a chunk.
    FChunkCache.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    result = count;
  } else {
    result = WriteChunk(static_cast<const char*>(buffer), count);
  }
  FStreamSize += result;
  return result;
}

int64_t THttpRawResponseStream::WriteLast(const void* buffer, int64_t count) {
  if (count <= 0 || FResponse.NoBody() || !FResponse.Chunked()) return Write(buffer, count);
  FResponse.SendHeadersBeforeBody();
  const int64_t result = WriteChunk(static_cast<const char*>(buffer), count, true);
  FStreamSize += result;
  return result;
}

int64_t THttpRawResponseStream::WriteChunk(const char* buffer, int64_t count, bool last) {
  const bool chunked = FResponse.Chunked();
  if (count == 0 && (!chunked || FChunkCache.empty())) return 0;
  if (!chunked) return SendRaw(buffer, count);
  const int64_t held = static_cast<int64_t>(FChunkCache.size());
  char size_line[32];
  const int n = std::snprintf(size_line, sizeof size_line, "%llX\r\n", static_cast<unsigned long long>(held + count));
  // One transport write per chunk, built in a buffer kept for the next.
  std::string& chunk = FChunkBuffer;
  chunk.clear();
  chunk.append(size_line, static_cast<size_t>(n));
  chunk += FChunkCache;
  chunk.append(buffer, static_cast<size_t>(count));
  chunk += last ? "\r\n0\r\n\r\n" : "\r\n";
  FChunkCache.clear();
  // Set before the send: a failed send is not followed by another end.
  if (last) FEnded = true;
  const int64_t framing = static_cast<int64_t>(chunk.size()) - held - count;
  const int64_t sent = SendRaw(chunk.data(), static_cast<int64_t>(chunk.size()));
  return std::max<int64_t>(0, sent - framing - held);
}

int64_t THttpRawResponseStream::SendRaw(const char* buffer, int64_t count) {
  if (count <= 0) return 0;
  FResponse.SendHeadersBeforeBody();
  int64_t total = 0;
  while (total < count) {
    const int64_t n = FResponse.DoWrite(buffer + total, count - total);
    if (n <= 0) break;
    total += n;
  }
  // A body cut in the middle would look complete to the client if the
  // response went on; the caller's failure path aborts the exchange.
  if (total < count) throw EStreamError("Http response stream could not send the body.");
  return total;
}

bool THttpRawResponseStream::WriteFile(int fd, int64_t offset, int64_t count) {
  if (count <= 0 || FResponse.NoBody()) return false;
  FResponse.SendHeadersBeforeBody();
  if (!FResponse.Chunked()) {
    if (!FResponse.DoWriteFile(fd, offset, count, {}, {})) return false;
  } else {
    // One chunk: what was held back and the file's bytes.
    const int64_t held = static_cast<int64_t>(FChunkCache.size());
    char size_line[32];
    const int n =
        std::snprintf(size_line, sizeof size_line, "%llX\r\n", static_cast<unsigned long long>(held + count));
    std::string& before = FChunkBuffer;
    before.assign(size_line, static_cast<size_t>(n));
    before += FChunkCache;
    if (!FResponse.DoWriteFile(fd, offset, count, before, "\r\n")) return false;
    FChunkCache.clear();
  }
  FStreamSize += count;
  return true;
}

void THttpRawResponseStream::Flush() {
  if (FEnded || FResponse.NoBody() || !FResponse.Chunked()) return;
  WriteChunk(nullptr, 0);
  SendRaw("0\r\n\r\n", 5);
}

// --- THttpServerResponseStream ---

int64_t THttpServerResponseStream::Read(void*, int64_t) { return 0; }

int64_t THttpServerResponseStream::Seek(int64_t offset, TSeekOrigin origin) {
  return SeekInPlace(FStreamSize, offset, origin);
}

int64_t THttpServerResponseStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FResponse.Closed()) throw EStreamError("Http response stream is closed.");
  if (FResponse.Deferred()) {
    // Goes out after the deferred part, in order.
    auto& pieces = FResponse.FDeferred;
    if (pieces.back().Fd >= 0) pieces.emplace_back();
    pieces.back().Bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
    FStreamSize += count;
    return count;
  }
  FResponse.SendHeadersBeforeBody();
  const int64_t n = FResponse.RawWriter()->Stream().Write(buffer, count);
  FStreamSize += n;
  return n;
}

// --- THttpServerResponse ---

THttpServerResponse::THttpServerResponse()
    : FRawWriter(std::shared_ptr<IHttpResponseBodyWriter>(), &FOwnRawWriter) {}

THttpServerResponse::~THttpServerResponse() = default;

std::shared_ptr<IHttpResponseBodyWriter> THttpServerResponse::CreateRawWriter() {
  return std::make_shared<THttpRawResponseBodyWriter>(*this);
}

void THttpServerResponse::SetStatusCode(int code) {
  FStatusCode = code;
  FStatusReason = TFulgoUtils::GetStatusReason(code);
}

TStream& THttpServerResponse::Content() { return FContent; }

bool THttpServerResponse::Chunked() const {
  const std::string* value = FHeaders.Find("transfer-encoding");
  return value && AsciiEqualNoCase(*value, "chunked");
}

void THttpServerResponse::SetChunked(bool chunked) {
  if (FHeadersSent) return;
  if (chunked) {
    FHeaders.Remove("content-length");
    FHeaders.SetValue("transfer-encoding", "chunked");
  } else {
    FHeaders.Remove("transfer-encoding");
  }
}

int64_t THttpServerResponse::ContentLength() const {
  const std::string* value = FHeaders.Find("content-length");
  return value ? ParseContentLengthValue(*value) : -1;
}

void THttpServerResponse::SetContentLength(int64_t length) {
  if (FHeadersSent) return;
  if (length < 0) {
    FHeaders.Remove("content-length");
  } else {
    FHeaders.SetValue("content-length", std::to_string(length));
  }
}

bool THttpServerResponse::DoWriteFile(int, int64_t, int64_t, std::string_view, std::string_view) { return false; }

int64_t THttpServerResponse::SendStream(TStream& Source, int64_t Count) {
  if (Count <= 0) return 0;
  if (FClosed) throw EStreamError("Http response stream is closed.");
  // Small bodies are copied: they go out in one write with the headers.
  constexpr int64_t kSendFromFileAbove = 64 * 1024;
  SendHeadersBeforeBody();
  const int fd = Source.Handle();
  if (fd >= 0 && Count > kSendFromFileAbove && FDeferred.empty() && !Chunked()) {
    if (auto* raw = dynamic_cast<THttpRawResponseStream*>(&FRawWriter->Stream())) {
      const int64_t at = Source.Position();
      if (raw->WriteFile(fd, at, Count)) {
        Source.Seek(Count, TSeekOrigin::Current);
        FContent.Advance(Count);
        return Count;
      }
    }
  }
  if (fd >= 0 && Count > kProduceStep && !FNoBody && CanDefer()) {
    // Through a transformation (compression): produced in steps while the
    // peer has room, the rest later from our own descriptor, so that a peer
    // that reads slowly never holds this thread.
    TDeferredPiece piece;
    piece.Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (piece.Fd >= 0) {
      piece.Offset = Source.Position();
      piece.Left = Count;
      Source.Seek(Count, TSeekOrigin::Current);
      // Counted as taken, as the bytes written after it are; produced in
      // turns by whoever runs the request (ContinueBody), none of it here:
      // a request's own turn stays short, whatever its body.
      FContent.Advance(Count);
      FDeferred.push_back(std::move(piece));
      return Count;
    }
    // Out of descriptors: copied here, as any other stream.
  }
  TBlock block;
  int64_t rest = Count;
  while (rest > 0) {
    const int64_t n = Source.Read(block.data(), std::min<int64_t>(rest, static_cast<int64_t>(kBlock)));
    if (n <= 0) break;
    Content().Write(block.data(), n);
    rest -= n;
  }
  return Count - rest;
}

THttpServerResponse::TDeferredPiece::TDeferredPiece(TDeferredPiece&& other) noexcept
    : Fd(std::exchange(other.Fd, -1)),
      Offset(other.Offset),
      Left(other.Left),
      Bytes(std::move(other.Bytes)) {}

THttpServerResponse::TDeferredPiece::~TDeferredPiece() {
  if (Fd >= 0) ::close(Fd);
}

bool THttpServerResponse::WaitForPeerRoom(std::function<void()>) { return false; }

bool THttpServerResponse::WatchPeer(std::function<void()>) { return true; }

int THttpServerResponse::DeferredWholeFile() const {
  if (FDeferred.size() != 1) return -1;
  const TDeferredPiece& piece = FDeferred.front();
  if (piece.Fd < 0 || piece.Offset != 0) return -1;
  struct stat st;
  if (::fstat(piece.Fd, &st) != 0 || st.st_size != piece.Left) return -1;
  return piece.Fd;
}

bool THttpServerResponse::SendCopy(int Fd, int64_t Offset, int64_t Count) {
  if (!FRawWriter->SendCopy(Fd, Offset, Count)) return false;
  FDeferred.clear();
  return true;
}

void THttpServerResponse::ReleaseCompressor() {
  const TRaisedFlag flag(FProducing);
  FRawWriter->ReleaseCompressor();
}

bool THttpServerResponse::RoomNow() noexcept {
  try {
    return HasRoom();
  } catch (...) {
    return true;
  }
}

bool THttpServerResponse::ContinueBody() {
  int64_t produced = 0;
  while (!FDeferred.empty()) {
    if (produced >= kTurnBytes || !HasRoom()) return true;
    produced += ProduceStep();
  }
  if (FCloseDeferred) {
    FCloseDeferred = false;
    Close();
  }
  return false;
}

int64_t THttpServerResponse::ProduceStep() {
  const TRaisedFlag flag(FProducing);
  TDeferredPiece& piece = FDeferred.front();
  TStream& out = FRawWriter->Stream();
  if (piece.Fd < 0) {
    const auto count = static_cast<int64_t>(piece.Bytes.size());
    out.Write(piece.Bytes.data(), count);
    FDeferred.pop_front();
    return count;
  }
  TBlock block;
  const auto want = static_cast<size_t>(std::min(piece.Left, kProduceStep));
  ssize_t n;
  do {
    n = ::pread(piece.Fd, block.data(), want, static_cast<off_t>(piece.Offset));
  } while (n < 0 && errno == EINTR);
  // The declared length can no longer be met.
  if (n <= 0) throw EStreamError("The file changed while it was being sent.");
  piece.Offset += n;
  piece.Left -= n;
  out.Write(block.data(), n);
  if (piece.Left == 0) FDeferred.pop_front();
  return n;
}

void THttpServerResponse::OnHeaders(THeadersProc proc) {
  if (!proc) return;
  if (FOnHeadersCount < kInlineHeadersProcs)
    FOnHeadersProcs[FOnHeadersCount] = std::move(proc);
  else
    FMoreOnHeadersProcs.push_back(std::move(proc));
  ++FOnHeadersCount;
}

void THttpServerResponse::SendHeaders() {
  if (FHeadersSent) return;
  // The newest procedure runs first, then the ones registered before it;
  // each is taken out first, so a later header step (none normally) does
  // not run it again, and one registered meanwhile still runs.
  while (FOnHeadersCount > 0) {
    const size_t i = --FOnHeadersCount;
    THeadersProc proc;
    if (i < kInlineHeadersProcs) {
      proc = std::move(FOnHeadersProcs[i]);
    } else {
      proc = std::move(FMoreOnHeadersProcs.back());
      FMoreOnHeadersProcs.pop_back();
    }
    proc(*this);
  }
  if (ContentLength() == -1 && !Chunked()) {
    // HTTP/1.0 knows no chunks: the body ends when the connection closes.
    if (FProtocol == "HTTP/1.0") {
      FKeepAlive = false;
    } else {
      SetChunked(true);
    }
  }
  if (!FKeepAlive) {
    FHeaders.SetValue("connection", "close");
  } else if (FProtocol == "HTTP/1.0") {
    FHeaders.SetValue("connection", "keep-alive");
  }
  // Set before the transport starts: a failure while the headers go out
  // leaves an exchange that can only be aborted, never answered anew.
  FHeadersSent = true;
  DoSendHeaders();
}

void THttpServerResponse::SendHeadersBeforeBody() {
  if (FHeadersSent) return;
  const TRaisedFlag flag(FBodyFollows);
  SendHeaders();
}

void THttpServerResponse::Close() {
  if (FClosed) return;
  if (!FDeferred.empty()) {
    // Done once the deferred body is out (ContinueBody).
    FCloseDeferred = true;
    return;
  }
  FRawWriter->Flush();
  if (FHeadersSent) {
    DoClose();
  } else {
    if (ContentLength() == -1) SetContentLength(0);
    SendHeaders();
  }
  FClosed = true;
}

void THttpServerResponse::Close(std::string_view content) {
  if (!FHeadersSent && !Chunked()) SetContentLength(static_cast<int64_t>(content.size()));
  if (!content.empty()) Content().WriteBytes(content);
  Close();
}

void THttpServerResponse::Abort() {
  if (FAborted) return;
  FAborted = true;
  FClosed = true;
  FDeferred.clear();
  FCloseDeferred = false;
  DoAbort();
}

}  // namespace fulgo
