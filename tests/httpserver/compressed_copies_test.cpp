#include "httpserver/compressed_copies.h"
#include "httpserver/compressor_shares.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <future>
#include <latch>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crc_collision.h"
#include "tests/common/coarse_clock.h"
#include "wire_body.h"

namespace fulgo {
namespace {

using namespace std::chrono_literals;
using test::Inflate;
using test::RandomBytes;
using test::SampleText;
using testutil::WithinOneSecond;

// A file system that keeps whole seconds of a change's time.
bool WholeSeconds(int fd, TFileIdentity* identity) {
  if (!IdentityOf(fd, identity)) return false;
  identity->ChangedNsec = 0;
  return true;
}

// Each file changed an hour before its real change, as the file system's
// clock goes: long enough ago that nothing but its identity tells a change.
bool AnHourBefore(int fd, TFileIdentity* identity) {
  if (!IdentityOf(fd, identity)) return false;
  identity->ChangedSec -= 3600;
  return true;
}

// A file system whose clock is an hour ahead of ours (a file server's, or
// ours before it was set back): every file changed in the same second, an
// hour from now, so that a save of the same size keeps its identity.
std::atomic<int64_t> g_aheadSecond{0};
bool AnHourAhead(int fd, TFileIdentity* identity) {
  if (!IdentityOf(fd, identity)) return false;
  identity->ChangedSec = g_aheadSecond;
  identity->ChangedNsec = 0;
  return true;
}

// Bytes this thread (or the thread of the process `thread`) has read from
// files and sockets so far.
int64_t BytesRead(pid_t thread = 0) {
  const std::string path = thread == 0 ? "/proc/thread-self/io" : "/proc/self/task/" + std::to_string(thread) + "/io";
  FILE* io = std::fopen(path.c_str(), "r");
  if (io == nullptr) return -1;
  long long read = -1;
  char line[128];
  while (std::fgets(line, sizeof line, io) != nullptr)
    if (std::sscanf(line, "rchar: %lld", &read) == 1) break;
  std::fclose(io);
  return read;
}

// A file changed a little less than the coarsest tick ago, and in place
// since at the same time as far as its identity tells.
std::atomic<int64_t> g_changedNs{0};
bool ChangedAlmostATickAgo(int fd, TFileIdentity* identity) {
  if (!IdentityOf(fd, identity)) return false;
  identity->ChangedSec = g_changedNs / 1'000'000'000;
  identity->ChangedNsec = g_changedNs % 1'000'000'000;
  return true;
}

// A file system whose every change has the time the test sets: a save
// keeps the file's identity whatever bytes it writes, as one of the same
// size within the file system's tick does.
std::atomic<int64_t> g_setSec{0};
std::atomic<int64_t> g_setNsec{0};
bool ChangedAtTheSetTime(int fd, TFileIdentity* identity) {
  if (!IdentityOf(fd, identity)) return false;
  identity->ChangedSec = g_setSec;
  identity->ChangedNsec = g_setNsec;
  return true;
}

// A file system whose look-up of the files named "hung..." waits, once the
// test says so, until the test lets it go (a mount whose server is gone).
struct THungMount {
  std::mutex Lock;
  std::condition_variable Wake;
  bool Hangs = false;
  bool Entered = false;
} g_hung;
bool HangsOnHungFiles(int fd, TFileIdentity* identity) {
  char path[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
  if (n > 0 && std::string(path, static_cast<size_t>(n)).find("/hung") != std::string::npos) {
    std::unique_lock lock(g_hung.Lock);
    if (g_hung.Hangs) {
      g_hung.Entered = true;
      g_hung.Wake.notify_all();
      g_hung.Wake.wait_for(lock, 30s, [] { return !g_hung.Hangs; });
    }
  }
  return IdentityOf(fd, identity);
}

// Two texts of `size` bytes with the same CRC-32, which differ only in
// their first kilobyte (which the copy's maker reads first).
std::pair<std::string, std::string> SameCrc32(size_t size, unsigned seed) {
  const std::string first = SampleText(size, seed);
  std::string second = first;
  second.replace(100, 200, SampleText(200, seed + 1));
  return {first, testutil::WithCrc32Of(second, first, 400)};
}

class CompressedCopiesTest : public ::testing::Test {
 public:
  void SetUp() override {
    char folder[] = "/tmp/qor-copies-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root_ = folder;
    Forget();
  }
  void TearDown() override {
    TCompressedCopies::Instance().EndMaking();
    TCompressedCopies::Instance().SetFolder("");
    TCompressedCopies::Instance().SetIdentityReader(nullptr);
    Forget();
    for (const std::string& name : files_) ::unlink((root_ + "/" + name).c_str());
    ::rmdir((root_ + "/ro").c_str());
    ::rmdir(root_.c_str());
  }
  // Copies of earlier tests' files go: a new file may get an old inode.
  static void Forget() {
    TCompressedCopies& copies = TCompressedCopies::Instance();
    const int64_t budget = copies.Budget();
    copies.SetBudget(0);
    copies.SetBudget(budget);
  }
  std::string Path(const std::string& name) { return root_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes, int flags = O_TRUNC) {
    const int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | flags | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    files_.push_back(name);
  }
  // The second of the clock in which the file last changed.
  int64_t ChangedSecond(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(Path(name).c_str(), &st), 0) << name;
    return st.st_ctim.tv_sec;
  }
  void SetTime(const std::string& name, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), times, 0), 0);
  }
  // The copy of the file as it is now.
  std::shared_ptr<TCompressedCopy> Find(const std::string& name, std::string* refusal = nullptr) {
    const int fd = ::open(Path(name).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    auto copy = TCompressedCopies::Instance().Find(fd, "gzip", refusal);
    ::close(fd);
    return copy;
  }
  // The file's change is now, as the identity seam tells it: its tick ends
  // in two seconds, when returned.
  static std::chrono::steady_clock::time_point ChangedNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    g_setSec = now.tv_sec;
    g_setNsec = now.tv_nsec;
    return std::chrono::steady_clock::now() + 2s;
  }
  // A look-up of `name` on a thread of its own, watched until its compare
  // has read its first MiB (or it has ended, or ten seconds have passed).
  struct TLookUpUnderWay {
    std::future<std::shared_ptr<TCompressedCopy>> Copy;
    int64_t Read = 0;  // bytes its thread had read by then
  };
  TLookUpUnderWay LookUpUnderWay(const std::string& name) {
    std::atomic<pid_t> thread{0};
    TLookUpUnderWay lookup;
    lookup.Copy = std::async(std::launch::async, [&thread, this, name] {
      thread = ::gettid();
      return Find(name);
    });
    while (thread == 0) std::this_thread::yield();
    for (auto end = std::chrono::steady_clock::now() + 10s;
         lookup.Read < (1 << 20) && lookup.Copy.wait_for(0s) != std::future_status::ready &&
         std::chrono::steady_clock::now() < end;)
      lookup.Read = BytesRead(thread);
    return lookup;
  }
  // Waits for the end of the making; the bytes made so far at each step
  // while it was made are kept in `seen`.
  static TCompressedCopy::TState WaitEnd(TCompressedCopy& copy, std::vector<std::string>* seen = nullptr) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      const TCompressedCopy::TProgress p = copy.Progress();
      if (p.State != TCompressedCopy::TState::Making) return p.State;
      if (seen && p.Made > 0) seen->push_back(Bytes(copy, p.Made));
      std::promise<void> more;
      if (copy.AwaitMore(p.Made, [&more] { more.set_value(); }) != 0) more.get_future().wait();
    }
    return copy.Progress().State;
  }
  static std::string Bytes(TCompressedCopy& copy, int64_t count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    EXPECT_EQ(::pread(copy.Fd(), bytes.data(), bytes.size(), 0), count);
    return bytes;
  }
  static std::string Inflated(TCompressedCopy& copy) {
    std::string out;
    EXPECT_TRUE(Inflate(Bytes(copy, copy.Progress().Made), 31, out));
    return out;
  }

  std::string root_;
  std::vector<std::string> files_;
};

