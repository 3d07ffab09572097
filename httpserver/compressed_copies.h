// Compressed copies of whole files, each made once as a job of its own in
// turns of the pool and kept for later answers of the same file: an answer
// sends a copy's bytes as far as they are made, as ranges of a file,
// instead of holding a compressor while its client reads. The cache holds
// every copy to one budget of bytes (those being made and those still
// being sent included), and knows a file by what a user cannot set back
// (its change time). A file system's clock may stamp a change later in the
// same tick with the same time: a copy begun within a tick of its file's
// change is compared, inflated, with the file's bytes before it is used,
// until the clock has passed that tick (or a tick has passed since the copy
// began, for a change time ahead of our clock).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fulgo {

// Who a file is: a file rewritten in place gets a new change time, which
// no call can set back.
struct TFileIdentity {
  dev_t Dev = 0;
  ino_t Ino = 0;
  int64_t Size = 0;
  int64_t ChangedSec = 0;
  int64_t ChangedNsec = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// The identity of the open file Fd; false when it is no regular file.
bool IdentityOf(int fd, TFileIdentity* identity);

class TCompressedCopy : public std::enable_shared_from_this<TCompressedCopy> {
 public:
  enum class TState { Making, Made, Failed };
  struct TProgress {
    TState State;
    int64_t Made;  // bytes of the copy that may be sent, from offset 0
  };

  TCompressedCopy(int source, const TFileIdentity& identity, int window_bits, int fd);
  ~TCompressedCopy();
  TCompressedCopy(const TCompressedCopy&) = delete;
  TCompressedCopy& operator=(const TCompressedCopy&) = delete;

  // The compressed bytes, a file of ours.
  int Fd() const { return FFd; }
  TProgress Progress();
  // Calls OnMore once, on any thread, when more than `have` bytes are made
  // or the making ended, and returns an id for StopAwaiting; 0 when that is
  // so already (OnMore is dropped).
  uint64_t AwaitMore(int64_t have, std::function<void()> OnMore);
  // False when OnMore has been taken to be called.
  bool StopAwaiting(uint64_t id);

  // The maker's: compresses up to `bytes` more of the file; the state after.
  TState MakeStep(int64_t bytes);
  // The making ends without a copy (the bytes made so far stay readable
  // for whoever sends them).
  void Fail();
  // Whether the copy, inflated, holds the bytes of the open file Fd now:
  // all of them once it is made, else those read so far (the rest is read
  // after this call).
  bool MatchesFile(int fd);
  // MatchesFile by a compare begun after this call: the look-ups that
  // call it meanwhile wait for one such compare and share its result.
  bool MatchesFileNow(int fd);
  // Bytes of the folder's blocks the copy holds, or will hold at most
  // while it is made.
  int64_t Charge();
  // The file could not hold the copy (its folder is full).
  bool OutOfRoom() const { return FOutOfRoom; }
  const TFileIdentity& Identity() const { return FIdentity; }
  int WindowBits() const { return FWindowBits; }

 private:
  friend class TCompressedCopies;
  struct TMaking;
  void End(TState state);

  std::mutex FLock;
  TState FState = TState::Making;
  int64_t FMade = 0;
  // The folder's blocks taken ahead for the copy while it is made: its
  // bound rounded up to the folder's block, or what the folder took when
  // more.
  int64_t FReservedAhead = 0;
  // Once the making has ended: the bytes of the blocks the folder holds for
  // the copy, as it says (-1 until then).
  int64_t FHeldBlocks = -1;
  // Where the file was when the copy began: a copy whose file is no longer
  // there as it was is the first to go when room is made.
  std::string FPath;
  // Its file was found to be no longer there as it was (for good: the
  // change time it had does not come back).
  std::atomic<bool> FFileGone{false};
  int FSource = -1;       // our own descriptor of the file, while making
  int FFd = -1;
  TFileIdentity FIdentity;
  int FWindowBits;
  bool FOutOfRoom = false;
  // The compare with the file (its states are in the source's table).
  // Begun within the tick of the file's change, not yet proved after it:
  // the copy is compared with the file before it is used.
  std::atomic<bool> FCompare{false};
  // Its maker found it to differ from the file: it goes.
  std::atomic<bool> FStale{false};
  // The look-ups' compares, one at a time and numbered: a look-up takes
  // the result of the first one begun after it came (with FShareLock; one
  // that differs sets FStale).
  std::mutex FShareLock;
  std::condition_variable FCompared;
  uint64_t FComparesBegun = 0;
  uint64_t FComparesDone = 0;
  // When the copy began (after its identity was read), by the clock that
  // stamps changes: the change that gave the identity came before it.
  int64_t FBegun;
  int64_t FRead = 0;  // the maker's: bytes of the file read for the copy
  // How far a copy being made can be compared: its first `Made` bytes
  // inflate to the first `Read` bytes of the file as its maker read them.
  struct TSynced {
    int64_t Read = 0;
    int64_t Made = 0;
  };
  std::mutex FReadLock;  // held by the maker while it reads and compresses a block
  TSynced FSynced;       // with FReadLock
  std::unique_ptr<TMaking> FMaking;
  std::vector<std::pair<uint64_t, std::function<void()>>> FWaiting;
  uint64_t FNextId = 1;
  uint64_t FUsed = 0;  // the cache's clock at the last look-up
  uint64_t FShareTicket = 0;
  std::atomic<bool> FCancelled{false};  // the maker's next turn ends the making
};

class TCompressedCopies {
 public:
  static TCompressedCopies& Instance();

