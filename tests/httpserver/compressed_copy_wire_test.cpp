// Compressed copies of static files as a client meets them, told only by
// the bytes on the wire, their order and, where a fault costs seconds,
// their time: a copy's maker whose client leaves, a copy's first bytes, a
// file that changes under its copy, clients that half-close, the temporary
// folder's bytes, and fresh copies beside silent readers of files too large
// to copy. The server is the static module with the compression middleware
// on loopback; what a copy costs is measured against zlib in the same run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "httpserver/compressed_copies.h"
#include "httpserver/logger.h"
#include "httpserver/middleware_compress.h"
#include "httpserver/module_static.h"
#include "crc_collision.h"
#include "platform/httpsys/http_api.h"
#include "tests/common/coarse_clock.h"
#include "tests/common/inflate.h"
#include "tests/httpsys/server_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;
// What the cache of copies may keep in the temporary folder, and the size
// of file above which no copy is made (the answer is compressed as sent).
constexpr std::size_t kCopyBudget = 256 * kMiB;
constexpr std::size_t kTooLargeToCopy = 300 * kMiB;
// Silent readers of a file too large to copy: more of them than there are
// compressors for answers that compress as they send.
constexpr int kSilentReaders = 250;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Text of random words, `size` bytes: a mebibyte of them repeated with a
// different first word each time, which costs zlib as much per byte as
// random words throughout (its window is 32 KiB) and is quick to make.
std::string Text(std::size_t size, unsigned seed) {
  const std::string block = loopback::RandomText(std::min(size, kMiB), seed);
  std::string text;
  text.reserve(size);
  for (unsigned n = 0; text.size() < size; ++n) text += std::to_string(n) + block;
  text.resize(size);
  return text;
}

// Bytes that do not compress: a copy is as long as its file.
std::string Noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t at = 0; at < size; at += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&bytes[at], &x, std::min<std::size_t>(8, size - at));
  }
  return bytes;
}

// The seconds zlib takes on this thread for the gzip stream of `bytes` at
// the level the server uses.
double CompressOnce(const std::string& bytes) {
  const auto start = Clock::now();
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(256 * 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    result = deflate(&z, Z_FINISH);
  }
  deflateEnd(&z);
  return Seconds(Clock::now() - start);
}

// What making the whole copy costs here and now: the quicker of two tries,
// since a busy moment makes one look far longer than the server's making
// will be, which would let a server that waits for the whole copy pass.
double CompressSeconds(const std::string& bytes) { return std::min(CompressOnce(bytes), CompressOnce(bytes)); }

// The processor time of a clock (this thread's, the whole process's), in
// seconds.
double CpuSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
// That of the process's other threads: the server's, beside a client that
// reads on this one.
double OtherThreadsCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

// The processor time the gzip stream of `bytes` takes at the server's
// level: what an answer that compresses the file again costs at least.
double CompressCpuSeconds(const std::string& bytes) {
  const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  CompressOnce(bytes);
  return CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
}

std::string Request(const std::string& path, const std::string& encoding, bool close = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (encoding.empty() ? "" : "Accept-Encoding: " + encoding + "\r\n") + (close ? "Connection: close\r\n" : "") +
         "\r\n";
}

// An answer as read from the wire.
struct Answer {
  int Status = 0;                 // 0: no whole head came
  std::string Head;               // lower case
  std::string Body;               // chunks joined
  bool Whole = false;             // its framing ended
  bool Reset = false;             // the connection ended by a reset
  double FirstBodyByte = -1;      // seconds after the request, -1 when none came
  double Done = -1;               // seconds after the request when it was whole
  std::size_t Received = 0;       // bytes on the wire
};

// Where a chunked body stands: the bytes of the chunks so far, and whether
// its last chunk came.
bool Dechunk(const std::string& raw, std::string* joined) {
  joined->clear();
  std::size_t at = 0;
  for (;;) {
    const std::size_t line = raw.find("\r\n", at);
    if (line == std::string::npos) return false;
    const std::size_t size = std::strtoul(raw.c_str() + at, nullptr, 16);
    if (size == 0) return raw.compare(line, 4, "\r\n\r\n") == 0;
    if (line + 2 + size + 2 > raw.size()) return false;
    joined->append(raw, line + 2, size);
    at = line + 2 + size + 2;
  }
}

struct ReadLimits {
  std::chrono::milliseconds Deadline = 60s;  // from the request
  std::chrono::milliseconds Silence = 0ms;   // gives up after so long without a byte (0: never)
  std::chrono::milliseconds DropAfter = 0ms; // leaves so long after the first body byte (0: never)
};

// Reads one answer on `fd` (whose request was sent at `asked`) until its
// framing ends it, the connection ends or a limit passes.
Answer ReadAnswer(int fd, Clock::time_point asked, const ReadLimits& limits = {}) {
  Answer answer;
  std::string raw;
  std::size_t bodyAt = std::string::npos;
  long long length = -1;
  bool chunked = false;
  auto lastByte = Clock::now();
  std::string buffer(256 * 1024, '\0');
  std::size_t checkedChunks = 0;
  for (;;) {
    const auto now = Clock::now();
    if (now - asked > limits.Deadline) break;
    if (limits.Silence.count() > 0 && now - lastByte > limits.Silence) break;
    if (limits.DropAfter.count() > 0 && answer.FirstBodyByte >= 0 &&
        Seconds(now - asked) - answer.FirstBodyByte > std::chrono::duration<double>(limits.DropAfter).count())
      break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      answer.Reset = n < 0;
      // Ended by the close: whole when nothing else frames it.
      if (n == 0 && bodyAt != std::string::npos && length < 0 && !chunked) {
        answer.Body = raw.substr(bodyAt);
        answer.Whole = true;
        answer.Done = Seconds(Clock::now() - asked);
      }
      break;
    }
    lastByte = Clock::now();
    answer.Received += static_cast<std::size_t>(n);
    raw.append(buffer.data(), static_cast<std::size_t>(n));
    if (bodyAt == std::string::npos) {
      const std::size_t end = raw.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      bodyAt = end + 4;
      answer.Head = raw.substr(0, end);
      for (char& c : answer.Head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (answer.Head.rfind("http/1.", 0) == 0) answer.Status = std::atoi(answer.Head.c_str() + 9);
      chunked = answer.Head.find("transfer-encoding: chunked") != std::string::npos;
      if (const std::size_t at = answer.Head.find("content-length: "); at != std::string::npos)
        length = std::atoll(answer.Head.c_str() + at + 16);
    }
    if (raw.size() > bodyAt && answer.FirstBodyByte < 0) answer.FirstBodyByte = Seconds(Clock::now() - asked);
    bool whole = false;
    if (length >= 0) {
      whole = raw.size() - bodyAt >= static_cast<std::size_t>(length);
      if (whole) answer.Body = raw.substr(bodyAt, static_cast<std::size_t>(length));
    } else if (chunked && raw.size() >= checkedChunks + 5 && raw.ends_with("\r\n0\r\n\r\n")) {
      checkedChunks = raw.size();
      whole = Dechunk(raw.substr(bodyAt), &answer.Body);
    }
    if (whole) {
      answer.Whole = true;
      answer.Done = Seconds(Clock::now() - asked);
      break;
    }
  }
  if (!answer.Whole) answer.Body.clear();
  return answer;
}