TEST_F(CompressedCopiesTest, ACopyCanBeSentAsItIsMadeAndIsKeptOnceWhole) {
  // Its bytes grow in place: what an answer sent while it was made is the
  // start of the whole copy.
  const std::string text = SampleText(24 * 1024 * 1024, 3) + RandomBytes(4 * 1024 * 1024, 4);
  Write("big.txt", text);
  auto copy = Find("big.txt");
  ASSERT_TRUE(copy);
  std::vector<std::string> seen;
  ASSERT_EQ(WaitEnd(*copy, &seen), TCompressedCopy::TState::Made);
  const std::string whole = Bytes(*copy, copy->Progress().Made);
  EXPECT_FALSE(seen.empty()) << "no byte could be sent before the copy was whole";
  for (const std::string& part : seen) EXPECT_EQ(whole.compare(0, part.size(), part), 0) << part.size();
  EXPECT_EQ(Inflated(*copy), text);
  EXPECT_EQ(Find("big.txt"), copy) << "the whole copy is kept";
  // The folder holds the copy's own bytes, no more.
  struct stat st;
  ASSERT_EQ(::fstat(copy->Fd(), &st), 0);
  EXPECT_EQ(st.st_size, copy->Progress().Made);
}

TEST_F(CompressedCopiesTest, EndingTheMakingEndsEveryCopyBeingMadeOrInLineForAShareAndKeepsNone) {
  // One copy takes the only share and is made in turns; the other waits
  // in line for it. Neither goes on, nor is kept, once the making ends.
  TCompressorShares& shares = TCompressorShares::Instance();
  const int limit = shares.Limit();
  shares.SetLimit(1);
  Write("made.txt", SampleText(48 * 1024 * 1024, 50));
  Write("waits.txt", SampleText(1024 * 1024, 51));
  auto made = Find("made.txt");
  auto waits = Find("waits.txt");
  ASSERT_TRUE(made && waits);
  EXPECT_EQ(waits->Progress().Made, 0) << "the second copy had a share";
  TCompressedCopies::Instance().EndMaking();
  for (const auto& copy : {made, waits}) {
    EXPECT_EQ(copy->Progress().State, TCompressedCopy::TState::Failed);
    const int64_t made_now = copy->Progress().Made;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(copy->Progress().Made, made_now) << "its making went on";
  }
  EXPECT_NE(Find("made.txt"), made);
  EXPECT_NE(Find("waits.txt"), waits);
  shares.SetLimit(limit);
}

