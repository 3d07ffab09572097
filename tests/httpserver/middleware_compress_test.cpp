/*
 * Tests of TYhodaCompressionStream on its own and of TCompressMiddleware in a dispatcher. The
 * stream tests check that output inflates back to the input in gzip (window bits 31) and zlib (15)
 * formats, that at compressing levels it is byte for byte zlib's own one-call output however the
 * input is cut, that parking between writes keeps one continuous stream, and how seeks, reads and
 * failures behave. The middleware tests run a BodyModule through RunExchange, undo chunked framing
 * and check which Accept-Encoding values, sizes, methods, encodings, protocols and failures lead
 * to a compressed answer.
 */
#include "httpserver/middleware_compress.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <iterator>
#include <optional>
#include <utility>

#include "httpserver/compression_stream.h"
#include "httpserver/httpserver_dispatcher.h"
#include "platform/exception.h"
#include "recording_context.h"
#include "wire_body.h"

namespace fulgo {
namespace {

QOR_DECLARE_EXCEPTION(EModuleBroke, platform::Exception);

using test::Dechunk;
using test::Inflate;
using test::RandomBytes;
using test::RecordingContext;
using test::SampleText;

// --- the compression stream on its own ---

// Destination that accepts nothing: a transport that has gone away.
class RefusingStream : public TMemoryStream {
 public:
  // Taking no bytes makes every later attempt to send output fail.
  int64_t Write(const void*, int64_t) override { return 0; }
};

TEST(CompressionStream, RoundTripsInBothFormatsKeepingPartialBuffersBack) {
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"small text", SampleText(3000)},
      {"large random", RandomBytes(300000)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    for (int window_bits : {15, 31}) {
      TMemoryStream dest;
      std::string out;
      {
        // The stream is destroyed at the end of this block, before its output is inflated.
        TYhodaCompressionStream z(dest, TCompressionLevel::Default, window_bits);
        EXPECT_EQ(z.Write(c.input.data(), static_cast<int64_t>(c.input.size())),
                  static_cast<int64_t>(c.input.size()));
        // Before Flush only whole buffers reach the destination; a partly filled one is held back.
        EXPECT_EQ(dest.Size() % TYhodaBaseCompressionStream::kBufferSize, 0)
            << c.name << ": only whole buffers before the end";
        // Of these inputs only the 300000 random bytes fill a buffer before Flush; 3000 bytes of
        // text and the empty input reach the destination only at Flush.
        EXPECT_EQ(dest.Size() > 0, c.input.size() > 100000u) << c.name;
        z.Flush();
      }
      EXPECT_TRUE(Inflate(dest.Bytes(), window_bits, out)) << c.name << " bits " << window_bits;
      EXPECT_EQ(out, c.input) << c.name << " bits " << window_bits;
    }
  }
}

// What zlib's own wrapper makes of the whole input in one call.
std::string ZlibCompressed(const std::string& input, int level, int window_bits) {
  // memLevel 8 and the default strategy; deflateBound sizes the output for a single Z_FINISH call,
  // and the result is trimmed to total_out.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, input.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Incompressible input whose gzip stream leaves less room than the trailer
// needs at the end of a buffer, so the trailer starts a buffer of its own.
std::string InputWhoseTrailerCrossesABuffer() {
  // Tries random inputs of 65400 to 65599 bytes; the 8-byte gzip trailer (CRC-32 and length)
  // starts 8 bytes before the end, and when fewer than 8 bytes of that buffer remain it must spill
  // into the next one; an empty result means no size qualified.
  constexpr size_t kBuffer = TYhodaBaseCompressionStream::kBufferSize;
  for (size_t size = 65400; size < 65600; ++size) {
    const std::string input = RandomBytes(size);
    const size_t before_trailer = ZlibCompressed(input, Z_DEFAULT_COMPRESSION, 31).size() - 8;
    if (before_trailer % kBuffer > kBuffer - 8) return input;
  }
  return {};
}

// Gzip and zlib answers carry the same bytes zlib's own wrapper writes, however
// the body is cut into writes and at every level that compresses, and a
// state used before (even one abandoned halfway) leaves nothing behind in
// the next stream.
TEST(CompressionStream, GzipAndZlibBytesAreZlibsOwnForEveryLevelAndEveryCut) {
  const std::string crossing = InputWhoseTrailerCrossesABuffer();
  ASSERT_FALSE(crossing.empty()) << "no input puts the trailer across a buffer boundary";
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"63 bytes", SampleText(63)},
      {"text", SampleText(70001)},
      {"random over several buffers", RandomBytes(200003)},
      {"trailer in a buffer of its own", crossing},
  };
  // Each level is paired with the zlib level the reference output is made with.
  const std::pair<TCompressionLevel, int> levels[] = {{TCompressionLevel::None, 0},
                                                      {TCompressionLevel::Fastest, 1},
                                                      {TCompressionLevel::Default, Z_DEFAULT_COMPRESSION},
                                                      {TCompressionLevel::Max, 9}};
  // Write sizes around the 16- and 64-byte steps of the check value.
  const size_t cuts[] = {1, 15, 16, 17, 63, 64, 65, 200, 4096, 100000};
  for (const Case& c : cases) {
    for (auto [level, z_level] : levels) {
      for (int bits : {31, 15}) {
      {
        TMemoryStream scratch;
        TYhodaCompressionStream abandoned(scratch, level, bits);
        abandoned.WriteBytes(RandomBytes(5000, 3));
      }
      // The reference is computed once per level and format and compared for both write patterns.
      const std::string expected = ZlibCompressed(c.input, z_level, bits);
      for (bool whole : {true, false}) {
        TMemoryStream dest;
        TYhodaCompressionStream z(dest, level, bits);
        size_t at = 0;
        for (size_t i = 0; at < c.input.size(); ++i) {
          // Cut writes cycle through the sizes in `cuts`, the last one cut short at the end of the
          // input.
          const size_t n = whole ? c.input.size() : std::min(cuts[i % std::size(cuts)], c.input.size() - at);
          z.Write(c.input.data() + at, static_cast<int64_t>(n));
          at += n;
        }
        z.Flush();
        const std::string label =
            std::string(c.name) + ", bits " + std::to_string(bits) + ", level " + std::to_string(z_level) + (whole ? ", one write" : ", cut");
        // At level None the bytes are not compared with the reference, only inflated back.
        if (level == TCompressionLevel::None) {
          // Stored blocks follow where output buffers and writes end, in
          // zlib's wrapper too: only the round trip is comparable.
          std::string out;
          EXPECT_TRUE(Inflate(dest.Bytes(), bits, out)) << label;
          EXPECT_EQ(out, c.input) << label;
        } else {
          EXPECT_TRUE(dest.Bytes() == expected) << label;
        }
      }
      }
    }
  }
}

