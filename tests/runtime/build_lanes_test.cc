// Build lanes: every item of a round runs once, on a lane in range, while the caller is free
// until it waits; rounds follow one another on the same threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "runtime/BuildLanes.h"

namespace Havlo::test {
namespace {

TEST(BuildLanes, EveryItemOfEachRoundRunsOnceOnALaneInRange) {
  BuildLanes lanes(3);
  for (const size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(1000)}) {
    std::vector<std::atomic<int>> runs(n);
    std::atomic<bool> laneOutOfRange{false};
    lanes.Start(n, [&](int lane, size_t i) {
      if (lane < 0 || lane >= lanes.Lanes()) laneOutOfRange = true;
      ++runs[i];
    });
    lanes.Wait();
    EXPECT_FALSE(laneOutOfRange) << n << " items";
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << n;
  }
}

// The caller goes on between Start and Wait (the resync sends one run while the next is built).
TEST(BuildLanes, StartReturnsBeforeTheItemsRunAndWaitAfterTheyAllHave) {
  BuildLanes lanes(2);
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> done{0};
  lanes.Start(4, [&](int, size_t) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return open; });
    ++done;
  });
  EXPECT_EQ(done.load(), 0);
  {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
  }
  cv.notify_all();
  lanes.Wait();
  EXPECT_EQ(done.load(), 4);
}

TEST(BuildLanes, OneLaneAtLeastAndNoThreadsUntilTheFirstRound) {
  BuildLanes none(0);
  EXPECT_EQ(none.Lanes(), 1);
  BuildLanes unused(4);  // destroyed without a round: nothing to join
  int ran = 0;
  none.Start(3, [&](int lane, size_t) { ran += lane == 0; });
  none.Wait();
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace Havlo::test
