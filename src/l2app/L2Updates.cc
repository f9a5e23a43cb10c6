// What the overlay module reports in Update messages, into the runtime half of the L2 cache:
// VTEP membership and VM MAC entries of logical switches, and local VTEPs of routing domains;
// and the routing-domain lists the module gets per switch id.
#include <boost/thread/recursive_mutex.hpp>

#include "cairndb/decoder/L2Types.h"
#include "l2app/L2AppImpl.h"
#include "l2app/L2KernelRecords.h"
#include "l2app/protocol/VxlanDump.h"
#include "l2app/protocol/VxlanMessage.h"
#include "link/KernelMsgAlloc.h"
#include "link/PBMsgToString.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

namespace {

// The check site of a data-type record header that does not fit its message.
constexpr int kUpdateHeaderCheck = 1833;
// Routing domains one list message carries at most: its u16 lengths hold 13 + 16 * 4095 bytes.
constexpr size_t kMaxDomainsPerList = 4095;

std::string Text(const db::LogSwitchVtepEntryMsg& e) { return PBMsgToString(e, 2, 0); }

CairnDBUpdateMsg RoutingDomainObject(const std::string& id) {
  return CairnDBUpdateMsg(L2::ROUTING_DOMAIN_VTEP, id, OPERATION_UPDATE, 0, std::string());
}
CairnDBUpdateMsg RoutingDomainVtep(const std::string& id, uint32_t op, const std::string& value) {
  return CairnDBUpdateMsg(L2::ROUTING_DOMAIN_VTEP, id, op, L2::L2_VTEP, value);
}

}  // namespace

std::string L2AppImpl::GlobalRoutingDomainId() {
  db::UuidMsg zero;
  Uuid id;
  (void)id.FromString("00000000-0000-0000-0000-000000000000");
  zero.set_hi(id.high);
  zero.set_lo(id.low);
  return zero.SerializeAsString();
}

void L2AppImpl::VMMACUpdateTLV2PB(const unsigned char* record, const std::string& logSwitchId, Records& out) {
  VMMACUpdateRecordsTLV2PB(record, logSwitchId, out);
}

void L2AppImpl::HandleUpdateMsg(const unsigned char* msg, size_t size) {
  if (MsgType(msg) != kMsgUpdate) return;
  const uint32_t state = _sessionState.load();
  if (state != kSessionAcked && state != kSessionSynced) {
    HAVLO_LOG(kLogDebug, "%1: not ready to receive internal vxlan update message", _name);
    return;
  }
  ProcessUpdateMsg(msg, size);
}

void L2AppImpl::ProcessUpdateMsg(const unsigned char* msg, size_t size) {
  GlobalLock lock(*GlobalRecursiveMutex());
  Records writes;
  const auto write = [&] {
    if (!writes.empty() && _l2Table) _l2Table->UpdateRuntimeState(writes, false);
  };
  for (size_t pos = kHeaderSize;;) {
    // A record header must fit, and the record must end within the message.
    const size_t len = size - pos >= 4 ? GetBe16(msg + pos + 2) : 0;
    if (len <= 3 || len > size - pos) {
      write();
      HAVLO_LOG(kLogError, "%1: TLV message validation failed at line %2", _name, kUpdateHeaderCheck)
          .AddTag("errorCode:LCP00407");
      return;
    }
    const unsigned char* record = msg + pos;
    bool ok = true;
    switch (GetBe16(record)) {
      case kDataVtepMbr:
        ok = HandleVniRecord(msg, size, record, len, false, writes);
        break;
      case kDataVmMac:
        ok = HandleVniRecord(msg, size, record, len, true, writes);
        break;
      case kDataRdVtepMbr:
        ok = HandleRoutingDomainVtepRecord(msg, size, record, len, writes);
        break;
      default:
        HAVLO_LOG(kLogError, "%1: unsupported update data type %2", _name, GetBe16(record))
            .AddTag("errorCode:LCP00407");
    }
    if (!ok) return;  // a record too short for its fields: the message is abandoned
    pos += len;
    if (pos >= size) break;
  }
  write();
}

