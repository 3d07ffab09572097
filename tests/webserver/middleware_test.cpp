// The web server's logger and its request-log middleware, driven without a
// network: the line shape, one line per request with its final status.
#include "webserver/middleware.h"

#include <gtest/gtest.h>

#include "httpserver/middleware_compress.h"
#include "httpserver/module_static.h"
#include "tests/httpserver/recording_context.h"
#include "tests/httpserver/wire_body.h"
#include "tests/webserver/helpers.h"
#include "tests/webserver/recording_appender.h"

namespace webserver {
namespace {

using test::RecordingAppender;

// With no appender, Log returns without effect. Once appenders are added, each message reaches
// every appender in the order they were added, whether it is logged as a string or as a shared
// message. Because both appenders write to one list, the list shows that interleaving.
TEST(LoggerTest, AppendersGetEveryMessageInTheOrderAdded) {
  TLogger logger;
  logger.Log("nobody listens");  // no appender: nothing happens
  test::SharedRecording recording;
  logger.AddAppender(recording.Tagged("a:"));
  logger.AddAppender(recording.Tagged("b:"));
  logger.Log("one");
  logger.Log(std::make_shared<TLogMessage>("two"));
  EXPECT_EQ(recording.Lines(), (std::vector<std::string>{"a:one", "b:one", "a:two", "b:two"}));
}

TEST(RequestLogTest, LineIsStatusMethodUriAndAForeignAddress) {
  struct Case {
    int status;
    const char* method;
    const char* remote;
    const char* expected;
  };
  const Case cases[] = {
      {200, "GET", "127.0.0.1", "200 GET http://h:2001/qor/a.js?x=1"},
      {200, "GET", "::1", "200 GET http://h:2001/qor/a.js?x=1"},
      {404, "HEAD", "0.0.0.0", "404 HEAD http://h:2001/qor/a.js?x=1"},
      {405, "POST", "", "405 POST http://h:2001/qor/a.js?x=1"},
      {200, "GET", "192.168.1.20", "200 GET http://h:2001/qor/a.js?x=1 (192.168.1.20)"},
      {500, "GET", "::ffff:127.0.0.1", "500 GET http://h:2001/qor/a.js?x=1 (::ffff:127.0.0.1)"},
      {200, "GET", "fe80::1", "200 GET http://h:2001/qor/a.js?x=1 (fe80::1)"},
  };
  for (const Case& c : cases) {
    // Path, query and protocol are passed but do not appear in the line; only status, method, full
    // URL and remote address do.
    THttpRequestLog log(c.status, c.method, "http://h:2001/qor/a.js?x=1", "/qor/a.js", "x=1", "HTTP/1.1", c.remote,
                        "", "", -1);
    // Streaming the remote address makes a failing case name itself.
    EXPECT_EQ(log.GetMessage(), c.expected) << c.remote;
  }
}

// Supplies the remote address through the request's extra info, which is where the middleware's
// line gets it in the case table below.
class RemoteIp : public fulgo::IHttpRequestExtraInfo {
 public:
  explicit RemoteIp(std::string ip) : ip_(std::move(ip)) {}
  std::string GetRemoteIp() override { return ip_; }

 private:
  std::string ip_;
};

// The server's chain: logging outermost, compression, the static module.
class LoggedModuleTest : public ::testing::Test {
 protected:
  LoggedModuleTest() : module_("http://localhost/qor", site_.Root()) {
    logger_->AddAppender(appender_);
    module_.AddMiddleware(std::make_shared<TLoggingMiddleware>(logger_));
    module_.AddMiddleware(std::make_shared<fulgo::TCompressMiddleware>());
    module_.SetFolderUrlMode(fulgo::TFolderUrlMode::NoRedirect);
  }