// A stream parked between writes (its state let go, as an answer does
// while its client reads nothing) goes on as the same stream: the whole
// inflates to the input, in both formats, however often it was parked.
TEST(CompressionStream, AParkedStreamGoesOnAsTheSameStream) {
  struct Case {
    const char* name;
    std::string input;
    size_t every;  // bytes written between parks
  } cases[] = {
      {"text, parked often", SampleText(300000), 1000},
      {"text, parked now and then", SampleText(1000000), 200000},
      {"random, parked at buffer sizes", RandomBytes(300000), 65536},
      {"parked before any byte", SampleText(5000), 0},
  };
  for (const Case& c : cases) {
    for (int bits : {31, 15}) {
      TMemoryStream dest;
      TYhodaCompressionStream z(dest, TCompressionLevel::Default, bits);
      size_t at = 0;
      // Parked before the first write too, so a stream with no state yet must also resume.
      z.Park();
      while (at < c.input.size()) {
        // `every` of 0 writes the whole input in one call.
        const size_t n = c.every == 0 ? c.input.size() : std::min(c.every, c.input.size() - at);
        z.Write(c.input.data() + at, static_cast<int64_t>(n));
        at += n;
        z.Park();
        // After each park the position equals the bytes taken so far, so parking loses none from
        // the count.
        EXPECT_EQ(z.Seek(0, TSeekOrigin::Current), static_cast<int64_t>(at)) << c.name;
      }
      z.Flush();
      std::string out;
      EXPECT_TRUE(Inflate(dest.Bytes(), bits, out)) << c.name << " bits " << bits;
      EXPECT_TRUE(out == c.input) << c.name << " bits " << bits;
    }
  }
}

