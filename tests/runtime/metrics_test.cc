/*
 * Checks the counters kept in a MetricRegistry and the logger that reports slow operations.
 * Updates go into a running interval, collect() turns it into the collected one, and the flag
 * given to Snapshot or text picks between them: true for running, false for collected. The metric
 * tests make their own registries, so equal names in different tests do not meet. The delay tests
 * replace the clock with a settable one, so no time has to pass.
 */
#include "runtime/Metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/DelayLogger.h"
#include "tests/support/runtime/LogCapture.h"

namespace xal::metrics {
namespace {

TEST(UnitCounter, IntervalAndCollection) {
  MetricRegistry registry;
  Metric<UnitCounter> c(registry, "work.items");
  ++*c;
  ++*c;
  ++*c;
  --*c;
  // The value went 1, 2, 3, 2. num counts decrements too, giving 4, and min is 1 because the
  // starting 0 is not a sample.
  unit_aggregators a = c->Snapshot(true);
  EXPECT_EQ(a.value, 2u);
  EXPECT_EQ(a.num, 4u);
  EXPECT_EQ(a.min, 1u);
  EXPECT_EQ(a.max, 3u);
  EXPECT_EQ(registry.text("work.items", true), "v~last: 2, s~num: 4, s~min: 1, s~max: 3");

  registry.collect();
  EXPECT_EQ(registry.text("work.items", false), "v~last: 2, s~num: 4, s~min: 1, s~max: 3");
  // Collecting restarts num, min and max, but the value carries over.
  EXPECT_EQ(registry.text("work.items", true), "v~last: 2, s~num: 0, s~min: 0, s~max: 0");

  // The first update of the new interval sets min and max afresh.
  ++*c;
  a = c->Snapshot(true);
  EXPECT_EQ(a.value, 3u);
  EXPECT_EQ(a.min, 3u);
  EXPECT_EQ(a.max, 3u);

  c->reset_impl();
  EXPECT_EQ(registry.text("work.items", true), "v~last: 3, s~num: 0, s~min: 0, s~max: 0");
}

TEST(UnitCounter, DecrementBelowZeroWraps) {
  MetricRegistry registry;
  Metric<UnitCounter> c(registry, "g");
  --*c;
  // The value is unsigned, so 0 - 1 wraps to the largest 64-bit number instead of stopping at
  // zero.
  EXPECT_EQ(c->Snapshot(true).value, UINT64_MAX);
}

TEST(LatencyCounter, SamplesAndAverage) {
  MetricRegistry registry;
  Metric<LatencyCounter> c(registry, "lat");
  EXPECT_EQ(registry.text("lat", true),
            "units: \xC2\xB5s, s~last: 0, s~num: 0, s~min: 0, s~max: 0, s~sum: 0, s~avg: 0");
  c->AddSample(5);
  c->AddSample(15);
  registry.collect();
  latency_aggregators a = c->Snapshot(false);
  EXPECT_EQ(a.last, 15u);
  EXPECT_EQ(a.num, 2u);
  EXPECT_EQ(a.min, 5u);
  EXPECT_EQ(a.max, 15u);
  EXPECT_EQ(a.sum, 20.0);
  EXPECT_EQ(a.avg, 10.0);
  EXPECT_EQ(registry.text("lat", false),
            "units: \xC2\xB5s, s~last: 15, s~num: 2, s~min: 5, s~max: 15, s~sum: 20, s~avg: 10");
  // The running interval is empty after collect, and its average is 0 rather than 0 / 0.
  a = c->Snapshot(true);
  EXPECT_EQ(a.num, 0u);
  EXPECT_EQ(a.avg, 0.0);
}

// Notes the calls it gets, in order, as name=value texts. Doubles go through std::to_string and so
// show six decimals.
struct RecordingSerializer : Serializer {
  std::vector<std::string> seen;
  void units(const std::string& u) override { seen.push_back("units=" + u); }
  void text(const std::string& t) override { seen.push_back("text=" + t); }
  void value(const char* n, uint64_t v) override { seen.push_back(std::string(n) + "=" + std::to_string(v)); }
  void value(const char* n, double v) override { seen.push_back(std::string(n) + "=" + std::to_string(v)); }
};

TEST(Counters, SerialiseInOrderWithoutMax) {
  MetricRegistry registry;
  Metric<UnitCounter> u(registry, "u");
  Metric<LatencyCounter> l(registry, "l");
  ++*u;
  l->AddSample(4);
  RecordingSerializer su, sl;
  u->serialize_impl(su, true);
  l->serialize_impl(sl, true);
  EXPECT_EQ(su.seen, (std::vector<std::string>{"units=", "text=v~last: 1, s~num: 1, s~min: 1, s~max: 1", "value=1",
                                               "num=1", "min=1"}));
  ASSERT_EQ(sl.seen.size(), 7u);
  EXPECT_EQ(sl.seen[0], "units=\xC2\xB5s");
  // Skips units and text; the other five of the seven calls are the values. max appears in the
  // text but gets no value call.
  EXPECT_EQ(std::vector<std::string>(sl.seen.begin() + 2, sl.seen.end()),
            (std::vector<std::string>{"last=4", "num=1", "min=4", "sum=4.000000", "avg=4.000000"}));
}

TEST(Metric, SameNameSharesValue) {
  MetricRegistry registry;
  Metric<UnitCounter> a(registry, "shared");
  Metric<UnitCounter> b(registry, "shared");
  ++*a;
  ++*b;
  EXPECT_EQ(a->Snapshot(true).value, 2u);
  EXPECT_EQ(&*a, &*b);
}

TEST(Metric, WrongValueTypeThrowsAndLogs) {
  Havlo::test::LogCapture cap;
  MetricRegistry registry;
  // Creates the value under this name directly through the key, so the Metric below finds one of
  // another type. The value stays registered after the key is released.
  MetricKey* key = registry.key("freq");
  key->get_or_create_value<detail::create0<FrequencyCounter>>();
  key->release();
  try {
    Metric<UnitCounter> m(registry, "freq");
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Metric: wrong value type (139586437120 != 6442450944)");
  }
  EXPECT_TRUE(cap.HasTag("errorCode:MXLIB200", "Metric: wrong value type (139586437120 != 6442450944)"));
  EXPECT_TRUE(cap.Contains("s2comp=\"xal-metrics\""));
  EXPECT_TRUE(cap.Contains("level=\"error\""));

  // Gated by the library's level.
  cap.Clear();
  library_log_level = 1;
  // The failed construction still throws; the level silences just the log line, which is an error
  // (2) and lies above level 1.
  EXPECT_THROW(Metric<LatencyCounter>(registry, "freq"), std::runtime_error);
  library_log_level = 4;
  EXPECT_TRUE(cap.Lines().empty());
}

TEST(LatencyStopwatch, RecordsOneSample) {
  MetricRegistry registry;
  Metric<LatencyCounter> c(registry, "sw");
  { LatencyStopwatch sw(&*c); }
  // The braces above end the stopwatch's life, and that is when it adds its sample.
  EXPECT_EQ(c->Snapshot(true).num, 1u);
}

TEST(Counters, ConcurrentUpdatesAreCounted) {
  MetricRegistry registry;
  Metric<UnitCounter> c(registry, "c");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ++*c;
    });
  }
  // Collects while the threads are counting. The value survives that, so 4 * 10000 updates must
  // give 40000; num would be spread over the intervals.
  for (int i = 0; i < 100; ++i) registry.collect();
  for (auto& t : threads) t.join();
  EXPECT_EQ(c->Snapshot(true).value, 40000u);
}

}  // namespace
}  // namespace xal::metrics

