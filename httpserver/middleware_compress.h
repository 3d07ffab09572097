// Middleware that compresses response bodies with gzip or deflate when the
// request's Accept-Encoding allows it and the body is long enough (or of
// undeclared length).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "httpserver/compression_stream.h"
#include "httpserver/httpserver_module.h"

namespace fulgo {

// The compression middleware's own settings; its chain operations are those
// of every middleware (IHttpServerMiddleware).
class ICompressMiddleware {
 public:
  virtual ~ICompressMiddleware() = default;
  virtual int Threshold() const = 0;
  virtual void SetThreshold(int threshold) = 0;
};

enum class TCompressEncoding : uint8_t { Gzip = 0, Deflate = 1 };

// A compressed answer produced in turns (a long file) holds memory from its
// first turn to its end, also while its peer reads slowly or not at all: a
// zlib state, its output buffer and what the connection keeps for the peer.
// At most this many such answers are under way at once in the process;
// each further one waits, holding none of that memory, until one of them
// ends. The default keeps them within 128 MiB.
int CompressedAnswerLimit();
void SetCompressedAnswerLimit(int answers);

// Body writer put in front of the response's own: while enabled, the body
// is deflated into the inner writer's stream.
class TCompressRawWriter : public IHttpResponseBodyWriter {
 public:
  explicit TCompressRawWriter(std::shared_ptr<IHttpResponseBodyWriter> inner_writer);
  ~TCompressRawWriter() override;
  TCompressRawWriter(const TCompressRawWriter&) = delete;
  TCompressRawWriter& operator=(const TCompressRawWriter&) = delete;

  // Enabled: the compression stream (created on the first call); otherwise
  // the inner writer's stream.
  TStream& Stream() override;
  // Ends the compressed stream, then the inner writer's framing.
  void Flush() override;
  // While compressing: true until the answer has its share of the memory
  // for compressed answers under way (see CompressedAnswerLimit), which it
  // keeps to its end.
  bool WaitForRoom(std::function<void()>& OnRoom) override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled) { FEnabled = enabled; }
  TCompressEncoding Encoding() const { return FEncoding; }
  void SetEncoding(TCompressEncoding encoding) { FEncoding = encoding; }

 private:
  std::shared_ptr<IHttpResponseBodyWriter> FInnerWriter;
  void GiveShareBack();

  std::unique_ptr<TYhodaCompressionStream> FZStream;
  bool FHoldsShare = false;
  bool FEnabled = true;
  TCompressEncoding FEncoding = TCompressEncoding::Gzip;
};

// Create with std::make_shared (as every middleware).
class TCompressMiddleware : public THttpServerMiddleware, public ICompressMiddleware {
 public:
  static constexpr int kDefaultThreshold = 1024;

  int Threshold() const override { return FThreshold.load(std::memory_order_relaxed); }
  void SetThreshold(int threshold) override { FThreshold.store(threshold, std::memory_order_relaxed); }

  void ProcessRequest(THttpServerContext& context, const THttpServerProc& next) override;
  // A declared length below Threshold, or a body that is already encoded,
  // is sent as it is.
  bool CanCompress(const THttpServerResponse& response) const;

 private:
  std::atomic<int> FThreshold{kDefaultThreshold};
};

}  // namespace fulgo
