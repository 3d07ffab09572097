// Long compressed answers go out in turns on the pool: a small request
// beside a crowd of them is answered at once, a download keeps its pace
// while new requests flood, and the compressed answers under way at once
// are bounded, the others waiting without their memory until one ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "httpserver/deferred_answer.h"
#include "httpserver/middleware_compress.h"
#include "httpserver/module_static.h"
#include "platform/threadpool/thread_pool.h"
#include "tests/common/inflate.h"
#include "tests/httpsys/server_fixture.h"

namespace {

using loopback::Client;
using loopback::RandomText;
using loopback::SilentClient;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

std::string GzipGet(const std::string& path, bool close = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}


bool Readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

// The body of an answer read to the connection's end, chunks joined.
std::string ChunkedBody(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  const std::string body = answer.substr(end + 4);
  std::string joined;
  std::size_t at = 0;
  for (;;) {
    const std::size_t line = body.find("\r\n", at);
    if (line == std::string::npos) return {};
    const std::size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
    if (size == 0) return joined;
    if (line + 2 + size + 2 > body.size()) return {};
    joined.append(body, line + 2, size);
    at = line + 2 + size + 2;
  }
}

// Clients that ask again as soon as each answer is in, all on one thread,
// until stopped.
class Flood {
 public:
  Flood(std::uint16_t port, int clients, std::string request) : request_(std::move(request)) {
    for (int i = 0; i < clients; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        continue;
      }
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      clients_.push_back({fd, {}});
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Flood() { Stop(); }

  // Stops asking; the answers received.
  int Stop() {
    flooding_ = false;
    if (thread_.joinable()) thread_.join();
    for (auto& c : clients_) ::close(c.Fd);
    clients_.clear();
    return answers_;
  }

 private:
  struct Peer {
    int Fd;
    std::string In;
  };

  // Whether the request went out whole (it is small).
  bool Ask(Peer& peer) {
    return ::send(peer.Fd, request_.data(), request_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request_.size());
  }

  // Takes the complete answers at the front of the peer's input.
  void Take(Peer& peer) {
    for (;;) {
      const std::size_t end = peer.In.find("\r\n\r\n");
      if (end == std::string::npos) return;
      std::string head = peer.In.substr(0, end);
      for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const std::size_t field = head.find("content-length:");
      const std::size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 15));
      if (peer.In.size() < end + 4 + length) return;
      if (head.rfind("http/1.1 200", 0) == 0) ++answers_;
      peer.In.erase(0, end + 4 + length);
      if (flooding_ && !Ask(peer)) return;
    }
  }

  void Run() {
    std::vector<pollfd> polled;
    for (auto& c : clients_) polled.push_back({Ask(c) ? c.Fd : -1, POLLIN, 0});
    char buffer[4096];
    while (flooding_) {
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(polled[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          polled[i].fd = -1;  // ended: asks no more
          continue;
        }
        Peer& peer = clients_[i];
        peer.In.append(buffer, static_cast<std::size_t>(n));
        Take(peer);
      }
    }
  }

  std::string request_;
  std::vector<Peer> clients_;
  std::atomic<bool> flooding_{true};
  std::atomic<int> answers_{0};
  std::thread thread_;
};

// The sockets the process holds open.
int Sockets() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      char target[64] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string_view(target).starts_with("socket:"))
        ++count;
    }
    ::closedir(dir);
  }
  return count;
}

class TurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = loopback::FreePort();
    char folder[] = "/tmp/qor-turns-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root_ = folder;
    answers_ = fulgo::CompressedAnswerLimit();
  }
  void TearDown() override {
    platform::httpsys::SetLimits(platform::httpsys::Limits{});
    fulgo::SetCompressedAnswerLimit(answers_);
    for (const std::string& name : files_) ::unlink((root_ + "/" + name).c_str());
    ::rmdir(root_.c_str());
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    files_.push_back(name);
  }

  // The static files, compressed for clients that accept it.
  void Serve(fulgo::THttpSysServer& server) {
    auto module = std::make_unique<fulgo::TStaticModule>(serverfixture::Base(port_, "/files"), root_);
    module->SetFolderUrlMode(fulgo::TFolderUrlMode::NoRedirect);
    module->AddMiddleware(std::make_shared<fulgo::TCompressMiddleware>());
    server.AddModule(std::move(module));
    server.Start();
  }

  // Whether the process may open `descriptors` more.
  static bool RoomForDescriptors(int descriptors) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur >= static_cast<rlim_t>(descriptors);
  }

  std::uint16_t port_ = 0;
  std::string root_;
  std::vector<std::string> files_;
  int answers_ = 0;
};

