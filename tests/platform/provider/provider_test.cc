// The provider's loop: how it ends, and its repeated timers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <boost/asio/post.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "platform/provider/AsioXalProvider.h"

namespace {

using namespace std::chrono_literals;

// Runs provider.Run(1) on a thread; true when it returned within the deadline.
bool RunEnds(xal::AsioXalProvider& provider, const std::function<void()>& whileRunning) {
  auto done = std::async(std::launch::async, [&]() { provider.Run(1); });
  whileRunning();
  const bool ended = done.wait_for(10s) == std::future_status::ready;
  if (!ended) {
    provider.Stop();
    done.wait();
  }
  return ended;
}

TEST(Provider, StopFromAnotherThreadEndsRun) {
  xal::AsioXalProvider provider({}, {}, "test");
  EXPECT_TRUE(RunEnds(provider, [&]() { provider.Stop(); }));
  EXPECT_TRUE(provider.Stopped());
}

TEST(Provider, TerminationSignalsEndRun) {
  for (int signo : {SIGTERM, SIGINT}) {
    xal::AsioXalProvider provider({}, {}, "test");
    // The signal is sent from the loop itself, so it is sure to be running.
    auto timer = provider.timers().ScheduleRepeated(1ms, [signo]() { ::kill(::getpid(), signo); });
    EXPECT_TRUE(RunEnds(provider, []() {})) << signo;
  }
}

TEST(Provider, SignalBeforeRunEndsTheLoopOnceItRuns) {
  xal::AsioXalProvider provider({}, {}, "test");
  ::kill(::getpid(), SIGTERM);
  EXPECT_TRUE(RunEnds(provider, []() {}));
}

bool TerminationSignalsBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1;
}

// On a thread of its own, so the test's other threads keep their masks.
TEST(Provider, ReservedSignalsAreOpenOnlyOnTheThreadInRunWhileTheLoopRuns) {
  std::thread([] {
    xal::AsioXalProvider::ReserveTerminationSignals();
    EXPECT_TRUE(TerminationSignalsBlocked());
    bool startedBlocked = false;
    std::thread([&] { startedBlocked = TerminationSignalsBlocked(); }).join();
    EXPECT_TRUE(startedBlocked) << "a thread started afterwards inherits the block";
    xal::AsioXalProvider provider({}, {}, "test");
    bool blockedOnTheLoop = true;
    boost::asio::post(provider.io(), [&] {
      blockedOnTheLoop = TerminationSignalsBlocked();
      provider.Stop();
    });
    provider.Run(1);
    EXPECT_FALSE(blockedOnTheLoop);
    EXPECT_TRUE(TerminationSignalsBlocked()) << "the block is back once the loop ends";
  }).join();
}

TEST(Provider, RepeatedTimerRunsOnTheLoopUntilCancelled) {
  xal::AsioXalProvider provider({}, {}, "test");
  std::atomic<int> fired{0};
  std::atomic<bool> offLoop{false};
  std::thread::id loopThread;
  std::shared_ptr<xal::RepeatedTimer> timer;
  std::promise<void> thrice;
  auto future = thrice.get_future();
  ASSERT_TRUE(RunEnds(provider, [&]() {
    // Learn the loop's thread (posted work runs on it) before the timer can fire.
    std::promise<std::thread::id> id;
    boost::asio::post(provider.io(), [&]() { id.set_value(std::this_thread::get_id()); });
    loopThread = id.get_future().get();
    timer = provider.timers().ScheduleRepeated(1ms, [&]() {
      if (std::this_thread::get_id() != loopThread) offLoop = true;
      if (++fired == 3) thrice.set_value();
    });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    timer->Cancel();
    // Any wait already running completes without calling back.
    const int atCancel = fired;
    std::promise<void> drained;
    boost::asio::post(provider.io(), [&]() { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_LE(fired - atCancel, 1);
    const int after = fired;
    // A second timer of the same period fires a few times while the first stays quiet.
    std::promise<void> five;
    std::atomic<int> sentinel{0};
    auto witness = provider.timers().ScheduleRepeated(1ms, [&]() {
      if (++sentinel == 5) five.set_value();
    });
    five.get_future().wait();
    EXPECT_EQ(fired, after);
    provider.Stop();
  }));
  EXPECT_FALSE(offLoop);
  EXPECT_GE(timer->Fired(), 3u);
}

TEST(Provider, DroppingTheHandleStopsTheTimer) {
  xal::AsioXalProvider provider({}, {}, "test");
  std::atomic<int> fired{0};
  auto timer = provider.timers().ScheduleRepeated(1ms, [&]() { ++fired; });
  timer.reset();
  std::promise<void> five;
  std::atomic<int> sentinel{0};
  auto witness = provider.timers().ScheduleRepeated(1ms, [&]() {
    if (++sentinel == 5) five.set_value();
  });
  ASSERT_TRUE(RunEnds(provider, [&]() {
    five.get_future().wait();
    provider.Stop();
  }));
  EXPECT_EQ(fired, 0);
}

}  // namespace