bool L2AppImpl::HandleVniRecord(const unsigned char* msg, size_t size, const unsigned char* record, size_t len,
                                bool vmMac, Records& writes) {
  HAVLO_LOG(kLogInfo, vmMac ? "%1: receive VM MAC update" : "%1: receive VTEP membership update", _name);
  const size_t payload = len - 4;
  if (payload <= 9) {
    HAVLO_LOG(kLogError,
              vmMac ? "%1: invalid VXLAN_DATATYPE_VMMAC message length %2"
                    : "%1: invalid VXLAN_DATATYPE_VTEP_MBR message length %2",
              _name, payload)
        .AddTag("errorCode:LCP00407");
    return false;
  }
  DumpVxlanMsg(vmMac ? kLogDebug : kLogInfo, msg, size);
  const uint32_t vni = GetBe32(record + 8);
  if (_vniSwitchIdMap.count(vni) == 0) {
    HAVLO_LOG(kLogError,
              vmMac ? "%1: ignore VM MAC update due to no VNI join %1" : "%1: ignore VTEP membership update due to no VNI join %1",
              vni);
    return true;
  }
  const auto convert = [&](const std::string& lsId, Records& out) {
    if (vmMac)
      VMMACUpdateTLV2PB(record, lsId, out);
    else
      VTEPUpdateTLV2PB(record, lsId, out);
  };
  db::UuidMsg lsUuid;
  const bool configured = _configTable && _configTable->FindLogSwitchIdByVni(vni, &lsUuid);
  if (!configured || _inDpFullSync) {
    const std::string lsId = configured ? lsUuid.SerializeAsString() : std::string();
    Records local;
    InsertVniJoinRecordIfNotQueued(vni, lsId, local);
    convert(lsId, local);
    QueueVniMsgs(vni, local);
    HAVLO_LOG(kLogInfo, vmMac ? "%1: Insert VNI %2 VM MAC to queued message list" : "%1: Insert VNI %2 VTEP to queued message list",
              _name, vni);
    return true;
  }
  const std::string lsId = lsUuid.SerializeAsString();
  Records local;
  const uint32_t objectProperty = 0;
  std::list<std::string> values;
  if (!_l2Table || !_l2Table->QueryRuntimeProperties(lsId, &objectProperty, &values)) InsertVniJoinRecord(vni, lsId, local);
  convert(lsId, local);
  writes.splice(writes.end(), local);
  return true;
}

