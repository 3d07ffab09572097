// Peers that read slowly or not at all: the answer waits in the connection,
// not in a request thread, compressed or not; a peer that takes nothing for
// the send timeout is closed; file bodies go out exact, and one cut short
// ends the connection; a stopped server ends the answers still going out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "httpserver/logger.h"
#include "httpserver/deferred_answer.h"
#include "httpserver/middleware_compress.h"
#include "httpserver/module_static.h"
#include "platform/threadpool/thread_pool.h"
#include "tests/common/inflate.h"
#include "tests/httpsys/server_fixture.h"

namespace {

using loopback::RandomText;
using loopback::SilentClient;

namespace hs = platform::httpsys;
using loopback::Client;
using namespace std::chrono_literals;

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

std::string GzipGet(const std::string& path, const std::string& version = "HTTP/1.1") {
  return "GET " + path + " " + version + "\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n";
}


// The gzip stream's content; empty when it is not a whole gzip stream.
std::string Gunzip(const std::string& bytes) {
  std::string out;
  return testutil::Inflate(bytes, 31, out) ? out : std::string();
}

// The body of a whole answer read to the connection's end: chunks joined
// when chunked; empty when the framing is broken.
std::string BodyOf(const std::string& answer, bool* chunked) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  std::string head = answer.substr(0, end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *chunked = head.find("transfer-encoding: chunked") != std::string::npos;
  std::string body = answer.substr(end + 4);
  if (!*chunked) return body;
  std::string joined;
  std::size_t at = 0;
  for (;;) {
    const std::size_t line = body.find("\r\n", at);
    if (line == std::string::npos) return {};
    const std::size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
    if (size == 0) return body.compare(line, 4, "\r\n\r\n") == 0 ? joined : std::string();
    if (line + 2 + size + 2 > body.size()) return {};
    joined.append(body, line + 2, size);
    at = line + 2 + size + 2;
  }
}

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
    for (const char* name : {"big.bin", "small.txt", "shrinks.bin", "big.txt", "noise.bin"})
      ::unlink((root_ + "/" + name).c_str());
    ::rmdir(root_.c_str());
  }

  // The static files, compressed for clients that accept it when `compress`.
  void StartFiles(fulgo::THttpSysServer& server, bool compress = false) {
    auto module = std::make_unique<fulgo::TStaticModule>(serverfixture::Base(port_, "/files"), root_);
    module->SetFolderUrlMode(fulgo::TFolderUrlMode::NoRedirect);
    if (compress) module->AddMiddleware(std::make_shared<fulgo::TCompressMiddleware>());
    server.AddModule(std::move(module));
    server.Start();
  }

  // Whether every one of `fds` has bytes to read within `wait`.
  static bool AllReadable(const std::vector<int>& fds, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    for (;;) {
      std::size_t ready = 0;
      ::poll(polls.data(), polls.size(), 100);
      for (auto& p : polls)
        if (p.revents & POLLIN) {
          p.events = 0;
          p.fd = -p.fd - 1;  // seen: no longer watched
        }
      for (auto& p : polls) ready += p.fd < 0 ? 1 : 0;
      if (ready == polls.size()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }

  std::uint16_t port_ = 0;
  std::string root_;
};

TEST_F(SlowPeerTest, PeersThatNeverReadHoldNoRequestThreadAndAreClosedAtTheSendTimeout) {
  // More silent peers than the pool has threads at most.
  const int silentCount = static_cast<int>(platform::QorGetThreadPoolLimits().MaxWorkers) + 40;
  hs::Limits limits;
  limits.SendTimeout = 8s;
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

  Client normal(port_, 60000);
  normal.Send(Get("/files/small.txt"));
  loopback::Answer answer = normal.Read();
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, "hello");
  // Answered while every silent peer still holds its answer: not by a
  // thread that their send timeout freed.
  std::vector<pollfd> stillOpen;
  for (int fd : silent) stillOpen.push_back({fd, POLLRDHUP, 0});
  ::poll(stillOpen.data(), stillOpen.size(), 0);
  std::size_t closedFirst = 0;
  for (const auto& p : stillOpen) closedFirst += (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) ? 1 : 0;
  EXPECT_EQ(closedFirst, 0u) << "a normal request waited behind peers that read nothing";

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
  for (int i = 0; i < 6000 && !replied; ++i) std::this_thread::sleep_for(10ms);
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

TEST_F(SlowPeerTest, PeersThatNeverReadCompressedAnswersHoldNoRequestThread) {
  // Far more of them than the pool has threads: their answers go out from
  // the file's compressed copy, made once, and wait without a thread.
  constexpr int kSilent = 600;
  // A socket that takes little, so that every answer soon finds its peer
  // slow, without compressing megabytes for each first; bytes that do not
  // compress, so that little work fills the buffers.
  hs::Limits limits;
  limits.SendBuffer = 16 * 1024;
  hs::SetLimits(limits);
  WriteFile(root_ + "/noise.bin", RandomBytes(1024 * 1024, 5));
  WriteFile(root_ + "/small.txt", "hello");
  fulgo::THttpSysServer server;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < static_cast<rlim_t>(4 * kSilent + 200))
    GTEST_SKIP() << "descriptor limit " << limit.rlim_cur << " too low for " << kSilent << " peers";
  // All of them under way at once, whatever the memory for compressed
  // answers allows by default.
  const int answers = fulgo::CompressedAnswerLimit();
  fulgo::SetCompressedAnswerLimit(kSilent);
  StartFiles(server, true);

  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    int fd = SilentClient(port_, GzipGet("/files/noise.bin"));
    ASSERT_GE(fd, 0) << "peer " << i;
    silent.push_back(fd);
  }
  // Every answer has begun.
  EXPECT_TRUE(AllReadable(silent, 60s)) << "some compressed answers never began";

  const auto asked = std::chrono::steady_clock::now();
  Client normal(port_, 60000);
  normal.Send(Get("/files/small.txt"));
  loopback::Answer answer = normal.Read();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(answer.Status, 200) << "a normal request waited behind peers that read nothing";
  EXPECT_EQ(answer.Body, "hello");
  // Their send timeout is two minutes: a wait behind them would take that.
  EXPECT_LT(took, 20s);
  for (int fd : silent) ::close(fd);
  fulgo::SetCompressedAnswerLimit(answers);
}

