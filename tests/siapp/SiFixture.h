// A service-insertion app over a config table with one service-plane switch, the kernel model
// reset, the two device files under a fresh XAL_ROOT, recorded database writes, and builders of
// policies, chains and paths.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "platform/pelqsi/SiKernel.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "siapp/SIAlarmReporter.h"
#include "siapp/SIAppImpl.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/runtime/CompactHex.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/siapp/SIAlarmReporterTestPeer.h"
#include "tests/support/siapp/SIAppImplTestPeer.h"

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;

// High half shared by the fixture's UUIDs, so objects differ only in the low half.
inline constexpr uint64_t kSiIdHigh = 0x0a0b0c0d0e0f1011ull;
inline constexpr uint32_t kServiceVni = 5001;
inline constexpr const char* kServiceHostSwitch = "hs-service";

// Object n: the UUID 0a0b0c0d-0e0f-1011-0000-0000000000nn.
inline db::UuidMsg SiId(uint64_t n) {
  // The low half prints in hexadecimal: object 102 ends in 0066 and object 900 in 0384.
  db::UuidMsg id;
  id.set_hi(kSiIdHigh);
  id.set_lo(n);
  return id;
}
inline std::string SiText(uint64_t n) { return UuidText(kSiIdHigh, n); }

// The chain is named by the n of its Chain(), which becomes a UUID, and not by the numeric chain
// id.
inline db::SiRedirectionPolicyMsg Policy(uint64_t n, uint64_t chain, uint32_t failurePolicy = 1) {
  db::SiRedirectionPolicyMsg m;
  *m.mutable_id() = SiId(n);
  m.set_failure_policy(failurePolicy);
  m.set_transport_type(3);
  *m.mutable_service_chain_id() = SiId(chain);
  *m.mutable_service_plane()->mutable_id() = SiId(900);
  return m;
}

// A chain is known in two ways: policies refer to the UUID made from n, paths to the number
// chainId. Policy(1, 10), Chain(10, 7) and Path(3, 7) belong together.
inline db::SiServiceChainMsg Chain(uint64_t n, uint32_t chainId, uint32_t selectionPolicy = 1) {
  db::SiServiceChainMsg m;
  *m.mutable_id() = SiId(n);
  m.set_service_chain_id(chainId);
  m.set_path_selection_policy(selectionPolicy);
  return m;
}

// One hop: MAC 02:00:00:00:<path>:<hop>, VIF "vif-<path>-<hop>".
inline void AddHops(db::SiPathMsg* half, uint64_t path, uint32_t hops, uint32_t macBase) {
  for (uint32_t i = 0; i < hops; ++i) {
    auto* h = half->add_hops();
    h->mutable_instance_endpoint()->set_vif_id("vif-" + std::to_string(path) + "-" + std::to_string(macBase + i));
    // For path 3 and hop 1 this gives 0x020000000000 | 0x300 | 0x01, or 02:00:00:00:03:01. Path
    // and hop are cut to one byte each here but not in the VIF id, so MACs repeat for numbers that
    // differ by 256.
    h->mutable_instance_endpoint()->set_mac(0x020000000000ull | (path & 0xff) << 8 | ((macBase + i) & 0xff));
    h->set_is_active_from_dp(true);
    h->set_is_active_from_ccp(true);
    h->set_can_decrement_si(true);
    h->set_action(2);
  }
}

// The defaults describe a healthy path, two active hops each way and no maintenance, so a test
// sets only the field it is about.
struct PathShape {
  uint32_t fwdHops = 2;
  uint32_t revHops = 2;
  bool fwdActive = true;
  bool revActive = true;
  bool fwdMaintenance = false;
  bool revMaintenance = false;
  uint32_t fwdCross = 1;
  uint32_t revCross = 1;
};

