// The compare of a copy with its file. A file system's clock may stamp a
// save later in the same tick with the same change time, and the identity
// then says nothing of it: a copy begun within the tick of its file's change
// is compared with the file until a compare after the tick proves it (from
// then on a save changes the identity). The compare inflates the copy's own
// bytes and sets them against the file's, so that no other bytes pass it.
// The tick, `now` and when a copy began are of one clock, the coarse
// real-time clock the kernel stamps changes with (MayChangeUnseen).
//
// | state        | fields                      | compared by                     | exits                                   |
// |--------------|-----------------------------|---------------------------------|-----------------------------------------|
// | Trusted      | FCompare off                | nobody: a change shows in the   | none: the copy is used until its        |
// |              |                             | identity                        | identity differs from the file's        |
// | Compared     | FCompare, making; FSynced:  | the look-ups, over what FSynced | differ: the look-ups let it go and one  |
// | while made   | the file's bytes read and   | holds (the maker reads the rest | begins a new copy; same after the tick: |
// |              | the copy's bytes that hold  | from the file as it is then);   | Trusted                                 |
// |              | them; FComparesBegun/Done   | those that came while one ran   |                                         |
// |              |                             | share the next, begun after     |                                         |
// |              |                             | they came                       |                                         |
// | Compared     | FCompare, made within the   | the look-ups, over the whole    | differ: the look-ups let it go and one  |
// | once made    | tick; FComparesBegun/Done   | copy; those that came while one | begins a new copy; same after the tick: |
// |              |                             | ran share the next, begun after | Trusted                                 |
// |              |                             | they came                       |                                         |
// | Compared by  | FCompare, made after the    | its maker, as the making ends   | same: Trusted; differ: Stale            |
// | its maker    | tick                        | (off the answers' way)          |                                         |
// | Stale        | FStale                      | nobody: it is not used          | let go as its making ends, or by the    |
// |              |                             |                                 | next look-up, which reads no file byte  |
#include "httpserver/compressed_copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "httpserver/compression_stream.h"
#include "httpserver/compressor_shares.h"
#include "platform/core/format_bytes.h"
#include "platform/threadpool/thread_pool.h"

namespace fulgo {

namespace {

// Files up to this size get a copy; a larger one is compressed as it is
// sent.
constexpr int64_t kLargestSource = 256 * 1024 * 1024;
constexpr int64_t kDefaultBudget = 256 * 1024 * 1024;
constexpr int kDefaultMostKept = 256;
// Files whose copy could not be kept, remembered.
constexpr size_t kMostNotKept = 1024;
constexpr int64_t kReadStep = 128 * 1024;
// Bytes of a file compressed in one turn: then the requests that wait for
// a thread go first, and the answers sending the copy get what was made.
constexpr int64_t kMakeTurnBytes = 512 * 1024;

// The coarsest tick a file system stamps changes with: whole seconds, FAT's
// two. A file server's clock may differ from ours by the rest.
constexpr int64_t kCoarsestTickNs = 2'000'000'000;

// A time in nanoseconds, saturated well within 64 bits: a change time past
// 2262 (or before 1678), which a network or FUSE file system may report,
// is one far ahead of (behind) our clock, and ticks added to it stay exact.
int64_t Ns(int64_t sec, int64_t nsec) {
  constexpr int64_t kFarSec = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 10;
  if (sec > kFarSec) return kFarSec * 1'000'000'000;
  if (sec < -kFarSec) return -kFarSec * 1'000'000'000;
  return sec * 1'000'000'000 + std::clamp<int64_t>(nsec, 0, 999'999'999);
}

// The clock the kernel stamps changes with.
int64_t NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Ns(now.tv_sec, now.tv_nsec);
}

// Reads `count` bytes at `at`; false when the file has fewer.
bool ReadAt(int fd, char* buffer, int64_t count, int64_t at) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(count), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    at += n;
    count -= n;
  }
  return true;
}