TEST_F(TurnsTest, ASmallRequestBesideThousandsOfSilentGzipReadersIsAnsweredAtOnce) {
  // Their compressed answers begin in turns of the pool behind the new
  // requests, so the small one never waits behind all of their first turns.
  // Under the sanitizers everything is many times slower: fewer readers,
  // and the time is not the claim there.
  const bool sanitized = serverfixture::Sanitized();
  WriteFile("big.txt", RandomText(4 * 1024 * 1024, 7));
  WriteFile("small.txt", "hello");
  fulgo::THttpSysServer server;
  Serve(server);
  for (const int readers : sanitized ? std::vector<int>{150} : std::vector<int>{1000, 2000}) {
    SCOPED_TRACE(std::to_string(readers) + " silent readers");
    // Two sockets and a file for each, with room to spare.
    if (!RoomForDescriptors(3 * readers + 200)) GTEST_SKIP() << "descriptor limit too low for " << readers;
    std::vector<int> silent;
    for (int i = 0; i < readers; ++i) {
      const int fd = SilentClient(port_, GzipGet("/files/big.txt"));
      ASSERT_GE(fd, 0) << "reader " << i;
      silent.push_back(fd);
    }
    // Once as many answers have begun as may be under way at once (the rest
    // wait for them), while their turns go on, and a few times after.
    std::vector<pollfd> begun;
    for (int fd : silent) begun.push_back({fd, POLLIN, 0});
    const auto deadline = Clock::now() + 60s;
    for (int seen = 0; seen < std::min(readers, fulgo::CompressedAnswerLimit()) && Clock::now() < deadline;) {
      ::poll(begun.data(), begun.size(), 20);
      for (auto& p : begun)
        if (p.revents & POLLIN) {
          p.fd = -1;
          ++seen;
        }
    }
    std::vector<Clock::duration> waits;
    for (int ask = 0; ask < 8; ++ask) {
      const auto asked = Clock::now();
      Client small(port_, 30000);
      ASSERT_TRUE(small.Send(Get("/files/small.txt")));
      const loopback::Answer answer = small.Read();
      waits.push_back(Clock::now() - asked);
      EXPECT_EQ(answer.Status, 200);
      EXPECT_EQ(answer.Body, "hello");
      std::this_thread::sleep_for(100ms);
    }
    // A small request queued behind every first turn waits seconds; on a
    // busy machine a single ask may lose its processor for a while, so the
    // typical wait holds the tight bound and the longest a loose one.
    std::sort(waits.begin(), waits.end());
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    if (!sanitized) {
      EXPECT_LT(waits[waits.size() / 2], 300ms) << "the median wait was " << ms(waits[waits.size() / 2]) << " ms";
      EXPECT_LT(waits.back(), 1500ms) << "the longest wait was " << ms(waits.back()) << " ms";
    }
    for (int fd : silent) ::close(fd);
  }
}

