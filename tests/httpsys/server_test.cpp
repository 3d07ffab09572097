// The server core on loopback: prefixes per module, request context and
// response through the kernel HTTP service, start and stop, the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/threadpool/thread_pool.h"
#include "tests/httpsys/server_fixture.h"

namespace {

using fulgo::THttpServerContext;
using fulgo::THttpSysServer;
using loopback::Answer;
using loopback::Client;
using serverfixture::Base;
using serverfixture::Module;
using namespace std::chrono_literals;

// `extra` must end each header line with CRLF; the final CRLF closes the head.
std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

void Reply(THttpServerContext& c, const std::string& text) {
  c.Response().SetStatusCode(200);
  c.Response().SetContentType("text/plain");
  c.Response().Close(text);
}

// Each test gets its own free port, so tests do not see each other's prefixes.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { port_ = loopback::FreePort(); }
  std::uint16_t port_ = 0;
};

TEST_F(ServerTest, ServersOnOnePortGetTheirOwnRequestsAndConflictsFailTheStart) {
  THttpSysServer a, ab, duplicate;
  a.AddModule(Module(Base(port_, "/a"), [](THttpServerContext& c) { Reply(c, "A"); }));
  ab.AddModule(Module(Base(port_, "/a/b"), [](THttpServerContext& c) { Reply(c, "AB"); }));
  // "/A/" differs from "/a" only in case and in the trailing slash, and the start below fails on
  // it, so the service treats the two as one prefix.
  duplicate.AddModule(Module(Base(port_, "/A/"), [](THttpServerContext& c) { Reply(c, "dup"); }));
  a.Start();
  ab.Start();
  ASSERT_TRUE(a.IsRunning());
  ASSERT_TRUE(ab.IsRunning());
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {{"/a/x", 200, "A"}, {"/a/b/y", 200, "AB"}, {"/A/B", 200, "AB"}, {"/c", 404, ""}};
  for (const auto& c : cases) {
    Client client(port_);
    client.Send(Get(c.path));
    Answer answer = client.Read();
    EXPECT_EQ(answer.Status, c.status) << c.path;
    // The body is checked only for the 200 cases.
    EXPECT_EQ(answer.Body, c.status == 200 ? c.body : answer.Body) << c.path;
  }

  try {
    duplicate.Start();
    FAIL() << "a duplicate prefix started";
  } catch (const fulgo::EHttpSysSessionException& e) {
    std::string expected = "Could not add the following Url to the server.\r\nBe sure that you have reserved the Url in "
                           "Http.Sys with proper permissions.\r\n\r\nUrl: http://+:" +
                           std::to_string(port_) + "/A/\r\nError: ";
    // Only the fixed text up to "Error: " is compared; the error text that follows comes from the
    // system.
    EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
  }
  EXPECT_FALSE(duplicate.IsRunning());
  // The failed start left its session for the next start, which works once
  // the conflict is gone.
  a.Stop();
  // With a stopped, its /a prefix is gone, and the duplicate's start succeeds on the same server
  // object.
  duplicate.Start();
  EXPECT_TRUE(duplicate.IsRunning());

  // A port that another listener holds.
  loopback::Listener other;
  // Port 0 would mean the listener could not bind.
  ASSERT_NE(other.Port(), 0);
  THttpSysServer busy;
  busy.AddModule(Module(Base(other.Port(), "/"), [](THttpServerContext& c) { Reply(c, "x"); }));
  try {
    busy.Start();
    FAIL() << "a busy port started";
  } catch (const fulgo::EHttpSysSessionException& e) {
    // The fixed text, then what happened in this system's words.
    const std::string tail = "\r\nUrl: http://+:" + std::to_string(other.Port()) + "/\r\nError: Address already in use";
    EXPECT_TRUE(e.Message().starts_with("Could not add the following Url to the server.")) << e.Message();
    EXPECT_TRUE(e.Message().ends_with(tail)) << e.Message();
  }
  EXPECT_FALSE(busy.IsRunning());
}

