/*
 * Tests of how THttpServerResponse frames a body on the wire, through RecordingResponse, which
 * keeps the sent headers, each transport write and counts of header sends, closes and aborts. They
 * cover chunking with a minimum chunk size, declared lengths, empty and HEAD answers, HTTP/1.0
 * connection close, header callbacks, headers frozen once sent, failing writes, aborts, a file
 * stream sent after waiting for room, and the content stream's refusal to seek or read.
 */
#include "httpserver/httpserver_response.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "recording_context.h"

namespace fulgo {
namespace {

using test::RecordingResponse;

TEST(ResponseFraming, UndeclaredLengthIsChunkedInPiecesOfAtLeastMinChunkSize) {
  RecordingResponse r;
  r.SetStatusCode(200);
  const std::string piece(4096, 'x');
  for (int i = 0; i < 4; ++i) {
    // Three 4096-byte pieces are held back and the fourth sends all 16384 bytes as one chunk,
    // whose size line is hex "4000".
    r.Content().WriteBytes(piece);
    // The first three pieces are held back.
    EXPECT_EQ(r.writes.size(), i < 3 ? 0u : 1u) << "after write " << i;
  }
  r.Content().WriteBytes("tail");
  // Close sends the 4-byte tail as its own chunk, then the final "0\r\n\r\n".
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
  // With a declared length each write goes out as it is, with no chunk framing.
  EXPECT_EQ(r.writes, (std::vector<std::string>{"abcd", "efgh"}));
  EXPECT_EQ(r.header_sends, 1);
  EXPECT_EQ(r.closes, 1);
}

TEST(ResponseFraming, EmptyCloseSendsZeroLengthAndNothingElse) {
  for (bool with_array : {false, true}) {
    RecordingResponse r;
    r.SetStatusCode(404);
    if (with_array) {
      // An empty view and no argument must give the same answer.
      r.Close(std::string_view());
    } else {
      r.Close();
    }
    EXPECT_EQ(r.sent_headers, "content-length:0\r\n\r\n") << with_array;
    EXPECT_TRUE(r.writes.empty());
    // A zero-length answer ends with its headers, so the transport is never closed.
    EXPECT_EQ(r.closes, 0) << "a bodiless answer is complete with its headers";
    // The reason phrase comes from the status code.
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
  // With no body the write still reports all 5 bytes taken, but nothing reaches the transport.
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
  // An HTTP/1.0 body of unknown length cannot be chunked, so it is sent raw and ended by closing
  // the connection.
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
  // "BA": the newest callback runs first, each once, before the headers go out.
  EXPECT_EQ(order, "BA");
  EXPECT_NE(r.sent_headers.find("x-b:1\r\n"), std::string::npos);
}

TEST(ResponseFraming, HeaderChangesAfterTheHeaderStepAreIgnored) {
  RecordingResponse r;
  r.SetContentLength(3);
  r.Content().WriteBytes("a");
  // The first write has sent the headers; the length and chunking set afterwards leave the values
  // read back unchanged.
  r.SetContentLength(99);
  r.SetChunked(true);
  EXPECT_EQ(r.ContentLength(), 3);
  EXPECT_FALSE(r.Chunked());
}

TEST(ResponseFraming, ShortTransportWriteFailsInsteadOfCuttingSilently) {
  RecordingResponse r;
  r.SetContentLength(4);
  r.write_limit = 0;
  // A transport that takes fewer bytes than given makes the write throw EStreamError instead of
  // returning a short count.
  EXPECT_THROW(r.Content().WriteBytes("abcd"), EStreamError);
}

TEST(ResponseFraming, AbortSendsNoTrailerAndEndsTheResponse) {
  RecordingResponse r;
  r.Content().WriteBytes(std::string(20000, 'q'));
  // Abort sends the 20000 buffered bytes as one chunk (hex "4E20") but no final chunk; the later
  // Close sends nothing and is not counted.
  r.Abort();
  EXPECT_TRUE(r.Closed());
  EXPECT_TRUE(r.Aborted());
  r.Close();
  ASSERT_EQ(r.writes.size(), 1u);
  EXPECT_EQ(r.writes[0].substr(0, 6), "4E20\r\n");
  EXPECT_EQ(r.closes, 0);
  EXPECT_EQ(r.aborts, 1);
}

// A transport that lets a long body wait for a peer without room, as the
// kernel service's does.
class DeferringResponse : public RecordingResponse {
 public:
  // Set by the test to give the peer room; CanDefer lets the response wait instead of blocking.
  bool room = false;

 protected:
  bool HasRoom() override { return room; }
  bool CanDefer() const override { return true; }
};

// A stream over an unnamed file of the given bytes, with its descriptor.
class FileStream : public TStream {
 public:
  // The file is unlinked at once so it disappears when the descriptor closes; the process aborts
  // if it cannot be made or fully written, and the offset is rewound so reads start at byte 0.
  explicit FileStream(const std::string& bytes) {
    char name[] = "/tmp/qor-response-XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    if (fd_ < 0 || ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~FileStream() override { ::close(fd_); }
  int64_t Read(void* buffer, int64_t count) override { return ::read(fd_, buffer, static_cast<size_t>(count)); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    return ::lseek(fd_, offset, origin == TSeekOrigin::Beginning ? SEEK_SET
                                : origin == TSeekOrigin::Current ? SEEK_CUR
                                                                 : SEEK_END);
  }
  // Returns the open descriptor of the unnamed file.
  int Handle() const override { return fd_; }

 private:
  int fd_ = -1;
};

TEST(ResponseStreams, ThePositionCountsEveryByteOnceWhetherSentAtOnceOrAfterAWait) {
  const std::string file(300 * 1024, 'f');
  DeferringResponse r;
  r.SetStatusCode(200);
  FileStream source(file);
  // The peer has no room: the file's bytes, and those written after them,
  // wait for it.
  EXPECT_EQ(r.SendStream(source, static_cast<int64_t>(file.size())), static_cast<int64_t>(file.size()));
  ASSERT_TRUE(r.Deferred());
  r.Content().WriteBytes("tail");
  const auto whole = static_cast<int64_t>(file.size() + 4);
  // The position is 300 * 1024 + 4 = 307204 while bytes still wait, and must stay 307204 once they
  // are sent, so nothing is counted twice.
  EXPECT_EQ(r.Content().Position(), whole);
  r.room = true;
  // Each call sends what the room allows; false means nothing is left waiting.
  while (r.ContinueBody()) {
  }
  EXPECT_FALSE(r.Deferred());
  EXPECT_EQ(r.Content().Position(), whole);
  r.Close();
  // Chunked: the body's bytes in order, each once.
  std::string body;
  for (const auto& w : r.writes) body += w;
  std::string joined;
  // Walks the chunks: a hex size line, that many bytes, a CRLF, until the zero-size chunk.
  for (std::size_t at = 0;;) {
    const std::size_t line = body.find("\r\n", at);
    ASSERT_NE(line, std::string::npos);
    const std::size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
    if (size == 0) break;
    joined += body.substr(line + 2, size);
    // The next size line starts after the data and its trailing CRLF.
    at = line + 2 + size + 2;
  }
  EXPECT_TRUE(joined == file + "tail") << joined.size() << " bytes";
}

TEST(ResponseStreams, RefuseToMove) {
  RecordingResponse r;
  r.SetContentLength(3);
  TStream& s = r.Content();
  s.WriteBytes("abc");
  EXPECT_EQ(s.Position(), 3);
  // Seeking to the current position or to the end at offset 0 returns 3 without moving.
  EXPECT_EQ(s.Seek(3, TSeekOrigin::Beginning), 3);
  EXPECT_EQ(s.Seek(0, TSeekOrigin::End), 3);
  try {
    s.Seek(0, TSeekOrigin::Beginning);
    FAIL() << "seek moved";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Http response stream cannot change position.");
  }
  char c;
  // Reading a response stream gives 0 bytes.
  EXPECT_EQ(s.Read(&c, 1), 0);
}

}  // namespace
}  // namespace fulgo
