// The overlay module's own state as the app follows it: VNI joins and leaves, module instances,
// the mapping session with its full sync, out-of-sync reports, and the per-VNI queues of
// runtime records; the routing-domain messages that go with them.
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>

#include "cairndb/decoder/L2Types.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanDump.h"
#include "l2app/protocol/VxlanMessage.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

namespace {

// Check sites of the sub-record validation ("... failed at line %2").
constexpr int kStateReportCheck = 1101;
constexpr int kSessionCtrlCheck = 1102;

}  // namespace

// ---- VNI membership ----

void L2AppImpl::HandleVniMembershipChange(const unsigned char* msg, size_t size) {
  const size_t valueLen = size - kHeaderSize;
  if (valueLen < 9) {
    HAVLO_LOG(kLogError, "%1: invalid VNI Membership Change message length %2", _name, valueLen)
        .AddTag("errorCode:LCP00407");
    return;
  }
  const uint32_t switchId = GetBe32(msg + 4);
  const uint32_t vni = GetBe32(msg + 8);
  const uint8_t operation = msg[12];
  GlobalLock lock(*GlobalRecursiveMutex());
  if (operation == 1) {
    AddVni(vni, switchId);
    db::UuidMsg lsUuid;
    if (!_configTable || !_configTable->FindLogSwitchIdByVni(vni, &lsUuid)) return;
    const std::string lsId = lsUuid.SerializeAsString();
    _vniSwitchIdMap[vni].lsId = lsId;
    HAVLO_LOG(kLogInfo, "%1: Set logical switch UUID %2 for VNI %3 when VNI is joined", _name,
              Uuid(lsUuid).ToString(), vni);
    if (_bfdLsVniCallback) _bfdLsVniCallback(lsId, vni, true);
    SendVniSubnetAccessMode(vni, switchId, lsUuid);
    SendLogSwitchFibOnJoin(vni, switchId, lsId);
    SendVniMacLimit(vni, switchId, lsUuid);
    UpdateRDVtepToL2Cache(vni);
    if (_bfdVniJoinCallback) _bfdVniJoinCallback(lsId, true);
    return;
  }
  auto it = _vniSwitchIdMap.find(vni);
  if (it == _vniSwitchIdMap.end()) return;
  const std::string lsId = it->second.lsId;
  if (!lsId.empty()) {
    HAVLO_LOG(kLogInfo, "%1: Delete runtime states when LS %2 is deleted", _name, UuidBytesToString(lsId));
    if (_l2Table) _l2Table->RemoveLocalL2ForwardingTable(lsId);
    if (_bfdVniJoinCallback) _bfdVniJoinCallback(lsId, false);
    if (_bfdLsVniCallback) _bfdLsVniCallback(lsId, vni, false);
  }
  RemoveVni(vni);
  RemoveQueuedVniMsgs(vni);
}

void L2AppImpl::AddVni(uint32_t vni, uint32_t switchId) {
  if (_vniSwitchIdMap.count(vni) != 0) {
    HAVLO_LOG(kLogDebug, "%1: Duplicate VNI Join message: %2", _name, vni);
    return;
  }
  _vniSwitchIdMap.emplace(vni, VniEntry{switchId, std::string()});
  HAVLO_LOG(kLogInfo, "%1: Add logical switch(VNI: %2, switchID: %3)", _name, vni, switchId);
}

void L2AppImpl::RemoveVni(uint32_t vni) {
  _vniSwitchIdMap.erase(vni);
  HAVLO_LOG(kLogInfo, "%1: Remove logical switch(VNI: %2)", _name, vni);
}

bool L2AppImpl::GetSwitchIDByVNI(uint32_t vni, uint32_t* switchId) {
  auto it = _vniSwitchIdMap.find(vni);
  if (it == _vniSwitchIdMap.end()) {
    HAVLO_LOG(kLogDebug, "%1: No-existing VNI: %2", _name, vni);
    return false;
  }
  *switchId = it->second.switchId;
  HAVLO_LOG(kLogInfo, "%1: VNI: %2 switchID %3", _name, vni, *switchId);
  return true;
}

void L2AppImpl::RemoveQueuedVniMsgs(uint32_t vni) {
  if (_queuedVniMsgMap.erase(vni) != 0) {
    HAVLO_LOG(kLogInfo, "%1: Remove VNI %2 from queued message list", _name, vni);
  }
}

