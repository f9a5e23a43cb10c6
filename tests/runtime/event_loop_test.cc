// Event loop behaviour that every reactor must share: run, stop, work, timers, readiness.

#include "runtime/EventLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/runtime_loops/LoopFixture.h"

namespace Havlo {
namespace {

using test::LoopThreads;
using test::WaitUntil;
using namespace std::chrono_literals;

// Converted once from the enum to an error_code, so that it can be compared with recorded results
// and listed among them.
const boost::system::error_code kAborted = boost::asio::error::operation_aborted;

// Each test runs once per reactor kind and gets a new loop every time, so a stopped loop does not
// carry over.
class EventLoopTest : public ::testing::TestWithParam<ReactorKind> {
 protected:
  void SetUp() override { loop_ = test::MakeLoopOn(GetParam()); }
  std::unique_ptr<EventLoop> loop_;
};

// Records wait results from any thread.
struct Results {
  void Add(const boost::system::error_code& ec) {
    std::lock_guard<std::mutex> g(mu);
    codes.push_back(ec);
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(mu);
    return codes.size();
  }
  // Returns a copy made under the lock, so the caller can index it while loop threads still add
  // results.
  std::vector<boost::system::error_code> Codes() {
    std::lock_guard<std::mutex> g(mu);
    return codes;
  }
  EventLoop::WaitHandler Handler() {
    // Holds a bare this, so the Results must outlive every wait that can still call the handler.
    return [this](const boost::system::error_code& ec) { Add(ec); };
  }
  std::mutex mu;
  std::vector<boost::system::error_code> codes;
};

// Two connected non-blocking sockets: the tests watch fd[0] and write to or close fd[1]. The
// destructor closes both ends, so declare the pair before any FdWatch on it; the watch is then
// destroyed first.
struct SocketPair {
  SocketPair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0);
  }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void CloseB() {
    ::close(fd[1]);
    // Keeps the destructor from closing the number again, when it may already belong to another
    // descriptor.
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
};

TEST_P(EventLoopTest, PostedHandlersRunInOrderAndRunEndsWithoutWork) {
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) loop_->Post([&order, i] { order.push_back(i); });
  loop_->Post([&] { loop_->Post([&order] { order.push_back(5); }); });
  // Seven handlers: the five numbered ones, the one that posts, and the one it posts from inside
  // the loop.
  EXPECT_EQ(loop_->Run(), 7u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(loop_->Stopped());

  // A stopped loop keeps new handlers queued until it is restarted.
  bool ran = false;
  loop_->Post([&] { ran = true; });
  EXPECT_EQ(loop_->Run(), 0u);
  EXPECT_FALSE(ran);
  loop_->Restart();
  EXPECT_EQ(loop_->Run(), 1u);
  EXPECT_TRUE(ran);
}

TEST_P(EventLoopTest, HandlersPostedFromManyThreadsRunOnceEachOnManyThreads) {
  constexpr int kPosters = 4, kEach = 500;
  std::atomic<int> runs{0};
  std::vector<std::atomic<int>> seen(kPosters * kEach);
  {
    // The inner block ends the loop threads' object before the counters are read one by one.
    LoopThreads threads(*loop_, 4);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&, p] {
        // The slot number is fixed when the handler is posted, because i moves on while it is
        // queued. Item 7 of poster 3 owns slot 1507.
        for (int i = 0; i < kEach; ++i)
          loop_->Post([&, n = p * kEach + i] {
            seen[n].fetch_add(1);
            runs.fetch_add(1);
          });
      });
    for (auto& t : posters) t.join();
    ASSERT_TRUE(WaitUntil([&] { return runs.load() == kPosters * kEach; }));
  }
  // The total alone could hide one handler run twice and another lost.
  for (auto& s : seen) ASSERT_EQ(s.load(), 1);
}

