// The allocator's trim after a load: once per quiet spell, on a thread that
// the trimmer waits for when it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/httpsys/memory_trim.h"

namespace {

using platform::httpsys::IdleMemoryTrim;

TEST(IdleMemoryTrimTest, TrimsOnceWhenActivityHasStoppedAfterChanging) {
  std::atomic<int> trims{0};
  auto settled = [&](int expected) {
    for (int i = 0; i < 500 && trims.load() < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return trims.load();
  };
  {
    IdleMemoryTrim trim([&] { ++trims; });
    trim.Look(5);  // moving
    trim.Look(9);  // moving
    EXPECT_EQ(trims.load(), 0);
    trim.Look(9);  // quiet: trims
    EXPECT_EQ(settled(1), 1);
    trim.Look(9);  // still quiet, nothing new since
    trim.Look(9);
    trim.Look(12);
    EXPECT_EQ(trims.load(), 1);
    trim.Look(12);  // quiet again after a change
    EXPECT_EQ(settled(2), 2);
  }
  EXPECT_EQ(trims.load(), 2);
}

TEST(IdleMemoryTrimTest, GoingWaitsForTheTrimUnderWay) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<int> trims{0};
  {
    IdleMemoryTrim trim([&] {
      ++trims;
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      finished = true;
    });
    trim.Look(3);
    trim.Look(3);
    for (int i = 0; i < 500 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started.load());
    // A look while the trim runs starts no second one.
    trim.Look(4);
    trim.Look(4);
  }
  EXPECT_TRUE(finished.load()) << "the trim outlived its trimmer";
  EXPECT_EQ(trims.load(), 1);
}

}  // namespace
