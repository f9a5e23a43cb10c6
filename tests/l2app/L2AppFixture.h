// The overlay app over real config and L2 caches, without a channel: what it sends is captured
// (thread-safe), kernel messages are delivered in heap blocks of exactly their size, and the
// kernel's session, VNI and instance messages are built here.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "l2app/L2AlarmReporter.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanMessage.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "tests/l2app/L2Bytes.h"
#include "tests/support/l2app/L2AlarmReporterTestPeer.h"
#include "tests/support/l2app/L2AppImplTestPeer.h"

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;

// What the app sends, in order; any thread.
class SentMessages {
 public:
  void Add(const unsigned char* msg) {
    std::lock_guard<std::mutex> lock(mu_);
    msgs_.emplace_back(msg, msg + vxlan::MsgLength(msg));
    std::free(const_cast<unsigned char*>(msg));
  }
  std::vector<Bytes> All() const {
    std::lock_guard<std::mutex> lock(mu_);
    return msgs_;
  }
  // The messages of one type.
  std::vector<Bytes> OfType(uint16_t type) const {
    std::vector<Bytes> out;
    for (const Bytes& m : All())
      if (vxlan::MsgType(m.data()) == type) out.push_back(m);
    return out;
  }
  size_t Count(const Bytes& msg) const {
    size_t n = 0;
    for (const Bytes& m : All()) n += m == msg;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    msgs_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Bytes> msgs_;
};

// Kernel messages of the overlay module.
namespace kernel {
inline Bytes SessionCtrl(uint8_t kind, uint32_t id) { return Msg(13, Tlv(1, Cat({{kind}, Be32(id)}))); }
inline Bytes VniChange(uint32_t vni, uint32_t switchId, uint8_t op) { return Msg(3, Cat({Be32(switchId), Be32(vni), {op}})); }
inline Bytes InstanceChange(uint32_t switchId, uint8_t op) { return Msg(15, Cat({Be32(switchId), {op}})); }
inline Bytes OutOfSyncReport(uint8_t flag) { return Msg(12, Tlv(1, {flag})); }
}  // namespace kernel

inline const std::string kLsText = "11111111-1111-4111-8111-111111111111";
inline const std::string kLs2Text = "22222222-2222-4222-8222-222222222222";
inline const std::string kRdText = "d1d1d1d1-0000-4000-8000-000000000001";
inline const std::string kRdHex = "d1 d1 d1 d1 00 00 40 00 80 00 00 00 00 00 00 01";

inline db::UuidMsg UuidOf(const std::string& text) {
  db::UuidMsg id;
  StringToUuidMsg(text, id);
  return id;
}
inline std::string IdBytes(const std::string& text) { return UuidOf(text).SerializeAsString(); }

// Values of desired L2 records.
inline std::string LabelValue(uint32_t label) {
  db::VtepLabelMsg m;
  m.set_label(label);
  return m.SerializeAsString();
}
inline std::string VtepValue(uint32_t ipv4, uint32_t label) {
  db::LogSwitchVtepEntryMsg e;
  e.mutable_vtep_ip()->set_ipv4(ipv4);
  e.mutable_vtep_label()->set_label(label);
  return e.SerializeAsString();
}
// The types of overlay messages: an Update's first record's data type, else 1000 + the type.
inline std::vector<uint16_t> Types(const std::vector<Bytes>& msgs) {
  std::vector<uint16_t> out;
  for (const Bytes& m : msgs)
    out.push_back(vxlan::MsgType(m.data()) == vxlan::kMsgUpdate ? vxlan::GetBe16(m.data() + 4)
                                                                : 1000 + vxlan::MsgType(m.data()));
  return out;
}

// Records the runtime half's change lists, one entry per transaction.
class RuntimeRecorder : public SCL2TableObserver {
 public:
  int ProcessL2DesiredStateUpdate(std::list<CairnDBUpdateMsg>&, bool) override XAL_REQUIRES(processMutex) { return 0; }
  int ProcessL2RuntimeStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) override XAL_REQUIRES(processMutex) {
    transactions.push_back({updates, isFullSync});
    return 0;
  }
  struct Transaction {
    std::list<CairnDBUpdateMsg> records;
    bool fullSync;
  };
  std::vector<Transaction> transactions;
};

