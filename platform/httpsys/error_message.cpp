// Texts of the service's result codes. The codes keep the numbers the
// framework checks; what a user reads is this system's own description of
// the failure, so a port in use reads as the C library says it.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/httpsys/http_api.h"

namespace platform::httpsys {

namespace {

std::string SystemText(int error) {
  char buffer[256];
  // The GNU strerror_r gives a pointer to the text, not always into buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

std::string ErrorMessage(ULONG code) {
  switch (code) {
    case NO_ERROR: return SystemText(0);
    case ERROR_FILE_NOT_FOUND: return SystemText(ENOENT);
    case ERROR_TOO_MANY_OPEN_FILES: return SystemText(EMFILE);
    case ERROR_ACCESS_DENIED: return SystemText(EACCES);
    case ERROR_INVALID_HANDLE: return SystemText(EBADF);
    case ERROR_NOT_ENOUGH_MEMORY: return SystemText(ENOMEM);
    // Only a port that another socket listens on gives this code.
    case ERROR_SHARING_VIOLATION: return SystemText(EADDRINUSE);
    case ERROR_HANDLE_EOF: return "End of data";
    case ERROR_INVALID_PARAMETER: return SystemText(EINVAL);
    case ERROR_ALREADY_EXISTS: return "URL already registered";
    case ERROR_MORE_DATA: return SystemText(EMSGSIZE);
    case ERROR_OPERATION_ABORTED: return SystemText(ECANCELED);
    case ERROR_CONNECTION_INVALID: return SystemText(ENOTCONN);
    case ERROR_NOT_ENOUGH_QUOTA: return SystemText(EAGAIN);
    case ERROR_INVALID_STATE: return SystemText(EBUSY);
    default: return "Unknown error " + std::to_string(code);
  }
}

}  // namespace platform::httpsys