TEST_P(EventLoopTest, WorkGuardKeepsRunAliveUntilStop) {
  auto guard = std::make_unique<EventLoop::WorkGuard>(*loop_);
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    loop_->Run();
    returned = true;
  });
  std::atomic<bool> ran{false};
  loop_->Post([&] { ran = true; });
  ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
  // The queue is empty by now, so only the guard keeps Run from returning.
  EXPECT_FALSE(returned.load());
  // Stop ends Run even though the guard still counts as work; the guard is released only after the
  // join.
  loop_->Stop();
  runner.join();
  EXPECT_TRUE(returned.load());
  guard.reset();
}

TEST_P(EventLoopTest, ReleasingTheLastGuardEndsRun) {
  auto guard = std::make_unique<EventLoop::WorkGuard>(*loop_);
  std::thread runner([&] { loop_->Run(); });
  // This may happen before or after the runner enters Run, and the join must succeed either way.
  guard->Reset();
  guard->Reset();  // idempotent
  runner.join();
  EXPECT_TRUE(loop_->Stopped());
}

TEST_P(EventLoopTest, ExceptionFromAHandlerLeavesRunAndTheLoopStaysUsable) {
  int after = 0;
  loop_->Post([] { throw std::runtime_error("boom"); });
  loop_->Post([&] { ++after; });
  EXPECT_THROW(loop_->Run(), std::runtime_error);
  // No Restart is needed after the exception: the loop was not stopped, and the second handler is
  // still queued.
  EXPECT_EQ(loop_->Run(), 1u);
  EXPECT_EQ(after, 1);
}

TEST_P(EventLoopTest, TimersFireInExpiryOrderAndNotBeforeTheirExpiry) {
  // The waits are started in the order late, early, past, the reverse of the expected one, so
  // starting order cannot explain the result.
  SteadyTimer late(*loop_), early(*loop_), past(*loop_);
  std::vector<std::string> order;
  auto now = SteadyClock::now();
  late.ExpiresAt(now + 30ms);
  early.ExpiresAt(now + 10ms);
  past.ExpiresAt(now - 1h);
  auto record = [&](const char* name, SteadyTimer& t) {
    // The name is copied because the parameter is gone once record returns, while the timer is
    // captured by reference and outlives Run.
    return [&, name](const boost::system::error_code& ec) {
      EXPECT_FALSE(ec);
      EXPECT_GE(SteadyClock::now(), t.Expiry());
      order.push_back(name);
    };
  };
  late.AsyncWait(record("late", late));
  early.AsyncWait(record("early", early));
  past.AsyncWait(record("past", past));
  loop_->Run();
  EXPECT_EQ(order, (std::vector<std::string>{"past", "early", "late"}));
}

TEST_P(EventLoopTest, CancelExpiryChangeAndDestructionAbortPendingWaits) {
  Results r;
  SteadyTimer t(*loop_);
  t.ExpiresAfter(1h);
  t.AsyncWait(r.Handler());
  t.AsyncWait(r.Handler());
  // The return value is the number of waits aborted. Their handlers have not run yet; they do so
  // in Run below.
  EXPECT_EQ(t.Cancel(), 2u);
  EXPECT_EQ(t.Cancel(), 0u);

  t.ExpiresAfter(1h);
  t.AsyncWait(r.Handler());
  // Moving the expiry aborts the pending wait, hence the 1, and the timer needs a new wait to fire
  // at the new time.
  EXPECT_EQ(t.ExpiresAfter(1ms), 1u);
  t.AsyncWait(r.Handler());  // re-armed wait fires

  auto doomed = std::make_unique<SteadyTimer>(*loop_);
  doomed->ExpiresAfter(1h);
  doomed->AsyncWait(r.Handler());
  doomed.reset();

  loop_->Run();
  // Two aborts from Cancel, one from the changed expiry and one from the destroyed timer; the
  // empty code is the 1 ms wait that fired.
  EXPECT_EQ(r.Codes(), (std::vector<boost::system::error_code>{kAborted, kAborted, kAborted, kAborted, {}}));
}

