// The kernel HTTP service layer on loopback: routing, its own answers,
// keep-alive framing, bodies, queue close and cancel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/httpsys/loopback.h"

namespace {

namespace hs = platform::httpsys;
using loopback::Answer;
using loopback::Client;
using loopback::Exchange;
using loopback::Receiver;

// Builds a complete GET head with a Host of localhost. Each line in extra must end in its own
// CRLF, because the last "\r\n" closes the head. For example, Get("/a") gives "GET /a
// HTTP/1.1\r\nHost: localhost\r\n\r\n".
std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Answers with the URL context and path it saw, and echoes a body.
void Echo(Exchange& e) {
  // The answer carries the method, the URL as the receiver got it and the context number given at
  // Add. Tests search it for both the path and the "ctx=N" marker.
  std::string body = e.Method + " " + e.Url + " ctx=" + std::to_string(e.Context);
  // Body() is called only when the request flag says entity body follows, so requests without a
  // body never read one.
  if (e.Raw->Flags & hs::HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS) body += " body=" + e.Body();
  e.Reply(200, body);
}

// Each test gets its own free port. TearDown puts the process-wide limits back to their defaults,
// so a test that lowers a limit does not carry it into later tests.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { port_ = loopback::FreePort(); }
  void TearDown() override { hs::SetLimits(hs::Limits{}); }
  std::string Url(const std::string& path) { return "http://+:" + std::to_string(port_) + path; }
  std::uint16_t port_ = 0;
};

// Two receivers share one port, with prefixes /a (context 1) and /a/b/ (context 2). Every case
// below opens a fresh connection and checks the status, which context answered, and the URL echoed
// back.
TEST_F(ServiceTest, RoutesToLongestPrefixAtSegmentBoundariesIgnoringCase) {
  Receiver a, ab;
  ASSERT_EQ(a.Add(Url("/a"), 1), hs::NO_ERROR);
  ASSERT_EQ(ab.Add(Url("/a/b/"), 2), hs::NO_ERROR);
  a.Serve(Echo);
  ab.Serve(Echo);
  // In these cases, "/a/bc" goes to context 1 because /a/b/ matches only at a segment end. "/a/b"
  // reaches /a/b/ without the slash. "/A/B/c?q=1" shows the match ignores case. "/a%2Fb/c" routes
  // as /a/b/c. "/ab" gets 404 because /a is not a whole segment of it.
  struct Case {
    std::string path;
    int status;
    std::string ctx;
  } cases[] = {
      {"/a/x", 200, "ctx=1"},     {"/a", 200, "ctx=1"},          {"/a/b", 200, "ctx=2"},
      {"/A/B/c?q=1", 200, "ctx=2"}, {"/a/bc", 200, "ctx=1"},     {"/a%2Fb/c", 200, "ctx=2"},
      {"/ab", 404, ""},           {"/z", 404, ""},
  };
  for (const auto& c : cases) {
    // A new connection per case, so one case's 404 or close cannot change the next one.
    Client client(port_);
    client.Send(Get(c.path));
    Answer answer = client.Read();
    EXPECT_EQ(answer.Status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_NE(answer.Body.find(c.ctx), std::string::npos) << c.path << ": " << answer.Body;
      // The echoed URL must be the path exactly as sent, query, case and escapes included, even
      // where routing decoded or folded it.
      EXPECT_NE(answer.Body.find("GET " + c.path), std::string::npos) << "raw URL as received: " << answer.Body;
    }
  }
}

TEST_F(ServiceTest, DuplicatePrefixAndBusyPortAreRefused) {
  Receiver first, second;
  ASSERT_EQ(first.Add(Url("/dup/")), hs::NO_ERROR);
  // "/DUP" collides with "/dup/", so registration ignores case and the trailing slash.
  EXPECT_EQ(second.Add(Url("/DUP")), hs::ERROR_ALREADY_EXISTS);
  // The "*" host on the same port and path counts as the same registration as "+".
  EXPECT_EQ(second.Add("http://*:" + std::to_string(port_) + "/dup/"), hs::ERROR_ALREADY_EXISTS);
  // Only http URLs are accepted; another scheme is an invalid parameter.
  EXPECT_EQ(second.Add("ftp://+:1/x/"), hs::ERROR_INVALID_PARAMETER);

  // A port that another socket listens on.
  loopback::Listener other;
  ASSERT_NE(other.Port(), 0);
  // A port held by a socket outside the service is refused as a sharing violation rather than as a
  // duplicate.
  EXPECT_EQ(second.Add("http://+:" + std::to_string(other.Port()) + "/x/"), hs::ERROR_SHARING_VIOLATION);
}

