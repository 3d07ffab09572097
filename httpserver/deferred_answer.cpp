#include "httpserver/deferred_answer.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "httpserver/compressed_variants.h"

namespace fulgo {

namespace {

// What one compressed answer under way holds at most: zlib's state for
// level 6 and a 32 KiB window (about 260 KiB), the stream's 64 KiB output
// buffer, and up to 256 KiB that its connection keeps for a slow peer.
constexpr int64_t kAnswerMemory = 640 * 1024;
constexpr int64_t kAnswersMemory = 128 * 1024 * 1024;
// Bytes of a file compressed in one turn while its form is made: then the
// requests that wait for a thread go first.
constexpr int64_t kMakeTurnBytes = 512 * 1024;

class TDeferredAnswer;
void ShareCame(const std::shared_ptr<TDeferredAnswer>& answer);

// The shares of the memory for compressors, handed on in the order asked
// for; an answer whose client has left leaves the line.
class TShares {
 public:
  // True when a share was free and is now the caller's; false when the
  // caller is in line (ShareCame follows once one is).
  bool TakeOrQueue(const std::shared_ptr<TDeferredAnswer>& answer) {
    std::lock_guard lock(FLock);
    if (FLine.empty() && FInUse < FLimit) {
      ++FInUse;
      return true;
    }
    FLine.push_back(answer);
    return false;
  }

  // False when the answer is not in line (its share has come).
  bool Leave(const TDeferredAnswer* answer) {
    std::shared_ptr<TDeferredAnswer> left;  // let go once the lock is released
    std::lock_guard lock(FLock);
    auto it = std::find_if(FLine.begin(), FLine.end(), [answer](const auto& a) { return a.get() == answer; });
    if (it == FLine.end()) return false;
    left = std::move(*it);
    FLine.erase(it);
    return true;
  }

  // A share comes back: it passes to the first in line. An answer that
  // gets it may end at once (the pool refuses its turn) and give it back
  // on this thread: that gift is only counted, and this loop hands it on,
  // so the stack never grows with the line.
  void Give();

  int Limit() {
    std::lock_guard lock(FLock);
    return FLimit;
  }

  void SetLimit(int limit) {
    std::vector<std::shared_ptr<TDeferredAnswer>> granted;
    {
      std::lock_guard lock(FLock);
      FLimit = std::max(1, limit);
      while (FInUse < FLimit && !FLine.empty()) {
        ++FInUse;
        granted.push_back(std::move(FLine.front()));
        FLine.pop_front();
      }
    }
    for (auto& answer : granted) ShareCame(answer);
  }

 private:
  std::mutex FLock;
  int FLimit = static_cast<int>(kAnswersMemory / kAnswerMemory);
  int FInUse = 0;
  std::deque<std::shared_ptr<TDeferredAnswer>> FLine;
};

// Never destroyed: answers that wait hold their requests, which may still be
// given up while the process ends.
TShares& Shares() {
  static auto* shares = new TShares;
  return *shares;
}

class TDeferredAnswer : public std::enable_shared_from_this<TDeferredAnswer> {
 public:
  explicit TDeferredAnswer(std::unique_ptr<TServerWorkItem> item) : FItem(std::move(item)) {}

  // Goes on with the answer until it waits or ends. The first turn runs on
  // the thread of the request's handler, which produces nothing more.
  void Turn(bool first) noexcept;

  // What the waits wait for, on any thread.
  void ShareCame() noexcept {
    {
      std::lock_guard lock(FLock);
      FHoldsShare = true;
    }
    Resume(TWait::Share);
  }
  void FormEnded() noexcept { Resume(TWait::Form); }
  void PeerHasRoom() noexcept { Resume(TWait::PeerRoom); }
  void PeerLeft() noexcept;

 private:
  enum class TWait { Nothing, Share, Form, PeerRoom, Turn, Ended };
  enum class TPath { LookUp, Make, Stream };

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
  // A share, now or in line (then the turn must return at once: the
  // share may come on another thread meanwhile).
  enum class TGot { Share, Waits, Left };
  TGot TakeShare();
  void Finish(bool abort) noexcept;

  std::mutex FLock;
  TWait FWait = TWait::Nothing;
  bool FLeft = false;
  bool FHoldsShare = false;
  uint64_t FFormWait = 0;

