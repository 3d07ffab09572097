// Saves within one tick of a file system's clock: attempts begun at the
// start of a second, and a file system that keeps whole seconds of a
// change's time.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/run_captured.h"

namespace testutil {

// Runs `attempt` (given its number) from the start of a second of the
// clock until it reports that it saved its file again within that second; a
// busy machine may stall past one. False when none of ten did.
inline bool WithinOneSecond(const std::function<bool(int)>& attempt) {
  for (int n = 0; n < 10; ++n) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec) + std::chrono::milliseconds(5));
    if (attempt(n) || ::testing::Test::HasFatalFailure()) return true;
  }
  return false;
}

// An ext4 file system made with 128-byte inodes, which keep whole seconds
// of a change's time (as older and smaller volumes do), loop-mounted over
// `folder` while alive: needs root, mkfs.ext4 and mount. Error() says why
// it could not be.
class WholeSecondFileSystem {
 public:
  explicit WholeSecondFileSystem(const std::string& folder) : folder_(folder) {
    char image[] = "/tmp/qor-whole-seconds-XXXXXX";
    const int fd = ::mkstemp(image);
    if (fd < 0) {
      error_ = std::string("no image file: ") + std::strerror(errno);
      return;
    }
    const bool sized = ::ftruncate(fd, 64 << 20) == 0;
    ::close(fd);
    std::string output;
    int status = 0;
    const auto ran = [&](std::vector<std::string> argv) {
      output.clear();
      return RunCaptured(std::move(argv), std::chrono::seconds(60), &output, &status) && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0;
    };
    if (!sized)
      error_ = "no room for an image of 64 MiB in /tmp";
    else if (!ran({"mkfs.ext4", "-q", "-F", "-I", "128", image}))
      error_ = "no ext4 file system could be made (mkfs.ext4, of e2fsprogs): " + output;
    else if (!ran({"mount", "-o", "loop", image, folder}))
      error_ = "a loop device cannot be mounted here (the test needs root and a loop device): " + output;
    else
      mounted_ = true;
    // The loop device holds the image while mounted.
    ::unlink(image);
  }
  ~WholeSecondFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  WholeSecondFileSystem(const WholeSecondFileSystem&) = delete;
  WholeSecondFileSystem& operator=(const WholeSecondFileSystem&) = delete;
  const std::string& Error() const { return error_; }

 private:
  std::string folder_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace testutil
