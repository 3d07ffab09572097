// The states of a deferred answer and their exits. Each wait ends in one
// turn of the pool; the client leaving (its connection reset, a write
// failed, the send timeout, the server stopping) ends every wait.
//
// | state         | waits for                              | exits                                           |
// |---------------|----------------------------------------|-------------------------------------------------|
// | Running       | nothing: a turn runs                   | any state below                                 |
// | Queued        | a turn of the pool                     | Running; refused, or the server stopped before  |
// |               |                                        | it was queued: Ended, the answer cut            |
// | WaitsForBytes | more of the copy being made, or its    | they come: Queued; the client left: Queued,     |
// |               | end                                    | which ends it                                   |
// | WaitsForRoom  | the client to take what was sent (all  | room: Queued; the connection ended: Queued,     |
// |               | of the copy's ranges, most of a body)  | which ends it                                   |
// | WaitsForShare | a compressor share, to compress as it  | the share: Queued; the client left: Queued,     |
// |               | sends (holding no compressor)          | which ends it (out of the line)                 |
// | Ended         | nothing                                | none: the request, copy and share are let go    |
//
// A turn, by the answer's path:
// - looking up: the body is one whole file and the writer compresses it:
//   the cache's copy of it (kept, or being made by the cache), else the
//   file compressed as it is sent;
// - a copy: what is made and not sent goes out as one range when the
//   client has room; once all of it is out, the answer ends; a copy that
//   failed before a byte of it was sent leaves the answer to compress the
//   file as it sends; after that, the answer is cut;
// - compressed as sent: with room at the client and a share, a turn's
//   worth; the compressor is let go and the share given back before a
//   wait for room.
#include "httpserver/deferred_answer.h"

#include <exception>
#include <mutex>
#include <string>

#include "httpserver/compressed_copies.h"
#include "httpserver/compressor_shares.h"

namespace fulgo {

namespace {

class TDeferredAnswer : public std::enable_shared_from_this<TDeferredAnswer> {
 public:
  explicit TDeferredAnswer(std::unique_ptr<TServerWorkItem> item) : FItem(std::move(item)) {}

  // Goes on with the answer until it waits or ends. The first turn runs on
  // the thread of the request's handler.
  void Turn(bool first) noexcept;

  // What the waits wait for, on any thread.
  void ShareCame() noexcept {
    {
      std::lock_guard lock(FLock);
      FHoldsShare = true;
    }
    Resume(TWait::Share);
  }
  void BytesCame() noexcept { Resume(TWait::Bytes); }
  void RoomCame() noexcept { Resume(TWait::Room); }
  void PeerLeft() noexcept;

 private:
  enum class TWait { Nothing, Bytes, Room, Share, Turn, Ended };
  enum class TPath { LookUp, Copy, Compress };

  // A wait that ended: the next turn.
  void Resume(TWait wait) noexcept {
    {
      std::lock_guard lock(FLock);
      if (FWait != wait) return;
      FWait = TWait::Turn;
    }
    Schedule();
  }
  // A turn on the pool, behind the new requests; refused (queue limit,
  // process end), the answer ends here.
  void Schedule() noexcept;
  // Before the first wait: the client is watched from then on, so that an
  // answer never waits for a client that has gone. False when it has.
  bool Watch();
  bool Left() {
    std::lock_guard lock(FLock);
    return FLeft;
  }
  // Each wait: true when it is registered (the turn returns at once: it
  // may end on another thread meanwhile), false when what it waits for is
  // there (or the client has left: the turn sees it).
  bool WaitForRoom();
  bool WaitForBytes();
  bool WaitForShare();
  // The compressor goes back (and, by LetShareGo, the share) while the
  // answer waits; false when that cut the answer (it has ended).
  bool ParkCompressor();
  bool LetShareGo();
  void Finish(bool abort) noexcept;
  // A step of each path: true when the answer waits or ended, false when
  // the turn goes on.
  bool CopyTurn();
  bool CompressTurn(bool first);

  std::mutex FLock;
  TWait FWait = TWait::Nothing;
  bool FLeft = false;
  bool FHoldsShare = false;
  uint64_t FTicket = 0;
  uint64_t FBytesWait = 0;