TEST_F(ServerTest, TheRequestContextCarriesWhatTheClientSent) {
  std::promise<std::vector<std::string>> seen;
  THttpSysServer server;
  server.AddModule(Module(Base(port_, "/"), [&](THttpServerContext& c) {
    auto& r = c.Request();
    // A promise can be set only once, so this handler must see exactly one request.
    seen.set_value({r.Method(), r.RawUri(), r.Protocol(), r.Headers().Get("x-twice"), r.Headers().Get("host"),
                    r.RemoteIp(), r.Content(), std::to_string(r.ContentLength())});
    Reply(c, "ok");
  }));
  server.Start();
  Client client(port_);
  // BREW is an unknown verb. X-Twice comes twice and the last value wins. The chunked body "tea"
  // arrives decoded, and ContentLength is -1 because there is no Content-Length.
  client.Send("BREW /pot?x=1 HTTP/1.0\r\nHost: h:1\r\nX-Twice: one\r\nx-twice: two\r\nTransfer-Encoding: chunked\r\n"
              "Connection: keep-alive\r\n\r\n3\r\ntea\r\n0\r\n\r\n");
  EXPECT_EQ(client.Read().Body, "ok");
  std::vector<std::string> expected = {"BREW", "http://h:1/pot?x=1", "HTTP/1.0", "two", "h:1", "127.0.0.1", "tea", "-1"};
  // The get waits until the handler has run.
  EXPECT_EQ(seen.get_future().get(), expected);
}

TEST_F(ServerTest, FullUrlAndBodyStreamFollowTheRequestLine) {
  std::mutex mutex;
  std::vector<std::string> seen;
  THttpSysServer server;
  server.AddModule(Module(Base(port_, "/"), [&](THttpServerContext& c) {
    auto& r = c.Request();
    char buffer[100];
    std::string reads;
    // The first read returns the body length, or 0 with no body; the second returns 0 at the end.
    for (int i = 0; i < 2; ++i) reads += std::to_string(r.ContentStream()->Read(buffer, sizeof buffer)) + ";";
    {
      std::lock_guard lock(mutex);
      seen.push_back(r.RawUri() + " " + r.Protocol() + " " + reads);
    }
    Reply(c, "ok");
  }));
  server.Start();
  struct Case {
    std::string request;
    std::string expected;
  } cases[] = {
      {"GET http://other:9/x?y HTTP/1.1\r\nHost: h\r\n\r\n", "http://other:9/x?y HTTP/1.1 0;0;"},
      {"GET /p HTTP/1.0\r\n\r\n", "http:///p HTTP/1.0 0;0;"},
      {"POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", "http://h/b HTTP/1.1 5;0;"},
  };
  for (const auto& c : cases) {
    Client client(port_);
    client.Send(c.request);
    EXPECT_EQ(client.Read().Body, "ok") << c.request;
    // Handlers run on pool threads. The answer arrived only after the handler recorded its entry,
    // so seen is already filled.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty()) << c.request;
    EXPECT_EQ(seen.back(), c.expected);
  }
}

