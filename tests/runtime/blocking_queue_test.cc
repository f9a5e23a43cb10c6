/*
 * Exercises MsgQueue, which passes raw item pointers between threads, when it is full, empty,
 * stopped and destroyed. A successful Push hands the item to the queue and Pop hands it back, so
 * popped pointers go straight into a unique_ptr; after a failed Push the caller still owns the
 * item. The threaded tests use Eventually to wait until the queue reports the expected number of
 * waiters before they act, so that the blocking path is really entered. Blocked threads must be
 * released by a push, a pop or Stop before they are joined.
 */
#include "runtime/BlockingQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

// Counts live items so the tests can see who destroyed what.
struct Item {
  // Atomic because items are created and destroyed on several threads. The count is shared by all
  // tests in the process.
  static inline std::atomic<int> live{0};
  explicit Item(int v) : value(v) { ++live; }
  ~Item() { --live; }
  int value;
};

// Waits (generously) until pred holds.
template <class Pred>
bool Eventually(Pred pred) {
  // The deadline only bounds a failing run. The predicate is called over and over on this thread,
  // so it must read atomics or locked state.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(MsgQueue, FifoAndUnlimitedCapacity) {
  // The arguments are the capacity, whether Push waits when the queue is full, and whether Pop
  // waits when it is empty.
  MsgQueue<Item> q(MsgQueue<Item>::kUnlimited, true, true);
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(q.Push(new Item(i)));
  EXPECT_EQ(q.WaitingPushers(), 0u);
  for (int i = 0; i < 10000; ++i) {
    std::unique_ptr<Item> it(q.Pop());
    ASSERT_TRUE(it);
    ASSERT_EQ(it->value, i);
  }
  EXPECT_EQ(Item::live, 0);
}

TEST(MsgQueue, NonBlockingPopOnEmptyReturnsNull) {
  MsgQueue<Item> q(MsgQueue<Item>::kUnlimited, true, false);
  EXPECT_EQ(q.Pop(), nullptr);
}

TEST(MsgQueue, FullWithoutBlockingFailsAndLogs) {
  test::LogCapture cap;
  MsgQueue<Item> q(2, false, true);
  EXPECT_TRUE(q.Push(new Item(1)));
  EXPECT_TRUE(q.Push(new Item(2)));
  auto third = std::make_unique<Item>(3);
  EXPECT_FALSE(q.Push(third.get()));  // the caller still owns it
  EXPECT_TRUE(cap.HasTag("errorCode:LCP00008", "Msg Queue is full!"));
  EXPECT_TRUE(cap.Contains("level=\"error\""));
}

TEST(MsgQueue, FullWithBlockingWaitsForRoom) {
  MsgQueue<Item> q(1, true, true);
  ASSERT_TRUE(q.Push(new Item(1)));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    pushed = q.Push(new Item(2));
  });
  // Without this wait the check that nothing was pushed could pass merely because the producer had
  // not started.
  ASSERT_TRUE(Eventually([&] { return q.WaitingPushers() == 1; }));
  EXPECT_FALSE(pushed);
  std::unique_ptr<Item> first(q.Pop());
  producer.join();
  EXPECT_TRUE(pushed);
  std::unique_ptr<Item> second(q.Pop());
  EXPECT_EQ(first->value, 1);
  EXPECT_EQ(second->value, 2);
}

TEST(MsgQueue, SharedWakeUpDoesNotReturnNull) {
  MsgQueue<Item> q;
  std::atomic<int> got{0}, nulls{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 2; ++i) {
    consumers.emplace_back([&] {
      std::unique_ptr<Item> it(q.Pop());
      (it ? got : nulls)++;
    });
  }
  ASSERT_TRUE(Eventually([&] { return q.WaitingPoppers() == 2; }));
  q.Push(new Item(1));  // wakes both; one finds the queue empty and waits again
  // Both conditions are needed: the item may be taken before the other consumer has gone back to
  // waiting.
  ASSERT_TRUE(Eventually([&] { return got == 1 && q.WaitingPoppers() == 1; }));
  EXPECT_EQ(nulls, 0);
  // Only Stop lets the remaining consumer out, and its Pop then returns null, which is the single
  // null counted below.
  q.Stop();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(nulls, 1);
}

TEST(MsgQueue, StopWakesEveryWaiterAndEndsService) {
  MsgQueue<Item> full(1, true, true);
  ASSERT_TRUE(full.Push(new Item(0)));
  MsgQueue<Item> empty;
  std::atomic<int> results{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      auto it = std::make_unique<Item>(9);
      if (!full.Push(it.get())) ++results;  // gives up: keeps its item
      else it.release();
    });
    waiters.emplace_back([&] {
      if (!empty.Pop()) ++results;
    });
  }
  // All six threads must be blocked before Stop, or some would meet a queue that is already
  // stopped and never be woken.
  ASSERT_TRUE(Eventually([&] { return full.WaitingPushers() == 3 && empty.WaitingPoppers() == 3; }));
  full.Stop();
  empty.Stop();
  full.WaitForWaiters();
  empty.WaitForWaiters();
  for (auto& t : waiters) t.join();
  // Three refused pushes and three empty pops.
  EXPECT_EQ(results, 6);

  // Once stopped: pushes fail, pops return nothing even with items queued.
  auto late = std::make_unique<Item>(5);
  EXPECT_FALSE(empty.Push(late.get()));
  EXPECT_EQ(full.Pop(), nullptr);
  // Item 0 stays queued after the refused Pop and is left to the queue's destructor.
  EXPECT_EQ(full.Size(), 1u);
  EXPECT_TRUE(full.Stopped());
}

TEST(MsgQueue, DestructionFreesQueuedItems) {
  int before = Item::live;
  {
    MsgQueue<Item> q;
    q.Push(new Item(1));
    q.Push(new Item(2));
    EXPECT_EQ(Item::live, before + 2);
  }
  EXPECT_EQ(Item::live, before);
}

TEST(MsgQueue, ManyProducersOneConsumer) {
  MsgQueue<Item> q;
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      // The value encodes its producer: 4001 is item 1 of producer 2, since 4001 / 2000 is 2.
      for (int i = 0; i < kPerProducer; ++i) q.Push(new Item(p * kPerProducer + i));
    });
  }
  // Starting at -1 lets value 0, the first item of producer 0, pass the strict comparison.
  std::vector<int> lastOf(4, -1);
  // Exactly 8000 pops, one for each push; another would block, as nothing stops this queue.
  for (int n = 0; n < 4 * kPerProducer; ++n) {
    std::unique_ptr<Item> it(q.Pop());
    ASSERT_TRUE(it);
    int p = it->value / kPerProducer;
    EXPECT_GT(it->value, lastOf[p]);  // each producer's items stay in order
    lastOf[p] = it->value;
  }
  for (auto& t : producers) t.join();
}

}  // namespace
}  // namespace Havlo