// Whether a change of the file from now on could leave its identity as it
// is: its change time is not a whole tick behind the clock the kernel
// stamps changes with. A change time ahead of that clock (a file server's
// ahead of ours, ours set back) says nothing of when its tick ends; but the
// change came before the copy began (`begun`), and a save within the same
// tick comes within a tick after it, unless our clock comes back to that
// tick.
bool MayChangeUnseen(const TFileIdentity& identity, int64_t begun) {
  const int64_t now = NowNs();
  const int64_t changed = Ns(identity.ChangedSec, identity.ChangedNsec);
  return changed + kCoarsestTickNs > now && (now < begun + kCoarsestTickNs || now > changed - kCoarsestTickNs);
}

// The most a copy can take: deflate's bound for stored blocks, what a sync
// flush after each block read adds while the copy is compared (an empty
// stored block, and the header of the block it cuts short), and the frame.
int64_t Bound(int64_t size) { return size + (size >> 12) + (size >> 14) + (size / kReadStep + 1) * 16 + 4096; }

// The folder (or the process's limit of file size) cannot hold the copy.
bool OutOfRoomError(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

int64_t RoundUp(int64_t bytes, int64_t unit) { return (bytes + unit - 1) / unit * unit; }

// The unit in which the folder allocates the file, and the bytes of the
// blocks it holds for it (the file system's own map included).
int64_t AllocationUnit(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_blksize > 0 ? st.st_blksize : 1;
}
int64_t BlockBytes(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : 0;
}

// Where the open file Fd is now ("... (deleted)" once it is not).
std::string PathOf(int fd) {
  char path[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return n > 0 && n < static_cast<ssize_t>(sizeof path) ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Writes at its own position into a file of ours; keeps the error of a
// write that failed.
class TFdWriteStream : public TStream {
 public:
  explicit TFdWriteStream(int fd) : FFd(fd) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* at = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      const ssize_t n = ::pwrite(FFd, at + done, static_cast<size_t>(count - done), static_cast<off_t>(FPosition));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Error = n < 0 ? errno : ENOSPC;
        break;
      }
      done += n;
      FPosition += n;
    }
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::Beginning) FPosition = offset;
    if (origin == TSeekOrigin::Current) FPosition += offset;
    return FPosition;
  }
  int Error = 0;

 private:
  int FFd;
  int64_t FPosition = 0;
};

struct TPoolTurn {
  std::shared_ptr<TCompressedCopy> Copy;
};

}  // namespace

bool IdentityOf(int fd, TFileIdentity* identity) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *identity = {st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return true;
}

struct TCompressedCopy::TMaking {
  TFdWriteStream Dest;
  TYhodaCompressionStream Zip;
  TMaking(int fd, int window_bits) : Dest(fd), Zip(Dest, TCompressionLevel::Default, window_bits) {}
};

TCompressedCopy::TCompressedCopy(int source, const TFileIdentity& identity, int window_bits, int fd)
    : FSource(source), FFd(fd), FIdentity(identity), FWindowBits(window_bits), FBegun(NowNs()) {}

TCompressedCopy::~TCompressedCopy() {
  FMaking.reset();
  if (FSource >= 0) ::close(FSource);
  if (FFd >= 0) ::close(FFd);
  TCompressedCopies::Instance().Count(this, false);
}

TCompressedCopy::TProgress TCompressedCopy::Progress() {
  std::lock_guard lock(FLock);
  return {FState, FMade};
}

uint64_t TCompressedCopy::AwaitMore(int64_t have, std::function<void()> OnMore) {
  std::lock_guard lock(FLock);
  if (FState != TState::Making || FMade > have) return 0;
  const uint64_t id = FNextId++;
  FWaiting.emplace_back(id, std::move(OnMore));
  return id;
}

bool TCompressedCopy::StopAwaiting(uint64_t id) {
  std::function<void()> dropped;  // let go once the lock is released
  std::lock_guard lock(FLock);
  auto it = std::find_if(FWaiting.begin(), FWaiting.end(), [id](const auto& w) { return w.first == id; });
  if (it == FWaiting.end()) return false;
  dropped = std::move(it->second);
  FWaiting.erase(it);
  return true;
}