void L2AppImpl::FlushQueuedVniMsgs(Records& out) {
  for (auto it = _queuedVniMsgMap.begin(); it != _queuedVniMsgMap.end();) {
    if (!it->second.empty() && it->second.front().objectId.empty()) {
      HAVLO_LOG(kLogDebug, "%1: LSID is not ready for VNI %2", _name, it->first);
      ++it;
      continue;
    }
    out.splice(out.end(), it->second);
    it = _queuedVniMsgMap.erase(it);
  }
}

void L2AppImpl::InsertVniJoinRecord(uint32_t vni, const std::string& lsId, Records& out) {
  out.emplace_back(L2::LOG_SWITCH_STATE, lsId, OPERATION_UPDATE, 0, std::string());
  HAVLO_LOG(kLogInfo, "%1: insert VNI join before inserting local FIB update: %2", _name, vni);
}

void L2AppImpl::InsertVniJoinRecordIfNotQueued(uint32_t vni, const std::string& lsId, Records& out) {
  if (_queuedVniMsgMap.count(vni) == 0) InsertVniJoinRecord(vni, lsId, out);
}

bool L2AppImpl::GetSwitchIdOfLogSwitch(const db::UuidMsg& lsId, uint32_t* switchId) {
  uint32_t vni = 0;
  if (!_configTable || !_configTable->GetLogSwitchVni(lsId, &vni)) {
    HAVLO_LOG(kLogInfo, "%1: VNI is not found for this logical switch %2", _name, Uuid(lsId).ToString());
    return false;
  }
  auto it = _vniSwitchIdMap.find(vni);
  if (it == _vniSwitchIdMap.end()) {
    HAVLO_LOG(kLogInfo, "%1: switch ID is not found for this logical switch %2, vni %3", _name,
              Uuid(lsId).ToString(), vni);
    return false;
  }
  *switchId = it->second.switchId;
  return true;
}

// ---- Instances ----

void L2AppImpl::HandleInstanceChange(const unsigned char* msg, size_t size) {
  const size_t valueLen = size - kHeaderSize;
  if (valueLen < 5) {
    HAVLO_LOG(kLogError, "%1: invalid instance change message length %2", _name, valueLen)
        .AddTag("errorCode:LCP00407");
    return;
  }
  const uint32_t instance = GetBe32(msg + 4);
  const uint8_t operation = msg[8];
  GlobalLock lock(*GlobalRecursiveMutex());
  const bool queued = _inDpFullSync;
  std::set<uint32_t>& set = queued ? _queuedInstanceSet : _instanceSet;
  if (operation == 1) {
    if (set.count(instance) != 0) {
      HAVLO_LOG(kLogError, queued ? "%1: queued hlx7 instance %2 already exit" : "%1: hlx7 instance %2 already exit",
                _name, instance)
          .AddTag("errorCode:LCP00407");
    }
    set.insert(instance);
    HAVLO_LOG(kLogInfo, queued ? "%1: Insert queued hlx7 instance %2" : "%1: Insert hlx7 instance %2", _name,
              instance);
    if (!queued) {
      SendGlobalReplicationChange(_globalReplicationMode);
      SyncGlobalRoutingStateToDP();
    }
    return;
  }
  if (set.erase(instance) != 0) {
    HAVLO_LOG(kLogInfo, queued ? "%1: Remove queued hlx7 instance %2" : "%1: Remove hlx7 instance %2", _name,
              instance);
  } else {
    HAVLO_LOG(kLogError, queued ? "%1: queued hlx7 instance %2 not exit" : "%1: hlx7 instance %2 not exit", _name,
              instance)
        .AddTag("errorCode:LCP00407");
  }
}

void L2AppImpl::ReconcileInstanceSet() {
  for (auto it = _instanceSet.begin(); it != _instanceSet.end();) {
    if (_queuedInstanceSet.erase(*it) != 0) {
      ++it;
      continue;
    }
    HAVLO_LOG(kLogInfo, "%1: Remove old instance %2", _name, *it);
    it = _instanceSet.erase(it);
  }
  for (uint32_t instance : _queuedInstanceSet) {
    _instanceSet.insert(instance);
    HAVLO_LOG(kLogInfo, "%1: Insert new instance %2", _name, instance);
  }
  _queuedInstanceSet.clear();
}