TEST_P(EventLoopTest, EarlierTimerArmedWhileAnotherThreadWaitsStillFires) {
  LoopThreads threads(*loop_, 2);
  SteadyTimer far(*loop_), near(*loop_);
  Results r;
  far.ExpiresAfter(1h);
  far.AsyncWait(r.Handler());
  // Let the loop settle into its long wait, then arm the earlier timer from outside.
  std::atomic<bool> idle{false};
  loop_->Post([&] { idle = true; });
  // Shows that the loop is running and has got past its queue, leaving the one-hour timer as its
  // only pending work.
  ASSERT_TRUE(WaitUntil([&] { return idle.load(); }));
  near.ExpiresAfter(1ms);
  near.AsyncWait(r.Handler());
  // If arming the nearer timer did not cut the long wait short, this would time out.
  ASSERT_TRUE(WaitUntil([&] { return r.Size() == 1; }));
  EXPECT_FALSE(r.Codes()[0]);
  // Also ends the last wait that refers to r, which is destroyed before the timers because it is
  // declared after them.
  far.Cancel();
  ASSERT_TRUE(WaitUntil([&] { return r.Size() == 2; }));
  EXPECT_EQ(r.Codes()[1], kAborted);
}

TEST_P(EventLoopTest, ReadWaitCompletesWhenDataArrivesAndAgainWhileUnread) {
  SocketPair sp;
  FdWatch watch(*loop_, sp.fd[0]);
  LoopThreads threads(*loop_, 2);
  Results r;
  watch.AsyncWait(FdWatch::Event::kReadable, r.Handler());
  ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return r.Size() == 1; }));
  // Level-triggered: the byte is still unread, so the next wait completes too.
  watch.AsyncWait(FdWatch::Event::kReadable, r.Handler());
  ASSERT_TRUE(WaitUntil([&] { return r.Size() == 2; }));
  char c;
  ASSERT_EQ(::read(sp.fd[0], &c, 1), 1);
  for (auto& ec : r.Codes()) EXPECT_FALSE(ec);
}

TEST_P(EventLoopTest, ReadinessThatCameBeforeTheWaitIsNotLost) {
  SocketPair sp;
  FdWatch watch(*loop_, sp.fd[0]);
  ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
  // Give the reactor a chance to see the readiness with no wait pending.
  SteadyTimer t(*loop_);
  // The timer gives the first Run something to wait for; a watch with no pending wait is not work,
  // and Run would return at once.
  t.ExpiresAfter(5ms);
  t.AsyncWait([](const boost::system::error_code&) {});
  loop_->Run();
  // The first Run stopped the loop when it ran out of work, and a stopped loop would not serve the
  // new wait.
  loop_->Restart();
  Results r;
  watch.AsyncWait(FdWatch::Event::kReadable, r.Handler());
  // The byte arrived before this wait began and no other will follow, so a forgotten readiness
  // would leave Run waiting.
  loop_->Run();
  ASSERT_EQ(r.Size(), 1u);
  EXPECT_FALSE(r.Codes()[0]);
}

TEST_P(EventLoopTest, WriteWaitCompletesOnAWritableSocket) {
  SocketPair sp;
  FdWatch watch(*loop_, sp.fd[0]);
  Results r;
  // Nothing has been written to the new socket, so its send buffer has room and the wait can
  // complete at once.
  watch.AsyncWait(FdWatch::Event::kWritable, r.Handler());
  loop_->Run();
  ASSERT_EQ(r.Size(), 1u);
  EXPECT_FALSE(r.Codes()[0]);
}

TEST_P(EventLoopTest, WaitAddedWhileTheLoopWaitsIsServed) {
  SocketPair sp;
  FdWatch watch(*loop_, sp.fd[0]);
  // A single thread, so the wait below is added from outside while the loop's only thread has
  // nothing else to do.
  LoopThreads threads(*loop_, 1);
  std::atomic<bool> idle{false};
  loop_->Post([&] { idle = true; });
  ASSERT_TRUE(WaitUntil([&] { return idle.load(); }));
  Results r;
  watch.AsyncWait(FdWatch::Event::kReadable, r.Handler());
  ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return r.Size() == 1; }));
}