namespace Havlo {
namespace {

// A clock that reads a settable value, counting its reads.
boost::chrono::steady_clock::time_point g_fakeNow;
int g_reads = 0;
boost::chrono::steady_clock::time_point FakeNow() {
  ++g_reads;
  return g_fakeNow;
}

class DelayLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reads = 0;
    g_fakeNow = boost::chrono::steady_clock::time_point(boost::chrono::nanoseconds(5'000'000'000));
    // The clock is shared by all ScopedDelayLogger objects, so TearDown hands back nullptr to keep
    // FakeNow out of later tests.
    ScopedDelayLogger::SetClock(FakeNow);
  }
  void TearDown() override { ScopedDelayLogger::SetClock(nullptr); }
  test::LogCapture cap_;
};

TEST_F(DelayLoggerTest, ThresholdIsMoreThanOneSecond) {
  struct Case {
    int64_t elapsedNs;
    int32_t level;
    bool written;
  } cases[] = {
      {1'000'000'000, 4, false},
      {1'000'000'001, 4, true},
      {1'000'000'001, 3, false},
      {500, 6, false},
  };
  // Exactly one second is not enough, one nanosecond more is. Level 3 drops that record as well,
  // since it is written as info (4).
  for (const Case& c : cases) {
    cap_.Clear();
    test::ScopedLogLevel lvl(c.level);
    g_fakeNow = boost::chrono::steady_clock::time_point(boost::chrono::nanoseconds(5'000'000'000));
    {
      ScopedDelayLogger d("L2Cache NotifyRuntimeStateObservers", true);
      g_fakeNow += boost::chrono::nanoseconds(c.elapsedNs);
    }
    EXPECT_EQ(cap_.Lines().size(), c.written ? 1u : 0u) << c.elapsedNs << "/" << c.level;
  }
  cap_.Clear();
  g_fakeNow = boost::chrono::steady_clock::time_point(boost::chrono::nanoseconds(5'000'000'000));
  {
    ScopedDelayLogger d("Op", true);
    // Moves the clock while d is alive; its end is read on destruction, 5000000000 + 2000000000 =
    // 7000000000.
    g_fakeNow += boost::chrono::nanoseconds(2'000'000'000);
  }
  ASSERT_EQ(cap_.Lines().size(), 1u);
  EXPECT_TRUE(cap_.Contains(" DELAY Op begin 5000000000 nanoseconds since boot end 7000000000 nanoseconds since boot"))
      << cap_.Lines()[0];
  EXPECT_TRUE(cap_.Contains("level=\"info\""));
}

TEST_F(DelayLoggerTest, DisabledNeverReadsTheClock) {
  { ScopedDelayLogger d("Op", false); }
  EXPECT_EQ(g_reads, 0);
  EXPECT_TRUE(cap_.Lines().empty());
}

TEST(BuildNumber, IsFixedText) {
  // Has to stop the test on null, because the next line builds a std::string from the pointer.
  ASSERT_NE(GetBuildNumber(), nullptr);
  EXPECT_GT(std::string(GetBuildNumber()).size(), 0u);
}

}  // namespace
}  // namespace Havlo
