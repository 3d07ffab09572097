/*
 * Gives the request side its derived values: the decimal "content-length", the method as an enum,
 * the protocol version, the parsed URI and the body. The body is read once on first use into a
 * buffer that grows as bytes arrive, and that text is kept for every later call.
 * THttpRequestStream counts the bytes read, which serve both as its position and as its size when
 * no length is declared.
 */
#include "httpserver/httpserver_request.h"

#include <algorithm>
#include <charconv>

namespace fulgo {

namespace {

// Bytes reserved ahead of reading a body: what was declared, but never more
// than this at once, so a false length cannot claim memory by itself.
constexpr int64_t kGrowStep = 4096;
constexpr int64_t kMaxReserve = 1 << 20;

}  // namespace

int64_t ParseContentLengthValue(std::string_view text) {
  if (text.empty()) return -1;
  int64_t value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects trailing text ("12abc"), a leading space, a minus sign and values too large for
  // int64_t.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
  return value;
}

int64_t THttpRequestStream::Size() {
  const int64_t size = InternalGetSize();
  // Without a declared length, the size is the number of bytes read so far.
  return size == -1 ? FStreamSize : size;
}

int64_t THttpRequestStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t n = InternalRead(buffer, count);
  FStreamSize += n;
  return n;
}

int64_t THttpRequestStream::Write(const void*, int64_t) { return 0; }

int64_t THttpRequestStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Only the current position is accepted: Beginning with the bytes read so far, or any other
  // origin with offset 0.
  const bool stays = origin == TSeekOrigin::Beginning ? offset == FStreamSize : offset == 0;
  if (!stays) throw EStreamError("Http request stream cannot change position.");
  return FStreamSize;
}

THttpServerRequest::THttpServerRequest() = default;
THttpServerRequest::~THttpServerRequest() = default;

void THttpServerRequest::SetRawUri(std::string raw_uri) {
  FRawUri = std::move(raw_uri);
  FUri.reset();
}

const TUri& THttpServerRequest::Uri() {
  if (!FUri) FUri.emplace(FRawUri);
  return *FUri;
}

const std::string& THttpServerRequest::Content() {
  if (FContentLoaded) return FContent;
  const int64_t length = ContentLength();
  if (length != 0 && FContentStream) {
    // Read until the stream ends or the declared length is reached; the
    // buffer grows as bytes arrive. A body cut short keeps what came.
    int64_t used = 0;
    // Declared 300 bytes reserves 300; declared 10 MB reserves 1 MiB first; an absent length (-1)
    // starts at 4096.
    FContent.resize(static_cast<size_t>(length > 0 ? std::min(length, kMaxReserve) : kGrowStep));
    while (true) {
      if (used == static_cast<int64_t>(FContent.size())) {
        if (length > 0 && used >= length) break;
        // Grows by what is already used, at least 4096 and at most what remains declared: 3 MiB
        // declared goes 1 MiB, 2 MiB, 3 MiB, then stops.
        const int64_t grow = length > 0 ? std::min(length - used, std::max(used, kGrowStep)) : kGrowStep;
        FContent.resize(static_cast<size_t>(used + grow));
      }
      const int64_t n = FContentStream->Read(FContent.data() + used, static_cast<int64_t>(FContent.size()) - used);
      if (n <= 0) break;
      used += n;
    }
    // Drops the unused tail of the last reservation.
    FContent.resize(static_cast<size_t>(used));
  }
  // Also set for an empty or streamless body, so the stream is never read twice.
  FContentLoaded = true;
  return FContent;
}

int64_t THttpServerRequest::ContentLength() const {
  const std::string* value = FHeaders.Find("content-length");
  return value ? ParseContentLengthValue(*value) : -1;
}

THttpMethod THttpServerRequest::MethodType() const {
  static const struct {
    std::string_view name;
    THttpMethod type;
  } kMethods[] = {{"GET", THttpMethod::Get},     {"POST", THttpMethod::Post},   {"PUT", THttpMethod::Put},
                  {"DELETE", THttpMethod::Delete}, {"HEAD", THttpMethod::Head}, {"PATCH", THttpMethod::Patch},
                  {"OPTIONS", THttpMethod::Options}};
  for (const auto& m : kMethods) {
    if (FMethod == m.name) return m.type;
  }
  return THttpMethod::Other;
}

int THttpServerRequest::MajorVersion() const {
  // Only these two exact texts count; anything else gives -1.
  return FProtocol == "HTTP/1.1" || FProtocol == "HTTP/1.0" ? 1 : -1;
}

int THttpServerRequest::MinorVersion() const {
  if (FProtocol == "HTTP/1.1") return 1;
  if (FProtocol == "HTTP/1.0") return 0;
  return -1;
}

std::string THttpServerRequest::RemoteIp() const { return FExtraInfo ? FExtraInfo->GetRemoteIp() : std::string(); }

}  // namespace fulgo
