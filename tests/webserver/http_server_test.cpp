// The server manager: servers kept by base URL without regard to case, what
// each operation logs, and a server serving a folder over loopback.
#include "webserver/http_server.h"

#include <gtest/gtest.h>

#include "httpserver/httpsys_server.h"
#include "tests/common/listening_ports.h"
#include "tests/webserver/helpers.h"
#include "tests/webserver/recording_appender.h"

namespace webserver {
namespace {

using test::Fetch;
using test::SharedRecording;
using test::Site;

std::string Url(std::uint16_t port, const std::string& path = "/qor") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// The manager and every server it adds write to one recording, each tagged with its own prefix, so
// the expected lists show which object logged each line and in what order.
class ManagerTest : public ::testing::Test {
 protected:
  // The manager's appender is attached before any server exists, so "Server added" lines from the
  // first AddServer on are captured.
  ManagerTest() { manager_.Logger()->AddAppender(recording_.Tagged("manager: ")); }

  // Use this instead of manager_.AddServer so the server's own lines (root changes, running,
  // stopped, one line per request) reach the same recording, prefixed "server: ".
  TWebServer& Add(const std::string& url, const std::string& root) {
    TWebServer& server = manager_.AddServer(url, root);
    server.Logger()->AddAppender(recording_.Tagged("server: "));
    return server;
  }

