#include "httpserver/compression_stream.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>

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

struct TDeflater {
  z_stream Z{};
  std::vector<Bytef> Buffer = std::vector<Bytef>(TYhodaBaseCompressionStream::kBufferSize);
  int Level = 0;
  int WindowBits = 0;
};

namespace {

// Ended deflaters, reset and ready; a few per core at most.
class TDeflaterPool {
 public:
  std::unique_ptr<TDeflater> Take(int level, int window_bits) {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FFree.begin(); it != FFree.end(); ++it) {
      if ((*it)->Level == level && (*it)->WindowBits == window_bits) {
        std::unique_ptr<TDeflater> d = std::move(*it);
        FFree.erase(it);
        return d;
      }
    }
    return nullptr;
  }

  void Give(std::unique_ptr<TDeflater> d) {
    if (deflateReset(&d->Z) == Z_OK) {
      std::lock_guard<std::mutex> lock(FLock);
      if (FFree.size() < FLimit) {
        FFree.push_back(std::move(d));
        return;
      }
    }
    deflateEnd(&d->Z);
  }

  ~TDeflaterPool() {
    for (auto& d : FFree) deflateEnd(&d->Z);
  }

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TDeflater>> FFree;
  const size_t FLimit = 2 * std::max(1u, std::thread::hardware_concurrency());
};

TDeflaterPool& Deflaters() {
  static TDeflaterPool pool;
  return pool;
}

}  // namespace

TYhodaBaseCompressionStream::TYhodaBaseCompressionStream(TStream& dest)
    : FStream(dest), FStreamStartPos(dest.Position()), FStreamPos(FStreamStartPos) {}

TYhodaBaseCompressionStream::~TYhodaBaseCompressionStream() = default;

TYhodaCompressionStream::TYhodaCompressionStream(TStream& dest)
    : TYhodaCompressionStream(dest, TCompressionLevel::Default, 15) {}

TYhodaCompressionStream::TYhodaCompressionStream(TStream& dest, TCompressionLevel level, int window_bits)
    : TYhodaBaseCompressionStream(dest) {
  const int z_level = ZLevel(level);
  FDeflater = Deflaters().Take(z_level, window_bits);
  if (!FDeflater) {
    auto fresh = std::make_unique<TDeflater>();
    CheckZResult(deflateInit2(&fresh->Z, z_level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY));
    fresh->Level = z_level;
    fresh->WindowBits = window_bits;
    FDeflater = std::move(fresh);
  }
  FZStream = &FDeflater->Z;
  FBuffer = FDeflater->Buffer.data();
  FZStream->next_out = FBuffer;
  FZStream->avail_out = kBufferSize;
  FActive = true;
}

TYhodaCompressionStream::~TYhodaCompressionStream() { End(); }

void TYhodaCompressionStream::End() {
  if (!FActive) return;
  FActive = false;
  // Released for a later stream; the pool ends it when it has enough.
  FTotalIn = FZStream->total_in;
  Deflaters().Give(std::move(FDeflater));
  FZStream = nullptr;
}

int64_t TYhodaCompressionStream::Read(void*, int64_t) { throw EStreamError(kCannotRead); }

int64_t TYhodaCompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset != 0 || origin != TSeekOrigin::Current) throw EStreamError(kInvalidSeek);
  return static_cast<int64_t>(FZStream ? FZStream->total_in : FTotalIn);
}

void TYhodaCompressionStream::RestoreDestPosition() {
  if (FStream.Position() != FStreamPos) FStream.SetPosition(FStreamPos);
}

void TYhodaCompressionStream::WriteBuffer(int64_t count) {
  // A destination that takes less would leave a corrupt stream behind.
  if (FStream.Write(FBuffer, count) != count) {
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
    FZStream->next_in = const_cast<Bytef*>(input);
    FZStream->avail_in = piece;
    while (FZStream->avail_in > 0) {
      CheckZResultNoBufferError(deflate(FZStream, Z_NO_FLUSH));
      if (FZStream->avail_out == 0) {
        WriteBuffer(kBufferSize);
        FZStream->next_out = FBuffer;
        FZStream->avail_out = kBufferSize;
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
    FZStream->next_in = nullptr;
    FZStream->avail_in = 0;
    RestoreDestPosition();
    for (;;) {
      const int result = deflate(FZStream, Z_FINISH);
      CheckZResultNoBufferError(result);
      if (result == Z_STREAM_END) break;
      const int64_t filled = kBufferSize - static_cast<int64_t>(FZStream->avail_out);
      // With a whole empty buffer zlib always moves on; guard all the same.
      if (filled == 0) RaiseZError(Z_BUF_ERROR);
      WriteBuffer(filled);
      FZStream->next_out = FBuffer;
      FZStream->avail_out = kBufferSize;
    }
    if (FZStream->avail_out < static_cast<uInt>(kBufferSize)) {
      WriteBuffer(kBufferSize - static_cast<int64_t>(FZStream->avail_out));
      FZStream->next_out = FBuffer;
      FZStream->avail_out = kBufferSize;
    }
    FStreamPos = FStream.Position();
  } catch (...) {
    End();
    throw;
  }
  End();
}

}  // namespace fulgo
