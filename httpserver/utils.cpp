/*
 * Implements the TFulgoUtils helpers on top of a few private parsers. For content negotiation,
 * ParseAccept splits a header into TAcceptItem entries, Score rates each candidate against them,
 * and BestCandidate keeps the winner; AcceptsType and AcceptsEncoding differ in how they treat an
 * empty header and a refused result. Content-Type and Content-Disposition share ParseParams, which
 * separates a value from its semicolon parameters. Percent-decoding turns %XX escapes into bytes
 * and then requires well-formed UTF-8 through IsUtf8, and the throwing forms wrap the Try forms.
 */
#include "httpserver/utils.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "httpserver/http_headers.h"
#include "platform/core/format_bytes.h"

namespace fulgo {

namespace {

// Always returns at least one part, and separators at either end or side by side give empty parts:
// "a;;b" gives "a", "", "b", and empty text gives one empty part. The parts are views into text,
// so they must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A q-value: a plain decimal number read with a point, never the locale's
// separator; anything unreadable or outside 0..1 counts as 1.
double ParseQ(std::string_view text) {
  text = TrimBytes(text);
  // from_chars does not take a leading plus sign, so it is dropped here: "+0.5" reads as 0.5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double q = 1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q);
  // Any text that does not read in full counts as 1: "0.5x" stops early, "1.5" is out of range,
  // and empty text counts as 1 too. Only "0" or an equivalent gives 0, which later refuses the
  // item.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(q) || q < 0 ||
      q > 1) {
    return 1;
  }
  return q;
}

std::vector<TAcceptItem> ParseAccept(std::string_view accept) {
  std::vector<TAcceptItem> items;
  if (accept.empty()) return items;
  for (std::string_view element : Split(accept, ',')) {
    // An empty element ("a,,b", a trailing comma) names nothing; read as */*
    // it would accept every candidate.
    if (TrimBytes(element).empty()) continue;
    items.push_back(TFulgoUtils::ParseAcceptItem(element));
  }
  return items;
}

// A star on either side agrees with anything, so a candidate written with a wildcard also agrees
// with every item.
bool PartAgrees(const std::string& a, const std::string& b) {
  return a == "*" || b == "*" || AsciiEqualNoCase(a, b);
}

TMatchWeight Score(const std::vector<TAcceptItem>& items, std::string_view candidate) {
  const TAcceptItem c = TFulgoUtils::ParseAcceptItem(candidate);
  TMatchWeight best;
  best.TypeName = std::string(candidate);
  for (const TAcceptItem& item : items) {
    if (!PartAgrees(item.TypeName, c.TypeName) || !PartAgrees(item.SubType, c.SubType)) continue;
    int score = 0;
    if (AsciiEqualNoCase(item.TypeName, c.TypeName)) score += 100;
    if (AsciiEqualNoCase(item.SubType, c.SubType)) score += 10;
    if (score > best.Value) {
      best.Value = score;
      best.Q = item.Q;
    }
  }
  return best;
}

template <typename Values>
TMatchWeight BestCandidate(const std::vector<TAcceptItem>& items, const Values& values) {
  TMatchWeight best;
  for (const auto& value : values) {
    const TMatchWeight w = Score(items, value);
    if (w.Value == -1) continue;
    if (w.Value > best.Value || (w.Value == best.Value && w.Q > best.Q) || best.Q == 0) best = w;
  }
  return best;
}

template <typename Values>
std::string AcceptsTypeImpl(std::string_view accept, const Values& values) {
  // With no header every candidate is acceptable, so the first one is returned. When nothing
  // agrees, best.Q stays 0 and the result is empty.
  if (values.size() == 0) return {};
  if (accept.empty()) return std::string(*values.begin());
  const TMatchWeight best = BestCandidate(ParseAccept(accept), values);
  return best.Q > 0 ? best.TypeName : std::string();
}

template <typename Values>
std::string AcceptsEncodingImpl(std::string_view accept, const Values& values) {
  // There is no shortcut for an empty header: with no items nothing agrees, and the identity
  // fallback below decides. For "gzip;q=0" with {"gzip", "identity"}, gzip wins with Q 0, identity
  // matches no item, and the last loop returns "identity". A header that names identity at any q
  // gives empty text instead.
  if (values.size() == 0) return {};
  const std::vector<TAcceptItem> items = ParseAccept(accept);
  const TMatchWeight best = BestCandidate(items, values);
  if (best.Q > 0) return best.TypeName;
  for (const TAcceptItem& item : items) {
    if (AsciiEqualNoCase(item.TypeName, "identity")) return {};
  }
  if (AsciiEqualNoCase(best.TypeName, "identity")) return {};
  for (const auto& value : values) {
    if (AsciiEqualNoCase(value, "identity")) return std::string(value);
  }
  return {};
}

// The value is the trimmed text before the first ';'. Each parameter name is trimmed and
// lowercased, and each value is trimmed, with surrounding quotes removed only when longer than two
// bytes. `text/html; Charset="utf-8"` gives "text/html" with charset=utf-8. A part with no '=' or
// nothing before it is skipped.
THeaderParamsInfo ParseParams(std::string_view text) {
  THeaderParamsInfo info;
  const size_t semi = text.find(';');
  if (semi == std::string_view::npos) {
    info.Value = std::string(TrimBytes(text));
    return info;
  }
  info.Value = std::string(TrimBytes(text.substr(0, semi)));
  const std::vector<std::string_view> parts = Split(text.substr(semi + 1), ';');
  info.Params.resize(parts.size());
  size_t slot = 0;
  for (std::string_view part : parts) {
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view value = TrimBytes(part.substr(eq + 1));
    if (value.size() > 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    info.Params[slot++] = TNameValuePair(AsciiLower(TrimBytes(part.substr(0, eq))), std::string(value));
  }
  return info;
}

// Returns -1 for any byte that is not a hex digit; callers test for a result of at least 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF, no cut sequences.
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    // lo and hi bound only the second byte. E0 with at least A0 and F0 with at least 90 refuse
    // overlong forms, ED with at most 9F refuses surrogates, and F4 with at most 8F stops at
    // U+10FFFF. C0, C1 and F5 to FF never start a sequence, so "\xC0\x80" fails at once.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off at the end
    // fails instead of reading past the text.
    if (i + len > s.size()) return false;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      const auto bk = static_cast<unsigned char>(s[i + k]);
      if (bk < 0x80 || bk > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

// Returns the first parameter whose name matches, ignoring ASCII case; value is left untouched
// when none matches.
bool THeaderParamsInfo::TryParamValue(std::string_view name, std::string& value) const {
  for (const TNameValuePair& p : Params) {
    if (AsciiEqualNoCase(p.Name, name)) {
      value = p.Value;
      return true;
    }
  }
  return false;
}

// A missing parameter and one with an empty value both give empty text here; use TryParamValue to
// tell them apart.
std::string THeaderParamsInfo::ParamValue(std::string_view name) const {
  std::string value;
  TryParamValue(name, value);
  return value;
}

TAcceptItem TFulgoUtils::ParseAcceptItem(std::string_view text) {
  TAcceptItem item;
  text = TrimBytes(text);
  std::string_view range = "*/*";
  if (!text.empty()) {
    const std::vector<std::string_view> parts = Split(text, ';');
    range = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
      const size_t eq = parts[i].find('=');
      if (eq != std::string_view::npos && parts[i].substr(0, eq) == "q") item.Q = ParseQ(parts[i].substr(eq + 1));
    }
  }
  if (range == "*") range = "*/*";
  const size_t slash = range.find('/');
  if (slash == std::string_view::npos) {
    item.TypeName = std::string(range);
    item.SubType.assign(1, '*');
  } else {
    item.TypeName = std::string(range.substr(0, slash));
    item.SubType = std::string(range.substr(slash + 1));
  }
  return item;
}

std::string TFulgoUtils::AcceptsType(std::string_view accept, std::initializer_list<std::string_view> values) {
  return AcceptsTypeImpl(accept, values);
}
std::string TFulgoUtils::AcceptsType(std::string_view accept, const std::vector<std::string>& values) {
  return AcceptsTypeImpl(accept, values);
}
// True when the single value would be chosen, that is, when it is accepted with a Q above 0.
bool TFulgoUtils::AcceptsType(std::string_view accept, std::string_view value) {
  return !AcceptsType(accept, {value}).empty();
}
std::string TFulgoUtils::AcceptsEncoding(std::string_view accept, std::initializer_list<std::string_view> values) {
  return AcceptsEncodingImpl(accept, values);
}
std::string TFulgoUtils::AcceptsEncoding(std::string_view accept, const std::vector<std::string>& values) {
  return AcceptsEncodingImpl(accept, values);
}
bool TFulgoUtils::AcceptsEncoding(std::string_view accept, std::string_view value) {
  return AcceptsType(accept, value);
}

// Returns empty text for any code not listed here.
std::string TFulgoUtils::GetStatusReason(int status_code) {
  switch (status_code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 306: return "Switch Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Request Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "Http Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    default: return {};
  }
}

// Both headers have the form value;name=value, so they share one parser.
THeaderParamsInfo TFulgoUtils::ParseContentType(std::string_view value) { return ParseParams(value); }
THeaderParamsInfo TFulgoUtils::ParseContentDisposition(std::string_view value) { return ParseParams(value); }

// A line with no colon, or one starting with a colon, gives an empty name and the whole line as
// value. Otherwise the name is trimmed but the value keeps its leading space: "Host: a" gives "
// a".
void TFulgoUtils::ParseHeader(std::string_view header, std::string& name, std::string& value) {
  const size_t colon = header.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    name.clear();
    value = std::string(header);
    return;
  }
  name = std::string(TrimBytes(header.substr(0, colon)));
  value = std::string(header.substr(colon + 1));
}

// A leading '?' is dropped, and an empty query gives no pairs. Each '&' part gives one pair,
// "a&&b" included. A part without '=' becomes a value with an empty name, so "flag" gives ("",
// "flag").
std::vector<TNameValuePair> TFulgoUtils::GetQueryParams(std::string_view query, bool decode_plus) {
  std::vector<TNameValuePair> pairs;
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  if (query.empty()) return pairs;
  auto decode = [&](std::string_view text) {
    // With decode_plus, each '+' becomes "%20" before decoding and so turns into a space; a
    // literal plus must be written as %2B.
    if (!decode_plus) return PercentDecode(text);
    std::string replaced;
    for (char c : text) {
      if (c == '+') {
        replaced += "%20";
      } else {
        replaced += c;
      }
    }
    return PercentDecode(replaced);
  };
  for (std::string_view part : Split(query, '&')) {
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(std::string(), decode(part));
    } else {
      pairs.emplace_back(decode(part.substr(0, eq)), decode(part.substr(eq + 1)));
    }
  }
  return pairs;
}

