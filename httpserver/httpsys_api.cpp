// Result check and header tables of the kernel HTTP binding.
#include "httpserver/httpsys_api.h"

#include "platform/core/format_bytes.h"

namespace fulgo {

namespace hs = platform::httpsys;

const char* const HttpKnownRequestHeaders[hs::HttpHeaderRequestMaximum] = {
    "cache-control", "connection", "date", "keep-alive", "pragma", "trailer", "transfer-encoding", "upgrade",
    "via", "warning", "allow", "content-length", "content-type", "content-encoding", "content-language",
    "content-location", "content-md5", "content-range", "expires", "last-modified", "accept", "accept-charset",
    "accept-encoding", "accept-language", "authorization", "cookie", "expect", "from", "host", "if-match",
    "if-modified-since", "if-none-match", "if-range", "if-unmodified-since", "max-forwards",
    "proxy-authorization", "referer", "range", "te", "translate", "user-agent"};

const char* const HttpKnownResponseHeaders[hs::HttpHeaderMaximum] = {
    "cache-control", "connection", "date", "keep-alive", "pragma", "trailer", "transfer-encoding", "upgrade",
    "via", "warning", "allow", "content-length", "content-type", "content-encoding", "content-language",
    "content-location", "content-md5", "content-range", "expires", "last-modified", "accept-ranges", "age",
    "etag", "location", "proxy-authenticate", "retry-after", "server", "set-cookie", "vary", "www-authenticate",
    "", "", "", "", "", "", "", "", "", "", "", ""};

void HttpCheck(hs::ULONG Code) {
  if (Code != hs::NO_ERROR)
    throw EHttpApiException(platform::FormatBytes("HTTP Server API Error.\r\n%s", {hs::ErrorMessage(Code)}));
}

bool LoadHttpApi() { return true; }

}  // namespace fulgo