// The content of a whole answer, decoded as its head says; "<undecodable>"
// when it is not a whole stream of its encoding.
std::string Decoded(const Answer& answer) {
  const std::size_t at = answer.Head.find("content-encoding: ");
  const std::string encoding = at == std::string::npos ? "" : answer.Head.substr(at + 18, answer.Head.find("\r\n", at) - at - 18);
  if (encoding.empty()) return answer.Body;
  std::string out;
  if (!testutil::Inflate(answer.Body, encoding == "gzip" ? 31 : 15, out)) return "<undecodable>";
  return out;
}

// What a failed comparison of long texts says.
std::string Differs(const std::string& got, const std::string& expected) {
  if (got == expected) return "the same";
  const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  return std::to_string(got.size()) + " bytes instead of " + std::to_string(expected.size()) + ", first difference at " +
         std::to_string(mismatch.first - got.begin());
}

// Calls `each` with the link in /proc and the target of every descriptor
// this process holds.
void ForEachDescriptor(const std::function<void(const std::string& link, const std::string& target)>& each) {
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      char target[4096];
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0) each(link, std::string(target, static_cast<std::size_t>(n)));
    }
    ::closedir(dir);
  }
}

// The bytes of the files in `folder` (named, or unnamed but open in this
// process), each counted once: what the folder holds for the server.
std::size_t FolderBytes(const std::string& folder) {
  static std::set<std::pair<dev_t, ino_t>>* seen;
  static std::size_t* total;
  std::set<std::pair<dev_t, ino_t>> files;
  std::size_t bytes = 0;
  seen = &files;
  total = &bytes;
  ::nftw(
      folder.c_str(),
      [](const char*, const struct stat* st, int type, FTW*) {
        if (type == FTW_F && seen->insert({st->st_dev, st->st_ino}).second)
          *total += static_cast<std::size_t>(st->st_blocks) * 512;
        return 0;
      },
      16, FTW_PHYS);
  ForEachDescriptor([&](const std::string& link, const std::string& target) {
    struct stat st {};
    if (target.starts_with(folder + "/") && ::stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        files.insert({st.st_dev, st.st_ino}).second)
      bytes += static_cast<std::size_t>(st.st_blocks) * 512;
  });
  return bytes;
}

// Whether this process holds an unnamed file in `folder` whose bytes are a
// whole gzip stream of `text`: a copy of it, kept or sent.
bool HoldsCopyOf(const std::string& folder, const std::string& text) {
  bool found = false;
  ForEachDescriptor([&](const std::string& link, const std::string& target) {
    if (!target.starts_with(folder + "/#")) return;
    std::ifstream file(link, std::ios::binary);
    std::ostringstream read;
    read << file.rdbuf();
    const std::string bytes = std::move(read).str();
    std::string out;
    if (testutil::Inflate(bytes, 31, out) && out == text) found = true;
  });
  return found;
}

// The unnamed files in `folder` this process holds, each counted once: the
// copies kept and those being sent.
std::size_t CopiesIn(const std::string& folder) {
  std::set<std::pair<dev_t, ino_t>> files;
  ForEachDescriptor([&](const std::string& link, const std::string& target) {
    struct stat st {};
    if (target.starts_with(folder + "/#") && ::stat(link.c_str(), &st) == 0) files.insert({st.st_dev, st.st_ino});
  });
  return files.size();
}

// Whether a copy in `folder` has been written as far as `offset`: the
// folder's blocks are reserved for it ahead, and read as zeros until then,
// which no 4 KiB of a compressed text are.
bool CopyMadeTo(const std::string& folder, std::size_t offset) {
  bool made = false;
  ForEachDescriptor([&](const std::string& link, const std::string& target) {
    if (made || !target.starts_with(folder + "/#")) return;
    const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char bytes[4096];
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(offset));
    ::close(fd);
    made = n > 0 && std::any_of(bytes, bytes + n, [](char c) { return c != 0; });
  });
  return made;
}

// Waits a while for `what` to come true, as an answer that has ended lets
// go of its copy on the server's threads.
bool Eventually(const std::function<bool()>& what, Clock::duration within = 10s) {
  for (const auto end = Clock::now() + within; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (what()) return true;
  return what();
}

// Files this process holds open that nobody can open by name any more,
// outside `folder`: where copies would go when not in the folder given.
std::vector<std::string> UnnamedFilesOutside(const std::string& folder) {
  std::vector<std::string> found;
  ForEachDescriptor([&](const std::string&, const std::string& path) {
    if (path.starts_with("/") && path.ends_with(" (deleted)") && !path.starts_with(folder + "/"))
      found.push_back(path);
  });
  return found;
}

// The threads of this process, other than the caller, that were ready to
// run (state R) at nearly every look over `span`: threads that spin. On a
// busy machine a spinning thread gets a fraction of a processor, but it is
// always ready to run; a thread at rest never is.
std::vector<std::string> SpinningThreads(std::chrono::milliseconds span) {
  std::map<std::string, int> ready;
  int looks = 0;
  const std::string self = std::to_string(::gettid());
  for (const auto end = Clock::now() + span; Clock::now() < end; ++looks) {
    if (DIR* dir = ::opendir("/proc/self/task")) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        std::ifstream stat("/proc/self/task/" + tid + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (name) state ...: the name may hold spaces and parentheses.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') ++ready[tid];
      }
      ::closedir(dir);
    }
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> spinning;
  for (const auto& [tid, count] : ready)
    if (count >= looks * 4 / 5) spinning.push_back(tid);
  return spinning;
}

// A file system whose every change has the time the test sets: a save
// keeps the file's identity whatever bytes it writes, as one of the same
// size within the file system's tick does.
std::atomic<std::int64_t> g_setChangeNs{0};
bool ChangedAtTheSetTime(int fd, fulgo::TFileIdentity* identity) {
  if (!fulgo::IdentityOf(fd, identity)) return false;
  identity->ChangedSec = g_setChangeNs / 1'000'000'000;
  identity->ChangedNsec = g_setChangeNs % 1'000'000'000;
  return true;
}

// Every line the server logs.
class KeptLog : public fulgo::ILogEngine {
 public:
  void LogMessage(std::string_view message) override {
    std::lock_guard lock(FLock);
    FLines.emplace_back(message);
  }
  bool Names(const std::string& what) {
    std::lock_guard lock(FLock);
    return std::any_of(FLines.begin(), FLines.end(), [&](const std::string& l) { return l.find(what) != l.npos; });
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

// A tmpfs of its own at a fresh folder while alive (needs root or
// CAP_SYS_ADMIN); Error() says why not.
class Tmpfs {
 public:
  Tmpfs(const std::string& options, bool readOnly) {
    char folder[] = "/tmp/qor-copyfs-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      error_ = std::string("no folder: ") + std::strerror(errno);
      return;
    }
    path_ = folder;
    if (::mount("tmpfs", folder, "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0) {
      error_ = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) +
               "): the test needs root or CAP_SYS_ADMIN";
      return;
    }
    mounted_ = true;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
  bool mounted_ = false;
};

// Gives the cache back the budget it had as the test ends.
struct RestoreBudget {
  explicit RestoreBudget(fulgo::TCompressedCopies& copies) : Copies(copies), Budget(copies.Budget()) {}
  ~RestoreBudget() { Copies.SetBudget(Budget); }
  fulgo::TCompressedCopies& Copies;
  int64_t Budget;
};

class CompressedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = loopback::FreePort();
    char root[] = "/tmp/qor-copyroot-XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    root_ = root;
    // The server's temporary folder is one of the test's, so that what it
    // holds there can be seen.
    char temp[] = "/tmp/qor-copytemp-XXXXXX";
    ASSERT_NE(::mkdtemp(temp), nullptr);
    temp_ = temp;
    if (const char* old = std::getenv("TMPDIR")) oldTmpdir_ = old;
    ::setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    server_.reset();
    if (oldTmpdir_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    for (const std::string& name : files_) ::unlink((root_ + "/" + name).c_str());
    ::rmdir(root_.c_str());
    ::nftw(temp_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }

  // The server's temporary folder from now on (before Start).
  void UseTemporaryFolder(const std::string& folder) { ::setenv("TMPDIR", folder.c_str(), 1); }

  void Write(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
    ::close(fd);
    if (std::find(files_.begin(), files_.end(), name) == files_.end()) files_.push_back(name);
  }

  // A text file of kTooLargeToCopy bytes that takes little room: words at
  // its start (as far as a silent reader gets), then a hole.
  void WriteTooLargeToCopy(const std::string& name) {
    Write(name, Text(4 * kMiB, 99));
    ASSERT_EQ(::truncate((root_ + "/" + name).c_str(), static_cast<off_t>(kTooLargeToCopy)), 0);
  }

  void Start(const std::shared_ptr<fulgo::ILogEngine>& log = nullptr) {
    server_ = std::make_unique<fulgo::THttpSysServer>();
    // A turn that never ends must not hold the test's end for long.
    server_->ThreadPool().SetStopTimeout(5000);
    if (log) server_->Dispatcher().SetLogEngine(log);
    auto module = std::make_unique<fulgo::TStaticModule>(serverfixture::Base(port_, "/files"), root_);
    module->SetFolderUrlMode(fulgo::TFolderUrlMode::NoRedirect);
    module->AddMiddleware(std::make_shared<fulgo::TCompressMiddleware>());
    server_->AddModule(std::move(module));
    server_->Start();
  }

  // A client that has sent its request, with a large receive window (it
  // reads when the test reads); -1 when that failed.
  int Ask(const std::string& request) { return loopback::ConnectAndSend(port_, request, 1 << 20, 0); }

  // One answer on a fresh connection.
  Answer Fetch(const std::string& name, const std::string& encoding, const ReadLimits& limits = {}) {
    const auto asked = Clock::now();
    const int fd = Ask(Request("/files/" + name, encoding));
    if (fd < 0) return {};
    Answer answer = ReadAnswer(fd, asked, limits);
    ::close(fd);
    return answer;
  }

  // `count` clients that ask for `name` with gzip and read nothing, once
  // the answers that begin have begun (their number stays the same for a
  // second); empty when the descriptors do not allow them.
  std::vector<int> SilentReaders(const std::string& name, int count, int* begun = nullptr) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < static_cast<rlim_t>(4 * count + 200)) return {};
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
      const int fd = loopback::SilentClient(port_, Request("/files/" + name, "gzip", false));
      if (fd >= 0) fds.push_back(fd);
    }
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    int seen = 0;
    auto grew = Clock::now();
    for (const auto end = Clock::now() + 60s; Clock::now() < end && Clock::now() - grew < 1s;) {
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (auto& p : polled)
        if (p.revents != 0) {
          p.fd = -1;
          ++seen;
          grew = Clock::now();
        }
    }
    if (begun) *begun = seen;
    return fds;
  }

  static void Leave(std::vector<int>& fds, bool reset = true) {
    for (int fd : fds) {
      if (reset) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(fd);
    }
    fds.clear();
  }

  std::uint16_t port_ = 0;
  std::string root_;
  std::string temp_;
  std::string oldTmpdir_;
  std::vector<std::string> files_;
  std::unique_ptr<fulgo::THttpSysServer> server_;
};