TEST_F(SlowPeerTest, ACompressedAnswerReachesASlowReaderWhole) {
  // The answer is produced in turns as the peer reads: whatever the turns,
  // the stream decompresses to the file, chunked or ended by the close.
  const std::string text = RandomText(3 * 1024 * 1024 + 11, 6);
  WriteFile(root_ + "/big.txt", text);
  fulgo::THttpSysServer server;
  StartFiles(server, true);
  for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
    SCOPED_TRACE(version);
    int fd = SilentClient(port_, GzipGet("/files/big.txt", version));
    ASSERT_GE(fd, 0);
    std::string received;
    char buffer[8192];
    int reads = 0;
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
      // Slow at first, so that the answer stops for room several times.
      if (++reads < 60) std::this_thread::sleep_for(3ms);
    }
    ::close(fd);
    bool chunked = false;
    const std::string body = BodyOf(received, &chunked);
    EXPECT_EQ(chunked, std::string(version) == "HTTP/1.1");
    EXPECT_TRUE(Gunzip(body) == text) << "of " << received.size() << " bytes received";
  }
}

// Counts the lines a server logs that hold `what`.
class CountingLog : public fulgo::ILogEngine {
 public:
  explicit CountingLog(std::string what) : what_(std::move(what)) {}
  void LogMessage(std::string_view message) override {
    if (message.find(what_) != std::string_view::npos) ++count;
  }
  std::atomic<int> count{0};