TEST(CompressionStream, SeekOnlyReportsTheBytesTakenAndReadIsRefused) {
  TMemoryStream dest;
  TYhodaCompressionStream z(dest);
  const std::string input = SampleText(3000);
  z.WriteBytes(input);
  // Seek(0, Current) is the one seek allowed: it reports the bytes taken, not those written out.
  EXPECT_EQ(z.Seek(0, TSeekOrigin::Current), 3000);
  EXPECT_EQ(z.Position(), 3000);
  char byte;
  try {
    z.Read(&byte, 1);
    ADD_FAILURE() << "read accepted";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "TYhodaCompressionStream stream cannot be read.");
  }
  // A move from the current position and seeks from the beginning or end are each refused with the
  // same message.
  for (auto [offset, origin] : {std::pair{1, TSeekOrigin::Current}, {0, TSeekOrigin::Beginning}, {0, TSeekOrigin::End}}) {
    try {
      z.Seek(offset, origin);
      ADD_FAILURE() << "seek accepted";
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message(), "Yhoda compression stream invalid seek.");
    }
  }
  // Left without Flush: the destructor still releases the zlib state
  // (the sanitizer build reports it otherwise).
}

TEST(CompressionStream, FailuresRaiseAndStillReleaseTheState) {
  RefusingStream dest;
  TYhodaCompressionStream z(dest);
  z.WriteBytes(SampleText(2000));
  // Flush sends the held buffer and the stream's end, which the refusing destination cannot take.
  EXPECT_THROW(z.Flush(), EStreamError) << "a destination that takes nothing";
  // After the failed Flush the stream has ended, so further writes raise a compression error.
  EXPECT_THROW(z.WriteBytes("more"), EZCompressionError) << "the stream has ended";
  // Window bits of 99 are refused when the stream is built.
  EXPECT_THROW(TYhodaCompressionStream(dest, TCompressionLevel::Default, 99), EZCompressionError);
}

// --- the middleware in a dispatcher ---

enum class Fail { Never, BeforeBody, MidBody };

struct BodyPlan {
  // Defaults: a declared length, no encoding of the module's own, no failure.
  BodyPlan(std::string b, bool d = true, std::string e = "", Fail f = Fail::Never)
      : body(std::move(b)), declared(d), encoding(std::move(e)), fail(f) {}
  std::string body;
  bool declared;         // set the content length before writing
  std::string encoding;  // content encoding the module sets itself
  Fail fail;
};

class BodyModule : public THttpServerModule {
 public:
  explicit BodyModule(BodyPlan plan) : THttpServerModule("/"), plan_(std::move(plan)) {}
  // Writes the body in 4096-byte slices after setting the length; BeforeBody throws before any
  // status is set, and MidBody throws after the whole body is written but before the answer is
  // closed.
  void ProcessRequest(THttpServerContext& context) override {
    if (plan_.fail == Fail::BeforeBody) throw EModuleBroke("no body");
    THttpServerResponse& r = context.Response();
    r.SetStatusCode(200);
    r.SetContentType("text/plain");
    if (!plan_.encoding.empty()) r.SetContentEncoding(plan_.encoding);
    if (plan_.declared) r.SetContentLength(static_cast<int64_t>(plan_.body.size()));
    for (size_t at = 0; at < plan_.body.size(); at += 4096) {
      r.Content().WriteBytes(std::string_view(plan_.body).substr(at, 4096));
    }
    if (plan_.fail == Fail::MidBody) throw EModuleBroke("midway");
  }

