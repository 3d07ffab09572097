#include "httpserver/compression_stream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The gzip format is written around a raw deflate stream by hand, so that
// the check value comes from the carry-less multiply below instead of zlib's
// table loop (about 2.5 times faster); the bytes are those zlib's own gzip
// wrapper writes for the same level.
constexpr int kGzipHeaderSize = 10;
constexpr int kGzipTrailerSize = 8;
constexpr int kZlibHeaderSize = 2;
constexpr int kZlibTrailerSize = 4;

void PutGzipHeader(Bytef* out, int z_level) {
  const int level = z_level == Z_DEFAULT_COMPRESSION ? 6 : z_level;
  // Method deflate; flags and time zero; extra flags as zlib sets them for
  // the level; system Unix.
  const Bytef header[kGzipHeaderSize] = {
      0x1f, 0x8b, Z_DEFLATED, 0, 0, 0, 0, 0, static_cast<Bytef>(level == 9 ? 2 : (level < 2 ? 4 : 0)), 3};
  std::memcpy(out, header, sizeof header);
}

// The zlib header zlib writes for the level, a 32 KiB window and no
// dictionary.
void PutZlibHeader(Bytef* out, int z_level) {
  const int level = z_level == Z_DEFAULT_COMPRESSION ? 6 : z_level;
  const unsigned level_flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (level_flags << 6);
  header += 31 - header % 31;
  out[0] = static_cast<Bytef>(header >> 8);
  out[1] = static_cast<Bytef>(header);
}

void PutLittleEndian32(Bytef* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<Bytef>(value >> (8 * i));
}

#if defined(__x86_64__)
__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldOnto(__m128i from, __m128i onto, __m128i k) {
  const __m128i low = _mm_clmulepi64_si128(from, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(from, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), onto);
}

// CRC-32 (reflected 0xEDB88320) of a multiple of 16 bytes, at least 64, by
// folding 512 bits at a time and a Barrett reduction at the end. `state` is
// the register as it stands between bytes (not inverted by the caller).
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc32(uint32_t state, const Bytef* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly_mu = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  auto load = [](const Bytef* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x1 = FoldOnto(x1, load(p), k1k2);
    x2 = FoldOnto(x2, load(p + 16), k1k2);
    x3 = FoldOnto(x3, load(p + 32), k1k2);
    x4 = FoldOnto(x4, load(p + 48), k1k2);
  }
  x1 = FoldOnto(x1, x2, k3k4);
  x1 = FoldOnto(x1, x3, k3k4);
  x1 = FoldOnto(x1, x4, k3k4);
  for (; n >= 16; p += 16, n -= 16) x1 = FoldOnto(x1, load(p), k3k4);
  // 128 bits to 64, to 32, then the reduction modulo the polynomial.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), _mm_srli_si128(x1, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly_mu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly_mu, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool HasCarryLessMultiply() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
}
#endif

}  // namespace

uLong Crc32(uLong crc, const Bytef* p, size_t n) {
#if defined(__x86_64__)
  if (n >= 64 && HasCarryLessMultiply()) {
    const size_t folded = n & ~static_cast<size_t>(15);
    crc = ~FoldCrc32(~static_cast<uint32_t>(crc), p, folded) & 0xffffffffu;
    p += folded;
    n -= folded;
  }
#endif
  return crc32_z(crc, p, n);
}

struct TDeflater {
  z_stream Z{};
  std::vector<Bytef> Buffer = std::vector<Bytef>(TYhodaBaseCompressionStream::kBufferSize);
  int Level = 0;
  int WindowBits = 0;
};

