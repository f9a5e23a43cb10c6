/*
 * Hands out counted metric keys by name and walks their values to collect, reset or print them. A
 * walk copies references to the values under the registry's mutex, then works on the copies
 * unlocked. A frequency counter has two tick slots: ticks go to the one cur_ names, the other
 * holds the interval that collection last closed, and the flag current picks between them.
 */
#include "platform/metrics/Metrics.h"

#include <chrono>
#include <vector>

namespace xal::metrics {

std::atomic<int> library_log_level{4};

void MetricValue::reset_base() {
  ++collections_;
  lastResetNs_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
}

void MetricKey::release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Drops just the registry's reference, so a key that a caller still holds outlives the registry.
MetricRegistry::~MetricRegistry() {
  for (auto& [name, key] : keys_) key->release();
}

MetricKey* MetricRegistry::key(const std::string& name) {
  xal::LockGuard g(mu_);
  auto [it, fresh] = keys_.try_emplace(name, nullptr);
  // A new key starts with one count, so its first caller brings it to 2.
  if (fresh) it->second = new MetricKey(name);  // the registry's reference
  it->second->add_ref();                         // the caller's
  return it->second;
}

void MetricRegistry::for_each(const std::function<void(const std::string&, MetricValue&)>& fn) {
  std::vector<std::pair<std::string, MetricValuePtr>> values;
  {
    xal::LockGuard g(mu_);
    for (auto& [name, key] : keys_) {
      if (MetricValuePtr v = key->value()) values.emplace_back(name, std::move(v));
    }
  }
  for (auto& [name, v] : values) fn(name, *v);
}

void MetricRegistry::collect() {
  for_each([](const std::string&, MetricValue& v) { v.collect_impl(); });
}

void MetricRegistry::reset() {
  for_each([](const std::string&, MetricValue& v) { v.reset_impl(); });
}

std::string MetricRegistry::text(const std::string& name, bool current) {
  MetricValuePtr v;
  {
    xal::LockGuard g(mu_);
    auto it = keys_.find(name);
    if (it != keys_.end()) v = it->second->value();
  }
  return v ? v->string(current) : std::string();
}

FrequencyCounter::FrequencyCounter(const std::string& units) : MetricValue(kTypeTag, units) {
  xal::LockGuard<xal::SpinLock> g(lock_);
  reset_base();
}

void FrequencyCounter::tick() {
  xal::LockGuard<xal::SpinLock> g(lock_);
  ++ticks_[cur_];
}

std::string FrequencyCounter::string(bool current) {
  xal::LockGuard<xal::SpinLock> g(lock_);
  std::string out = units().empty() ? std::string() : "units: " + units() + ", ";
  return out + "s~ticks: " + std::to_string(ticks_[current ? cur_ : 1 - cur_]);
}

void FrequencyCounter::reset_impl() {
  xal::LockGuard<xal::SpinLock> g(lock_);
  reset_base();
  ticks_[cur_] = 0;
}

void FrequencyCounter::collect_impl() {
  xal::LockGuard<xal::SpinLock> g(lock_);
  reset_base();
  // The older slot is cleared before it becomes current: with {5, 2} and cur_ 0, collection leaves
  // {5, 0} and cur_ 1, so string(false) shows 5.
  ticks_[1 - cur_] = 0;
  cur_ = 1 - cur_;
}

void FrequencyCounter::serialize_impl(Serializer& s, bool current) {
  // string() takes lock_ too, so it must finish before the guard below is taken.
  std::string t = string(current);
  xal::LockGuard<xal::SpinLock> g(lock_);
  s.units(units());
  s.text(t);
  s.value("ticks", ticks_[current ? cur_ : 1 - cur_]);
}

}  // namespace xal::metrics
