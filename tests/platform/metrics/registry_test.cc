/*
 * Exercises a metric registry through the keys it hands out: a key is looked up by name, its value
 * is made on the first request, and the registry then prints, collects, resets and walks the
 * values by name.
 */
#include <gtest/gtest.h>

#include "platform/metrics/Metrics.h"

namespace xal::metrics {
namespace {

TEST(MetricRegistry, OneKeyPerNameAndValueCreatedOnce) {
  MetricRegistry registry;
  MetricKey* a = registry.key("x");
  MetricKey* b = registry.key("x");
  MetricKey* c = registry.key("y");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  MetricValuePtr v1 = a->get_or_create_value<detail::create0<FrequencyCounter>>();
  MetricValuePtr v2 = b->get_or_create_value<detail::create0<FrequencyCounter>>();
  EXPECT_EQ(v1, v2);
  EXPECT_EQ(v1->typeTag(), FrequencyCounter::kTypeTag);
  a->release();
  b->release();
  c->release();
  EXPECT_EQ(registry.text("y", true), "");  // a key without a value
}

TEST(FrequencyCounter, TicksPerInterval) {
  MetricRegistry registry;
  MetricKey* k = registry.key("f");
  MetricValuePtr v = k->get_or_create_value<detail::create0<FrequencyCounter>>();
  auto* f = static_cast<FrequencyCounter*>(v.get());
  f->tick();
  f->tick();
  EXPECT_EQ(registry.text("f", true), "s~ticks: 2");
  uint64_t before = f->collections();
  registry.collect();
  EXPECT_EQ(f->collections(), before + 1);
  // The flag picks the interval: false reads the one collect() has just closed, with its 2 ticks,
  // true the one now running, still at 0.
  EXPECT_EQ(registry.text("f", false), "s~ticks: 2");
  EXPECT_EQ(registry.text("f", true), "s~ticks: 0");
  f->tick();
  registry.reset();
  EXPECT_EQ(registry.text("f", true), "s~ticks: 0");
  k->release();
}

TEST(MetricRegistry, ForEachInNameOrder) {
  MetricRegistry registry;
  for (const char* n : {"b", "a", "c"}) {
    MetricKey* k = registry.key(n);
    k->get_or_create_value<detail::create0<FrequencyCounter>>();
    // The value outlives this release: for_each below still visits all three names.
    k->release();
  }
  std::string order;
  registry.for_each([&](const std::string& name, MetricValue&) { order += name; });
  EXPECT_EQ(order, "abc");
}

}  // namespace
}  // namespace xal::metrics
