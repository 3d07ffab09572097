// Lays a parsed request out as an HTTP_REQUEST record in the receiver's
// buffer: the record first, then every byte its pointers point to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/socket.h>

#include "platform/httpsys/http_api.h"
#include "platform/httpsys/request_reader.h"

namespace platform::httpsys {

struct RequestIds {
  HTTP_CONNECTION_ID ConnectionId = 0;
  HTTP_REQUEST_ID RequestId = 0;
  HTTP_URL_CONTEXT UrlContext = 0;
  sockaddr_storage Remote{};
  sockaddr_storage Local{};
};

// The headers of a request sorted once for both the size and the record.
// Refers to `head`, which must outlive it.
class RequestLayout {
 public:
  explicit RequestLayout(const RequestHead& head);
  RequestLayout(const RequestLayout&) = delete;
  RequestLayout& operator=(const RequestLayout&) = delete;
  // The bytes the record and its data need.
  std::size_t Size() const;
  // Writes the record into `buffer` (8-byte aligned, Size() bytes).
  void Write(const RequestIds& ids, void* buffer) const;

 private:
  const RequestHead& head_;
  // Known headers by id; a repeated one is joined with a comma in joined_.
  std::string_view known_[HttpHeaderRequestMaximum];
  std::string joined_[HttpHeaderRequestMaximum];
  std::vector<const std::pair<std::string, std::string>*> unknown_;
  std::size_t textBytes_ = 0;
};

std::size_t RequestLayoutSize(const RequestHead& head);
void WriteRequestLayout(const RequestHead& head, const RequestIds& ids, void* buffer);

// The verb value of a method text (HttpVerbUnknown for one outside the table).
HTTP_VERB VerbOf(std::string_view method);

// Lower-case names of the request header ids 0 to 40 and of the response
// header ids 0 to 29.
extern const char* const kRequestHeaderNames[HttpHeaderRequestMaximum];
extern const char* const kResponseHeaderNames[HttpHeaderResponseMaximum];

}  // namespace platform::httpsys