  // Members are destroyed in reverse order of declaration, so site_ and recording_ are destroyed
  // after manager_ and the servers it frees.
  Site site_;
  SharedRecording recording_;
  TWebServerManager manager_;
};

TEST_F(ManagerTest, BaseUrlsAreKeptWithoutRegardToCase) {
  const std::string url = "http://+:2001/qor";
  TWebServer& server = Add(url, "/srv/a/");
  EXPECT_EQ(server.BaseUrl(), url);
  EXPECT_EQ(server.RootDir(), "/srv/a/");
  EXPECT_FALSE(server.IsRunning());

  // The first spelling matches exactly and the other two differ only in case; each is rejected,
  // and the message quotes the URL as the caller wrote it, not the stored spelling.
  for (const std::string& again : {url, std::string("HTTP://+:2001/QOR"), std::string("http://+:2001/Qor")}) {
    try {
      manager_.AddServer(again, "/srv/b/");
      ADD_FAILURE() << again;
    } catch (const EServerException& e) {
      EXPECT_EQ(e.Message(), "A server with BaseUrl " + again + " already exists.");
      EXPECT_STREQ(e.ClassName(), "EServerException");
    }
  }
  // The rejected adds left the list unchanged.
  EXPECT_EQ(manager_.ServersCount(), 1);
  EXPECT_TRUE(manager_.ContainsServer("HTTP://+:2001/qor"));
  EXPECT_FALSE(manager_.ContainsServer("http://+:2001/qor2"));
  // False for a listed server that is stopped and for a URL that is not listed at all.
  EXPECT_FALSE(manager_.ServerIsRunning("http://+:2001/QOR"));
  EXPECT_FALSE(manager_.ServerIsRunning("http://+:9/none"));

  // Update: the same folder logs nothing; a folder differing in case does.
  manager_.UpdateServer("http://+:2001/QOR", "/srv/a/");
  manager_.UpdateServer("http://+:2001/QOR", "/srv/A/");
  EXPECT_EQ(server.RootDir(), "/srv/A/");
  // Updating an unlisted URL throws EListError rather than adding a server.
  EXPECT_THROW(manager_.UpdateServer("http://+:2001/other", "/x"), EListError);
  // The existing server matches case-insensitively, so the same object comes back with its root
  // replaced.
  EXPECT_EQ(&manager_.AddOrUpdateServer("http://+:2001/qor", "/srv/c/"), &server);
  EXPECT_EQ(server.RootDir(), "/srv/c/");

  manager_.RemoveServer("http://+:2001/nothing");  // unlisted: nothing at all
  manager_.RemoveServer("HTTP://+:2001/QOR");
  EXPECT_EQ(manager_.ServersCount(), 0);
  manager_.Clear();
  // Clear on an empty manager still logs, which gives the two identical last lines.
  manager_.Clear();
  // Nothing appears for the rejected adds, the unchanged root, the failed update or the unlisted
  // removal.
  EXPECT_EQ(recording_.Lines(), (std::vector<std::string>{
                                    "manager: Server added: http://+:2001/qor",
                                    "server: Root dir updated: http://+:2001/qor (/srv/A/)",
                                    "server: Root dir updated: http://+:2001/qor (/srv/c/)",
                                    "manager: Server removed: HTTP://+:2001/QOR",
                                    "manager: All severs removed.",
                                    "manager: All severs removed.",
                                }));
}

TEST_F(ManagerTest, StartAndStopLogOnlyChanges) {
  const std::uint16_t port = loopback::FreePort();
  const std::string url = Url(port);
  TWebServer& server = Add(url, site_.Root());
  manager_.StartServer(url);
  EXPECT_TRUE(manager_.ServerIsRunning(url));
  // Start and stop log only on a real change, so the repeated calls add no lines.
  manager_.StartServer(url);  // running: nothing
  manager_.StopServer(url);
  manager_.StopServer(url);  // stopped: nothing
  EXPECT_FALSE(server.IsRunning());
  manager_.StartServer("http://127.0.0.1:1/unlisted");  // nothing
  // Started directly, not through the manager: the server's own appender still records "Server
  // running".
  server.Start();
  // Removing a running server stops it first, with its own line.
  manager_.RemoveServer(url);
  // A running server freed by Clear stops without a line.
  const std::uint16_t port2 = loopback::FreePort();
  // Add returns the server, so it can be started in the same expression.
  Add(Url(port2), site_.Root()).Start();
  manager_.Clear();
  // Status 0 means the connection failed: after Clear nothing listens on port2 any more.
  EXPECT_EQ(Fetch(port2, "GET", "/qor/").Status, 0);
  // Between "Server running" for port2 and "All severs removed." there is no "Server stopped"
  // line.
  EXPECT_EQ(recording_.Lines(), (std::vector<std::string>{
                                    "manager: Server added: " + url,
                                    "server: Server running: " + url,
                                    "server: Server stopped: " + url,
                                    "server: Server running: " + url,
                                    "server: Server stopped: " + url,
                                    "manager: Server removed: " + url,
                                    "manager: Server added: " + Url(port2),
                                    "server: Server running: " + Url(port2),
                                    "manager: All severs removed.",
                                }));
}

TEST_F(ManagerTest, ServesTheFolderWithCompressionAndLogsEachRequest) {
  const std::uint16_t port = loopback::FreePort();
  const std::string url = Url(port);
  TWebServer& server = Add(url, site_.Root());
  server.Start();

  // app.js is 6000 bytes, above the 1024-byte threshold, so asking for gzip gets a compressed
  // body.
  loopback::Answer gz = Fetch(port, "GET", "/qor/app.js", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(gz.Status, 200);
  EXPECT_EQ(gz.Headers["content-encoding"], "gzip");
  EXPECT_EQ(gz.Headers["content-type"], "application/javascript");
  // Gunzip yields "<bad gzip>" on corrupt data, so a broken stream fails this comparison instead
  // of crashing.
  EXPECT_EQ(test::Gunzip(gz.Body), site_.Big());

  loopback::Answer plain = Fetch(port, "GET", "/qor/app.js");
  EXPECT_EQ(plain.Status, 200);
  // Without Accept-Encoding the same file comes back uncompressed.
  EXPECT_EQ(plain.Headers.count("content-encoding"), 0u);
  EXPECT_EQ(plain.Body, site_.Big());

  // Below the threshold: sent as it is.
  loopback::Answer small = Fetch(port, "GET", "/qor/small.txt", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(small.Body, "small");
  EXPECT_EQ(small.Headers.count("content-encoding"), 0u);

  // No redirect for the base path, with or without its slash.
  EXPECT_EQ(Fetch(port, "GET", "/qor").Body, "<!DOCTYPE html><title>home</title>");
  EXPECT_EQ(Fetch(port, "GET", "/qor/").Status, 200);
  // Fetch tells Read to expect no body for HEAD, so only the status is checked.
  EXPECT_EQ(Fetch(port, "HEAD", "/qor/app.js").Status, 200);
  EXPECT_EQ(Fetch(port, "GET", "/qor/missing").Status, 404);
  // Only GET and HEAD are served; POST to an existing file gets 405, and it is still logged.
  EXPECT_EQ(Fetch(port, "POST", "/qor/app.js").Status, 405);

  // A new root serves the next request.
  Site other;
  other.Write("small.txt", "other");
  // Changed while running; the next request below already reads the new folder.
  server.SetRootDir(other.Root());
  EXPECT_EQ(Fetch(port, "GET", "/qor/small.txt").Body, "other");
  server.Stop();

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Request lines give status, method and the full URL, with the host as the client sent it in its
  // Host header; they appear in request order.
  EXPECT_EQ(recording_.Lines(), (std::vector<std::string>{
                                    "manager: Server added: " + url,
                                    "server: Server running: " + url,
                                    "server: 200 GET " + base + "/qor/app.js",
                                    "server: 200 GET " + base + "/qor/app.js",
                                    "server: 200 GET " + base + "/qor/small.txt",
                                    "server: 200 GET " + base + "/qor",
                                    "server: 200 GET " + base + "/qor/",
                                    "server: 200 HEAD " + base + "/qor/app.js",
                                    "server: 404 GET " + base + "/qor/missing",
                                    "server: 405 POST " + base + "/qor/app.js",
                                    "server: Root dir updated: " + url + " (" + other.Root() + ")",
                                    "server: 200 GET " + base + "/qor/small.txt",
                                    "server: Server stopped: " + url,
                                }));
}

// A base URL on the IPv6 loopback address serves there, and its requests
// are logged with the address as the client wrote it.
TEST_F(ManagerTest, AServerOnAnIpv6BaseUrlServesThere) {
  // Skipped rather than failed on machines where ::1 cannot be used.
  if (!loopback::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  const std::uint16_t port = loopback::FreePort();
  const std::string base = "http://[::1]:" + std::to_string(port);
  Add(base + "/qor", site_.Root()).Start();
  // The client connects to ::1 instead of the default IPv4 loopback.
  loopback::Client client(port, test::kProgressMs, "::1");
  // The Host header brackets the IPv6 address, and the logged URL keeps that form.
  client.Send("GET /qor/small.txt HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
  const loopback::Answer answer = client.Read();
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, "small");
  // Clear stops the running server, so no "Server stopped" line appears.
  manager_.Clear();
  EXPECT_EQ(recording_.Lines(), (std::vector<std::string>{
                                    "manager: Server added: " + base + "/qor",
                                    "server: Server running: " + base + "/qor",
                                    "server: 200 GET " + base + "/qor/small.txt",
                                    "manager: All severs removed.",
                                }));
}

TEST_F(ManagerTest, AFailedStartLeavesTheServerListedAndStopped) {
  // The port is held by another listener.
  const std::uint16_t port = loopback::FreePort();
  // A listener bound to every address on the chosen port makes the server's bind fail.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  const std::string url = Url(port);
  TWebServer& server = Add(url, site_.Root());
  // The start fails and throws through the manager.
  EXPECT_ANY_THROW(manager_.StartServer(url));
  ::close(fd);
  EXPECT_TRUE(manager_.ContainsServer(url));
  EXPECT_FALSE(server.IsRunning());
  // The failed start logs nothing: no "Server running" line follows the add.
  EXPECT_EQ(recording_.Lines(), std::vector<std::string>{"manager: Server added: " + url});
}

// A port that no socket can have (an empty or zero one too) fails the start
// with a message naming it, before anything listens; the largest port serves.
TEST_F(ManagerTest, APortThatCannotBeListenedOnFailsTheStart) {
  // Each text fails differently: empty; zero with or without padding; above 65535; far too large
  // to fit an int; digits followed by letters; no digits; negative.
  for (const char* port : {"", "0", "00000", "65536", "99999", "99999999999", "2001abc", "abc", "-1"}) {
    SCOPED_TRACE(port);
    const size_t logged = recording_.Lines().size();
    const std::string url = std::string("http://127.0.0.1:") + port + "/qor";
    TWebServer& server = Add(url, site_.Root());
    // Ports listening before the start, compared afterwards to show the failure comes before any
    // socket is opened.
    const std::set<int> before = testutil::ListeningPorts();
    try {
      server.Start();
      ADD_FAILURE() << "the start did not fail";
    } catch (const fulgo::EHttpSysServerException& e) {
      // The message quotes the port text exactly as written in the URL.
      EXPECT_EQ(e.Message(), "The URL " + url + " names the port \"" + port +
                                 "\", which is not a port number from 1 to 65535.");
    }
    EXPECT_EQ(testutil::ListeningPorts(), before) << "something listens after the failed start";
    EXPECT_FALSE(server.IsRunning());
    const std::vector<std::string> lines = recording_.Lines();
    // Lines build up across iterations, so only those logged since this one began are compared.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end()),
              std::vector<std::string>{"manager: Server added: " + url});
    // Removing it logs a line too, which is why the count is taken again at the top of each
    // iteration.
    manager_.RemoveServer(url);
  }

  // The largest port, where no other program holds it.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // As the service binds: connections of an earlier run may linger.
  int one = 1;
  ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(65535);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A bind to loopback port 65535 only probes whether it is free; the socket is closed again at
  // once.
  const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(probe);
  // Skipped rather than failed when another program holds the port.
  if (!free) GTEST_SKIP() << "port 65535 is taken on this machine";
  const std::string url = "http://127.0.0.1:65535/qor";
  TWebServer& server = Add(url, site_.Root());
  server.Start();
  // 65535 is accepted as a valid port and actually listens.
  EXPECT_TRUE(testutil::ListeningPorts().count(65535));
  // A request on the largest port is served like any other.
  EXPECT_EQ(Fetch(65535, "GET", "/qor/small.txt").Status, 200);
  server.Stop();
}

}  // namespace
}  // namespace webserver
