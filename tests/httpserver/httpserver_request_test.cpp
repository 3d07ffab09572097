/*
 * Tests of THttpServerRequest: loading the body from a request stream under different
 * Content-Length headers, method classification, protocol version parsing, re-parsing of a new raw
 * URI and the remote IP taken from extra info, plus the read-only, forward-only
 * MemoryRequestStream.
 */
#include "httpserver/httpserver_request.h"

#include <gtest/gtest.h>

#include "recording_context.h"

namespace fulgo {
namespace {

using test::MemoryRequestStream;

TEST(Request, BodyLoading) {
  const std::string big(10000, 'b');
  struct Case {
    const char* content_length;  // nullptr: no header
    std::string bytes;
    int64_t piece;
    std::string expected;
  } cases[] = {
      {"5", "hello", 2, "hello"},
      {nullptr, big, 3000, big},      // grows in steps until the stream ends
      {"abc", big, 4096, big},        // not a number: read to the end
      {"0", "ignored", 10, ""},
      {"3", "abcdef", 10, "abc"},     // no more than declared
      {"8", "abc", 10, "abc"},        // cut short: what came, no zero padding
  };
  for (const Case& c : cases) {
    THttpServerRequest r;
    if (c.content_length) r.Headers().SetValue("Content-Length", c.content_length);
    // The stream gets the length the request parsed from its header, so the header must be set
    // first; the last number is how many bytes each read returns.
    r.SetContentStream(std::make_unique<MemoryRequestStream>(c.bytes, r.ContentLength(), c.piece));
    EXPECT_EQ(r.Content(), c.expected) << (c.content_length ? c.content_length : "none");
    // Content is loaded once: later calls return the same string object.
    EXPECT_EQ(&r.Content(), &r.Content());
  }
  // With no stream the body is empty and the length -1.
  THttpServerRequest none;
  EXPECT_EQ(none.Content(), "");
  EXPECT_EQ(none.ContentLength(), -1);
}

TEST(Request, MethodVersionUriAndRemoteIp) {
  THttpServerRequest r;
  struct Case {
    const char* method;
    THttpMethod type;
  } methods[] = {{"GET", THttpMethod::Get},   {"get", THttpMethod::Other},  {"HEAD", THttpMethod::Head},
                 {"OPTIONS", THttpMethod::Options}, {"PROPFIND", THttpMethod::Other}};
  // Method names match case-sensitively ("get" is Other), and unknown methods are Other.
  for (const Case& c : methods) {
    r.SetMethod(c.method);
    EXPECT_EQ(r.MethodType(), c.type) << c.method;
  }
  // A request starts at version 1.1; "HTTP/2", which has no minor part, gives -1 for both numbers.
  EXPECT_EQ(r.MajorVersion(), 1);
  EXPECT_EQ(r.MinorVersion(), 1);
  r.SetProtocol("HTTP/1.0");
  EXPECT_EQ(r.MinorVersion(), 0);
  r.SetProtocol("HTTP/2");
  EXPECT_EQ(r.MajorVersion(), -1);
  EXPECT_EQ(r.MinorVersion(), -1);

  r.SetRawUri("http://h/a/b");
  EXPECT_EQ(r.Uri().Segments().size(), 2u);
  r.SetRawUri("http://h/c");
  // The URI is parsed again for each new raw URI, not kept from the first.
  EXPECT_EQ(r.Uri().Path(), "/c") << "a new raw URI is parsed again";

  EXPECT_EQ(r.RemoteIp(), "");
  struct Ip : IHttpRequestExtraInfo {
    std::string GetRemoteIp() override { return "127.0.0.1"; }
  };
  r.SetExtraInfo(std::make_shared<Ip>());
  EXPECT_EQ(r.RemoteIp(), "127.0.0.1");
}

// Without a declared length Size counts the bytes read so far; seeking to the current position
// returns it, while moving back or forward throws EStreamError, and Write takes nothing.
TEST(Request, StreamRefusesToMove) {
  MemoryRequestStream s("abcdef", -1);
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(s.Size(), 4) << "without a declared length: bytes read so far";
  EXPECT_EQ(s.Seek(4, TSeekOrigin::Beginning), 4);
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_THROW(s.Seek(0, TSeekOrigin::Beginning), EStreamError);
  EXPECT_THROW(s.Seek(1, TSeekOrigin::Current), EStreamError);
  MemoryRequestStream declared("abc", 3);
  EXPECT_EQ(declared.Size(), 3);
}

}  // namespace
}  // namespace fulgo
