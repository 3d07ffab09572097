// QueueUserWorkItem: items run in parallel, an item's exception does not end
// the process, and a refused item reports why.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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
  const int count = static_cast<int>(platform::QorGetThreadPoolLimits().MinWorkers) + 4;
  Gate gate;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(platform::QueueUserWorkItem(WaitAtGate, &gate, platform::WT_EXECUTEDEFAULT));
  std::unique_lock lock(gate.mutex);
  // Every item waits at the gate at once: none waits for another to finish.
  EXPECT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate.arrived == count; }));
  gate.open = true;
  gate.changed.notify_all();
  EXPECT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate.finished == count; }));
}

// Workers asleep between bursts from several threads, and one item that
// blocks in front of the rest: every item runs, none waits for the blocked one.
TEST(ThreadPoolTest, BurstsFromManyThreadsAllRunAndABlockedItemHoldsNoneBack) {
  Gate gate;
  ASSERT_TRUE(platform::QueueUserWorkItem(WaitAtGate, &gate, 0));
  std::atomic<int> ran{0};
  auto count = [](void* p) -> std::uint32_t {
    ++*static_cast<std::atomic<int>*>(p);
    return 0;
  };
  constexpr int kThreads = 4, kBursts = 20, kPerBurst = 25;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&] {
      for (int b = 0; b < kBursts; ++b) {
        for (int i = 0; i < kPerBurst; ++i) EXPECT_TRUE(platform::QueueUserWorkItem(count, &ran, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  for (auto& producer : producers) producer.join();
  constexpr int kAll = kThreads * kBursts * kPerBurst;
  for (int i = 0; i < 6000 && ran.load() < kAll; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran.load(), kAll);
  std::unique_lock lock(gate.mutex);
  EXPECT_EQ(gate.arrived, 1);
  gate.open = true;
  gate.changed.notify_all();
  EXPECT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate.finished == 1; }));
}

// New items go before waiting turns: with every worker held by turns and
// more of them queued, a plain item queued last still runs on the next
// worker, before the rest of them.
TEST(ThreadPoolTest, ANewItemGoesBeforeTheTurnsThatWait) {
  struct Order {
    std::mutex mutex;
    std::condition_variable changed;
    int laterStarted = 0;
    int laterAtPlain = -1;  // how many had started when the plain item ran
    int finished = 0;
    bool open = false;
  } order;
  auto later = [](void* p) -> std::uint32_t {
    auto* o = static_cast<Order*>(p);
    std::unique_lock lock(o->mutex);
    ++o->laterStarted;
    o->changed.wait(lock, [o] { return o->open; });
    ++o->finished;
    o->changed.notify_all();
    return 0;
  };
  auto plain = [](void* p) -> std::uint32_t {
    auto* o = static_cast<Order*>(p);
    std::lock_guard lock(o->mutex);
    o->laterAtPlain = o->laterStarted;
    o->changed.notify_all();
    return 0;
  };
  // More than the workers there are, however far the pool has grown here.
  const int count = static_cast<int>(platform::QorGetThreadPoolLimits().MinWorkers) * 2 + 40;
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(platform::QueueUserWorkItem(later, &order, platform::QOR_WT_EXECUTEASTURN));
  ASSERT_TRUE(platform::QueueUserWorkItem(plain, &order, platform::WT_EXECUTEDEFAULT));
  std::unique_lock lock(order.mutex);
  EXPECT_TRUE(order.changed.wait_for(lock, std::chrono::seconds(60), [&] { return order.laterAtPlain >= 0; }));
  EXPECT_LT(order.laterAtPlain, count) << "the plain item waited for every item queued before it";
  order.open = true;
  order.changed.notify_all();
  EXPECT_TRUE(order.changed.wait_for(lock, std::chrono::seconds(60), [&] { return order.finished == count; }));
}

// Items that each queue the next as they start and then block for a
// moment, as requests that wait for something, until the flood stops.
struct Flood {
  std::atomic<bool> flooding{true};
  std::atomic<int> underWay{0};  // queued or running
  std::atomic<bool> turnRan{false};
  std::atomic<bool> ranDuringFlood{false};
};

std::uint32_t FloodItem(void* p) {
  auto* f = static_cast<Flood*>(p);
  if (f->flooding.load()) {
    ++f->underWay;
    if (!platform::QueueUserWorkItem(FloodItem, f, platform::WT_EXECUTEDEFAULT)) --f->underWay;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  --f->underWay;  // the last touch of the state
  return 0;
}

// ...but not for ever: while new items wait at every moment, a turn still
// gets a worker.
TEST(ThreadPoolTest, ATurnGetsAWorkerWhileNewItemsKeepComing) {
  // More items under way than the pool has workers at its largest: new
  // items wait at every moment, however the threads here are scheduled.
  Flood flood;
  const int items = static_cast<int>(platform::QorGetThreadPoolLimits().MaxWorkers) + 64;
  for (int i = 0; i < items; ++i) {
    ++flood.underWay;
    ASSERT_TRUE(platform::QueueUserWorkItem(FloodItem, &flood, platform::WT_EXECUTEDEFAULT));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto turn = [](void* p) -> std::uint32_t {
    auto* f = static_cast<Flood*>(p);
    f->ranDuringFlood = f->flooding.load();
    f->turnRan = true;
    return 0;
  };
  const bool queued = platform::QueueUserWorkItem(turn, &flood, platform::QOR_WT_EXECUTEASTURN);
  // The flood goes on until the turn has run, or for long.
  for (int i = 0; i < 6000 && queued && !flood.turnRan; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  flood.flooding = false;
  for (int i = 0; i < 3000 && (flood.underWay.load() > 0 || (queued && !flood.turnRan)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(queued);
  ASSERT_EQ(flood.underWay.load(), 0) << "the flood's items did not finish";
  EXPECT_TRUE(flood.turnRan.load());
  EXPECT_TRUE(flood.ranDuringFlood.load()) << "the turn waited until new items stopped coming";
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
  for (int i = 0; i < 6000 && ran.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPoolTest, RefusedItemsReportAnError) {
  EXPECT_FALSE(platform::QueueUserWorkItem(nullptr, nullptr, 0));
  EXPECT_EQ(platform::QorThreadPoolLastError(), 87u);
  // With as many items pending as the limit allows, the next one is refused.
  Gate gate;
  platform::QorSetThreadPoolQueueLimit(2);
  // Items of the tests before may still be finishing and count against the
  // limit for a moment: the two are queued as room appears.
  int queued = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (queued < 2 && std::chrono::steady_clock::now() < until) {
    if (platform::QueueUserWorkItem(WaitAtGate, &gate, 0))
      ++queued;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(platform::QueueUserWorkItem(WaitAtGate, &gate, 0));
  platform::QorSetThreadPoolQueueLimit(0);
  EXPECT_EQ(queued, 2);
  EXPECT_EQ(platform::QorThreadPoolLastError(), 1816u);
  std::unique_lock lock(gate.mutex);
  gate.open = true;
  gate.changed.notify_all();
  EXPECT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate.finished == queued; }));
}

}  // namespace