// On false, decoded is left as it was.
bool TFulgoUtils::TryPercentDecode(std::string_view s, std::string& decoded) {
  // Nothing escaped: the text is its own decoding.
  if (s.find('%') == std::string_view::npos) {
    if (!IsUtf8(s)) return false;
    decoded.assign(s);
    return true;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as a literal byte: "100%" and "%zz" stay as
    // written, while "a%2Fb" gives "a/b". The check i + 2 < size keeps s[i + 2] in bounds.
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) << 4 | HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  // Validity is judged after decoding, so escapes that build a bad sequence, such as "%C0%80",
  // fail even though the text itself is ASCII.
  if (!IsUtf8(out)) return false;
  decoded = std::move(out);
  return true;
}

std::string TFulgoUtils::PercentDecode(std::string_view s) {
  std::string decoded;
  if (!TryPercentDecode(s, decoded)) {
    throw EEncodingError(platform::FormatBytes("The text %s does not decode to UTF-8.", {s}));
  }
  return decoded;
}

std::string TFulgoUtils::PercentEncode(std::string_view s) { return UrlPercentEncode(s); }

// Encodes each segment and joins them with '/', with no leading slash; an empty vector gives empty
// text.
std::string TFulgoUtils::PercentEncode(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& segment : segments) {
    if (!out.empty()) out += '/';
    out += UrlPercentEncode(segment);
  }
  return out;
}

