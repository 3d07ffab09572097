// The response side of one HTTP exchange: status, headers and body, and the
// framing rules (when headers go out, chunking, connection close). The
// transport subclasses it and supplies DoSendHeaders, DoWrite, DoClose and
// DoAbort.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/http_headers.h"
#include "httpserver/stream.h"

namespace fulgo {

class THttpServerResponse;

// Takes the raw body (before transfer framing is added by the response's own
// writer); middleware may wrap the previous writer, e.g. to compress.
class IHttpResponseBodyWriter {
 public:
  virtual ~IHttpResponseBodyWriter() = default;
  virtual TStream& Stream() = 0;
  // Sends what is held back and ends the body's framing.
  virtual void Flush() = 0;
  // Whether producing a deferred body through this writer holds a
  // compressor's memory, for which the answer needs a share (see
  // TCompressorShares) while it produces.
  virtual bool HoldsCompressor() const { return false; }
  // Lets the compressor's memory go between turns of a deferred body; the
  // stream goes on with the next bytes (see TYhodaCompressionStream::Park).
  virtual void ReleaseCompressor() {}
  // For a body that is one whole file and nothing else: the name of the
  // copy this writer turns it into, which can be made once and kept for
  // the file ("gzip", "deflate"); empty when it has none (it passes the
  // bytes on as they are, or has taken bytes already).
  virtual std::string_view CopyOf() const { return {}; }
  // Sends Count bytes of the open file Fd from Offset, the next part of
  // that copy: the writer passes them on as they are and ends its own
  // stream without bytes of its own. False when it cannot.
  virtual bool SendCopy(int Fd, int64_t Offset, int64_t Count) {
    (void)Fd;
    (void)Offset;
    (void)Count;
    return false;
  }
};

// The response's own raw body stream: holds chunk data back until
// MinChunkSize bytes are pending and frames chunks.
class THttpRawResponseStream : public TStream {
 public:
  explicit THttpRawResponseStream(THttpServerResponse& response) : FResponse(response) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Chunked: the held-back bytes and these as one chunk, followed by the
  // last chunk in the same send; Flush then has nothing left to do.
  int64_t WriteLast(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Chunked: the held-back bytes as one chunk, then "0\r\n\r\n".
  void Flush();
  // Count bytes of the open file Fd from Offset, sent by the transport from
  // the file (as one chunk when chunked); false when it cannot (no such
  // transport).
  bool WriteFile(int fd, int64_t offset, int64_t count);

 private:
  int64_t WriteChunk(const char* buffer, int64_t count, bool last = false);
  int64_t SendRaw(const char* buffer, int64_t count);

  THttpServerResponse& FResponse;
  int64_t FStreamSize = 0;
  std::string FChunkCache;
  std::string FChunkBuffer;
  bool FEnded = false;  // the last chunk has gone out
};

class THttpRawResponseBodyWriter : public IHttpResponseBodyWriter {
 public:
  explicit THttpRawResponseBodyWriter(THttpServerResponse& response) : FStream(response) {}
  TStream& Stream() override { return FStream; }
  void Flush() override { FStream.Flush(); }

 private:
  THttpRawResponseStream FStream;
};

// The response's Content: passes bytes to the current RawWriter's stream.
class THttpServerResponseStream : public TStream {
 public:
  explicit THttpServerResponseStream(THttpServerResponse& response) : FResponse(response) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Counts bytes that reached the body by another way.
  void Advance(int64_t count) { FStreamSize += count; }

 private:
  THttpServerResponse& FResponse;
  int64_t FStreamSize = 0;
};

class THttpServerResponse {
 public:
  using THeadersProc = std::function<void(THttpServerResponse&)>;

  THttpServerResponse();
  // Sends nothing.
  virtual ~THttpServerResponse();
  THttpServerResponse(const THttpServerResponse&) = delete;
  THttpServerResponse& operator=(const THttpServerResponse&) = delete;

