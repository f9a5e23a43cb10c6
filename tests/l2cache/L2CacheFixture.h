// Building blocks of the L2 cache tests: values, records, and an observer of both halves that
// writes every call into one shared journal (so the order across halves shows).
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/L2Types.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "statecache/StateCacheL2Table.h"
#include "tests/decoder_l3/DecoderCases.h"  // records print readably

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;

inline std::string Ls(uint64_t n) {  // a switch or routing-domain id
  db::UuidMsg id;
  id.set_hi(0x15);
  id.set_lo(n);
  return id.SerializeAsString();
}

inline std::string VtepValue(uint32_t label, uint32_t ipv4, uint32_t flags = 0) {
  db::LogSwitchVtepEntryMsg v;
  v.mutable_vtep_ip()->set_ipv4(ipv4);
  v.mutable_vtep_label()->set_label(label);
  if (flags != 0) v.set_vtep_flags(flags);
  return v.SerializeAsString();
}
inline std::string Vtep6Value(uint32_t label, const std::string& ipv6) {
  db::LogSwitchVtepEntryMsg v;
  v.mutable_vtep_ip()->set_ipv6(ipv6);
  v.mutable_vtep_label()->set_label(label);
  return v.SerializeAsString();
}
inline std::string MacValue(uint64_t mac, uint32_t vtepIp = 0) {
  db::LogSwitchMacEntryMsg m;
  m.mutable_mac()->set_mac(mac);
  if (vtepIp != 0) m.mutable_vtep_ip()->set_ipv4(vtepIp);
  return m.SerializeAsString();
}
inline std::string IpValue(uint32_t ipv4) {
  db::LogSwitchIpEntryMsg m;
  m.mutable_ip()->set_ipv4(ipv4);
  return m.SerializeAsString();
}
inline std::string Ip6Value(const std::string& ipv6) {
  db::LogSwitchIpEntryMsg m;
  m.mutable_ip()->set_ipv6(ipv6);
  return m.SerializeAsString();
}
inline std::string LabelValue(uint32_t label) {
  db::VtepLabelMsg m;
  m.set_label(label);
  return m.SerializeAsString();
}
inline std::string GroupValue(uint32_t label, uint32_t haMode) {
  db::VtepGroupMsg m;
  m.set_label(label);
  m.set_ha_mode(haMode);
  return m.SerializeAsString();
}

inline CairnDBUpdateMsg Obj(uint32_t type, const std::string& id, uint32_t op, const std::string& span = {}) {
  return CairnDBUpdateMsg(type, id, op, 0, "", span);
}
inline CairnDBUpdateMsg Prop(uint32_t type, const std::string& id, uint32_t op, uint32_t property,
                             const std::string& value, const std::string& span = {}) {
  return CairnDBUpdateMsg(type, id, op, property, value, span);
}

struct ObserverCall {
  std::string who;  // observer name, then " desired" or " runtime"
  Records updates;
  bool isFullSync;
  bool operator==(const ObserverCall&) const = default;
};
inline void PrintTo(const ObserverCall& c, std::ostream* os) {
  *os << c.who << (c.isFullSync ? " full" : " delta") << " [";
  for (const auto& r : c.updates) {
    PrintTo(r, os);
    *os << " ";
  }
  *os << "]";
}

class RecordingL2Observer : public SCL2TableObserver {
 public:
  RecordingL2Observer(std::string name, std::vector<ObserverCall>& journal) : name_(std::move(name)), journal_(journal) {}
  int ProcessL2DesiredStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex) {
    journal_.push_back({name_ + " desired", updates, isFullSync});
    return 0;
  }
  int ProcessL2RuntimeStateUpdate(Records& updates, bool isFullSync) override XAL_REQUIRES(processMutex) {
    journal_.push_back({name_ + " runtime", updates, isFullSync});
    return 0;
  }

 private:
  std::string name_;
  std::vector<ObserverCall>& journal_;
};

// (id, objectType, propertyType, value) of one entry.
struct Row {
  std::string id;
  uint32_t type;
  uint32_t property;
  std::string value;
  bool operator==(const Row&) const = default;
};
inline void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << Hex(r.id) << " " << r.type << " " << r.property << " " << Hex(r.value) << "}";
}

// A cache with one observer on each half ("d" desired, "r" runtime) and an observer of both.
class L2CacheTest : public ::testing::Test {
 protected:
  L2CacheTest() {
    cache_->RegisterDesiredStateObserver(&desired_);
    EXPECT_TRUE(cache_->RegisterRuntimeStateObserver(&runtime_));
  }
  ~L2CacheTest() override {
    cache_->UnregisterDesiredStateObserver(&desired_);
    cache_->UnregisterRuntimeStateObserver(&runtime_);
  }

  void Desired(Records updates, bool fullSync = false) { cache_->UpdateDesiredState(updates, fullSync); }
  void Runtime(Records updates, bool fullSync = false) { cache_->UpdateRuntimeState(updates, fullSync); }
  std::vector<ObserverCall> TakeCalls() { return std::exchange(journal_, {}); }
  static ObserverCall D(Records r, bool full = false) { return {"d desired", std::move(r), full}; }
  static ObserverCall R(Records r, bool full = false) { return {"r runtime", std::move(r), full}; }

  static std::vector<Row> Rows(const std::list<L2StateCacheEntry>& entries) {
    std::vector<Row> out;
    for (const auto& e : entries) out.push_back({e.objectId, e.objectType, e.propertyType, e.propertyValue});
    return out;
  }
  std::vector<Row> DesiredRows() const {
    std::list<L2StateCacheEntry> all;
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    cache_->GetDesiredStateEntries(&all);
    return Rows(all);
  }
  std::vector<Row> RuntimeRows() const {
    std::list<L2StateCacheEntry> all;
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    cache_->GetRuntimeStateEntries(&all);
    return Rows(all);
  }

  boost::intrusive_ptr<StateCacheL2Table> cache_{new StateCacheL2Table()};
  std::vector<ObserverCall> journal_;
  RecordingL2Observer desired_{"d", journal_};
  RecordingL2Observer runtime_{"r", journal_};
};

}  // namespace Havlo::test