 private:
  std::string what_;
};

TEST_F(SlowPeerTest, AnswersWaitingForTheirPeersEndQuietlyWhenTheServerStopsAndStartsAgainAtOnce) {
  // Compressed answers that wait for room are ended by the stop; a start
  // right after it must not take them for its own and go on producing
  // them into requests that are gone.
  constexpr int kWaiting = 60;
  hs::Limits limits;
  limits.SendBuffer = 16 * 1024;
  hs::SetLimits(limits);
  WriteFile(root_ + "/noise.bin", RandomBytes(1024 * 1024, 11));
  fulgo::THttpSysServer server;
  auto log = std::make_shared<CountingLog>("Exception on process requesting");
  server.Dispatcher().SetLogEngine(log);
  StartFiles(server, true);
  for (int round = 0; round < 3; ++round) {
    std::vector<int> waiting;
    for (int i = 0; i < kWaiting; ++i) {
      int fd = SilentClient(port_, GzipGet("/files/noise.bin"));
      ASSERT_GE(fd, 0);
      waiting.push_back(fd);
    }
    ASSERT_TRUE(AllReadable(waiting, 60s)) << "some compressed answers never began";
    std::this_thread::sleep_for(200ms);
    server.Stop();
    server.Start();
    std::this_thread::sleep_for(1s);
    for (int fd : waiting) ::close(fd);
  }
  EXPECT_EQ(log->count, 0) << "turns of the stopped server's answers ran in the new one";
}

TEST_F(SlowPeerTest, StopEndsTheAnswersStillGoingOut) {
  // A download at about 200 KB/s: an answer given in full (a file) and one
  // still being produced (compressed) both end with the server's stop. The
  // waits are for progress and generous; what tells a stop that ends the
  // answers from one that waits for them is how much came and the pool's
  // wait for requests, made far longer than any of them.
  WriteFile(root_ + "/big.bin", RandomBytes(16 * 1024 * 1024, 7));
  WriteFile(root_ + "/big.txt", RandomText(24 * 1024 * 1024, 8));
  struct Case {
    const char* Request;
    std::size_t Whole;  // at least this much would come without the stop
  };
  const Case cases[] = {{"GET /files/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 16u << 20},
                        {"GET /files/big.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n", 4u << 20}};
  constexpr auto kProgress = 120s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Request);
    fulgo::THttpSysServer server;
    server.ThreadPool().SetStopTimeout(600000);
    StartFiles(server, true);
    int fd = SilentClient(port_, c.Request);
    ASSERT_GE(fd, 0);
    std::size_t got = 0;
    char buffer[20000];
    // Reads, slowly or at once, until the connection ends, `enough` bytes
    // came or the span passes: whether it ended.
    auto readUntil = [&](std::chrono::milliseconds span, std::size_t enough, bool slowly) {
      const auto until = std::chrono::steady_clock::now() + span;
      while (std::chrono::steady_clock::now() < until && got < enough) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;  // ended
        if (n > 0) got += static_cast<std::size_t>(n);
        if (slowly || n <= 0) std::this_thread::sleep_for(slowly ? 100ms : 5ms);
      }
      return false;
    };
    // The download is under way: some of it came, and it goes on.
    EXPECT_FALSE(readUntil(kProgress, 200000, true)) << "ended before the stop";
    ASSERT_GE(got, 200000u) << "the download did not begin";
    const auto stopped = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 60s) << "the stop waited for the download";
    // What the socket holds already may still come; then the end, long
    // before the whole answer.
    EXPECT_TRUE(readUntil(kProgress, c.Whole, false)) << "still streaming after the stop";
    EXPECT_LT(got, c.Whole);
    ::close(fd);
  }
}


// zlib's stream of `text` (window bits 31: gzip, 15: zlib) in one piece.
std::string Compress(const std::string& text, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const bool ended = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(z.total_out);
  deflateEnd(&z);
  return ended ? out : std::string();
}

