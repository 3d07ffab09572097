// Peers that read slowly or not at all: the answer waits in the connection,
// not in a request thread; a peer that takes nothing for the send timeout is
// closed; file bodies go out exact, and one cut short ends the connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "httpserver/module_static.h"
#include "platform/threadpool/thread_pool.h"
#include "tests/httpsys/server_fixture.h"

namespace {

namespace hs = platform::httpsys;
using loopback::Client;
using namespace std::chrono_literals;

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A client socket whose receive window stays small, so that a large answer
// fills the server's side at once; it sends one request and reads nothing.
int SilentClient(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Bytes read until the connection ends (EOF or reset) or the socket's
// timeout passes; *ended tells which.
std::size_t ReadToEnd(int fd, bool* ended) {
  std::size_t total = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    *ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    return total;
  }
}

class SlowPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = loopback::FreePort();
    char folder[] = "/tmp/qor-slowpeer-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root_ = folder;
  }
  void TearDown() override {
    hs::SetLimits(hs::Limits{});
    for (const char* name : {"big.bin", "small.txt", "shrinks.bin"}) ::unlink((root_ + "/" + name).c_str());
    ::rmdir(root_.c_str());
  }

  void StartFiles(fulgo::THttpSysServer& server) {
    auto module = std::make_unique<fulgo::TStaticModule>(serverfixture::Base(port_, "/files"), root_);
    module->SetFolderUrlMode(fulgo::TFolderUrlMode::NoRedirect);
    server.AddModule(std::move(module));
    server.Start();
  }

  std::uint16_t port_ = 0;
  std::string root_;
};

TEST_F(SlowPeerTest, PeersThatNeverReadHoldNoRequestThreadAndAreClosedAtTheSendTimeout) {
  // More silent peers than the pool has threads at most.
  const int silentCount = static_cast<int>(platform::GetThreadPoolLimits().MaxWorkers) + 40;
  hs::Limits limits;
  limits.SendTimeout = 4s;
  hs::SetLimits(limits);
  const std::string big = RandomBytes(16 * 1024 * 1024, 1);
  WriteFile(root_ + "/big.bin", big);
  WriteFile(root_ + "/small.txt", "hello");
  fulgo::THttpSysServer server;
  // The service has raised the soft limit as far as it goes by now.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < static_cast<rlim_t>(4 * silentCount + 200))
    GTEST_SKIP() << "descriptor limit " << limit.rlim_cur << " too low for " << silentCount << " peers";
  StartFiles(server);

  std::vector<int> silent;
  for (int i = 0; i < silentCount; ++i) {
    int fd = SilentClient(port_, Get("/files/big.bin"));
    ASSERT_GE(fd, 0) << "peer " << i;
    silent.push_back(fd);
  }
  // Each answer has begun: its sender would now wait for its peer.
  for (int fd : silent) {
    char c;
    ASSERT_EQ(::recv(fd, &c, 1, MSG_PEEK), 1);
  }

  Client normal(port_, 2000);
  normal.Send(Get("/files/small.txt"));
  loopback::Answer answer = normal.Read();
  EXPECT_EQ(answer.Status, 200) << "a normal request waited behind peers that read nothing";
  EXPECT_EQ(answer.Body, "hello");

  // Nothing taken for the send timeout: every silent peer is closed (seen
  // without reading, which would let the answer go on).
  std::vector<pollfd> polls;
  for (int fd : silent) polls.push_back({fd, POLLRDHUP, 0});
  std::size_t open = polls.size();
  const auto deadline = std::chrono::steady_clock::now() + limits.SendTimeout + 15s;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    ::poll(polls.data(), polls.size(), 200);
    open = 0;
    for (auto& p : polls) {
      if (p.fd < 0) continue;
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
        ::close(p.fd);
        p.fd = -1;
      } else {
        ++open;
      }
    }
  }
  EXPECT_EQ(open, 0u) << "peers still open long after the send timeout";
  for (auto& p : polls)
    if (p.fd >= 0) ::close(p.fd);
}

TEST_F(SlowPeerTest, FileBodiesGoOutExactAndOneCutShortEndsTheConnection) {
  const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 2);
  WriteFile(root_ + "/big.bin", big);
  WriteFile(root_ + "/small.txt", "next");
  fulgo::THttpSysServer server;
  StartFiles(server);

  // Whole, then the next request on the same connection.
  Client client(port_);
  client.Send(Get("/files/big.bin"));
  loopback::Answer answer = client.Read();
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Headers["content-length"], std::to_string(big.size()));
  EXPECT_TRUE(answer.Body == big) << "body of " << answer.Body.size() << " bytes differs";
  client.Send(Get("/files/small.txt"));
  EXPECT_EQ(client.Read().Body, "next");

  // A file that shrinks while a slow peer reads it: the declared length can
  // no longer be met, so the peer must see the connection end early.
  WriteFile(root_ + "/shrinks.bin", RandomBytes(16 * 1024 * 1024, 3));
  int fd = SilentClient(port_, Get("/files/shrinks.bin"));
  ASSERT_GE(fd, 0);
  char c;
  ASSERT_EQ(::recv(fd, &c, 1, MSG_PEEK), 1);
  ASSERT_EQ(::truncate((root_ + "/shrinks.bin").c_str(), 1024 * 1024), 0);
  bool ended = false;
  std::size_t got = ReadToEnd(fd, &ended);
  ::close(fd);
  EXPECT_TRUE(ended);
  EXPECT_LT(got, 16u * 1024 * 1024);
}

TEST_F(SlowPeerTest, AMemoryBodyLargerThanTheBufferReachesASlowReaderWholeWithoutHoldingItsSender) {
  // The sender's bytes that the socket cannot take wait in the connection
  // and go out in order as the peer reads, across several sends; the sender
  // (a generated body) is done before the peer has read a byte.
  const std::string body = RandomBytes(3 * 1024 * 1024, 4);
  loopback::Receiver receiver;
  ASSERT_EQ(receiver.Add("http://127.0.0.1:" + std::to_string(port_) + "/"), hs::NO_ERROR);
  std::atomic<bool> replied{false};
  receiver.Serve([&](loopback::Exchange& e) {
    e.Reply(200, body);
    replied = true;
  });
  int fd = SilentClient(port_, Get("/slow"));
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 500 && !replied; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(replied) << "the sender waited for the peer to read";
  std::string received;
  char buffer[8192];
  int reads = 0;
  while (received.find("\r\n\r\n") == std::string::npos ||
         received.size() - received.find("\r\n\r\n") - 4 < body.size()) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << "after " << received.size() << " bytes";
    received.append(buffer, static_cast<std::size_t>(n));
    // Slow at first, so that the sender's writes find the socket full.
    if (++reads < 40) std::this_thread::sleep_for(2ms);
  }
  ::close(fd);
  EXPECT_TRUE(received.substr(received.find("\r\n\r\n") + 4) == body);
}

}  // namespace