TEST_F(CompressedCopiesTest, AChangedFileGetsANewCopyHoweverItChanged) {
  // Rewritten in place with the same size and its times put back (as
  // `cp -p` does), truncated, grown, replaced: only the change time, which
  // nobody sets back, tells every one of them. The file system's clock has
  // long passed each change, so that nothing but the identity tells it.
  TCompressedCopies::Instance().SetIdentityReader(AnHourBefore);
  struct Case {
    const char* Name;
    std::function<std::string(CompressedCopiesTest&)> Change;
  };
  const std::string first = SampleText(300 * 1024, 10);
  const Case cases[] = {
      {"rewritten in place, same size and time",
       [](CompressedCopiesTest& t) {
         std::string next = SampleText(300 * 1024, 11);
         t.Write("app.js", next, 0);
         t.SetTime("app.js", 1000000);
         return next;
       }},
      {"truncated",
       [](CompressedCopiesTest& t) {
         std::string next = SampleText(100 * 1024, 12);
         t.Write("app.js", next);
         t.SetTime("app.js", 1000000);
         return next;
       }},
      {"grown",
       [](CompressedCopiesTest& t) {
         std::string next = SampleText(500 * 1024, 13);
         t.Write("app.js", next);
         t.SetTime("app.js", 1000000);
         return next;
       }},
      {"replaced by rename",
       [](CompressedCopiesTest& t) {
         std::string next = SampleText(300 * 1024, 14);
         t.Write("app.new", next);
         t.SetTime("app.new", 1000000);
         EXPECT_EQ(::rename(t.Path("app.new").c_str(), t.Path("app.js").c_str()), 0);
         return next;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Write("app.js", first);
    SetTime("app.js", 1000000);
    auto before = Find("app.js");
    ASSERT_TRUE(before);
    ASSERT_EQ(WaitEnd(*before), TCompressedCopy::TState::Made);
    const std::string next = c.Change(*this);
    auto after = Find("app.js");
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    ASSERT_EQ(WaitEnd(*after), TCompressedCopy::TState::Made);
    EXPECT_EQ(Inflated(*after), next);
  }
}

TEST_F(CompressedCopiesTest, ACopyOfAFileThatChangedWhileItWasMadeIsNotKept) {
  struct Case {
    const char* Name;
    bool Shrink;
  };
  for (const Case& c : {Case{"rewritten in place, same size and time", false}, Case{"truncated", true}}) {
    SCOPED_TRACE(c.Name);
    const std::string text = SampleText(8 * 1024 * 1024, 20);
    Write("big.txt", text);
    SetTime("big.txt", 1000000);
    auto copy = Find("big.txt");
    ASSERT_TRUE(copy);
    const std::string next = c.Shrink ? SampleText(1024 * 1024, 21) : SampleText(text.size(), 21);
    Write("big.txt", next, c.Shrink ? O_TRUNC : 0);
    SetTime("big.txt", 1000000);
    const TCompressedCopy::TState state = WaitEnd(*copy);
    if (state == TCompressedCopy::TState::Made) {
      // A consistent compression of the bytes it read, for the answers that
      // sent it meanwhile; never the copy of what the file is now.
      std::string out;
      EXPECT_TRUE(Inflate(Bytes(*copy, copy->Progress().Made), 31, out));
      EXPECT_EQ(out.size(), text.size());
    }
    auto again = Find("big.txt");
    ASSERT_TRUE(again);
    EXPECT_NE(again, copy);
    ASSERT_EQ(WaitEnd(*again), TCompressedCopy::TState::Made);
    EXPECT_EQ(Inflated(*again), next);
  }
}

TEST_F(CompressedCopiesTest, AFileSavedWithTheSameSizeWithinTheSecondOfItsClockGetsACopyOfItsBytesNow) {
  // Its file system keeps whole seconds: a save of the same size within
  // the second of the last keeps the file's identity. A copy made, or
  // being made, of the bytes before is not what later answers get; the
  // same bytes saved again are not compressed again.
  TCompressedCopies::Instance().SetIdentityReader(WholeSeconds);
  struct Case {
    const char* Name;
    bool WhileMade;
  };
  for (const Case& c : {Case{"after its copy was made", false}, Case{"while its copy is made", true}}) {
    SCOPED_TRACE(c.Name);
    const bool tried = WithinOneSecond([&](int n) {
      const std::string name = std::string(c.WhileMade ? "made" : "kept") + std::to_string(n) + ".js";
      // Long enough, while made, that its copy takes a good while.
      const size_t size = c.WhileMade ? 8 * 1024 * 1024 : 300 * 1024;
      const std::string first = SampleText(size, 60 + n);
      const std::string next = SampleText(size, 80 + n);
      Write(name, first);
      const int64_t second = ChangedSecond(name);
      auto copy = Find(name);
      EXPECT_TRUE(copy);
      if (!copy) return true;
      if (c.WhileMade) {
        // Some of the old bytes are read and compressed.
        std::promise<void> more;
        if (copy->AwaitMore(0, [&more] { more.set_value(); }) != 0) more.get_future().wait();
        if (copy->Progress().State != TCompressedCopy::TState::Making) return false;
      } else {
        EXPECT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
        EXPECT_EQ(Inflated(*copy), first);
      }
      Write(name, next, 0);
      const bool within = ChangedSecond(name) == second;
      auto again = Find(name);
      EXPECT_TRUE(again);
      if (!again) return true;
      EXPECT_EQ(WaitEnd(*again), TCompressedCopy::TState::Made);
      EXPECT_TRUE(Inflated(*again) == next) << (Inflated(*again) == first ? "the old bytes" : "other bytes");
      Write(name, next, 0);
      if (ChangedSecond(name) == second) {
        EXPECT_EQ(Find(name), again) << "the same bytes saved again were compressed again";
      }
      return within;
    });
    if (!tried) GTEST_SKIP() << "no save of ten came within the second of the one before";
  }
}

TEST_F(CompressedCopiesTest, ACopyOfAFileChangedAheadOfOurClockIsComparedOnlyWhileASaveCouldKeepItsIdentity) {
  // The change that gave the file its identity came before the copy began:
  // a save within the same tick of the file system's clock comes within a
  // tick after that, whatever that clock says. Once it has passed, answers
  // do not reread the whole file each, for as long as the file's change
  // time stays ahead of our clock.
  g_aheadSecond = ::time(nullptr) + 3600;
  TCompressedCopies::Instance().SetIdentityReader(AnHourAhead);
  const std::string first = SampleText(2 * 1024 * 1024, 90);
  const std::string next = SampleText(first.size(), 91);
  Write("ahead.js", first);
  const auto begun = std::chrono::steady_clock::now();
  auto copy = Find("ahead.js");
  ASSERT_TRUE(copy);
  ASSERT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
  Write("ahead.js", next, 0);
  auto again = Find("ahead.js");
  ASSERT_TRUE(again);
  ASSERT_EQ(WaitEnd(*again), TCompressedCopy::TState::Made);
  if (std::chrono::steady_clock::now() - begun > 1500ms) GTEST_SKIP() << "the machine took the whole tick to save";
  EXPECT_NE(again, copy) << "a save within the tick was not seen";
  EXPECT_EQ(Inflated(*again), next);
  copy.reset();
  // The tick after the new copy began passes; one look-up may still
  // compare what its maker read.
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(Find("ahead.js"), again);
  const int64_t before = BytesRead();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Find("ahead.js"), again);
  EXPECT_LT(BytesRead() - before, static_cast<int64_t>(next.size()))
      << "each look-up reread the file";
}

TEST_F(CompressedCopiesTest, ACopyItsMakerFoundToDifferFromItsFileIsNotLeftForAnAnswerToRereadTheFile) {
  // Saved again with the same size and change time while its copy is made,
  // which ends after the tick: the maker compares what it read with the
  // file, and the next answer starts a new copy without reading the file
  // itself.
  TCompressedCopies::Instance().SetIdentityReader(ChangedAlmostATickAgo);
  const std::string first = SampleText(16 * 1024 * 1024, 95);
  const std::string next = SampleText(first.size(), 96);
  Write("saved.js", first);
  // The tick ends a tenth of a second after the copy begins.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  g_changedNs = now.tv_sec * int64_t{1'000'000'000} + now.tv_nsec - 1'900'000'000;
  const auto begun = std::chrono::steady_clock::now();
  auto copy = Find("saved.js");
  ASSERT_TRUE(copy);
  // Some of the old bytes are read and compressed.
  std::promise<void> more;
  if (copy->AwaitMore(0, [&more] { more.set_value(); }) != 0) more.get_future().wait();
  if (copy->Progress().State != TCompressedCopy::TState::Making) GTEST_SKIP() << "the copy was made at once";
  Write("saved.js", next, 0);
  ASSERT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
  if (std::chrono::steady_clock::now() - begun < 200ms) GTEST_SKIP() << "the copy was made within the tick";
  // The maker's compare runs after the copy is whole; then its job lets
  // it go (and the cache, if it knows).
  for (auto end = std::chrono::steady_clock::now() + 5s; copy.use_count() > 1 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  const int64_t before = BytesRead();
  ASSERT_GE(before, 0);
  auto again = Find("saved.js");
  EXPECT_LT(BytesRead() - before, static_cast<int64_t>(next.size()) / 2) << "the answer reread the file";
  ASSERT_TRUE(again);
  EXPECT_NE(again, copy);
  ASSERT_EQ(WaitEnd(*again), TCompressedCopy::TState::Made);
  EXPECT_EQ(Inflated(*again), next);
}

TEST_F(CompressedCopiesTest, BytesSavedWithinTheTickWithTheSameSizeAndCrc32AreToldFromTheCopysAtEveryCompare) {
  // A save of the same size within the tick of the file's change keeps its
  // identity; bytes that differ with the same CRC-32 (anyone who writes the
  // file can make them) are told from those of the copy by each compare:
  // a look-up's while the copy is made and once it is, within the tick and
  // after it, and the maker's, whose copy ends after the tick. The same
  // bytes saved again pass, and the copy being made of them goes on.
  TCompressedCopies::Instance().SetIdentityReader(ChangedAtTheSetTime);
  struct Case {
    const char* Name;
    size_t Size;
    bool WhileMade;          // saved while the copy is made, else once it is
    int64_t TickLeftMs;      // of the tick of the change, as the copy begins
    bool AfterTheTick;       // the look-up waits for the tick to pass
    bool SameBytes = false;  // the save writes the bytes the file had
  };
  const Case cases[] = {
      {"saved while made, looked up within the tick", 8 << 20, true, 2000, false},
      {"the same bytes saved while made, looked up within the tick", 8 << 20, true, 2000, false, true},
      {"saved once made, looked up within the tick", 300 << 10, false, 2000, false},
      {"saved once made, looked up after the tick", 300 << 10, false, 500, true},
      {"saved while made, compared by its maker after the tick", 24 << 20, true, 500, true},
  };
  int tried = 0;
  unsigned seed = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto [first, next] = SameCrc32(c.Size, seed);
    seed += 2;
    ASSERT_EQ(first.size(), next.size());
    ASSERT_TRUE(first != next);
    ASSERT_EQ(crc32(0, reinterpret_cast<const Bytef*>(first.data()), static_cast<uInt>(first.size())),
              crc32(0, reinterpret_cast<const Bytef*>(next.data()), static_cast<uInt>(next.size())));
    const std::string name = "same-crc" + std::to_string(seed) + ".js";
    Write(name, first);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t changed = now.tv_sec * int64_t{1'000'000'000} + now.tv_nsec - (2000 - c.TickLeftMs) * 1'000'000;
    g_setSec = changed / 1'000'000'000;
    g_setNsec = changed % 1'000'000'000;
    const auto tick_ends = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.TickLeftMs);
    auto copy = Find(name);
    ASSERT_TRUE(copy);
    if (c.WhileMade) {
      // Some of the old bytes, the differing ones among them, are read
      // and compressed.
      std::promise<void> more;
      if (copy->AwaitMore(0, [&more] { more.set_value(); }) != 0) more.get_future().wait();
      if (copy->Progress().State != TCompressedCopy::TState::Making) continue;
    } else {
      ASSERT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
      ASSERT_EQ(Inflated(*copy), first);
    }
    Write(name, c.SameBytes ? first : next, 0);
    // A save after the tick keeps no identity on a real file system.
    if (std::chrono::steady_clock::now() > tick_ends - 50ms) continue;
    ++tried;
    if (c.AfterTheTick) {
      WaitEnd(*copy);
      std::this_thread::sleep_until(tick_ends + 100ms);
    }
    auto again = Find(name);
    ASSERT_TRUE(again);
    if (c.SameBytes) {
      EXPECT_TRUE(again == copy) << "the copy of the file's own bytes was begun again";
    } else {
      EXPECT_TRUE(again != copy) << "the copy of the old bytes was used";
    }
    ASSERT_EQ(WaitEnd(*again), TCompressedCopy::TState::Made);
    const std::string got = Inflated(*again);
    EXPECT_TRUE(got == (c.SameBytes ? first : next)) << (got == first ? "the old bytes" : "other bytes");
  }
  if (tried == 0) GTEST_SKIP() << "no save came within its tick";
}

TEST_F(CompressedCopiesTest, LookUpsWithinTheTickShareACompareBegunAfterTheyCame) {
  // A burst of look-ups of a copy within its file's tick costs a compare
  // or two, not one each; yet none takes the result of a compare that was
  // under way when it came, which may have read the file before a save.
  TCompressedCopies::Instance().SetIdentityReader(ChangedAtTheSetTime);
  int tried = 0;
  {
    SCOPED_TRACE("a burst of look-ups");
    const std::string text = SampleText(16 << 20, 400);
    Write("burst.js", text);
    const auto tick_ends = ChangedNow();
    auto copy = Find("burst.js");
    ASSERT_TRUE(copy);
    ASSERT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
    // What one compare reads: the whole copy and the whole file.
    const int64_t one = copy->Progress().Made + static_cast<int64_t>(text.size());
    constexpr int kLookUps = 24;
    std::latch start(kLookUps);
    std::atomic<int64_t> read{0};
    std::atomic<int> found{0};
    std::vector<std::thread> lookups;
    for (int i = 0; i < kLookUps; ++i)
      lookups.emplace_back([&] {
        start.arrive_and_wait();
        const int64_t before = BytesRead();
        if (Find("burst.js") == copy) ++found;
        read += BytesRead() - before;
      });
    for (std::thread& t : lookups) t.join();
    EXPECT_EQ(found, kLookUps);
    // Past the tick, a look-up's compare lets the rest use the copy as it is.
    if (std::chrono::steady_clock::now() < tick_ends) {
      ++tried;
      EXPECT_LE(read, 4 * one) << "the look-ups read " << read / one << " copies and files";
    }
  }
  {
    SCOPED_TRACE("a save while a compare runs");
    const auto [first, next] = SameCrc32(24 << 20, 402);
    bool saved = false;
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
      const std::string name = "saved" + std::to_string(attempt) + ".js";
      Write(name, first);
      const auto tick_ends = ChangedNow();
      auto copy = Find(name);
      ASSERT_TRUE(copy);
      ASSERT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
      // A first look-up compares the whole file; once it has read past the
      // bytes the save changes, the save comes, then a second look-up.
      auto [first_lookup, first_read] = LookUpUnderWay(name);
      const int64_t whole = copy->Progress().Made + static_cast<int64_t>(first.size());
      // The second look-up must come while the first compare runs, and
      // that compare within the tick (after it, a save changes the file's
      // identity, which tells it).
      if (first_read >= whole / 2 || std::chrono::steady_clock::now() > tick_ends - 200ms) {
        first_lookup.wait();
        continue;
      }
      Write(name, next.substr(0, 1024), 0);
      if (first_lookup.wait_for(0s) == std::future_status::ready) continue;
      saved = true;
      ++tried;
      auto second = Find(name);
      EXPECT_EQ(first_lookup.get(), copy) << "the first compare read the file after the save";
      ASSERT_TRUE(second);
      EXPECT_TRUE(second != copy) << "the copy of the bytes before the save was used";
      ASSERT_EQ(WaitEnd(*second), TCompressedCopy::TState::Made);
      EXPECT_TRUE(Inflated(*second) == next);
    }
  }
  if (tried == 0) GTEST_SKIP() << "neither the burst nor a save came within the tick";
}