  // The copy of the open file Fd for the encoding ("gzip" or "deflate"),
  // kept, or begun now as a job of the cache; null when the file gets no
  // copy (too large, no room, a copy of it could not be kept before).
  // `refusal` gets a line for the log the first time the temporary folder
  // is refused.
  std::shared_ptr<TCompressedCopy> Find(int fd, std::string_view encoding, std::string* refusal = nullptr);
  // Most bytes of copies held: kept, being made, and still being sent.
  void SetBudget(int64_t bytes);
  int64_t Budget();
  // Bytes held now by every copy that exists.
  int64_t Held();
  // Most copies kept (each holds a descriptor).
  void SetMostKept(int copies);
  // The folder of the copies; empty: $TMPDIR, else /tmp.
  void SetFolder(std::string folder);
  // How a file's identity is read (IdentityOf unless set): tests stand in
  // a file system whose clock is coarser than the one they run on.
  void SetIdentityReader(bool (*reader)(int fd, TFileIdentity* identity));
  // A server that runs uses the cache; when the last one stops, the
  // copies being made end (as EndMaking).
  void Open();
  void Close();
  // Ends the making of every copy and returns once none of their turns is
  // queued or running: nothing of the cache runs after it.
  void EndMaking();

 private:
  friend class TCompressedCopy;
  struct TEntry {
    std::shared_ptr<TCompressedCopy> Copy;
  };
  TCompressedCopies();
  // The making, in turns of the pool while it holds a compressor share.
  void StartMaking(const std::shared_ptr<TCompressedCopy>& copy);
  static void MakeTurn(std::shared_ptr<TCompressedCopy> copy);
  static void Schedule(std::shared_ptr<TCompressedCopy> copy);
  // The making ended: the copy is kept if it is whole and its file the
  // same, and made room for by the least recently used idle copies.
  void Ended(const std::shared_ptr<TCompressedCopy>& copy);
  // Lets idle copies go until `more` bytes fit the budget beside what is
  // held (the copies in `gone` already leaving); false when they cannot.
  // With FLock.
  bool MakeRoomLocked(int64_t more, std::vector<std::shared_ptr<TCompressedCopy>>& gone);
  // Lets idle copies go until they free `bytes`: those whose file was
  // deleted or changed first, then the least recently used; false when they
  // cannot, and then none goes if `whole`, every idle one if not. With
  // FLock.
  bool FreeLocked(int64_t bytes, std::vector<std::shared_ptr<TCompressedCopy>>& gone, bool whole = true);
  // Marks the made copies whose file is no longer where it was. Without
  // FLock: a path's look-up may wait as long as its file system does (a
  // mount whose server is gone), and no other look-up waits with it.
  void NoteGoneFiles();
  // The folder met no room for the copy's reservation (`error`): idle
  // copies go for it as for the budget; false when they cannot give it,
  // with `busy` set when copies in use could.
  bool MadeFolderRoom(const std::shared_ptr<TCompressedCopy>& copy, int error, bool* busy);
  // The blocks the folder took for a reserved copy counted; false when
  // they are more than was reserved and do not fit.
  bool Settled(const std::shared_ptr<TCompressedCopy>& copy);
  // Bytes held by every copy that exists, but those in `leaving` that
  // nobody else holds.
  int64_t HeldLocked(const std::vector<std::shared_ptr<TCompressedCopy>>& leaving = {});
  // A copy ceases to exist.
  void Count(TCompressedCopy* copy, bool alive);
  // The making's job is over: no turn of it is queued or running.
  void JobEnded(const std::shared_ptr<TCompressedCopy>& copy);
  int UnnamedFile(std::string* refusal);

  std::mutex FLock;
  std::vector<TEntry> FEntries;
  std::vector<TCompressedCopy*> FAlive;  // every copy that exists, kept or not
  // The copies being made: each a job with a turn queued or running, or
  // in line for a share.
  std::vector<std::shared_ptr<TCompressedCopy>> FJobs;
  std::condition_variable FJobsEnded;
  int FUsers = 0;
  int64_t FBudget;
  int FMostKept;
  uint64_t FClock = 0;
  std::string FFolder;
  std::atomic<bool (*)(int, TFileIdentity*)> FIdentityOf{IdentityOf};
  std::string FRefusedFolder;  // the folder last said to be unusable
  // Files whose copy could not be kept (their folder was too full): they
  // are compressed as they are sent instead of filling it again.
  std::deque<std::pair<TFileIdentity, int>> FNotKept;
};

}  // namespace fulgo
