// Request parsing over Boost.Beast; nothing here parses HTTP by hand beyond
// the checks the kernel adds on top of the parser (Host, target form).
#include "platform/core/ascii.h"
#include "platform/httpsys/request_reader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <cctype>
#include <limits>

namespace platform::httpsys {

namespace http = boost::beast::http;

struct RequestReader::Parser {
  // Made anew for each request (a parser reads one message), in place.
  std::optional<http::request_parser<http::buffer_body>> message;
};

namespace {

using platform::EqualsNoCase;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the client lets the connection stay open: "close" in any of its
// Connection lines ends it; HTTP/1.0 keeps it only when asked to.
bool KeepAlive(const RequestHead& head) {
  bool keep = head.Version != 10;
  for (const auto& [name, value] : head.Fields) {
    if (!EqualsNoCase(name, "connection")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view option = Trim(rest.substr(0, comma));
      if (EqualsNoCase(option, "close")) return false;
      if (EqualsNoCase(option, "keep-alive")) keep = true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return keep;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How much of an unfinished request line is checked before its end arrives.
constexpr std::size_t kEarlyLineCheck = 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int StatusOfParseError(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::bad_version) return 505;
  return 400;
}

}  // namespace

bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : host.substr(1, close - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    name = {};
  } else {
    std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty()) return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' || c == '&' ||
        c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=')
      continue;
    if (c == '%' && i + 2 < name.size() + 0 && HexValue(name[i + 1]) >= 0 && HexValue(name[i + 2]) >= 0) {
      i += 2;
      continue;
    }
    return false;
  }
  if (port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool TargetPath(std::string_view target, std::string* path) {
  std::string_view raw;
  if (!target.empty() && target.front() == '/') {
    raw = target;
  } else if (target.size() > 7 && EqualsNoCase(target.substr(0, 7), "http://")) {
    std::size_t slash = target.find('/', 7);
    raw = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  } else {
    return false;
  }
  raw = raw.substr(0, raw.find_first_of("?#"));
  path->clear();
  path->reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
      path->push_back(static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
      i += 2;
    } else {
      path->push_back(raw[i]);
    }
  }
  return true;
}

std::string_view ServiceReason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

std::string ServiceAnswer(int status) {
  std::string reason(ServiceReason(status));
  std::string body = "<!DOCTYPE html><html><head><title>" + reason + "</title></head><body><h1>" + reason +
                     "</h1><p>HTTP Error " + std::to_string(status) + "</p></body></html>\r\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=us-ascii\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

RequestReader::RequestReader(const Limits& limits) : parser_(std::make_unique<Parser>()), limits_(limits) { Reset(); }

void RequestReader::Reset() {
  head_ = {};
  headDone_ = false;
  headStarted_ = false;
  errorStatus_ = 0;
  bodyBytes_ = 0;
  kept_.clear();
  scanned_ = 0;
  lineStart_ = 0;
  lineDone_ = false;
  parser_->message.emplace();
  // The head's size is bounded by the scan before the parser sees it.
  parser_->message->header_limit(std::numeric_limits<std::uint32_t>::max());
  // A number even for "no limit": Beast 1.74 compares lengths with an empty
  // optional as if it were a limit below every length.
  parser_->message->body_limit(limits_.MaxBodyBytes);
  parser_->message->eager(false);
}

RequestReader::~RequestReader() = default;

std::size_t RequestReader::FeedHead(std::string_view input) {
  if (headDone_ || errorStatus_ != 0 || input.empty()) return 0;
  headStarted_ = true;
  // The head is scanned where it lies while it comes in one piece; pieces
  // are kept (never more than the header block) until it is complete.
  const std::size_t before = kept_.size();
  std::string_view text = input;
  if (before > 0) {
    kept_.append(input.substr(0, limits_.HeaderBlockBytes - before));
    text = kept_;
  }
  std::size_t end = 0;
  if (int status = ScanHead(text, &end)) {
    errorStatus_ = status;
    return input.size();
  }
  if (end == 0) {
    if (before == 0) kept_.assign(input);
    return input.size();
  }

  // The complete head goes to the parser in one piece.
  std::string_view head = text.substr(lineStart_, end - lineStart_);
  boost::system::error_code ec;
  std::size_t used = parser_->message->put(boost::asio::const_buffer(head.data(), head.size()), ec);
  if (ec || !parser_->message->is_header_done() || used != head.size()) {
    errorStatus_ = ec && ec != http::error::need_more ? StatusOfParseError(ec) : 400;
  } else {
    headDone_ = true;
    // The declared length was checked against the limit; a chunked body is
    // counted as it is decoded (the parser's own count of chunk sizes goes
    // wrong when it reads a chunk header more than once).
    parser_->message->body_limit(std::numeric_limits<std::uint64_t>::max());
    CheckHead();
  }
  kept_.clear();
  kept_.shrink_to_fit();
  return end - before;
}

int RequestReader::ScanHead(std::string_view text, std::size_t* end) {
  const std::size_t from = scanned_;
  const std::size_t limit = std::min(text.size(), limits_.HeaderBlockBytes);
  std::size_t i = from;
  for (; i < limit; ++i) {
    char c = text[i];
    char previous = i > 0 ? text[i - 1] : '\0';
    // Lines end with CRLF only: a CR or LF alone is refused.
    if (previous == '\r' && c != '\n') return 400;
    if (c != '\n') continue;
    if (previous != '\r') return 400;
    if (!lineDone_) {
      if (i == lineStart_ + 1) {
        // An empty line before the request line is ignored.
        lineStart_ = i + 1;
        continue;
      }
      lineDone_ = true;
      if (int status = CheckRequestLine(text.substr(lineStart_, i + 1 - lineStart_), true)) return status;
    } else if (text[i - 2] == '\n') {
      scanned_ = i + 1;
      *end = i + 1;
      return 0;
    }
  }
  scanned_ = i;
  if (!lineDone_ && from < lineStart_ + kEarlyLineCheck && i > lineStart_) {
    // The start of an unfinished request line is checked at once, so that
    // bytes that are no HTTP at all are answered without waiting.
    std::size_t window = std::min(i, lineStart_ + kEarlyLineCheck) - lineStart_;
    // A CR at the end is judged with the byte after it (it may begin an
    // empty line).
    if (text[lineStart_ + window - 1] == '\r') --window;
    if (int status = CheckRequestLine(text.substr(lineStart_, window), false)) return status;
  }
  if (i >= limits_.HeaderBlockBytes) return 431;
  return 0;
}

int RequestReader::CheckRequestLine(std::string_view line, bool complete) const {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(std::numeric_limits<std::uint32_t>::max());
  boost::system::error_code ec;
  parser.put(boost::asio::const_buffer(line.data(), line.size()), ec);
  if (!ec || ec == http::error::need_more) return 0;
  if (ec != http::error::bad_version) return 400;
  // A version is judged on the complete line: only a well-formed version
  // other than 1.0 and 1.1 is "not supported"; anything else is malformed.
  if (!complete) return 0;
  std::size_t afterMethod = line.find(' ');
  std::size_t afterTarget = afterMethod == std::string_view::npos ? afterMethod : line.find(' ', afterMethod + 1);
  if (afterTarget == std::string_view::npos) return 400;
  std::string_view version = line.substr(afterTarget + 1);
  version.remove_suffix(std::min<std::size_t>(2, version.size()));  // the CRLF
  bool wellFormed = version.size() == 8 && version.substr(0, 5) == "HTTP/" && IsDigit(version[5]) &&
                    version[6] == '.' && IsDigit(version[7]);
  return wellFormed ? 505 : 400;
}

void RequestReader::CheckHead() {
  const auto& message = parser_->message->get();
  head_.Method = std::string(message.method_string());
  head_.Target = std::string(message.target());
  head_.Version = message.version();
  for (const auto& field : message) head_.Fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  head_.KeepAlive = KeepAlive(head_);

  if (head_.Version != 10 && head_.Version != 11) {
    errorStatus_ = 505;
    return;
  }
  if (head_.Target.size() > limits_.UrlBytes) {
    errorStatus_ = 414;
    return;
  }
  if (!TargetPath(head_.Target, &head_.Path)) {
    errorStatus_ = 400;
    return;
  }
  int hosts = 0;
  for (const auto& [name, value] : head_.Fields) {
    if (EqualsNoCase(name, "host")) {
      ++hosts;
      if (!ValidHost(Trim(value))) {
        errorStatus_ = 400;
        return;
      }
    } else if (EqualsNoCase(name, "transfer-encoding")) {
      // Only the chunked coding is understood.
      if (!EqualsNoCase(Trim(value), "chunked")) {
        errorStatus_ = 501;
        return;
      }
    } else if (EqualsNoCase(name, "expect")) {
      if (EqualsNoCase(Trim(value), "100-continue"))
        head_.ExpectContinue = head_.Version == 11;
      else {
        errorStatus_ = 417;
        return;
      }
    }
  }
  if (hosts > 1 || (hosts == 0 && head_.Version == 11)) {
    errorStatus_ = 400;
    return;
  }
  head_.HasBody = !parser_->message->is_done();
  if (!head_.HasBody) head_.ExpectContinue = false;
}

std::size_t RequestReader::FeedBody(std::string_view input, char* out, std::size_t room, std::size_t* produced) {
  *produced = 0;
  if (!headDone_ || errorStatus_ != 0 || parser_->message->is_done() || room == 0) return 0;
  // One byte more than the body may still have shows that it is too long.
  const std::uint64_t allowed = limits_.MaxBodyBytes - bodyBytes_;
  if (allowed < room) room = static_cast<std::size_t>(allowed) + 1;
  auto& body = parser_->message->get().body();
  std::size_t usedTotal = 0;
  while (!parser_->message->is_done() && *produced < room) {
    body.data = out + *produced;
    body.size = room - *produced;
    body.more = true;
    boost::system::error_code ec;
    std::string_view rest = input.substr(usedTotal);
    std::size_t used = parser_->message->put(boost::asio::const_buffer(rest.data(), rest.size()), ec);
    usedTotal += used;
    *produced = room - body.size;
    if (ec == http::error::need_buffer) break;
    if (ec == http::error::need_more) break;
    if (ec) {
      errorStatus_ = StatusOfParseError(ec);
      break;
    }
    if (used == 0) break;
  }
  body.data = nullptr;
  body.size = 0;
  if (*produced > allowed) {
    errorStatus_ = 413;
    *produced = static_cast<std::size_t>(allowed);
  }
  bodyBytes_ += *produced;
  return usedTotal;
}

bool RequestReader::BodyDone() const { return headDone_ && parser_->message->is_done(); }

}  // namespace platform::httpsys
