// The HTTP_REQUEST record: known headers by id (repeated ones joined with a
// comma), unknown headers in the order received, addresses and raw texts.
#include "platform/core/ascii.h"
#include "platform/httpsys/request_layout.h"

#include <netinet/in.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace platform::httpsys {

// Indexed by request header id: RequestHeaderId matches names against this table
// case-insensitively, so a name's position here is its id.
const char* const kRequestHeaderNames[HttpHeaderRequestMaximum] = {
    "cache-control", "connection", "date", "keep-alive", "pragma", "trailer", "transfer-encoding", "upgrade",
    "via", "warning", "allow", "content-length", "content-type", "content-encoding", "content-language",
    "content-location", "content-md5", "content-range", "expires", "last-modified", "accept", "accept-charset",
    "accept-encoding", "accept-language", "authorization", "cookie", "expect", "from", "host", "if-match",
    "if-modified-since", "if-none-match", "if-range", "if-unmodified-since", "max-forwards",
    "proxy-authorization", "referer", "range", "te", "translate", "user-agent"};

// Indexed by response header id, in lower case like the request table.
const char* const kResponseHeaderNames[HttpHeaderResponseMaximum] = {
    "cache-control", "connection", "date", "keep-alive", "pragma", "trailer", "transfer-encoding", "upgrade",
    "via", "warning", "allow", "content-length", "content-type", "content-encoding", "content-language",
    "content-location", "content-md5", "content-range", "expires", "last-modified", "accept-ranges", "age",
    "etag", "location", "proxy-authenticate", "retry-after", "server", "set-cookie", "vary", "www-authenticate"};