// Splits at the first '@' only: "name@x@y" gives "name" and "x@y". With no '@' the annotation is
// cleared.
void TFulgoUtils::GetNameAndAnnotation(std::string_view text, std::string& name, std::string& annotation) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos) {
    name = std::string(text);
    annotation.clear();
    return;
  }
  name = std::string(text.substr(0, at));
  annotation = std::string(text.substr(at + 1));
}

std::string TFulgoUtils::BasicAuthHeaderValue(std::string_view user_name, std::string_view password) {
  return "Basic " + Base64Encode(platform::FormatBytes("%s:%s", {user_name, password}));
}

TDateTime TFulgoUtils::ISOToDateTime(std::string_view value) {
  TDateTime result;
  if (!TryISOToDateTime(value, result)) {
    throw EConvertError(platform::FormatBytes("Value %s is not a valid datetime", {value}));
  }
  return result;
}

TDateTime TFulgoUtils::ISOToDate(std::string_view value) {
  TDateTime result;
  if (!TryISOToDate(value, result)) {
    throw EConvertError(platform::FormatBytes("Value %s is not a valid datetime", {value}));
  }
  return result;
}

TDateTime TFulgoUtils::ISOToTime(std::string_view value) {
  TDateTime result;
  if (!TryISOToTime(value, result)) {
    throw EConvertError(platform::FormatBytes("Value %s is not a valid datetime", {value}));
  }
  return result;
}