TEST_F(CompressedCopyTest, AMakerWhoseClientLeavesWhileAnotherWaitsForTheCopyLeavesTheWaiterWholeAndTheServerIdle) {
  // Silent readers of a file too large to copy hold every compressor (as
  // far as answers hold one while their client reads nothing); a client
  // asks for a fresh copy, which must then wait, and a second for the
  // same; the first leaves. Once the readers go, the second gets its whole
  // answer, and the server rests: nothing spins on the copy left behind.
  WriteTooLargeToCopy("huge.txt");
  Start();
  struct Case {
    const char* Name;
    bool Reset;
  };
  unsigned seed = 1;
  for (const Case& c : {Case{"by FIN", false}, Case{"by reset", true}}) {
    SCOPED_TRACE(std::string("the maker's client leaves ") + c.Name);
    const std::string name = "copy" + std::to_string(seed) + ".txt";
    const std::string text = Text(2 * kMiB, seed++);
    Write(name, text);
    int begun = 0;
    std::vector<int> silent = SilentReaders("huge.txt", kSilentReaders, &begun);
    if (silent.empty()) GTEST_SKIP() << "the descriptor limit is too low for " << kSilentReaders << " readers";
    SCOPED_TRACE(std::to_string(begun) + " of the silent readers' answers began");
    std::vector<int> maker{Ask(Request("/files/" + name, "gzip"))};
    ASSERT_GE(maker[0], 0);
    std::this_thread::sleep_for(500ms);  // its copy is begun or waits
    const auto asked = Clock::now();
    const int waiter = Ask(Request("/files/" + name, "gzip"));
    ASSERT_GE(waiter, 0);
    std::this_thread::sleep_for(500ms);  // it waits for that copy
    Leave(maker, c.Reset);
    std::this_thread::sleep_for(300ms);
    Leave(silent);
    const Answer answer = ReadAnswer(waiter, asked, {.Deadline = 30s});
    // At rest, no thread of the server is ever ready to run (the waiter is
    // still there: a turn that spins for it would stop when it left).
    std::this_thread::sleep_for(1s);
    const std::vector<std::string> spinning = SpinningThreads(2s);
    ::close(waiter);
    EXPECT_TRUE(spinning.empty()) << spinning.size() << " threads spin at rest, such as " << spinning.front();
    EXPECT_EQ(answer.Status, 200) << "the waiter got no answer (" << answer.Received << " bytes)";
    EXPECT_TRUE(answer.Whole) << answer.Received << " bytes, not whole";
    const std::string got = Decoded(answer);
    EXPECT_TRUE(got == text) << Differs(got, text);
  }
}

TEST_F(CompressedCopyTest, AFreshCopysFirstBytesComeLongBeforeTheWholeCopyAndAClientThatLeavesAndComesBackGetsIt) {
  const std::string text = Text(24 * kMiB, 11);
  Write("fresh.txt", text);
  struct Case {
    const char* Name;
    bool Reset;
    std::string Text;
  };
  const Case cases[] = {{"FIN", false, Text(16 * kMiB, 12)}, {"reset", true, Text(16 * kMiB, 13)}};
  for (const Case& c : cases) Write(std::string("left-") + c.Name + ".txt", c.Text);
  // Past the tick of these saves, the copies are not compared with their
  // files before they are sent.
  const auto saved = Clock::now();
  // What making the whole copy of the text costs here, now.
  const double whole = CompressSeconds(text);
  Start();
  {
    const Answer answer = Fetch("fresh.txt", "gzip", {.Deadline = 120s});
    EXPECT_EQ(answer.Status, 200);
    const std::string got = Decoded(answer);
    EXPECT_TRUE(got == text) << Differs(got, text);
    EXPECT_GE(answer.FirstBodyByte, 0) << "no body came";
    EXPECT_LT(answer.FirstBodyByte, whole / 3)
        << "the first byte came after " << answer.FirstBodyByte << " s; the whole copy takes zlib " << whole << " s";
  }
  // A client that leaves as soon as its answer has begun, by FIN or by
  // reset, then asks again: the copy made for it is finished without it,
  // and the next answer sends that copy instead of compressing the file
  // again. Told by the processor time the server spends on the answer,
  // which a busy machine does not stretch as it stretches the wall clock.
  std::this_thread::sleep_until(saved + 2100ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("the client leaves by ") + c.Name);
    const std::string name = std::string("left-") + c.Name + ".txt";
    const std::string& left = c.Text;
    const double compressing = CompressCpuSeconds(left);
    const auto asked = Clock::now();
    std::vector<int> client{Ask(Request("/files/" + name, "gzip"))};
    ASSERT_GE(client[0], 0);
    const Answer begun = ReadAnswer(client[0], asked, {.Deadline = 60s, .DropAfter = 1ms});
    ASSERT_EQ(begun.Status, 200);
    ASSERT_FALSE(begun.Whole) << "the answer ended before its client left";
    Leave(client, c.Reset);
    EXPECT_TRUE(Eventually([&] { return HoldsCopyOf(temp_, left); }, 60s)) << "the copy was not finished";
    // The server's threads: this one reads the answer into fresh memory.
    const double before = OtherThreadsCpuSeconds();
    const Answer again = Fetch(name, "gzip", {.Deadline = 60s});
    const double cost = OtherThreadsCpuSeconds() - before;
    EXPECT_EQ(again.Status, 200);
    const std::string got = Decoded(again);
    EXPECT_TRUE(got == left) << Differs(got, left);
    EXPECT_LT(cost, compressing / 3) << "the answer cost the server " << cost << " s of processor time; compressing the file costs "
                                     << compressing << " s";
  }
}

