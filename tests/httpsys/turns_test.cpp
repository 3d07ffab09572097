// Long compressed answers are made in turns on the pool, once per file,
// and go out from that copy: a small request beside a crowd of them is
// answered at once, a download keeps its pace while new requests flood, a
// client that reads never waits behind clients that do not, clients that
// leave while their answer waits or goes out leave nothing behind, and a
// burst of them is answered whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "httpserver/compressed_copies.h"
#include "httpserver/compressor_shares.h"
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

class TurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = loopback::FreePort();
    char folder[] = "/tmp/qor-turns-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root_ = folder;
    answers_ = fulgo::CompressedAnswerLimit();
    ForgetKeptCopies();
  }
  void TearDown() override {
    platform::httpsys::SetLimits(platform::httpsys::Limits{});
    fulgo::SetCompressedAnswerLimit(answers_);
    ForgetKeptCopies();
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

  // The compressed copies the process keeps of earlier tests' files, which
  // are deleted: a new file may get the inode of one of them, and its
  // look-up then closes the old copy, which the descriptor counts see.
  static void ForgetKeptCopies() {
    fulgo::TCompressedCopies& copies = fulgo::TCompressedCopies::Instance();
    const int64_t budget = copies.Budget();
    copies.SetBudget(0);
    copies.SetBudget(budget);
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

// A client socket that has sent one request, with segments of at most
// `segment` bytes when given, a small receive window and no time-out.
int ClientWith(std::uint16_t port, const std::string& request, int segment, int window = 4096) {
  return loopback::ConnectAndSend(port, request, window, 0, segment);
}

// A file sent through the stream interface, as a handler of its own may.
class FileStream : public fulgo::TStream {
 public:
  explicit FileStream(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileStream() override { ::close(fd_); }
  int64_t Read(void* buffer, int64_t count) override { return ::read(fd_, buffer, static_cast<size_t>(count)); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, fulgo::TSeekOrigin origin) override {
    return ::lseek(fd_, offset, origin == fulgo::TSeekOrigin::Beginning ? SEEK_SET
                                : origin == fulgo::TSeekOrigin::Current ? SEEK_CUR
                                                                        : SEEK_END);
  }
  int Handle() const override { return fd_; }

 private:
  int fd_;
};

// Serves /hold: a few bytes, then the file, compressed as it is sent (the
// bytes before the file keep it from a compressed copy made once), so its
// answer holds a compressor while its client reads.
void AddHeldAnswer(fulgo::THttpSysServer& server, std::uint16_t port, const std::string& heldPath) {
  auto hold = serverfixture::Module(serverfixture::Base(port, "/hold"), [heldPath](fulgo::THttpServerContext& c) {
    c.Response().SetStatusCode(200);
    c.Response().SetContentType("text/plain");
    c.Response().Content().WriteBytes("held:");
    FileStream file(heldPath);
    const int64_t size = file.Seek(0, fulgo::TSeekOrigin::End);
    file.Seek(0, fulgo::TSeekOrigin::Beginning);
    c.Response().SendStream(file, size);
    c.Response().Close();
  });
  hold->AddMiddleware(std::make_shared<fulgo::TCompressMiddleware>());
  server.AddModule(std::move(hold));
}

int Descriptors() { return serverfixture::CountEntries("/proc/self/fd"); }

// The descriptors once their count has not changed for a moment: what
// earlier clients left is gone (at most 10 s).
int SettledDescriptors() {
  int count = Descriptors();
  for (auto stable = Clock::now(), end = stable + 10s; Clock::now() < end && Clock::now() - stable < 300ms;) {
    std::this_thread::sleep_for(20ms);
    if (const int now = Descriptors(); now != count) {
      count = now;
      stable = Clock::now();
    }
  }
  return count;
}

TEST_F(TurnsTest, AFastGzipClientBesideClientsThatNeverReadIsServedAtOnce) {
  // With the memory for compressors cut to two shares, hundreds of clients
  // that ask for a long text with gzip and read nothing hold none of it: a
  // client that reads gets a compressed page, and that long text too, at
  // once, over loopback and over small segments alike.
  const bool sanitized = serverfixture::Sanitized();
  const int readers = sanitized ? 60 : 250;
  if (!RoomForDescriptors(3 * readers + 200)) GTEST_SKIP() << "descriptor limit too low for " << readers;
  fulgo::SetCompressedAnswerLimit(2);
  fulgo::THttpSysServer server;
  Serve(server);
  struct Case {
    const char* Name;
    int Segment;
  };
  int n = 0;
  for (const Case& c : {Case{"loopback", 0}, Case{"segments of 1400 bytes", 1400}}) {
    SCOPED_TRACE(c.Name);
    const std::string big = RandomText(3 * 1024 * 1024, 20 + n);
    const std::string page = RandomText(200 * 1024, 30 + n);
    const std::string bigName = "big" + std::to_string(n) + ".txt";
    const std::string pageName = "page" + std::to_string(n) + ".txt";
    ++n;
    WriteFile(bigName, big);
    WriteFile(pageName, page);
    std::vector<int> silent;
    for (int i = 0; i < readers; ++i) {
      const int fd = ClientWith(port_, GzipGet("/files/" + bigName), c.Segment);
      ASSERT_GE(fd, 0) << "reader " << i;
      silent.push_back(fd);
    }
    // Their answers have begun (so each would hold its share by now).
    for (int fd : silent) ASSERT_TRUE(Readable(fd, 60s));
    for (const std::string& name : {pageName, bigName}) {
      const auto asked = Clock::now();
      Client probe(port_, 30000);
      ASSERT_TRUE(probe.Send(GzipGet("/files/" + name)));
      const loopback::Answer answer = probe.Read();
      const auto waited = Clock::now() - asked;
      EXPECT_EQ(answer.Status, 200) << name;
      std::string inflated;
      EXPECT_TRUE(testutil::Inflate(answer.Body, 31, inflated) && inflated == (name == bigName ? big : page)) << name;
      if (!sanitized) {
        EXPECT_LT(waited, 5s) << name << " waited behind the clients that do not read";
      }
    }
    for (int fd : silent) ::close(fd);
  }
}

// Takes the only compressor share for the test, as a compressor busy for
// long would hold it; gives it back on the way out.
class HeldShare {
 public:
  // Waits while a copy being made still holds it.
  HeldShare() {
    fulgo::SetCompressedAnswerLimit(1);
    auto came = std::make_shared<std::promise<void>>();
    std::future<void> coming = came->get_future();
    std::uint64_t ticket = 0;
    fulgo::TCompressorShares& shares = fulgo::TCompressorShares::Instance();
    held_ = shares.TakeOrQueue(&ticket, [came] { came->set_value(); }) ||
            coming.wait_for(60s) == std::future_status::ready || !shares.Leave(ticket);
  }
  ~HeldShare() { Give(); }
  bool Held() const { return held_; }
  void Give() {
    if (held_) fulgo::TCompressorShares::Instance().Give();
    held_ = false;
  }

 private:
  bool held_ = false;
};

TEST_F(TurnsTest, ClientsThatLeaveInAnyWayWhileTheirAnswerWaitsOrGoesOutLeaveNothingBehind) {
  // The only compressor share is held: answers compressed as they are sent
  // wait for it, and so do answers whose copy is still to be made (for the
  // bytes of the copy, whose making waits for the share); others have
  // their answer going out from a kept copy. A client that resets is let
  // go at once; one that closed is found by the first write of its answer
  // once the share is free, and one that only ended its sending side gets
  // its whole answer. Nothing is left behind.
  const std::string held = RandomText(4 * 1024 * 1024, 40);
  const std::string heldPath = root_ + "/held.txt";
  WriteFile("held.txt", held);
  const std::string page = RandomText(300 * 1024, 41);
  WriteFile("page.txt", page);
  WriteFile("made.txt", RandomText(8 * 1024 * 1024, 42));
  platform::httpsys::Limits limits;
  limits.SendBuffer = 16 * 1024;
  platform::httpsys::SetLimits(limits);
  fulgo::THttpSysServer server;
  AddHeldAnswer(server, port_, heldPath);
  Serve(server);
  {
    // The copy of this one is made (and the root folder opened) before
    // the descriptors are counted.
    Client first(port_, 60000);
    ASSERT_TRUE(first.Send(GzipGet("/files/made.txt")));
    ASSERT_EQ(first.Read().Status, 200);
  }
  auto pollUntil = [](auto done) {
    for (auto end = Clock::now() + 20s; !done() && Clock::now() < end;) std::this_thread::sleep_for(10ms);
    return done();
  };
  enum class Stage { WaitsForShare, WaitsForCopy, GoesOut };
  enum class Leave { Fin, HalfClose, Reset };
  const char* stageNames[] = {"waits for a share", "waits for the copy being made", "goes out"};
  const char* leaveNames[] = {"FIN", "half-close, then close", "reset"};
  constexpr int kClients = 4;
  for (Stage stage : {Stage::WaitsForShare, Stage::WaitsForCopy, Stage::GoesOut}) {
    for (Leave leave : {Leave::Fin, Leave::HalfClose, Leave::Reset}) {
      SCOPED_TRACE(std::string("answer ") + stageNames[static_cast<int>(stage)] + ", client leaves by " +
                   leaveNames[static_cast<int>(leave)]);
      // Only the copy those going out are sent from is kept.
      if (stage != Stage::GoesOut) {
        ForgetKeptCopies();
      } else {
        Client first(port_, 60000);
        ASSERT_TRUE(first.Send(GzipGet("/files/made.txt")));
        ASSERT_EQ(first.Read().Status, 200);
      }
      const int before = SettledDescriptors();
      HeldShare share;
      ASSERT_TRUE(share.Held());
      std::vector<int> clients;
      for (int i = 0; i < kClients; ++i) {
        const std::string path = stage == Stage::WaitsForShare ? "/hold"
                                 : stage == Stage::WaitsForCopy ? "/files/page.txt"
                                                                : "/files/made.txt";
        const int fd = SilentClient(port_, GzipGet(path));
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
      }
      if (stage == Stage::GoesOut) {
        // Part of the body has come.
        char some[1024];
        for (int fd : clients) {
          ASSERT_TRUE(Readable(fd, 30s));
          ASSERT_GT(::recv(fd, some, sizeof some, 0), 0);
        }
      } else {
        // Each answer waits with both sides of its connection and its file
        // open (less a descriptor or two that something else let go).
        ASSERT_TRUE(pollUntil([&] { return Descriptors() >= before + 3 * kClients - 2; }))
            << Descriptors() - before << " descriptors more";
      }
      for (int fd : clients) {
        if (leave == Leave::Reset) {
          linger reset{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        if (leave == Leave::HalfClose) ::shutdown(fd, SHUT_WR);
        ::close(fd);
      }
      if (leave == Leave::Reset) {
        // Let go while the share is still held.
        EXPECT_TRUE(pollUntil([&] { return Descriptors() <= before + (stage == Stage::WaitsForCopy ? 2 : 0); }))
            << Descriptors() - before << " descriptors more than before these clients came";
      }
      share.Give();
      EXPECT_TRUE(pollUntil([&] {
        if (stage != Stage::GoesOut) ForgetKeptCopies();
        return Descriptors() <= before;
      })) << Descriptors() - before
          << " descriptors more than before these clients came";
    }
  }
}

TEST_F(TurnsTest, AClientThatHalfClosesGetsItsWholeAnswerHoweverItWaits) {
  // As `nc -N` does: the request, then the end of the client's sending
  // side. Its answer comes whole, whether it waited for a share, for a
  // copy being made, or went out from a kept copy or the file itself.
  const std::string held = RandomText(4 * 1024 * 1024, 45);
  const std::string heldPath = root_ + "/held.txt";
  WriteFile("held.txt", held);
  const std::string page = RandomText(300 * 1024, 46);
  WriteFile("page.txt", page);
  fulgo::THttpSysServer server;
  AddHeldAnswer(server, port_, heldPath);
  Serve(server);
  struct Case {
    const char* Name;
    std::string Request;
    std::string Expected;
    bool HoldShare;
  };
  const Case cases[] = {
      {"compressed as sent, waits for a share", GzipGet("/hold"), "held:" + held, true},
      {"waits for the copy being made", GzipGet("/files/page.txt"), page, true},
      {"from the kept copy", GzipGet("/files/page.txt"), page, false},
      {"the file as it is", Get("/files/page.txt"), page, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<HeldShare> share;
    if (c.HoldShare) share.emplace();
    Client client(port_, 60000);
    ASSERT_TRUE(client.Send(c.Request));
    ASSERT_EQ(::shutdown(client.Fd(), SHUT_WR), 0);
    if (share) {
      std::this_thread::sleep_for(200ms);
      share.reset();
    }
    const loopback::Answer answer = client.Read();
    EXPECT_EQ(answer.Status, 200);
    std::string body = answer.Body;
    if (c.Request.find("gzip") != std::string::npos) {
      EXPECT_TRUE(testutil::Inflate(answer.Body, 31, body));
    }
    EXPECT_TRUE(body == c.Expected) << body.size() << " bytes of " << c.Expected.size();
  }
}

TEST_F(TurnsTest, AFreshCompressedTextBeginsLongBeforeItsCopyIsWhole) {
  // The copy's bytes go out as far as they are made: the first of them
  // come while most of the file is still to be compressed.
  const bool sanitized = serverfixture::Sanitized();
  const std::size_t size = (sanitized ? 12 : 24) * 1024 * 1024;
  const std::string text = RandomText(size, 90);
  WriteFile("fresh.txt", text);
  fulgo::THttpSysServer server;
  Serve(server);
  const auto asked = Clock::now();
  const int fd = loopback::ConnectAndSend(port_, GzipGet("/files/fresh.txt"), 256 * 1024, 60);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Readable(fd, 60s));
  const auto first = Clock::now() - asked;
  std::string raw;
  char buffer[65536];
  for (ssize_t n; Readable(fd, 60s) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    raw.append(buffer, static_cast<std::size_t>(n));
    if (raw.ends_with("\r\n0\r\n\r\n")) break;
  }
  const auto whole = Clock::now() - asked;
  ::close(fd);
  std::string inflated;
  EXPECT_TRUE(testutil::Inflate(ChunkedBody(raw), 31, inflated) && inflated == text);
  std::printf("first byte %.3f s, whole %.3f s of %zu MB\n", std::chrono::duration<double>(first).count(),
              std::chrono::duration<double>(whole).count(), size >> 20);
  EXPECT_LT(first * 4, whole) << "the first byte waited for most of the copy";
}

TEST_F(TurnsTest, ClientsThatDoNotReadAnswersCompressedAsSentHoldNoCompressor) {
  // With no room for copies, long texts are compressed as they are sent.
  // Clients that ask for them and read nothing hold none of the four
  // compressor shares while they wait: a fresh text's copy is made, and a
  // client that reads gets it, and one of those texts too, whole.
  const bool sanitized = serverfixture::Sanitized();
  const int silent = sanitized ? 20 : 60;
  const std::string big = RandomText(4 * 1024 * 1024, 95);
  WriteFile("big.txt", big);
  const std::string fresh = RandomText(300 * 1024, 96);
  WriteFile("fresh.txt", fresh);
  fulgo::SetCompressedAnswerLimit(4);
  fulgo::TCompressedCopies& copies = fulgo::TCompressedCopies::Instance();
  const int64_t budget = copies.Budget();
  copies.SetBudget(0);
  fulgo::THttpSysServer server;
  Serve(server);
  std::vector<int> readers;
  for (int i = 0; i < silent; ++i) {
    const int fd = SilentClient(port_, GzipGet("/files/big.txt"));
    ASSERT_GE(fd, 0);
    readers.push_back(fd);
  }
  for (int fd : readers) ASSERT_TRUE(Readable(fd, 60s));
  copies.SetBudget(budget);
  for (const auto& [name, text] : {std::pair{"fresh.txt", &fresh}, std::pair{"big.txt", &big}}) {
    if (std::string(name) == "big.txt") copies.SetBudget(0);
    const auto asked = Clock::now();
    Client client(port_, 60000);
    ASSERT_TRUE(client.Send(GzipGet(std::string("/files/") + name)));
    const loopback::Answer answer = client.Read();
    EXPECT_EQ(answer.Status, 200) << name;
    std::string inflated;
    EXPECT_TRUE(testutil::Inflate(answer.Body, 31, inflated) && inflated == *text) << name;
    EXPECT_LT(Clock::now() - asked, 30s) << name << " waited for the clients that do not read";
  }
  copies.SetBudget(budget);
  for (int fd : readers) ::close(fd);
}

TEST_F(TurnsTest, ABurstOfCompressedRequestsIsAnsweredWhole) {
  // Many connections that each ask for the same long text with gzip, all
  // at once: none is refused (the request queue's bound is one on requests,
  // not on compression under way), and each gets the whole text.
  const bool sanitized = serverfixture::Sanitized();
  const int burst = sanitized ? 300 : 1500;
  if (!RoomForDescriptors(3 * burst + 200)) GTEST_SKIP() << "descriptor limit too low for " << burst;
  const std::string text = RandomText(200 * 1024, 60);
  WriteFile("burst.txt", text);
  fulgo::THttpSysServer server;
  Serve(server);
  std::vector<int> clients;
  for (int i = 0; i < burst; ++i) {
    const int fd = loopback::ConnectAndSend(port_, GzipGet("/files/burst.txt"), 256 * 1024, 60);
    ASSERT_GE(fd, 0) << "client " << i;
    clients.push_back(fd);
  }
  std::vector<std::string> answers(clients.size());
  std::vector<pollfd> polled;
  for (int fd : clients) polled.push_back({fd, POLLIN, 0});
  std::size_t open = clients.size();
  char buffer[65536];
  for (const auto end = Clock::now() + 120s; open > 0 && Clock::now() < end;) {
    if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(polled[i].fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        answers[i].append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      polled[i].fd = -1;
      --open;
    }
  }
  int whole = 0;
  std::map<std::string, int> others;
  for (const std::string& answer : answers) {
    std::string inflated;
    if (answer.starts_with("HTTP/1.1 200") && testutil::Inflate(ChunkedBody(answer), 31, inflated) && inflated == text)
      ++whole;
    else
      ++others[answer.substr(0, answer.find("\r\n"))];
  }
  for (int fd : clients) ::close(fd);
  EXPECT_EQ(whole, burst) << [&] {
    std::string s;
    for (const auto& [line, count] : others) s += std::to_string(count) + " x \"" + line + "\"\n";
    return s;
  }();
}

TEST_F(TurnsTest, AnswersWhoseTurnThePoolRefusesEndAndPassTheShareOn) {
  // The only share is held; answers wait for the copies whose making waits
  // in line for it. Then the pool refuses every item: when the share comes
  // free, each copy in turn gets it, is refused its turn and ends, handing
  // the share on; the answers waiting for its bytes end with it. All their
  // clients see their connection end.
  constexpr int kInLine = 40;
  for (int i = 0; i < kInLine; ++i) WriteFile("line" + std::to_string(i) + ".txt", RandomText(150 * 1024, 71 + i));
  HeldShare share;
  ASSERT_TRUE(share.Held());
  platform::httpsys::Limits limits;
  limits.SendBuffer = 16 * 1024;
  platform::httpsys::SetLimits(limits);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fulgo::THttpSysServer server;
  server.AddModule(serverfixture::Module(serverfixture::Base(port_, "/busy"), [&](fulgo::THttpServerContext& c) {
    entered.set_value();
    released.wait();
    c.Response().SetStatusCode(200);
    c.Response().Close("ok");
  }));
  Serve(server);
  const int before = SettledDescriptors();
  std::vector<int> waiting;
  for (int i = 0; i < kInLine; ++i)
    for (int again = 0; again < 2; ++again) {
      const int fd = SilentClient(port_, GzipGet("/files/line" + std::to_string(i) + ".txt"));
      ASSERT_GE(fd, 0);
      waiting.push_back(fd);
    }
  // Taken in: each waits with both sides of its connection and its file
  // open, and each copy holds the file again and its own.
  for (auto end = Clock::now() + 20s; Descriptors() < before + 8 * kInLine && Clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(Descriptors(), before + 8 * kInLine);
  // A thread held, and every further item refused.
  Client busy(port_, 30000);
  ASSERT_TRUE(busy.Send(Get("/busy")));
  entered.get_future().wait();
  platform::QorSetThreadPoolQueueLimit(1);
  share.Give();
  int ended = 0;
  for (int fd : waiting) {
    if (Readable(fd, 20s)) {
      char c;
      if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) ++ended;
    }
  }
  platform::QorSetThreadPoolQueueLimit(0);
  release.set_value();
  EXPECT_EQ(ended, static_cast<int>(waiting.size())) << "answers whose turn was refused still wait";
  EXPECT_TRUE(server.IsRunning()) << "a request was refused, not only turns";
  EXPECT_EQ(busy.Read().Status, 200);
  for (int fd : waiting) ::close(fd);
}

TEST_F(TurnsTest, ACompressedAnswerFollowsItsFileThroughEveryChange) {
  // The compressed copy made for one answer serves the next ones only
  // while the file is the same: rewritten in place with a later time, or
  // replaced by a new file of the same size and time, it is made anew.
  fulgo::THttpSysServer server;
  Serve(server);
  const std::string path = root_ + "/app.js";
  auto getInflated = [&] {
    Client client(port_, 30000);
    EXPECT_TRUE(client.Send(GzipGet("/files/app.js")));
    const loopback::Answer answer = client.Read();
    EXPECT_EQ(answer.Status, 200);
    std::string inflated;
    EXPECT_TRUE(testutil::Inflate(answer.Body, 31, inflated));
    return inflated;
  };
  auto setTime = [&](const std::string& file, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  std::string text = RandomText(400 * 1024, 80);
  WriteFile("app.js", text);
  setTime(path, 1000000);
  EXPECT_EQ(getInflated(), text);
  EXPECT_EQ(getInflated(), text);  // from the copy made by the first
  struct Change {
    const char* Name;
    bool Rename;
    long Time;
  };
  unsigned seed = 81;
  for (const Change& change : {Change{"rewritten in place, later time", false, 1000100},
                               Change{"replaced, same size and time", true, 1000100}}) {
    SCOPED_TRACE(change.Name);
    text = RandomText(400 * 1024, seed++);
    if (change.Rename) {
      WriteFile("app.new", text);
      setTime(root_ + "/app.new", change.Time);
      ASSERT_EQ(::rename((root_ + "/app.new").c_str(), path.c_str()), 0);
    } else {
      WriteFile("app.js", text);
      setTime(path, change.Time);
    }
    EXPECT_EQ(getInflated(), text);
  }
}

TEST_F(TurnsTest, AnAnswerGoingOutFromItsFileKeepsLittleInTheKernelForAClientThatDoesNotRead) {
  // A compressed copy goes out from its file: for a client that reads
  // nothing the kernel would otherwise queue up to its whole self-tuning
  // send buffer (megabytes on loopback), and thousands of such clients
  // reach the system's limit for TCP memory.
  WriteFile("long.txt", RandomText(16 * 1024 * 1024, 90));
  fulgo::THttpSysServer server;
  Serve(server);
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) {
    const int fd = SilentClient(port_, GzipGet("/files/long.txt"));
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  for (int fd : silent) ASSERT_TRUE(Readable(fd, 60s));
  // What every socket of the process (the server's sides among them) holds
  // unacknowledged, once the sends have stopped growing.
  auto largest = [] {
    int most = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(dir)) {
        int queued = 0;
        if (::ioctl(std::atoi(entry->d_name), SIOCOUTQ, &queued) == 0) most = std::max(most, queued);
      }
      ::closedir(dir);
    }
    return most;
  };
  int most = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    most = std::max(most, largest());
  }
  EXPECT_GT(most, 0);
  EXPECT_LE(most, 512 * 1024) << "bytes the kernel holds for one client that does not read";
  for (int fd : silent) ::close(fd);
}

}  // namespace
