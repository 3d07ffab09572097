// Response heads: the caller's texts are copied only after every byte passed
// the checks, so a refused response leaves nothing half-written.
#include "platform/core/ascii.h"
#include "platform/httpsys/response_head.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>


namespace platform::httpsys {
namespace {

// Canonical spellings of the known response headers, by id.
const char* const kResponseHeaderWireNames[HttpHeaderResponseMaximum] = {
    "Cache-Control", "Connection", "Date", "Keep-Alive", "Pragma", "Trailer", "Transfer-Encoding", "Upgrade",
    "Via", "Warning", "Allow", "Content-Length", "Content-Type", "Content-Encoding", "Content-Language",
    "Content-Location", "Content-MD5", "Content-Range", "Expires", "Last-Modified", "Accept-Ranges", "Age",
    "ETag", "Location", "Proxy-Authenticate", "Retry-After", "Server", "Set-Cookie", "Vary", "WWW-Authenticate"};

// Refuses CR, LF and NUL, which would end or split a header line. An empty value passes.
bool ValidValue(std::string_view v) {
  for (char c : v)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Accepts token characters only. An empty name is refused.
bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

using platform::EqualsNoCase;

// Finds the needle anywhere in the value, so "close" matches in "close, upgrade" and also inside a
// longer token.
bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (EqualsNoCase(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

// A null pointer gives an empty view, whatever the length says.
std::string_view Text(const char* p, std::size_t n) { return p == nullptr ? std::string_view() : std::string_view(p, n); }

// The returned view points at a thread_local buffer, which a later call on the same thread
// rewrites once the second has changed.
std::string_view HttpDateNow() {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Formatted once a second per thread: every answer carries it.
  thread_local std::time_t second = -1;
  thread_local char text[40];
  std::time_t now = std::time(nullptr);
  if (now != second) {
    second = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return text;
}

}  // namespace

// Checks every text first and returns ERROR_INVALID_PARAMETER before touching *out or *framing. On
// success it appends the head to what *out already holds and then sets *framing.
ULONG BuildResponseHead(const HTTP_RESPONSE_V2& response, bool headRequest, bool final, ConnectionPlan plan,
                        std::string* out, ResponseFraming* framing) {
  const HTTP_RESPONSE_HEADERS& headers = response.Headers;
  std::string_view reason = Text(response.pReason, response.ReasonLength);
  // This range keeps the status to three digits, which fit the eight-byte buffer used below.
  if (response.StatusCode < 100 || response.StatusCode > 999 || !ValidValue(reason)) return ERROR_INVALID_PARAMETER;
  if (headers.UnknownHeaderCount > 0 && headers.pUnknownHeaders == nullptr) return ERROR_INVALID_PARAMETER;
  for (int id = 0; id < HttpHeaderResponseMaximum; ++id)
    if (!ValidValue(Text(headers.KnownHeaders[id].pRawValue, headers.KnownHeaders[id].RawValueLength)))
      return ERROR_INVALID_PARAMETER;
  for (USHORT i = 0; i < headers.UnknownHeaderCount; ++i) {
    const HTTP_UNKNOWN_HEADER& h = headers.pUnknownHeaders[i];
    if (!ValidName(Text(h.pName, h.NameLength)) || !ValidValue(Text(h.pRawValue, h.RawValueLength)))
      return ERROR_INVALID_PARAMETER;
  }

  ResponseFraming f;
  int status = response.StatusCode;
  // Answers to HEAD, and 1xx, 204 and 304 answers, carry no body bytes, whatever their headers
  // say.
  f.NoBody = headRequest || status < 200 || status == 204 || status == 304;
  // 1xx and 204 answers must not declare a body length or coding at all.
  const bool noFraming = status < 200 || status == 204;
  // A 304 answer keeps its framing headers but never has a body. Only 1xx and 204 answers lose
  // those headers.
  const bool mayHaveBody = status >= 200 && status != 204 && status != 304;
  // The framing first: whether the connection stays open depends on it.
  bool closeAsked = false;
  auto look = [&](std::string_view name, std::string_view value) {
    if (EqualsNoCase(name, "content-length")) {
      if (noFraming) return;
      std::uint64_t n = 0;
      // Only a value made wholly of digits counts, so " 5" or "5x" leaves the length unset. A
      // later valid Content-Length overrides an earlier one.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size()) f.ContentLength = n;
    } else if (EqualsNoCase(name, "transfer-encoding")) {
      if (!noFraming && ContainsNoCase(value, "chunked")) f.Chunked = true;
    } else if (EqualsNoCase(name, "connection")) {
      if (ContainsNoCase(value, "close")) closeAsked = true;
    }
  };
  for (int id = 0; id < HttpHeaderResponseMaximum; ++id) {
    const HTTP_KNOWN_HEADER& h = headers.KnownHeaders[id];
    if (h.pRawValue != nullptr && h.RawValueLength != 0)
      look(kResponseHeaderWireNames[id], Text(h.pRawValue, h.RawValueLength));
  }
  for (USHORT i = 0; i < headers.UnknownHeaderCount; ++i) {
    const HTTP_UNKNOWN_HEADER& h = headers.pUnknownHeaders[i];
    look(Text(h.pName, h.NameLength), Text(h.pRawValue, h.RawValueLength));
  }
  // A final answer with no framing of its own gets "Content-Length: 0", so the connection can stay
  // open. An example is a final 200, not for HEAD, with neither length nor chunking. A non-final
  // answer like that is left unbounded instead.
  const bool zeroLength = final && mayHaveBody && !f.ContentLength && !f.Chunked && !headRequest;
  if (zeroLength) f.ContentLength = 0;
  // A body with neither length nor chunks ends only with the connection.
  const bool unbounded = !f.NoBody && !f.ContentLength && !f.Chunked;
  // An unbounded body forces a close, because only closing the connection can mark where that body
  // ends.
  f.ConnectionClose = plan.Close || closeAsked || unbounded;

  // Written straight after what *out holds: every check has passed.
  std::string& head = *out;
  char number[8];
  auto written = std::to_chars(number, number + sizeof number, status);
  head += "HTTP/1.1 ";
  head.append(number, written.ptr);
  head += ' ';
  head += reason;
  head += "\r\n";
  bool hasDate = false;
  bool connectionSaid = false;
  // Drops framing headers from 1xx and 204 answers, writes only the first Connection header, and
  // notes whether a Date header was given.
  auto add = [&](std::string_view name, std::string_view value) {
    bool framingHeader = EqualsNoCase(name, "content-length") || EqualsNoCase(name, "transfer-encoding");
    if (framingHeader && noFraming) return;
    if (EqualsNoCase(name, "connection")) {
      // One Connection header, saying what the service will do: a
      // keep-alive the client did not ask for, or one the connection's end
      // contradicts, would leave the client waiting on a closed connection.
      if (connectionSaid) return;
      connectionSaid = true;
      // The value is rewritten to what the service will do: "close" when closing, "keep-alive" for
      // HTTP/1.0, and otherwise the caller's text.
      if (f.ConnectionClose) value = "close";
      else if (plan.Http10) value = "keep-alive";
    } else if (EqualsNoCase(name, "date")) {
      hasDate = true;
    }
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  };
  // Known headers go out in id order with their canonical spellings, before the unknown headers in
  // the caller's order.
  for (int id = 0; id < HttpHeaderResponseMaximum; ++id) {
    const HTTP_KNOWN_HEADER& h = headers.KnownHeaders[id];
    if (h.pRawValue == nullptr || h.RawValueLength == 0) continue;
    add(kResponseHeaderWireNames[id], Text(h.pRawValue, h.RawValueLength));
  }
  for (USHORT i = 0; i < headers.UnknownHeaderCount; ++i) {
    const HTTP_UNKNOWN_HEADER& h = headers.pUnknownHeaders[i];
    add(Text(h.pName, h.NameLength), Text(h.pRawValue, h.RawValueLength));
  }
  // Added only when the caller gave no Date, so the answer never carries two.
  if (!hasDate) add("Date", HttpDateNow());
  // An HTTP/1.1 answer that stays open needs no Connection header, but an HTTP/1.0 keep-alive must
  // be stated.
  if (!connectionSaid && (f.ConnectionClose || plan.Http10))
    add("Connection", f.ConnectionClose ? "close" : "keep-alive");
  // Written through add after the caller's headers. zeroLength is never true for 1xx or 204
  // answers, so the framing filter does not drop it.
  if (zeroLength) add("Content-Length", "0");
  head += "\r\n";
  *framing = f;
  return NO_ERROR;
}

}  // namespace platform::httpsys