TEST_F(CompressedCopyTest, ACopyBeingMadeWhenTheServerStopsEndsWithTheStopAndIsNotKept) {
  // Its making would go on long after the stop, in turns of the process's
  // pool, and keep the copy; a process that ends then leaves those turns
  // queued.
  const std::string text = Text(48 * kMiB, 31);
  Write("stopped.txt", text);
  fulgo::TCompressedCopies& copies = fulgo::TCompressedCopies::Instance();
  // Copies of earlier tests' files go: the text may get the inode of one,
  // whose copy its look-up would let go.
  const int64_t budget = copies.Budget();
  copies.SetBudget(0);
  copies.SetBudget(budget);
  const int64_t before = copies.Held();
  Start();
  const int fd = Ask(Request("/files/stopped.txt", "gzip"));
  ASSERT_GE(fd, 0);
  // The answer has begun: the copy is being made.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  server_->Stop();
  ::close(fd);
  int64_t held = copies.Held();
  for (const auto end = Clock::now() + 20s; held != before && Clock::now() < end; held = copies.Held())
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(held, before) << "the copy was made on after the stop";
}

TEST_F(CompressedCopyTest, ACopyFollowsItsFileThroughEveryChangeMadeAfterItOrWhileItIsMade) {
  // The file changes in place with its time put back (as cp -p or rsync
  // --inplace -t leave it), is cut, grows, is replaced or deleted: after a
  // kept copy of it was made, or while one is being made. Later answers
  // carry the file as it is now, in every encoding, never the old bytes or
  // a copy that mixes old and new.
  enum class Change { InPlace, Truncated, Grown, Replaced, Deleted };
  struct Case {
    const char* Name;
    Change What;
    bool WhileMade;
  };
  const Case cases[] = {
      {"rewritten in place, same size, time put back", Change::InPlace, false},
      {"cut to half, time put back", Change::Truncated, false},
      {"grown, time put back", Change::Grown, false},
      {"replaced by rename, same size and time", Change::Replaced, false},
      {"deleted", Change::Deleted, false},
      {"rewritten in place while its copies are made, time put back", Change::InPlace, true},
      {"cut to half while its copies are made", Change::Truncated, true},
      {"grown while its copies are made", Change::Grown, true},
      {"replaced by rename while its copies are made", Change::Replaced, true},
      {"deleted while its copies are made", Change::Deleted, true},
  };
  Start();
  unsigned seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "changes" + std::to_string(seed) + ".txt";
    const std::string path = root_ + "/" + name;
    // Long enough, while made, that its copy takes a good while.
    const std::size_t size = c.WhileMade ? 4 * kMiB : kMiB;
    const std::string old = Text(size, seed++);
    Write(name, old);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::vector<std::pair<int, Clock::time_point>> underway;
    if (c.WhileMade) {
      for (const char* encoding : {"gzip", "deflate"}) {
        underway.push_back({Ask(Request("/files/" + name, encoding)), Clock::now()});
        ASSERT_GE(underway.back().first, 0);
      }
      // The copies have begun: their first bytes came (the head goes out
      // with them).
      for (auto& [fd, asked] : underway) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1);
      }
    } else {
      for (const char* encoding : {"gzip", "deflate"}) {
        // Made by the first answer, kept for the second.
        for (int i = 0; i < 2; ++i) {
          const Answer answer = Fetch(name, encoding);
          ASSERT_EQ(answer.Status, 200) << encoding;
          ASSERT_TRUE(Decoded(answer) == old) << encoding << ": " << Differs(Decoded(answer), old);
        }
      }
    }
    // The change.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    std::string now;
    const std::string other = Text(size, seed++);
    switch (c.What) {
      case Change::InPlace: {
        now = other;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
        ::close(fd);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
      }
      case Change::Truncated:
        now = old.substr(0, size / 2);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(now.size())), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
      case Change::Grown: {
        now = old + other.substr(0, size / 2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, now.data() + size, size / 2), static_cast<ssize_t>(size / 2));
        ::close(fd);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
      }
      case Change::Replaced:
        now = other;
        Write(name + ".new", now);
        ASSERT_EQ(::utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0), 0);
        ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
        break;
      case Change::Deleted:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        break;
    }
    // An answer under way reads the file as it changes, as any server's
    // would (nginx compresses what it reads): whatever it carries, it is a
    // whole stream of its encoding when its framing ends.
    for (auto& [fd, asked] : underway) {
      const Answer answer = ReadAnswer(fd, asked, {.Deadline = 120s});
      ::close(fd);
      if (answer.Status == 200 && answer.Whole) {
        EXPECT_NE(Decoded(answer), "<undecodable>") << "an answer under way ended by its framing, its stream cut";
      }
    }
    for (const char* encoding : {"gzip", "deflate", ""}) {
      const Answer answer = Fetch(name, encoding);
      if (c.What == Change::Deleted) {
        EXPECT_EQ(answer.Status, 404) << "'" << encoding << "'";
        continue;
      }
      EXPECT_EQ(answer.Status, 200) << "'" << encoding << "'";
      const std::string got = Decoded(answer);
      EXPECT_TRUE(got == now) << "'" << encoding << "': " << (got == old ? "the old bytes" : Differs(got, now));
    }
  }
}

