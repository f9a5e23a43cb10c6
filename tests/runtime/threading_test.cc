// Threading start and stop: the shared loops run on I/O workers of the work group, on either
// reactor, and shutdown leaves no worker thread behind.

#include "runtime/Threading.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <boost/make_shared.hpp>
#include <thread>

#include "runtime/WorkGroup.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/runtime/ThreadingTestPeer.h"
#include "tests/support/runtime_loops/FnItem.h"
#include "tests/support/runtime_loops/LoopFixture.h"

namespace Havlo {
namespace {

using test::WaitUntil;
using namespace std::chrono_literals;

// Worker threads of the group alive in this process (a joined thread may linger in /proc
// for a moment, so tests wait for the count).
int WorkerThreads() {
  DIR* dir = ::opendir("/proc/self/task");
  int n = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == WorkGroup::kWorkerThreadName) ++n;
  }
  ::closedir(dir);
  return n;
}

// Fires a timer on a loop and reports the thread it fired on.
struct TimerProbe {
  explicit TimerProbe(EventLoop& loop) : timer(loop) {}
  void Arm(SteadyClock::duration d = 1ms) {
    timer.ExpiresAfter(d);
    timer.AsyncWait([this](const boost::system::error_code& ec) {
      if (!ec) thread = std::this_thread::get_id();
      fired = !ec;
      done = true;
    });
  }
  SteadyTimer timer;
  std::atomic<bool> fired{false};
  std::atomic<bool> done{false};
  std::thread::id thread;
};

class ThreadingTest : public ::testing::TestWithParam<ReactorKind> {
 protected:
  void SetUp() override {
    reactor_ = std::make_unique<test::ScopedReactor>(GetParam());
    ASSERT_TRUE(NoWorkerLeft());
  }
  void TearDown() override {
    ShutdownThreading();
    EXPECT_TRUE(NoWorkerLeft());
    ThreadingTestPeer::Reset();
    SetWorkGroupThreads(static_cast<int>(boost::thread::hardware_concurrency()), 32);
  }
  static bool NoWorkerLeft() {
    return WaitUntil([] { return WorkerThreads() == 0; });
  }
  xal::metrics::MetricRegistry registry_;
  std::unique_ptr<test::ScopedReactor> reactor_;
};

TEST_P(ThreadingTest, BothSharedLoopsRunOnWorkersOfTheGroup) {
  SetWorkGroupThreads(2, 8);
  uint64_t probes = ReactorProbeCount();
  InitThreading(registry_);
  ASSERT_NE(WorkGroup::Instance(), nullptr);
  EXPECT_EQ(WorkGroup::Instance()->ThreadCount(), 8);
  EXPECT_EQ(WorkGroup::Instance()->LongLivedCount(), 3);  // two main-loop workers, one second-loop worker
  EXPECT_EQ(MainIoContext()->Reactor(), GetParam());
  EXPECT_EQ(SecondIoContext()->Reactor(), GetParam());
  EXPECT_EQ(MainIoContext(), MainIoContext());
  EXPECT_EQ(ReactorProbeCount(), probes + 2);  // one probe per loop, none on later uses

  {
    TimerProbe main(*MainIoContext()), second(*SecondIoContext());
    main.Arm();
    second.Arm();
    ASSERT_TRUE(WaitUntil([&] { return main.done && second.done; }));
    EXPECT_TRUE(main.fired);
    EXPECT_TRUE(second.fired);
    EXPECT_NE(main.thread, std::this_thread::get_id());
    EXPECT_NE(second.thread, std::this_thread::get_id());
  }
  // Short items still find free workers.
  std::atomic<bool> ran{false};
  WorkGroup::Instance()->Enqueue(test::MakeItem([&] { ran = true; }));
  EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
}

TEST_P(ThreadingTest, TooSmallAConfiguredSizeIsRaisedSoNoLoopStarves) {
  test::LogCapture logs;
  SetWorkGroupThreads(4, 2);
  InitThreading(registry_);
  EXPECT_TRUE(logs.Contains("Work group size 2 raised to 7: 5 I/O workers hold one thread each and 2 stay free"));
  EXPECT_EQ(WorkGroup::Instance()->ThreadCount(), 7);
  TimerProbe second(*SecondIoContext());
  second.Arm();
  std::atomic<bool> ran{false};
  WorkGroup::Instance()->Enqueue(test::MakeItem([&] { ran = true; }));
  EXPECT_TRUE(WaitUntil([&] { return second.done && ran; }));
  EXPECT_TRUE(second.fired);
}

TEST_P(ThreadingTest, NoMainLoopWorkerWithoutIoThreadsButTheSecondLoopRuns) {
  SetWorkGroupThreads(0, 4);
  InitThreading(registry_);
  EXPECT_EQ(WorkGroup::Instance()->LongLivedCount(), 1);
  TimerProbe second(*SecondIoContext());
  second.Arm();
  EXPECT_TRUE(WaitUntil([&] { return second.done.load(); }));
  EXPECT_TRUE(second.fired);
}

TEST_P(ThreadingTest, ShutdownStopsBothLoopsWithTimersPendingAndJoinsEveryWorker) {
  SetWorkGroupThreads(3, 8);
  InitThreading(registry_);
  EXPECT_TRUE(WaitUntil([] { return WorkerThreads() == 8; }));
  TimerProbe pendingMain(*MainIoContext()), pendingSecond(*SecondIoContext());
  pendingMain.Arm(1h);
  pendingSecond.Arm(1h);
  ShutdownThreading();
  EXPECT_TRUE(NoWorkerLeft());
  EXPECT_TRUE(MainIoContext()->Stopped());
  EXPECT_TRUE(SecondIoContext()->Stopped());
  EXPECT_FALSE(pendingMain.done);
  EXPECT_FALSE(pendingSecond.done);
  // A timer armed now has no thread left to fire on.
  TimerProbe late(*MainIoContext());
  late.Arm(0ms);
  EXPECT_EQ(WorkerThreads(), 0);
  EXPECT_FALSE(late.done);
}

INSTANTIATE_TEST_SUITE_P(Reactors, ThreadingTest, test::BothReactors(), test::ReactorName);

}  // namespace
}  // namespace Havlo