namespace {

// A method's position in this table is added to HttpVerbOPTIONS to give its HTTP_VERB, so the
// order must follow that enumeration.
const char* const kVerbs[] = {"OPTIONS", "GET",  "HEAD", "POST",     "PUT",       "DELETE", "TRACE", "CONNECT", "TRACK",
                              "MOVE",    "COPY", "PROPFIND", "PROPPATCH", "MKCOL", "LOCK",  "UNLOCK",  "SEARCH"};

// Rounds up to a multiple of 8. For example, Align(13) is (13 + 7) & ~7 = 16, and Align(16) stays
// 16.
std::size_t Align(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

using platform::EqualsNoCase;

// A linear, case-insensitive search. A result of -1 marks a header without an id, which the
// constructor puts in the unknown list.
int RequestHeaderId(std::string_view name) {
  for (int id = 0; id < HttpHeaderRequestMaximum; ++id)
    if (EqualsNoCase(name, kRequestHeaderNames[id])) return id;
  return -1;
}

// Clamps a length to the 16-bit maximum of the record's length fields, so 70000 becomes 65535.
USHORT Short(std::size_t n) { return static_cast<USHORT>(n > 0xFFFF ? 0xFFFF : n); }

}  // namespace

// The comparison is case-sensitive, so "get" finds no match and yields HttpVerbUnknown.
HTTP_VERB VerbOf(std::string_view method) {
  for (std::size_t i = 0; i < std::size(kVerbs); ++i)
    if (method == kVerbs[i]) return static_cast<HTTP_VERB>(HttpVerbOPTIONS + i);
  return HttpVerbUnknown;
}

// Sorts the fields once so that Size and Write see the same values. unknown_ holds pointers into
// head.Fields, so the fields must not change while the layout lives.
RequestLayout::RequestLayout(const RequestHead& head) : head_(head) {
  bool present[HttpHeaderRequestMaximum] = {};
  for (const auto& field : head.Fields) {
    int id = RequestHeaderId(field.first);
    if (id < 0) {
      unknown_.push_back(&field);
    } else if (!present[id]) {
      present[id] = true;
      known_[id] = field.second;
    } else {
      // Joined only when repeated; a single value is used where it lies.
      if (joined_[id].empty()) joined_[id] = known_[id];
      // For example, "Accept: a" then "Accept: b" copies "a" into joined_ and makes it "a, b"; a
      // third line "Accept: c" would extend it to "a, b, c".
      joined_[id] += ", ";
      joined_[id] += field.second;
      // known_ now views joined_, which this object owns. Copying is deleted, so the view cannot
      // outlive its string.
      known_[id] = joined_[id];
    }
  }
  // Counts every text byte Write may copy, using the joined values. The method is counted even for
  // a known verb, whose text Write leaves out.
  textBytes_ = head.Method.size() + head.Target.size();
  for (std::string_view value : known_) textBytes_ += value.size();
  for (const auto* field : unknown_) textBytes_ += field->first.size() + field->second.size();
}

// The layout is the record, the unknown-header array, and two address slots, each starting on an
// 8-byte boundary, followed by the unaligned texts at the end.
std::size_t RequestLayout::Size() const {
  return Align(sizeof(HTTP_REQUEST)) + Align(unknown_.size() * sizeof(HTTP_UNKNOWN_HEADER)) +
         2 * Align(sizeof(sockaddr_storage)) + textBytes_;
}

// Each helper builds its own layout from the head, so the size and the written record agree only
// while the head is unchanged between the two calls.
std::size_t RequestLayoutSize(const RequestHead& head) { return RequestLayout(head).Size(); }

void WriteRequestLayout(const RequestHead& head, const RequestIds& ids, void* buffer) {
  RequestLayout(head).Write(ids, buffer);
}

void RequestLayout::Write(const RequestIds& ids, void* buffer) const {
  const RequestHead& head = head_;
  auto* base = static_cast<char*>(buffer);
  // Value-initialised in place, so every field not set below is zero or null.
  auto* request = new (base) HTTP_REQUEST{};
  std::size_t offset = Align(sizeof(HTTP_REQUEST));
  auto* unknown = reinterpret_cast<HTTP_UNKNOWN_HEADER*>(base + offset);
  offset += Align(unknown_.size() * sizeof(HTTP_UNKNOWN_HEADER));
  auto* remote = reinterpret_cast<sockaddr*>(base + offset);
  // The whole sockaddr_storage is copied, so an IPv6 address fits as well as an IPv4 one.
  std::memcpy(remote, &ids.Remote, sizeof(sockaddr_storage));
  offset += Align(sizeof(sockaddr_storage));
  auto* local = reinterpret_cast<sockaddr*>(base + offset);
  std::memcpy(local, &ids.Local, sizeof(sockaddr_storage));
  offset += Align(sizeof(sockaddr_storage));
  char* text = base + offset;
  // Copies s into the text area and returns where it starts. Texts are not NUL-terminated; their
  // lengths mark their ends. An empty text gets the current position without a copy.
  auto put = [&text](std::string_view s) {
    const char* at = text;
    if (!s.empty()) std::memcpy(text, s.data(), s.size());
    text += s.size();
    return at;
  };

  request->Flags = head.HasBody ? HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS : 0;
  request->ConnectionId = ids.ConnectionId;
  request->RequestId = ids.RequestId;
  request->UrlContext = ids.UrlContext;
  // A version of 11 becomes major 1, minor 1; 10 becomes major 1, minor 0.
  request->Version = {static_cast<USHORT>(head.Version / 10), static_cast<USHORT>(head.Version % 10)};
  request->Verb = VerbOf(head.Method);
  // Only an unknown verb has its text copied into the record.
  if (request->Verb == HttpVerbUnknown) {
    request->UnknownVerbLength = Short(head.Method.size());
    request->pUnknownVerb = put(head.Method);
  }
  request->RawUrlLength = Short(head.Target.size());
  request->pRawUrl = put(head.Target);
  request->Address.pRemoteAddress = remote;
  request->Address.pLocalAddress = local;
  for (int id = 0; id < HttpHeaderRequestMaximum; ++id) {
    // A header that is absent, or was sent with an empty value, keeps a zero length and a null
    // pointer.
    if (known_[id].empty()) continue;
    request->Headers.KnownHeaders[id].RawValueLength = Short(known_[id].size());
    request->Headers.KnownHeaders[id].pRawValue = put(known_[id]);
  }
  request->Headers.UnknownHeaderCount = Short(unknown_.size());
  // Set to null, rather than to an empty array, when there are no unknown headers.
  request->Headers.pUnknownHeaders = unknown_.empty() ? nullptr : unknown;
  for (std::size_t i = 0; i < unknown_.size(); ++i) {
    unknown[i].NameLength = Short(unknown_[i]->first.size());
    // Each unknown header's name and value are copied in turn, after the text of every known
    // header.
    unknown[i].pName = put(unknown_[i]->first);
    unknown[i].RawValueLength = Short(unknown_[i]->second.size());
    unknown[i].pRawValue = put(unknown_[i]->second);
  }
  request->pSslInfo = nullptr;
}

}  // namespace platform::httpsys