void L2AppImpl::LogInstanceSet() {
  std::string text = "Instance: ";
  bool first = true;
  for (uint32_t instance : _instanceSet) {
    if (!first) text += ", ";
    text += std::to_string(instance);
    first = false;
  }
  HAVLO_LOG(kLogInfo, "%1: Instance set: %2", _name, text);
}

bool L2AppImpl::GetGlobalRoutingDomainSwitchID(uint32_t* switchId) {
  if (_instanceSet.empty()) {
    HAVLO_LOG(kLogInfo, "%1: sync global routing domain, no hlx7 instance found", _name);
    return false;
  }
  if (_instanceSet.size() > 1) {
    HAVLO_LOG(kLogError, "%1: only one host switch is supported for global routing domain %2 instance found", _name,
              _instanceSet.size())
        .AddTag("errorCode:LCP00409");
    LogInstanceSet();
    return false;
  }
  *switchId = *_instanceSet.begin();
  return true;
}

void L2AppImpl::SendGlobalReplicationChange(bool mode) {
  uint32_t switchId = 0;
  if (!GetGlobalRoutingDomainSwitchID(&switchId)) return;
  unsigned char* msg = BuildGlobalReplicationChangeMsg(switchId, mode ? 1 : 0);
  DumpVxlanMsg(kLogInfo, msg);
  SendMsgToDP(msg);
}

// ---- Routing domains ----

void L2AppImpl::SendRoutingDomainMbrChange(const db::UuidMsg& routingDomainId, uint8_t operation, uint32_t switchId,
                                           uint8_t global) {
  unsigned char* msg = BuildRoutingDomainMbrChangeMsg(routingDomainId, operation, switchId, global);
  DumpVxlanMsg(kLogInfo, msg);
  SendMsgToDP(msg);
}

void L2AppImpl::DetachRoutingDomain(const db::UuidMsg& routingDomainId, uint32_t switchId, bool isGlobal) {
  HAVLO_LOG(kLogInfo,
            "%1: Delete runtime and desired states when routing domain %2 is detached. Global routing domain %3",
            _name, Uuid(routingDomainId).ToString(), isGlobal);
  if (_l2Table) _l2Table->RemoveLocalL2ForwardingTable(routingDomainId.SerializeAsString());
  if (!isGlobal) SendRoutingDomainMbrChange(routingDomainId, 0, switchId, 0);
}

void L2AppImpl::SendLsRoutingDomainItem(const db::UuidMsg& routingDomainId, const db::UuidMsg& lsId) {
  uint32_t vni = 0;
  if (!_configTable || !_configTable->GetLogSwitchVni(lsId, &vni)) {
    HAVLO_LOG(kLogDebug, "%1: VNI is not found for this logical switch %2", _name, Uuid(lsId).ToString());
    return;
  }
  auto it = _vniSwitchIdMap.find(vni);
  if (it == _vniSwitchIdMap.end()) return;
  unsigned char* msg = BuildRoutingDomainItemMsg(vni, it->second.switchId, routingDomainId);
  DumpVxlanMsg(kLogInfo, msg);
  SendMsgToDP(msg);
}

void L2AppImpl::SendLsRoutingDomainClear(uint32_t vni) {
  auto it = _vniSwitchIdMap.find(vni);
  if (it == _vniSwitchIdMap.end()) return;
  db::UuidMsg zero;
  zero.set_hi(0);
  zero.set_lo(0);
  unsigned char* msg = BuildRoutingDomainItemMsg(vni, it->second.switchId, zero);
  DumpVxlanMsg(kLogInfo, msg);
  SendMsgToDP(msg);
}

// ---- Out of sync ----

