// The platform's metrics registry (stand-in): named keys, the values they hold, collection.
//
// Contract: MetricRegistry::key hands out one counted key per name (the same key for the same
// name); a key holds at most one value, created on first use under the key's mutex. Values are
// reference counted (xal::RefCounted) and guard their own state with their spin lock: the
// registry calls collect_impl, reset_impl, string and serialize_impl from any thread while
// owners update the values from theirs. The registry's own map is guarded by its mutex, which
// is never held while a value's spin lock is taken by an owner.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/xallog/RefCounted.h"
#include "platform/xallog/SpinLock.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::metrics {

// The metrics library's level gate for its own log records.
extern std::atomic<int> library_log_level;  // initial 4

// Receives the parts of a value, in the order the value hands them over.
class Serializer {
 public:
  virtual ~Serializer() = default;
  virtual void units(const std::string& units) = 0;
  virtual void text(const std::string& text) = 0;
  virtual void value(const char* name, uint64_t v) = 0;
  virtual void value(const char* name, double v) = 0;
};

class MetricValue : public xal::RefCounted<MetricValue, xal::IRefCountable> {
 public:
  MetricValue(uint64_t typeTag, std::string units) : typeTag_(typeTag), units_(std::move(units)) {}

  uint64_t typeTag() const { return typeTag_; }
  const std::string& units() const { return units_; }

  virtual std::string string(bool current) = 0;
  virtual void reset_impl() = 0;
  virtual void collect_impl() = 0;
  virtual void serialize_impl(Serializer& s, bool current) = 0;

  // The library's bookkeeping: call under the value's lock on creation, reset and collection.
  void reset_base() XAL_REQUIRES(lock_);
  uint64_t collections() const { return collections_; }

 protected:
  xal::SpinLock lock_;

 private:
  uint64_t typeTag_;
  uint64_t collections_ = 0;
  uint64_t lastResetNs_ = 0;
  std::string units_;
};

using MetricValuePtr = boost::intrusive_ptr<MetricValue>;

class MetricKey {
 public:
  const std::string& name() const { return name_; }
  void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release();

  // The key's value, created by Create()() when the key has none. Each result holds a reference.
  template <class Create>
  MetricValuePtr get_or_create_value() {
    xal::LockGuard g(mu_);
    if (!value_) value_ = MetricValuePtr(Create()());
    return value_;
  }
  MetricValuePtr value() {
    xal::LockGuard g(mu_);
    return value_;
  }

 private:
  friend class MetricRegistry;
  explicit MetricKey(std::string name) : name_(std::move(name)) {}
  std::string name_;
  std::atomic<int32_t> refs_{1};
  xal::Mutex mu_;
  MetricValuePtr value_ XAL_GUARDED_BY(mu_);
};

namespace detail {
template <class T>
struct create0 {
  MetricValue* operator()() const { return new T(); }
};
}  // namespace detail

class MetricRegistry {
 public:
  MetricRegistry() = default;
  ~MetricRegistry();
  MetricRegistry(const MetricRegistry&) = delete;
  MetricRegistry& operator=(const MetricRegistry&) = delete;

  // The key for name; the caller owns one reference (MetricKey::release).
  MetricKey* key(const std::string& name);

  // Ends the interval of every value (collect_impl).
  void collect();
  void reset();
  // Calls fn for each named value, in name order.
  void for_each(const std::function<void(const std::string& name, MetricValue& value)>& fn);
  // The text form of one value ("" when absent).
  std::string text(const std::string& name, bool current);

 private:
  xal::Mutex mu_;  // taken before a key's
  std::map<std::string, MetricKey*> keys_ XAL_GUARDED_BY(mu_);
};

// Counts events; its text is the number of ticks of the interval.
class FrequencyCounter : public MetricValue {
 public:
  static constexpr uint64_t kTypeTag = 139586437120ULL;  // 0x20'8000'0000
  explicit FrequencyCounter(const std::string& units = {});
  void tick();
  std::string string(bool current) override;
  void reset_impl() override;
  void collect_impl() override;
  void serialize_impl(Serializer& s, bool current) override;

 private:
  uint64_t ticks_[2] XAL_GUARDED_BY(lock_) = {0, 0};
  int cur_ XAL_GUARDED_BY(lock_) = 0;
};

}  // namespace xal::metrics
