// Load on loopback: wrk with many keep-alive connections against a small
// module sees no socket errors and no failed answers.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "tests/common/run_captured.h"
#include "tests/httpsys/server_fixture.h"

namespace {

using fulgo::THttpServerContext;
using testutil::RunCaptured;

// wrk answers with success only while the server keeps up; the counts it prints are read from its
// output below.
TEST(LoadTest, WrkWithManyKeepAliveConnectionsSeesNoErrors) {
  const std::uint16_t port = loopback::FreePort();
  fulgo::THttpSysServer server;
  // The module answers every request under /load with 200 and the request's own path as a
  // plain-text body.
  server.AddModule(serverfixture::Module(serverfixture::Base(port, "/load"), [](THttpServerContext& c) {
    c.Response().SetStatusCode(200);
    c.Response().SetContentType("text/plain");
    c.Response().Close(c.Request().Uri().Path());
  }));
  server.Start();
  // A sanitized build is slower, so the load runs for 3 seconds instead of 10.
  const int seconds = serverfixture::Sanitized() ? 3 : 10;
  std::string output;
  int status = 0;
  // Four threads hold 256 keep-alive connections with a 5-second time-out per request. RunCaptured
  // gets the duration plus 60 seconds, so a hung wrk fails the test instead of blocking it.
  ASSERT_TRUE(RunCaptured({"wrk", "-t4", "-c256", "-d" + std::to_string(seconds) + "s", "--timeout", "5s",
                           "http://127.0.0.1:" + std::to_string(port) + "/load/x"},
                          std::chrono::seconds(seconds + 60), &output, &status))
      << "wrk could not be run (scripts/setup installs it)";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  std::smatch match;
  // The number comes from wrk's summary line, e.g. "123456 requests in 10.00s".
  ASSERT_TRUE(std::regex_search(output, match, std::regex(R"((\d+) requests in)"))) << output;
  EXPECT_GT(std::stoll(match[1]), 0) << output;
  // The test fails if wrk reports any socket errors or any answer outside 2xx.
  EXPECT_EQ(output.find("Socket errors"), std::string::npos) << output;
  EXPECT_EQ(output.find("Non-2xx"), std::string::npos) << output;
  server.Stop();
  EXPECT_FALSE(server.IsRunning());
}

}  // namespace