void L2AppImpl::HandleStateReport(const unsigned char* msg, size_t size) {
  if (!FirstRecordFits(msg, size)) {
    HAVLO_LOG(kLogError, "%1: TLV message validation failed at line %2", _name, kStateReportCheck)
        .AddTag("errorCode:LCP00407");
    return;
  }
  const uint16_t type = GetBe16(msg + 4);
  const uint16_t len = GetBe16(msg + 6);
  if (type != kOutOfSyncRecord) {
    HAVLO_LOG(kLogError, "%1: unsupported state report data type %2", _name, type).AddTag("errorCode:LCP00407");
    return;
  }
  if (len == 4) {
    HAVLO_LOG(kLogError, "%1: unsupported state report data length %2", _name, 0).AddTag("errorCode:LCP00407");
    return;
  }
  GlobalLock lock(*GlobalRecursiveMutex());
  HandleOutOfSync(msg[8] != 0);
}

void L2AppImpl::HandleOutOfSync(bool outOfSync) {
  if (!outOfSync) return;
  HAVLO_LOG(kLogDebug, "%1: get out-of-sync(%2) report from dataplane", _name, "True");
  OpenMappingSession();
}

void L2AppImpl::SimulateOutOfSync() {
  const unsigned char report[] = {0x00, 0x0c, 0x00, 0x09, 0x00, 0x01, 0x00, 0x05, 0x01};
  HandleStateReport(report, sizeof report);
}

// ---- Mapping session ----

void L2AppImpl::HandleMappingSessionCtrl(const unsigned char* msg, size_t size) {
  if (!FirstRecordFits(msg, size)) {
    HAVLO_LOG(kLogError, "%1: TLV message validation failed at line %2", _name, kSessionCtrlCheck)
        .AddTag("errorCode:LCP00407");
    return;
  }
  const uint16_t type = GetBe16(msg + 4);
  const uint16_t len = GetBe16(msg + 6);
  if (type != kSessionCtrlRecord) {
    HAVLO_LOG(kLogError, "%1: unsupported session control data type %2", _name, type).AddTag("errorCode:LCP00409");
    return;
  }
  if (len - 4 < 5) {
    HAVLO_LOG(kLogError, "%1: invalid Session L2 mapping message length %2", _name, len - 4)
        .AddTag("errorCode:LCP00407");
    return;
  }
  const uint8_t kind = msg[8];
  const uint32_t sessionId = GetBe32(msg + 9);
  GlobalLock lock(*GlobalRecursiveMutex());
  const uint32_t current = mappingSessionId.load();
  if (sessionId != current) {
    HAVLO_LOG(kLogError, "%1: skip messages with sessionID %2, current sessionID %3", _name, sessionId, current)
        .AddTag("errorCode:LCP00408");
    return;
  }
  if (kind == kSessionOpenAck) {
    HAVLO_LOG(kLogInfo, "%1: get L2 mapping session control open ack message from dataplane", _name);
    _inDpFullSync = true;
    _sessionState = kSessionAcked;
  } else if (kind == kSessionFullSyncEnd) {
    HAVLO_LOG(kLogInfo, "%1: get L2 mapping session control full sync end message from dataplane", _name);
    if (_sessionState.load() == kSessionAcked) FinishDpFullSync();
    _inDpFullSync = false;
  }
}

void L2AppImpl::FinishDpFullSync() {
  if (ConfigCacheFilled()) {
    Records records;
    FlushQueuedVniMsgs(records);
    records.splice(records.end(), _queuedRdVtepUpdates);
    records.splice(records.end(), _queuedGlobalRdVtepUpdates);
    if (_l2Table) _l2Table->UpdateRuntimeState(records, true);
    _l2RuntimeFullSyncPending = false;
    SyncRoutingStateToDP();
    if (_bfdSyncCallback) _bfdSyncCallback();
  } else {
    _l2RuntimeFullSyncPending = true;
    if (_queuedVniMsgMap.empty() && _queuedRdVtepUpdates.empty() && _localRDVTEP.empty() && _localRDVTEPv6.empty()) {
      HAVLO_LOG(kLogInfo,
                "%1: DP full sync done, no queued LS fib and regular RD (fib), write global RD fib to L2 runtime "
                "statecache",
                _name);
      Records records;
      records.swap(_queuedGlobalRdVtepUpdates);
      if (_l2Table) _l2Table->UpdateRuntimeState(records, true);
      _l2RuntimeFullSyncPending = false;
    }
  }
  ReconcileInstanceSet();
  SendGlobalReplicationChange(_globalReplicationMode);
  SyncGlobalRoutingStateToDP();
  _sessionState = kSessionSynced;
}

}  // namespace Havlo
