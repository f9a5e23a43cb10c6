/*
 * Checks the intrusive reference counts and the process-wide recursive lock. Small counted classes
 * report their destructor runs in g_destroyed, which the counting tests zero first, while
 * boost::intrusive_ptr adds and releases the references. Those tests follow the count and the
 * destructor as holders come and go, on one thread and across several. The lock test probes from
 * helper threads, because the thread that owns a recursive mutex can take it again.
 */
#include "runtime/RefCount.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <atomic>
#include <thread>

#include "runtime/GlobalLock.h"

namespace Havlo {
namespace {

// Atomic because the last release, and with it the destructor, can happen on a worker thread.
std::atomic<int> g_destroyed{0};
// A plain variable, so it may be read only after the destroying thread has been joined.
std::thread::id g_destroyedOn;

// A registry base that is itself counted, like the dispatcher's component base.
class ComponentBase : public xal::RefCounted<ComponentBase, xal::IRefCountable> {};

// Applies RefCounted on top of a base that is already counted. Both layers must share one count;
// with two, a release through one pointer type could destroy an object still held through the
// other.
class App : public xal::RefCounted<App, ComponentBase> {
 public:
  ~App() override {
    ++g_destroyed;
    g_destroyedOn = std::this_thread::get_id();
  }
};

class Plain : public xal::RefCounted<Plain> {
 public:
  ~Plain() override { ++g_destroyed; }
};

class Link : public RefCounter<Link> {
 public:
  ~Link() override {
    ++g_destroyed;
    g_destroyedOn = std::this_thread::get_id();
  }
};

TEST(RefCounted, OneCountForBothReferenceKinds) {
  g_destroyed = 0;
  boost::intrusive_ptr<App> byStartup(new App);
  {
    boost::intrusive_ptr<ComponentBase> byRegistry(byStartup.get());
    EXPECT_EQ(byStartup->RefCount(), 2);
  }  // unregistered
  EXPECT_EQ(g_destroyed, 0);
  // From here the last holder is a pointer to the base, so the final release has to reach ~App
  // through it.
  boost::intrusive_ptr<ComponentBase> again(byStartup.get());
  byStartup.reset();
  EXPECT_EQ(g_destroyed, 0);  // the registry reference still holds it
  again.reset();
  EXPECT_EQ(g_destroyed, 1);
}

// A new object has no holder: a raises the count from 0 to 1 and b to 2. raw must not be used
// after b.reset().
TEST(RefCounted, StartsAtZeroAndDiesWithLastHolder) {
  g_destroyed = 0;
  Plain* raw = new Plain;
  EXPECT_EQ(raw->RefCount(), 0);
  boost::intrusive_ptr<Plain> a(raw), b(a);
  EXPECT_EQ(raw->RefCount(), 2);
  a.reset();
  EXPECT_EQ(g_destroyed, 0);
  b.reset();
  EXPECT_EQ(g_destroyed, 1);
}

TEST(RefCounter, LastReleaseOnWorkerDestroysThere) {
  g_destroyed = 0;
  boost::intrusive_ptr<Link> main(new Link);
  boost::intrusive_ptr<Link> forWorker(main);
  EXPECT_EQ(main->RefCount(), 2);
  main.reset();
  std::thread::id workerId;
  // The reference is moved into the lambda, and main has already let go, so the worker holds the
  // only one. The lambda is mutable because p.reset() changes its captured pointer.
  std::thread worker([p = std::move(forWorker), &workerId]() mutable {
    workerId = std::this_thread::get_id();
    p.reset();
  });
  worker.join();
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(g_destroyedOn, workerId);
}

// Four threads make 10000 copies each, so 40000 increments and as many decrements compete. One
// lost update would leave a count other than 1 or destroy the object early. The captured copies
// are gone once the threads are joined.
TEST(RefCounter, ConcurrentHoldersCountExactly) {
  g_destroyed = 0;
  boost::intrusive_ptr<Link> p(new Link);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([p] {
      for (int i = 0; i < 10000; ++i) boost::intrusive_ptr<Link> copy(p);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(p->RefCount(), 1);
  p.reset();
  EXPECT_EQ(g_destroyed, 1);
}

TEST(GlobalRecursiveMutex, SameMutexAndRecursive) {
  boost::recursive_mutex* m = GlobalRecursiveMutex();
  EXPECT_EQ(m, GlobalRecursiveMutex());
  boost::unique_lock<boost::recursive_mutex> outer(*m);
  boost::unique_lock<boost::recursive_mutex> inner(*m);  // does not block
  // Starts as true, so the first check passes only if the helper thread really tried and failed.
  bool otherGot = true;
  std::thread([&] { otherGot = m->try_lock(); }).join();
  EXPECT_FALSE(otherGot);
  inner.unlock();
  std::thread([&] { otherGot = m->try_lock(); }).join();
  EXPECT_FALSE(otherGot);  // one unlock of two: still held
  outer.unlock();
  std::thread([&] {
    otherGot = m->try_lock();
    // The helper must unlock what it took: a mutex can be released only by its owner, and this
    // thread is about to end.
    if (otherGot) m->unlock();
  }).join();
  EXPECT_TRUE(otherGot);
}

}  // namespace
}  // namespace Havlo