TEST_F(CompressedCopyTest, ATextSavedWithTheSameSizeWithinTheSecondOfAWholeSecondFileSystemIsServedAsItIsNow) {
  // The folder served keeps whole seconds of a change's time: a save of the
  // same size within the second keeps the file's identity, whether it
  // rewrites the file in place or writes a new one renamed over it (which
  // gets the inode number the file had before the last save). Every answer
  // carries the file as it is now, in every encoding, as nginx's do.
  testutil::WholeSecondFileSystem coarse(root_);
  if (!coarse.Error().empty()) GTEST_SKIP() << coarse.Error();
  Start();
  struct Case {
    const char* Name;
    bool Renamed;
  };
  unsigned seed = 100;
  for (const Case& c : {Case{"saved in place", false}, Case{"saved as a new file renamed over it", true}}) {
    SCOPED_TRACE(c.Name);
    const bool tried = testutil::WithinOneSecond([&](int attempt) {
      const std::string name = std::string(c.Renamed ? "renamed" : "in-place") + std::to_string(attempt) + ".js";
      const std::string path = root_ + "/" + name;
      std::vector<std::string> saved{Text(256 * 1024, seed++)};
      Write(name, saved.back());
      struct stat first {};
      EXPECT_EQ(::stat(path.c_str(), &first), 0);
      for (int save = 0; save <= 3; ++save) {
        if (save > 0) {
          saved.push_back(Text(saved.back().size(), seed++));
          Write(c.Renamed ? name + ".new" : name, saved.back());
          if (c.Renamed) {
            EXPECT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
          }
        }
        for (const char* encoding : {"gzip", "deflate"}) {
          const Answer answer = Fetch(name, encoding);
          EXPECT_EQ(answer.Status, 200) << encoding << ", save " << save;
          const std::string got = Decoded(answer);
          const auto served = std::find(saved.begin(), saved.end(), got);
          EXPECT_TRUE(got == saved.back())
              << encoding << ", save " << save << ": "
              << (served != saved.end() ? "the bytes of save " + std::to_string(served - saved.begin())
                                        : Differs(got, saved.back()));
        }
      }
      struct stat last {};
      EXPECT_EQ(::stat(path.c_str(), &last), 0);
      return last.st_ctim.tv_sec == first.st_ctim.tv_sec && last.st_ctim.tv_nsec == 0;
    });
    if (!tried) GTEST_SKIP() << "no attempt of ten saved its file within one second";
  }
}

TEST_F(CompressedCopyTest, ATextSavedWithinTheTickWithOtherBytesOfTheSameCrc32IsServedAsItIsNow) {
  // A save of the same size within the tick of the file's change keeps its
  // identity; the new bytes have the CRC-32 of the old (as anyone who
  // writes the file can make them). Answers within the tick and after it
  // carry the new bytes in every encoding, as nginx's do.
  fulgo::TCompressedCopies::Instance().SetIdentityReader(ChangedAtTheSetTime);
  struct TReader {
    ~TReader() { fulgo::TCompressedCopies::Instance().SetIdentityReader(nullptr); }
  } reader;
  Start();
  struct Case {
    const char* Name;
    bool AfterTheTick;  // no answer comes between the save and the tick's end
  };
  unsigned seed = 140;
  int tried = 0;
  for (const Case& c : {Case{"asked within the tick", false}, Case{"asked after the tick", true}}) {
    SCOPED_TRACE(c.Name);
    const std::string name = "same-crc" + std::to_string(seed) + ".js";
    const std::string old = Text(kMiB, seed++);
    std::string now = old;
    now.replace(1000, 500, Text(500, seed++));
    now = testutil::WithCrc32Of(now, old, 2000);
    ASSERT_EQ(now.size(), old.size());
    ASSERT_EQ(crc32(0, reinterpret_cast<const Bytef*>(now.data()), static_cast<uInt>(now.size())),
              crc32(0, reinterpret_cast<const Bytef*>(old.data()), static_cast<uInt>(old.size())));
    Write(name, old);
    // The file changed now: its tick ends 2 s from now.
    timespec changed{};
    ::clock_gettime(CLOCK_REALTIME, &changed);
    g_setChangeNs = changed.tv_sec * std::int64_t{1'000'000'000} + changed.tv_nsec;
    const auto tick_ends = Clock::now() + 2s;
    for (const char* encoding : {"gzip", "deflate"}) {
      // Made by the first answer, kept for the second.
      for (int i = 0; i < 2; ++i) {
        const Answer answer = Fetch(name, encoding);
        ASSERT_EQ(answer.Status, 200) << encoding;
        ASSERT_TRUE(Decoded(answer) == old) << encoding << ": " << Differs(Decoded(answer), old);
      }
    }
    Write(name, now);
    // A save after the tick keeps no identity on a real file system.
    if (Clock::now() > tick_ends - 300ms) continue;
    ++tried;
    if (c.AfterTheTick) std::this_thread::sleep_until(tick_ends + 100ms);
    for (const char* encoding : {"gzip", "deflate"}) {
      for (int i = 0; i < 2; ++i) {
        const Answer answer = Fetch(name, encoding);
        EXPECT_EQ(answer.Status, 200) << encoding;
        const std::string got = Decoded(answer);
        EXPECT_TRUE(got == now) << encoding << ": " << (got == old ? "the old bytes" : Differs(got, now));
      }
    }
  }
  if (tried == 0) GTEST_SKIP() << "no save came within its tick";
}

TEST_F(CompressedCopyTest, AClientThatHalfClosesAfterItsRequestGetsTheWholeAnswerOfEveryKind) {
  // As `nc -N` and scripts do: the request, then the end of the client's
  // sending side. That is not a client that left: it reads on.
  enum class Kind { Plain, KeptCopy, MakesTheCopy, WaitsForTheCopy, WaitsForACompressor };
  struct Case {
    const char* Name;
    Kind What;
  };
  WriteTooLargeToCopy("huge.txt");
  Start();
  unsigned seed = 40;
  for (const Case& c : {Case{"a plain file", Kind::Plain}, Case{"a kept copy", Kind::KeptCopy},
                        Case{"a copy it makes", Kind::MakesTheCopy},
                        Case{"a copy another answer makes", Kind::WaitsForTheCopy},
                        Case{"a copy that waits for a compressor", Kind::WaitsForACompressor}}) {
    SCOPED_TRACE(c.Name);
    const std::string name = "half" + std::to_string(seed) + ".txt";
    const std::string text = Text(c.What == Kind::WaitsForTheCopy ? 16 * kMiB : 2 * kMiB, seed++);
    Write(name, text);
    const std::string encoding = c.What == Kind::Plain ? "" : "gzip";
    if (c.What == Kind::KeptCopy) {
      ASSERT_TRUE(Decoded(Fetch(name, encoding)) == text) << "the answer that makes the copy";
    }
    std::vector<int> others;
    if (c.What == Kind::WaitsForTheCopy) {
      others.push_back(Ask(Request("/files/" + name, encoding)));
      std::this_thread::sleep_for(200ms);
    }
    if (c.What == Kind::WaitsForACompressor) {
      others = SilentReaders("huge.txt", kSilentReaders);
      if (others.empty()) GTEST_SKIP() << "the descriptor limit is too low for " << kSilentReaders << " readers";
    }
    const auto asked = Clock::now();
    // Kept alive: the end of the answer is its framing.
    const int fd = Ask(Request("/files/" + name, encoding, false));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    if (c.What == Kind::WaitsForACompressor) {
      std::this_thread::sleep_for(1s);
      Leave(others);
    }
    const Answer answer = ReadAnswer(fd, asked, {.Deadline = 60s});
    ::close(fd);
    Leave(others);
    EXPECT_EQ(answer.Status, 200) << answer.Received << " bytes came";
    EXPECT_TRUE(answer.Whole);
    const std::string got = Decoded(answer);
    EXPECT_TRUE(got == text) << Differs(got, text);
  }
}

TEST_F(CompressedCopyTest, CopiesHeldForSlowReadersOfManyFilesStayWithinTheBudget) {
  // Each reader asks for a file of its own and reads nothing: together
  // their copies are more than the cache may keep. Copies being made and
  // copies still going out count as much as kept ones.
  constexpr int kFiles = 20;
  constexpr std::size_t kSize = 15 * kMiB;
  static_assert(kFiles * kSize > kCopyBudget + kSize);
  for (int i = 0; i < kFiles; ++i) Write("noise" + std::to_string(i) + ".txt", Noise(kSize, 60 + i));
  Start();
  std::vector<int> readers;
  for (int i = 0; i < kFiles; ++i) {
    const int fd = loopback::SilentClient(port_, Request("/files/noise" + std::to_string(i) + ".txt", "gzip", false));
    ASSERT_GE(fd, 0);
    readers.push_back(fd);
  }
  // Until every answer has begun (or the time is up), and a while after.
  std::size_t most = 0;
  std::vector<pollfd> polled;
  for (int fd : readers) polled.push_back({fd, POLLIN, 0});
  int begun = 0;
  auto settled = Clock::time_point::max();
  for (const auto end = Clock::now() + 120s; Clock::now() < end && Clock::now() < settled;) {
    most = std::max(most, FolderBytes(temp_));
    if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
    for (auto& p : polled)
      if (p.revents != 0) {
        p.fd = -1;
        if (++begun == kFiles) settled = Clock::now() + 2s;
      }
  }
  EXPECT_EQ(begun, kFiles) << "answers that never began";
  // One copy's worth over the budget at most: a look over the descriptors
  // takes a while, in which a copy let go and the one begun after it may
  // both be counted. (A folder the budget's size shows every moment.)
  EXPECT_LE(most, kCopyBudget + kSize) << "the temporary folder held " << most / kMiB << " MiB";
  Leave(readers);
  std::this_thread::sleep_for(2s);
  EXPECT_LE(FolderBytes(temp_), kCopyBudget) << "after the readers left";
}

TEST_F(CompressedCopyTest, OnAServerThatKeptAndDroppedCopiesTheirBlocksNeverPassTheBudget) {
  // The temporary folder is a tmpfs of the budget's size: a moment at
  // which the copies' blocks would pass the budget makes the copy being
  // begun fail for want of room, and its text is from then on compressed
  // as it is sent: after a whole answer on an idle server, no copy of it
  // is held.
  struct Case {
    const char* Name;
    std::size_t Budget;
    std::size_t Size;
    int Texts;
  };
  const Case cases[] = {
      // Each new copy needs older ones let go.
      {"large texts", 12 * kMiB, 4 * kMiB, 8},
      // Copies a few bytes short of whole blocks, many of them.
      {"small texts", 2 * kMiB, 160 * 1024, 48},
  };
  fulgo::TCompressedCopies& copies = fulgo::TCompressedCopies::Instance();
  const RestoreBudget restore{copies};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tmpfs folder("size=" + std::to_string(c.Budget) + ",mode=0700", false);
    if (!folder.Error().empty()) GTEST_SKIP() << folder.Error();
    UseTemporaryFolder(folder.Path());
    // Copies of earlier servers go.
    copies.SetBudget(0);
    copies.SetBudget(static_cast<int64_t>(c.Budget));
    std::vector<std::string> texts;
    for (int i = 0; i < c.Texts; ++i) {
      texts.push_back(Text(c.Size, 300 + static_cast<unsigned>(i)));
      Write(std::to_string(i) + ".txt", texts.back());
    }
    Start();
    // Asked for one after another, each whole and its copy kept; then two
    // texts rewritten, whose copies are let go at their next answer.
    auto askEach = [&](const std::string& when) {
      for (int i = 0; i < c.Texts; ++i) {
        SCOPED_TRACE(when + ", text " + std::to_string(i));
        const Answer answer = Fetch(std::to_string(i) + ".txt", "gzip");
        ASSERT_EQ(answer.Status, 200);
        ASSERT_TRUE(Decoded(answer) == texts[i]) << Differs(Decoded(answer), texts[i]);
        EXPECT_TRUE(HoldsCopyOf(folder.Path(), texts[i])) << "no copy kept";
      }
    };
    askEach("the first answers");
    for (int i : {0, 1}) {
      texts[i] = Text(c.Size, 400 + static_cast<unsigned>(i));
      Write(std::to_string(i) + ".txt", texts[i]);
    }
    // Readers of every text at once that read once every answer has begun:
    // copies being made and sent beside the kept ones.
    std::vector<int> readers;
    for (int i = 0; i < c.Texts; ++i) {
      const int fd = loopback::SilentClient(port_, Request("/files/" + std::to_string(i) + ".txt", "gzip"));
      ASSERT_GE(fd, 0);
      readers.push_back(fd);
    }
    for (int fd : readers) {
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 60000), 1) << "an answer never began";
    }
    std::vector<Answer> read(readers.size());
    {
      std::vector<std::thread> threads;
      for (std::size_t r = 0; r < readers.size(); ++r)
        threads.emplace_back([&, r] { read[r] = ReadAnswer(readers[r], Clock::now(), {.Deadline = 120s}); });
      for (std::thread& t : threads) t.join();
    }
    for (std::size_t r = 0; r < readers.size(); ++r) {
      ::close(readers[r]);
      EXPECT_TRUE(read[r].Whole && Decoded(read[r]) == texts[r]) << "reader " << r << ": " << Differs(Decoded(read[r]), texts[r]);
    }
    askEach("after the readers");
    server_.reset();
    copies.SetBudget(0);
  }
}