TEST_F(CompressedCopiesTest, LookUpsThatCameWhileACompareFoundTheCopyToDifferDoNotCompareItAgain) {
  // A save within the tick changed the end of the file: the compare under
  // way reads all of it to find the copy differs, and a look-up that came
  // meanwhile goes on to a new copy without reading the old one again.
  TCompressedCopies::Instance().SetIdentityReader(ChangedAtTheSetTime);
  const std::string text = SampleText(24 << 20, 403);
  std::string changed = text;
  changed.back() = changed.back() == 'x' ? 'y' : 'x';
  bool tried = false;
  for (int attempt = 0; attempt < 3 && !tried; ++attempt) {
    const std::string name = "ends" + std::to_string(attempt) + ".js";
    Write(name, text);
    const auto tick_ends = ChangedNow();
    auto copy = Find(name);
    ASSERT_TRUE(copy);
    ASSERT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
    Write(name, changed, 0);
    // The new copy waits for a compressor share until the look-ups are
    // done: a look-up's compare of it reads nothing.
    TCompressorShares& shares = TCompressorShares::Instance();
    struct TLimit {
      TCompressorShares& Shares;
      int Was;
      ~TLimit() { Shares.SetLimit(Was); }
    } limit{shares, shares.Limit()};
    shares.SetLimit(1);
    uint64_t ticket = 0;
    ASSERT_TRUE(shares.TakeOrQueue(&ticket, [] {}));
    auto [first_lookup, first_read] = LookUpUnderWay(name);
    const int64_t whole = copy->Progress().Made + static_cast<int64_t>(text.size());
    // The second look-up must come while the first compare runs, within
    // the tick (after it, the first compare's copy is trusted by nobody).
    if (first_read >= whole / 2 || std::chrono::steady_clock::now() > tick_ends - 300ms ||
        first_lookup.wait_for(0s) == std::future_status::ready) {
      first_lookup.wait();
      shares.Give();
      continue;
    }
    tried = true;
    const int64_t before = BytesRead();
    auto second = Find(name);
    const int64_t read = BytesRead() - before;
    EXPECT_TRUE(first_lookup.get() != copy);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second != copy);
    EXPECT_LT(read, whole / 2) << "the second look-up read " << read << " bytes of a copy and file of " << whole;
    shares.Give();
    ASSERT_EQ(WaitEnd(*second), TCompressedCopy::TState::Made);
    EXPECT_TRUE(Inflated(*second) == changed);
  }
  if (!tried) GTEST_SKIP() << "no look-up came while a compare ran within the tick";
}