  // Only the turn that runs touches these.
  std::unique_ptr<TServerWorkItem> FItem;
  TPath FPath = TPath::LookUp;
  bool FWatching = false;
  std::shared_ptr<TCompressedCopy> FCopy;
  int64_t FSent = 0;  // bytes of the copy sent
};

struct TTurnItem : TWorkItemContext {
  std::shared_ptr<TDeferredAnswer> Answer;
};

void RunTurn(std::unique_ptr<TWorkItemContext> item) {
  // The answer outlives the pool's item.
  std::shared_ptr<TDeferredAnswer> answer = std::move(static_cast<TTurnItem*>(item.get())->Answer);
  item.reset();
  answer->Turn(false);
}

void TDeferredAnswer::Schedule() noexcept {
  // Once the server stops, its answers end on the thread that woke them: a
  // turn handed to the pool might come after the stop's last wait, and
  // outlive the server.
  if (FItem->OfEndedRun()) return Finish(true);
  TThreadPool& pool = *FItem->Server().ThreadPool;
  std::unique_ptr<TWorkItemContext> turn = std::make_unique<TTurnItem>();
  static_cast<TTurnItem*>(turn.get())->Answer = shared_from_this();
  {
    std::lock_guard lock(FLock);
    FWait = TWait::Turn;
  }
  if (!pool.QueueUserWorkItem(turn, RunTurn, true)) Finish(true);
}

bool TDeferredAnswer::Watch() {
  if (FWatching) return !Left();
  FWatching = true;
  std::weak_ptr<TDeferredAnswer> self = weak_from_this();
  if (FItem->Context().Response().WatchPeer([self] {
        if (auto answer = self.lock()) answer->PeerLeft();
      }))
    return true;
  std::lock_guard lock(FLock);
  FLeft = true;
  return false;
}

void TDeferredAnswer::PeerLeft() noexcept {
  bool resume = false;
  {
    std::lock_guard lock(FLock);
    FLeft = true;
    // Out of the line now: the share goes to a client that is still there.
    if (FWait == TWait::Share) resume = TCompressorShares::Instance().Leave(FTicket);
    if (FWait == TWait::Bytes) resume = FCopy->StopAwaiting(FBytesWait);
    // A wait for room ends with the connection's end as well; a turn that
    // runs or is queued sees the client gone.
    if (resume) FWait = TWait::Turn;
  }
  if (resume) Schedule();
}

bool TDeferredAnswer::WaitForRoom() {
  if (!Watch()) return false;
  std::lock_guard lock(FLock);
  if (FLeft) return false;
  FWait = TWait::Room;
  if (FItem->Context().Response().WaitForPeerRoom([self = shared_from_this()] { self->RoomCame(); })) return true;
  FWait = TWait::Nothing;
  return false;
}

bool TDeferredAnswer::WaitForBytes() {
  if (!Watch()) return false;
  std::lock_guard lock(FLock);
  if (FLeft) return false;
  FWait = TWait::Bytes;
  FBytesWait = FCopy->AwaitMore(FSent, [self = shared_from_this()] { self->BytesCame(); });
  if (FBytesWait != 0) return true;
  FWait = TWait::Nothing;
  return false;
}

bool TDeferredAnswer::WaitForShare() {
  if (!Watch()) return false;
  std::lock_guard lock(FLock);
  if (FLeft || FHoldsShare) return false;
  FWait = TWait::Share;
  if (!TCompressorShares::Instance().TakeOrQueue(&FTicket, [self = shared_from_this()] { self->ShareCame(); }))
    return true;
  FHoldsShare = true;
  FWait = TWait::Nothing;
  return false;
}

bool TDeferredAnswer::ParkCompressor() {
  try {
    FItem->Context().Response().ReleaseCompressor();
    return true;
  } catch (...) {
    // What the compressor held could not go out: the body is cut.
    Finish(true);
    return false;
  }
}

bool TDeferredAnswer::LetShareGo() {
  const bool parked = ParkCompressor();
  if (!parked) return false;
  bool holds;
  {
    std::lock_guard lock(FLock);
    holds = FHoldsShare;
    FHoldsShare = false;
  }
  if (holds) TCompressorShares::Instance().Give();
  return true;
}

bool TDeferredAnswer::CopyTurn() {
  THttpServerResponse& response = FItem->Context().Response();
  const TCompressedCopy::TProgress progress = FCopy->Progress();
  if (progress.State == TCompressedCopy::TState::Failed && FSent == 0) {
    // No byte of the copy went out: the file is compressed as it is sent.
    FCopy.reset();
    FPath = TPath::Compress;
    return false;
  }
  const bool more = progress.Made > FSent;
  if (!more && progress.State == TCompressedCopy::TState::Making) return WaitForBytes();
  if (!more && progress.State == TCompressedCopy::TState::Failed) {
    // Cut: the rest of the copy will never come.
    Finish(true);
    return true;
  }
  // What is made goes out once the client has taken the ranges before;
  // the answer holds the copy until the connection has sent all of it, so
  // that the cache counts its bytes while they are sent.
  if (!response.RoomNow()) return WaitForRoom();
  if (!more) {
    const bool cut = FItem->Server().Dispatcher.ContinueResponse(FItem->Context());
    Finish(cut);
    return true;
  }
  // As one range of the copy's file: the connection keeps no bytes of it.
  bool sent = false;
  try {
    sent = response.SendCopy(FCopy->Fd(), FSent, progress.Made - FSent);
  } catch (...) {
  }
  if (!sent) {
    Finish(true);
    return true;
  }
  FSent = progress.Made;
  return false;
}

bool TDeferredAnswer::CompressTurn(bool first) {
  THttpServerResponse& response = FItem->Context().Response();
  // The handler's thread only hands the work on; what it compressed goes
  // out now, and the compressor with it, so that a waiting answer holds
  // none.
  if (first) {
    if (!ParkCompressor()) return true;
    if (Watch())
      Schedule();
    else
      Finish(true);
    return true;
  }
  bool holds;
  {
    std::lock_guard lock(FLock);
    holds = FHoldsShare;
  }
  if (!holds) {
    // Room first: an answer whose client reads nothing holds no share.
    if (!response.RoomNow()) return WaitForRoom();
    if (response.RawWriter()->HoldsCompressor() && WaitForShare()) return true;
  }
  if (Left()) return false;
  if (!FItem->Server().Dispatcher.ContinueResponse(FItem->Context())) {
    Finish(false);
    return true;
  }
  // Its client reads: the answer keeps its compressor for the next turn.
  if (response.RoomNow()) {
    Schedule();
    return true;
  }
  if (!LetShareGo()) return true;
  if (WaitForRoom()) return true;
  Schedule();
  return true;
}

void TDeferredAnswer::Turn(bool first) noexcept {
  {
    std::lock_guard lock(FLock);
    if (FWait == TWait::Ended) return;
    FWait = TWait::Nothing;
  }
  // A stopped server ends its answers.
  if (FItem->OfEndedRun()) return Finish(true);
  THttpServerResponse& response = FItem->Context().Response();
  for (;;) {
    if (Left()) return Finish(true);
    if (FPath == TPath::LookUp) {
      const int fd = response.DeferredWholeFile();
      const std::string_view encoding = fd >= 0 ? response.RawWriter()->CopyOf() : std::string_view();
      if (!encoding.empty()) {
        std::string refusal;
        try {
          FCopy = TCompressedCopies::Instance().Find(fd, encoding, &refusal);
        } catch (const std::exception&) {
          // Out of memory for the look-up or its compare: the file is
          // compressed as it is sent.
          FCopy.reset();
        }
        // Said in the request log, where request errors are.
        const std::shared_ptr<ILogEngine>& log = FItem->Server().Dispatcher.LogEngine();
        if (!refusal.empty() && log) log->LogMessage(refusal);
      }
      FPath = FCopy ? TPath::Copy : TPath::Compress;
      continue;
    }
    if (FPath == TPath::Copy) {
      if (CopyTurn()) return;
      continue;
    }
    if (CompressTurn(first)) return;
  }
}

void TDeferredAnswer::Finish(bool abort) noexcept {
  {
    std::lock_guard lock(FLock);
    FWait = TWait::Ended;
  }
  if (abort) {
    // The connection sends ranges of the copy by descriptors of its own
    // until it has closed: the copy, and its count in the budget, go with
    // them.
    try {
      if (FCopy) FItem->Context().Response().WatchPeer([copy = std::move(FCopy)] {});
    } catch (...) {
    }
    try {
      FItem->Context().Response().Abort();
    } catch (...) {
    }
  }
  FCopy.reset();
  // The request, and with it the compressor and the connection's hold on
  // the answer, go first; then the share.
  FItem.reset();
  bool holds;
  {
    std::lock_guard lock(FLock);
    holds = FHoldsShare;
    FHoldsShare = false;
  }
  if (holds) TCompressorShares::Instance().Give();
}

}  // namespace

int CompressedAnswerLimit() { return TCompressorShares::Instance().Limit(); }

void SetCompressedAnswerLimit(int answers) { TCompressorShares::Instance().SetLimit(answers); }

void DeferAnswer(std::unique_ptr<TServerWorkItem> Item) {
  auto answer = std::make_shared<TDeferredAnswer>(std::move(Item));
  answer->Turn(true);
}

}  // namespace fulgo