// A client that reads steadily but slowly through a small receive window,
// as a phone on a weak network does, until the connection ends, an answer
// on a connection kept open (`closes` false) is whole by its framing, or
// `deadline` passes.
struct SlowRead {
  std::string Received;
  bool Reset = false;  // the connection ended by a reset
  bool Ended = false;  // by the server's close (or reset)
};

SlowRead ReadSlowly(std::uint16_t port, const std::string& request, bool closes,
                    std::chrono::steady_clock::time_point deadline) {
  SlowRead result;
  const int fd = loopback::ConnectAndSend(port, request, 16 * 1024, 5);
  if (fd < 0) {
    result.Reset = true;
    return result;
  }
  std::size_t bodyStart = std::string::npos;
  std::optional<std::size_t> length;
  bool chunked = false;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) {
      result.Ended = true;
      break;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      result.Ended = result.Reset = true;
      break;
    }
    result.Received.append(buffer, static_cast<std::size_t>(n));
    if (bodyStart == std::string::npos) {
      const std::size_t end = result.Received.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      bodyStart = end + 4;
      std::string head = result.Received.substr(0, end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      chunked = head.find("transfer-encoding: chunked") != std::string::npos;
      if (std::size_t at = head.find("content-length: "); at != std::string::npos)
        length = std::stoull(head.substr(at + 16));
    }
    // A kept-alive answer is whole by its framing; others end with the close.
    const std::string_view received = result.Received;
    const bool whole = (length && received.size() - bodyStart >= *length) ||
                       (chunked && received.size() >= bodyStart + 5 && received.ends_with("\r\n0\r\n\r\n"));
    if (whole && !closes) break;
    // About a megabyte a second at most: the server's side fills up.
    std::this_thread::sleep_for(4ms);
  }
  ::close(fd);
  return result;
}