int64_t TCompressedCopy::Charge() {
  std::lock_guard lock(FLock);
  // An ended copy holds what the folder says: a copy of 200 KB on a folder
  // of 2 MiB blocks holds 200 KB once the rest of its reservation went.
  return FHeldBlocks >= 0 ? FHeldBlocks : FReservedAhead;
}

bool TCompressedCopy::MatchesFile(int fd) {
  // The clock first: bytes that match once it has passed the tick of the
  // file's change stay those of this identity, and are not compared again.
  const bool may_change = MayChangeUnseen(FIdentity, FBegun);
  TSynced synced;
  {
    // Waits for a block being read: what the maker reads after this is
    // read from the file as it is now.
    std::lock_guard reading(FReadLock);
    synced = FSynced;
  }
  // A whole copy is compared whole; one being made as far as it holds the
  // bytes read.
  const TProgress progress = Progress();
  const bool whole = progress.State == TState::Made;
  const int64_t copy_bytes = whole ? progress.Made : synced.Made;
  const int64_t file_bytes = whole ? FIdentity.Size : synced.Read;
  z_stream z{};
  if (inflateInit2(&z, FWindowBits) != Z_OK) return false;
  struct TEnd {
    z_stream& Z;
    ~TEnd() { inflateEnd(&Z); }
  } end{z};
  auto in = std::make_unique_for_overwrite<char[]>(kReadStep);
  auto out = std::make_unique_for_overwrite<char[]>(kReadStep);
  auto file = std::make_unique_for_overwrite<char[]>(kReadStep);
  int64_t taken = 0;     // bytes of the copy inflated
  int64_t compared = 0;  // bytes of the file compared
  int result = Z_OK;
  while (taken < copy_bytes && result != Z_STREAM_END) {
    const int64_t n = std::min(kReadStep, copy_bytes - taken);
    if (!ReadAt(FFd, in.get(), n, taken)) return false;
    taken += n;
    z.next_in = reinterpret_cast<Bytef*>(in.get());
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.get());
      z.avail_out = static_cast<uInt>(kReadStep);
      result = inflate(&z, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
      const int64_t got = kReadStep - z.avail_out;
      if (got > file_bytes - compared || !ReadAt(fd, file.get(), got, compared) ||
          std::memcmp(out.get(), file.get(), static_cast<size_t>(got)) != 0)
        return false;
      compared += got;
    } while (z.avail_out == 0 && result != Z_STREAM_END);
  }
  if (compared != file_bytes || (whole && (result != Z_STREAM_END || taken != copy_bytes || z.avail_in != 0)))
    return false;
  if (!may_change) FCompare = false;
  return true;
}

bool TCompressedCopy::MatchesFileNow(int fd) {
  std::unique_lock lock(FShareLock);
  // One running may have read the file before this call (and missed a save
  // since): its result is not this look-up's, the next one's is.
  const uint64_t needed = FComparesBegun + 1;
  for (;;) {
    // Found to differ, by its maker or a compare: it goes.
    if (FStale) return false;
    // The compare that was needed found it the same (one that differs
    // leaves it stale), or one proved it after the tick (a save since shows
    // in the identity).
    if (FComparesDone >= needed || !FCompare) return true;
    if (FComparesBegun == FComparesDone) break;
    FCompared.wait(lock);
  }
  ++FComparesBegun;
  lock.unlock();
  // The waiters are woken however the compare ends: one that failed (out
  // of memory) says "differs", and the copy goes. A copy found to differ
  // is stale: those that came meanwhile let it go without reading it again.
  bool same = false;
  struct TDone {
    TCompressedCopy& Copy;
    const bool& Same;
    ~TDone() {
      {
        std::lock_guard lock(Copy.FShareLock);
        ++Copy.FComparesDone;
        if (!Same) Copy.FStale = true;
      }
      Copy.FCompared.notify_all();
    }
  } done{*this, same};
  same = MatchesFile(fd);
  return same;
}

