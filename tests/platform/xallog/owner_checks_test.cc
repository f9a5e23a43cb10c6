// The owner checks of the annotated mutexes: an assert passes where the calling thread holds
// the mutex (as many times as it took it, across unlocks, relocks and condition waits) and
// ends the process naming its caller where it does not.
#include <gtest/gtest.h>

#include <boost/chrono.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/xallog/ThreadAnnotations.h"
#include "tests/support/xallog/HolderThread.h"

namespace {

#if XAL_LOCK_OWNER_CHECKS

// The process-wide mutex's kind.
using ProcessKind = xal::NativeBasedMutex<boost::recursive_mutex, boost::unique_lock>;

// A callback run under a lock its caller took.
const int kOnRowLine = __LINE__ + 3;
template <class M>
void OnRow(M& mu) {
  mu.AssertHeld();
}
const int kOnReadLine = __LINE__ + 3;
template <class M>
void OnRead(M& mu) {
  mu.AssertReaderHeld();
}

// The start of the check's report on a claim made at line of this file by function.
std::string Claim(int line, const std::string& function, const std::string& what, const std::string& state) {
  return "owner_checks_test\\.cc:" + std::to_string(line) + ": " + function + "(<.*>)?: " + what +
         " mutex 0x[0-9a-f]+, which the calling thread does not hold \\(" + state + "\\)";
}
std::string NotHeld(const std::string& state) { return Claim(kOnRowLine, "OnRow", "asserts it holds", state); }
const char* const kFree = "no thread holds it";
const char* const kElsewhere = "another thread holds it";

template <class M>
class OwnerChecks : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
using MutexKinds = ::testing::Types<xal::Mutex, xal::RecursiveMutex, xal::SharedMutex,
                                    xal::BasicMutex<boost::mutex, boost::unique_lock>, ProcessKind>;
TYPED_TEST_SUITE(OwnerChecks, MutexKinds);

TYPED_TEST(OwnerChecks, HeldUnderEachLockAndNotOnceGivenUp) {
  TypeParam mu;
  EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
  {
    xal::LockGuard lock(mu);
    OnRow(mu);
  }
  EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
  mu.lock();
  {
    xal::LockGuard lock(mu, std::adopt_lock);
    OnRow(mu);
  }
  {
    xal::UniqueLock lock(mu);
    OnRow(mu);
    lock.unlock();
    EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
    lock.lock();
    OnRow(mu);
    lock.unlock();
    ASSERT_TRUE(lock.try_lock());
    OnRow(mu);
  }
  // A deferred unique lock takes std's tag: over the std natives only.
  if constexpr (std::is_same_v<typename TypeParam::NativeUniqueLock, std::unique_lock<typename TypeParam::NativeType>>) {
    xal::UniqueLock lock(mu, std::defer_lock);
    EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
  }
  ASSERT_TRUE(mu.try_lock());
  OnRow(mu);
  mu.unlock();
  EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
}

TYPED_TEST(OwnerChecks, AnotherThreadsHoldIsNotTheCallers) {
  TypeParam mu;
  {
    const xal::test::HolderThread<xal::LockGuard<TypeParam>> other(mu);
    EXPECT_DEATH(OnRow(mu), NotHeld(kElsewhere));
  }
  xal::LockGuard lock(mu);
  OnRow(mu);
}

// Unlocking a mutex the calling thread does not hold ends the process too (a lock taken
// through the native type is not recorded).
TYPED_TEST(OwnerChecks, AnUnlockByAThreadThatDoesNotHoldItIsRefused) {
  TypeParam mu;
  EXPECT_DEATH(
      {
        mu.NativeMutex().lock();
        mu.unlock();
      },
      "a thread unlocks mutex 0x[0-9a-f]+, which it does not hold \\(no thread holds it\\)");
}

template <class M>
class RecursiveOwnerChecks : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
using RecursiveKinds = ::testing::Types<xal::RecursiveMutex, ProcessKind>;
TYPED_TEST_SUITE(RecursiveOwnerChecks, RecursiveKinds);

TYPED_TEST(RecursiveOwnerChecks, HeldUntilTheOutermostHoldEnds) {
  TypeParam mu;
  {
    xal::UniqueLock outer(mu);
    {
      xal::LockGuard inner(mu);
      xal::LockGuard innermost(mu);
      OnRow(mu);
    }
    OnRow(mu);
    outer.unlock();
    EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
    outer.lock();
    {
      xal::LockGuard inner(mu);
    }
    OnRow(mu);
  }
  EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
}

// A condition wait gives the record up with the mutex, so that another thread holds it in
// between, and takes it back before the predicate runs and before the wait returns.
// The clock and durations each kind of condition variable waits with.
struct StdTime {
  using Ms = std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
};
struct BoostTime {
  using Ms = boost::chrono::milliseconds;
  using Clock = boost::chrono::steady_clock;
};
template <class M, class CondVar, class Time = StdTime>
struct WaitKind {
  using Mutex = M;
  using Cv = CondVar;
  using Ms = typename Time::Ms;
  using Clock = typename Time::Clock;
};
template <class K>
class WaitOwnerChecks : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
using WaitKinds = ::testing::Types<WaitKind<xal::Mutex, std::condition_variable>,
                                   WaitKind<xal::RecursiveMutex, std::condition_variable_any>,
                                   WaitKind<xal::BasicMutex<boost::mutex, boost::unique_lock>, boost::condition_variable, BoostTime>,
                                   WaitKind<ProcessKind, boost::condition_variable_any, BoostTime>>;
TYPED_TEST_SUITE(WaitOwnerChecks, WaitKinds);

TYPED_TEST(WaitOwnerChecks, TheWaiterHoldsItAgainAndTheOtherThreadInBetween) {
  typename TypeParam::Mutex mu;
  typename TypeParam::Cv cv;
  int stage = 0;
  int checkedInPredicate = 0;
  std::thread other([&] {
    xal::UniqueLock lock(mu);
    while (stage != 1) lock.Wait(cv);
    OnRow(mu);
    stage = 2;
    cv.notify_all();
    lock.Wait(cv, [&] {
      OnRow(mu);
      return stage == 3;
    });
    OnRow(mu);
    stage = 4;
    cv.notify_all();
  });
  {
    xal::UniqueLock lock(mu);
    stage = 1;
    cv.notify_all();
    lock.Wait(cv, [&] {
      OnRow(mu);
      ++checkedInPredicate;
      return stage == 2;
    });
    OnRow(mu);
    stage = 3;
    cv.notify_all();
    while (stage != 4) lock.Wait(cv);
    OnRow(mu);
  }
  other.join();
  EXPECT_GE(checkedInPredicate, 1);
  EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
}

TYPED_TEST(WaitOwnerChecks, BoundedWaitsHoldItAgainOnTimingOut) {
  typename TypeParam::Mutex mu;
  typename TypeParam::Cv cv;
  {
    xal::UniqueLock lock(mu);
    EXPECT_FALSE(lock.WaitFor(cv, typename TypeParam::Ms(1), [&] {
      OnRow(mu);
      return false;
    }));
    OnRow(mu);
    lock.WaitFor(cv, typename TypeParam::Ms(1));
    OnRow(mu);
    EXPECT_FALSE(lock.WaitUntil(cv, TypeParam::Clock::now(), [&] {
      OnRow(mu);
      return false;
    }));
    OnRow(mu);
    lock.WaitUntil(cv, TypeParam::Clock::now());
    OnRow(mu);
  }
  // Given up exactly once: nothing of the waits' holds is left.
  EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
  const xal::test::HolderThread<xal::LockGuard<typename TypeParam::Mutex>> other(mu);
  EXPECT_DEATH(OnRow(mu), NotHeld(kElsewhere));
}

template <class M>
class SharedOwnerChecks : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
using SharedKinds = ::testing::Types<xal::SharedMutex, xal::NativeBasedMutex<std::shared_mutex>>;
TYPED_TEST_SUITE(SharedOwnerChecks, SharedKinds);

std::string NotRead(const std::string& state) {
  return Claim(kOnReadLine, "OnRead", "asserts it reads under", state);
}

TYPED_TEST(SharedOwnerChecks, AReaderIsTheThreadHoldingItSharedOrExclusively) {
  TypeParam mu;
  EXPECT_DEATH(OnRead(mu), NotRead(kFree));
  {
    xal::SharedLock reader(mu);
    OnRead(mu);
    EXPECT_DEATH(OnRow(mu), NotHeld(kFree));
    {
      xal::SharedLock again(mu);
    }
    OnRead(mu);
    reader.unlock();
    EXPECT_DEATH(OnRead(mu), NotRead(kFree));
    reader.lock();
    OnRead(mu);
  }
  EXPECT_DEATH(OnRead(mu), NotRead(kFree));
  {
    xal::UniqueLock writer(mu);
    OnRead(mu);
    OnRow(mu);
  }
  // Another thread's shared hold is not the caller's.
  const xal::test::HolderThread<xal::SharedLock<TypeParam>> other(mu);
  EXPECT_DEATH(OnRead(mu), NotRead(kFree));
}

#else

// Without the checks an assert is the caller's word only, held or not.
TEST(OwnerChecksOff, AClaimNeverEndsTheProcessHeldOrNot) {
  xal::Mutex mu;
  mu.AssertHeld();
  xal::SharedMutex rw;
  rw.AssertReaderHeld();
  xal::LockGuard lock(mu);
  mu.AssertHeld();
}

#endif

}  // namespace
