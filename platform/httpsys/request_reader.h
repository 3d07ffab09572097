// Reads one HTTP/1.1 request from bytes with Boost.Beast's parser: the head,
// checked as the kernel checks it (Host, version, transfer coding, limits),
// then the body on demand, decoded from chunks where the client chunked it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/httpsys/http_api.h"

namespace platform::httpsys {

struct RequestHead {
  std::string Method;
  std::string Target;  // raw bytes as received
  unsigned Version = 11;  // 10 or 11
  std::vector<std::pair<std::string, std::string>> Fields;  // in order, as received
  std::string Path;  // the target's path, percent-decoded, for routing
  bool KeepAlive = true;
  bool ExpectContinue = false;
  bool HasBody = false;
};

class RequestReader {
 public:
  explicit RequestReader(const Limits& limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts over for the next request of a connection, keeping the memory
  // that can be kept.
  void Reset();

  // Takes the next bytes of the head: `input` continues where the bytes used
  // by earlier calls ended. Returns the bytes of `input` used (all of them
  // while the head is incomplete; the rest after a complete head belongs to
  // its body or the next request). After a call, HeadDone() or ErrorStatus()
  // tell the outcome; neither means more bytes are needed. The outcome
  // depends only on the bytes, not on how they were split into calls.
  std::size_t FeedHead(std::string_view input);
  bool HeadDone() const { return headDone_; }
  // Some byte of the head has arrived.
  bool HeadStarted() const { return headStarted_; }
  // The status of the answer the service gives by itself (400, 413, 414,
  // 417, 431, 501, 505), 0 while there is none.
  int ErrorStatus() const { return errorStatus_; }
  const RequestHead& Head() const { return head_; }
  // Moves the complete head out; Head() is empty afterwards.
  RequestHead TakeHead() { return std::move(head_); }

  // Decodes body bytes from `input` into `out` (at most `room` bytes).
  // Returns the input bytes used; *produced gets the body bytes written.
  // A false result from BodyOk() afterwards means a broken body.
  std::size_t FeedBody(std::string_view input, char* out, std::size_t room, std::size_t* produced);
  bool BodyDone() const;
  bool BodyOk() const { return errorStatus_ == 0; }

 private:
  int ScanHead(std::string_view text, std::size_t* end);
  int CheckRequestLine(std::string_view line, bool complete) const;
  void CheckHead();

  struct Parser;
  std::unique_ptr<Parser> parser_;
  Limits limits_;
  RequestHead head_;
  bool headDone_ = false;
  bool headStarted_ = false;
  int errorStatus_ = 0;
  std::uint64_t bodyBytes_ = 0;  // decoded so far
  // The head so far while it arrives in pieces, and how far it was scanned.
  std::string kept_;
  std::size_t scanned_ = 0;
  std::size_t lineStart_ = 0;  // after the empty lines before the request line
  bool lineDone_ = false;      // the request line is complete and was checked
};

// The complete answer the service sends by itself for `status` (it closes
// the connection afterwards).
std::string ServiceAnswer(int status);

// The reason text of the status codes the service uses.
std::string_view ServiceReason(int status);

// Host header syntax: a registered name, IPv4 or bracketed IPv6 literal,
// optionally followed by a colon and a port.
bool ValidHost(std::string_view host);

// Percent-decodes the path of a request target (origin or absolute form);
// false for a target of another form.
bool TargetPath(std::string_view target, std::string* path);

}  // namespace platform::httpsys
