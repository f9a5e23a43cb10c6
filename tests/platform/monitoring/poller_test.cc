// The monitoring service's poll of its sources: each at its own interval, late polls that do
// not make up missed ones, removal (also from a poll, and while a poll runs), the interval a
// source's configuration gives at Start, and the poller's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "platform/monitoring/EventSourceAPI.h"
#include "platform/monitoring/SourcePoller.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "tests/support/app/TempRoot.h"

namespace xal::monitoring {
namespace {

using namespace std::chrono_literals;
using Clock = SourcePoller::Clock;

// A created source whose poll callback counts its polls (and runs `also`, when set).
struct CountingSource {
  explicit CountingSource(const char* name, SourcePoller* poller = nullptr) : api(poller) {
    const SourceIdentity id{name, 7};
    EXPECT_TRUE(api.CreateEx(&id));
    const uint16_t types[] = {9};
    EXPECT_EQ(api.SetPollCallback(
                  [this](const uint16_t*, int) {
                    if (std::this_thread::get_id() != creator) polledElsewhere = true;
                    polls.fetch_add(1);
                    if (also) also();
                    return 0;
                  },
                  types, 1),
              0);
  }
  const std::thread::id creator = std::this_thread::get_id();
  EventSourceAPI api;
  std::atomic<int> polls{0};
  std::atomic<bool> polledElsewhere{false};  // on a thread other than the creator's
  std::function<void()> also;
};

template <class F>
bool WaitUntil(F done) {
  const auto deadline = Clock::now() + 20s;  // guards a hang only
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(SourcePoller, EverySourceIsPolledAtItsOwnInterval) {
  SourcePoller poller(false);
  CountingSource a("havlo_a"), b("havlo_b");
  const Clock::time_point t0 = Clock::now();
  poller.Add(&a.api, 1s, t0);
  poller.Add(&b.api, 3s, t0);
  const struct {
    Clock::duration at;
    int a, b;
    Clock::duration next;
  } steps[] = {
      {500ms, 0, 0, 1s},  // nothing is due before its first interval
      {1s, 1, 0, 2s},
      {2s, 2, 0, 3s},
      {3s, 3, 1, 4s},
      {10s, 4, 2, 11s},  // late: one poll each, the next one interval on
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
    EXPECT_EQ(poller.PollDue(t0 + s.at), t0 + s.next);
    EXPECT_EQ(a.polls.load(), s.a);
    EXPECT_EQ(b.polls.load(), s.b);
  }
  // Added again: the new interval, counted from then.
  poller.Add(&b.api, 1s, t0 + 10s);
  EXPECT_EQ(poller.PollDue(t0 + 11s), t0 + 12s);
  EXPECT_EQ(a.polls.load(), 5);
  EXPECT_EQ(b.polls.load(), 3);
  EXPECT_EQ(poller.SourceCount(), 2u);
  EXPECT_EQ(SourcePoller(false).PollDue(t0), Clock::time_point::max());
}

TEST(SourcePoller, RemovedSourcesAreNotPolledAndAPollMayRemoveItsOwnSource) {
  SourcePoller poller(false);
  CountingSource a("havlo_a"), b("havlo_b");
  a.also = [&] { poller.Remove(&a.api); };  // must not wait for itself
  const Clock::time_point t0 = Clock::now();
  poller.Add(&a.api, 1s, t0);
  poller.Add(&b.api, 1s, t0);
  poller.PollDue(t0 + 1s);
  EXPECT_EQ(a.polls.load(), 1);
  EXPECT_EQ(b.polls.load(), 1);
  poller.Remove(&b.api);
  poller.Remove(&b.api);  // twice is harmless
  EXPECT_EQ(poller.PollDue(t0 + 5s), Clock::time_point::max());
  EXPECT_EQ(a.polls.load(), 1);
  EXPECT_EQ(b.polls.load(), 1);
  EXPECT_EQ(poller.SourceCount(), 0u);
}

// A source's owner may free it once Remove returns: a poll running then must have ended.
TEST(SourcePoller, RemoveWaitsForThePollInProgress) {
  SourcePoller poller(true);
  CountingSource a("havlo_a");
  xal::Mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;  // under mu
  std::atomic<bool> finished{false};
  a.also = [&] {
    xal::UniqueLock lock(mu);
    entered = true;
    cv.notify_all();
    lock.Wait(cv, [&] { return release; });
    finished = true;
  };
  poller.Add(&a.api, 10ms);
  {
    xal::UniqueLock lock(mu);
    ASSERT_TRUE(lock.WaitFor(cv, 20s, [&] { return entered; }));
  }
  bool finishedWhenRemoved = false;
  std::thread remover([&] {
    poller.Remove(&a.api);
    finishedWhenRemoved = finished.load();
  });
  ASSERT_TRUE(WaitUntil([&] { return poller.RemovalsWaiting() == 1; }));
  {
    xal::LockGuard lock(mu);
    release = true;
  }
  cv.notify_all();
  remover.join();
  EXPECT_TRUE(finishedWhenRemoved);
  EXPECT_EQ(poller.RemovalsWaiting(), 0u);
  EXPECT_EQ(poller.SourceCount(), 0u);
}

TEST(SourcePoller, PollsOnAThreadOfItsOwnUntilTheSourceGoes) {
  Havlo::test::TempRoot root;
  root.WriteFile("/etc/ostrad/monitoring/havlo_a.conf", "poll 0.01\n");
  SourcePoller poller(true);
  {
    CountingSource a("havlo_a", &poller);
    ASSERT_EQ(a.api.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return a.polls.load() >= 2; }));
    EXPECT_TRUE(a.polledElsewhere.load());
    EXPECT_EQ(poller.SourceCount(), 1u);
  }  // no Destroy: the destructor leaves the poller, waiting for a poll under way
  EXPECT_EQ(poller.SourceCount(), 0u);
}

TEST(EventSource, StartHandsTheSourceToThePollerAtTheConfiguredInterval) {
  const struct {
    const char* conf;
    std::chrono::milliseconds interval;
  } cases[] = {
      {nullptr, kDefaultPollInterval},
      {"poll 2\n", 2000ms},
      {"1 on\npoll 0.25 # a quarter\n", 250ms},
      {"poll 0\n", kDefaultPollInterval},
      {"poll -1\n", kDefaultPollInterval},
      {"poll soon\n", kDefaultPollInterval},
      {"poll 1 2\n", kDefaultPollInterval},
      {"poll 100000\n", kDefaultPollInterval},
      {"poll\n", kDefaultPollInterval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf ? c.conf : "no file");
    Havlo::test::TempRoot root;
    if (c.conf != nullptr) root.WriteFile("/etc/ostrad/monitoring/havlo_a.conf", c.conf);
    SourcePoller poller(false);
    CountingSource a("havlo_a", &poller);
    EXPECT_EQ(poller.SourceCount(), 0u);  // not before Start
    const Clock::time_point before = Clock::now();
    ASSERT_EQ(a.api.Start(), 0);
    const Clock::time_point after = Clock::now();
    EXPECT_EQ(a.api.PollInterval(), c.interval);
    EXPECT_EQ(poller.SourceCount(), 1u);
    const Clock::time_point due = poller.PollDue(before + c.interval - 1ms);
    EXPECT_EQ(a.polls.load(), 0);  // not due before one interval
    EXPECT_GE(due, before + c.interval);
    EXPECT_LE(due, after + c.interval);
    poller.PollDue(after + c.interval);
    EXPECT_EQ(a.polls.load(), 1);
    a.api.Destroy();
    EXPECT_EQ(poller.SourceCount(), 0u);
  }
}

// Event-type lines go on as before beside the interval.
TEST(EventSource, TypeLinesBesideThePollLine) {
  Havlo::test::TempRoot root;
  root.WriteFile("/etc/ostrad/monitoring/havlo_a.conf", "poll 5\n13 on 0\n15 off 70\n-9 on\n9x on\n");
  SourcePoller poller(false);
  CountingSource a("havlo_a", &poller);
  std::vector<std::pair<uint16_t, uint32_t>> seen;
  ASSERT_EQ(a.api.SetConfigCallback([&](const EventTypeCfgSampleChg* c, int n) {
    for (int i = 0; i < n; ++i) seen.emplace_back(c[i].eventType, c[i].disabled ? 1000 + c[i].threshold : c[i].threshold);
    return 0;
  }),
            0);
  ASSERT_EQ(a.api.Start(), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint32_t>>{{13, 0}, {15, 1070}}));
  EXPECT_EQ(a.api.PollInterval(), 5000ms);
}

}  // namespace
}  // namespace xal::monitoring