  // Only the turn that runs touches these.
  std::unique_ptr<TServerWorkItem> FItem;
  TPath FPath = TPath::LookUp;
  bool FWatching = false;
  bool FMadeForm = false;  // the body is a made form: it takes no share nor room
  std::shared_ptr<TCompressedVariant> FForm;
  bool FMaker = false;
};

void TShares::Give() {
  thread_local int* t_given = nullptr;
  if (t_given) {
    ++*t_given;
    return;
  }
  int given = 1;
  t_given = &given;
  while (given > 0) {
    --given;
    std::shared_ptr<TDeferredAnswer> next;
    {
      std::lock_guard lock(FLock);
      if (FInUse <= FLimit && !FLine.empty()) {
        next = std::move(FLine.front());
        FLine.pop_front();
      } else {
        --FInUse;
      }
    }
    if (next) ShareCame(next);
  }
  t_given = nullptr;
}

void ShareCame(const std::shared_ptr<TDeferredAnswer>& answer) { answer->ShareCame(); }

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
  if (FWatching) return true;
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

TDeferredAnswer::TGot TDeferredAnswer::TakeShare() {
  if (!Watch()) return TGot::Left;
  std::lock_guard lock(FLock);
  if (FHoldsShare) return TGot::Share;
  if (FLeft) return TGot::Left;
  if (Shares().TakeOrQueue(shared_from_this())) {
    FHoldsShare = true;
    return TGot::Share;
  }
  FWait = TWait::Share;
  return TGot::Waits;
}

void TDeferredAnswer::PeerLeft() noexcept {
  bool resume = false;
  {
    std::lock_guard lock(FLock);
    FLeft = true;
    // Out of the line now: the share goes to a client that is still there.
    if (FWait == TWait::Share) resume = Shares().Leave(this);
    if (FWait == TWait::Form) resume = FForm->StopAwaiting(FFormWait);
    // A wait for room ends with the connection's end as well; a turn that
    // runs or is queued sees the client gone.
    if (resume) FWait = TWait::Turn;
  }
  if (resume) Schedule();
}

void TDeferredAnswer::Turn(bool first) noexcept {
  {
    std::lock_guard lock(FLock);
    if (FWait == TWait::Ended) return;
    FWait = TWait::Nothing;
  }
  THttpServerResponse& response = FItem->Context().Response();
  // A stopped server ends its answers.
  if (FItem->OfEndedRun()) return Finish(true);
  for (;;) {
    bool left;
    {
      std::lock_guard lock(FLock);
      left = FLeft;
    }
    // A form being made for other answers is finished all the same.
    if (left && !(FPath == TPath::Make && FForm->Awaited())) return Finish(true);
    if (FPath == TPath::LookUp) {
      const int fd = response.DeferredWholeFile();
      const std::string_view encoding = fd >= 0 ? response.RawWriter()->MadeFormOf() : std::string_view();
      TCompressedVariants::TFound found;
      if (!encoding.empty()) found = TCompressedVariants::Instance().Find(fd, encoding);
      FForm = std::move(found.Variant);
      FMaker = found.Maker;
      if (!FForm) {
        FPath = TPath::Stream;
      } else if (FMaker) {
        FPath = TPath::Make;
      } else if (FForm->State() == TCompressedVariant::TState::Made) {
        FMadeForm = response.UseMadeForm(FForm->Fd(), 0, FForm->Size());
        FForm.reset();
        FPath = TPath::Stream;
      } else if (FForm->State() == TCompressedVariant::TState::Failed) {
        FForm.reset();
        FPath = TPath::Stream;
      } else {
        // Another answer makes it: wait for its end, then look again.
        if (!Watch()) continue;
        std::lock_guard lock(FLock);
        if (FLeft) continue;
        FWait = TWait::Form;
        FFormWait = FForm->Await([self = shared_from_this()] { self->FormEnded(); });
        if (FFormWait != 0) return;
        FWait = TWait::Nothing;
      }
      continue;
    }
    if (FPath == TPath::Make) {
      if (first) {
        if (!Watch()) continue;
        return Schedule();
      }
      const TGot got = TakeShare();
      if (got == TGot::Waits) return;
      if (got == TGot::Left) continue;
      const TCompressedVariant::TState state = FForm->MakeStep(kMakeTurnBytes);
      if (state == TCompressedVariant::TState::Making) return Schedule();
      // The form is there, or cannot be made (the answer then compresses
      // as it sends): the others waiting for it look again.
      FMaker = false;
      if (state == TCompressedVariant::TState::Made) {
        FMadeForm = response.UseMadeForm(FForm->Fd(), 0, FForm->Size());
        // The compressor's memory is free again.
        if (FMadeForm && FHoldsShare) {
          FHoldsShare = false;
          Shares().Give();
        }
      }
      FForm.reset();
      FPath = TPath::Stream;
      continue;
    }
    // Streaming: a made form goes out from its file at once; a body
    // compressed as it is sent holds a share, and goes on as the peer
    // takes what it was sent.
    if (!FMadeForm) {
      if (first) {
        if (!Watch()) continue;
        return Schedule();
      }
      if (response.RawWriter()->HoldsCompressor()) {
        const TGot got = TakeShare();
        if (got == TGot::Waits) return;
        if (got == TGot::Left) continue;
      }
      {
        if (!Watch()) continue;
        std::lock_guard lock(FLock);
        if (FLeft) continue;
        FWait = TWait::PeerRoom;
        if (response.WaitForPeerRoom([self = shared_from_this()] { self->PeerHasRoom(); })) return;
        FWait = TWait::Nothing;
      }
    }
    if (!FItem->Server().Dispatcher.ContinueResponse(FItem->Context())) return Finish(false);
    return Schedule();
  }
}

void TDeferredAnswer::Finish(bool abort) noexcept {
  {
    std::lock_guard lock(FLock);
    FWait = TWait::Ended;
  }
  if (abort) {
    try {
      FItem->Context().Response().Abort();
    } catch (...) {
    }
  }
  // A form left half made: whoever waits for it looks again.
  if (FForm && FMaker) TCompressedVariants::Instance().Drop(FForm);
  FForm.reset();
  // The request, and with it the compressor and the connection's hold on
  // the answer, go first; then the share.
  FItem.reset();
  if (FHoldsShare) {
    FHoldsShare = false;
    Shares().Give();
  }
}

}  // namespace

int CompressedAnswerLimit() { return Shares().Limit(); }

void SetCompressedAnswerLimit(int answers) { Shares().SetLimit(answers); }

void DeferAnswer(std::unique_ptr<TServerWorkItem> Item) {
  auto answer = std::make_shared<TDeferredAnswer>(std::move(Item));
  answer->Turn(true);
}

}  // namespace fulgo
