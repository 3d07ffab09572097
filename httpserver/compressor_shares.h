// The shares of the memory for compressors (zlib's state and output
// buffer): whoever compresses holds one only while it compresses, and
// whoever finds none free waits in line, holding none of that memory.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace fulgo {

class TCompressorShares {
 public:
  static TCompressorShares& Instance();

  // True when a share was free and is now the caller's; false when the
  // caller is in line as `ticket`: OnShare follows, on any thread, once a
  // share is its own.
  bool TakeOrQueue(uint64_t* ticket, std::function<void()> OnShare);
  // False when the ticket is not in line (its share has come).
  bool Leave(uint64_t ticket);
  // A share comes back: it passes to the first in line. One that gets it
  // may give it back at once on this thread: that gift is only counted
  // and this loop hands it on, so the stack never grows with the line.
  void Give();

  int Limit();
  void SetLimit(int limit);

 private:
  struct TWaiter {
    uint64_t Ticket;
    std::function<void()> OnShare;
  };
  TCompressorShares();

  std::mutex FLock;
  int FLimit;
  int FInUse = 0;
  uint64_t FNextTicket = 1;
  std::deque<TWaiter> FLine;
};

}  // namespace fulgo