TEST_F(TurnsTest, ARunningDownloadKeepsItsPaceWhileNewRequestsFlood) {
  // A compressed download read at a steady pace, alone and then while more
  // clients than the pool has threads at its largest keep asking for an
  // answer that holds its thread for a moment: new requests wait at every
  // moment, yet the download's turns get the pool after a short wait, so
  // it keeps at least half the rate it had alone. Under the sanitizers
  // everything is many times slower: fewer clients, and only a weak claim.
  const bool sanitized = serverfixture::Sanitized();
  const double pace = sanitized ? 5e5 : 1e6;  // bytes per second
  const auto window = sanitized ? 4s : 3s;
  const int clients = sanitized ? 48 : static_cast<int>(platform::QorGetThreadPoolLimits().MaxWorkers) + 100;
  // Compressed to about two thirds: long enough for twice the test at the pace.
  WriteFile("long.txt", RandomText(sanitized ? 16 * 1024 * 1024 : 24 * 1024 * 1024, 8));
  // Sockets that keep little, so that the rate read is the rate produced.
  platform::httpsys::Limits limits;
  limits.SendBuffer = 64 * 1024;
  platform::httpsys::SetLimits(limits);
  fulgo::THttpSysServer server;
  server.AddModule(serverfixture::Module(serverfixture::Base(port_, "/wait"), [](fulgo::THttpServerContext& c) {
    std::this_thread::sleep_for(100ms);
    c.Response().SetStatusCode(200);
    c.Response().SetContentType("text/plain");
    c.Response().Close("ok");
  }));
  Serve(server);
  if (!RoomForDescriptors(2 * clients + 200)) GTEST_SKIP() << "descriptor limit too low for " << clients;

  Client download(port_, 30000);
  const int rcvbuf = 64 * 1024;
  ::setsockopt(download.Fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  ASSERT_TRUE(download.Send(GzipGet("/files/long.txt")));
  const auto start = Clock::now();
  std::uint64_t total = 0;
  int ended = 0;  // what the last read returned when the connection ended
  // Reads at the pace for the window; the bytes taken in it.
  auto readFor = [&](Clock::duration length) {
    const auto from = Clock::now();
    const std::uint64_t before = total;
    char buffer[16384];
    while (ended == 0 && Clock::now() - from < length) {
      const double due = pace * std::chrono::duration<double>(Clock::now() - start).count();
      if (static_cast<double>(total) >= due) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      if (!Readable(download.Fd(), 20ms)) continue;
      const ssize_t n = ::recv(download.Fd(), buffer, sizeof buffer, 0);
      if (n <= 0)
        ended = n == 0 ? 1 : -errno;
      else
        total += static_cast<std::uint64_t>(n);
    }
    return static_cast<double>(total - before) / std::chrono::duration<double>(Clock::now() - from).count();
  };
  readFor(1s);  // under way
  const double alone = readFor(window);

  Flood flood(port_, clients, Get("/wait"));
  std::this_thread::sleep_for(500ms);
  const double flooded = readFor(window);
  const int floodAnswers = flood.Stop();

  EXPECT_EQ(ended, 0) << "the download ended early (0 < " << ended << ": the error), after " << total << " bytes";
  EXPECT_GT(floodAnswers, 100) << "the flood did not get going";
  EXPECT_GT(alone, pace / 4) << "the download was slow even alone";
  EXPECT_GE(flooded, sanitized ? alone / 4 : alone / 2)
      << "alone " << alone / 1e6 << " MB/s, beside the flood " << flooded / 1e6 << " MB/s, with " << floodAnswers
      << " flood answers";
}

TEST_F(TurnsTest, CompressedAnswersBeyondTheLimitWaitUntilOneEnds) {
  const std::string text = RandomText(4 * 1024 * 1024, 10);
  WriteFile("big.txt", text);
  const std::string page = RandomText(60 * 1024, 11);
  WriteFile("page.txt", page);
  fulgo::SetCompressedAnswerLimit(2);
  // Sockets that take little, so that the silent readers' answers stay
  // under way.
  platform::httpsys::Limits limits;
  limits.SendBuffer = 16 * 1024;
  platform::httpsys::SetLimits(limits);
  fulgo::THttpSysServer server;
  Serve(server);

  // Two readers that read nothing hold both shares.
  const int first = SilentClient(port_, GzipGet("/files/big.txt"));
  const int second = SilentClient(port_, GzipGet("/files/big.txt"));
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(Readable(first, 60s));
  ASSERT_TRUE(Readable(second, 60s));

  // A third long one waits: not a byte of it goes out.
  Client third(port_, 60000);
  ASSERT_TRUE(third.Send(GzipGet("/files/big.txt")));
  EXPECT_FALSE(Readable(third.Fd(), 1s)) << "a compressed answer beyond the limit began";

  // An answer compressed in one go needs no share.
  Client small(port_, 30000);
  ASSERT_TRUE(small.Send(GzipGet("/files/page.txt")));
  const loopback::Answer answer = small.Read();
  EXPECT_EQ(answer.Status, 200);
  std::string inflated;
  EXPECT_TRUE(testutil::Inflate(answer.Body, 31, inflated) && inflated == page);

  // One reader leaves: its share passes to the waiting answer, which comes
  // through whole.
  ::close(first);
  std::string received = third.ReadAll();
  EXPECT_TRUE(testutil::Inflate(ChunkedBody(received), 31, inflated) && inflated == text)
      << "of " << received.size() << " bytes received";
  ::close(second);
}

TEST_F(TurnsTest, AnswersWaitingForRoomWhoseClientsLeftEndAtOnce) {
  // Clients that give up (reset) while their compressed answer waits for a
  // share: their connections end now, not when the share comes (the answer
  // then ends at once, producing nothing).
  WriteFile("big.txt", RandomText(4 * 1024 * 1024, 12));
  fulgo::SetCompressedAnswerLimit(1);
  platform::httpsys::Limits limits;
  limits.SendBuffer = 16 * 1024;
  platform::httpsys::SetLimits(limits);
  fulgo::THttpSysServer server;
  Serve(server);
  const int holder = SilentClient(port_, GzipGet("/files/big.txt"));
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(Readable(holder, 60s));
  const int before = Sockets();
  std::vector<int> waiting;
  for (int i = 0; i < 20; ++i) {
    const int fd = SilentClient(port_, GzipGet("/files/big.txt"));
    ASSERT_GE(fd, 0);
    waiting.push_back(fd);
  }
  // Each waiting answer's connection: our side and the server's.
  for (int i = 0; i < 2000 && Sockets() < before + 40; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(Sockets(), before + 40);
  for (int fd : waiting) {
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  for (int i = 0; i < 2000 && Sockets() > before; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_LE(Sockets(), before)
      << "connections whose clients left still wait for the share the first answer holds";
  ::close(holder);
}

}  // namespace