TEST_P(EventLoopTest, PeerCloseCompletesAReadWait) {
  SocketPair sp;
  FdWatch watch(*loop_, sp.fd[0]);
  Results r;
  watch.AsyncWait(FdWatch::Event::kReadable, r.Handler());
  sp.CloseB();
  loop_->Run();
  ASSERT_EQ(r.Size(), 1u);
  char c;
  // Zero is end of file; an open but empty non-blocking socket would give -1 instead.
  EXPECT_EQ(::read(sp.fd[0], &c, 1), 0);
}

TEST_P(EventLoopTest, CancelAndDestructionAbortWaitsAndLeaveTheDescriptorOpen) {
  SocketPair sp;
  Results r;
  {
    FdWatch watch(*loop_, sp.fd[0]);
    watch.AsyncWait(FdWatch::Event::kReadable, r.Handler());
    watch.Cancel();
    // The watch still accepts a wait after Cancel. This one is aborted by the destructor at the
    // end of the block.
    watch.AsyncWait(FdWatch::Event::kReadable, r.Handler());
  }
  loop_->Run();
  EXPECT_EQ(r.Codes(), (std::vector<boost::system::error_code>{kAborted, kAborted}));
  // F_GETFD fails on a closed descriptor, so a result of zero or more shows that the watch did not
  // close it.
  EXPECT_GE(::fcntl(sp.fd[0], F_GETFD), 0);
  // The descriptor can be watched again.
  FdWatch again(*loop_, sp.fd[0]);
  again.AsyncWait(FdWatch::Event::kWritable, r.Handler());
  loop_->Restart();
  loop_->Run();
  ASSERT_EQ(r.Size(), 3u);
  EXPECT_FALSE(r.Codes()[2]);
}

TEST_P(EventLoopTest, BadDescriptorIsRefused) {
  // Opening and closing a pipe yields a descriptor number that was valid a moment ago and is
  // closed now.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  boost::system::error_code ec;
  FdWatch watch(*loop_, fds[0], ec);
  EXPECT_EQ(ec.value(), EBADF);
  EXPECT_FALSE(watch.Valid());
  // Without an error_code argument the constructor throws instead of reporting.
  EXPECT_THROW(FdWatch(*loop_, -1), boost::system::system_error);
  SocketPair sp;
  {
    FdWatch first(*loop_, sp.fd[0]);
    FdWatch second(*loop_, sp.fd[0], ec);
    // A loop takes one watch per descriptor at a time. Once the first is gone, the throwing
    // constructor below succeeds again.
    EXPECT_EQ(ec.value(), EEXIST);
  }
  FdWatch afterFirstWent(*loop_, sp.fd[0]);
  Results r;
  // A watch that was refused still answers a wait, with EBADF through the loop, even if the socket
  // pair has since been given the same number.
  watch.AsyncWait(FdWatch::Event::kReadable, r.Handler());
  loop_->Run();
  ASSERT_EQ(r.Size(), 1u);
  EXPECT_EQ(r.Codes()[0].value(), EBADF);
}

TEST_P(EventLoopTest, DestroyingTheLoopDropsQueuedWorkWithoutRunningIt) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  SteadyTimer* timer = new SteadyTimer(*loop_);
  timer->ExpiresAfter(1h);
  timer->AsyncWait([&ran, token](const boost::system::error_code&) { ran = true; });
  loop_->Post([&ran, token] { ran = true; });
  // Three owners: this test, the timer's handler and the posted handler.
  EXPECT_EQ(token.use_count(), 3);
  // A queued handler that owns the timer destroys it when it is dropped.
  loop_->Post([t = std::shared_ptr<SteadyTimer>(timer)] {});
  // Dropping the last queued handler deletes the timer while the loop is being torn down, so the
  // timer's destructor must cope with a loop in that state.
  loop_.reset();
  EXPECT_FALSE(ran);
  // Both handlers were destroyed along with their copies of the token, though neither ran.
  EXPECT_EQ(token.use_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Reactors, EventLoopTest, test::BothReactors(), test::ReactorName);

}  // namespace
}  // namespace Havlo