TCompressedCopy::TState TCompressedCopy::MakeStep(int64_t bytes) {
  if (Progress().State != TState::Making) return Progress().State;
  if (FCancelled) {
    End(TState::Failed);
    return TState::Failed;
  }
  bool whole = false;
  try {
    if (!FMaking) FMaking = std::make_unique<TMaking>(FFd, FWindowBits);
    auto block = std::make_unique_for_overwrite<char[]>(kReadStep);
    int64_t done = 0;
    while (done < bytes && FRead < FIdentity.Size) {
      const int64_t want = std::min(kReadStep, FIdentity.Size - FRead);
      ssize_t n;
      {
        // A compare sees this block, compressed into the copy, or none of
        // it: what is read after it is read from the file as it is then.
        std::lock_guard reading(FReadLock);
        do {
          n = ::pread(FSource, block.get(), static_cast<size_t>(want), static_cast<off_t>(FRead));
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
          FRead += n;
          FMaking->Zip.Write(block.get(), n);
          // The copy so far inflates to every byte read, for the compare
          // to see them all.
          if (FCompare) {
            FMaking->Zip.Sync();
            FSynced = {FRead, FMaking->Dest.Position()};
          }
        }
      }
      // The file shrank: its copy cannot be made.
      if (n <= 0) {
        End(TState::Failed);
        return TState::Failed;
      }
      done += n;
    }
    if (FRead == FIdentity.Size) {
      FMaking->Zip.Flush();
      whole = true;
    }
  } catch (const std::exception&) {
    // Out of room for the copy, or the compressor failed.
    FOutOfRoom = FMaking && OutOfRoomError(FMaking->Dest.Error);
    End(TState::Failed);
    return TState::Failed;
  }
  const int64_t made = FMaking->Dest.Position();
  if (whole) {
    // The answers that sent the copy meanwhile got a whole compression of
    // the bytes read; whether those are still the file's is for the
    // look-up to tell.
    {
      std::lock_guard lock(FLock);
      FMade = made;
    }
    // Once the clock has passed the tick of the file's change, the bytes
    // read are compared with the file's here, off the answers' way: a copy
    // of a large file, made for longer than the tick, is then not compared
    // on the next answer's.
    const int source = FCompare && !MayChangeUnseen(FIdentity, FBegun) ? ::fcntl(FSource, F_DUPFD_CLOEXEC, 0) : -1;
    End(TState::Made);
    if (source >= 0) {
      // A copy found to differ goes now (as the making ends), not after a
      // look-up has read the whole file again to find it out.
      if (!MatchesFile(source)) FStale = true;
      ::close(source);
    }
    return TState::Made;
  }
  std::vector<std::pair<uint64_t, std::function<void()>>> waiting;
  {
    std::lock_guard lock(FLock);
    if (made > FMade) waiting.swap(FWaiting);
    FMade = made;
  }
  for (auto& [id, on_more] : waiting) on_more();
  return TState::Making;
}

void TCompressedCopy::Fail() { End(TState::Failed); }

void TCompressedCopy::End(TState state) {
  std::vector<std::pair<uint64_t, std::function<void()>>> waiting;
  {
    std::lock_guard lock(FLock);
    if (FState != TState::Making) return;
    FState = state;
    waiting.swap(FWaiting);
  }
  FMaking.reset();
  if (FSource >= 0) ::close(FSource);
  FSource = -1;
  // What the folder held ahead for the copy goes back.
  int64_t made;
  {
    std::lock_guard lock(FLock);
    made = FMade;
  }
  if (FFd >= 0 && FReservedAhead > made) (void)!::ftruncate(FFd, made);
  // From now on the copy holds what the folder says it does.
  const int64_t blocks = FFd >= 0 ? BlockBytes(FFd) : 0;
  {
    std::lock_guard lock(FLock);
    FHeldBlocks = blocks;
  }
  for (auto& [id, on_more] : waiting) on_more();
}