// Path n of chain id chainId: SPIs 100 + n (forward) and 200 + n (reverse).
inline db::SiServicePathMsg Path(uint64_t n, uint32_t chainId, const PathShape& s = {}) {
  db::SiServicePathMsg m;
  m.set_service_path_id(static_cast<uint32_t>(n));
  *m.mutable_uuid() = SiId(n);
  m.set_service_chain_id(chainId);
  auto* f = m.mutable_forward_path();
  f->set_path_id(static_cast<int32_t>(100 + n));
  f->set_host_cross_count(s.fwdCross);
  f->set_is_active(s.fwdActive);
  f->set_in_maintenance_mode(s.fwdMaintenance);
  AddHops(f, n, s.fwdHops, 1);
  auto* r = m.mutable_reverse_path();
  r->set_path_id(static_cast<int32_t>(200 + n));
  r->set_host_cross_count(s.revCross);
  r->set_is_active(s.revActive);
  r->set_in_maintenance_mode(s.revMaintenance);
  // Reverse hops count from 0x81, which keeps their MACs and VIF ids apart from the forward ones
  // for up to 128 forward hops. The first reverse hop of path 3 is "vif-3-129" with a MAC ending
  // in 03:81.
  AddHops(r, n, s.revHops, 0x81);
  return m;
}

// Counts the notifications instead of waking a loop (no loop runs in these tests).
class CountingSiApp : public SIAppImpl {
 public:
  using SIAppImpl::SIAppImpl;
  ~CountingSiApp() override XAL_EXCLUDES(processMutex) = default;
  void NotifyUpdate() override { ++notifications; }
  int notifications = 0;
};

class SiAppTest : public ::testing::Test {
 protected:
  SiAppTest() {
    // The kernel model and the alarm reporter are shared by the whole process, so both are reset
    // before and after each test.
    PelqSi::SiKernel::Instance().Reset();
    SIAlarmReporterTestPeer::Reset();
    savedLevel_ = Logger::logLevel.load();
    Logger::logLevel = kLogDebug;
    root_.WriteFile(PelqSi::kOverlayDevice, "");
    root_.WriteFile(PelqSi::kSpfDevice, "");
    // The device files and the switch are set up before the app is constructed, so it starts with
    // them in place.
    SeedServicePlaneSwitch();
    SiAppDatabase database;
    database.putServiceVmStatus = [this](const std::string& vif, bool status) {
      // Each write becomes one line of text such as "put vif-local true", so a test can compare
      // content and order together.
      writes_.push_back("put " + vif + (status ? " true" : " false"));
    };
    database.deleteServiceVmStatus = [this](const std::string& vif) { writes_.push_back("delete " + vif); };
    app_.reset(new CountingSiApp(boost::property_tree::ptree(), table_.get(), nullptr, std::move(database)));
    // The lambda reads randomStart_ at each call, so a test can change the value after the app has
    // been built.
    Peer().SetRandomSource([this] { return randomStart_; });
  }
  ~SiAppTest() override {
    // Drops the app first, because its database callbacks append to writes_. That member is
    // declared after app_, so the automatic destruction order would end it before the app.
    app_.reset();
    SIAlarmReporterTestPeer::Reset();
    PelqSi::SiKernel::Instance().Reset();
    Logger::logLevel = savedLevel_;
  }

