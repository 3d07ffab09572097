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
  // While compressing.
  bool HoldsCompressor() const override { return FEnabled && !FSentCopy; }
  void ReleaseCompressor() override;
  // While compressing and nothing was taken yet: the encoding.
  std::string_view CopyOf() const override;
  // The compressed stream is then never begun.
  bool SendCopy(int Fd, int64_t Offset, int64_t Count) override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled) { FEnabled = enabled; }
  TCompressEncoding Encoding() const { return FEncoding; }
  void SetEncoding(TCompressEncoding encoding) { FEncoding = encoding; }

 private:
  std::shared_ptr<IHttpResponseBodyWriter> FInnerWriter;
  std::unique_ptr<TYhodaCompressionStream> FZStream;
  bool FSentCopy = false;  // the body goes out as a copy made before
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