 private:
  BodyPlan plan_;
};

struct Exchange {
  // Owned through a pointer so the recorded request and response can be inspected after the run.
  std::unique_ptr<RecordingContext> context;
  THttpHeaders headers;
  std::string body;        // transfer framing removed
  bool framing_complete;   // chunked: ended with the last chunk
};

// Builds a dispatcher with one module wrapped by a fresh middleware at the given threshold, sends
// Accept-Encoding only when given, and reads back the headers actually sent.
Exchange RunExchange(const BodyPlan& plan, std::optional<std::string> accept, const std::string& method = "GET",
             const std::string& protocol = "HTTP/1.1", int threshold = TCompressMiddleware::kDefaultThreshold) {
  auto module = std::make_unique<BodyModule>(plan);
  auto middleware = std::make_shared<TCompressMiddleware>();
  middleware->SetThreshold(threshold);
  module->AddMiddleware(middleware);
  THttpDispatcher d;
  d.AddModule(std::move(module));
  Exchange x;
  x.context = std::make_unique<RecordingContext>(method, "http://h/x", protocol);
  if (accept) x.context->request.Headers().SetValue("Accept-Encoding", *accept);
  d.DispatchRequest(*x.context);
  x.headers = test::SentHeaders(x.context->response);
  const std::string raw = x.context->response.Body();
  // Only chunked bodies are de-chunked; any other body, as on an HTTP/1.0 connection, is taken as
  // it came.
  if (x.headers.Get("transfer-encoding") == "chunked") {
    x.framing_complete = Dechunk(raw, x.body);
  } else {
    x.body = raw;
    x.framing_complete = true;
  }
  return x;
}

// The body as the client reads it after undoing the content encoding.
std::string Decoded(const Exchange& x) {
  const std::string encoding = x.headers.Get("content-encoding");
  // gzip is inflated with 31 window bits and deflate with 15, the zlib wrapper; any other encoding
  // is returned as sent.
  if (encoding != "gzip" && encoding != "deflate") return x.body;
  std::string out;
  EXPECT_TRUE(Inflate(x.body, encoding == "gzip" ? 31 : 15, out)) << encoding << " stream incomplete";
  return out;
}

// A compressed answer: announced, sent without a length, chunked, complete.
void ExpectCompressed(const Exchange& x, const std::string& encoding, const std::string& original,
                      const std::string& label) {
  EXPECT_EQ(x.headers.Get("content-encoding"), encoding) << label;
  // The compressed size is not known beforehand, so the original length must be dropped and the
  // body chunked.
  EXPECT_FALSE(x.headers.Exists("content-length")) << label;
  EXPECT_EQ(x.headers.Get("transfer-encoding"), "chunked") << label;
  EXPECT_TRUE(x.framing_complete) << label;
  EXPECT_EQ(Decoded(x), original) << label;
}

void ExpectPlain(const Exchange& x, const std::string& original, const std::string& label) {
  EXPECT_EQ(x.headers.Get("content-encoding"), "") << label;
  EXPECT_EQ(x.headers.Get("content-length"), std::to_string(original.size())) << label;
  EXPECT_EQ(x.body, original) << label;
}

