// QueueUserWorkItem: items run in parallel, an item's exception does not end
// the process, and a refused item reports why.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/threadpool/thread_pool.h"

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int finished = 0;
  bool open = false;
};

std::uint32_t WaitAtGate(void* p) {
  auto* gate = static_cast<Gate*>(p);
  std::unique_lock lock(gate->mutex);
  ++gate->arrived;
  gate->changed.notify_all();
  gate->changed.wait(lock, [gate] { return gate->open; });
  ++gate->finished;
  gate->changed.notify_all();
  return 0;
}

TEST(ThreadPoolTest, ItemsRunInParallelBeyondTheInitialWorkers) {
  const int count = static_cast<int>(platform::GetThreadPoolLimits().MinWorkers) + 4;
  Gate gate;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(platform::QueueUserWorkItem(WaitAtGate, &gate, platform::WT_EXECUTEDEFAULT));
  std::unique_lock lock(gate.mutex);
  // Every item waits at the gate at once: none waits for another to finish.
  EXPECT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.arrived == count; }));
  gate.open = true;
  gate.changed.notify_all();
  EXPECT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.finished == count; }));
}

TEST(ThreadPoolTest, AnItemThatThrowsLeavesThePoolWorking) {
  std::atomic<int> ran{0};
  ASSERT_TRUE(platform::QueueUserWorkItem([](void*) -> std::uint32_t { throw std::runtime_error("boom"); }, nullptr, 0));
  ASSERT_TRUE(platform::QueueUserWorkItem(
      [](void* p) -> std::uint32_t {
        ++*static_cast<std::atomic<int>*>(p);
        return 0;
      },
      &ran, 0));
  for (int i = 0; i < 500 && ran.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPoolTest, RefusedItemsReportAnError) {
  EXPECT_FALSE(platform::QueueUserWorkItem(nullptr, nullptr, 0));
  EXPECT_EQ(platform::ThreadPoolLastError(), 87u);
  // With as many items pending as the limit allows, the next one is refused.
  Gate gate;
  platform::SetThreadPoolQueueLimit(2);
  int queued = 0;
  for (int i = 0; i < 2; ++i) queued += platform::QueueUserWorkItem(WaitAtGate, &gate, 0) ? 1 : 0;
  EXPECT_FALSE(platform::QueueUserWorkItem(WaitAtGate, &gate, 0));
  platform::SetThreadPoolQueueLimit(0);
  EXPECT_EQ(queued, 2);
  EXPECT_EQ(platform::ThreadPoolLastError(), 1816u);
  std::unique_lock lock(gate.mutex);
  gate.open = true;
  gate.changed.notify_all();
  EXPECT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.finished == queued; }));
}

}  // namespace