TEST_F(SlowPeerTest, AClosingAnswerWhosePeerStopsReadingEndsAfterTheSendTimeout) {
  // The whole answer fits in the kernel's buffers, so the connection waits
  // to close with the answer still unacknowledged: a peer that reads no
  // more must not hold it beyond the send timeout.
  hs::Limits limits;
  limits.SendTimeout = 2s;
  hs::SetLimits(limits);
  const std::string body = RandomBytes(256 * 1024, 10);
  loopback::Receiver receiver;
  ASSERT_EQ(receiver.Add("http://127.0.0.1:" + std::to_string(port_) + "/"), hs::NO_ERROR);
  std::atomic<bool> replied{false};
  receiver.Serve([&](loopback::Exchange& e) {
    e.Reply(200, body);
    replied = true;
  });
  int fd = SilentClient(port_, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 6000 && !replied; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(replied);
  // Seen without reading, which would let the answer go on.
  pollfd p{fd, POLLRDHUP, 0};
  ::poll(&p, 1, static_cast<int>((limits.SendTimeout + 20s).count()));
  EXPECT_TRUE(p.revents & (POLLRDHUP | POLLHUP | POLLERR)) << "still open long after the send timeout";
  ::close(fd);
}

TEST_F(SlowPeerTest, EveryFramingAndEncodingReachesASlowSmallWindowReaderWhole) {
  // Every way an answer is framed (declared length, chunks, the close),
  // plain and compressed both ways, on kept-alive connections and ones
  // that close after the answer: the reader gets the whole file, and a
  // closing connection ends with its close, not a reset.
  const std::string text = RandomText(6 * 1024 * 1024 + 7, 9);
  WriteFile(root_ + "/big.txt", text);
  const std::map<std::string, std::string> encoded = {
      {"identity", text}, {"gzip", Compress(text, 31)}, {"deflate", Compress(text, 15)}};
  ASSERT_FALSE(encoded.at("gzip").empty());
  fulgo::THttpSysServer server;
  // /made/length/<coding>: an answer made in memory, encoded by the module
  // itself, with its length declared. /made/stream: written in pieces
  // without a length, so chunked or ended by the close.
  auto made = serverfixture::Module(serverfixture::Base(port_, "/made"), [&](fulgo::THttpServerContext& c) {
    auto& response = c.Response();
    const std::string path = c.Request().Uri().Path();
    response.SetStatusCode(200);
    if (path.starts_with("/made/length/")) {
      const std::string coding = path.substr(13);
      const std::string& body = encoded.at(coding);
      if (coding != "identity") response.SetContentEncoding(coding);
      response.SetContentLength(static_cast<std::int64_t>(body.size()));
      for (std::size_t at = 0; at < body.size(); at += 256 * 1024)
        response.Content().WriteBytes(std::string_view(body).substr(at, 256 * 1024));
    } else {
      for (std::size_t at = 0; at < text.size(); at += 256 * 1024)
        response.Content().WriteBytes(std::string_view(text).substr(at, 256 * 1024));
    }
    response.Close();
  });
  made->AddMiddleware(std::make_shared<fulgo::TCompressMiddleware>());
  server.AddModule(std::move(made));
  StartFiles(server, true);

  struct Case {
    std::string Request;
    std::string Coding;
    std::string Framing;  // "length", "chunked" or "close"
    bool Closes;
  };
  std::vector<Case> cases;
  const struct {
    const char* Version;
    const char* Extra;
    bool Closes;
  } connections[] = {{"HTTP/1.1", "", false}, {"HTTP/1.1", "Connection: close\r\n", true}, {"HTTP/1.0", "", true}};
  for (const auto& connection : connections)
    for (const std::string coding : {"identity", "gzip", "deflate"}) {
      const bool http10 = std::string_view(connection.Version) == "HTTP/1.0";
      const std::string head = std::string(" ") + connection.Version + "\r\nHost: 127.0.0.1\r\n" + connection.Extra +
                               (coding == "identity" ? "" : "Accept-Encoding: " + coding + "\r\n") + "\r\n";
      const std::string unbounded = http10 ? "close" : "chunked";
      cases.push_back({"GET /files/big.txt" + head, coding, coding == "identity" ? "length" : unbounded,
                       connection.Closes});
      cases.push_back({"GET /made/length/" + coding + head, coding, "length", connection.Closes});
      cases.push_back({"GET /made/stream" + head, coding, unbounded, connection.Closes});
    }

  // All at once, each on its own thread: the time is bounded by the
  // slowest, not the sum.
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  std::vector<SlowRead> reads(cases.size());
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < cases.size(); ++i)
    readers.emplace_back([&, i] { reads[i] = ReadSlowly(port_, cases[i].Request, cases[i].Closes, deadline); });
  for (auto& reader : readers) reader.join();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const SlowRead& read = reads[i];
    SCOPED_TRACE(c.Request);
    const std::size_t end = read.Received.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << "no head";
    std::string head = read.Received.substr(0, end);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool hasLength = head.find("content-length: ") != std::string::npos;
    bool chunked = false;
    std::string body = BodyOf(read.Received, &chunked);
    EXPECT_EQ(chunked ? "chunked" : hasLength ? "length" : "close", c.Framing);
    if (c.Coding == "gzip") body = Gunzip(body);
    if (c.Coding == "deflate") {
      std::string inflated;
      body = testutil::Inflate(body, 15, inflated) ? inflated : std::string();
    }
    EXPECT_TRUE(body == text) << "of " << read.Received.size() << " bytes received, the body gave " << body.size()
                              << " of " << text.size() << (read.Reset ? "; the connection was reset" : "");
    EXPECT_FALSE(read.Reset) << "the connection was reset";
    if (c.Closes) {
      EXPECT_TRUE(read.Ended) << "the connection stayed open";
    }
  }
}

}  // namespace
