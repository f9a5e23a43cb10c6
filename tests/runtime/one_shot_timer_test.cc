// The one-shot timer on both reactors: fire, re-arm, cancel, replace, stop, and its records.

#include "runtime/OneShotTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>

#include "runtime/RefCount.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/runtime_loops/LoopFixture.h"

namespace Havlo {
namespace {

using test::WaitUntil;
using namespace std::chrono_literals;

// A timer target whose end the tests can observe: the destructor sets the flag passed to the
// constructor, if there is one, so that flag must outlive the last reference to the owner.
class Owner : public RefCounter<Owner> {
 public:
  explicit Owner(std::atomic<bool>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Owner() override {
    if (destroyed_) *destroyed_ = true;
  }
  // With rearmUntil at 3 the first and second calls start the timer again and the third does not,
  // so fired stops at 3. With the default of 0 nothing is re-armed and timer may stay null. onFire
  // comes last, still inside the timer's callback.
  void OnTimer() {
    int n = ++fired;
    if (n < rearmUntil) timer->Start(1ms);
    if (onFire) onFire();
  }
  std::atomic<int> fired{0};
  int rearmUntil = 0;
  boost::shared_ptr<AsyncTimer<Owner>> timer;  // only for re-arming; cleared by tests
  std::function<void()> onFire;

 private:
  std::atomic<bool>* destroyed_;
};

using Timer = AsyncTimer<Owner>;

class OneShotTimerTest : public ::testing::TestWithParam<ReactorKind> {
 protected:
  void SetUp() override {
    loop_ = test::MakeLoopOn(GetParam());
    threads_ = std::make_unique<test::LoopThreads>(*loop_, 2);
    owner_.reset(new Owner);
  }
  // The order matters. The owner's pointer to the timer goes first, since owner and timer can hold
  // each other, and the threads were built on a reference to the loop, so they must end before it
  // is destroyed.
  void TearDown() override {
    owner_->timer.reset();
    owner_.reset();
    threads_.reset();
    loop_.reset();
  }
  boost::shared_ptr<Timer> MakeTimer() { return boost::make_shared<Timer>(*loop_, &Owner::OnTimer, owner_.get()); }