TCompressedCopies::TCompressedCopies() : FBudget(kDefaultBudget), FMostKept(kDefaultMostKept) {}

TCompressedCopies& TCompressedCopies::Instance() {
  // Never destroyed: answers may use it while the process ends.
  static auto* copies = new TCompressedCopies;
  return *copies;
}

int TCompressedCopies::UnnamedFile(std::string* refusal) {
  // An unnamed file, which nobody else can open and which goes with its
  // last descriptor, in the folder the user set: never another one behind
  // the user's back.
  std::string folder = FFolder;
  if (folder.empty()) {
    const char* dir = std::getenv("TMPDIR");
    folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (FRefusedFolder == folder) FRefusedFolder.clear();
    return fd;
  }
  if (FRefusedFolder != folder) {
    FRefusedFolder = folder;
    if (refusal)
      *refusal = platform::FormatBytes(
          "Compressed copies cannot be kept in \"%s\" (%s): files are compressed as they are sent.",
          {folder, std::strerror(errno)});
  }
  return -1;
}

std::shared_ptr<TCompressedCopy> TCompressedCopies::Find(int fd, std::string_view encoding, std::string* refusal) {
  const int window_bits = encoding == "gzip" ? 31 : encoding == "deflate" ? 15 : 0;
  TFileIdentity id;
  if (window_bits == 0 || !FIdentityOf.load()(fd, &id) || id.Size > kLargestSource) return nullptr;
  std::vector<std::shared_ptr<TCompressedCopy>> gone;  // let go once the lock is released
  std::shared_ptr<TCompressedCopy> copy;
  for (bool noted = false; !copy;) {
    std::unique_lock lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end();) {
      TCompressedCopy& c = *it->Copy;
      if (c.FIdentity.Dev != id.Dev || c.FIdentity.Ino != id.Ino || c.FWindowBits != window_bits) {
        ++it;
        continue;
      }
      // The copy of the file as it was before a change is of no more use.
      if (c.FIdentity != id) {
        gone.push_back(std::move(it->Copy));
        it = FEntries.erase(it);
        continue;
      }
      // Found by its maker to differ from the file (and not yet let go).
      if (c.FStale) {
        gone.push_back(std::move(it->Copy));
        it = FEntries.erase(it);
        continue;
      }
      c.FUsed = ++FClock;
      if (!c.FCompare) return it->Copy;
      // The file may have changed without its identity showing it: the
      // copy is used only if it was made of the file's bytes now, and goes
      // otherwise; the entries are looked at again, since they may have
      // changed meanwhile.
      std::shared_ptr<TCompressedCopy> kept = it->Copy;
      lock.unlock();
      const bool same = kept->MatchesFileNow(fd);
      lock.lock();
      if (same) return kept;
      std::erase_if(FEntries, [&](const TEntry& e) { return e.Copy == kept; });
      gone.push_back(std::move(kept));
      it = FEntries.begin();
    }
    if (std::any_of(FNotKept.begin(), FNotKept.end(),
                    [&](const auto& k) { return k.first == id && k.second == window_bits; }))
      return nullptr;
    const int dest = UnnamedFile(refusal);
    if (dest < 0) return nullptr;
    // The folder allocates whole blocks of its own size: room is made once,
    // for the copy's bound in them, the copies let go above counted as gone.
    const int64_t unit = AllocationUnit(dest);
    const int64_t need = RoundUp(Bound(id.Size), unit);
    // Room is made of copies whose file is gone first: that is read
    // without the lock, and the look-up is done again.
    if (!noted && HeldLocked(gone) + need > FBudget) {
      ::close(dest);
      lock.unlock();
      NoteGoneFiles();
      noted = true;
      continue;
    }
    const int source = MakeRoomLocked(need, gone) ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (source < 0) {
      ::close(dest);
      return nullptr;
    }
    copy = std::make_shared<TCompressedCopy>(source, id, window_bits, dest);
    copy->FReservedAhead = need;
    copy->FPath = PathOf(fd);
    copy->FCompare = MayChangeUnseen(id, copy->FBegun);
    copy->FUsed = ++FClock;
    FAlive.push_back(copy.get());
    FEntries.push_back({copy});
    // Each kept copy holds a descriptor: the least recently used idle ones
    // go beyond the most.
    while (static_cast<int>(FEntries.size()) > FMostKept) {
      auto idle = FEntries.end();
      for (auto it = FEntries.begin(); it != FEntries.end(); ++it)
        if (it->Copy.use_count() == 1 && (idle == FEntries.end() || it->Copy->FUsed < idle->Copy->FUsed)) idle = it;
      if (idle == FEntries.end()) break;
      gone.push_back(std::move(idle->Copy));
      FEntries.erase(idle);
    }
  }
  // The copies let go free their blocks before the new one takes its own:
  // the folder never holds both.
  gone.clear();
  // The folder holds the room for the whole copy before a byte of it is
  // sent: a folder too small is known now, not once answers have begun.
  int reserved = ::posix_fallocate(copy->FFd, 0, static_cast<off_t>(copy->FReservedAhead));
  // A folder smaller than the budget is full: copies give it room as they
  // give the budget room, and the copy is tried once more.
  bool busy = false;
  if ((reserved == ENOSPC || reserved == EDQUOT) && MadeFolderRoom(copy, reserved, &busy))
    reserved = ::posix_fallocate(copy->FFd, 0, static_cast<off_t>(copy->FReservedAhead));
  if (OutOfRoomError(reserved)) {
    // Not remembered when copies still sent hold the room: it is made once
    // they are idle.
    copy->FOutOfRoom = !busy;
    copy->Fail();
    Ended(copy);
    return nullptr;
  }
  if (!Settled(copy)) {
    copy->Fail();
    Ended(copy);
    return nullptr;
  }
  StartMaking(copy);
  return copy;
}

