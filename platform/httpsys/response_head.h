// Turns an HTTP_RESPONSE_V2 into the status line and header block that go on
// the wire, refusing what would break the framing (CR, LF, NUL, bad names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/httpsys/http_api.h"

namespace platform::httpsys {

struct ResponseFraming {
  std::optional<std::uint64_t> ContentLength;
  bool Chunked = false;
  bool ConnectionClose = false;
  bool NoBody = false;  // 1xx, 204, 304 and answers to HEAD carry no body
};

// What the connection will do after the answer, as far as is known before
// its head goes out; the head's Connection header says the same.
struct ConnectionPlan {
  bool Close = false;   // the connection ends after this answer
  bool Http10 = false;  // the request was HTTP/1.0: staying open must be said
};

// Appends the head to *out (ending with the empty line) and fills *framing.
// `final` adds "Content-Length: 0" to a response that declares no framing
// and may carry a body. A body that only the connection's end can delimit
// closes it as well. ERROR_INVALID_PARAMETER for a forbidden byte or name.
ULONG BuildResponseHead(const HTTP_RESPONSE_V2& response, bool headRequest, bool final, ConnectionPlan plan,
                        std::string* out, ResponseFraming* framing);

}  // namespace platform::httpsys