// Worked value: 25570.5 gives (25570.5 - 25569) * 86400 = 129600.
int64_t TFulgoUtils::LocalDateTimeToUnix(TDateTime value) {
  // nearbyint keeps the default rounding: ties to even.
  return static_cast<int64_t>(std::nearbyint((value - 25569.0) * 86400.0));
}

// The Unix seconds are scaled to milliseconds before being wrapped in the \/Date(...)\/ form.
std::string TFulgoUtils::DateTimeToJson(TDateTime value) {
  return platform::FormatBytes("\\/Date(%d)\\/", {std::to_string(LocalDateTimeToUnix(value) * 1000)});
}

// The days come from the integer part of value. Parts that are zero are left out, and if all are
// zero the result is "P0D": a value of 1 day and 12 hours gives "P1D12H".
std::string TFulgoUtils::DateTimeToDayTimeDuration(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  const int64_t days = static_cast<int64_t>(std::trunc(value)) % 65536;
  std::string out = "P";
  if (days != 0) out += std::to_string(days) + "D";
  if (p.Hour != 0) out += std::to_string(p.Hour) + "H";
  if (p.Minute != 0) out += std::to_string(p.Minute) + "M";
  if (p.Second != 0) out += std::to_string(p.Second) + "S";
  if (out == "P") out = "P0D";
  return out;
}

// After the 'P', reads runs of digits that are each followed by D, H, M or S. It stops at the
// first thing that does not read and keeps what came before; a repeated unit replaces the earlier
// value. "P1D2H30M" gives 1 day plus 2:30, while "PT1H" reads nothing and fails.
bool TFulgoUtils::TryDayTimeDurationToDateTime(std::string_view value, TDateTime& time) {
  if (value.empty() || value.front() != 'P') return false;
  int64_t parts[4] = {0, 0, 0, 0};  // D H M S
  size_t pos = 1;
  int read = 0;
  while (pos < value.size()) {
    size_t end = pos;
    while (end < value.size() && value[end] >= '0' && value[end] <= '9') ++end;
    // At most nine digits per run keeps each number within int range for the cast below.
    if (end == pos || end >= value.size() || end - pos > 9) break;
    const size_t kind = std::string_view("DHMS").find(value[end]);
    if (kind == std::string_view::npos) break;
    int64_t number = 0;
    std::from_chars(value.data() + pos, value.data() + end, number);
    parts[kind] = number;
    ++read;
    pos = end + 1;
  }
  if (read == 0) return false;
  TDateTime t;
  // Hours above 23 or minutes or seconds above 59 are no duration of this
  // form: refused like any other text that does not read.
  if (!TryEncodeTime(static_cast<int>(parts[1]), static_cast<int>(parts[2]), static_cast<int>(parts[3]), 0, t)) {
    return false;
  }
  // Whole days are added to the fraction of a day built from the hours, minutes and seconds.
  time = static_cast<double>(parts[0]) + t;
  return true;
}

}  // namespace fulgo
