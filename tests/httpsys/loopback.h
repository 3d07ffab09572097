// Test helpers: a blocking loopback client that reads answers with Beast's
// response parser, and a receiver that serves a queue of the service with a
// handler on its own threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpsys/http_api.h"
#include "tests/common/free_port.h"

namespace loopback {

namespace hs = platform::httpsys;
namespace http = boost::beast::http;

using testutil::FreePort;

// A client socket with the receive window and receive time-out given that
// has sent one request; -1 when the connect or the send failed. With a
// segment size, its segments are at most that long (as over a real link:
// the kernel then takes in much less of an answer).
inline int ConnectAndSend(std::uint16_t port, const std::string& request, int receiveWindow,
                          int receiveTimeoutSeconds, int segment = 0) {
  // The socket is not checked here; a failed socket() shows up as a failed connect below, which
  // returns -1.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The maximum segment size and the receive buffer are set before connect, so they already apply
  // to the handshake and to the first window the client advertises.
  if (segment > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
  // Whole seconds only. A blocked recv on the returned socket fails with EAGAIN once this time
  // passes.
  timeval tv{receiveTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A short send counts as a failure, like a refused connect. The socket is closed and -1 is
  // returned, so the caller never has to close a half-used socket.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client socket whose receive window stays small, so that a large answer
// fills the server's side at once; it sends one request and reads nothing.
inline int SilentClient(std::uint16_t port, const std::string& request) {
  // A 4096-byte window and a 60-second receive time-out. The caller owns the returned descriptor
  // and must close it.
  return ConnectAndSend(port, request, 4096, 60);
}

// Text of random words: it compresses, though not by much, so that a
// compressed answer is long without much work.
inline std::string RandomText(std::size_t n, unsigned seed) {
  // The generator is seeded, so the same seed always gives the same text.
  std::mt19937 random(seed);
  std::string text;
  // The last word may run past n by up to ten characters (a 9-letter word plus its separator), so
  // the reserve leaves room for it before the resize.
  text.reserve(n + 16);
  while (text.size() < n) {
    // Each word has 2 to 9 lowercase letters. About one separator in nine is a newline rather than
    // a space.
    for (unsigned length = 2 + random() % 8; length > 0; --length) text += static_cast<char>('a' + random() % 26);
    text += random() % 9 == 0 ? '\n' : ' ';
  }
  // This cuts the overshoot, so the result is exactly n bytes long, possibly ending mid-word.
  text.resize(n);
  return text;
}

// A loopback socket listening on a port of its own while it lives, so that
// the port is busy for anyone else.
class Listener {
 public:
  // The port in the address is zero, so the kernel picks a free one, and getsockname reads back
  // which port that was.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A backlog of 1 is enough; nothing is ever accepted. On failure port_ stays 0, and that is
    // how callers see it.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) return;
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port listened on; 0 when the socket could not listen.
  std::uint16_t Port() const { return port_; }

 private:
  // -1 until socket() succeeds; the destructor closes only a valid descriptor.
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Whether this machine has the IPv6 loopback address (::1) to listen on.
inline bool HasIpv6Loopback() {
  // A system without IPv6 fails already here.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Binding to port 0 of ::1 is enough to prove the address exists; the socket is closed again at
  // once.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return bound;
}

// One parsed response. Status stays 0 when the connection ended or the parser failed before a
// whole answer arrived.
struct Answer {
  int Status = 0;
  // A header that occurs more than once keeps only its last value.
  std::map<std::string, std::string> Headers;  // lower-case names
  std::string Body;
  bool KeepAlive = false;
};

// A blocking client connection. Bytes read past the end of one answer are kept in pending_, so
// that pipelined or early answers are not lost between calls.
class Client {
 public:
  // Connects to the IPv4 loopback address, or to `address` (IPv4 or IPv6).
  explicit Client(std::uint16_t port, int timeoutMs = 10000, const char* address = "127.0.0.1") {
    sockaddr_in6 a6{};
    sockaddr_in a{};
    // IPv6 is tried first; anything that parses as neither IPv4 nor IPv6 throws before a socket is
    // made.
    const bool v6 = ::inet_pton(AF_INET6, address, &a6.sin6_addr) == 1;
    if (!v6 && ::inet_pton(AF_INET, address, &a.sin_addr) != 1) throw std::runtime_error("not an address");
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The milliseconds are split into seconds and microseconds, e.g. 1500 gives {1, 500000}. The
    // same value is used for the receive and the send time-outs.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    const int connected = v6 ? ::connect(fd_, reinterpret_cast<sockaddr*>(&a6), sizeof a6)
                             : ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Throwing on a refused connect is what lets tests treat std::runtime_error as "nothing
    // listens here".
    if (connected != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Loops over partial sends until every byte is out. MSG_NOSIGNAL turns a closed peer into an
  // error result instead of a SIGPIPE.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // A send time-out or an error returns false; any bytes already sent stay sent.
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one answer; Status 0 when the connection ended first.
  Answer Read(bool headRequest = false) {
    // The body limit is 64 MiB and the header limit 64 KiB; a larger answer fails the parse, and
    // Status then stays 0.
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.header_limit(64 * 1024);
    // A HEAD answer carries Content-Length but no body, so the parser must be told not to wait for
    // one.
    if (headRequest) parser.skip(true);
    Answer answer;
    for (;;) {
      // Buffered bytes are parsed first, so an answer that arrived together with the previous one
      // needs no recv.
      if (!pending_.empty()) {
        boost::system::error_code ec;
        std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
        // Only the bytes the parser took are dropped; whatever follows belongs to the next answer.
        pending_.erase(0, used);
        // need_more only means "feed more bytes"; any other error ends the read with Status 0.
        if (ec && ec != http::error::need_more) return answer;
        if (parser.is_done()) break;
        // The parser may take just the header on one call; with bytes left over, it is fed again
        // before blocking on recv.
        if (used > 0 && !pending_.empty() && !ec) continue;
      }
      char buffer[65536];
      // Blocks until data arrives, the peer closes, or SO_RCVTIMEO passes.
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // An answer without a declared length ends when the connection closes. put_eof completes
        // it only when the header has already been parsed.
        if (parser.is_header_done() && !parser.is_done()) {
          boost::system::error_code ec;
          parser.put_eof(ec);
          if (!ec && parser.is_done()) break;
        }
        return answer;
      }
      // New bytes go to pending_ and are parsed at the top of the next pass.
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    // Reached only after parser.is_done(), so the message is complete.
    auto& message = parser.get();
    answer.Status = static_cast<int>(message.result_int());
    for (const auto& field : message) {
      std::string name(field.name_string());
      // Names are lowercased so that tests can look them up by lowercase key.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      answer.Headers[name] = std::string(field.value());
    }
    answer.Body = message.body();
    // This follows the answer's version and Connection header, as Beast evaluates them.
    answer.KeepAlive = message.keep_alive();
    return answer;
  }

  // Raw bytes until the connection ends or the timeout passes.
  std::string ReadAll() {
    // Bytes that an earlier Read left over come first. The clear is needed because a moved-from
    // string has no guaranteed contents.
    std::string all = std::move(pending_);
    // Left empty, so a later Read starts fresh.
    pending_.clear();
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }

  // True when the server closed (EOF or reset) within the timeout.
  bool Closed() {
    // This consumes one byte if data arrives, and returns false in that case.
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n == 0) return true;
    // EAGAIN or EWOULDBLOCK means the receive time-out passed and the connection is still open;
    // any other error, such as a reset, counts as closed.
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
  }

  // True when the server has closed (EOF or reset) by now; does not wait.
  bool ClosedNow() {
    char c;
    // MSG_PEEK leaves any waiting byte in the socket; MSG_DONTWAIT returns EAGAIN at once when
    // nothing is there.
    ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
  }

  // Gives direct access to the bytes buffered past the last parsed answer, for tests that inspect
  // or change them.
  std::string& Pending() { return pending_; }
  int Fd() const { return fd_; }

 private:
  // Owned; the destructor closes it.
  int fd_ = -1;
  // Received bytes not yet used by Read, shared by Read and ReadAll.
  std::string pending_;
};

// A request as a receiver sees it.
struct Exchange {
  // The queue the request came from; every service call for the request passes it.
  hs::HANDLE Queue = 0;
  // Points into the serving thread's receive buffer, which is replaced on the next loop pass, so
  // it is valid only while the handler runs.
  hs::HTTP_REQUEST* Raw = nullptr;
  std::string Method, Url;
  // Only headers with a non-empty raw value are listed.
  std::map<std::string, std::string> Known;  // by lower-case name
  std::vector<std::pair<std::string, std::string>> Unknown;
  // The context given when the matched URL was added to the group.
  hs::HTTP_URL_CONTEXT Context = 0;

  // The whole body, read in steps of `step` bytes.
  std::string Body(std::size_t step = 7000) {
    std::string body;
    // `step` must be non-zero; the buffer is reused for every read.
    std::vector<char> buffer(step);
    for (;;) {
      hs::ULONG got = 0;
      // FILL_BUFFER asks for a full buffer on each call, so a body of 15000 bytes read in the
      // default 7000-byte steps comes as 7000, 7000 and 1000.
      hs::ULONG code = hs::HttpReceiveRequestEntityBody(Queue, Raw->RequestId,
                                                        hs::HTTP_RECEIVE_REQUEST_ENTITY_BODY_FLAG_FILL_BUFFER,
                                                        buffer.data(), static_cast<hs::ULONG>(buffer.size()), &got,
                                                        nullptr);
      body.append(buffer.data(), got);
      // Bytes that come with the end-of-body code were already appended above.
      if (code == hs::ERROR_HANDLE_EOF) return body;
      if (code != hs::NO_ERROR) throw std::runtime_error("body read failed: " + std::to_string(code));
      // A successful read of zero bytes also ends the body, so the loop cannot spin.
      if (got == 0) return body;
    }
  }

  // Sends a complete answer with a declared length; returns the result.
  hs::ULONG Reply(int status, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // Value-initialized, so every header it does not set is empty.
    hs::HTTP_RESPONSE_V2 response{};
    response.StatusCode = static_cast<hs::USHORT>(status);
    // The reason phrase is fixed; its length is the 8 characters of "Whatever".
    response.pReason = "Whatever";
    response.ReasonLength = 8;
    std::string length = std::to_string(body.size());
    // The entry points into `length`, which lives until Reply returns, past both send calls.
    response.Headers.KnownHeaders[hs::HttpHeaderContentLength] = {static_cast<hs::USHORT>(length.size()),
                                                                  length.c_str()};
    // The entries point into the caller's strings, which must stay alive for the call.
    std::vector<hs::HTTP_UNKNOWN_HEADER> unknown;
    for (const auto& [name, value] : headers)
      unknown.push_back({static_cast<hs::USHORT>(name.size()), static_cast<hs::USHORT>(value.size()), name.c_str(),
                         value.c_str()});
    response.Headers.UnknownHeaderCount = static_cast<hs::USHORT>(unknown.size());
    response.Headers.pUnknownHeaders = unknown.empty() ? nullptr : unknown.data();
    hs::ULONG sent = 0;
    // A HEAD request or an empty body is answered by the head alone.
    bool head = Method == "HEAD" || body.empty();
    // Without MORE_DATA this one call ends the answer. With it, the body calls follow.
    hs::ULONG code = hs::HttpSendHttpResponse(Queue, Raw->RequestId, head ? 0 : hs::HTTP_SEND_RESPONSE_FLAG_MORE_DATA,
                                              &response, nullptr, &sent, nullptr, 0, nullptr, nullptr);
    // A failure or a head-only answer returns here with the code of the first call.
    if (code != hs::NO_ERROR || head) return code;
    hs::HTTP_DATA_CHUNK chunk{};
    chunk.DataChunkType = hs::HttpDataChunkFromMemory;
    chunk.FromMemory.pBuffer = body.data();
    chunk.FromMemory.BufferLength = static_cast<hs::ULONG>(body.size());
    // MORE_DATA keeps the answer open after the body; BUFFER_DATA is passed along with it.
    code = hs::HttpSendResponseEntityBody(Queue, Raw->RequestId,
                                          hs::HTTP_SEND_RESPONSE_FLAG_MORE_DATA | hs::HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA,
                                          1, &chunk, &sent, nullptr, 0, nullptr, nullptr);
    if (code != hs::NO_ERROR) return code;
    // The call with no chunks and no flags ends the answer; its code is the result of Reply.
    return hs::HttpSendResponseEntityBody(Queue, Raw->RequestId, 0, 0, nullptr, &sent, nullptr, 0, nullptr, nullptr);
  }
};

// A session with one URL group bound to one queue, served by `threads`
// threads that hand every request to the handler.
class Receiver {
 public:
  using Handler = std::function<void(Exchange&)>;

  // Check throws on the first failed call. The session, the group and the queue are made in that
  // order.
  Receiver() {
    Check(hs::HttpCreateServerSession(hs::HTTPAPI_VERSION_2, &session_, 0));
    Check(hs::HttpCreateUrlGroup(session_, &group_, 0));
    Check(hs::HttpCreateRequestQueue(hs::HTTPAPI_VERSION_2, nullptr, nullptr, 0, &queue_));
  }
  // Stop closes the queue and joins the threads before the group and the session are closed.
  ~Receiver() {
    Stop();
    // The queue is closed only by Stop.
    hs::HttpCloseUrlGroup(group_);
    hs::HttpCloseServerSession(session_);
  }

  // Returns the service's code instead of throwing, so callers can test for conflicts. The context
  // comes back as Exchange::Context for requests under this URL.
  hs::ULONG Add(const std::string& url, hs::HTTP_URL_CONTEXT context = 0) {
    return hs::HttpAddUrlToUrlGroup(group_, url.c_str(), context, 0);
  }

  // Routes the group's URLs to this receiver's queue; before this, no request reaches the queue.
  void Bind() {
    hs::HTTP_BINDING_INFO info{};
    info.Flags.Present = 1;
    info.RequestQueueHandle = queue_;
    Check(hs::HttpSetUrlGroupProperty(group_, hs::HttpServerBindingProperty, &info, sizeof info));
  }

  // Binds first so that requests reach the queue, then starts `threads` workers that all read the
  // same queue.
  void Serve(Handler handler, int threads = 2) {
    Bind();
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, handler, queue = queue_] {
        for (;;) {
          // The buffer is made of uint64_t so that the HTTP_REQUEST placed in it is 8-byte
          // aligned; it starts at 8192 bytes.
          std::vector<std::uint64_t> buffer(8192 / 8);
          hs::ULONG got = 0;
          hs::ULONG code = hs::HttpReceiveHttpRequest(queue, hs::HTTP_NULL_ID, 0,
                                                      reinterpret_cast<hs::HTTP_REQUEST*>(buffer.data()),
                                                      static_cast<hs::ULONG>(buffer.size() * 8), &got, nullptr);
          // Closing the queue in Stop makes the receive fail with one of these codes, and that
          // ends the thread.
          if (code == hs::ERROR_OPERATION_ABORTED || code == hs::ERROR_INVALID_HANDLE) return;
          // When the request does not fit, `got` holds the size it needs. It is received again by
          // its id into a buffer rounded up to whole 8-byte words, e.g. 9001 bytes gives 1126
          // words, or 9008 bytes.
          if (code == hs::ERROR_MORE_DATA) {
            hs::HTTP_REQUEST_ID id = reinterpret_cast<hs::HTTP_REQUEST*>(buffer.data())->RequestId;
            buffer.resize((got + 7) / 8);
            code = hs::HttpReceiveHttpRequest(queue, id, 0, reinterpret_cast<hs::HTTP_REQUEST*>(buffer.data()),
                                              static_cast<hs::ULONG>(buffer.size() * 8), &got, nullptr);
          }
          // Any other failure drops the request, and the thread goes back to waiting.
          if (code != hs::NO_ERROR) continue;
          // The Exchange points into `buffer`, which lives until the end of this pass.
          Exchange exchange = Describe(queue, reinterpret_cast<hs::HTTP_REQUEST*>(buffer.data()));
          // Counted before the handler runs, so a handler that throws still counts.
          ++served;
          try {
            handler(exchange);
          } catch (...) {
            // A handler that throws cancels its request, so the client is not left waiting for an
            // answer.
            hs::HttpCancelHttpRequest(queue, exchange.Raw->RequestId, nullptr);
          }
        }
      });
  }

  // It can be called more than once: the second call finds queue_ at 0 and no threads to join.
  void Stop() {
    if (queue_ != 0) {
      // This unblocks every thread waiting in HttpReceiveHttpRequest. A handler still running
      // finishes first, and join waits for it.
      hs::HttpCloseRequestQueue(queue_);
      queue_ = 0;
    }
    // Joins every worker, so once Stop returns no handler is running.
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  hs::HANDLE Queue() const { return queue_; }
  hs::HTTP_URL_GROUP_ID Group() const { return group_; }
  // Requests handed to handlers so far, counted across all threads.
  std::atomic<int> served{0};

  // Copies the request's method, raw URL and headers into strings; Raw stays a pointer into the
  // thread's buffer.
  static Exchange Describe(hs::HANDLE queue, hs::HTTP_REQUEST* r) {
    Exchange e;
    e.Queue = queue;
    e.Raw = r;
    e.Context = r->UrlContext;
    // Indexed by Verb minus HttpVerbOPTIONS, so the order must follow the service's verb
    // enumeration.
    static const char* const verbs[] = {"OPTIONS", "GET",  "HEAD",     "POST",      "PUT",   "DELETE",
                                        "TRACE",   "CONNECT", "TRACK", "MOVE",      "COPY",  "PROPFIND",
                                        "PROPPATCH", "MKCOL", "LOCK",  "UNLOCK",    "SEARCH"};
    // An unknown verb uses its raw text; a known verb outside OPTIONS to SEARCH leaves Method
    // empty.
    if (r->Verb == hs::HttpVerbUnknown)
      e.Method.assign(r->pUnknownVerb, r->UnknownVerbLength);
    else if (r->Verb >= hs::HttpVerbOPTIONS && r->Verb <= hs::HttpVerbSEARCH)
      e.Method = verbs[r->Verb - hs::HttpVerbOPTIONS];
    // The raw URL is copied as the client wrote it, without decoding.
    e.Url.assign(r->pRawUrl, r->RawUrlLength);
    static const char* const names[] = {"cache-control", "connection", "date", "keep-alive", "pragma", "trailer",
                                        "transfer-encoding", "upgrade", "via", "warning", "allow", "content-length",
                                        "content-type", "content-encoding", "content-language", "content-location",
                                        "content-md5", "content-range", "expires", "last-modified", "accept",
                                        "accept-charset", "accept-encoding", "accept-language", "authorization",
                                        "cookie", "expect", "from", "host", "if-match", "if-modified-since",
                                        "if-none-match", "if-range", "if-unmodified-since", "max-forwards",
                                        "proxy-authorization", "referer", "range", "te", "translate", "user-agent"};
    // names[id] must line up with the service's request header ids, from 0 up to
    // HttpHeaderRequestMaximum.
    for (int id = 0; id < hs::HttpHeaderRequestMaximum; ++id)
      if (r->Headers.KnownHeaders[id].RawValueLength > 0)
        e.Known[names[id]] = std::string(r->Headers.KnownHeaders[id].pRawValue, r->Headers.KnownHeaders[id].RawValueLength);
    // Unknown headers keep their order, duplicates and original case.
    for (int i = 0; i < r->Headers.UnknownHeaderCount; ++i) {
      const auto& h = r->Headers.pUnknownHeaders[i];
      e.Unknown.emplace_back(std::string(h.pName, h.NameLength), std::string(h.pRawValue, h.RawValueLength));
    }
    return e;
  }

 private:
  // Turns a service error code into an exception naming that code.
  static void Check(hs::ULONG code) {
    if (code != hs::NO_ERROR) throw std::runtime_error("service call failed: " + std::to_string(code));
  }

  hs::HTTP_SERVER_SESSION_ID session_ = 0;
  hs::HTTP_URL_GROUP_ID group_ = 0;
  // Set to 0 by Stop; only the threads keep a copy.
  hs::HANDLE queue_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace loopback
