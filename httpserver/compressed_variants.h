// Compressed forms of whole files, made once and kept for later answers of
// the same file: an answer then sends a range of a file, as for any static
// file, instead of holding a compressor while its client reads. A file is
// known by its identity, size and time of change, so a changed file gets a
// new form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace fulgo {

class TCompressedVariant {
 public:
  enum class TState { Making, Made, Failed };

  TCompressedVariant(int source, int64_t size, int window_bits);
  ~TCompressedVariant();
  TCompressedVariant(const TCompressedVariant&) = delete;
  TCompressedVariant& operator=(const TCompressedVariant&) = delete;

  TState State();
  // Once made: the compressed bytes, from offset 0.
  int Fd() const { return FFd; }
  int64_t Size() const { return FSize; }

  // The maker's: compresses up to Bytes more of the file; the state after.
  // Failed also when the file ended early or the bytes could not be kept.
  TState MakeStep(int64_t bytes);
  // Calls OnDone once, on the thread that ends the making, when the form is
  // made or has failed, and returns an id for StopAwaiting; 0 when it has
  // ended already (OnDone is dropped).
  uint64_t Await(std::function<void()> OnDone);
  // False when OnDone has been taken to be called (or was never awaited).
  bool StopAwaiting(uint64_t id);
  // Whether answers wait for the form.
  bool Awaited();

 private:
  friend class TCompressedVariants;
  struct TMaking;
  void End(TState state);

  std::mutex FLock;
  TState FState = TState::Making;
  int FSource = -1;  // our own descriptor of the file, while making
  int FFd = -1;      // the compressed bytes: an unnamed file of ours
  int64_t FSourceSize = 0;
  int64_t FSize = 0;
  int FWindowBits = 31;
  std::unique_ptr<TMaking> FMaking;
  std::vector<std::pair<uint64_t, std::function<void()>>> FWaiting;
  uint64_t FNextId = 1;
  uint64_t FUsed = 0;  // the cache's clock at the last look-up
};

class TCompressedVariants {
 public:
  struct TFound {
    std::shared_ptr<TCompressedVariant> Variant;  // null: the file gets no kept form
    bool Maker = false;                           // new: the caller makes it (MakeStep)
  };

  static TCompressedVariants& Instance();

  // The form of the open file Fd for the encoding ("gzip" or "deflate").
  TFound Find(int fd, std::string_view encoding);
  // A form whose maker gave up with nobody waiting for it is dropped.
  void Drop(const std::shared_ptr<TCompressedVariant>& variant);
  // Most bytes of made forms kept; over it the least recently used go (the
  // answers sending them keep theirs open).
  void SetBudget(int64_t bytes);
  int64_t Budget();

 private:
  friend class TCompressedVariant;
  struct TEntry;
  // Lets the least recently used made forms go while over the budget.
  void Trim();

  std::mutex FLock;
  std::vector<TEntry> FEntries;
  int64_t FBudget;
  uint64_t FClock = 0;
  TCompressedVariants();
};

}  // namespace fulgo