  int StatusCode() const { return FStatusCode; }
  // Also sets StatusReason to the standard text of the code.
  void SetStatusCode(int code);
  const std::string& StatusReason() const { return FStatusReason; }
  void SetStatusReason(std::string reason) { FStatusReason = std::move(reason); }
  THttpHeaders& Headers() { return FHeaders; }
  const THttpHeaders& Headers() const { return FHeaders; }
  const std::shared_ptr<IHttpResponseBodyWriter>& RawWriter() const { return FRawWriter; }
  void SetRawWriter(std::shared_ptr<IHttpResponseBodyWriter> writer) { FRawWriter = std::move(writer); }
  // The body stream, created on first use.
  TStream& Content();
  bool Closed() const { return FClosed; }
  // Ended by Abort: the transport drops the connection, nothing more is sent.
  bool Aborted() const { return FAborted; }
  // The dispatcher sets it from the request's ("HTTP/1.0" or "HTTP/1.1").
  const std::string& Protocol() const { return FProtocol; }
  void SetProtocol(std::string protocol) { FProtocol = std::move(protocol); }
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool keep_alive) { FKeepAlive = keep_alive; }
  // True from the moment the transport is asked to send the headers.
  bool HeadersSent() const { return FHeadersSent; }
  // Answers a HEAD request: the headers go out as they would for GET, body
  // bytes are counted but never sent (the dispatcher sets it).
  bool NoBody() const { return FNoBody; }
  void SetNoBody(bool no_body) { FNoBody = no_body; }
  int MinChunkSize() const { return FMinChunkSize; }
  void SetMinChunkSize(int size) { FMinChunkSize = size; }

  bool Chunked() const;
  // Ignored once the headers were sent.
  void SetChunked(bool chunked);
  // -1 when undeclared or not a number.
  int64_t ContentLength() const;
  // Ignored once the headers were sent; negative removes the header.
  void SetContentLength(int64_t length);
  std::string ContentEncoding() const { return FHeaders.Get("content-encoding"); }
  void SetContentEncoding(std::string_view value) { FHeaders.SetValue("content-encoding", value); }
  std::string ContentType() const { return FHeaders.Get("content-type"); }
  void SetContentType(std::string_view value) { FHeaders.SetValue("content-type", value); }

  // Sends Count bytes of Source, from its position on, as body. Where
  // nothing transforms the body on its way and Source is an open file, the
  // transport sends them from the file without a copy; otherwise they go
  // through Content in blocks. Returns the bytes taken (fewer only when
  // Source ended first). A long file body through a transformation is
  // produced later, in turns, only as fast as the peer takes it: it is left
  // for ContinueBody (the response is then Deferred, and a file that turns
  // out short fails there).
  int64_t SendStream(TStream& Source, int64_t Count);

  // Part of the body is still to be produced after the request's handler
  // returned; Close waits for it.
  bool Deferred() const { return !FDeferred.empty(); }
  // Produces more of a deferred body while the peer has room, a turn's
  // worth at most. True when more is left (ContinueBody again, once the
  // peer has room); false once the body, and a Close that waited for it,
  // are done. Raises as the handler's writes would.
  bool ContinueBody();
  // The deferred body when it is one whole open file and nothing else:
  // that file's descriptor; otherwise -1.
  int DeferredWholeFile() const;
  // Sends Count bytes of the open file Fd from Offset, the next part of the
  // copy the raw writer makes of that file (CopyOf), made before, in place
  // of the file: from the first such part on, the file is no longer
  // produced, and ContinueBody ends the answer. False when the writer
  // cannot (the body stays as it was).
  bool SendCopy(int Fd, int64_t Offset, int64_t Count);
  // Whether the peer has room for more body bytes now; true also when the
  // connection has ended (the next send learns so).
  bool RoomNow() noexcept;
  // Between turns of a deferred body: the raw writer lets its compressor
  // go (IHttpResponseBodyWriter::ReleaseCompressor); what that flushes is
  // kept for the peer, never waited for. Raises as a write would.
  void ReleaseCompressor();
  // Calls OnRoom (once, on any thread, soon) when the peer has taken enough
  // of what was sent, and returns true; false when it has room now (OnRoom
  // is then dropped). Transports that cannot tell always give false.
  virtual bool WaitForPeerRoom(std::function<void()> OnRoom);
  // Calls OnLeft (once, on any thread) when the client leaves before the
  // answer is done, and returns true; false when it has left already
  // (OnLeft is dropped). Null ends the watch. Transports that cannot tell
  // watch nothing.
  virtual bool WatchPeer(std::function<void()> OnLeft);

