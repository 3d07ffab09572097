// A context whose response records what it would put on the wire, and whose
// request reads its body from memory.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "httpserver/httpserver_context.h"

namespace fulgo::test {

class RecordingResponse : public THttpServerResponse {
 public:
  int header_sends = 0;
  std::string sent_headers;          // RawWideHeaders at the header step
  std::vector<std::string> writes;   // each DoWrite
  int closes = 0;
  int aborts = 0;
  int64_t write_limit = -1;          // >= 0: DoWrite takes at most this much

  std::string Body() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

 protected:
  void DoSendHeaders() override {
    ++header_sends;
    sent_headers = Headers().RawWideHeaders();
  }
  int64_t DoWrite(const void* buffer, int64_t count) override {
    if (write_limit >= 0) count = std::min(count, write_limit);
    writes.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
  void DoClose() override { ++closes; }
  void DoAbort() override { ++aborts; }
};

// Body stream of a given length (or -1) over fixed bytes, read in pieces of
// at most `piece` bytes.
class MemoryRequestStream : public THttpRequestStream {
 public:
  MemoryRequestStream(std::string bytes, int64_t declared, int64_t piece = 1 << 30)
      : bytes_(std::move(bytes)), declared_(declared), piece_(piece) {}

 protected:
  int64_t InternalGetSize() override { return declared_; }
  int64_t InternalRead(void* buffer, int64_t count) override {
    const int64_t n = std::min({count, piece_, static_cast<int64_t>(bytes_.size() - at_)});
    bytes_.copy(static_cast<char*>(buffer), static_cast<size_t>(n), at_);
    at_ += static_cast<size_t>(n);
    return n;
  }

 private:
  std::string bytes_;
  int64_t declared_;
  int64_t piece_;
  size_t at_ = 0;
};

class RecordingContext : public THttpServerContext {
 public:
  RecordingContext(std::string method = "GET", std::string url = "http://localhost/", std::string protocol = "HTTP/1.1") {
    request.SetMethod(std::move(method));
    request.SetRawUri(std::move(url));
    request.SetProtocol(std::move(protocol));
  }
  THttpServerRequest request;
  RecordingResponse response;

 protected:
  THttpServerRequest& GetRequest() override { return request; }
  THttpServerResponse& GetResponse() override { return response; }
};

}  // namespace fulgo::test
