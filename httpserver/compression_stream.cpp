#include "httpserver/compression_stream.h"

#include <algorithm>
#include <climits>

namespace fulgo {

namespace {

const char kCannotRead[] = "TYhodaCompressionStream stream cannot be read.";
const char kInvalidSeek[] = "Yhoda compression stream invalid seek.";

[[noreturn]] void RaiseZError(int code) { throw EZCompressionError(zError(code)); }

void CheckZResult(int code) {
  if (code < 0) RaiseZError(code);
}

// Z_BUF_ERROR only says a call could make no progress: not a failure.
void CheckZResultNoBufferError(int code) {
  if (code < 0 && code != Z_BUF_ERROR) RaiseZError(code);
}

int ZLevel(TCompressionLevel level) {
  switch (level) {
    case TCompressionLevel::None:
      return Z_NO_COMPRESSION;
    case TCompressionLevel::Fastest:
      return Z_BEST_SPEED;
    case TCompressionLevel::Default:
      return Z_DEFAULT_COMPRESSION;
    case TCompressionLevel::Max:
      return Z_BEST_COMPRESSION;
  }
  return Z_DEFAULT_COMPRESSION;
}

}  // namespace

TYhodaBaseCompressionStream::TYhodaBaseCompressionStream(TStream& dest)
    : FStream(dest), FStreamStartPos(dest.Position()), FStreamPos(FStreamStartPos), FBuffer(kBufferSize) {
  FZStream.next_out = FBuffer.data();
  FZStream.avail_out = kBufferSize;
}

TYhodaCompressionStream::TYhodaCompressionStream(TStream& dest)
    : TYhodaCompressionStream(dest, TCompressionLevel::Default, 15) {}

TYhodaCompressionStream::TYhodaCompressionStream(TStream& dest, TCompressionLevel level, int window_bits)
    : TYhodaBaseCompressionStream(dest) {
  CheckZResult(deflateInit2(&FZStream, ZLevel(level), Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY));
  FActive = true;
}

TYhodaCompressionStream::~TYhodaCompressionStream() { End(); }

void TYhodaCompressionStream::End() {
  if (!FActive) return;
  FActive = false;
  deflateEnd(&FZStream);
}

int64_t TYhodaCompressionStream::Read(void*, int64_t) { throw EStreamError(kCannotRead); }

int64_t TYhodaCompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset != 0 || origin != TSeekOrigin::Current) throw EStreamError(kInvalidSeek);
  return static_cast<int64_t>(FZStream.total_in);
}

void TYhodaCompressionStream::RestoreDestPosition() {
  if (FStream.Position() != FStreamPos) FStream.SetPosition(FStreamPos);
}

void TYhodaCompressionStream::WriteBuffer(int64_t count) {
  // A destination that takes less would leave a corrupt stream behind.
  if (FStream.Write(FBuffer.data(), count) != count) {
    throw EStreamError("Compressed data could not be written to the destination stream.");
  }
}

int64_t TYhodaCompressionStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!FActive) RaiseZError(Z_STREAM_ERROR);
  RestoreDestPosition();
  const auto* input = static_cast<const Bytef*>(buffer);
  int64_t rest = count;
  while (rest > 0) {
    // zlib counts input in 32 bits.
    const uInt piece = static_cast<uInt>(std::min<int64_t>(rest, INT_MAX));
    FZStream.next_in = const_cast<Bytef*>(input);
    FZStream.avail_in = piece;
    while (FZStream.avail_in > 0) {
      CheckZResultNoBufferError(deflate(&FZStream, Z_NO_FLUSH));
      if (FZStream.avail_out == 0) {
        WriteBuffer(kBufferSize);
        FZStream.next_out = FBuffer.data();
        FZStream.avail_out = kBufferSize;
        FStreamPos = FStream.Position();
      }
    }
    input += piece;
    rest -= piece;
  }
  return count;
}

void TYhodaCompressionStream::Flush() {
  if (!FActive) RaiseZError(Z_STREAM_ERROR);
  try {
    FZStream.next_in = nullptr;
    FZStream.avail_in = 0;
    RestoreDestPosition();
    for (;;) {
      const int result = deflate(&FZStream, Z_FINISH);
      CheckZResultNoBufferError(result);
      if (result == Z_STREAM_END) break;
      const int64_t filled = kBufferSize - static_cast<int64_t>(FZStream.avail_out);
      // With a whole empty buffer zlib always moves on; guard all the same.
      if (filled == 0) RaiseZError(Z_BUF_ERROR);
      WriteBuffer(filled);
      FZStream.next_out = FBuffer.data();
      FZStream.avail_out = kBufferSize;
    }
    if (FZStream.avail_out < static_cast<uInt>(kBufferSize)) {
      WriteBuffer(kBufferSize - static_cast<int64_t>(FZStream.avail_out));
      FZStream.next_out = FBuffer.data();
      FZStream.avail_out = kBufferSize;
    }
    FStreamPos = FStream.Position();
  } catch (...) {
    End();
    throw;
  }
  End();
}

}  // namespace fulgo