// The rows show the highest q-value winning, names compared without regard to case, "*" meaning
// gzip, q=0 refusing an encoding, and unknown names, identity, an empty value or no header leaving
// the body plain.
TEST(CompressMiddleware, AcceptEncodingChoosesTheEncoding) {
  struct Case {
    std::optional<std::string> accept;
    const char* encoding;  // empty: sent as it is
  } cases[] = {
      {"gzip, deflate, br", "gzip"},
      {"deflate", "deflate"},
      {"DEFLATE", "deflate"},
      {"deflate;q=0.5, gzip;q=0.8", "gzip"},
      {"gzip;q=0.5, deflate", "deflate"},
      {"*", "gzip"},
      {"gzip;q=0", ""},
      {"br", ""},
      {"identity", ""},
      {"*;q=0", ""},
      {"", ""},
      {std::nullopt, ""},
  };
  const std::string body = SampleText(5000);
  for (const Case& c : cases) {
    const std::string label = c.accept ? "Accept-Encoding: " + *c.accept : "no Accept-Encoding";
    const Exchange x = RunExchange({body}, c.accept);
    EXPECT_EQ(x.context->response.StatusCode(), 200) << label;
    if (*c.encoding) {
      ExpectCompressed(x, c.encoding, body, label);
    } else {
      ExpectPlain(x, body, label);
    }
  }
}

// The rows put the default threshold between 1023 and 1024 declared bytes; a body of undeclared
// length is compressed whenever it has any bytes, and an empty one is sent plain.
TEST(CompressMiddleware, DeclaredLengthsFromTheThresholdUpAndUndeclaredOnesAreCompressed) {
  struct Case {
    size_t size;
    bool declared;
    bool compressed;
  } cases[] = {
      {0, true, false},      {1, true, false},      {1023, true, false},   {1024, true, true},
      {1025, true, true},    {20000, true, true},   {0, false, false},     {10, false, true},
      {1023, false, true},   {5000, false, true},
  };
  for (const char* encoding : {"gzip", "deflate"}) {
    for (const Case& c : cases) {
      const std::string label = std::string(encoding) + " size " + std::to_string(c.size) +
                                (c.declared ? " declared" : " undeclared");
      const std::string body = SampleText(c.size, static_cast<unsigned>(c.size));
      const Exchange x = RunExchange({body, c.declared}, encoding);
      if (c.compressed) {
        ExpectCompressed(x, encoding, body, label);
      } else {
        ExpectPlain(x, body, label);
      }
    }
  }
  // Whole 64 KiB buffers and several chunks: a body that does not compress.
  const std::string random = RandomBytes(400000);
  // 400000 random bytes of undeclared length span several full buffers and chunks without getting
  // smaller.
  ExpectCompressed(RunExchange({random, false}, "deflate"), "deflate", random, "400000 random bytes");
}

TEST(CompressMiddleware, ThresholdCanBeChanged) {
  const std::string body = SampleText(100);
  // The threshold is inclusive: a 100-byte body is compressed at threshold 100 and sent plain at
  // 101.
  ExpectCompressed(RunExchange({body}, "gzip", "GET", "HTTP/1.1", 100), "gzip", body, "threshold 100");
  ExpectPlain(RunExchange({body}, "gzip", "GET", "HTTP/1.1", 101), body, "threshold 101");
}

TEST(CompressMiddleware, HeadIsNeverCompressed) {
  const Exchange x = RunExchange({SampleText(5000)}, "gzip, deflate", "HEAD");
  EXPECT_EQ(x.context->response.StatusCode(), 200);
  EXPECT_EQ(x.headers.Get("content-encoding"), "");
  EXPECT_EQ(x.headers.Get("content-length"), "5000");
  // HEAD keeps the plain headers and original length, and no bytes are written.
  EXPECT_TRUE(x.context->response.writes.empty());
}

TEST(CompressMiddleware, AnAlreadyEncodedBodyIsLeftAlone) {
  const std::string body = SampleText(5000);
  // A body the module has already encoded ("br") keeps its encoding and length.
  const Exchange br = RunExchange({body, true, "br"}, "gzip");
  EXPECT_EQ(br.headers.Get("content-encoding"), "br");
  EXPECT_EQ(br.headers.Get("content-length"), "5000");
  EXPECT_EQ(br.body, body);
  // "Identity", in any case, counts as no encoding, so gzip is applied.
  ExpectCompressed(RunExchange({body, true, "Identity"}, "gzip"), "gzip", body, "identity is no encoding");
}