  test::Site site_;
  std::shared_ptr<TLogger> logger_ = std::make_shared<TLogger>();
  std::shared_ptr<RecordingAppender> appender_ = std::make_shared<RecordingAppender>();
  fulgo::TStaticModule module_;
};

TEST_F(LoggedModuleTest, EachRequestIsLoggedOnceWithItsFinalStatus) {
  struct Case {
    const char* method;
    const char* url;
    const char* remote;
    const char* expected;
  };
  const Case cases[] = {
      {"GET", "http://localhost/qor/app.js", "127.0.0.1", "200 GET http://localhost/qor/app.js"},
      {"GET", "http://localhost/qor/", "::1", "200 GET http://localhost/qor/"},
      {"HEAD", "http://localhost/qor/small.txt", "127.0.0.1", "200 HEAD http://localhost/qor/small.txt"},
      {"GET", "http://localhost/qor/missing.txt?a=b", "127.0.0.1", "404 GET http://localhost/qor/missing.txt?a=b"},
      {"DELETE", "http://localhost/qor/app.js", "10.1.2.3", "405 DELETE http://localhost/qor/app.js (10.1.2.3)"},
      {"GET", "http://localhost/qor/app.js", "192.168.1.20", "200 GET http://localhost/qor/app.js (192.168.1.20)"},
  };
  for (const Case& c : cases) {
    // The fixture's appender keeps lines across loop iterations, so each case starts from an empty
    // list.
    appender_->Clear();
    fulgo::test::RecordingContext context(c.method, c.url);
    context.request.SetExtraInfo(std::make_shared<RemoteIp>(c.remote));
    // Accepting gzip puts the compression middleware to work on every case, yet the logged line
    // stays the same.
    context.request.Headers().SetValue("Accept-Encoding", "gzip");
    module_.Execute(context);
    // Exactly one line per request, carrying the final status: 404 for a missing file, 405 for
    // DELETE.
    EXPECT_EQ(appender_->Lines(), std::vector<std::string>{c.expected}) << c.method << " " << c.url;
    // Headers are sent only once, even with logging and compression both wrapping the module.
    EXPECT_EQ(context.response.header_sends, 1);
  }
}

TEST_F(LoggedModuleTest, TheLineIsWrittenAfterTheCompressionDecision) {
  // When the line is built, the response headers are final: the body of
  // app.js goes out gzip-encoded, and the record sees the request as sent.
  std::string encodingAtLog;
  // Reads the response's Content-Encoding at the moment the line is sent. Seeing "gzip" there
  // shows the line is sent after compression has set the headers.
  struct Probe : ILogAppender {
    std::string* seen;
    fulgo::THttpServerResponse* response;
    void Send(const std::shared_ptr<ILog>&) override { *seen = response->ContentEncoding(); }
  };
  fulgo::test::RecordingContext context("GET", "http://localhost/qor/app.js?v=2");
  context.request.Headers().SetValue("Accept-Encoding", "gzip");
  context.request.Headers().SetValue("X-Test", "yes");
  auto probe = std::make_shared<Probe>();
  probe->seen = &encodingAtLog;
  probe->response = &context.response;
  logger_->AddAppender(probe);
  module_.Execute(context);
  EXPECT_EQ(encodingAtLog, "gzip");
  std::string body;
  // The reply is chunked on the wire; dechunking and then gunzipping must give back the bytes of
  // app.js.
  ASSERT_TRUE(fulgo::test::Dechunk(context.response.Body(), body));
  EXPECT_EQ(test::Gunzip(body), site_.Big());

  // Builds a record again from the finished context to inspect its fields. The query keeps its
  // leading "?", and headers are stored as lowercase "name: value\r\n" lines.
  auto record = std::dynamic_pointer_cast<THttpRequestLog>(TLoggingMiddleware::CreateRequestLog(context));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->StatusCode(), 200);
  EXPECT_EQ(record->UriPath(), "/qor/app.js");
  EXPECT_EQ(record->UriQuery(), "?v=2");
  EXPECT_EQ(record->Protocol(), "HTTP/1.1");
  EXPECT_NE(record->Headers().find("x-test: yes\r\n"), std::string::npos);
  EXPECT_EQ(record->ContentLength(), -1);
}

TEST_F(LoggedModuleTest, AFailingAppenderDoesNotFailTheRequest) {
  // This appender is added after the recording appender, so the recording still gets its line. The
  // request must still finish with status 200 and the file's body even though this appender
  // throws.
  struct Throwing : ILogAppender {
    void Send(const std::shared_ptr<ILog>&) override { throw std::runtime_error("memo gone"); }
  };
  logger_->AddAppender(std::make_shared<Throwing>());
  fulgo::test::RecordingContext context("GET", "http://localhost/qor/small.txt");
  module_.Execute(context);
  EXPECT_EQ(context.response.StatusCode(), 200);
  EXPECT_EQ(context.response.Body(), "small");
  EXPECT_EQ(appender_->Lines().size(), 1u);
}

}  // namespace
}  // namespace webserver