TEST_F(CompressedCopyTest, ATemporaryFolderTooSmallForACopyDoesNotMakeEveryAnswerPayForItAgain) {
  Tmpfs small("size=8m,mode=0700", false);
  if (!small.Error().empty()) GTEST_SKIP() << small.Error();
  UseTemporaryFolder(small.Path());
  // Its copy is larger than the folder.
  const std::string text = Text(16 * kMiB, 70);
  Write("large.txt", text);
  const double whole = CompressSeconds(text);
  Start();
  for (int ask = 1; ask <= 3; ++ask) {
    SCOPED_TRACE("answer " + std::to_string(ask));
    const Answer answer = Fetch("large.txt", "gzip", {.Deadline = 120s});
    EXPECT_EQ(answer.Status, 200);
    const std::string got = Decoded(answer);
    EXPECT_TRUE(got == text) << Differs(got, text);
    // Once the copy could not be kept, no answer tries to make it again
    // before its first byte.
    if (ask > 1) {
      EXPECT_LT(answer.FirstBodyByte, whole / 4)
          << "the first byte came after " << answer.FirstBodyByte << " s; the whole copy takes zlib " << whole << " s";
    }
  }
}

TEST_F(CompressedCopyTest, AReadOnlyTemporaryFolderIsNotSilentlyTradedForAnother) {
  // Root writes into a folder without write permission: a read-only tmpfs
  // then, where one can be mounted.
  std::unique_ptr<Tmpfs> mounted;
  std::string folder = temp_ + "/read-only";
  if (::geteuid() == 0) {
    mounted = std::make_unique<Tmpfs>("size=1m,mode=0755", true);
    if (!mounted->Error().empty()) GTEST_SKIP() << mounted->Error();
    folder = mounted->Path();
  } else {
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
  }
  UseTemporaryFolder(folder);
  const std::string text = Text(2 * kMiB, 80);
  Write("page.txt", text);
  auto log = std::make_shared<KeptLog>();
  Start(log);
  // A reader that reads nothing holds what its answer goes out from.
  const int silent = loopback::SilentClient(port_, Request("/files/page.txt", "gzip", false));
  ASSERT_GE(silent, 0);
  pollfd p{silent, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 60000), 1) << "the answer never began";
  const std::vector<std::string> elsewhere = UnnamedFilesOutside(folder);
  const Answer answer = Fetch("page.txt", "gzip");
  ::close(silent);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_TRUE(Decoded(answer) == text);
  if (!elsewhere.empty()) {
    EXPECT_TRUE(log->Names(folder)) << "copies went to " << elsewhere.front() << " and the log does not say why "
                                    << folder << " was not used";
  }
}