namespace {

class TDeflaterPool;
TDeflaterPool& Deflaters();

// Ended deflaters, reset and ready. Each thread keeps the one it used last,
// so a pool thread compressing answer after answer finds the state (about a
// third of a megabyte) still in its core's caches instead of taking one
// another core warmed; the shared list holds what is left over, newest
// first. Kept are a few per core in all: a pool that grew to hundreds of
// threads under a load would otherwise keep a state in each for good.
class TDeflaterPool {
 public:
  std::unique_ptr<TDeflater> Take(int level, int window_bits) {
    std::unique_ptr<TDeflater>& own = Own().D;
    if (own && own->Level == level && own->WindowBits == window_bits) {
      FKept.fetch_sub(1, std::memory_order_relaxed);
      return std::move(own);
    }
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FFree.rbegin(); it != FFree.rend(); ++it) {
      if ((*it)->Level == level && (*it)->WindowBits == window_bits) {
        std::unique_ptr<TDeflater> d = std::move(*it);
        FFree.erase(std::next(it).base());
        FKept.fetch_sub(1, std::memory_order_relaxed);
        return d;
      }
    }
    return nullptr;
  }

  void Give(std::unique_ptr<TDeflater> d) {
    if (deflateReset(&d->Z) != Z_OK || FKept.load(std::memory_order_relaxed) >= FLimit) {
      deflateEnd(&d->Z);
      return;
    }
    FKept.fetch_add(1, std::memory_order_relaxed);
    // The thread's own slot takes the newest; what it held goes to the list.
    std::swap(d, Own().D);
    if (!d) return;
    std::lock_guard<std::mutex> lock(FLock);
    FFree.push_back(std::move(d));
  }

  ~TDeflaterPool() {
    for (auto& d : FFree) deflateEnd(&d->Z);
  }

 private:
  struct TOwn {
    std::unique_ptr<TDeflater> D;
    ~TOwn() {
      if (!D) return;
      deflateEnd(&D->Z);
      Deflaters().FKept.fetch_sub(1, std::memory_order_relaxed);
    }
  };
  static TOwn& Own() {
    thread_local TOwn own;
    return own;
  }

  std::mutex FLock;
  std::vector<std::unique_ptr<TDeflater>> FFree;
  std::atomic<size_t> FKept{0};  // in threads' own slots and in the list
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
    : TYhodaBaseCompressionStream(dest), FLevel(ZLevel(level)) {
  // Gzip and zlib with the largest window are framed here around raw
  // deflate (so that the state can be let go between parts, see Park);
  // other window sizes keep zlib's own wrapper.
  FGzip = window_bits == 31;
  FZlib = window_bits == 15;
  FWindowBits = FGzip || FZlib ? -15 : window_bits;
  FCheck = FZlib ? adler32(0, nullptr, 0) : 0;
  // What deflateInit2 would refuse is refused now, though the state is
  // taken later.
  const int bits = window_bits < 0 ? -window_bits : window_bits > 15 ? window_bits - 16 : window_bits;
  if (bits < 8 || bits > 15 || FLevel < Z_DEFAULT_COMPRESSION || FLevel > Z_BEST_COMPRESSION)
    RaiseZError(Z_STREAM_ERROR);
}

void TYhodaCompressionStream::Begin() {
  if (FEnded) RaiseZError(Z_STREAM_ERROR);
  FDeflater = Deflaters().Take(FLevel, FWindowBits);
  if (!FDeflater) {
    auto fresh = std::make_unique<TDeflater>();
    CheckZResult(deflateInit2(&fresh->Z, FLevel, Z_DEFLATED, FWindowBits, 8, Z_DEFAULT_STRATEGY));
    fresh->Level = FLevel;
    fresh->WindowBits = FWindowBits;
    FDeflater = std::move(fresh);
  }
  FZStream = &FDeflater->Z;
  FBuffer = FDeflater->Buffer.data();
  FZStream->next_out = FBuffer;
  FZStream->avail_out = kBufferSize;
  if (!FStarted && (FGzip || FZlib)) {
    const int size = FGzip ? kGzipHeaderSize : kZlibHeaderSize;
    if (FGzip)
      PutGzipHeader(FBuffer, FLevel);
    else
      PutZlibHeader(FBuffer, FLevel);
    FZStream->next_out += size;
    FZStream->avail_out -= size;
  }
  FStarted = true;
  FActive = true;
}

TYhodaCompressionStream::~TYhodaCompressionStream() { End(); }

void TYhodaCompressionStream::End() {
  FEnded = true;
  if (!FActive) return;
  FActive = false;
  // Released for a later stream; the pool ends it when it has enough.
  FTotalIn += FZStream->total_in;
  Deflaters().Give(std::move(FDeflater));
  FZStream = nullptr;
}

int64_t TYhodaCompressionStream::Read(void*, int64_t) { throw EStreamError(kCannotRead); }

int64_t TYhodaCompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset != 0 || origin != TSeekOrigin::Current) throw EStreamError(kInvalidSeek);
  return static_cast<int64_t>(FTotalIn + (FZStream ? FZStream->total_in : 0));
}

