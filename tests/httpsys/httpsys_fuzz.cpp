// Feeds random and mutated bytes through the service's request path: the
// head in pieces, its checks, the HTTP_REQUEST layout, the body decoding,
// and a response head built from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  if (hs::BuildResponseHead(response, false, true, &out, &framing) == hs::NO_ERROR) {
    // A head that passed holds no line break but its own.
    std::size_t end = out.find("\r\n\r\n");
    Require(end == out.size() - 4);
    for (std::size_t i = 0; i < end; ++i)
      Require(out[i] != '\0' && (out[i] != '\n' || out[i - 1] == '\r') && (out[i] != '\r' || out[i + 1] == '\n'));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size, as a client's packets would.
  std::size_t step = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  hs::Limits limits;
  limits.HeaderBlockBytes = 2048;
  limits.UrlBytes = 512;
  limits.MaxBodyBytes = 4096;
  hs::RequestReader reader(limits);
  std::string pending;
  std::size_t offset = 0;
  while (!reader.HeadDone() && reader.ErrorStatus() == 0 && offset < input.size()) {
    pending.append(input.substr(offset, step));
    offset += step;
    std::size_t used = reader.FeedHead(pending);
    Require(used <= pending.size());
    pending.erase(0, used);
  }
  CheckResponse(input.substr(0, 300));
  if (!reader.HeadDone() || reader.ErrorStatus() != 0) {
    if (reader.ErrorStatus() != 0) Require(!hs::ServiceAnswer(reader.ErrorStatus()).empty());
    return 0;
  }
  const hs::RequestHead& head = reader.Head();
  Require(head.Version == 10 || head.Version == 11);
  CheckLayout(head);
  std::string rest = pending + std::string(input.substr(std::min(offset, input.size())));
  char body[97];
  std::size_t total = 0;
  for (int rounds = 0; rounds < 10000 && !reader.BodyDone() && reader.BodyOk(); ++rounds) {
    std::size_t produced = 0;
    std::size_t used = reader.FeedBody(rest, body, sizeof body, &produced);
    Require(used <= rest.size() && produced <= sizeof body);
    rest.erase(0, used);
    total += produced;
    if (used == 0 && produced == 0) break;
  }
  Require(total <= limits.MaxBodyBytes);
  return 0;
}
