/*
 * Keeps compressed forms of whole regular files, each in an unnamed temporary file, and finds them
 * again by device, inode and window bits. Find drops an entry whose size or modification time no
 * longer match, or whose making failed, and otherwise hands out the kept form or a new one holding
 * its own duplicate of the file's descriptor. Its maker calls MakeStep repeatedly, and End then
 * closes the source and runs the callbacks left by Await outside the lock. Trim lets least
 * recently used made forms go until their sizes fit the budget.
 */
#include "httpserver/compressed_variants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "httpserver/compression_stream.h"

namespace fulgo {

namespace {

// Files up to this size get a kept form; a larger one is compressed as it
// is sent.
constexpr int64_t kLargestSource = 256 * 1024 * 1024;
constexpr int64_t kDefaultBudget = 256 * 1024 * 1024;
constexpr int64_t kReadStep = 128 * 1024;

// Where the forms are kept: an unnamed file in the temporary folder, which
// nobody else can open and which goes with its last descriptor.
int UnnamedFile() {
  // An unset or empty TMPDIR means /tmp; when TMPDIR is set but refuses an unnamed file, /tmp is
  // tried too, and -1 comes back when both refuse.
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && std::string_view(dir) != "/tmp") fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd;
}

// Writes at its own position into a file of ours.
class TFdWriteStream : public TStream {
 public:
  explicit TFdWriteStream(int fd) : FFd(fd) {}
  int64_t Read(void*, int64_t) override { return 0; }
  // Loops over partial writes and retries EINTR; a failing or zero pwrite stops it, and the count
  // returned is then below `count`.
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* at = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      const ssize_t n = ::pwrite(FFd, at + done, static_cast<size_t>(count - done), static_cast<off_t>(FPosition));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
      FPosition += n;
    }
    return done;
  }
  // Only Beginning and Current move the position; any other origin returns it unchanged.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::Beginning) FPosition = offset;
    if (origin == TSeekOrigin::Current) FPosition += offset;
    return FPosition;
  }

 private:
  int FFd;
  int64_t FPosition = 0;
};

}  // namespace

// Dest is declared before Zip, so it is built before the compressor that writes into it and
// outlives it.
struct TCompressedVariant::TMaking {
  TFdWriteStream Dest;
  TYhodaCompressionStream Zip;
  int64_t Read = 0;
  TMaking(int fd, int window_bits) : Dest(fd), Zip(Dest, TCompressionLevel::Default, window_bits) {}
};

struct TCompressedVariants::TEntry {
  dev_t Dev;
  ino_t Ino;
  int64_t Size;
  int64_t ChangedSec;
  int64_t ChangedNsec;
  int WindowBits;
  std::shared_ptr<TCompressedVariant> Variant;
};

// Takes the source descriptor as its own; when no unnamed file opens, the form starts Failed and
// Find returns nothing.
TCompressedVariant::TCompressedVariant(int source, int64_t size, int window_bits)
    : FSource(source), FFd(UnnamedFile()), FSourceSize(size), FWindowBits(window_bits) {
  if (FFd < 0) FState = TState::Failed;
}

TCompressedVariant::~TCompressedVariant() {
  // The compressor goes before the descriptor it writes to is closed.
  FMaking.reset();
  if (FSource >= 0) ::close(FSource);
  if (FFd >= 0) ::close(FFd);
}

TCompressedVariant::TState TCompressedVariant::State() {
  std::lock_guard lock(FLock);
  return FState;
}

// The loop checks `done` before each read, so a step may pass `bytes` by up to one block: with
// bytes 300K, it reads 128K three times, 384K in all.
TCompressedVariant::TState TCompressedVariant::MakeStep(int64_t bytes) {
  if (State() != TState::Making) return State();
  try {
    if (!FMaking) FMaking = std::make_unique<TMaking>(FFd, FWindowBits);
    auto block = std::make_unique_for_overwrite<char[]>(kReadStep);
    int64_t done = 0;
    while (done < bytes && FMaking->Read < FSourceSize) {
      // The last block is shorter: for a 300K file after 256K read, want is 44K.
      const int64_t want = std::min(kReadStep, FSourceSize - FMaking->Read);
      ssize_t n;
      do {
        n = ::pread(FSource, block.get(), static_cast<size_t>(want), static_cast<off_t>(FMaking->Read));
      } while (n < 0 && errno == EINTR);
      // The file shrank: its form cannot be made.
      if (n <= 0) {
        End(TState::Failed);
        return TState::Failed;
      }
      FMaking->Zip.Write(block.get(), n);
      FMaking->Read += n;
      done += n;
    }
    // The stream is flushed only once the whole file is read; until then the form is incomplete.
    if (FMaking->Read < FSourceSize) return TState::Making;
    FMaking->Zip.Flush();
    FSize = FMaking->Dest.Position();
  } catch (const std::exception&) {
    // Out of room for the form, or the compressor failed.
    End(TState::Failed);
    return TState::Failed;
  }
  End(TState::Made);
  // A finished form now counts toward the budget, so older forms may go.
  TCompressedVariants::Instance().Trim();
  return TState::Made;
}

