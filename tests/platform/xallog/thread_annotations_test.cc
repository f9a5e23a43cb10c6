// The annotated mutexes and locks: they lock as the types they wrap do, and clang's analysis
// accepts the uses that keep the rules and refuses those that break them.
#include "platform/xallog/ThreadAnnotations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace {

// Whether another thread finds the mutex taken (a thread may not try a plain mutex it holds).
template <class M>
bool HeldElsewhere(M& mu) {
  bool got = false;
  std::thread([&] {
    if (mu.try_lock()) {
      got = true;
      mu.unlock();
    }
  }).join();
  return !got;
}

template <class M>
bool ReadableElsewhere(M& mu) {
  bool got = false;
  std::thread([&] {
    if (mu.try_lock_shared()) {
      got = true;
      mu.unlock_shared();
    }
  }).join();
  return got;
}

template <class M>
class ExclusiveLocks : public ::testing::Test {};
// NativeBasedMutex is the process-wide mutex's kind (over boost's recursive mutex in the agent).
using MutexKinds = ::testing::Types<xal::Mutex, xal::RecursiveMutex, xal::SharedMutex,
                                    xal::NativeBasedMutex<std::recursive_mutex>, xal::NativeBasedMutex<std::shared_mutex>>;
TYPED_TEST_SUITE(ExclusiveLocks, MutexKinds);

TYPED_TEST(ExclusiveLocks, LockGuardHoldsForItsScope) {
  TypeParam mu;
  {
    xal::LockGuard lock(mu);
    EXPECT_TRUE(HeldElsewhere(mu));
  }
  EXPECT_FALSE(HeldElsewhere(mu));
  mu.lock();
  {
    xal::LockGuard lock(mu, std::adopt_lock);
    EXPECT_TRUE(HeldElsewhere(mu));
  }
  EXPECT_FALSE(HeldElsewhere(mu));
}

TYPED_TEST(ExclusiveLocks, UniqueLockGivesUpAndTakesAgain) {
  TypeParam mu;
  {
    xal::UniqueLock lock(mu, std::defer_lock);
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_FALSE(HeldElsewhere(mu));
    lock.lock();
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_TRUE(HeldElsewhere(mu));
    lock.unlock();
    EXPECT_FALSE(HeldElsewhere(mu));
    EXPECT_TRUE(lock.try_lock());
    EXPECT_TRUE(HeldElsewhere(mu));
  }
  EXPECT_FALSE(HeldElsewhere(mu));
  mu.lock();
  {
    xal::UniqueLock lock(mu, std::adopt_lock);
    EXPECT_TRUE(lock.owns_lock());
  }
  EXPECT_FALSE(HeldElsewhere(mu));
}

// A callee that locks the mutex itself, as the analysis allows for a recursive one.
template <class M>
bool LockedAgain(M& mu) {
  xal::LockGuard inner(mu);
  return HeldElsewhere(mu);
}

TEST(RecursiveLocks, TheHolderLocksAgain) {
  xal::RecursiveMutex mu;
  {
    xal::UniqueLock outer(mu);
    EXPECT_TRUE(LockedAgain(mu));
    EXPECT_TRUE(HeldElsewhere(mu));
  }
  EXPECT_FALSE(HeldElsewhere(mu));
}

template <class M>
class SharedLocks : public ::testing::Test {};
using SharedMutexKinds = ::testing::Types<xal::SharedMutex, xal::NativeBasedMutex<std::shared_mutex>>;
TYPED_TEST_SUITE(SharedLocks, SharedMutexKinds);

TYPED_TEST(SharedLocks, ReadersShareAndExcludeTheWriter) {
  TypeParam mu;
  {
    xal::SharedLock lock(mu);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_TRUE(ReadableElsewhere(mu));
    EXPECT_TRUE(HeldElsewhere(mu));
  }
  EXPECT_FALSE(HeldElsewhere(mu));
  {
    xal::SharedLock lock(mu, std::defer_lock);
    EXPECT_FALSE(HeldElsewhere(mu));
    lock.lock();
    EXPECT_TRUE(HeldElsewhere(mu));
    lock.unlock();
    EXPECT_FALSE(HeldElsewhere(mu));
  }
  {
    xal::UniqueLock writer(mu);
    EXPECT_FALSE(ReadableElsewhere(mu));
  }
  EXPECT_TRUE(ReadableElsewhere(mu));
}

