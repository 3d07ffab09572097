#include "httpserver/middleware_compress.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "httpserver/utils.h"

namespace fulgo {

namespace {

// What one compressed answer under way holds at most: zlib's state for
// level 6 and a 32 KiB window (about 260 KiB), the stream's 64 KiB output
// buffer, and up to 256 KiB that its connection keeps for a slow peer.
constexpr int64_t kAnswerMemory = 640 * 1024;
constexpr int64_t kAnswersMemory = 128 * 1024 * 1024;

// The shares of the memory for compressed answers under way. Handed on in
// the order asked for: an answer that ends passes its share straight to
// the one that has waited longest.
class TAnswerShares {
 public:
  // False when a share was free and is now the caller's (*Holds is set;
  // OnShare is left alone); true when the caller waits: OnShare is taken,
  // and called once when a share has come free and *Holds is set.
  bool TakeOrWait(std::function<void()>& OnShare, bool* Holds) {
    std::lock_guard lock(FLock);
    if (FWaiting.empty() && FInUse < FLimit) {
      ++FInUse;
      *Holds = true;
      return false;
    }
    FWaiting.push_back([Holds, on_share = std::move(OnShare)] {
      *Holds = true;
      on_share();
    });
    OnShare = nullptr;
    return true;
  }

  void Give() {
    std::function<void()> next;
    {
      std::lock_guard lock(FLock);
      if (FInUse <= FLimit && !FWaiting.empty()) {
        next = std::move(FWaiting.front());
        FWaiting.pop_front();
      } else {
        --FInUse;
      }
    }
    if (next) next();
  }

  int Limit() {
    std::lock_guard lock(FLock);
    return FLimit;
  }

  void SetLimit(int limit) {
    std::vector<std::function<void()>> granted;
    {
      std::lock_guard lock(FLock);
      FLimit = std::max(1, limit);
      while (FInUse < FLimit && !FWaiting.empty()) {
        ++FInUse;
        granted.push_back(std::move(FWaiting.front()));
        FWaiting.pop_front();
      }
    }
    for (auto& on_share : granted) on_share();
  }

 private:
  std::mutex FLock;
  int FLimit = static_cast<int>(kAnswersMemory / kAnswerMemory);
  int FInUse = 0;
  std::deque<std::function<void()>> FWaiting;
};

// Never destroyed: answers that wait hold their requests, which may still be
// given up while the process ends.
TAnswerShares& Shares() {
  static auto* shares = new TAnswerShares;
  return *shares;
}

}  // namespace

int CompressedAnswerLimit() { return Shares().Limit(); }

void SetCompressedAnswerLimit(int answers) { Shares().SetLimit(answers); }

// --- TCompressRawWriter ---

TCompressRawWriter::TCompressRawWriter(std::shared_ptr<IHttpResponseBodyWriter> inner_writer)
    : FInnerWriter(std::move(inner_writer)) {}

// The compression stream's own destructor releases the zlib state of a body
// that was abandoned without Flush.
TCompressRawWriter::~TCompressRawWriter() {
  FZStream.reset();
  GiveShareBack();
}

void TCompressRawWriter::GiveShareBack() {
  if (!FHoldsShare) return;
  FHoldsShare = false;
  Shares().Give();
}

bool TCompressRawWriter::WaitForRoom(std::function<void()>& OnRoom) {
  if (!FEnabled || FHoldsShare) return false;
  // The writer lives at least as long as the wait: the caller's OnRoom
  // holds the exchange, and with it the response and this writer.
  return Shares().TakeOrWait(OnRoom, &FHoldsShare);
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
  struct TGiveBack {
    TCompressRawWriter& Writer;
    ~TGiveBack() {
      Writer.FZStream.reset();
      Writer.GiveShareBack();
    }
  } give_back{*this};
  if (FZStream) FZStream->Flush();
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
