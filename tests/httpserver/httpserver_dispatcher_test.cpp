/*
 * Tests of THttpDispatcher with test modules and middleware: which module answers a URL, the 404
 * and 400 answers, the nesting of middleware, and how an exception from a module is answered,
 * logged or turned into an abort. NamedModule answers with its name and the percent-encoded path
 * below its base, so the body shows which module ran and what it saw, while a shared trace string
 * records the order of middleware and module calls. Each request runs through RecordingContext,
 * which keeps the status, sent headers, body and counts of closes and aborts.
 */
#include "httpserver/httpserver_dispatcher.h"
#include "httpserver/utils.h"

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "recording_context.h"

namespace fulgo {
namespace {

QOR_DECLARE_EXCEPTION(EModuleBroke, platform::Exception);

using test::RecordingContext;

// Answers with its own name; optionally throws before or after the body.
class NamedModule : public THttpServerModule {
 public:
  // BeforeHeaders throws before any status or body is set; AfterHeaders puts the body into the
  // content stream and then throws, so part of the answer may already be out.
  enum class Fail { Never, BeforeHeaders, AfterHeaders };
  NamedModule(std::string_view base, std::string name, std::string* trace = nullptr, Fail fail = Fail::Never)
      : THttpServerModule(base), name_(std::move(name)), trace_(trace), fail_(fail) {}

  void ProcessRequest(THttpServerContext& context) override {
    if (trace_) *trace_ += "module;";
    // The message carries UTF-8 bytes, which must reach the 500 body and the log unchanged.
    if (fail_ == Fail::BeforeHeaders) throw EModuleBroke("broken \xC3\xA9");
    context.Response().SetStatusCode(200);
    const std::string body =
        name_ + "|" + TFulgoUtils::PercentEncode(GetRelativeSegments(context.Request().Uri()));
    // The normal path sends the whole answer with Close(body); the failing path writes through
    // Content() and never closes.
    if (fail_ != Fail::AfterHeaders) return context.Response().Close(body);
    context.Response().Content().WriteBytes(body);
    throw EModuleBroke("midway");
  }

 private:
  std::string name_;
  std::string* trace_;
  Fail fail_;
};

class TraceMiddleware : public THttpServerMiddleware {
 public:
  TraceMiddleware(std::string name, std::string& trace) : name_(std::move(name)), trace_(trace) {}
  // Entry is recorded before next and exit after it, so nested middleware shows as "M1>;...;<M1;".
  void ProcessRequest(THttpServerContext& context, const THttpServerProc& next) override {
    trace_ += name_ + ">;";
    next(context);
    trace_ += "<" + name_ + ";";
  }

 private:
  std::string name_;
  // A reference: the traced string must outlive the middleware.
  std::string& trace_;
};

// A middleware that only implements the interface: the module must go
// through its conversion function.
class TraceFunctionMiddleware : public IHttpServerMiddleware {
 public:
  TraceFunctionMiddleware(std::string name, std::string& trace) : name_(std::move(name)), trace_(trace) {}
  THttpServerMiddlewareFunc GetMiddlewareFunc() override {
    // The outer function takes the next step and returns a procedure that captures `this`, so the
    // middleware must outlive every procedure built from it.
    return [this](THttpServerProc next) {
      return [this, next = std::move(next)](THttpServerContext& context) {
        trace_ += name_ + ">;";
        next(context);
        trace_ += "<" + name_ + ";";
      };
    };
  }