TEST_F(CompressedCopyTest, AFreshCopyBesideSilentReadersOfAFileTooLargeToCopyIsAnsweredPromptly) {
  // The readers' answers are compressed as they are sent; they read
  // nothing and stay. The fresh text is what the preview's clients ask for
  // after each build.
  WriteTooLargeToCopy("huge.txt");
  const std::string text = Text(kMiB, 90);
  Write("fresh.txt", text);
  Start();
  int begun = 0;
  std::vector<int> silent = SilentReaders("huge.txt", kSilentReaders, &begun);
  if (silent.empty()) GTEST_SKIP() << "the descriptor limit is too low for " << kSilentReaders << " readers";
  const Answer answer = Fetch("fresh.txt", "gzip", {.Deadline = 20s});
  Leave(silent);
  EXPECT_EQ(answer.Status, 200) << "no answer in 20 s beside " << kSilentReaders << " silent readers (" << begun
                                << " of their answers began)";
  const std::string got = Decoded(answer);
  EXPECT_TRUE(got == text) << Differs(got, text);
}

TEST_F(CompressedCopyTest, WithAFullBudgetANewCopyLetsGoOnlyTheRoomItNeeds) {
  // Texts that do not compress, asked one after another: the budget holds
  // five copies and the room a sixth is made in. Every new copy lets one
  // go, the least recently used, and a kept text rewritten with new bytes
  // of the same size makes its room with its own old copy.
  constexpr int kKept = 5;
  constexpr int kTexts = 9;
  fulgo::TCompressedCopies& copies = fulgo::TCompressedCopies::Instance();
  const RestoreBudget restore{copies};
  // Copies of earlier servers go.
  copies.SetBudget(0);
  copies.SetBudget(static_cast<int64_t>(kCopyBudget));
  std::vector<std::string> texts;
  for (int i = 0; i < kTexts; ++i) {
    texts.push_back(Noise(kMiB, 500 + static_cast<unsigned>(i)));
    Write("noise" + std::to_string(i) + ".bin", texts.back());
  }
  Start();
  auto ask = [&](int i) {
    const Answer answer = Fetch("noise" + std::to_string(i) + ".bin", "gzip");
    ASSERT_EQ(answer.Status, 200) << "text " << i;
    ASSERT_TRUE(Decoded(answer) == texts[i]) << "text " << i << ": " << Differs(Decoded(answer), texts[i]);
  };
  ask(0);
  ASSERT_TRUE(Eventually([&] { return CopiesIn(temp_) == 1; })) << CopiesIn(temp_) << " copies of one text";
  // What one copy holds, and beside kKept - 1 of them the room a new one
  // reserves (its bound, a few blocks more) but not a copy more.
  const int64_t one = copies.Held();
  copies.SetBudget(kKept * one + 64 * 1024);
  auto holds = [&](int from, int to) {
    std::string missing;
    for (int i = from; i <= to; ++i)
      if (!HoldsCopyOf(temp_, texts[i])) missing.append(" ").append(std::to_string(i));
    return missing;
  };
  for (int i = 1; i < kTexts; ++i) {
    SCOPED_TRACE("after text " + std::to_string(i));
    ask(i);
    const std::size_t expected = std::min(i + 1, kKept);
    Eventually([&] { return CopiesIn(temp_) == expected; });
    EXPECT_EQ(CopiesIn(temp_), expected);
    EXPECT_EQ(holds(std::max(0, i + 1 - kKept), i), "") << "texts without a copy";
  }
  const int last = kTexts - 1;
  texts[last] = Noise(kMiB, 600);
  Write("noise" + std::to_string(last) + ".bin", texts[last]);
  ask(last);
  Eventually([&] { return CopiesIn(temp_) == kKept && HoldsCopyOf(temp_, texts[last]); });
  EXPECT_EQ(CopiesIn(temp_), static_cast<std::size_t>(kKept)) << "after the rewritten text";
  EXPECT_EQ(holds(kTexts - kKept, last), "") << "texts without a copy after the rewritten one";
}

