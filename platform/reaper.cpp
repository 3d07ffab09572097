#include "platform/reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace platform {

namespace {

// The reaper: one thread that collects every child nobody waits for, so
// that none is left a zombie, however many are released and however long
// they live. A released child goes through these states:
//
// | state    | waits for                                | next                                      |
// |----------|------------------------------------------|-------------------------------------------|
// | handed   | the reaper's next turn (woken at once)   | a descriptor for it: watched; none (the   |
// |          |                                          | bound reached, or the system has none):   |
// |          |                                          | looked at; no longer ours: dropped        |
// | watched  | its descriptor readable (it ended)       | collected: gone, its descriptor closed    |
// | looked at| the reaper's next look, once a second    | ended: collected, gone; else looked at    |
// |          |                                          | again (a descriptor freed: watched)       |
//
// The thread starts with the first release and then lives as long as the
// process, asleep in poll while nothing ends; it holds one descriptor per
// watched child, at most kWatchedBound of them.
class Reaper {
 public:
  static constexpr std::size_t kWatchedBound = 256;
  static constexpr int kLookMs = 1000;

  static void Release(pid_t APid) {
    static const std::shared_ptr<State> state = Start();
    {
      const std::lock_guard lock(state->Mutex);
      state->Handed.push_back(APid);
    }
    const std::uint64_t one = 1;
    if (state->Wake >= 0) (void)!write(state->Wake, &one, sizeof one);
  }

 private:
  struct State {
    std::mutex Mutex;
    std::vector<pid_t> Handed;
    int Wake = -1;
  };
  struct Watched {
    pid_t Pid;
    int Fd;  // -1: looked at every kLookMs
  };

  static std::shared_ptr<State> Start() {
    auto state = std::make_shared<State>();
    state->Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread holds the state: it outlives the static above at exit.
    std::thread([state] { Run(*state); }).detach();
    return state;
  }

  // Collects the child if it has ended; true when it is gone (collected,
  // or not ours to collect).
  static bool Collect(pid_t APid) {
    int code = 0;
    return PollChild(APid, false, code) == ChildState::Ended;
  }

  static int OpenDescriptor(pid_t APid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, APid, 0));
#else
    (void)APid;
    return -1;
#endif
  }

  static void Run(State& AState) {
    std::vector<Watched> children;
    std::vector<pollfd> fds;
    for (;;) {
      std::vector<pid_t> handed;
      {
        const std::lock_guard lock(AState.Mutex);
        handed.swap(AState.Handed);
      }
      for (const pid_t pid : handed) children.push_back(Watched{pid, -1});
      // Descriptors for those without one, while the bound allows.
      std::size_t open = 0;
      for (const Watched& c : children) open += c.Fd >= 0 ? 1 : 0;
      for (Watched& c : children) {
        if (c.Fd < 0 && open < kWatchedBound && (c.Fd = OpenDescriptor(c.Pid)) >= 0) ++open;
      }
      // Those that ended meanwhile, and those looked at, go now.
      std::erase_if(children, [](const Watched& c) {
        if (!Collect(c.Pid)) return false;
        if (c.Fd >= 0) close(c.Fd);
        return true;
      });
      fds.clear();
      if (AState.Wake >= 0) fds.push_back(pollfd{AState.Wake, POLLIN, 0});
      bool looked = AState.Wake < 0;
      for (const Watched& c : children) {
        if (c.Fd >= 0) {
          fds.push_back(pollfd{c.Fd, POLLIN, 0});
        } else {
          looked = true;
        }
      }
      if (poll(fds.data(), fds.size(), looked ? kLookMs : -1) > 0 && AState.Wake >= 0 && fds[0].revents != 0) {
        std::uint64_t count = 0;
        (void)!read(AState.Wake, &count, sizeof count);
      }
    }
  }
};

}  // namespace

void ReleaseChild(pid_t APid) {
  if (APid <= 0) return;
  Reaper::Release(APid);
}

}  // namespace platform
