// The work group: order, draining at stop, queue limit, metrics, long-lived loops, and
// release of finished items outside the queue lock.

#include "runtime/WorkGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/RefCount.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/runtime_loops/FnItem.h"
#include "tests/support/runtime_loops/LoopFixture.h"

namespace Havlo {
namespace {

using test::WaitUntil;
constexpr auto Item = test::MakeItem;

// Holds items that wait on it until Open().
class Gate {
 public:
  // Counts the caller before it blocks, so once Waiting() reaches a number, that many items are
  // known to be running on workers. The predicate lets a caller that arrives after Open() pass
  // straight through.
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    ++waiting_;
    cv_.wait(l, [&] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int Waiting() {
    std::lock_guard<std::mutex> l(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  // Counts arrivals and is never lowered, not even after Open().
  int waiting_ = 0;
};

// Fails the whole run loudly instead of hanging in the group's join.
void ExpectNoDeadlock(const std::function<bool()>& done, const char* what) {
  // Aborts because returning would run the destructors, and those would wait for the same stuck
  // thread.
  if (!WaitUntil(done)) {
    std::fprintf(stderr, "deadlock: %s\n", what);
    std::abort();
  }
}

class WorkGroupTest : public ::testing::Test {
 protected:
  uint64_t UnitValue(const char* name) {
    xal::metrics::Metric<xal::metrics::UnitCounter> m(registry_, name);
    return m->Snapshot(true).value;
  }
  uint64_t Samples(const char* name) {
    xal::metrics::Metric<xal::metrics::LatencyCounter> m(registry_, name);
    return m->Snapshot(true).num;
  }
  // Belongs to the fixture and so outlives the groups made inside the tests, which lets a test
  // read the metrics after its group is gone.
  xal::metrics::MetricRegistry registry_;
};

TEST_F(WorkGroupTest, ItemsRunInArrivalOrderAndMetricsCountThem) {
  std::vector<int> order;
  {
    WorkGroup group(registry_, -1);
    // All 20 items are queued before a worker exists, and a single worker takes them, so the order
    // is fixed and the vector needs no lock.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(group.Enqueue(Item([&order, i] { order.push_back(i); })));
    group.Start(1);
    // Stop drains the queue and joins the worker, so order can be read afterwards without a race.
    group.Stop();
  }
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(UnitValue("work_group/queue/length"), 0u);
  EXPECT_EQ(Samples("work_group/item/queued_time"), 20u);
  EXPECT_EQ(Samples("work_group/item/processing_time"), 20u);
  EXPECT_NE(registry_.text("work_group/queue/enqueue_freq", true).find("20"), std::string::npos);
  EXPECT_NE(registry_.text("work_group/queue/dequeue_freq", true).find("20"), std::string::npos);
}

TEST_F(WorkGroupTest, IdleCountFollowsWaitingWorkers) {
  WorkGroup group(registry_, -1);
  group.Start(3);
  // Waits until all three workers are idle. Otherwise a count of 2 below could come from a worker
  // that has not yet started waiting.
  EXPECT_TRUE(WaitUntil([&] { return UnitValue("work_group/thread/idle_count") == 3; }));
  Gate gate;
  group.Enqueue(Item([&] { gate.Wait(); }));
  EXPECT_TRUE(WaitUntil([&] { return gate.Waiting() == 1 && UnitValue("work_group/thread/idle_count") == 2; }));
  gate.Open();
  // The gate is declared after the group and is destroyed first, so the workers must be joined
  // before the scope ends.
  group.Stop();
  EXPECT_EQ(UnitValue("work_group/thread/idle_count"), 0u);
}

TEST_F(WorkGroupTest, StopRunsEverythingQueuedBeforeTheWorkersEnd) {
  WorkGroup group(registry_, -1);
  Gate gate;
  std::atomic<int> ran{0};
  group.Start(1);
  group.Enqueue(Item([&] { gate.Wait(); }));
  // The only worker is now held in the gate, so the ten items that follow are sure to be still
  // queued when the stop is requested.
  ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
  for (int i = 0; i < 10; ++i) group.Enqueue(Item([&] { ++ran; }));
  // Stop waits for the worker held in the gate. Called on this thread it would never return, and
  // gate.Open() would not be reached.
  std::thread stopper([&] { group.Stop(); });
  gate.Open();
  stopper.join();
  EXPECT_EQ(ran.load(), 10);
  group.Stop();  // a second stop joins nothing
}

TEST_F(WorkGroupTest, ItemsThatNoWorkerTakesAreReleasedUnrunWithTheGroup) {
  struct Case {
    const char* name;
    int threads;
    bool stopFirst;
  };
  for (const Case& c : {Case{"no workers", 0, false}, Case{"queued after stop", 2, true}}) {
    SCOPED_TRACE(c.name);
    bool ran = false;
    boost::weak_ptr<WorkItem> weak;
    {
      WorkGroup group(registry_, -1);
      group.Start(c.threads);
      if (c.stopFirst) group.Stop();
      auto item = Item([&] { ran = true; });
      weak = item;
      // Enqueue accepts the item even with no worker left to run it, so true means queued and not
      // that it will run. The local item pointer goes before the group does, which leaves the
      // group's queue with the last reference.
      EXPECT_TRUE(group.Enqueue(item));
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(weak.expired());
  }
}

TEST_F(WorkGroupTest, BoundedQueueRefusesWhenFull) {
  // Start is not called, so nothing leaves the queue and the limit of 2 is reached exactly; the
  // refused third item does not change the length.
  WorkGroup group(registry_, 2);
  EXPECT_FALSE(group.IsFull());
  EXPECT_TRUE(group.Enqueue(Item([] {})));
  EXPECT_TRUE(group.Enqueue(Item([] {})));
  EXPECT_TRUE(group.IsFull());
  EXPECT_FALSE(group.Enqueue(Item([] {})));
  EXPECT_EQ(UnitValue("work_group/queue/length"), 2u);
}

TEST_F(WorkGroupTest, InstanceExistsFromCreateToDestruction) {
  EXPECT_EQ(WorkGroup::Instance(), nullptr);
  // Create hands back a pointer that the caller must delete, and the deletion is what makes
  // Instance() null again.
  std::unique_ptr<WorkGroup> group(WorkGroup::Create(registry_));
  EXPECT_EQ(WorkGroup::Instance(), group.get());
  EXPECT_FALSE(group->IsFull());
  group.reset();
  EXPECT_EQ(WorkGroup::Instance(), nullptr);
}

// An owner whose destructor queues work (a common shape: "schedule my clean-up").
class SelfCleaningOwner : public RefCounter<SelfCleaningOwner> {
 public:
  SelfCleaningOwner(WorkGroup& group, std::atomic<bool>& cleaned) : group_(group), cleaned_(cleaned) {}
  // Captures the flag by reference and not this, because the owner no longer exists when the item
  // runs.
  ~SelfCleaningOwner() override { group_.Enqueue(Item([&c = cleaned_] { c = true; })); }
  void Work() {}

 private:
  WorkGroup& group_;
  std::atomic<bool>& cleaned_;
};

TEST_F(WorkGroupTest, OwnerWhoseLastReferenceEndsWithItsItemMayEnqueue) {
  WorkGroup group(registry_, -1);
  group.Start(2);
  std::atomic<bool> cleaned{false};
  {
    boost::intrusive_ptr<SelfCleaningOwner> owner(new SelfCleaningOwner(group, cleaned));
    // The item holds its own reference to the owner. When the test's reference is dropped first,
    // the worker ends the last one as it releases the item, and the destructor then calls Enqueue.
    // If the queue lock were held at that point, the worker would block on itself.
    group.Enqueue(boost::make_shared<WorkItemImpl<SelfCleaningOwner>>(&SelfCleaningOwner::Work, owner));
  }
  ExpectNoDeadlock([&] { return cleaned.load(); }, "owner destructor enqueued under the queue lock");
  group.Stop();
}

TEST_F(WorkGroupTest, ItemsReleasedByTheDestructorMayEnqueue) {
  std::atomic<bool> cleaned{false};
  std::atomic<bool> destroyed{false};
  // The group lives on a thread of its own, so that a destructor that hangs can be noticed from
  // here.
  std::thread t([&] {
    {
      WorkGroup group(registry_, -1);
      boost::intrusive_ptr<SelfCleaningOwner> owner(new SelfCleaningOwner(group, cleaned));
      // The group has no workers, and the local owner pointer is destroyed before it. The last
      // reference therefore ends inside the group's destructor, and the clean-up item is queued
      // while the group is being torn down.
      group.Enqueue(boost::make_shared<WorkItemImpl<SelfCleaningOwner>>(&SelfCleaningOwner::Work, owner));
    }
    destroyed = true;
  });
  ExpectNoDeadlock([&] { return destroyed.load(); }, "queued item released under the queue lock");
  t.join();
  EXPECT_FALSE(cleaned.load());  // nothing runs after the group is gone
}

TEST_F(WorkGroupTest, LongLivedLoopsNeverStarveShortItems) {
  test::LogCapture logs;
  WorkGroup group(registry_, -1);
  group.Start(1);
  Gate loops;
  // Each long-lived item makes the group grow if fewer than two workers would stay free. Starting
  // from 1 thread, the first loop needs 1 + 2 = 3, the second 4 and the third 5.
  for (int i = 0; i < 3; ++i) group.EnqueueLongLived(Item([&] { loops.Wait(); }));
  EXPECT_EQ(group.ThreadCount(), 3 + WorkGroup::kSpareWorkers);
  EXPECT_EQ(group.LongLivedCount(), 3);
  ASSERT_TRUE(WaitUntil([&] { return loops.Waiting() == 3; }));

  std::atomic<int> shortRuns{0};
  for (int i = 0; i < 5; ++i) group.Enqueue(Item([&] { ++shortRuns; }));
  EXPECT_TRUE(WaitUntil([&] { return shortRuns.load() == 5; }));
  EXPECT_TRUE(logs.Contains("Work group raised from 1 to 3 threads: 1 long-lived loops hold one each and 2 stay free"));
  EXPECT_TRUE(logs.Contains("Work group raised from 4 to 5 threads: 3 long-lived loops hold one each and 2 stay free"));
  for (const auto& l : logs.SyslogLines())
    if (l.line.find("Work group raised") != std::string::npos) {
      // Syslog priority is facility times 8 plus severity: 22 * 8 + 4 = 180.
      EXPECT_EQ(l.priority, 180);  // local6.warning
    }

  loops.Open();
  EXPECT_TRUE(WaitUntil([&] { return group.LongLivedCount() == 0; }));
  group.Stop();
}

TEST_F(WorkGroupTest, StopFromAWorkerFailsAndTheDestructorReportsNothingWorse) {
  test::LogCapture logs;
  std::atomic<bool> threw{false};
  {
    WorkGroup group(registry_, -1);
    group.Start(1);
    std::atomic<bool> done{false};
    group.Enqueue(Item([&] {
      try {
        // Stop joins the workers, and here the caller is one of them. Boost refuses to join a
        // thread to itself and throws, which the item catches so that the exception does not leave
        // the worker.
        group.Stop();
      } catch (const boost::thread_resource_error&) {
        threw = true;
      }
      done = true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  }
  EXPECT_TRUE(threw.load());
  // The group's destructor ran on the test's own thread, where the join is possible, so the
  // earlier failed Stop must not lead to an error there.
  EXPECT_FALSE(logs.Contains("Failed to stop work group"));
}

TEST(WorkGroupSettings, StoredAndReadBack) {
  int io = 0, work = 0;
  GetWorkGroupThreads(&io, &work);
  // Expects the default settings, so a test in the same process that changes them has to put them
  // back, as the last line here does.
  EXPECT_EQ(io, static_cast<int>(boost::thread::hardware_concurrency()));
  EXPECT_EQ(work, 32);
  SetWorkGroupThreads(3, 9);
  GetWorkGroupThreads(&io, &work);
  EXPECT_EQ(io, 3);
  EXPECT_EQ(work, 9);
  SetWorkGroupThreads(static_cast<int>(boost::thread::hardware_concurrency()), 32);
}

}  // namespace
}  // namespace Havlo
