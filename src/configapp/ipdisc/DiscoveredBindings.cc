// The bindings the datapath discovered, turned into VIF_STATE runtime records.
#include <boost/thread/locks.hpp>
#include <cstring>

#include "configapp/ipdisc/IpDiscovery.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Record layout: byte 0 address kind, 1-16 address, 17-22 MAC, 23-24 VLAN, 25 discovery method
// bit, 26-33 timestamp. The fixed offsets in AppendDiscoveredBindings depend on it.
constexpr size_t kRecordSize = 34;

// The byte must equal one listed bit: 0x20 gives 4, while 0x03 (two bits at once) or 0x04 gives
// nullopt.
std::optional<uint32_t> DiscoveryMethod(uint8_t bit) {
  switch (bit) {
    case 0x01: return 3;
    case 0x02: return 2;
    case 0x08: return 5;
    case 0x10: return 6;
    case 0x20: return 4;
    case 0x40: return 7;
    default: return std::nullopt;
  }
}

// Bytes 01 02 with width 2 give 0x0102. No bounds are checked: the caller must have width bytes at
// p, and a width above 8 would shift the first bytes out.
uint64_t ReadBE(const uint8_t* p, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}

CairnDBUpdateMsg VifStateObjectRecord(const std::string& vifId, uint32_t operation) {
  return CairnDBUpdateMsg(ObjType::VIF_STATE, vifId, operation, 0, std::string());
}

}  // namespace

void AppendDiscoveredBindings(const std::vector<uint8_t>& tlv, db::VifStateMsg* msg) {
  if (tlv.size() < 4) return;
  // The TLV's own length, bounded by the bytes actually there.
  const size_t length = std::min<size_t>(ReadBE(tlv.data() + 2, 2), tlv.size());
  // Without this, a header claiming fewer than its own four bytes would make the subtraction below
  // wrap round to a huge record count.
  if (length < 4) return;
  // The division drops an incomplete tail, so reads stay inside the TLV: a length of 80 gives 76 /
  // 34 = 2 records, with 8 bytes ignored.
  const size_t n = (length - 4) / kRecordSize;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = tlv.data() + 4 + i * kRecordSize;
    db::VifDiscoveredBindingMsg* b = msg->add_discovered_bindings();
    // An IPv4 address uses the first four of the 16 address bytes, so the MAC starts at offset 17
    // for both families.
    if (r[0] != 0) {
      HAVLO_LOG(kLogDebug, "IpDiscovery: Setting v4 address");
      b->mutable_ip()->set_ipv4(static_cast<uint32_t>(ReadBE(r + 1, 4)));
    } else {
      HAVLO_LOG(kLogDebug, "IpDiscovery: Setting v6 address");
      b->mutable_ip()->set_ipv6(std::string(reinterpret_cast<const char*>(r + 1), 16));
    }
    b->mutable_mac()->set_mac(ReadBE(r + 17, 6));
    b->set_vlan(static_cast<uint32_t>(ReadBE(r + 23, 2)));  // big-endian, as the datapath writes it
    // A binding with an unknown method is still added; only its method field stays unset.
    if (auto method = DiscoveryMethod(r[25])) {
      b->set_discovery_method(*method);
    } else {
      HAVLO_LOG(kLogError, "IP Discovery: Received unsupported discovery source binding from datapath")
          .AddTag("errorCode:LCP00001");
    }
    uint64_t ts = 0;
    std::memcpy(&ts, r + 26, sizeof ts);  // the host's byte order
    b->set_timestamp(ts);
  }
}

void IpDiscovery::InitVifStateMsgByVifID(db::VifStateMsg* msg, const std::string& vifId) {
  msg->set_id(vifId);
  if (IsContainerVif(vifId)) {
    HAVLO_LOG(kLogInfo, "IpDiscovery: InitVifStateMsgByVifID container vif %1", Outside(vifId));
    msg->set_vif_kind(3);
  }
}