TEST_F(CompressedCopiesTest, AChangeTimeBeyondNanosecondsIn64BitsIsFarAheadOfOurClockOrFarBehindIt) {
  // A network or FUSE file system may report any change time. One past
  // 2262 is ahead of our clock: a save within a tick after the copy began
  // is seen, and once that tick has passed look-ups read nothing of the
  // file. One before 1678 is long past: the copy is used at once without a
  // compare.
  TCompressedCopies::Instance().SetIdentityReader(ChangedAtTheSetTime);
  struct Case {
    const char* Name;
    int64_t Sec;
    int64_t Nsec;
    bool Ahead;
  };
  const Case cases[] = {
      {"in 2286", 10'000'000'000, 0, true},
      {"at the last second of 64 bits", std::numeric_limits<int64_t>::max(), 999'999'999, true},
      {"at the first second of 64 bits", std::numeric_limits<int64_t>::min(), 0, false},
  };
  unsigned seed = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    g_setSec = c.Sec;
    g_setNsec = c.Nsec;
    const std::string name = "far" + std::to_string(seed) + ".js";
    const std::string first = SampleText(1 << 20, seed++);
    const std::string next = SampleText(first.size(), seed++);
    Write(name, first);
    auto begun = std::chrono::steady_clock::now();
    auto copy = Find(name);
    ASSERT_TRUE(copy);
    ASSERT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
    if (c.Ahead) {
      Write(name, next, 0);
      if (std::chrono::steady_clock::now() - begun > 1500ms) GTEST_SKIP() << "the machine took the whole tick to save";
      auto again = Find(name);
      ASSERT_TRUE(again);
      begun = std::chrono::steady_clock::now();
      ASSERT_EQ(WaitEnd(*again), TCompressedCopy::TState::Made);
      EXPECT_TRUE(again != copy) << "a save within the tick was not seen";
      EXPECT_TRUE(Inflated(*again) == next);
      copy = again;
      // One look-up after the tick may still compare.
      std::this_thread::sleep_until(begun + 2100ms);
      EXPECT_TRUE(Find(name) == copy);
    }
    const int64_t before = BytesRead();
    ASSERT_GE(before, 0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Find(name) == copy);
    EXPECT_LT(BytesRead() - before, static_cast<int64_t>(first.size())) << "each look-up reread the file";
  }
}