TEST_F(ServerTest, ResponsesThroughTheServiceKeepTheConnectionUsable) {
  THttpSysServer server;
  server.AddModule(Module(Base(port_, "/"), [](THttpServerContext& c) {
    auto& response = c.Response();
    std::string path = c.Request().Uri().Path();
    response.SetStatusCode(200);
    if (path == "/cookies") {
      // A value with a newline goes out as one set-cookie line per part. An empty unknown header
      // is sent with an empty value, and an empty known header is left out.
      response.Headers().SetValue("set-cookie", "a=1\nb=2");
      response.Headers().SetValue("x-empty", "");
      response.Headers().SetValue("cache-control", "");
      response.Close("c");
    } else if (path == "/chunked") {
      // No Close and no length: the answer goes out chunked. 5 × 4096 bytes, the fifth piece being
      // 'e'.
      for (int i = 0; i < 5; ++i) response.Content().WriteBytes(std::string(4096, static_cast<char>('a' + i)));
    } else if (path == "/throw") {
      throw std::runtime_error("module failed");
    } else {
      response.Close(std::string(5000, 'z'));
    }
  }));
  server.Start();
  Client client(port_);
  client.Send(Get("/cookies"));
  std::string raw;
  {
    Answer answer = client.Read();
    EXPECT_EQ(answer.Body, "c");
  }
  // Connection: close makes ReadAll end at the server's close; 60 s is only an upper bound.
  Client rawClient(port_, 60000);
  rawClient.Send("GET /cookies HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  raw = rawClient.ReadAll();
  EXPECT_NE(raw.find("set-cookie: a=1\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("set-cookie: b=2\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("x-empty: \r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Cache-Control"), std::string::npos) << "an empty known header is not sent";

  client.Send("HEAD /f HTTP/1.1\r\nHost: h\r\n\r\n");
  // Read(true) is required, or the parser would wait for 5000 body bytes that a HEAD answer never
  // has.
  Answer head = client.Read(true);
  EXPECT_EQ(head.Headers["content-length"], "5000");
  client.Send(Get("/chunked"));
  Answer chunked = client.Read();
  EXPECT_EQ(chunked.Headers["transfer-encoding"], "chunked");
  EXPECT_EQ(chunked.Body.size(), 5u * 4096);
  EXPECT_EQ(chunked.Body.substr(4 * 4096, 3), "eee");
  client.Send(Get("/throw"));
  Answer failed = client.Read();
  // A module that throws becomes a 500 whose body holds the exception text, and the connection
  // stays usable.
  EXPECT_EQ(failed.Status, 500);
  EXPECT_EQ(failed.Body, "Exception Class: Exception \r\nMessage: module failed");
  // A 6000-byte header makes the request head larger than a single first receive.
  client.Send(Get("/f", "X-Long: " + std::string(6000, 'l') + "\r\n"));
  EXPECT_EQ(client.Read().Body.size(), 5000u) << "a head over 4096 bytes needs a second receive";
}

// Body bytes that reach the declared length end the answer there: the
// client has it all while the module is still running, and the connection
// goes on.
TEST_F(ServerTest, AnAnswerEndsWithItsLastDeclaredByte) {
  std::promise<void> read;
  // The future is shared so that the closure can hold its own copy.
  std::shared_future<void> wasRead = read.get_future().share();
  THttpSysServer server;
  server.AddModule(Module(Base(port_, "/"), [wasRead](THttpServerContext& c) {
    auto& response = c.Response();
    response.SetStatusCode(200);
    if (c.Request().Uri().Path() != "/pieces") {
      response.Close("next");
      return;
    }
    // The declared 3000 bytes equal the three 1000-byte pieces, so the last piece completes the
    // answer.
    response.SetContentLength(3000);
    for (char piece : {'a', 'b', 'c'}) response.Content().WriteBytes(std::string(1000, piece));
    // The module holds here until the client has read the answer, or for at most 10 seconds.
    wasRead.wait_for(10s);
  }));
  server.Start();
  Client client(port_, 60000);
  client.Send(Get("/pieces"));
  Answer answer = client.Read();
  // Released only after Read returned, so the whole body reached the client while the module was
  // still running.
  read.set_value();
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
  client.Send(Get("/next"));
  EXPECT_EQ(client.Read().Body, "next");
}

TEST_F(ServerTest, StartAndStopFollowTheirStates) {
  THttpSysServer empty;
  try {
    // A server without modules has no prefix, and its start throws.
    empty.Start();
    FAIL() << "started without prefixes";
  } catch (const fulgo::EHttpSysSessionException& e) {
    EXPECT_EQ(e.Message(), "You must specify a least one prefix in UrlPrefixes property.");
  }
  EXPECT_FALSE(empty.IsRunning());
  // Stop on a server that never started does nothing.
  empty.Stop();

  THttpSysServer server;
  server.AddModule(Module("http://localhost:" + std::to_string(port_) + "/k", [](THttpServerContext& c) { Reply(c, "k"); }));
  server.Start();
  // A second Start and a second Stop are ignored; the prefix list still has one entry.
  server.Start();
  ASSERT_EQ(server.Session().UrlPrefixes().size(), 1u);
  // Without keeping the host, "localhost" becomes "+".
  EXPECT_EQ(server.Session().UrlPrefixes()[0], "http://+:" + std::to_string(port_) + "/k");
  server.Stop();
  server.Stop();
  EXPECT_FALSE(server.IsRunning());
  server.SetKeepHostInUrlPrefixes(true);
  // With the host kept, the next start registers "localhost".
  server.Start();
  EXPECT_EQ(server.Session().UrlPrefixes()[0], "http://localhost:" + std::to_string(port_) + "/k");
  Client client(port_);
  client.Send(Get("/k"));
  EXPECT_EQ(client.Read().Body, "k");
}

TEST_F(ServerTest, StopReturnsPromptlyFromABlockedReceiveAndWaitsForRequestsInProgress) {
  std::atomic<bool> finished{false};
  std::promise<void> entered;
  THttpSysServer server;
  server.AddModule(Module(Base(port_, "/"), [&](THttpServerContext& c) {
    // Set once, so exactly one request may reach this handler.
    entered.set_value();
    std::this_thread::sleep_for(300ms);
    Reply(c, "slow");
    finished = true;
  }));
  server.Start();
  auto started = std::chrono::steady_clock::now();
  // Nothing is in progress here; Stop must only end the blocked receive.
  server.Stop();
  // A stop that only noticed at some periodic wake would take far longer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  server.Start();
  Client client(port_);
  client.Send(Get("/"));
  entered.get_future().wait();
  // Called while the handler sleeps its 300 ms.
  server.Stop();
  // finished is already true when Stop returns, so Stop waited for the request.
  EXPECT_TRUE(finished.load()) << "stop returned before the request in progress ended";
  // The answer was sent before Stop returned, so it is still delivered.
  EXPECT_EQ(client.Read().Body, "slow");
}

// Touches its own state after a pause that outlasts the server.
class TSlowModule : public fulgo::THttpServerModule {
 public:
  // `entered` must outlive the module. `done` is shared, so the test can read it after the server
  // is gone.
  TSlowModule(const std::string& base, std::shared_ptr<std::atomic<int>> done, std::promise<void>* entered,
              std::shared_future<void> release)
      : THttpServerModule(base), done_(std::move(done)), entered_(entered), release_(std::move(release)) {}
  void ProcessRequest(THttpServerContext& c) override {
    entered_->set_value();
    release_.wait_for(60s);
    *done_ = static_cast<int>(state_.size());
    Reply(c, "late");
  }

 private:
  std::shared_ptr<std::atomic<int>> done_;
  std::promise<void>* entered_;
  std::shared_future<void> release_;
  std::string state_ = std::string(100, 's');
};

TEST_F(ServerTest, ModulesOutliveAStopThatGaveUpWaiting) {
  auto done = std::make_shared<std::atomic<int>>(0);
  std::promise<void> entered;
  std::promise<void> release;
  {
    THttpSysServer server;
    server.AddModule(std::make_unique<TSlowModule>(Base(port_, "/"), done, &entered, release.get_future().share()));
    // A short stop timeout makes Stop give up on the held request instead of waiting the full
    // minute.
    server.ThreadPool().SetStopTimeout(50);
    server.Start();
    Client client(port_);
    client.Send(Get("/"));
    entered.get_future().wait();
    auto started = std::chrono::steady_clock::now();
    server.Stop();
    // The module is held for a minute: a stop that waited for it would take that.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "stop waited past its timeout";
  }
  // The request still runs on its module after the server was destroyed.
  release.set_value();
  // Polls for up to 30 seconds for the module to finish.
  for (int i = 0; i < 3000 && *done == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done->load(), 100);
}

TEST_F(ServerTest, ARefusedWorkItemEndsTheLoopAndALaterStartWorks) {
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> calls{0};
  THttpSysServer server;
  server.AddModule(Module(Base(port_, "/"), [&](THttpServerContext& c) {
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
    }
    Reply(c, "ok");
  }));
  server.Start();
  Client first(port_);
  first.Send(Get("/hold"));
  entered.get_future().wait();
  // The first request still holds its work item, so with a queue limit of 1 the pool refuses the
  // second request's item. That refusal ends the server's loop.
  platform::QorSetThreadPoolQueueLimit(1);
  Client second(port_);
  second.Send(Get("/refused"));
  // Polls for up to 30 seconds for the server to stop by itself.
  for (int i = 0; i < 3000 && server.IsRunning(); ++i) std::this_thread::sleep_for(10ms);
  // Set back to 0 before the restart below, so that start is not refused too.
  platform::QorSetThreadPoolQueueLimit(0);
  EXPECT_FALSE(server.IsRunning());
  server.Stop();  // nothing to do
  release.set_value();
  EXPECT_EQ(first.Read().Status, 0) << "the session stopped, so the held request's connection was reset";
  server.Start();
  ASSERT_TRUE(server.IsRunning());
  Client third(port_);
  third.Send(Get("/again"));
  EXPECT_EQ(third.Read().Body, "ok");
}

TEST_F(ServerTest, StartStopCyclesLeaveFilesAndThreadsAsTheyWere) {
  THttpSysServer server;
  server.AddModule(Module(Base(port_, "/"), [](THttpServerContext& c) { Reply(c, "cycle"); }));
  // Each cycle serves one request with Connection: close, so no connection stays open between
  // cycles.
  auto cycle = [&] {
    server.Start();
    {
      Client client(port_);
      client.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(client.Read().Body, "cycle");
    }
    server.Stop();
  };
  cycle();  // warms the pool and the service up
  // Polls for up to about 5 seconds until the count returns to `expected`, and returns the last
  // count.
  auto settle = [](auto count, int expected) {
    int now = count();
    for (int i = 0; i < 500 && now != expected; ++i) {
      std::this_thread::sleep_for(10ms);
      now = count();
    }
    return now;
  };
  auto files = [] { return serverfixture::CountEntries("/proc/self/fd"); };
  auto threads = [] { return serverfixture::CountEntries("/proc/self/task"); };
  // Gives threads and descriptors from the warm-up cycle time to settle before counting.
  std::this_thread::sleep_for(100ms);
  int filesBefore = files();
  int threadsBefore = threads();
  const int cycles = serverfixture::Sanitized() ? 30 : 100;
  for (int i = 0; i < cycles; ++i) cycle();
  EXPECT_EQ(settle(files, filesBefore), filesBefore);
  // The pool may add a worker when an item waited 50 ms on a loaded
  // machine, and keeps it; a thread left behind by each cycle would show
  // a hundred.
  EXPECT_LE(settle(threads, threadsBefore), threadsBefore + 2);
}

TEST_F(ServerTest, TheConnectionHeaderSaysWhetherTheConnectionStaysOpen) {
  THttpSysServer server;
  server.AddModule(Module(Base(port_, "/"), [](THttpServerContext& c) {
    // Writes without a declared length and then closes.
    if (c.Request().Uri().Path() == "/unknown-length") {
      // No declared length: an HTTP/1.0 client learns the end by the close.
      c.Response().SetStatusCode(200);
      c.Response().Content().WriteBytes("streamed");
      c.Response().Close();
      return;
    }
    Reply(c, "hello");
  }));
  server.Start();
  struct Case {
    const char* Request;
    const char* Connection;  // the answer's header, "" when it has none
    bool Closes;
  } cases[] = {
      {"GET /a HTTP/1.0\r\n\r\n", "close", true},
      {"GET /a HTTP/1.0\r\nConnection: close\r\n\r\n", "close", true},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", false},
      {"GET /unknown-length HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "close", true},
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "", false},
      {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "close", true},
      {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, close\r\n\r\n", "close", true},
      // Every Connection line counts, not only the first.
      {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", "close", true},
      {"GET /a HTTP/1.1\r\nHost: x\r\nConnection: foo\r\nConnection: bar, Close\r\n\r\n", "close", true},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", "close", true},
      {"GET /a HTTP/1.0\r\nConnection: foo\r\nConnection: Keep-Alive\r\n\r\n", "keep-alive", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Request);
    Client client(port_, 60000);
    client.Send(c.Request);
    Answer answer = client.Read();
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Headers["connection"], c.Connection);
    // Waits up to the 60-second receive time-out for the server to close.
    if (c.Closes) {
      EXPECT_TRUE(client.Closed());
    } else {
      // Still open: the next request on it is answered.
      client.Send(c.Request);
      EXPECT_EQ(client.Read().Body, "hello");
    }
  }
}

TEST_F(ServerTest, ConnectionsThatNeverAskedAnythingEndWithTheLastServerOfTheirPort) {
  // The idle wait is two minutes: an end within seconds is the stop's.
  THttpSysServer a, b;
  a.AddModule(Module(Base(port_, "/a"), [](THttpServerContext& c) { Reply(c, "A"); }));
  b.AddModule(Module(Base(port_, "/b"), [](THttpServerContext& c) { Reply(c, "B"); }));
  a.Start();
  b.Start();
  // later asks nothing until a is stopped, silent never sends, and halfHead sends only part of a
  // head.
  Client later(port_, 60000), silent(port_, 60000), halfHead(port_, 60000);
  halfHead.Send("GET /b HTTP/1.1\r\nHo");
  a.Stop();
  // The port still serves b: they stay, and may still ask it.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(silent.ClosedNow());
  // Checked at once and without waiting: the connections stay open while b still serves the port.
  EXPECT_FALSE(halfHead.ClosedNow());
  later.Send(Get("/b"));
  EXPECT_EQ(later.Read().Body, "B");
  b.Stop();
  // b was the last server on the port, so stopping it must close every one of these connections.
  for (Client* client : {&later, &silent, &halfHead})
    EXPECT_TRUE(client->Closed()) << "open after the last server of its port stopped";
}

}  // namespace