  // Switch 1: type 3, sub-type 2, VNI 5001, zone 102; the transport node's switch
  // "hs-service" serves zone 102. VIF "vif-local" has runtime state.
  void SeedServicePlaneSwitch() {
    // Builds a property value: a whole LogSwitchConfigMsg with just the field set by fill,
    // serialized.
    auto value = [](auto fill) {
      db::LogSwitchConfigMsg ls;
      fill(ls);
      return ls.SerializeAsString();
    };
    const std::string ls = SiId(1).SerializeAsString();
    // The record with property 0 comes before the records for single properties of the same
    // switch.
    std::list<CairnDBUpdateMsg> records{
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, 0, ""},
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, Prop::LS_TYPE, value([](auto& m) { m.set_type(3); })},
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, Prop::LS_SP_SUBTYPE, value([](auto& m) { m.set_sp_subtype(2); })},
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, Prop::LS_VNI, value([](auto& m) { m.set_vni(kServiceVni); })},
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, Prop::LS_TRANSPORT_ZONE_ID,
         value([](auto& m) { *m.mutable_transport_zone_id() = SiId(102); })},
    };
    db::TransportNodeConfigMsg node;
    auto* hs = node.add_transport_switches();
    hs->set_host_switch_id(kServiceHostSwitch);
    *hs->add_transport_zone_ids() = SiId(102);
    const std::string tn = SiId(50).SerializeAsString();
    records.emplace_back(ObjType::TRANSPORT_NODE_CONFIG, tn, OPERATION_UPDATE, 0, "");
    records.emplace_back(ObjType::TRANSPORT_NODE_CONFIG, tn, OPERATION_UPDATE, Prop::TN_TRANSPORT_SWITCHES,
                         node.SerializeAsString());
    table_->UpdateDesiredState(records, true);
    std::list<CairnDBUpdateMsg> runtime{{ObjType::VIF_STATE, "vif-local", OPERATION_UPDATE, 0, "up"}};
    table_->UpdateRuntimeState(runtime, true);
  }

  // The fields are ordered for short brace lists, with the value second and defaults for the rest.
  // Apply puts them into the order that CairnDBUpdateMsg takes.
  struct Rec {
    uint32_t type;
    std::string value;
    uint32_t op = OPERATION_UPDATE;
    std::string objectId = {};
  };
  static Rec Put(const db::SiRedirectionPolicyMsg& m, uint32_t op = OPERATION_UPDATE) {
    // Policies and chains use their serialized UuidMsg as object id.
    return {109, m.SerializeAsString(), op, m.id().SerializeAsString()};
  }
  static Rec Put(const db::SiServiceChainMsg& m, uint32_t op = OPERATION_UPDATE) {
    return {140, m.SerializeAsString(), op, m.id().SerializeAsString()};
  }
  static Rec Put(const db::SiServicePathMsg& m, uint32_t op = OPERATION_UPDATE) {
    // Paths are keyed by the decimal text of their number, so path 3 has the object id "3" and not
    // its UUID.
    return {141, m.SerializeAsString(), op, std::to_string(m.service_path_id())};
  }
  // Overload resolution on the message type picks the matching Put. The delete record keeps the
  // full value and differs from the update only in op.
  template <class M>
  static Rec Del(const M& m) {
    return Put(m, OPERATION_DELETE);
  }
  // Passes all records in one UpdateDesiredState call and in the given order, so a test that needs
  // separate updates calls this once for each.
  void Apply(const std::vector<Rec>& recs) {
    std::list<CairnDBUpdateMsg> updates;
    for (const Rec& r : recs) updates.emplace_back(r.type, r.objectId, r.op, 0u, r.value);
    app_->UpdateDesiredState(updates, false);
  }
  SIAppImplTestPeer Peer() { return SIAppImplTestPeer(*app_); }
  // Empties the app's six maps and the kernel model.
  void ClearAll() {
    {
      // The maps are changed only under the global lock; the inner block releases it before the
      // kernel model is reset.
      const GlobalLockGuard lock(*GlobalRecursiveMutex());
      app_->SiPolicyCache.clear();
      app_->SiChainCache.clear();
      app_->SiPathCache.clear();
      app_->SiRedirectionPolicyMap.clear();
      app_->SiServiceChainMap.clear();
      app_->SiServicePathMap.clear();
    }
    Kernel().Reset();
  }
  // Runs one pass on the calling thread, as NotifyUpdate only counts here and starts no work.
  bool Pass() { return Peer().RunPass(); }

  // Slot ids marked by the cached path n.
  std::set<uint32_t> Slots(uint64_t n) const {
    std::set<uint32_t> out;
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    auto it = app_->SiPathCache.find(SiText(n));
    if (it == app_->SiPathCache.end()) return out;
    for (uint32_t s = 0; s < kSiSlots; ++s)
      if (it->second.slot_picked[s] != 0) out.insert(s);
    return out;
  }
  static PelqSi::SiKernel& Kernel() { return PelqSi::SiKernel::Instance(); }
  // The commands of the accepted kernel calls, in order.
  static std::vector<uint32_t> Commands() {
    std::vector<uint32_t> out;
    // Keeps repeated commands, so a test can check how often a command was sent as well as the
    // order.
    for (const auto& c : Kernel().Calls()) out.push_back(c.command);
    return out;
  }

  int32_t savedLevel_ = 0;
  TempRoot root_;
  LogCapture logs_;
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  boost::intrusive_ptr<CountingSiApp> app_;
  std::vector<std::string> writes_;
  int randomStart_ = 0;
};

}  // namespace Havlo::test