void TCompressedVariant::End(TState state) {
  std::vector<std::pair<uint64_t, std::function<void()>>> waiting;
  {
    std::lock_guard lock(FLock);
    // Only the first end after Making counts; later calls change nothing.
    if (FState != TState::Making) return;
    FState = state;
    // The callbacks are taken under the lock but called after it, so one may call back into this
    // form.
    waiting.swap(FWaiting);
  }
  FMaking.reset();
  if (FSource >= 0) ::close(FSource);
  FSource = -1;
  if (state == TState::Failed && FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
  for (auto& [id, on_done] : waiting) on_done();
}

uint64_t TCompressedVariant::Await(std::function<void()> OnDone) {
  std::lock_guard lock(FLock);
  // 0 when the making already ended; OnDone is then dropped, not called.
  if (FState != TState::Making) return 0;
  const uint64_t id = FNextId++;
  FWaiting.emplace_back(id, std::move(OnDone));
  return id;
}

bool TCompressedVariant::StopAwaiting(uint64_t id) {
  // Declared before the lock, so the dropped callback is destroyed after the lock is released.
  std::function<void()> dropped;
  std::lock_guard lock(FLock);
  auto it = std::find_if(FWaiting.begin(), FWaiting.end(), [id](const auto& w) { return w.first == id; });
  if (it == FWaiting.end()) return false;
  dropped = std::move(it->second);
  FWaiting.erase(it);
  return true;
}

bool TCompressedVariant::Awaited() {
  std::lock_guard lock(FLock);
  return !FWaiting.empty();
}

TCompressedVariants::TCompressedVariants() : FBudget(kDefaultBudget) {}

TCompressedVariants& TCompressedVariants::Instance() {
  static auto* variants = new TCompressedVariants;  // never destroyed: answers may use it while the process ends
  return *variants;
}

TCompressedVariants::TFound TCompressedVariants::Find(int fd, std::string_view encoding) {
  // Any other encoding gets 0 and no form.
  const int window_bits = encoding == "gzip" ? 31 : encoding == "deflate" ? 15 : 0;
  struct stat st;
  if (window_bits == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestSource) return {};
  std::vector<std::shared_ptr<TCompressedVariant>> gone;  // let go once the lock is released
  std::unique_lock lock(FLock);
  for (auto it = FEntries.begin(); it != FEntries.end();) {
    if (it->Dev != st.st_dev || it->Ino != st.st_ino || it->WindowBits != window_bits) {
      ++it;
      continue;
    }
    // The form of the file as it was before a change, or one that failed,
    // is of no more use.
    if (it->Size != st.st_size || it->ChangedSec != st.st_mtim.tv_sec || it->ChangedNsec != st.st_mtim.tv_nsec ||
        it->Variant->State() == TCompressedVariant::TState::Failed) {
      gone.push_back(std::move(it->Variant));
      it = FEntries.erase(it);
      continue;
    }
    // FUsed orders forms for Trim: a larger value means more recently found.
    it->Variant->FUsed = ++FClock;
    return {it->Variant, false};
  }
  // Its own duplicate lets the form read the file after the caller closes fd.
  const int source = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (source < 0) return {};
  auto variant = std::make_shared<TCompressedVariant>(source, st.st_size, window_bits);
  // The variant is destroyed on return, and its destructor closes `source`.
  if (variant->State() == TCompressedVariant::TState::Failed) return {};
  variant->FUsed = ++FClock;
  FEntries.push_back({st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, window_bits, variant});
  // True tells the caller the form is new and must still be made.
  return {variant, true};
}

void TCompressedVariants::Drop(const std::shared_ptr<TCompressedVariant>& variant) {
  {
    std::lock_guard lock(FLock);
    std::erase_if(FEntries, [&](const TEntry& e) { return e.Variant == variant; });
  }
  // Whoever found it meanwhile looks again.
  variant->End(TCompressedVariant::TState::Failed);
}

void TCompressedVariants::SetBudget(int64_t bytes) {
  {
    std::lock_guard lock(FLock);
    FBudget = bytes;
  }
  Trim();
}

// Each pass sums only made forms, so forms being made or failed never go here. Budget 10M with
// made forms of 6M (FUsed 3) and 6M (FUsed 5): 12M is over, the first goes, 6M fits.
void TCompressedVariants::Trim() {
  std::vector<std::shared_ptr<TCompressedVariant>> evicted;  // closed once the lock is released
  std::lock_guard lock(FLock);
  for (;;) {
    int64_t kept = 0;
    TEntry* oldest = nullptr;
    for (TEntry& e : FEntries) {
      if (e.Variant->State() != TCompressedVariant::TState::Made) continue;
      kept += e.Variant->Size();
      if (!oldest || e.Variant->FUsed < oldest->Variant->FUsed) oldest = &e;
    }
    if (kept <= FBudget || !oldest) break;
    // Only the entry goes; whoever still holds the form keeps reading it.
    evicted.push_back(oldest->Variant);
    FEntries.erase(FEntries.begin() + (oldest - FEntries.data()));
  }
}

int64_t TCompressedVariants::Budget() {
  std::lock_guard lock(FLock);
  return FBudget;
}

}  // namespace fulgo