  test::ScopedLogLevel debug_{kLogDebug};
  test::LogCapture logs_;
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<test::LoopThreads> threads_;
  boost::intrusive_ptr<Owner> owner_;
};

TEST_P(OneShotTimerTest, FiresOnceAndCanBeReArmedFromItsCallback) {
  auto timer = MakeTimer();
  owner_->timer = timer;
  owner_->rearmUntil = 3;
  timer->Start(1ms);
  ASSERT_TRUE(WaitUntil([&] { return owner_->fired == 3; }));
  EXPECT_TRUE(logs_.Contains("AsyncTimer construct, timerObj is "));
  EXPECT_FALSE(logs_.Contains("timer callback failed"));
}

// Cancel does not suppress the completion: it is still delivered and then ignored. Waiting for
// that record gives the check of fired its meaning, because the handler has made its decision by
// then.
TEST_P(OneShotTimerTest, CancelledBeforeExpiryNeverCallsTheOwner) {
  auto timer = MakeTimer();
  timer->Start(1h);
  timer->Cancel();
  ASSERT_TRUE(logs_.WaitFor("Ignoring timer callback triggered for cancelled timer"));
  EXPECT_TRUE(logs_.Contains("Timer cancelled"));
  EXPECT_EQ(owner_->fired, 0);

  // Start after Cancel arms it again.
  timer->Start(1ms);
  EXPECT_TRUE(WaitUntil([&] { return owner_->fired == 1; }));
}

// Starting again aborts the pending one-hour wait but, unlike Cancel, does not mark the timer as
// cancelled. The aborted wait is therefore logged as an error instead of being ignored, and the
// owner is called once, for the 1 ms wait.
TEST_P(OneShotTimerTest, SecondStartReplacesTheFirstWaitWhichIsReportedAsFailed) {
  auto timer = MakeTimer();
  timer->Start(1h);
  timer->Start(1ms);
  ASSERT_TRUE(WaitUntil([&] { return owner_->fired == 1; }));
  ASSERT_TRUE(logs_.WaitFor("timer callback failed, Error code : Operation canceled, system"));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00113", "timer callback failed"));
  EXPECT_EQ(owner_->fired, 1);
}

// Start undoes a Cancel but not SetStopped: the 1 ms wait still completes, and its completion is
// dropped.
TEST_P(OneShotTimerTest, CompletionAfterStoppedIsIgnoredEvenWhenStartedAgain) {
  auto timer = MakeTimer();
  timer->SetStopped();
  timer->Start(1ms);
  ASSERT_TRUE(logs_.WaitFor("Ignoring timer callback triggered for cancelled timer"));
  EXPECT_EQ(owner_->fired, 0);
  EXPECT_TRUE(timer->Stopped());
}

// A pending wait keeps its timer alive through shared ownership, which a timer on the stack cannot
// give. Start reports this in the log instead of throwing, with the interval in microseconds.
TEST_P(OneShotTimerTest, StartOnATimerNotHeldBySharedPointerFails) {
  {
    Timer timer(*loop_, &Owner::OnTimer, owner_.get());
    timer.Start(1500us);
  }
  EXPECT_TRUE(logs_.Contains("async_wait failed, interval 1500 us, error : "));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00113", "async_wait failed"));
  EXPECT_EQ(owner_->fired, 0);
}

TEST_P(OneShotTimerTest, HugeIntervalsSaturate) {
  auto timer = MakeTimer();
  // So many hours do not fit the range of the steady clock; a wrapped-around expiry could lie in
  // the past and fire at once.
  timer->Start(std::chrono::hours::max());  // effectively never
  timer->Cancel();
  ASSERT_TRUE(logs_.WaitFor("Ignoring timer callback triggered for cancelled timer"));
  EXPECT_EQ(owner_->fired, 0);
  EXPECT_FALSE(logs_.Contains("async_wait failed"));

  timer->Start(-std::chrono::hours::max());  // already due
  EXPECT_TRUE(WaitUntil([&] { return owner_->fired == 1; }));

  EXPECT_EQ(timer_detail::SaturatedExpiry(1e30L), SteadyClock::time_point::max());
  EXPECT_EQ(timer_detail::SaturatedExpiry(-1e30L), SteadyClock::time_point::min());
  EXPECT_EQ(timer_detail::SaturatedMicros(1e30L), std::numeric_limits<int64_t>::max());
}

TEST_P(OneShotTimerTest, ArmedTimerOutlivesItsHolderAndKeepsTheOwnerUntilItFired) {
  std::atomic<bool> ownerGone{false};
  boost::intrusive_ptr<Owner> owner(new Owner(&ownerGone));
  // Starts as true so that the check below also fails if onFire never ran.
  std::atomic<bool> timerGoneBeforeCallbackEnded{true};
  owner->onFire = [&] { timerGoneBeforeCallbackEnded = logs_.Contains("AsyncTimer destruct"); };
  {
    auto timer = boost::make_shared<Timer>(*loop_, &Owner::OnTimer, owner.get());
    timer->Start(1ms);
  }
  owner.reset();
  EXPECT_FALSE(ownerGone.load());  // held by the armed timer
  ASSERT_TRUE(WaitUntil([&] { return ownerGone.load(); }));
  EXPECT_FALSE(timerGoneBeforeCallbackEnded.load());
  // Checked without a wait, so the timer's destruct record has to be written before the owner is
  // destroyed.
  EXPECT_TRUE(logs_.Contains("AsyncTimer destruct, timerObj is "));
}

INSTANTIATE_TEST_SUITE_P(Reactors, OneShotTimerTest, test::BothReactors(), test::ReactorName);

}  // namespace
}  // namespace Havlo