// A native-based mutex is the native one too: plain native locks over it hold it as well.
TEST(NativeBasedLocks, PlainNativeLocksHoldIt) {
  xal::NativeBasedMutex<std::recursive_mutex> mu;
  {
    std::unique_lock<std::recursive_mutex> plain(mu);
    EXPECT_TRUE(HeldElsewhere(mu));
    EXPECT_TRUE(LockedAgain(mu));
  }
  EXPECT_FALSE(HeldElsewhere(mu));
  std::condition_variable_any cv;
  xal::UniqueLock lock(mu);
  EXPECT_FALSE(lock.WaitFor(cv, std::chrono::milliseconds(0), [] { return false; }));
  EXPECT_TRUE(HeldElsewhere(mu));
}

TEST(ConditionWaits, WaitGivesTheMutexUpUntilWoken) {
  xal::Mutex mu;
  std::condition_variable cv;
  int stage = 0;
  std::thread other([&] {
    xal::UniqueLock lock(mu);
    while (stage != 1) lock.Wait(cv);
    stage = 2;
    cv.notify_all();
    lock.Wait(cv, [&] { return stage == 3; });
    stage = 4;
    cv.notify_all();
  });
  xal::UniqueLock lock(mu);
  stage = 1;
  cv.notify_all();
  lock.Wait(cv, [&] { return stage == 2; });
  stage = 3;
  cv.notify_all();
  while (stage != 4) lock.Wait(cv);
  lock.unlock();
  other.join();
}

TEST(ConditionWaits, BoundedWaitsReportTheirPredicate) {
  xal::Mutex mu;
  std::condition_variable cv;
  std::condition_variable_any anyCv;
  xal::UniqueLock lock(mu);
  EXPECT_FALSE(lock.WaitFor(cv, std::chrono::milliseconds(0), [] { return false; }));
  EXPECT_TRUE(lock.WaitFor(cv, std::chrono::milliseconds(0), [] { return true; }));
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_FALSE(lock.WaitUntil(anyCv, past, [] { return false; }));
  EXPECT_EQ(lock.WaitUntil(anyCv, past), std::cv_status::timeout);
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_TRUE(HeldElsewhere(mu));
}

// Runs a shell command; its exit status and what it printed.
std::pair<int, std::string> RunShell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ClangAnalysis, AcceptsKeptRulesAndRefusesBrokenOnes) {
  if (RunShell("command -v clang++").first != 0) GTEST_SKIP() << "clang++ is not installed";
  const char* source = std::getenv("XAL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string top = source;
  const std::string dir = top + "/tests/platform/xallog/thread_annotations/";
  // With this tree's owner checks, on or off.
  const std::string clang = "clang++ -std=c++20 -fsyntax-only -Wall -Wextra -Wthread-safety -Wthread-safety-beta "
                            "-DXAL_LOCK_OWNER_CHECKS=" + std::to_string(XAL_LOCK_OWNER_CHECKS) + " -I" + top;
  // refused.cc says in its comments which warning each line must draw; -verify fails on any
  // warning missing or unexpected.
  auto held = std::async(std::launch::async, RunShell, clang + " -Werror " + dir + "held.cc");
  auto refused = std::async(std::launch::async, RunShell,
                            clang + " -Xclang -verify -Xclang -verify-ignore-unexpected=note " + dir +
                                "refused.cc");
  const auto [heldStatus, heldOut] = held.get();
  EXPECT_EQ(heldStatus, 0) << heldOut;
  const auto [refusedStatus, refusedOut] = refused.get();
  EXPECT_EQ(refusedStatus, 0) << refusedOut;
}

}  // namespace
