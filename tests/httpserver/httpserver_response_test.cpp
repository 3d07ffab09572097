#include "httpserver/httpserver_response.h"

#include <gtest/gtest.h>

#include "recording_context.h"

namespace fulgo {
namespace {

using test::RecordingResponse;

TEST(ResponseFraming, UndeclaredLengthIsChunkedInPiecesOfAtLeastMinChunkSize) {
  RecordingResponse r;
  r.SetStatusCode(200);
  const std::string piece(4096, 'x');
  for (int i = 0; i < 4; ++i) {
    r.Content().WriteBytes(piece);
    // The first three pieces are held back.
    EXPECT_EQ(r.writes.size(), i < 3 ? 0u : 1u) << "after write " << i;
  }
  r.Content().WriteBytes("tail");
  r.Close();
  EXPECT_NE(r.sent_headers.find("transfer-encoding:chunked\r\n"), std::string::npos);
  EXPECT_EQ(r.sent_headers.find("content-length"), std::string::npos);
  ASSERT_EQ(r.writes.size(), 3u);
  EXPECT_EQ(r.writes[0], "4000\r\n" + std::string(16384, 'x') + "\r\n");
  EXPECT_EQ(r.writes[1], "4\r\ntail\r\n");
  EXPECT_EQ(r.writes[2], "0\r\n\r\n");
  EXPECT_EQ(r.closes, 1);
  EXPECT_TRUE(r.Closed());
}

TEST(ResponseFraming, DeclaredLengthIsSentUnchunkedWriteByWrite) {
  RecordingResponse r;
  r.SetContentLength(8);
  r.Content().WriteBytes("abcd");
  r.Content().WriteBytes("efgh");
  r.Close();
  EXPECT_NE(r.sent_headers.find("content-length:8\r\n"), std::string::npos);
  EXPECT_EQ(r.sent_headers.find("transfer-encoding"), std::string::npos);
  EXPECT_EQ(r.writes, (std::vector<std::string>{"abcd", "efgh"}));
  EXPECT_EQ(r.header_sends, 1);
  EXPECT_EQ(r.closes, 1);
}

TEST(ResponseFraming, EmptyCloseSendsZeroLengthAndNothingElse) {
  for (bool with_array : {false, true}) {
    RecordingResponse r;
    r.SetStatusCode(404);
    if (with_array) {
      r.Close(std::string_view());
    } else {
      r.Close();
    }
    EXPECT_EQ(r.sent_headers, "content-length:0\r\n\r\n") << with_array;
    EXPECT_TRUE(r.writes.empty());
    EXPECT_EQ(r.closes, 0) << "a bodiless answer is complete with its headers";
    EXPECT_EQ(r.StatusReason(), "Not Found");
    // A second close sends nothing more.
    r.Close();
    EXPECT_EQ(r.header_sends, 1);
  }
}

TEST(ResponseFraming, HeadSendsHeadersButNoBody) {
  RecordingResponse r;
  r.SetNoBody(true);
  r.SetContentLength(5);
  EXPECT_EQ(r.Content().WriteBytes("hello"), 5);
  r.Close();
  EXPECT_NE(r.sent_headers.find("content-length:5\r\n"), std::string::npos);
  EXPECT_TRUE(r.writes.empty());

  RecordingResponse chunked;
  chunked.SetNoBody(true);
  chunked.Content().WriteBytes(std::string(20000, 'y'));
  chunked.Close();
  EXPECT_TRUE(chunked.writes.empty()) << "not even the final chunk";
}

TEST(ResponseFraming, Http10BodyOfUndeclaredLengthClosesTheConnection) {
  RecordingResponse r;
  r.SetProtocol("HTTP/1.0");
  r.Content().WriteBytes("abc");
  r.Close();
  EXPECT_EQ(r.sent_headers, "connection:close\r\n\r\n");
  EXPECT_FALSE(r.KeepAlive());
  EXPECT_EQ(r.Body(), "abc");

  RecordingResponse declared;
  declared.SetProtocol("HTTP/1.0");
  declared.Close("abc");
  EXPECT_EQ(declared.sent_headers, "content-length:3\r\nconnection:keep-alive\r\n\r\n");
  EXPECT_EQ(declared.Body(), "abc");
}

TEST(ResponseFraming, OnHeadersRunNewestFirstOnceJustBeforeTheHeaders) {
  RecordingResponse r;
  std::string order;
  r.OnHeaders([&](THttpServerResponse& x) {
    order += "A";
    EXPECT_FALSE(x.HeadersSent());
  });
  r.OnHeaders([&](THttpServerResponse& x) {
    order += "B";
    x.Headers().SetValue("X-B", "1");  // may still change the headers
  });
  EXPECT_EQ(order, "");
  r.Content().WriteBytes(std::string(10, 'z'));
  r.Content().WriteBytes(std::string(10, 'z'));
  r.Close();
  EXPECT_EQ(order, "BA");
  EXPECT_NE(r.sent_headers.find("x-b:1\r\n"), std::string::npos);
}

TEST(ResponseFraming, HeaderChangesAfterTheHeaderStepAreIgnored) {
  RecordingResponse r;
  r.SetContentLength(3);
  r.Content().WriteBytes("a");
  r.SetContentLength(99);
  r.SetChunked(true);
  EXPECT_EQ(r.ContentLength(), 3);
  EXPECT_FALSE(r.Chunked());
}

TEST(ResponseFraming, ShortTransportWriteFailsInsteadOfCuttingSilently) {
  RecordingResponse r;
  r.SetContentLength(4);
  r.write_limit = 0;
  EXPECT_THROW(r.Content().WriteBytes("abcd"), EStreamError);
}

TEST(ResponseFraming, AbortSendsNoTrailerAndEndsTheResponse) {
  RecordingResponse r;
  r.Content().WriteBytes(std::string(20000, 'q'));
  r.Abort();
  EXPECT_TRUE(r.Closed());
  EXPECT_TRUE(r.Aborted());
  r.Close();
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(r.writes[0].substr(0, 6), "4E20\r\n");
  EXPECT_EQ(r.closes, 0);
  EXPECT_EQ(r.aborts, 1);
}

TEST(ResponseStreams, RefuseToMove) {
  RecordingResponse r;
  r.SetContentLength(3);
  TStream& s = r.Content();
  s.WriteBytes("abc");
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.Seek(3, TSeekOrigin::Beginning), 3);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::End), 3);
  try {
    s.Seek(0, TSeekOrigin::Beginning);
    FAIL() << "seek moved";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Http response stream cannot change position.");
  }
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);
}

}  // namespace
}  // namespace fulgo
