// The claim that the process-wide mutex is held: a callback that makes it passes under the
// mutex (however often the thread took it, after it gave it up and took it again) and on a
// build lane whose waiting thread holds it; anywhere else the process ends naming the callback.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "runtime/BuildLanes.h"
#include "runtime/GlobalLock.h"
#include "tests/support/xallog/HolderThread.h"

namespace Havlo::test {
namespace {

// A callback run under the process-wide mutex its caller took.
std::atomic<int> dispatched{0};
const int kOnDispatchLine = __LINE__ + 2;
void OnDispatch() {
  AssertGlobalLockHeld();
  ++dispatched;
}

#if XAL_LOCK_OWNER_CHECKS

std::string NotHeld(const std::string& state) {
  return "global_lock_test\\.cc:" + std::to_string(kOnDispatchLine) +
         ": OnDispatch: asserts it holds mutex 0x[0-9a-f]+, which the calling thread does not hold \\(" + state +
         "\\)";
}
const char* const kFree = "no thread holds it";

class GlobalLockClaims : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GlobalLockClaims, HeldByTheCallerAtAnyDepthAndNotOnceGivenUp) {
  EXPECT_DEATH(OnDispatch(), NotHeld(kFree));
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    OnDispatch();
    {
      const GlobalLockGuard again(*GlobalRecursiveMutex());
      OnDispatch();
    }
    OnDispatch();
    lock.unlock();
    EXPECT_DEATH(OnDispatch(), NotHeld(kFree));
    lock.lock();
    OnDispatch();
  }
  EXPECT_DEATH(OnDispatch(), NotHeld(kFree));
}

TEST_F(GlobalLockClaims, AnotherThreadsHoldIsNotTheCallers) {
  const xal::test::HolderThread<GlobalLockGuard> other(*GlobalRecursiveMutex(), OnDispatch);
  EXPECT_DEATH(OnDispatch(), NotHeld("another thread holds it"));
}

// A lane builds under the hold of the thread waiting for it, and only then.
TEST_F(GlobalLockClaims, ALaneBuildsUnderTheHoldOfTheThreadWaitingForIt) {
  BuildLanes lanes(3);
  dispatched = 0;
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    lanes.Start(64, [](int, size_t) { OnDispatch(); });
    lanes.Wait();
  }
  EXPECT_EQ(dispatched.load(), 64);
  EXPECT_DEATH(
      {
        lanes.Start(64, [](int, size_t) { OnDispatch(); });
        lanes.Wait();
      },
      NotHeld(kFree));
}

#else

// Without the owner checks the claim is the caller's word only.
TEST(GlobalLockClaims, WithoutTheChecksTheClaimIsNotChecked) {
  dispatched = 0;
  OnDispatch();
  EXPECT_EQ(dispatched.load(), 1);
}

#endif

}  // namespace
}  // namespace Havlo::test