class L2AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    L2AlarmReporterTestPeer::Reset();  // process-wide: the first app to open a session gets it
    savedLevel_ = Logger::logLevel.load();
    Logger::logLevel = kLogDebug;
    app_ = new L2AppImpl("", configTable_.get(), l2Table_.get(), nullptr);
    Peer().SetSender([this](const unsigned char* m) { sent_.Add(m); });
    app_->Start();
    l2Table_->RegisterRuntimeStateObserver(&runtime_);
  }
  void TearDown() override {
    l2Table_->UnregisterRuntimeStateObserver(&runtime_);
    app_->Stop();
    L2AlarmReporterTestPeer::Reset();
    app_.reset();
    Logger::logLevel = savedLevel_;
  }

  void Deliver(const Bytes& msg) {
    const ExactBlock block(msg);
    app_->OnReceive(block.data(), static_cast<int>(block.size()));
  }
  uint32_t Session() const { return vxlan::mappingSessionId.load(); }
  void LinkUp() { app_->OnLinkStatusChange(nullptr, DataplaneLink::kLinkUp); }
  // Channel up and the module's Open ACK (and, when asked, its Full Sync End).
  void OpenSession(bool fullSyncEnd) {
    LinkUp();
    Deliver(kernel::SessionCtrl(vxlan::kSessionOpenAck, Session()));
    if (fullSyncEnd) Deliver(kernel::SessionCtrl(vxlan::kSessionFullSyncEnd, Session()));
  }

  // A logical switch of the config cache as the decoder gives it (one record per property).
  void ConfigureSwitch(const std::string& lsText, uint32_t vni, bool fullSync = true) {
    ConfigureSwitches({{lsText, vni}}, fullSync);
  }
  struct SwitchConfig {
    SwitchConfig(std::string lsText, uint32_t vniValue, std::string routingDomainText = {},
                 std::optional<uint32_t> macLimitValue = {}, std::optional<uint32_t> subnetModeValue = {})
        : ls(std::move(lsText)),
          vni(vniValue),
          routingDomain(std::move(routingDomainText)),
          macLimit(macLimitValue),
          subnetMode(subnetModeValue) {}
    std::string ls;
    uint32_t vni = 0;
    std::string routingDomain;  // id text; empty: none
    std::optional<uint32_t> macLimit;
    std::optional<uint32_t> subnetMode;
  };
  static db::LogSwitchConfigMsg SwitchMsg(const SwitchConfig& c) {
    db::LogSwitchConfigMsg ls;
    StringToUuidMsg(c.ls, *ls.mutable_id());
    ls.set_vni(c.vni);
    if (!c.routingDomain.empty()) StringToUuidMsg(c.routingDomain, *ls.mutable_routing_domain_id());
    if (c.macLimit) ls.set_mac_management(*c.macLimit);
    if (c.subnetMode) ls.set_subnet_access_mode(*c.subnetMode);
    return ls;
  }
  // One transaction of the switches' records (full sync: the config cache's whole content).
  void ConfigureSwitches(const std::vector<SwitchConfig>& switches, bool fullSync = true) {
    std::list<CairnDBUpdateMsg> records;
    for (const SwitchConfig& c : switches) {
      const std::string value = SwitchMsg(c).SerializeAsString();
      const auto add = [&](uint32_t property) {
        records.emplace_back(ObjType::LOG_SWITCH_CONFIG, IdBytes(c.ls), OPERATION_UPDATE, property, value);
      };
      add(Prop::LS_VNI);
      if (!c.routingDomain.empty()) add(Prop::LS_ROUTING_DOMAIN_ID);
      if (c.macLimit) add(Prop::LS_MAC_MANAGEMENT);
      if (c.subnetMode) add(Prop::LS_SUBNET_ACCESS_MODE);
    }
    configTable_->UpdateDesiredState(records, fullSync);
  }
  // One property record of a switch, as the config cache's own delta.
  void SwitchProperty(const SwitchConfig& c, uint32_t property, uint32_t op) {
    std::list<CairnDBUpdateMsg> records;
    records.emplace_back(ObjType::LOG_SWITCH_CONFIG, IdBytes(c.ls), op, property, SwitchMsg(c).SerializeAsString());
    configTable_->UpdateDesiredState(records, false);
  }
  // Desired L2 records, one transaction.
  void DesiredL2(std::list<CairnDBUpdateMsg> records, bool fullSync = false) {
    l2Table_->UpdateDesiredState(records, fullSync);
  }
  // The runtime half of the L2 cache.
  std::list<L2StateCacheEntry> Runtime() {
    GlobalLock lock(*GlobalRecursiveMutex());
    std::list<L2StateCacheEntry> out;
    l2Table_->GetRuntimeStateEntries(&out);
    return out;
  }
  // The app's state and hooks.
  L2AppImplTestPeer Peer() const { return L2AppImplTestPeer(*app_); }

  boost::intrusive_ptr<StateCacheConfigTable> configTable_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL2Table> l2Table_{new StateCacheL2Table()};
  SentMessages sent_;
  RuntimeRecorder runtime_;
  boost::intrusive_ptr<L2AppImpl> app_;
  int32_t savedLevel_ = 0;
};

}  // namespace Havlo::test