void TYhodaCompressionStream::RestoreDestPosition() {
  if (FStream.Position() != FStreamPos) FStream.SetPosition(FStreamPos);
}

void TYhodaCompressionStream::WriteBuffer(int64_t count, bool last) {
  // A destination that takes less would leave a corrupt stream behind.
  if ((last ? FStream.WriteLast(FBuffer, count) : FStream.Write(FBuffer, count)) != count) {
    throw EStreamError("Compressed data could not be written to the destination stream.");
  }
}

int64_t TYhodaCompressionStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!FActive) Begin();
  RestoreDestPosition();
  const auto* input = static_cast<const Bytef*>(buffer);
  int64_t rest = count;
  while (rest > 0) {
    // zlib counts input in 32 bits.
    const uInt piece = static_cast<uInt>(std::min<int64_t>(rest, INT_MAX));
    if (FGzip) FCheck = Crc32(FCheck, input, piece);
    if (FZlib) FCheck = adler32_z(FCheck, input, piece);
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
  if (!FActive) Begin();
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
    if (FGzip || FZlib) {
      const int size = FGzip ? kGzipTrailerSize : kZlibTrailerSize;
      if (FZStream->avail_out < static_cast<uInt>(size)) {
        WriteBuffer(kBufferSize - static_cast<int64_t>(FZStream->avail_out));
        FZStream->next_out = FBuffer;
        FZStream->avail_out = kBufferSize;
      }
      const auto check = static_cast<uint32_t>(FCheck);
      if (FGzip) {
        PutLittleEndian32(FZStream->next_out, check);
        PutLittleEndian32(FZStream->next_out + 4, static_cast<uint32_t>(FTotalIn + FZStream->total_in));
      } else {
        for (int i = 0; i < 4; ++i) FZStream->next_out[i] = static_cast<Bytef>(check >> (24 - 8 * i));
      }
      FZStream->next_out += size;
      FZStream->avail_out -= size;
    }
    if (FZStream->avail_out < static_cast<uInt>(kBufferSize)) {
      WriteBuffer(kBufferSize - static_cast<int64_t>(FZStream->avail_out), true);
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

void TYhodaCompressionStream::FlushOut(int flush) {
  FZStream->next_in = nullptr;
  FZStream->avail_in = 0;
  RestoreDestPosition();
  // A full or sync flush ends with room left in the buffer once all is out.
  for (;;) {
    CheckZResultNoBufferError(deflate(FZStream, flush));
    const int64_t filled = kBufferSize - static_cast<int64_t>(FZStream->avail_out);
    const bool done = FZStream->avail_out != 0;
    if (filled > 0) WriteBuffer(filled);
    FZStream->next_out = FBuffer;
    FZStream->avail_out = kBufferSize;
    if (done) break;
  }
  FStreamPos = FStream.Position();
}

void TYhodaCompressionStream::Park() {
  if (!FActive || !(FGzip || FZlib)) return;
  try {
    FlushOut(Z_FULL_FLUSH);
  } catch (...) {
    End();
    throw;
  }
  FTotalIn += FZStream->total_in;
  FActive = false;
  Deflaters().Give(std::move(FDeflater));
  FZStream = nullptr;
}

void TYhodaCompressionStream::Sync() {
  if (!FActive) return;
  try {
    FlushOut(Z_SYNC_FLUSH);
  } catch (...) {
    End();
    throw;
  }
}

}  // namespace fulgo