// Each TLV gives one property record of its own: two TLVs of one VIF are not merged, and an entry
// without TLVs gives none.
void IpDiscovery::ProcessIpDiscList(const std::list<IpDiscEntry>& entries, bool isVifFullSync) {
  HAVLO_LOG(kLogDebug, "IpDiscovery: ProcessIpDiscList called, isVifFullSync = %1", isVifFullSync);
  std::list<CairnDBUpdateMsg> records;
  for (const auto& e : entries) {
    for (const auto& tlv : e.tlvs) {
      HAVLO_LOG(kLogInfo, "IpDiscovery: ProcessIpDiscList, received , update related to VIF : %1, operation : %2",
                Outside(e.vifId), e.operation);
      db::VifStateMsg state;
      InitVifStateMsgByVifID(&state, e.vifId);
      if (e.operation == OPERATION_UPDATE) {
        HAVLO_LOG(kLogDebug, "IpDiscovery: ProcessIpDiscList, KCP_OP_UPDATE");
        AppendDiscoveredBindings(tlv, &state);
      } else if (e.operation == OPERATION_DELETE) {
        HAVLO_LOG(kLogDebug, "IpDiscovery: ProcessIpDiscList, KCP_OP_DELETE");
      }
      // A delete is also sent as an update, with a state that carries no bindings. For a container
      // VIF, FixContainerVifRecords recognises that empty state and drops the record.
      records.emplace_back(ObjType::VIF_STATE, e.vifId, OPERATION_UPDATE, Prop::VIF_IP_DISCOVEREDBINDING,
                           state.SerializeAsString());
    }
  }
  FixContainerVifRecords(records, isVifFullSync);
  if (!isVifFullSync) {
    HAVLO_LOG(kLogDebug, "IpDiscovery: ProcessIpDiscList, full sync done , updating runtime state directly");
    host_->UpdateRuntimeState(records);
  } else {
    HAVLO_LOG(kLogDebug, "IpDiscovery: ProcessIpDiscList, full sync scenario, not updating runtime state directly");
    host_->OnIpDiscoveryUpdate(records, false);
  }
  HAVLO_LOG(kLogDebug, "IpDiscovery: ProcessIpDiscList done");
}

// Edits the list in place, so it has to run before the records are handed to the host. Records of
// other VIFs pass unchanged; a container VIF's record is either dropped for lack of bindings or,
// if the runtime state has no entry for the object, preceded by an object record.
void IpDiscovery::FixContainerVifRecords(std::list<CairnDBUpdateMsg>& records, bool isVifFullSync) {
  std::list<CairnDBUpdateMsg> objects;
  for (auto it = records.begin(); it != records.end();) {
    if (!IsContainerVif(it->objectId)) {
      ++it;
      continue;
    }
    db::VifStateMsg state;
    (void)state.ParseFromString(it->propertyValue);
    if (state.discovered_bindings_size() == 0) {
      HAVLO_LOG(kLogDebug, "IpDiscovery: no discovery binding with vif %1", Outside(it->objectId));
      // Sent at once, ahead of the remaining records. In a full sync the property record is just
      // dropped and no delete is issued here.
      if (!isVifFullSync) host_->UpdateRuntimeState({VifStateObjectRecord(it->objectId, OPERATION_DELETE)});
      it = records.erase(it);
      continue;
    }
    if (!host_->HasRuntimeEntry(ObjType::VIF_STATE, it->objectId, 0)) {
      HAVLO_LOG(kLogDebug, "IpDiscovery: Add invalid property with Vif %1", Outside(it->objectId));
      objects.push_front(VifStateObjectRecord(it->objectId, OPERATION_UPDATE));
    }
    ++it;
  }
  // Puts the object records ahead of all property records, so a container VIF's object comes
  // before the bindings that belong to it.
  records.splice(records.begin(), objects);
}

// Takes the mutex itself, unlike ProcessIpDiscList, which expects it held; being recursive, it
// also admits a caller that has it already. Outside a full sync this only logs.
void IpDiscovery::ProcessVifUpdate(size_t updates, bool isVifFullSync) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  HAVLO_LOG(kLogInfo, "IpDiscovery: ProcessVifUpdate with upds size : %1, isVifFullSync : %2", updates,
            isVifFullSync);
  if (isVifFullSync) {
    HAVLO_LOG(kLogDebug, "IpDiscovery: ProcessVifUpdate, full sync scenario, not updating runtime state directly");
    host_->OnIpDiscoveryUpdate({}, true);
  }
  HAVLO_LOG(kLogDebug, "IpDiscovery: ProcessVifUpdate Done");
}

}  // namespace Havlo