TEST(CompressMiddleware, ErrorAnswersBeforeTheBodyAreNotCompressed) {
  const Exchange x = RunExchange({SampleText(5000), true, "", Fail::BeforeBody}, "gzip");
  EXPECT_EQ(x.context->response.StatusCode(), 500);
  EXPECT_EQ(x.headers.Get("content-encoding"), "");
  // The 500 answer from the dispatcher goes out uncompressed, with the class and message as its
  // body.
  EXPECT_EQ(x.body, "Exception Class: EModuleBroke \r\nMessage: no body");
}

TEST(CompressMiddleware, FailureInTheBodyCutsTheStreamWithoutTrailer) {
  const std::string body = RandomBytes(300000);
  const Exchange x = RunExchange({body, true, "", Fail::MidBody}, "gzip");
  const auto& response = x.context->response;
  EXPECT_EQ(response.aborts, 1);
  EXPECT_EQ(response.closes, 0);
  // 300000 random bytes fill whole buffers, so part of the compressed body is out before the
  // throw.
  ASSERT_FALSE(response.writes.empty()) << "part of the body went out before the failure";
  EXPECT_FALSE(x.framing_complete) << "no last chunk after a cut body";
  std::string out;
  std::string cut;
  // The last chunk is appended only so Dechunk accepts the chunks that did go out.
  Dechunk(response.Body() + "0\r\n\r\n", cut);  // the chunks that did go out
  EXPECT_FALSE(Inflate(cut, 31, out)) << "no gzip trailer after a cut body";
  // Whatever inflated before the cut must match the start of the body.
  EXPECT_EQ(out, body.substr(0, out.size()));
}

TEST(CompressMiddleware, Http10BodyIsDelimitedByClosingTheConnection) {
  const std::string body = SampleText(5000);
  const Exchange x = RunExchange({body}, "gzip", "GET", "HTTP/1.0");
  EXPECT_EQ(x.headers.Get("content-encoding"), "gzip");
  EXPECT_FALSE(x.headers.Exists("transfer-encoding"));
  EXPECT_FALSE(x.headers.Exists("content-length"));
  // Without a length or chunking, closing the connection is the only way to mark the end of the
  // compressed body.
  EXPECT_EQ(x.headers.Get("connection"), "close");
  EXPECT_FALSE(x.context->response.KeepAlive());
  EXPECT_EQ(Decoded(x), body);
}

TEST(CompressMiddleware, BodyStartedButEmptyIsAValidEmptyStream) {
  // Headers sent with compression on before any byte: the client must still
  // get a complete (empty) gzip stream.
  class EarlyHeaders : public THttpServerModule {
   public:
    EarlyHeaders() : THttpServerModule("/") {}
    void ProcessRequest(THttpServerContext& context) override {
      context.Response().SetStatusCode(200);
      // The headers go out with compression on and no body follows; the middleware must still end
      // the gzip stream so it inflates to an empty text.
      context.Response().SendHeaders();
    }
  };
  auto module = std::make_unique<EarlyHeaders>();
  module->AddMiddleware(std::make_shared<TCompressMiddleware>());
  THttpDispatcher d;
  d.AddModule(std::move(module));
  RecordingContext c("GET", "http://h/");
  c.request.Headers().SetValue("Accept-Encoding", "gzip");
  d.DispatchRequest(c);
  std::string body;
  std::string out;
  EXPECT_EQ(test::SentHeaders(c.response).Get("content-encoding"), "gzip");
  ASSERT_TRUE(Dechunk(c.response.Body(), body));
  EXPECT_TRUE(Inflate(body, 31, out));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace fulgo