bool TCompressedCopies::Settled(const std::shared_ptr<TCompressedCopy>& copy) {
  const int64_t blocks = BlockBytes(copy->FFd);
  std::vector<std::shared_ptr<TCompressedCopy>> gone;  // let go once the lock is released
  std::lock_guard lock(FLock);
  {
    std::lock_guard own(copy->FLock);
    if (blocks <= copy->FReservedAhead) return true;
    copy->FReservedAhead = blocks;
  }
  // The file system took blocks of its own beside the copy's (the map of
  // a fragmented file): room for them, or no copy.
  return MakeRoomLocked(0, gone);
}

bool TCompressedCopies::MakeRoomLocked(int64_t more, std::vector<std::shared_ptr<TCompressedCopy>>& gone) {
  return FreeLocked(HeldLocked(gone) + more - FBudget, gone);
}

bool TCompressedCopies::FreeLocked(int64_t bytes, std::vector<std::shared_ptr<TCompressedCopy>>& gone, bool whole) {
  if (bytes <= 0) return true;
  // Only a copy nobody sends frees its bytes when it goes.
  struct TIdle {
    size_t At;
    bool Dead;
    uint64_t Used;
  };
  std::vector<TIdle> idle;
  for (size_t at = 0; at < FEntries.size(); ++at) {
    TCompressedCopy& c = *FEntries[at].Copy;
    if (FEntries[at].Copy.use_count() != 1 || c.Progress().State != TCompressedCopy::TState::Made) continue;
    idle.push_back({at, c.FFileGone, c.FUsed});
  }
  std::sort(idle.begin(), idle.end(),
            [](const TIdle& a, const TIdle& b) { return a.Dead != b.Dead ? a.Dead : a.Used < b.Used; });
  // None goes unless enough do, but for a budget made smaller.
  size_t count = 0;
  int64_t freed = 0;
  for (; freed < bytes && count < idle.size(); ++count) freed += FEntries[idle[count].At].Copy->Charge();
  if (freed < bytes && whole) return false;
  std::vector<size_t> going;
  for (size_t i = 0; i < count; ++i) going.push_back(idle[i].At);
  std::sort(going.begin(), going.end(), std::greater<>());
  for (size_t at : going) {
    gone.push_back(std::move(FEntries[at].Copy));
    FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return freed >= bytes;
}

void TCompressedCopies::NoteGoneFiles() {
  struct TMade {
    std::weak_ptr<TCompressedCopy> Copy;
    std::string Path;
    TFileIdentity Identity;
  };
  std::vector<TMade> made;
  {
    std::lock_guard lock(FLock);
    for (const TEntry& e : FEntries)
      if (!e.Copy->FFileGone && e.Copy->Progress().State == TCompressedCopy::TState::Made)
        made.push_back({e.Copy, e.Copy->FPath, e.Copy->FIdentity});
  }
  for (const TMade& m : made) {
    // The path itself: neither a link followed nor a FIFO or device opened.
    TFileIdentity now;
    const int file = ::open(m.Path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool same = file >= 0 && FIdentityOf.load()(file, &now) && now == m.Identity;
    if (file >= 0) ::close(file);
    if (same) continue;
    if (const std::shared_ptr<TCompressedCopy> copy = m.Copy.lock()) copy->FFileGone = true;
  }
}

bool TCompressedCopies::MadeFolderRoom(const std::shared_ptr<TCompressedCopy>& copy, int error, bool* busy) {
  NoteGoneFiles();
  std::vector<std::shared_ptr<TCompressedCopy>> gone;  // let go before the caller tries again
  std::lock_guard lock(FLock);
  // A quota's room is not told: the whole reservation is made room for.
  int64_t free = 0;
  struct statvfs folder;
  if (error == ENOSPC && ::fstatvfs(copy->FFd, &folder) == 0)
    free = static_cast<int64_t>(folder.f_bavail) * static_cast<int64_t>(folder.f_frsize);
  // What the failed reservation left to the file is the copy's already.
  free += BlockBytes(copy->FFd);
  const int64_t bytes = std::max<int64_t>(copy->FReservedAhead - free, 1);
  if (FreeLocked(bytes, gone)) return true;
  *busy = HeldLocked() - copy->Charge() >= bytes;
  return false;
}

int64_t TCompressedCopies::HeldLocked(const std::vector<std::shared_ptr<TCompressedCopy>>& leaving) {
  int64_t held = 0;
  for (TCompressedCopy* copy : FAlive) held += copy->Charge();
  // Copies let go that nobody else holds free their blocks as the lock is
  // released.
  for (const auto& copy : leaving)
    if (copy && copy.use_count() == 1) held -= copy->Charge();
  return held;
}

int64_t TCompressedCopies::Held() {
  std::lock_guard lock(FLock);
  return HeldLocked();
}

void TCompressedCopies::Count(TCompressedCopy* copy, bool alive) {
  std::lock_guard lock(FLock);
  if (alive)
    FAlive.push_back(copy);
  else
    std::erase(FAlive, copy);
}

void TCompressedCopies::StartMaking(const std::shared_ptr<TCompressedCopy>& copy) {
  bool took;
  {
    std::lock_guard lock(FLock);
    FJobs.push_back(copy);
    // A compressor share for the whole making: it never waits for a client.
    took = TCompressorShares::Instance().TakeOrQueue(&copy->FShareTicket, [copy] { Schedule(copy); });
  }
  if (took) Schedule(copy);
}

void TCompressedCopies::Schedule(std::shared_ptr<TCompressedCopy> copy) {
  auto* turn = new TPoolTurn{copy};
  auto run = [](void* context) -> std::uint32_t {
    std::unique_ptr<TPoolTurn> turn(static_cast<TPoolTurn*>(context));
    MakeTurn(std::move(turn->Copy));
    return 0;
  };
  if (platform::QueueUserWorkItem(run, turn, platform::QOR_WT_EXECUTEASTURN)) return;
  // Refused (the pool is at its limit, the process ends): no copy.
  delete turn;
  copy->Fail();
  TCompressorShares::Instance().Give();
  Instance().Ended(copy);
  Instance().JobEnded(copy);
}

void TCompressedCopies::MakeTurn(std::shared_ptr<TCompressedCopy> copy) {
  if (copy->MakeStep(kMakeTurnBytes) == TCompressedCopy::TState::Making) return Schedule(std::move(copy));
  TCompressorShares::Instance().Give();
  Instance().Ended(copy);
  Instance().JobEnded(copy);
}

void TCompressedCopies::JobEnded(const std::shared_ptr<TCompressedCopy>& copy) {
  std::shared_ptr<TCompressedCopy> gone;  // let go once the lock is released
  std::lock_guard lock(FLock);
  auto it = std::find(FJobs.begin(), FJobs.end(), copy);
  if (it == FJobs.end()) return;
  gone = std::move(*it);
  FJobs.erase(it);
  if (FJobs.empty()) FJobsEnded.notify_all();
}

void TCompressedCopies::Open() {
  std::lock_guard lock(FLock);
  ++FUsers;
}

void TCompressedCopies::Close() {
  {
    std::lock_guard lock(FLock);
    if (FUsers > 0 && --FUsers > 0) return;
  }
  EndMaking();
}

void TCompressedCopies::EndMaking() {
  std::unique_lock lock(FLock);
  while (!FJobs.empty()) {
    std::vector<std::shared_ptr<TCompressedCopy>> jobs = FJobs;
    lock.unlock();
    for (const auto& copy : jobs) {
      copy->FCancelled = true;
      // One still in line for a share has no turn that would see it: it
      // ends here.
      if (TCompressorShares::Instance().Leave(copy->FShareTicket)) {
        copy->Fail();
        Ended(copy);
        JobEnded(copy);
      }
    }
    jobs.clear();
    // The others end at their next turn, which makes nothing more; one
    // begun meanwhile is ended on the next round.
    lock.lock();
    FJobsEnded.wait_for(lock, std::chrono::milliseconds(100), [this] { return FJobs.empty(); });
  }
}

void TCompressedCopies::Ended(const std::shared_ptr<TCompressedCopy>& copy) {
  std::shared_ptr<TCompressedCopy> gone;  // let go once the lock is released
  std::lock_guard lock(FLock);
  if (copy->OutOfRoom()) {
    FNotKept.emplace_back(copy->Identity(), copy->WindowBits());
    if (FNotKept.size() > kMostNotKept) FNotKept.pop_front();
  }
  if (copy->Progress().State == TCompressedCopy::TState::Made && !copy->FStale) return;
  auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.Copy == copy; });
  if (it == FEntries.end()) return;
  gone = std::move(it->Copy);
  FEntries.erase(it);
}

void TCompressedCopies::SetBudget(int64_t bytes) {
  NoteGoneFiles();
  std::vector<std::shared_ptr<TCompressedCopy>> gone;  // let go once the lock is released
  std::lock_guard lock(FLock);
  FBudget = bytes;
  FreeLocked(HeldLocked() - FBudget, gone, false);
}

int64_t TCompressedCopies::Budget() {
  std::lock_guard lock(FLock);
  return FBudget;
}

void TCompressedCopies::SetMostKept(int copies) {
  std::lock_guard lock(FLock);
  FMostKept = std::max(0, copies);
}

void TCompressedCopies::SetIdentityReader(bool (*reader)(int, TFileIdentity*)) {
  FIdentityOf = reader != nullptr ? reader : IdentityOf;
}

void TCompressedCopies::SetFolder(std::string folder) {
  std::lock_guard lock(FLock);
  FFolder = std::move(folder);
  FNotKept.clear();
}

}  // namespace fulgo
