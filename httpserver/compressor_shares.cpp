#include "httpserver/compressor_shares.h"

#include <algorithm>
#include <vector>

namespace fulgo {

namespace {

// What one compressor holds at most: zlib's state for level 6 and a 32 KiB
// window (about 260 KiB), the stream's 64 KiB output buffer, and up to
// 256 KiB that a connection keeps for a slow peer.
constexpr int64_t kCompressorMemory = 640 * 1024;
constexpr int64_t kCompressorsMemory = 128 * 1024 * 1024;

}  // namespace

TCompressorShares::TCompressorShares() : FLimit(static_cast<int>(kCompressorsMemory / kCompressorMemory)) {}

TCompressorShares& TCompressorShares::Instance() {
  // Never destroyed: waiters may still be let go while the process ends.
  static auto* shares = new TCompressorShares;
  return *shares;
}

bool TCompressorShares::TakeOrQueue(uint64_t* ticket, std::function<void()> OnShare) {
  std::lock_guard lock(FLock);
  if (FLine.empty() && FInUse < FLimit) {
    ++FInUse;
    return true;
  }
  *ticket = FNextTicket++;
  FLine.push_back({*ticket, std::move(OnShare)});
  return false;
}

bool TCompressorShares::Leave(uint64_t ticket) {
  std::function<void()> left;  // let go once the lock is released
  std::lock_guard lock(FLock);
  auto it = std::find_if(FLine.begin(), FLine.end(), [ticket](const TWaiter& w) { return w.Ticket == ticket; });
  if (it == FLine.end()) return false;
  left = std::move(it->OnShare);
  FLine.erase(it);
  return true;
}

void TCompressorShares::Give() {
  thread_local int* t_given = nullptr;
  if (t_given) {
    ++*t_given;
    return;
  }
  int given = 1;
  t_given = &given;
  while (given > 0) {
    --given;
    std::function<void()> next;
    {
      std::lock_guard lock(FLock);
      if (FInUse <= FLimit && !FLine.empty()) {
        next = std::move(FLine.front().OnShare);
        FLine.pop_front();
      } else {
        --FInUse;
      }
    }
    if (next) next();
  }
  t_given = nullptr;
}

int TCompressorShares::Limit() {
  std::lock_guard lock(FLock);
  return FLimit;
}

void TCompressorShares::SetLimit(int limit) {
  std::vector<std::function<void()>> granted;
  {
    std::lock_guard lock(FLock);
    FLimit = std::max(1, limit);
    while (FInUse < FLimit && !FLine.empty()) {
      ++FInUse;
      granted.push_back(std::move(FLine.front().OnShare));
      FLine.pop_front();
    }
  }
  for (auto& on_share : granted) on_share();
}

}  // namespace fulgo