 private:
  std::string name_;
  std::string& trace_;
};

// Runs one GET, requires the response to end closed, and hands back the body and, when asked, the
// status.
std::string Answer(THttpDispatcher& d, const std::string& url, int* status = nullptr) {
  RecordingContext c("GET", url);
  d.DispatchRequest(c);
  EXPECT_TRUE(c.response.Closed()) << url;
  if (status) *status = c.response.StatusCode();
  return c.response.Body();
}

// The rows show the longest matching base wins, segments compare without regard to ASCII case,
// "/ab" goes to the root because "/a" matches only whole segments, an empty segment ("//") is
// skipped, and of two modules on the same base the one added first answers.
TEST(Dispatcher, LongestBasePathWinsIgnoringAsciiCase) {
  THttpDispatcher d;
  d.AddModule(std::make_unique<NamedModule>("http://+:2001/a", "a"));
  d.AddModule(std::make_unique<NamedModule>("http://+:2001/a/b", "ab"));
  d.AddModule(std::make_unique<NamedModule>("http://+:2001/", "root"));
  d.AddModule(std::make_unique<NamedModule>("http://+:2001/a/b", "ab-second"));
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/a/b/c", "ab|c"}, {"/a/x", "a|x"},       {"/x", "root|x"},         {"/", "root|"},
      {"/A/B/c", "ab|c"}, {"/a//b/c%20d", "ab|c%20d"}, {"/ab", "root|ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Answer(d, std::string("http://localhost:2001") + c.path), c.body) << c.path;
  }
}

TEST(Dispatcher, NoModuleGives404AndBadEscapesGive400) {
  THttpDispatcher d;
  d.AddModule(std::make_unique<NamedModule>("http://+:2001/a/b", "ab"));
  for (const char* path : {"/a", "/c"}) {
    RecordingContext c("GET", std::string("http://h") + path);
    d.DispatchRequest(c);
    EXPECT_EQ(c.response.StatusCode(), 404) << path;
    // A 404 carries only a zero content length: no body and no content type.
    EXPECT_EQ(c.response.sent_headers, "content-length:0\r\n\r\n") << path;
  }
  int status = 0;
  // %C0%AF is an overlong UTF-8 form of '/', refused with 400 and an empty body.
  EXPECT_EQ(Answer(d, "http://h/a/b/%C0%AF", &status), "");
  EXPECT_EQ(status, 400) << "overlong '/' is no path";
}

// M1, F and M2 are added in that order and M1 ends up outermost, whether a middleware is a class
// or only gives a function.
TEST(Dispatcher, MiddlewareRunsInTheOrderAddedAroundTheModule) {
  std::string trace;
  auto module = std::make_unique<NamedModule>("/", "m", &trace);
  module->AddMiddleware(std::make_shared<TraceMiddleware>("M1", trace));
  module->AddMiddleware(std::make_shared<TraceFunctionMiddleware>("F", trace));
  module->AddMiddleware(std::make_shared<TraceMiddleware>("M2", trace));
  THttpDispatcher d;
  d.AddModule(std::move(module));
  Answer(d, "http://h/x");
  EXPECT_EQ(trace, "M1>;F>;M2>;module;<M2;<F;<M1;");
  trace.clear();
  Answer(d, "http://h/y");
  // The same trace on a second request shows no state left from the first.
  EXPECT_EQ(trace, "M1>;F>;M2>;module;<M2;<F;<M1;") << "no state is left from the first request";
}

// In both modes the status is 500 and the headers are only content-type and content-length, so
// "X-Stale", set before dispatch, is dropped; the class and message appear in the body only when
// detailed errors are on.
TEST(Dispatcher, FailureBeforeHeadersAnswers500WithClassAndMessage) {
  for (bool detailed : {true, false}) {
    THttpDispatcher d;
    d.SetDetailedErrorResponse(detailed);
    d.AddModule(std::make_unique<NamedModule>("/", "m", nullptr, NamedModule::Fail::BeforeHeaders));
    RecordingContext c("GET", "http://h/x");
    c.response.Headers().SetValue("X-Stale", "1");
    d.DispatchRequest(c);
    const std::string body = detailed ? "Exception Class: EModuleBroke \r\nMessage: broken \xC3\xA9" : "";
    EXPECT_EQ(c.response.StatusCode(), 500);
    EXPECT_EQ(c.response.Body(), body);
    EXPECT_EQ(c.response.sent_headers,
              "content-type:text/plain\r\ncontent-length:" + std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_EQ(c.response.aborts, 0);
  }
}

TEST(Dispatcher, FailureAfterHeadersAbortsWithoutFinalChunk) {
  THttpDispatcher d;
  d.AddModule(std::make_unique<NamedModule>("/", "m", nullptr, NamedModule::Fail::AfterHeaders));
  RecordingContext c("GET", "http://h/x");
  // With a minimum chunk of 1 the 3-byte body goes out as chunk "3\r\nm|x\r\n" before the throw,
  // so the 200 is already sent and the failure can only abort.
  c.response.SetMinChunkSize(1);  // the body goes out at once
  d.DispatchRequest(c);
  EXPECT_EQ(c.response.StatusCode(), 200);
  EXPECT_EQ(c.response.aborts, 1);
  EXPECT_EQ(c.response.closes, 0);
  EXPECT_EQ(c.response.Body(), "3\r\nm|x\r\n") << "no 0-chunk, no error text";
}

TEST(Dispatcher, ErrorsAreLoggedWithTheClassName) {
  struct Lines : ILogEngine {
    std::vector<std::string> lines;
    void LogMessage(std::string_view m) override { lines.emplace_back(m); }
  };
  auto log = std::make_shared<Lines>();
  THttpDispatcher d;
  d.SetLogEngine(log);
  d.AddModule(std::make_unique<NamedModule>("/", "m", nullptr, NamedModule::Fail::BeforeHeaders));
  Answer(d, "http://h/");
  ASSERT_EQ(log->lines.size(), 1u);
  // One line holds a fixed prefix, the exception's class name and its message.
  EXPECT_EQ(log->lines[0], "Exception on process requesting. EModuleBroke: broken \xC3\xA9");
}

TEST(Dispatcher, FollowsTheRequestProtocolAndMethod) {
  THttpDispatcher d;
  d.AddModule(std::make_unique<NamedModule>("/", "m"));
  RecordingContext old("GET", "http://h/x", "HTTP/1.0");
  d.DispatchRequest(old);
  // An HTTP/1.0 answer closed with its body gets a length and keep-alive instead of chunks.
  EXPECT_EQ(old.response.sent_headers, "content-length:3\r\nconnection:keep-alive\r\n\r\n");
  EXPECT_EQ(old.response.Body(), "m|x");

  RecordingContext head("HEAD", "http://h/x");
  d.DispatchRequest(head);
  // HEAD runs the module and keeps its 200 but sends no body.
  EXPECT_EQ(head.response.Body(), "");
  EXPECT_EQ(head.response.StatusCode(), 200);
}

TEST(Dispatcher, FailureWhileAnsweringTheFailureDoesNotEscape) {
  THttpDispatcher d;
  d.AddModule(std::make_unique<NamedModule>("/", "m", nullptr, NamedModule::Fail::BeforeHeaders));
  RecordingContext c("GET", "http://h/x");
  // With a write limit of 0 the transport takes no bytes, so sending the 500 body fails; the
  // dispatcher then aborts, and the second failure does not leave DispatchRequest.
  c.response.write_limit = 0;  // the 500 body cannot be sent
  d.DispatchRequest(c);
  EXPECT_EQ(c.response.aborts, 1);
  EXPECT_TRUE(c.response.Closed());
}

TEST(Module, BaseUriThatDoesNotDecodeIsRefused) {
  // "%FF" does not decode, so the constructor throws EUriError.
  EXPECT_THROW(NamedModule("http://+:2001/%FF", "bad"), EUriError);
}

}  // namespace
}  // namespace fulgo
