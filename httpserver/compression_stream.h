// A write-only stream that deflates what is written to it into another
// stream (zlib or gzip format), in whole 64 KiB buffers except the last
// and those a Sync ends.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "httpserver/stream.h"
#include "platform/exception.h"

namespace fulgo {

// A zlib call failed; the message is zlib's text for the result.
QOR_DECLARE_EXCEPTION(EZCompressionError, platform::Exception);

enum class TCompressionLevel { None, Fastest, Default, Max };

// zlib's crc32 for the same bytes, with the processor's carry-less multiply
// where it has one.
uLong Crc32(uLong crc, const Bytef* p, size_t n);

// A zlib deflate state with its output buffer. States are kept for later
// streams of the same level and format, so that a response does not pay for
// allocating and faulting in a fresh one.
struct TDeflater;

class TYhodaBaseCompressionStream : public TStream {
 public:
  static constexpr int kBufferSize = 65536;

 protected:
  explicit TYhodaBaseCompressionStream(TStream& dest);
  ~TYhodaBaseCompressionStream() override;

  TStream& FStream;         // the destination, not owned
  int64_t FStreamStartPos;  // destination position at creation
  int64_t FStreamPos;       // destination position after our last block
  std::unique_ptr<TDeflater> FDeflater;
  z_stream* FZStream = nullptr;  // the deflater's
  Bytef* FBuffer = nullptr;      // the deflater's, kBufferSize bytes
};

class TYhodaCompressionStream : public TYhodaBaseCompressionStream {
 public:
  // Default level, window bits 15 (zlib format).
  explicit TYhodaCompressionStream(TStream& dest);
  // Window bits 15: zlib format; 31: gzip format; -15: raw deflate. The
  // zlib state (about a third of a megabyte) is taken only with the first
  // bytes or the Flush, so that a stream made ahead holds none meanwhile.
  TYhodaCompressionStream(TStream& dest, TCompressionLevel level, int window_bits);
  // Releases the zlib state when Flush did not (an abandoned body).
  ~TYhodaCompressionStream() override;
  TYhodaCompressionStream(const TYhodaCompressionStream&) = delete;
  TYhodaCompressionStream& operator=(const TYhodaCompressionStream&) = delete;

  // Raises EStreamError: the stream is write-only.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Only Seek(0, Current): the uncompressed bytes taken so far.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return Seek(0, TSeekOrigin::Current); }
  // Ends the compressed stream (trailer included) and releases the zlib
  // state, also when it fails. Once only.
  void Flush();
  // Ends the deflate block at a byte boundary with the history dropped (a
  // full flush), writes what is pending and releases the zlib state; the
  // next Write takes a state again and goes on with the same stream. Only
  // streams framed here (gzip, zlib with the largest window) can; others
  // keep their state.
  void Park();
  // Ends the deflate block at a byte boundary with the history kept (a sync
  // flush) and writes what is pending: the bytes written so far inflate to
  // all the input taken.
  void Sync();

 private:
  void Begin();
  void RestoreDestPosition();
  // Flushes the deflater (Z_FULL_FLUSH or Z_SYNC_FLUSH) and writes all it
  // had pending.
  void FlushOut(int flush);
  // The last buffer goes out as the end of the destination stream.
  void WriteBuffer(int64_t count, bool last = false);
  void End();

  int FLevel;             // zlib's level
  int FWindowBits;        // zlib's window bits (raw deflate for our own gzip)
  bool FActive = false;  // the state taken (Begin), not yet released
  bool FEnded = false;   // released for good: no more bytes are taken
  bool FGzip = false;    // gzip header and trailer written by this stream
  bool FZlib = false;    // zlib header and trailer written by this stream
  bool FStarted = false;  // the header is written
  uLong FCheck = 0;      // check value of the input so far (CRC-32 or Adler-32)
  uLong FTotalIn = 0;    // input taken by the states released so far
};

}  // namespace fulgo