TEST_F(CompressedCopiesTest, EveryCopyHeldCountsAgainstTheBudget) {
  // Copies being made and copies that answers still send count as kept
  // ones do; a copy that does not fit is not begun, and one nobody sends
  // makes room for a new one.
  TCompressedCopies& copies = TCompressedCopies::Instance();
  const int64_t budget = copies.Budget();
  copies.SetBudget(10 * 1024 * 1024);
  std::vector<std::shared_ptr<TCompressedCopy>> sending;
  int refused = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::string("f").append(std::to_string(i)).append(".bin");
    Write(name, RandomBytes(3 * 1024 * 1024, 30 + i));
    auto copy = Find(name);
    EXPECT_LE(copies.Held(), 10 * 1024 * 1024) << name;
    if (copy)
      sending.push_back(copy);
    else
      ++refused;
  }
  EXPECT_EQ(sending.size(), 3u);
  EXPECT_EQ(refused, 3);
  for (auto& copy : sending) EXPECT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
  // Still sent: no room for another.
  EXPECT_FALSE(Find("f5.bin"));
  sending.clear();
  auto copy = Find("f5.bin");
  ASSERT_TRUE(copy) << "copies nobody sends made no room";
  EXPECT_LE(copies.Held(), 10 * 1024 * 1024);
  copy.reset();
  copies.SetBudget(budget);
}

