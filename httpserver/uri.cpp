#include "httpserver/uri.h"

#include <algorithm>
#include <limits>

#include "httpserver/http_headers.h"
#include "httpserver/utils.h"
#include "platform/core/format_bytes.h"

namespace fulgo {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t SchemeLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsAsciiLetter(s[n])) ++n;
  return s.substr(n, 3) == "://" ? n : 0;
}

}  // namespace

TUri::TUri(std::string_view uri) : FUri(uri) {
  std::string_view work = uri;
  // Scheme.
  std::string_view scheme;
  if (const size_t n = SchemeLength(work); n > 0) {
    scheme = work.substr(0, n);
    work.remove_prefix(n + 3);
  }
  // Authority: up to the first '/', '?' or '#'.
  const size_t auth_end = std::min(work.find_first_of("/?#"), work.size());
  std::string_view authority = work.substr(0, auth_end);
  work.remove_prefix(auth_end);
  // User information.
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    FUserInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  // Host and port text.
  std::string_view port_text = "0";
  if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    FHost = std::string(authority.substr(0, colon));
    port_text = authority.substr(colon + 1);
    FPortText = std::string(port_text);
    FPortNamed = true;
  } else {
    FHost = std::string(authority);
  }
  // Path.
  if (!work.empty() && work.front() == '/') {
    const size_t end = std::min(work.find_first_of("?#"), work.size());
    FOriginalPath = std::string(work.substr(0, end));
    work.remove_prefix(end);
  } else {
    FOriginalPath.assign(1, '/');
  }
  // Query and fragment.
  if (!work.empty() && work.front() == '?') {
    const size_t end = std::min(work.find('#'), work.size());
    FOriginalQuery = std::string(work.substr(0, end));
    work.remove_prefix(end);
  }
  FOriginalFragment = std::string(work);
  // Segments; a part that does not decode leaves the URI invalid.
  auto decode = [this](std::string_view text, std::string& out) {
    if (TFulgoUtils::TryPercentDecode(text, out)) return true;
    if (FDecodeError.empty()) {
      FDecodeError = platform::FormatBytes("The URI %s does not decode to UTF-8.", {FUri});
    }
    return false;
  };
  std::string_view rest = std::string_view(FOriginalPath).substr(1);
  FSegments.reserve(static_cast<size_t>(std::count(rest.begin(), rest.end(), '/')) + 1);
  while (!rest.empty()) {
    const size_t slash = std::min(rest.find('/'), rest.size());
    if (slash > 0) {
      std::string segment;
      if (decode(rest.substr(0, slash), segment)) FSegments.push_back(std::move(segment));
    }
    rest.remove_prefix(std::min(slash + 1, rest.size()));
  }
  // Port: leading digits, else the scheme's default. A number too large
  // for a port is kept (saturated, so it stays too large): a server start
  // refuses it rather than taking it for "no port" and serving on 80.
  int64_t port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') break;
    port = std::min<int64_t>(port * 10 + (c - '0'), std::numeric_limits<int>::max());
  }
  if (port == 0) {
    if (scheme.empty() || AsciiEqualNoCase(scheme, "http")) port = 80;
    if (AsciiEqualNoCase(scheme, "https")) port = 443;
  }
  // Store.
  FScheme = AsciiLower(scheme);
  FPort = static_cast<int>(port);
  decode(FOriginalPath, FPath);
  decode(FOriginalQuery, FQuery);
  decode(FOriginalFragment, FFragment);
  if (!FDecodeError.empty()) FSegments.clear();
}

bool TUri::PortValid() const {
  if (!FPortNamed) return FPort >= 1 && FPort <= 65535;
  // Judged on the text: Port() has already turned a written 0 into the
  // scheme's default, which the URL does not name.
  if (FPortText.empty()) return false;
  int64_t port = 0;
  for (char c : FPortText) {
    if (c < '0' || c > '9') return false;
    port = std::min<int64_t>(port * 10 + (c - '0'), 65536);
  }
  return port >= 1 && port <= 65535;
}

bool TUri::HasScheme(std::string_view s) { return SchemeLength(s) > 0; }

std::string TUri::PercentDecode(std::string_view s) { return TFulgoUtils::PercentDecode(s); }
std::string TUri::PercentEncode(std::string_view s) { return TFulgoUtils::PercentEncode(s); }

std::string TUri::Authority() const {
  std::string out;
  if (!FUserInfo.empty()) {
    out.append(FUserInfo);
    out.push_back('@');
  }
  out.append(FHost);
  const bool default_port = FPort == 0 || (FPort == 80 && (FScheme.empty() || FScheme == "http")) ||
                            (FPort == 443 && FScheme == "https");
  if (!default_port) {
    out.push_back(':');
    out.append(std::to_string(FPort));
  }
  return out;
}

}  // namespace fulgo