bool L2AppImpl::HandleRoutingDomainVtepRecord(const unsigned char* msg, size_t size, const unsigned char* record,
                                              size_t len, Records& writes) {
  HAVLO_LOG(kLogInfo, "%1: receive Routing Domain VTEP membership update", _name);
  const size_t payload = len - 4;
  if (payload <= 22) {
    HAVLO_LOG(kLogError, "%1: invalid VXLAN_DATATYPE_ROUTING_DOMAIN_VTEP_MBR message length %2", _name, payload)
        .AddTag("errorCode:LCP00407");
    return false;
  }
  DumpVxlanMsg(kLogInfo, msg, size);
  const uint32_t switchId = GetBe32(record + 20);
  const bool global = record[24] != 0;
  std::list<db::LogSwitchVtepEntryMsg> removed, added;
  RoutingVTEPUpdateTLV2PB(record, removed, added);
  Records out;
  if (global) {
    const std::string id = GlobalRoutingDomainId();
    for (const auto& e : removed) {
      out.push_back(RoutingDomainVtep(id, OPERATION_DELETE, e.SerializeAsString()));
      HAVLO_LOG(kLogInfo, "%1: del global routing domain vtep %2", _name, Text(e));
    }
    for (const auto& e : added) {
      out.push_back(RoutingDomainObject(id));
      out.push_back(RoutingDomainVtep(id, OPERATION_UPDATE, e.SerializeAsString()));
      HAVLO_LOG(kLogInfo, "%1: add global routing domain vtep %2", _name, Text(e));
    }
    if (_inDpFullSync) {
      _queuedGlobalRdVtepUpdates.splice(_queuedGlobalRdVtepUpdates.end(), out);
      HAVLO_LOG(kLogDebug, "%1: Insert global routing domain local VTEP to queued message list", _name);
    } else if (_l2RuntimeFullSyncPending) {
      HAVLO_LOG(kLogInfo, "%1: L2 runtime statecache full sync not done, queue global routing domain update", _name);
      _queuedGlobalRdVtepUpdates.splice(_queuedGlobalRdVtepUpdates.end(), out);
    } else {
      writes.splice(writes.end(), out);
    }
    return true;
  }
  const auto mapOf = [&](const db::LogSwitchVtepEntryMsg& e) -> std::map<uint32_t, std::string>& {
    return e.vtep_ip().has_ipv4() ? _localRDVTEP : _localRDVTEPv6;
  };
  if (_routingDomainMap.empty()) {
    for (const auto& e : removed) {
      mapOf(e).erase(switchId);
      HAVLO_LOG(kLogInfo, "%1: record deleted local routing domain VTEP %2, switchID %3", _name, Text(e), switchId);
    }
    for (const auto& e : added) {
      mapOf(e)[switchId] = e.SerializeAsString();
      HAVLO_LOG(kLogInfo, "%1: record added local routing domain VTEP %2, switchID %3", _name, Text(e), switchId);
    }
    return true;
  }
  for (const auto& e : removed) {
    auto& m = mapOf(e);
    if (m.count(switchId) != 0) {
      for (const auto& [key, rd] : _routingDomainMap) {
        if (rd.switchId != switchId) continue;
        out.push_back(RoutingDomainVtep(key, OPERATION_DELETE, e.SerializeAsString()));
        HAVLO_LOG(kLogInfo, "%1-DR-ARP: delRDVTEP %2, switchID %3, RDMap switchID %4", _name, Text(e), switchId,
                  rd.switchId);
      }
    }
    m.erase(switchId);
    HAVLO_LOG(kLogInfo, "%1, delete local routing domain VTEP %2, switchID %3", _name, Text(e), switchId);
  }
  for (const auto& e : added) {
    auto& m = mapOf(e);
    const std::string value = e.SerializeAsString();
    auto held = m.find(switchId);
    const bool replaced = held != m.end() && held->second != value;
    if (replaced) {
      HAVLO_LOG(kLogInfo,
                &m == &_localRDVTEP ? "%1-DR-ARP: _localRDVTEP replaces, addRDVTEP %2, switchID %3"
                                    : "%1-DR-ARP: _localRDVTEPv6 replaces, addRDVTEP %2, switchID %3",
                _name, Text(e), switchId);
    }
    for (const auto& [key, rd] : _routingDomainMap) {
      if (rd.switchId != switchId) continue;
      if (replaced) {
        out.push_back(RoutingDomainVtep(key, OPERATION_DELETE, held->second));
        HAVLO_LOG(kLogInfo, "%1-DR-ARP: delVTEP, updateMsg(DELETE), switchID %2", _name, switchId);
      }
      out.push_back(RoutingDomainObject(key));
      out.push_back(RoutingDomainVtep(key, OPERATION_UPDATE, value));
      HAVLO_LOG(kLogInfo, "DR-ARP: updateMsg(OPERATION_UPDATE), %1, switchID %2", _name, switchId);
    }
    m[switchId] = value;
    HAVLO_LOG(kLogInfo, "%1: add local routing domain VTEP %2, switchID %3", _name, Text(e), switchId);
  }
  if (_inDpFullSync) {
    _queuedRdVtepUpdates.splice(_queuedRdVtepUpdates.end(), out);
    HAVLO_LOG(kLogDebug, "%1: Insert routing domain local VTEP to queued message list", _name);
  } else {
    writes.splice(writes.end(), out);
  }
  return true;
}

void L2AppImpl::SendRoutingDomainLists() {
  for (const auto& [key, rd] : _routingDomainMap) {
    if (rd.switchId == kUnknownSwitchId) continue;
    if (std::find(_rdSwitchList.begin(), _rdSwitchList.end(), rd.switchId) == _rdSwitchList.end())
      _rdSwitchList.push_back(rd.switchId);
  }
  for (uint32_t switchId : _rdSwitchList) {
    std::vector<const db::UuidMsg*> ids;
    for (const auto& [key, rd] : _routingDomainMap)
      if (rd.switchId == switchId) ids.push_back(&rd.routingDomainId);
    // A switch id with more domains than one list holds gets several lists; byte 8 is 1 on
    // every list but the last of the switch id.
    size_t at = 0;
    do {
      const size_t n = std::min(ids.size() - at, kMaxDomainsPerList);
      const size_t size = 13 + n * kRoutingDomainIdSize;
      unsigned char* m = AllocKernelMsg(size);
      PutBe16(m, kMsgUpdate);
      PutBe16(m + 2, static_cast<uint16_t>(size));
      PutBe16(m + 4, kDataRdList);
      PutBe16(m + 6, static_cast<uint16_t>(size - kHeaderSize));
      PutBe32(m + 8, switchId);
      m[12] = at + n < ids.size() ? 1 : 0;
      for (size_t i = 0; i < n; ++i) {
        PutBe64(m + 13 + i * kRoutingDomainIdSize, ids[at + i]->hi());
        PutBe64(m + 21 + i * kRoutingDomainIdSize, ids[at + i]->lo());
      }
      at += n;
      DumpVxlanMsg(kLogInfo, m);
      SendMsgToDP(m);
    } while (at < ids.size());
  }
}

}  // namespace Havlo
