// The framework's binding of the kernel HTTP service: the result check that
// turns every failing call into EHttpApiException, and the header tables.
#pragma once

#include "platform/httpsys/request_layout.h"
#include "platform/exception.h"
#include "platform/httpsys/http_api.h"

namespace fulgo {

QOR_DECLARE_EXCEPTION(EHttpApiException, platform::Exception);

// Raises EHttpApiException ("HTTP Server API Error.\r\n" and the message text
// of the code) when Code is not 0.
void HttpCheck(platform::httpsys::ULONG Code);

// The service is linked into the program, so binding it cannot fail; kept as
// the one place that would report a missing service.
bool LoadHttpApi();

// Header names by kernel header id, lower case: 41 request headers; 30
// response headers in a table of 42 slots whose last 12 are empty.
inline const char* const* const HttpKnownRequestHeaders = platform::httpsys::kRequestHeaderNames;
inline const char* const* const HttpKnownResponseHeaders = platform::httpsys::kResponseHeaderNames;

}  // namespace fulgo
