// The agent's metric handles and counters over the platform's metrics registry.
//
// Contract: a Metric<T> handle is made once by its owner and names one registry value; the
// owner updates the value through it from any thread. Every counter operation (update,
// collection, reset, text form, serialisation) holds the counter's spin lock for a few
// instructions and nothing else; updates neither allocate nor make system calls unless the
// lock is contended. A collection swaps the current and collected slots, so updates go on at once.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/metrics/Metrics.h"

namespace xal::metrics {

struct value_last {};   // the value carries over between intervals (a gauge)
struct sample_last {};  // every interval starts from nothing

struct unit_aggregators {
  uint64_t value = 0, num = 0, min = 0, max = 0;
};
struct latency_aggregators {
  uint64_t last = 0, num = 0, min = 0, max = 0;
  double sum = 0, avg = 0;
};

template <class V, class Aggregation, class Aggregators>
class BaseCounter : public MetricValue {
  static constexpr bool kUnit = std::is_same_v<Aggregation, value_last>;

 public:
  BaseCounter(uint64_t typeTag, std::string units) : MetricValue(typeTag, std::move(units)) {
    xal::LockGuard<xal::SpinLock> g(lock_);
    reset_base();
  }

  BaseCounter& operator++() requires kUnit { return Step(1); }
  BaseCounter& operator--() requires kUnit { return Step(static_cast<uint64_t>(-1)); }

  void AddSample(V sample) requires(!kUnit) {
    xal::LockGuard<xal::SpinLock> g(lock_);
    Aggregators& a = slot_[cur_];
    a.last = sample;
    Track(a, a.last);
    a.sum += static_cast<double>(sample);
  }

  // A copy of a slot, for readers and tests.
  Aggregators Snapshot(bool current) {
    xal::LockGuard<xal::SpinLock> g(lock_);
    if constexpr (!kUnit) {
      if (current) Average(slot_[cur_]);
    }
    return slot_[current ? cur_ : col_];
  }

  void collect_impl() override {
    xal::LockGuard<xal::SpinLock> g(lock_);
    if constexpr (kUnit) {
      reset_base();
      slot_[col_] = Aggregators{};
      slot_[col_].value = slot_[cur_].value;
    } else {
      Average(slot_[cur_]);
      reset_base();
      slot_[col_] = Aggregators{};
    }
    std::swap(cur_, col_);
  }

  void reset_impl() override {
    xal::LockGuard<xal::SpinLock> g(lock_);
    reset_base();
    if constexpr (kUnit) {
      uint64_t keep = slot_[cur_].value;
      slot_[cur_] = Aggregators{};
      slot_[cur_].value = keep;
    } else {
      slot_[cur_] = Aggregators{};
    }
  }

  std::string string(bool current) override { return Text(Snapshot(current)); }

  void serialize_impl(Serializer& s, bool current) override {
    Aggregators a = Snapshot(current);
    s.units(units());
    s.text(Text(a));
    if constexpr (kUnit) {
      s.value("value", a.value);
      s.value("num", a.num);
      s.value("min", a.min);
    } else {
      s.value("last", a.last);
      s.value("num", a.num);
      s.value("min", a.min);
      s.value("sum", a.sum);
      s.value("avg", a.avg);
    }
  }

 private:
  BaseCounter& Step(uint64_t delta) {
    xal::LockGuard<xal::SpinLock> g(lock_);
    Aggregators& a = slot_[cur_];
    a.value += delta;
    Track(a, a.value);
    return *this;
  }
  static void Track(Aggregators& a, uint64_t v) {
    if (++a.num == 1) {
      a.min = a.max = v;
    } else {
      if (v < a.min) a.min = v;
      if (v > a.max) a.max = v;
    }
  }
  static void Average(Aggregators& a) { a.avg = a.num ? a.sum / static_cast<double>(a.num) : 0.0; }

  std::string Text(const Aggregators& a) const {
    std::ostringstream os;
    if (!units().empty()) os << "units: " << units() << ", ";
    if constexpr (kUnit) {
      os << "v~last: " << a.value << ", s~num: " << a.num << ", s~min: " << a.min << ", s~max: " << a.max;
    } else {
      os << "s~last: " << a.last << ", s~num: " << a.num << ", s~min: " << a.min << ", s~max: " << a.max
         << ", s~sum: " << a.sum << ", s~avg: " << a.avg;
    }
    return os.str();
  }

  Aggregators slot_[2] XAL_GUARDED_BY(lock_);
  int cur_ XAL_GUARDED_BY(lock_) = 0;
  int col_ XAL_GUARDED_BY(lock_) = 1;
};

template <class V>
class UnitCounterT : public BaseCounter<V, value_last, unit_aggregators> {
 public:
  static constexpr uint64_t kTypeTag = 6442450944ULL;  // 0x1'8000'0000
  UnitCounterT() : BaseCounter<V, value_last, unit_aggregators>(kTypeTag, "") {}
};

template <class A>
class LatencyCounterT : public BaseCounter<unsigned long, sample_last, A> {
 public:
  static constexpr uint64_t kTypeTag = 57982058496ULL;  // 0xD'8000'0000
  LatencyCounterT() : BaseCounter<unsigned long, sample_last, A>(kTypeTag, "\xC2\xB5s") {}
};

using UnitCounter = UnitCounterT<unsigned long>;
using LatencyCounter = LatencyCounterT<latency_aggregators>;

// Logs the wrong-type error of a handle and returns its text.
std::string WrongMetricTypeText(uint64_t found, uint64_t wanted);

// The handle of one named metric: holds the registry key and a reference to the value.
template <class T>
class Metric {
 public:
  Metric(MetricRegistry& registry, const std::string& name) : key_(registry.key(name)) {
    value_ = key_->get_or_create_value<detail::create0<T>>();
    if (value_->typeTag() != T::kTypeTag) {
      std::string text = WrongMetricTypeText(value_->typeTag(), T::kTypeTag);
      value_.reset();
      key_->release();
      throw std::runtime_error(text);
    }
    typed_ = static_cast<T*>(value_.get());
  }
  ~Metric() {
    value_.reset();
    key_->release();
  }
  Metric(const Metric&) = delete;
  Metric& operator=(const Metric&) = delete;

  T* operator->() const { return typed_; }
  T& operator*() const { return *typed_; }

 private:
  MetricKey* key_;
  MetricValuePtr value_;
  T* typed_ = nullptr;
};

// Times its scope into a latency counter, in microseconds.
template <class C>
class LatencyStopwatchT {
 public:
  explicit LatencyStopwatchT(C* counter) : counter_(counter), start_(std::chrono::steady_clock::now()) {}
  ~LatencyStopwatchT() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    counter_->AddSample(static_cast<unsigned long>(ns.count() / 1000));
  }
  LatencyStopwatchT(const LatencyStopwatchT&) = delete;
  LatencyStopwatchT& operator=(const LatencyStopwatchT&) = delete;

 private:
  C* counter_;
  std::chrono::steady_clock::time_point start_;
};

using LatencyStopwatch = LatencyStopwatchT<LatencyCounter>;

}  // namespace xal::metrics