// ErrorMessage gives each listed code its system text; a code outside the table falls back to
// "Unknown error" and the number.
TEST(ErrorMessageTest, CodesReadAsThisSystemDescribesTheFailure) {
  struct Case {
    hs::ULONG code;
    const char* text;
  } cases[] = {
      {hs::ERROR_SHARING_VIOLATION, "Address already in use"},
      {hs::ERROR_ACCESS_DENIED, "Permission denied"},
      {hs::ERROR_INVALID_PARAMETER, "Invalid argument"},
      {hs::ERROR_ALREADY_EXISTS, "URL already registered"},
      {hs::ERROR_CONNECTION_INVALID, "Transport endpoint is not connected"},
      {hs::ERROR_OPERATION_ABORTED, "Operation canceled"},
      {hs::ERROR_NOT_ENOUGH_QUOTA, "Resource temporarily unavailable"},
      {hs::ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
      {4242, "Unknown error 4242"},
  };
  // The streamed code names the failing case.
  for (const auto& c : cases) EXPECT_EQ(hs::ErrorMessage(c.code), c.text) << c.code;
}

// Each malformed request must draw the service's own status, with no keep-alive and a closed
// connection. The receiver must still serve the well-formed requests that follow.
TEST_F(ServiceTest, OwnAnswersForBadRequestsAndServingGoesOn) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Serve(Echo);
  hs::Limits limits;
  // With a 1000-byte limit, the case declaring Content-Length 5000 gets 413 from the head alone,
  // before any body is sent.
  limits.MaxBodyBytes = 1000;
  hs::SetLimits(limits);
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"host with slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"target form", "GET x HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"huge header", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(20 * 1024, 'x') + "\r\n\r\n", 431},
      {"long url", "GET /" + std::string(9000, 'u') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"old version", "GET / HTTP/0.9\r\nHost: a\r\n\r\n", 505},
      {"malformed version", "GET / HTTP/1.x\r\nHost: a\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"bare LF everywhere", "GET / HTTP/1.1\nHost: a\n\n", 400},
      {"bare LF after a field", "GET / HTTP/1.1\r\nHost: a\n\r\n", 400},
      {"bare LF ends the head", "GET / HTTP/1.1\r\nHost: a\r\n\n", 400},
      {"bare CR", "GET / HTTP/1.1\rHost: a\r\n\r\n", 400},
      {"bare LF before the request line", "\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"no HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},
      {"coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"expectation", "GET / HTTP/1.1\r\nHost: a\r\nExpect: magic\r\n\r\n", 417},
      {"declared too large", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n", 413},
  };
  // Each case uses its own client, because every refusal ends its connection.
  for (const auto& c : cases) {
    Client client(port_);
    client.Send(c.request);
    Answer answer = client.Read();
    EXPECT_EQ(answer.Status, c.status) << c.name;
    EXPECT_FALSE(answer.KeepAlive) << c.name;
    EXPECT_TRUE(client.Closed()) << c.name;
  }
  Client client(port_);
  client.Send("GET /ok HTTP/1.0\r\n\r\n");  // HTTP/1.0 needs no Host
  // 200 here, after all the refusals, shows the listener kept running.
  EXPECT_EQ(client.Read().Status, 200);
  // One handler call in all: none of the refused requests reached Echo, so their statuses came
  // from the service itself.
  EXPECT_EQ(r.served.load(), 1);
  // Empty lines before a request line are ignored, also between requests.
  Client lines(port_);
  // Two empty lines before the first request line are skipped.
  lines.Send("\r\n\r\n" + Get("/first"));
  EXPECT_EQ(lines.Read().Status, 200);
  // One CRLF between two requests on the same connection.
  lines.Send("\r\n" + Get("/second"));
  Answer second = lines.Read();
  EXPECT_EQ(second.Status, 200);
  // The body naming /second shows the stray CRLF did not shift framing onto the wrong request.
  EXPECT_NE(second.Body.find("GET /second"), std::string::npos) << second.Body;
}

// A head that arrives in several reads, as a client that writes line by line
// or a network that splits a large head delivers it.
TEST_F(ServiceTest, AHeadSplitAcrossReadsIsTheSameRequest) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Serve([](Exchange& e) {
    // Known is looked up by lower-case header name.
    std::string seen = e.Method + " " + e.Url + " host=" + e.Known["host"] + " cookie=" + e.Known["cookie"];
    if (e.Raw->Flags & hs::HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS) seen += " body=" + e.Body();
    e.Reply(200, seen);
  });
  // The 40-byte cookie gives the head a field long enough to be cut inside both its name and its
  // value.
  const std::string head = "POST /a.txt HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(40, 'c') +
                           "\r\nContent-Length: 4\r\n\r\n";
  const std::string request = head + "body";
  const std::string expected = "POST /a.txt host=x cookie=" + std::string(40, 'c') + " body=body";
  // The request line "POST /a.txt HTTP/1.1" is 20 bytes, so line is 20. Cutting at line + 1 = 21
  // sends the CR without its LF.
  const std::size_t line = head.find("\r\n");
  // The head has "Host: x\r\n" after the 22-byte first line, so cookie is 31. cookie + 3 falls
  // inside "Cookie", and cookie + 20 falls 12 bytes into the value after "Cookie: ".
  const std::size_t cookie = head.find("Cookie");
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"inside the method", {2}},
      {"between CR and LF of the request line", {line + 1}},
      {"after the request line", {line + 2}},
      {"inside a field name", {cookie + 3}},
      {"inside a field value", {cookie + 20}},
      {"before the final CRLF", {head.size() - 2}},
      {"between the final CR and LF", {head.size() - 1}},
      {"between head and body", {head.size()}},
      {"line by line", {line + 2, cookie, head.find("Content-Length"), head.size() - 2}},
  };
  for (const auto& c : cases) {
    Client client(port_);
    // TCP_NODELAY sends each small piece as soon as it is written, instead of joining it with the
    // next.
    int on = 1;
    ::setsockopt(client.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::size_t at = 0;
    // Cuts are absolute offsets in ascending order; each send covers [at, cut).
    for (std::size_t cut : c.cuts) {
      ASSERT_TRUE(client.Send(std::string_view(request).substr(at, cut - at))) << c.name;
      at = cut;
      // Long enough for the server to read each piece on its own.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The remainder carries whatever is left of the head and the 4-byte body.
    client.Send(std::string_view(request).substr(at));
    Answer answer = client.Read();
    EXPECT_EQ(answer.Status, 200) << c.name;
    EXPECT_EQ(answer.Body, expected) << c.name;
  }
}

TEST_F(ServiceTest, ATrickledHeadIsClosedAtTheHeaderWaitFromItsFirstByte) {
  using namespace std::chrono_literals;
  hs::Limits limits;
  // The wait is counted from the head's first byte, not reset by each read. A 100 ms trickle must
  // therefore still be cut off near 600 ms.
  limits.HeaderWait = 600ms;
  hs::SetLimits(limits);
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Serve(Echo);
  Client client(port_);
  int on = 1;
  ::setsockopt(client.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // One byte every 100 ms: each read comes well within the wait, the whole
  // head (some 15 s of it) never does.
  const std::string head = Get("/slow", "X-Pad: " + std::string(120, 'p') + "\r\n");
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration closedAfter{};
  // Sending stops at the first sign of a close, and the time taken is recorded then.
  for (char c : head) {
    if (client.ClosedNow() || !client.Send(std::string(1, c))) {
      closedAfter = std::chrono::steady_clock::now() - started;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  // A zero duration means the loop sent the whole head without ever seeing a close.
  ASSERT_NE(closedAfter, std::chrono::steady_clock::duration{}) << "the trickling client was never closed";
  // 550 ms leaves 50 ms of slack below the 600 ms wait.
  EXPECT_GE(closedAfter, 550ms);
  // Far sooner than the head would have come whole.
  EXPECT_LT(closedAfter, 6s);
  // The cut-off head never reached the handler.
  EXPECT_EQ(r.served.load(), 0);

  // A head that comes in time, in pieces, is served.
  Client prompt(port_);
  // The two pieces arrive about 100 ms apart, well inside 600 ms from the first byte.
  prompt.Send("GET /in-time HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  prompt.Send("Host: h\r\n\r\n");
  EXPECT_EQ(prompt.Read().Status, 200);
}

// Keep-alive framing is tested three ways: a HEAD answer declares 5000 bytes but sends none, the
// following GET must read exactly 5000, and a large POST body the handler never reads must be
// skipped before the next request.
TEST_F(ServiceTest, KeepAliveKeepsFramingAcrossHeadAndUnreadBodies) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Serve([](Exchange& e) {
    // POST requests are answered without reading their body.
    if (e.Method == "POST") return (void)e.Reply(200, "unread");
    e.Reply(200, std::string(5000, 'z'));
  });
  Client client(port_);
  client.Send("HEAD /f HTTP/1.1\r\nHost: h\r\n\r\n");
  Answer head = client.Read(true);
  EXPECT_EQ(head.Status, 200);
  // The HEAD answer declares the length a GET would send.
  EXPECT_EQ(head.Headers["content-length"], "5000");
  EXPECT_TRUE(head.Body.empty());
  client.Send(Get("/f"));
  Answer get = client.Read();
  EXPECT_EQ(get.Body, std::string(5000, 'z'));
  // No bytes are left over after the GET answer. A body wrongly sent for HEAD would have pushed
  // the GET answer along and left its tail here.
  EXPECT_TRUE(client.Pending().empty()) << "HEAD answer carried a body";

  // Five MiB, sent on another thread, because a send this large can block until the peer reads,
  // and the answer must be read meanwhile.
  std::string big(5 * 1024 * 1024, 'b');
  client.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n");
  auto sender = std::async(std::launch::async, [&] { return client.Send(big); });
  EXPECT_EQ(client.Read().Body, "unread");
  // true shows the whole unread body was accepted from the client, not refused.
  EXPECT_TRUE(sender.get());
  client.Send(Get("/after"));
  // The next request parses cleanly once the unread body has been passed over.
  EXPECT_EQ(client.Read().Body, std::string(5000, 'z'));
}

TEST_F(ServiceTest, ChunkedAndContinuedBodiesReachTheReceiver) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Serve(Echo);
  Client client(port_);
  // Two chunks of 5 and 6 bytes join into the 11-byte "hello world", ended by the zero chunk.
  client.Send("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_NE(client.Read().Body.find("body=hello world"), std::string::npos);

  // 100-continue: the body follows only after the interim answer.
  client.Send("PUT /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  Answer interim = client.Read();
  // The interim 100 arrives before the body is sent. The final answer is read next.
  EXPECT_EQ(interim.Status, 100);
  client.Send("data");
  EXPECT_NE(client.Read().Body.find("body=data"), std::string::npos);
}

TEST_F(ServiceTest, AChunkedBodyIsHeldToTheBodyLimit) {
  hs::Limits limits;
  // The limit applies to the sum of all chunks, not to any single chunk.
  limits.MaxBodyBytes = 1000;
  hs::SetLimits(limits);
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Serve(Echo);
  auto chunked = [](std::size_t a, std::size_t b) {
    std::ostringstream request;
    // std::hex stays set on the stream, so both sizes go out in hex: 600 as "258", 400 as "190"
    // and 401 as "191".
    request << "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" << std::hex << a << "\r\n"
            << std::string(a, 'a') << "\r\n" << b << "\r\n" << std::string(b, 'b') << "\r\n0\r\n\r\n";
    return request.str();
  };
  Client within(port_);
  // 600 + 400 is exactly 1000, at the limit and accepted.
  within.Send(chunked(600, 400));
  Answer answer = within.Read();
  EXPECT_EQ(answer.Status, 200);
  EXPECT_NE(answer.Body.find("body=" + std::string(600, 'a') + std::string(400, 'b')), std::string::npos);
  // One byte more and the receiver's read fails; the request gets no answer.
  Client over(port_);
  over.Send(chunked(600, 401));
  EXPECT_EQ(over.Read().Status, 0);
  // The connection is ended instead of being left waiting.
  EXPECT_TRUE(over.Closed());
}

TEST_F(ServiceTest, NoBodyForHeadNoContentAndNotModified) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  // Both statuses are given a body that the service must drop.
  r.Serve([](Exchange& e) { e.Reply(e.Url == "/204" ? 204 : 304, "must not be sent"); });
  Client client(port_);
  for (const char* path : {"/204", "/304"}) {
    client.Send(Get(path));
    Answer answer = client.Read();
    EXPECT_TRUE(answer.Body.empty()) << path;
    if (std::string(path) == "/204") {
      // A 204 carries no Content-Length at all.
      EXPECT_EQ(answer.Headers.count("content-length"), 0u);
    }
  }
  client.Send(Get("/204"));
  // A third request still parses, so no stray body bytes were sent after the 204 and the 304.
  EXPECT_EQ(client.Read().Status, 204) << "framing kept after bodiless answers";
}

// A receive into a 4096-byte buffer fails with ERROR_MORE_DATA, giving the size needed and the
// request id. A second receive with that id fetches the same request whole.
TEST_F(ServiceTest, LargeHeadNeedsASecondReceiveWithTheRequestId) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Bind();
  Client client(port_);
  client.Send(Get("/big", "X-Long: " + std::string(6000, 'l') + "\r\n"));
  // alignas(8) keeps the buffer fit to be read through an HTTP_REQUEST pointer.
  alignas(8) char small[4096];
  hs::ULONG needed = 0;
  auto* request = reinterpret_cast<hs::HTTP_REQUEST*>(small);
  // An id of 0 asks for any new request.
  ASSERT_EQ(hs::HttpReceiveHttpRequest(r.Queue(), 0, 0, request, sizeof small, &needed, nullptr), hs::ERROR_MORE_DATA);
  ASSERT_GT(needed, sizeof small);
  hs::HTTP_REQUEST_ID id = request->RequestId;
  // uint64_t elements round the buffer up to an 8-byte multiple and alignment. For example, needed
  // 6301 gives 788 elements, which is 6304 bytes.
  std::vector<std::uint64_t> large((needed + 7) / 8);
  auto* full = reinterpret_cast<hs::HTTP_REQUEST*>(large.data());
  ASSERT_EQ(hs::HttpReceiveHttpRequest(r.Queue(), id, 0, full, needed, &needed, nullptr), hs::NO_ERROR);
  Exchange e = Receiver::Describe(r.Queue(), full);
  EXPECT_EQ(e.Url, "/big");
  // X-Long is not a known header, so it is the single unknown one.
  ASSERT_EQ(e.Unknown.size(), 1u);
  EXPECT_EQ(e.Unknown[0].second.size(), 6000u);
  EXPECT_EQ(e.Known["host"], "localhost");
  // The same id again is no longer waiting.
  EXPECT_EQ(hs::HttpReceiveHttpRequest(r.Queue(), id, 0, full, needed, &needed, nullptr), hs::ERROR_INVALID_PARAMETER);
  // The reply still works after the id has been used up by the second receive.
  EXPECT_EQ(e.Reply(200, "ok"), hs::NO_ERROR);
  EXPECT_EQ(client.Read().Body, "ok");
}

TEST_F(ServiceTest, OutgoingHeadersWithLineBreaksOrNulAreRefused) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  // The promise carries the codes out of the serving thread to the test thread.
  std::promise<std::vector<hs::ULONG>> results;
  r.Serve([&](Exchange& e) {
    std::vector<hs::ULONG> codes;
    // A CRLF inside a value would start a new header line.
    codes.push_back(e.Reply(200, "x", {{"X-Split", "a\r\nSet-Cookie: evil"}}));
    codes.push_back(e.Reply(200, "x", {{"X-Nul", std::string("a\0b", 3)}}));
    // A space is not allowed in a header name.
    codes.push_back(e.Reply(200, "x", {{"Bad Name", "v"}}));
    // Only this fourth reply goes out; each refused reply sent nothing.
    codes.push_back(e.Reply(200, "fine"));
    results.set_value(codes);
  });
  Client client(port_);
  client.Send(Get("/"));
  Answer answer = client.Read();
  auto codes = results.get_future().get();
  std::vector<hs::ULONG> expected = {hs::ERROR_INVALID_PARAMETER, hs::ERROR_INVALID_PARAMETER,
                                     hs::ERROR_INVALID_PARAMETER, hs::NO_ERROR};
  EXPECT_EQ(codes, expected);
  EXPECT_EQ(answer.Body, "fine");
  // No part of the split header reached the client.
  EXPECT_EQ(answer.Headers.count("x-split"), 0u);
}

TEST_F(ServiceTest, ClosingTheQueueEndsABlockedReceiveAndUnboundGroupsGet503) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Bind();
  // The receive runs on its own thread because it blocks until a request comes or the queue
  // closes.
  auto receive = std::async(std::launch::async, [queue = r.Queue()] {
    alignas(8) char buffer[4096];
    hs::ULONG got = 0;
    return hs::HttpReceiveHttpRequest(queue, 0, 0, reinterpret_cast<hs::HTTP_REQUEST*>(buffer), sizeof buffer, &got,
                                      nullptr);
  });
  // A timeout shows the receive is really blocked before Stop.
  EXPECT_EQ(receive.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  auto started = std::chrono::steady_clock::now();
  r.Stop();
  // The 60 s bound keeps a hung receive from hanging the test. The 5 s check below is the real
  // limit.
  ASSERT_EQ(receive.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(receive.get(), hs::ERROR_OPERATION_ABORTED);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  Client client(port_);
  client.Send(Get("/"));
  // The prefix still answers, now with 503, once no open queue serves it.
  EXPECT_EQ(client.Read().Status, 503);
}

TEST_F(ServiceTest, EveryBlockedReceiveIsWokenForRequestsThatArriveTogether) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Bind();
  auto receive = [queue = r.Queue()] {
    alignas(8) char buffer[4096];
    hs::ULONG got = 0;
    return hs::HttpReceiveHttpRequest(queue, 0, 0, reinterpret_cast<hs::HTTP_REQUEST*>(buffer), sizeof buffer, &got,
                                      nullptr);
  };
  constexpr int kReceivers = 3;
  std::vector<std::future<hs::ULONG>> receives;
  // Three receives block on the same queue at once.
  for (int i = 0; i < kReceivers; ++i) receives.push_back(std::async(std::launch::async, receive));
  // Asleep on the queue when the requests come, each of which must wake one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kReceivers; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->Send(Get("/"));
  }
  int woken = 0;
  // A receive counts only if it ended, within 60 s, with NO_ERROR.
  for (auto& received : receives)
    if (received.wait_for(std::chrono::seconds(60)) == std::future_status::ready && received.get() == hs::NO_ERROR)
      ++woken;
  EXPECT_EQ(woken, kReceivers);
  // Ends a receive still asleep, so that none outlives the test.
  r.Stop();
}

TEST_F(ServiceTest, ARequestGivenUpResetsItsConnection) {
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Serve([](Exchange& e) {
    // The cancelled request is never answered.
    if (e.Url == "/cancel") hs::HttpCancelHttpRequest(e.Queue, e.Raw->RequestId, nullptr);
    else e.Reply(200, "x");
  });
  Client client(port_);
  client.Send(Get("/cancel"));
  // Status 0 with a closed connection shows a reset with no answer.
  EXPECT_EQ(client.Read().Status, 0);
  EXPECT_TRUE(client.Closed());
  Client next(port_);
  next.Send(Get("/other"));
  // A later connection is served, so the cancel touched only its own connection.
  EXPECT_EQ(next.Read().Status, 200);
}

TEST_F(ServiceTest, IdleConnectionsAreClosedAfterTheTimeout) {
  hs::Limits limits;
  // 200 ms, far below the default, so a close seen within seconds comes from this limit.
  limits.IdleConnection = std::chrono::milliseconds(200);
  hs::SetLimits(limits);
  Receiver r;
  ASSERT_EQ(r.Add(Url("/")), hs::NO_ERROR);
  r.Serve(Echo);
  // Silent from the start, and silent after an answer (whose end the
  // connection's thread may not see: its read waits meanwhile).
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "after an answer" : "no request");
    Client client(port_, 60000);
    if (answered) {
      client.Send(Get("/a"));
      Answer answer = client.Read();
      EXPECT_EQ(answer.Status, 200);
      // KeepAlive shows the connection was left open after the answer, so only the idle timeout
      // can close it.
      EXPECT_TRUE(answer.KeepAlive);
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.Closed());
    // The default idle wait is minutes: a close within seconds is this one's.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

TEST_F(ServiceTest, AFileRangeThatCannotBeKeptFailsItsSend) {
  // Out of descriptors, the rest of a file body cannot wait for a slow
  // peer: the send reports it (the answer is not complete), and the peer
  // sees the connection end short of the declared length.
  char path[] = "/tmp/qor-service-range-XXXXXX";
  // mkstemp replaces the XXXXXX part and opens the file for reading and writing.
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  const std::string bytes(8 * 1024 * 1024, 'r');
  ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  Receiver receiver;
  ASSERT_EQ(receiver.Add(Url("/")), hs::NO_ERROR);
  std::promise<hs::ULONG> sent;
  receiver.Serve([&](Exchange& e) {
    hs::HTTP_RESPONSE_V2 response{};
    response.StatusCode = 200;
    const std::string length = std::to_string(bytes.size());
    // The length header declares the full 8 MiB before any body is sent.
    response.Headers.KnownHeaders[hs::HttpHeaderContentLength] = {static_cast<hs::USHORT>(length.size()),
                                                                  length.c_str()};
    hs::ULONG count = 0;
    // MORE_DATA sends the status and headers now and leaves the request open for body sends.
    hs::HttpSendHttpResponse(e.Queue, e.Raw->RequestId, hs::HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &response, nullptr,
                             &count, nullptr, 0, nullptr, nullptr);
    // Every descriptor taken.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    // The cap is at most 1024, so filling every descriptor needs at most about 1024 opens.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> fillers;
    // Opens /dev/null until open fails, which leaves no descriptor free.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    hs::HTTP_DATA_CHUNK chunk{};
    chunk.DataChunkType = hs::HttpDataChunkFromFileHandle;
    // The chunk covers the whole file, from offset 0 to its end.
    chunk.FromFileHandle.ByteRange = {0, hs::HTTP_BYTE_RANGE_TO_EOF};
    chunk.FromFileHandle.FileHandle = file;
    const hs::ULONG code =
        hs::HttpSendResponseEntityBody(e.Queue, e.Raw->RequestId, 0, 1, &chunk, &count, nullptr, 0, nullptr, nullptr);
    // Descriptors and the limit are restored before the result is handed to the test thread.
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    sent.set_value(code);
  });

  // A client that takes nothing while the answer is sent.
  const int fd = loopback::SilentClient(port_, Get("/big"));
  ASSERT_GE(fd, 0);
  auto result = sent.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The send fails with ERROR_TOO_MANY_OPEN_FILES.
  EXPECT_EQ(result.get(), hs::ERROR_TOO_MANY_OPEN_FILES);
  std::size_t got = 0;
  char buffer[65536];
  // Reads until the server ends the connection and counts what arrived, which must be less than
  // the declared 8 MiB.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got += static_cast<std::size_t>(n);
  EXPECT_LT(got, bytes.size());
  ::close(fd);
  ::close(file);
  ::unlink(path);
}

}  // namespace