TEST_F(CompressedCopiesTest, RoomMadeWhileTheFileOfAKeptCopyHangsKeepsNoOtherLookUpWaiting) {
  // Making room looks up where each kept copy's file was; the mount of one
  // of them hangs. A look-up of another kept copy meanwhile answers.
  TCompressedCopies& copies = TCompressedCopies::Instance();
  copies.SetIdentityReader(HangsOnHungFiles);
  const int64_t budget = copies.Budget();
  Write("hung.bin", RandomBytes(1024 * 1024, 60));
  Write("other.bin", RandomBytes(1024 * 1024, 61));
  Write("new.bin", RandomBytes(1024 * 1024, 62));
  for (const char* name : {"hung.bin", "other.bin"}) {
    auto copy = Find(name);
    ASSERT_TRUE(copy) << name;
    ASSERT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made) << name;
  }
  copies.SetBudget(copies.Held() + 4096);
  {
    std::lock_guard lock(g_hung.Lock);
    g_hung.Hangs = true;
    g_hung.Entered = false;
  }
  auto release = [] {
    std::lock_guard lock(g_hung.Lock);
    g_hung.Hangs = false;
    g_hung.Wake.notify_all();
  };
  auto making_room = std::async(std::launch::async, [&] { return Find("new.bin"); });
  bool entered;
  {
    std::unique_lock lock(g_hung.Lock);
    entered = g_hung.Wake.wait_for(lock, 20s, [] { return g_hung.Entered; });
  }
  std::future<std::shared_ptr<TCompressedCopy>> other;
  if (entered) {
    other = std::async(std::launch::async, [&] { return Find("other.bin"); });
    EXPECT_EQ(other.wait_for(5s), std::future_status::ready) << "a look-up waited for the hung mount";
  } else {
    ADD_FAILURE() << "making room did not look up where the kept copies' files are";
  }
  release();
  auto made = making_room.get();
  if (other.valid()) {
    EXPECT_TRUE(other.get()) << "the other file's copy was not kept";
  }
  if (made) WaitEnd(*made);
  made.reset();
  copies.SetBudget(budget);
}