  // Registers proc to run just before the headers go out; the one
  // registered last runs first, each once.
  void OnHeaders(THeadersProc proc);

  // Flushes the raw writer and ends the response (a response without body
  // goes out with "content-length" 0).
  void Close();
  void Close(std::string_view content);
  // Ends an exchange that cannot be completed (failure after the headers
  // went out): no final chunk or encoder trailer is sent; the transport
  // resets the connection so the client sees a cut, not a complete body.
  void Abort();
  // The header step: runs once, before the first body byte or at Close.
  void SendHeaders();

  virtual std::shared_ptr<IHttpResponseBodyWriter> CreateRawWriter();

 protected:
  // Transport: send status line and headers.
  virtual void DoSendHeaders() = 0;
  // During DoSendHeaders: body bytes (or the end of the answer) follow at
  // once, so the transport may send the head together with them. False
  // when the head was asked for on its own (SendHeaders called directly).
  bool BodyFollows() const { return FBodyFollows; }
  // Transport: send body bytes as they are; returns the bytes sent. Never
  // called for a NoBody response.
  virtual int64_t DoWrite(const void* buffer, int64_t count) = 0;
  // Transport: send Count bytes of the open file Fd from Offset as body
  // bytes, between the bytes Before and After (a chunk's framing); false
  // when the transport cannot (the caller copies them instead).
  virtual bool DoWriteFile(int Fd, int64_t Offset, int64_t Count, std::string_view Before, std::string_view After);
  // Transport: end a response whose headers went out.
  virtual void DoClose() = 0;
  // Transport: whether the peer has room for more body bytes now.
  virtual bool HasRoom() { return true; }
  // Transport: whether a body may be deferred at all (WaitForPeerRoom works,
  // and whoever runs the request goes on with ContinueBody).
  virtual bool CanDefer() const { return false; }
  // While true, body writes come from a producer that stops by itself when
  // HasRoom is false: the transport keeps what the peer cannot take yet
  // instead of waiting for it.
  bool Producing() const { return FProducing; }
  // Transport: drop the exchange without completing it (reset the
  // connection). Called at most once; may be called before the headers.
  virtual void DoAbort() = 0;

 private:
  friend class THttpRawResponseStream;
  friend class THttpServerResponseStream;

  // The header step on the way to the body.
  void SendHeadersBeforeBody();

  // A piece of a deferred body: a range of an open file (our own
  // descriptor) or bytes written after it.
  struct TDeferredPiece {
    int Fd = -1;
    int64_t Offset = 0;
    int64_t Left = 0;
    std::string Bytes;
    TDeferredPiece() = default;
    TDeferredPiece(TDeferredPiece&& other) noexcept;
    TDeferredPiece& operator=(TDeferredPiece&&) = delete;
    ~TDeferredPiece();
  };
  // Produces the next step of the front piece; the bytes it took.
  int64_t ProduceStep();

  int FStatusCode = 0;
  std::string FStatusReason;
  THttpHeaders FHeaders;
  // The response's own writer lives in the response; RawWriter holds it
  // without owning it until middleware puts another in front.
  THttpRawResponseBodyWriter FOwnRawWriter{*this};
  std::shared_ptr<IHttpResponseBodyWriter> FRawWriter;
  THttpServerResponseStream FContent{*this};
  bool FClosed = false;
  bool FAborted = false;
  std::string FProtocol = "HTTP/1.1";
  bool FKeepAlive = true;
  bool FHeadersSent = false;
  bool FNoBody = false;
  bool FBodyFollows = false;
  bool FProducing = false;
  std::deque<TDeferredPiece> FDeferred;
  bool FCloseDeferred = false;  // Close was asked for while the body was deferred
  int FMinChunkSize = 16384;
  // In the order registered; run from the last. Most responses get one or
  // two, which fit without another allocation.
  static constexpr size_t kInlineHeadersProcs = 2;
  THeadersProc FOnHeadersProcs[kInlineHeadersProcs];
  std::vector<THeadersProc> FMoreOnHeadersProcs;
  size_t FOnHeadersCount = 0;
};

}  // namespace fulgo
