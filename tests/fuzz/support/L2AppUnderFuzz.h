// An overlay app as the agent runs it, over real config and L2 caches, for one input: the
// messages it sends are checked (their length, an Update's first record) and freed, kernel messages reach it in blocks of exactly their size, and its
// mapping session and desired state are brought to what an input asks for.
//
// Contract: one per input, on the fuzzer's thread, after FuzzInit({.tempRoot = true}) (the
// tunnel-endpoint alarms write their samples under XAL_ROOT).
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L2Types.h"
#include "l2app/L2AlarmReporter.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanMessage.h"
#include "runtime/Uuid.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/l2app/L2AlarmReporterTestPeer.h"
#include "tests/support/l2app/L2AppImplTestPeer.h"

namespace Havlo::fuzz {

class L2AppUnderFuzz {
 public:
  // How far the mapping session has come when the input's messages arrive.
  enum class Session { kNoLink, kOpenSent, kAcked, kSynced };
  static constexpr const char* kSwitch = "11111111-1111-4111-8111-111111111111";
  static constexpr const char* kDomain = "d1d1d1d1-0000-4000-8000-000000000001";
  static constexpr const char* kNode = "7e7e7e7e-0000-4000-8000-000000000001";
  static constexpr uint32_t kVni = 5001;
  static constexpr uint32_t kSwitchId = 3;

  L2AppUnderFuzz() {
    L2AlarmReporterTestPeer::Reset();  // process-wide: the first app to open a session gets it
    app_ = new L2AppImpl("", configTable_.get(), l2Table_.get(), nullptr);
    L2AppImplTestPeer(*app_).SetSender([](const unsigned char* m) {
      CheckSent(m);
      std::free(const_cast<unsigned char*>(m));
    });
    app_->Start();
  }
  ~L2AppUnderFuzz() {
    app_->Stop();
    L2AlarmReporterTestPeer::Reset();
  }
  L2AppUnderFuzz(const L2AppUnderFuzz&) = delete;
  L2AppUnderFuzz& operator=(const L2AppUnderFuzz&) = delete;

  void Bring(Session s) {
    if (s == Session::kNoLink) return;
    app_->OnLinkStatusChange(nullptr, DataplaneLink::kLinkUp);
    if (s == Session::kOpenSent) return;
    SessionCtrl(vxlan::kSessionOpenAck);
    if (s == Session::kSynced) SessionCtrl(vxlan::kSessionFullSyncEnd);
  }

  // Switch kSwitch with VNI kVni in routing domain kDomain, joined by the module under
  // kSwitchId, with a VTEP, a VM MAC and a VM IP in its forwarding table and the domain's; the
  // node's transport node (the entity of TEP alarms).
  void Populate() {
    namespace db = ostrad::xal::cairndb;
    db::LogSwitchConfigMsg ls;
    StringToUuidMsg(kSwitch, *ls.mutable_id());
    ls.set_vni(kVni);
    StringToUuidMsg(kDomain, *ls.mutable_routing_domain_id());
    const std::string lsId = ls.id().SerializeAsString();
    const std::string lsValue = ls.SerializeAsString();
    std::list<CairnDBUpdateMsg> config{
        {ObjType::LOG_SWITCH_CONFIG, lsId, OPERATION_UPDATE, Prop::LS_VNI, lsValue},
        {ObjType::LOG_SWITCH_CONFIG, lsId, OPERATION_UPDATE, Prop::LS_ROUTING_DOMAIN_ID, lsValue},
        {ObjType::TRANSPORT_NODE_CONFIG, UuidOf(kNode), OPERATION_UPDATE, 0, ""}};
    configTable_->UpdateDesiredState(config, true);
    const unsigned char join[] = {0, 3, 0, vxlan::kVniMbrChangeMsgSize, 0, 0, 0, kSwitchId, 0, 0, 0x13, 0x89, 1};
    Deliver(join, sizeof join);

    db::LogSwitchVtepEntryMsg vtep;
    vtep.mutable_vtep_ip()->set_ipv4(0x0a000007);
    vtep.mutable_vtep_label()->set_label(0x10);
    db::LogSwitchMacEntryMsg mac;
    mac.mutable_mac()->set_mac(0x020000000009ull);
    mac.mutable_vtep_ip()->set_ipv4(0x0a000007);
    db::LogSwitchIpEntryMsg ip;
    ip.mutable_ip()->set_ipv4(0x0a000105);
    ip.mutable_mac()->set_mac(0x020000000009ull);
    db::UuidMsg rd;
    StringToUuidMsg(kDomain, rd);
    std::list<CairnDBUpdateMsg> fib;
    for (const std::string& id : {lsId, rd.SerializeAsString()}) {
      const uint32_t type = id == lsId ? L2::LOG_SWITCH_FIB : L2::ROUTING_DOMAIN_FIB;
      fib.emplace_back(type, id, OPERATION_UPDATE, 0, "");
      fib.emplace_back(type, id, OPERATION_UPDATE, L2::L2_VTEP, vtep.SerializeAsString());
      fib.emplace_back(type, id, OPERATION_UPDATE, L2::L2_VM_MAC, mac.SerializeAsString());
      fib.emplace_back(type, id, OPERATION_UPDATE, L2::L2_VM_IP, ip.SerializeAsString());
    }
    l2Table_->UpdateDesiredState(fib, true);
  }

  // One message of the overlay channel, copied into a block of exactly its size.
  void Deliver(const unsigned char* msg, size_t size) {
    HeapBytes block = HeapCopy(msg, size);
    app_->OnReceive(block.get(), static_cast<int>(size));
  }

  StateCacheConfigTable& Config() { return *configTable_; }
  const boost::intrusive_ptr<L2AppImpl>& App() const { return app_; }
  StateCacheL2Table& L2() { return *l2Table_; }

 private:
  // A message the app sends is as long as its length field says (ASan sees a shorter block),
  // and an Update's first record lies within it.
  static void CheckSent(const unsigned char* m) {
    const size_t length = vxlan::MsgLength(m);
    if (length < vxlan::kHeaderSize) std::abort();
    volatile unsigned char last = m[length - 1];
    (void)last;
    if (vxlan::MsgType(m) == vxlan::kMsgUpdate && !vxlan::FirstRecordFits(m, length)) std::abort();
  }
  static std::string UuidOf(const char* text) {
    ostrad::xal::cairndb::UuidMsg id;
    StringToUuidMsg(text, id);
    return id.SerializeAsString();
  }
  void SessionCtrl(uint8_t kind) {
    const uint32_t id = vxlan::mappingSessionId.load();
    const unsigned char msg[] = {0, 13, 0, vxlan::kSessionCtrlMsgSize, 0, 1, 0, 9, kind,
                                 static_cast<unsigned char>(id >> 24), static_cast<unsigned char>(id >> 16),
                                 static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)};
    Deliver(msg, sizeof msg);
  }

  boost::intrusive_ptr<StateCacheConfigTable> configTable_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL2Table> l2Table_{new StateCacheL2Table()};
  boost::intrusive_ptr<L2AppImpl> app_;
};

}  // namespace Havlo::fuzz
