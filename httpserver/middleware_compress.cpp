#include "httpserver/middleware_compress.h"

#include <string>

#include "httpserver/utils.h"

namespace fulgo {

// --- TCompressRawWriter ---

TCompressRawWriter::TCompressRawWriter(std::shared_ptr<IHttpResponseBodyWriter> inner_writer)
    : FInnerWriter(std::move(inner_writer)) {}

// The compression stream's own destructor releases the zlib state of a body
// that was abandoned without Flush.
TCompressRawWriter::~TCompressRawWriter() = default;

std::string_view TCompressRawWriter::CopyOf() const {
  if (!FEnabled || FSentCopy || (FZStream && FZStream->Seek(0, TSeekOrigin::Current) != 0)) return {};
  return FEncoding == TCompressEncoding::Deflate ? "deflate" : "gzip";
}

bool TCompressRawWriter::SendCopy(int Fd, int64_t Offset, int64_t Count) {
  if (!FSentCopy && CopyOf().empty()) return false;
  auto* raw = dynamic_cast<THttpRawResponseStream*>(&FInnerWriter->Stream());
  if (!raw || !raw->WriteFile(Fd, Offset, Count)) return false;
  FSentCopy = true;
  FZStream.reset();
  return true;
}

void TCompressRawWriter::ReleaseCompressor() {
  if (FZStream && !FSentCopy) FZStream->Park();
}

TStream& TCompressRawWriter::Stream() {
  if (!FEnabled) return FInnerWriter->Stream();
  if (!FZStream) {
    const int window_bits = FEncoding == TCompressEncoding::Deflate ? 15 : 31;
    FZStream =
        std::make_unique<TYhodaCompressionStream>(FInnerWriter->Stream(), TCompressionLevel::Default, window_bits);
  }
  return *FZStream;
}

void TCompressRawWriter::Flush() {
  // A failure here leaves the inner framing unfinished: the caller aborts
  // the exchange rather than end a cut body as if it were complete.
  struct TRelease {
    TCompressRawWriter& Writer;
    ~TRelease() { Writer.FZStream.reset(); }
  } release{*this};
  if (FZStream && !FSentCopy) FZStream->Flush();
  FInnerWriter->Flush();
}

// --- TCompressMiddleware ---

bool TCompressMiddleware::CanCompress(const THttpServerResponse& response) const {
  const int64_t length = response.ContentLength();
  if (length >= 0 && length < Threshold()) return false;
  const std::string encoding = response.ContentEncoding();
  return encoding.empty() || AsciiEqualNoCase(encoding, "identity");
}

void TCompressMiddleware::ProcessRequest(THttpServerContext& context, const THttpServerProc& next) {
  THttpServerRequest& request = context.Request();
  // A request that names no encoding gets the body as it is: no
  // negotiation to run.
  const std::string* accept = request.Headers().Find("accept-encoding");
  if (accept == nullptr || TrimBytes(*accept).empty()) {
    next(context);
    return;
  }
  const std::string encoding = TFulgoUtils::AcceptsEncoding(*accept, {"gzip", "deflate", "identity"});
  const bool do_compress = !encoding.empty() && encoding != "identity" && request.MethodType() != THttpMethod::Head;
  if (!do_compress) {
    next(context);
    return;
  }
  THttpServerResponse& response = context.Response();
  auto compress_writer = std::make_shared<TCompressRawWriter>(response.RawWriter());
  compress_writer->SetEncoding(AsciiEqualNoCase(encoding, "deflate") ? TCompressEncoding::Deflate
                                                                     : TCompressEncoding::Gzip);
  response.SetRawWriter(compress_writer);
  // Decided when the headers are about to go out: only then are the length
  // and any content encoding of the response known.
  response.OnHeaders(
      [encoding, compress_writer,
       self = std::static_pointer_cast<TCompressMiddleware>(shared_from_this())](THttpServerResponse& r) {
        const bool compress = self->CanCompress(r);
        compress_writer->SetEnabled(compress);
        if (!compress) return;
        r.SetContentEncoding(encoding);
        r.SetContentLength(-1);
        // Start the compressed stream now, so that a body that turns out empty
        // still goes out as a valid (empty) stream of that encoding.
        compress_writer->Stream();
      });
  next(context);
}

}  // namespace fulgo