TEST_F(CompressedCopiesTest, ACopyComparedWhileItIsMadeStaysWithinTheRoomReservedForIt) {
  // A copy begun within its file's tick is flushed after each block it
  // reads, for the compare; each flush adds bytes. Of a large file that
  // does not compress, the copy must still fit what was reserved for it:
  // past it, a full folder cuts the copy (and the answers sending it).
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  g_setSec = now.tv_sec + 3600;
  g_setNsec = 0;
  TCompressedCopies::Instance().SetIdentityReader(ChangedAtTheSetTime);
  Write("noise.bin", RandomBytes(128 * 1024 * 1024, 70));
  auto copy = Find("noise.bin");
  ASSERT_TRUE(copy);
  const int64_t reserved = copy->Charge();
  ASSERT_EQ(WaitEnd(*copy), TCompressedCopy::TState::Made);
  EXPECT_LE(copy->Progress().Made, reserved) << "the copy wrote past its reservation";
}

TEST_F(CompressedCopiesTest, AFolderThatCannotHoldACopyIsToldOnceAndNeverTakenFromTheUser) {
  // A folder that may not be written: said once, and no other folder is
  // used behind the user's back.
  const std::string ro = root_ + "/ro";
  ASSERT_EQ(::mkdir(ro.c_str(), 0500), 0);
  Write("page.txt", SampleText(200 * 1024, 40));
  TCompressedCopies& copies = TCompressedCopies::Instance();
  copies.SetFolder(::geteuid() == 0 ? "/proc" : ro);
  std::string refusal;
  EXPECT_FALSE(Find("page.txt", &refusal));
  EXPECT_NE(refusal.find("cannot be kept"), std::string::npos) << refusal;
  refusal.clear();
  EXPECT_FALSE(Find("page.txt", &refusal));
  EXPECT_EQ(refusal, "") << "said again";
  copies.SetFolder("");
  EXPECT_TRUE(Find("page.txt"));
}

TEST_F(CompressedCopiesTest, AFileWhoseCopyDidNotFitIsCompressedAsItIsSentUntilItChanges) {
  // The process may write no file over 1 MiB: the copy of a 4 MiB file
  // cannot be held, which is remembered for that file as it is.
  const std::string text = RandomBytes(4 * 1024 * 1024, 50);
  Write("big.bin", text);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 1024 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto copy = Find("big.bin");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  if (copy) WaitEnd(*copy);
  copy.reset();
  EXPECT_FALSE(Find("big.bin")) << "the copy that did not fit was tried again";
  Write("big.bin", text, 0);
  auto fresh = Find("big.bin");
  ASSERT_TRUE(fresh) << "the changed file gets a copy";
  EXPECT_EQ(WaitEnd(*fresh), TCompressedCopy::TState::Made);
}

}  // namespace
}  // namespace fulgo
