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

const char* const kRequestHeaderNames[HttpHeaderRequestMaximum] = {
    "cache-control", "connection", "date", "keep-alive", "pragma", "trailer", "transfer-encoding", "upgrade",
    "via", "warning", "allow", "content-length", "content-type", "content-encoding", "content-language",
    "content-location", "content-md5", "content-range", "expires", "last-modified", "accept", "accept-charset",
    "accept-encoding", "accept-language", "authorization", "cookie", "expect", "from", "host", "if-match",
    "if-modified-since", "if-none-match", "if-range", "if-unmodified-since", "max-forwards",
    "proxy-authorization", "referer", "range", "te", "translate", "user-agent"};

const char* const kResponseHeaderNames[HttpHeaderResponseMaximum] = {
    "cache-control", "connection", "date", "keep-alive", "pragma", "trailer", "transfer-encoding", "upgrade",
    "via", "warning", "allow", "content-length", "content-type", "content-encoding", "content-language",
    "content-location", "content-md5", "content-range", "expires", "last-modified", "accept-ranges", "age",
    "etag", "location", "proxy-authenticate", "retry-after", "server", "set-cookie", "vary", "www-authenticate"};

namespace {

const char* const kVerbs[] = {"OPTIONS", "GET",  "HEAD", "POST",     "PUT",       "DELETE", "TRACE", "CONNECT", "TRACK",
                              "MOVE",    "COPY", "PROPFIND", "PROPPATCH", "MKCOL", "LOCK",  "UNLOCK",  "SEARCH"};

std::size_t Align(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

using platform::EqualsNoCase;

int RequestHeaderId(std::string_view name) {
  for (int id = 0; id < HttpHeaderRequestMaximum; ++id)
    if (EqualsNoCase(name, kRequestHeaderNames[id])) return id;
  return -1;
}

// Known headers joined per id; unknown ones as they came.
struct SortedHeaders {
  std::string known[HttpHeaderRequestMaximum];
  bool present[HttpHeaderRequestMaximum] = {};
  std::vector<const std::pair<std::string, std::string>*> unknown;
};

void Sort(const RequestHead& head, SortedHeaders* out) {
  for (const auto& field : head.Fields) {
    int id = RequestHeaderId(field.first);
    if (id < 0) {
      out->unknown.push_back(&field);
    } else if (out->present[id]) {
      out->known[id] += ", ";
      out->known[id] += field.second;
    } else {
      out->present[id] = true;
      out->known[id] = field.second;
    }
  }
}

std::size_t TextBytes(const RequestHead& head, const SortedHeaders& sorted) {
  std::size_t n = head.Method.size() + head.Target.size();
  for (int id = 0; id < HttpHeaderRequestMaximum; ++id) n += sorted.known[id].size();
  for (const auto* field : sorted.unknown) n += field->first.size() + field->second.size();
  return n;
}

USHORT Short(std::size_t n) { return static_cast<USHORT>(n > 0xFFFF ? 0xFFFF : n); }

}  // namespace

HTTP_VERB VerbOf(std::string_view method) {
  for (std::size_t i = 0; i < std::size(kVerbs); ++i)
    if (method == kVerbs[i]) return static_cast<HTTP_VERB>(HttpVerbOPTIONS + i);
  return HttpVerbUnknown;
}

std::size_t RequestLayoutSize(const RequestHead& head) {
  SortedHeaders sorted;
  Sort(head, &sorted);
  return Align(sizeof(HTTP_REQUEST)) + Align(sorted.unknown.size() * sizeof(HTTP_UNKNOWN_HEADER)) +
         2 * Align(sizeof(sockaddr_storage)) + TextBytes(head, sorted);
}

void WriteRequestLayout(const RequestHead& head, const RequestIds& ids, void* buffer) {
  SortedHeaders sorted;
  Sort(head, &sorted);
  auto* base = static_cast<char*>(buffer);
  auto* request = new (base) HTTP_REQUEST{};
  std::size_t offset = Align(sizeof(HTTP_REQUEST));
  auto* unknown = reinterpret_cast<HTTP_UNKNOWN_HEADER*>(base + offset);
  offset += Align(sorted.unknown.size() * sizeof(HTTP_UNKNOWN_HEADER));
  auto* remote = reinterpret_cast<sockaddr*>(base + offset);
  std::memcpy(remote, &ids.Remote, sizeof(sockaddr_storage));
  offset += Align(sizeof(sockaddr_storage));
  auto* local = reinterpret_cast<sockaddr*>(base + offset);
  std::memcpy(local, &ids.Local, sizeof(sockaddr_storage));
  offset += Align(sizeof(sockaddr_storage));
  char* text = base + offset;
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
  request->Version = {static_cast<USHORT>(head.Version / 10), static_cast<USHORT>(head.Version % 10)};
  request->Verb = VerbOf(head.Method);
  if (request->Verb == HttpVerbUnknown) {
    request->UnknownVerbLength = Short(head.Method.size());
    request->pUnknownVerb = put(head.Method);
  }
  request->RawUrlLength = Short(head.Target.size());
  request->pRawUrl = put(head.Target);
  request->Address.pRemoteAddress = remote;
  request->Address.pLocalAddress = local;
  for (int id = 0; id < HttpHeaderRequestMaximum; ++id) {
    if (!sorted.present[id] || sorted.known[id].empty()) continue;
    request->Headers.KnownHeaders[id].RawValueLength = Short(sorted.known[id].size());
    request->Headers.KnownHeaders[id].pRawValue = put(sorted.known[id]);
  }
  request->Headers.UnknownHeaderCount = Short(sorted.unknown.size());
  request->Headers.pUnknownHeaders = sorted.unknown.empty() ? nullptr : unknown;
  for (std::size_t i = 0; i < sorted.unknown.size(); ++i) {
    unknown[i].NameLength = Short(sorted.unknown[i]->first.size());
    unknown[i].pName = put(sorted.unknown[i]->first);
    unknown[i].RawValueLength = Short(sorted.unknown[i]->second.size());
    unknown[i].pRawValue = put(sorted.unknown[i]->second);
  }
  request->pSslInfo = nullptr;
}

}  // namespace platform::httpsys
