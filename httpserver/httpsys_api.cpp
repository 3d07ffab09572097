// Result check and header tables of the kernel HTTP binding.
#include "httpserver/httpsys_api.h"

#include "platform/core/format_bytes.h"

namespace fulgo {

namespace hs = platform::httpsys;


void HttpCheck(hs::ULONG Code) {
  if (Code != hs::NO_ERROR)
    throw EHttpApiException(platform::FormatBytes("HTTP Server API Error.\r\n%s", {hs::ErrorMessage(Code)}));
}

bool LoadHttpApi() { return true; }

}  // namespace fulgo
