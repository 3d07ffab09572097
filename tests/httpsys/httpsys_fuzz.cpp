// Feeds random and mutated bytes through the service's request path: the
// head and body fed whole and in pieces (which must give the same result),
// the head's checks, the HTTP_REQUEST layout, and a response head built from
// the same bytes.
#include <cstddef>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpsys/request_layout.h"
#include "platform/httpsys/request_reader.h"
#include "platform/httpsys/response_head.h"

namespace hs = platform::httpsys;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckLayout(const hs::RequestHead& head) {
  std::size_t size = hs::RequestLayoutSize(head);
  std::vector<std::uint64_t> storage((size + 7) / 8);
  auto* base = reinterpret_cast<char*>(storage.data());
  hs::RequestIds ids;
  ids.RequestId = 7;
  hs::WriteRequestLayout(head, ids, base);
  const auto* request = reinterpret_cast<const hs::HTTP_REQUEST*>(base);
  auto inside = [&](const char* p, std::size_t n) { return n == 0 || (p >= base && p + n <= base + size); };
  Require(request->RequestId == 7);
  Require(inside(request->pRawUrl, request->RawUrlLength));
  Require(std::string_view(request->pRawUrl, request->RawUrlLength) == head.Target.substr(0, 0xFFFF));
  for (const auto& known : request->Headers.KnownHeaders) Require(inside(known.pRawValue, known.RawValueLength));
  for (int i = 0; i < request->Headers.UnknownHeaderCount; ++i) {
    const auto& h = request->Headers.pUnknownHeaders[i];
    Require(inside(h.pName, h.NameLength) && inside(h.pRawValue, h.RawValueLength));
  }
}

void CheckResponse(std::string_view bytes) {
  // Reason, one known and one unknown header value from the input.
  std::size_t third = bytes.size() / 3;
  std::string reason(bytes.substr(0, third));
  std::string value(bytes.substr(third, third));
  std::string name(bytes.substr(2 * third));
  hs::HTTP_RESPONSE_V2 response{};
  response.StatusCode = static_cast<hs::USHORT>(100 + (bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0])) * 2);
  response.pReason = reason.data();
  response.ReasonLength = static_cast<hs::USHORT>(reason.size());
  response.Headers.KnownHeaders[12] = {static_cast<hs::USHORT>(value.size()), value.data()};
  hs::HTTP_UNKNOWN_HEADER unknown{static_cast<hs::USHORT>(name.size()), static_cast<hs::USHORT>(value.size()),
                                  name.data(), value.data()};
  response.Headers.UnknownHeaderCount = 1;
  response.Headers.pUnknownHeaders = &unknown;
  std::string out;
  hs::ResponseFraming framing;
  hs::ConnectionPlan plan;
  plan.Close = !bytes.empty() && (bytes[0] & 1);
  plan.Http10 = !bytes.empty() && (bytes[0] & 2);
  if (hs::BuildResponseHead(response, false, true, plan, &out, &framing) == hs::NO_ERROR) {
    // A head that passed holds no line break but its own.
    std::size_t end = out.find("\r\n\r\n");
    Require(end == out.size() - 4);
    for (std::size_t i = 0; i < end; ++i)
      Require(out[i] != '\0' && (out[i] != '\n' || out[i - 1] == '\r') && (out[i] != '\r' || out[i + 1] == '\n'));
    // A connection that will close says so, once.
    std::string lower = out;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t said = lower.find("\r\nconnection: close\r\n");
    if (plan.Close)
      Require(framing.ConnectionClose && said != std::string::npos &&
              lower.find("\r\nconnection:", said + 2) == std::string::npos);
  }
}

// Piece sizes as a client's packets would come: mostly small, now and then
// large, from a seed the input chooses.
class Pieces {
 public:
  explicit Pieces(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % 8 == 0 ? 1 + state_ % 4096 : 1 + state_ % 24;
  }

 private:
  std::uint32_t state_;
};

struct Outcome {
  bool done = false;
  int status = 0;
  std::size_t headBytes = 0;  // input used up to the head's end
};

bool SameHead(const hs::RequestHead& a, const hs::RequestHead& b) {
  return a.Method == b.Method && a.Target == b.Target && a.Version == b.Version && a.Fields == b.Fields &&
         a.Path == b.Path && a.KeepAlive == b.KeepAlive && a.ExpectContinue == b.ExpectContinue &&
         a.HasBody == b.HasBody;
}

// The body as far as the bytes go, fed whole or in pieces.
std::string DecodeBody(hs::RequestReader& reader, std::string_view input, Pieces* pieces, bool* ok) {
  std::string body;
  std::string pending;
  std::size_t offset = 0;
  char out[97];
  for (int rounds = 0; rounds < 100000 && !reader.BodyDone() && reader.BodyOk(); ++rounds) {
    if (offset < input.size()) {
      std::size_t n = pieces ? pieces->Next() : input.size();
      pending.append(input.substr(offset, n));
      offset += std::min(n, input.size() - offset);
    }
    std::size_t produced = 0;
    std::size_t used = reader.FeedBody(pending, out, sizeof out, &produced);
    Require(used <= pending.size() && produced <= sizeof out);
    pending.erase(0, used);
    body.append(out, produced);
    if (used == 0 && produced == 0 && offset >= input.size()) break;
  }
  *ok = reader.BodyOk();
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the piece sizes.
  Pieces pieces(data[0]);
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  hs::Limits limits;
  limits.HeaderBlockBytes = 2048;
  limits.UrlBytes = 512;
  limits.MaxBodyBytes = 4096;

  // The head fed whole.
  hs::RequestReader whole(limits);
  Outcome a;
  std::size_t used = whole.FeedHead(input);
  Require(used <= input.size());
  a.done = whole.HeadDone();
  a.status = whole.ErrorStatus();
  if (a.done && a.status == 0) a.headBytes = used;

  // The same bytes in pieces, each call given what the earlier ones left.
  hs::RequestReader split(limits);
  Outcome b;
  std::string pending;
  std::size_t offset = 0, consumed = 0;
  while (!split.HeadDone() && split.ErrorStatus() == 0 && offset < input.size()) {
    std::size_t n = std::min(pieces.Next(), input.size() - offset);
    pending.append(input.substr(offset, n));
    offset += n;
    std::size_t step = split.FeedHead(pending);
    Require(step <= pending.size());
    pending.erase(0, step);
    consumed += step;
  }
  b.done = split.HeadDone();
  b.status = split.ErrorStatus();
  if (b.done && b.status == 0) b.headBytes = consumed;

  // However the head was split, the outcome is the same.
  Require(a.done == b.done && a.status == b.status && a.headBytes == b.headBytes);
  Require(whole.HeadStarted() == !input.empty() && split.HeadStarted() == !input.empty());
  CheckResponse(input.substr(0, 300));
  if (a.status != 0) Require(!hs::ServiceAnswer(a.status).empty());
  if (!a.done || a.status != 0) return 0;

  Require(SameHead(whole.Head(), split.Head()));
  const hs::RequestHead& head = whole.Head();
  Require(head.Version == 10 || head.Version == 11);
  CheckLayout(head);

  // So is the body.
  std::string_view rest = input.substr(a.headBytes);
  bool okWhole = false, okSplit = false;
  std::string bodyWhole = DecodeBody(whole, rest, nullptr, &okWhole);
  std::string bodySplit = DecodeBody(split, rest, &pieces, &okSplit);
  Require(bodyWhole.size() <= limits.MaxBodyBytes);
  Require(okWhole == okSplit && bodyWhole == bodySplit && whole.BodyDone() == split.BodyDone());
  return 0;
}