TEST_F(CompressedCopyTest, ATemporaryFolderFullOfCopiesOfDeletedFilesGivesTheirRoomToANewFile) {
  // The folder is a tmpfs smaller than the budget, full of copies. While
  // slow readers hold them all, a new text larger than the room left is
  // compressed as it is sent; that is not remembered. Then the files of
  // the most recently used copies are deleted: the new text gets a copy in
  // their room, and the copy of the text still there, though least
  // recently used, stays.
  Tmpfs folder("size=24m,mode=0700", false);
  if (!folder.Error().empty()) GTEST_SKIP() << folder.Error();
  UseTemporaryFolder(folder.Path());
  fulgo::TCompressedCopies& copies = fulgo::TCompressedCopies::Instance();
  const RestoreBudget restore{copies};
  copies.SetBudget(0);
  copies.SetBudget(static_cast<int64_t>(kCopyBudget));
  constexpr int kOld = 6;
  std::vector<std::string> old;
  for (int i = 0; i < kOld; ++i) {
    old.push_back(Noise(3 * kMiB + kMiB / 2, 700 + static_cast<unsigned>(i)));
    Write("old" + std::to_string(i) + ".bin", old.back());
  }
  const std::string text = Text(20 * kMiB, 710);
  Write("new.txt", text);
  Start();
  for (int i = 0; i < kOld; ++i) {
    const Answer answer = Fetch("old" + std::to_string(i) + ".bin", "gzip");
    ASSERT_EQ(answer.Status, 200);
    ASSERT_TRUE(Decoded(answer) == old[i]) << "text " << i;
  }
  ASSERT_TRUE(Eventually([&] { return CopiesIn(folder.Path()) == kOld; })) << CopiesIn(folder.Path()) << " copies";
  std::vector<int> readers;
  for (int i = 0; i < kOld; ++i) {
    readers.push_back(loopback::SilentClient(port_, Request("/files/old" + std::to_string(i) + ".bin", "gzip", false)));
    ASSERT_GE(readers.back(), 0);
    pollfd p{readers.back(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "an answer never began";
  }
  {
    const Answer answer = Fetch("new.txt", "gzip", {.Deadline = 120s});
    EXPECT_TRUE(Decoded(answer) == text) << "beside the readers: " << Differs(Decoded(answer), text);
  }
  Leave(readers);
  std::this_thread::sleep_for(500ms);
  for (int i = 1; i < kOld; ++i) ASSERT_EQ(::unlink((root_ + "/old" + std::to_string(i) + ".bin").c_str()), 0);
  for (int ask = 1; ask <= 3; ++ask) {
    SCOPED_TRACE("answer " + std::to_string(ask));
    const Answer answer = Fetch("new.txt", "gzip", {.Deadline = 120s});
    EXPECT_EQ(answer.Status, 200);
    EXPECT_TRUE(Decoded(answer) == text) << Differs(Decoded(answer), text);
    EXPECT_TRUE(Eventually([&] { return HoldsCopyOf(folder.Path(), text); })) << "no copy of the new text is held";
  }
  EXPECT_TRUE(HoldsCopyOf(folder.Path(), old[0])) << "the copy of the text still there went";
  copies.SetBudget(0);
  server_.reset();
}

TEST_F(CompressedCopyTest, TheBudgetCountsTheBlocksTheFolderHoldsForEachCopyItKept) {
  // A tmpfs of huge pages allocates 2 MiB blocks: a copy is reserved in
  // them while it is made, and once whole holds its own bytes. The budget
  // holds the copies of many small texts beside the reservation of one.
  Tmpfs folder("size=64m,huge=always,mode=0700", false);
  if (!folder.Error().empty()) GTEST_SKIP() << folder.Error();
  UseTemporaryFolder(folder.Path());
  fulgo::TCompressedCopies& copies = fulgo::TCompressedCopies::Instance();
  const RestoreBudget restore{copies};
  copies.SetBudget(0);
  copies.SetBudget(16 * kMiB);
  struct Case {
    const char* Name;
    bool Compressible;
  };
  unsigned seed = 800;
  for (const Case& c : {Case{"texts that do not compress", false}, Case{"texts that compress", true}}) {
    SCOPED_TRACE(c.Name);
    constexpr int kTexts = 24;
    std::vector<std::string> texts;
    for (int i = 0; i < kTexts; ++i) {
      texts.push_back(c.Compressible ? Text(200 * 1024, seed++) : Noise(200 * 1024, seed++));
      Write("small" + std::to_string(i) + ".bin", texts.back());
    }
    Start();
    for (int i = 0; i < kTexts; ++i) {
      const Answer answer = Fetch("small" + std::to_string(i) + ".bin", "gzip");
      ASSERT_EQ(answer.Status, 200);
      ASSERT_TRUE(Decoded(answer) == texts[i]) << "text " << i;
    }
    Eventually([&] { return CopiesIn(folder.Path()) == kTexts; });
    EXPECT_EQ(CopiesIn(folder.Path()), static_cast<std::size_t>(kTexts)) << "copies kept";
    EXPECT_EQ(copies.Held(), static_cast<int64_t>(FolderBytes(folder.Path())))
        << "what the budget counts for the copies against what the folder holds";
    server_.reset();
    // A copy goes once the last answer that sent it has ended, which may
    // come after the server's stop.
    ASSERT_TRUE(Eventually([&] {
      copies.SetBudget(0);
      return copies.Held() == 0;
    })) << copies.Held() << " bytes still held";
    copies.SetBudget(16 * kMiB);
  }
  // A budget that holds five copies but not a block beside them: the copy
  // of a sixth text cannot be reserved, and lets none of them go for it.
  std::vector<std::string> kept;
  for (int i = 0; i < 6; ++i) {
    kept.push_back(Noise(200 * 1024, seed++));
    Write("kept" + std::to_string(i) + ".bin", kept.back());
  }
  Start();
  for (int i = 0; i < 6; ++i) {
    if (i == 5) {
      ASSERT_TRUE(Eventually([&] { return CopiesIn(folder.Path()) == 5; })) << CopiesIn(folder.Path()) << " copies";
      copies.SetBudget(copies.Held() + 64 * 1024);
    }
    const Answer answer = Fetch("kept" + std::to_string(i) + ".bin", "gzip");
    ASSERT_EQ(answer.Status, 200);
    ASSERT_TRUE(Decoded(answer) == kept[i]) << "text " << i;
  }
  Eventually([&] { return CopiesIn(folder.Path()) == 5; });
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(HoldsCopyOf(folder.Path(), kept[i])) << "the copy of text " << i << " went";
  server_.reset();
  copies.SetBudget(0);
}

TEST_F(CompressedCopyTest, ACopyStillSentByTheConnectionOfACutAnswerCountsInTheBudgetUntilItCloses) {
  // A text shrinks while its copy is made: the copy fails, and the answer
  // that sent part of it is cut once it has handed the connection the
  // rest of what was made. Its reader is slow, so the connection still
  // sends a range of the copy until it closes, which the test holds back.
  // Meanwhile the temporary folder holds those blocks, and a new copy that
  // fits the budget only without them waits for the close.
  namespace hs = platform::httpsys;
  fulgo::TCompressedCopies& copies = fulgo::TCompressedCopies::Instance();
  struct Restore {
    fulgo::TCompressedCopies& Copies;
    int64_t Budget;
    ~Restore() { Copies.SetBudget(Budget); }
  } restore{copies, copies.Budget()};
  copies.SetBudget(0);
  copies.SetBudget(static_cast<int64_t>(kCopyBudget));
  constexpr std::size_t kShrinking = 64 * kMiB;
  constexpr std::size_t kMadeBeforeCut = 4 * kMiB;
  Write("shrinking.bin", Noise(kShrinking, 900));
  // Large enough to be compressed in turns, and so to get a copy.
  const std::string text = Noise(256 * 1024, 901);
  Write("next.bin", text);
  Start();
  struct Hold {
    Hold() { hs::QorHttpHoldCancelledForTests(true); }
    ~Hold() { hs::QorHttpHoldCancelledForTests(false); }
  } hold;
  const int reader = loopback::SilentClient(port_, Request("/files/shrinking.bin", "gzip", false));
  ASSERT_GE(reader, 0);
  struct Close {
    int Fd;
    ~Close() { ::close(Fd); }
  } closeReader{reader};
  pollfd begun{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&begun, 1, 60000), 1) << "the answer never began";
  // The copy is made on well past what its reader took; then its text
  // shrinks, and the making fails: the copy gives back its reservation.
  for (const auto end = Clock::now() + 60s; !CopyMadeTo(temp_, kMadeBeforeCut) && Clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(CopyMadeTo(temp_, kMadeBeforeCut)) << "the copy was not made that far in 60 s";
  ASSERT_EQ(::truncate((root_ + "/shrinking.bin").c_str(), 0), 0);
  ASSERT_TRUE(Eventually([&] { return FolderBytes(temp_) < kShrinking / 2; }))
      << "the copy did not fail: the folder holds " << FolderBytes(temp_) / kMiB << " MiB";
  // The reader takes what comes until the answer, given room, has sent the
  // rest of what was made and is cut; then it reads no more.
  std::string buffer(64 * 1024, '\0');
  for (const auto end = Clock::now() + 60s; hs::QorHttpCancelledHeldForTests() == 0 && Clock::now() < end;) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 20) == 1 && ::recv(reader, buffer.data(), buffer.size(), MSG_DONTWAIT) == 0) break;
  }
  ASSERT_EQ(hs::QorHttpCancelledHeldForTests(), 1u) << "the answer was not cut";
  const std::size_t cut = FolderBytes(temp_);
  ASSERT_GT(cut, 0u) << "the folder holds nothing of the copy its connection still sends";
  // Room for the copy still sent and half of the next text's.
  const auto budget = static_cast<int64_t>(cut + text.size() / 2);
  copies.SetBudget(budget);
  auto askNext = [&] {
    const Answer answer = Fetch("next.bin", "gzip");
    EXPECT_EQ(answer.Status, 200);
    EXPECT_TRUE(Decoded(answer) == text) << Differs(Decoded(answer), text);
  };
  askNext();
  EXPECT_LE(static_cast<int64_t>(FolderBytes(temp_)), budget)
      << "beside the copy the cut answer's connection still sends (" << cut << " bytes), the folder held "
      << FolderBytes(temp_) << " bytes";
  // Its close lets the copy go, and the next text gets one in its room.
  hs::QorHttpHoldCancelledForTests(false);
  EXPECT_TRUE(Eventually([&] { return FolderBytes(temp_) == 0; }))
      << "after the close the folder still holds " << FolderBytes(temp_) << " bytes";
  askNext();
  EXPECT_TRUE(Eventually([&] { return HoldsCopyOf(temp_, text); })) << "the next text got no copy after the close";
  EXPECT_LE(static_cast<int64_t>(FolderBytes(temp_)), budget);
  server_.reset();
  copies.SetBudget(0);
}

}  // namespace
