// Logical-switch configuration in the overlay: which switch owns which VNI, which routing domain
// each switch belongs to (domains come with their first switch and go with their last), and the
// per-VNI settings the module takes from the configuration (MAC limit, subnet access mode,
// routing-domain id).
#include <algorithm>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L2Types.h"
#include "cairndb/decoder/TenancyScope.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanDump.h"
#include "l2app/protocol/VxlanMessage.h"
#include "link/KernelMsgAlloc.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

namespace {

constexpr uint32_t kMinMacLimit = 2048;
constexpr uint32_t kMaxMacLimit = 8192;
constexpr size_t kVniSettingMsgSize = 20;

bool IsZero(const db::UuidMsg& id) { return id.hi() == 0 && id.lo() == 0; }

unsigned char* VniSettingMsg(uint16_t item, uint32_t vni, uint32_t switchId, uint32_t value) {
  unsigned char* m = AllocKernelMsg(kVniSettingMsgSize);
  PutBe16(m, kMsgConfigure);
  PutBe16(m + 2, kVniSettingMsgSize);
  PutBe16(m + 4, item);
  PutBe16(m + 6, 16);
  PutBe32(m + 8, switchId);
  PutBe32(m + 12, vni);
  PutBe32(m + 16, value);
  return m;
}

}  // namespace

void L2AppImpl::ProcessConfigDesiredStateUpdate(Records& updates, bool isFullSync) {
  const xal::wft::WorkflowUtil trace("L2App.ProcessConfigDesiredStateUpdate", xal::wft::TraceLevel{2});
  Records runtime;
  for (const CairnDBUpdateMsg& r : updates) {
    db::TenantContextMsg tenant;
    (void)tenant.ParseFromString(r.tenantContext);
    const TenancyScope scope(tenant);
    db::LogSwitchConfigMsg ls;
    (void)ls.ParseFromString(r.propertyValue);
    if (r.propertyType == Prop::LS_ROUTING_DOMAIN_ID) {
      HandleRoutingDomainOfSwitch(r, ls, runtime);
    } else if (r.operation == OPERATION_UPDATE && r.propertyType == Prop::LS_VNI) {
      HandleVniOfSwitch(r.objectId, ls.vni(), runtime);
    } else if (r.operation == OPERATION_DELETE && r.propertyType == Prop::LS_VNI) {
      HandleVniRemoval(r.objectId, ls.vni());
    } else if (r.operation == OPERATION_UPDATE &&
               (r.propertyType == Prop::LS_MAC_MANAGEMENT || r.propertyType == Prop::LS_SUBNET_ACCESS_MODE)) {
      db::UuidMsg lsUuid;
      (void)lsUuid.ParseFromString(r.objectId);
      uint32_t vni = 0;
      if (!_configTable || !_configTable->GetLogSwitchVni(lsUuid, &vni)) {
        HAVLO_LOG(kLogDebug, "%1: logical switch property is already deleted before L2 Config updates(op %2)", _name,
                  r.operation);
        continue;
      }
      auto it = _vniSwitchIdMap.find(vni);
      if (it == _vniSwitchIdMap.end()) {
        HAVLO_LOG(kLogDebug, "%1: VNI %2 doesn't receive Join from datapath", _name, vni);
        continue;
      }
      MsgList msgs;
      if (r.propertyType == Prop::LS_MAC_MANAGEMENT)
        BuildVniMacLimitMsg(r.propertyValue, vni, it->second.switchId, msgs);
      else
        BuildVniSubnetAccessModeMsg(r.propertyValue, vni, it->second.switchId, msgs);
      if (!msgs.empty()) SendMsgListToDP(msgs);
    }
  }
  if (!_inDpFullSync && _l2Table) {
    if (_l2RuntimeFullSyncPending) {
      runtime.splice(runtime.end(), _queuedGlobalRdVtepUpdates);
      _l2Table->UpdateRuntimeState(runtime, true);
      _l2RuntimeFullSyncPending = false;
    } else {
      _l2Table->UpdateRuntimeState(runtime, false);
    }
  }
  if (isFullSync) SendRoutingDomainLists();
}

void L2AppImpl::HandleVniOfSwitch(const std::string& lsId, uint32_t vni, Records& runtime) {
  auto queued = _queuedVniMsgMap.find(vni);
  if (queued != _queuedVniMsgMap.end()) {
    for (CairnDBUpdateMsg& q : queued->second) q.objectId = lsId;
    if (!_inDpFullSync) {
      runtime.insert(runtime.end(), queued->second.begin(), queued->second.end());
      _queuedVniMsgMap.erase(queued);
    }
  }
  auto it = _vniSwitchIdMap.find(vni);
  if (it == _vniSwitchIdMap.end()) return;
  if (it->second.lsId.empty()) {
    it->second.lsId = lsId;
  } else if (it->second.lsId != lsId) {
    HAVLO_LOG(kLogError, "%1: VNI %2 current logical switch ID is %3, new ID is %4", _name, vni,
              UuidBytesToString(it->second.lsId), UuidBytesToString(lsId));
  }
  if (_bfdLsVniCallback) _bfdLsVniCallback(it->second.lsId, vni, true);
  HAVLO_LOG(kLogInfo, "%1: Set logical switch UUID %2 for VNI %3 when configuration is received", _name,
            UuidBytesToString(it->second.lsId), vni);
}

void L2AppImpl::HandleVniRemoval(const std::string& lsId, uint32_t vni) {
  auto it = _vniSwitchIdMap.find(vni);
  if (it == _vniSwitchIdMap.end()) return;
  const uint32_t switchId = it->second.switchId;
  std::list<std::string> labels;
  const uint32_t property = L2::L2_VTEP_GROUP_LABEL;
  if (!_l2Table || !_l2Table->QueryDesiredProperties(lsId, &property, &labels)) return;
  MsgList out;
  for (const std::string& labelValue : labels) {
    db::VtepLabelMsg label;
    (void)label.ParseFromString(labelValue);
    HAVLO_LOG(kLogInfo, "%1: Disassociate LS(%2)/VG(%3)", _name, vni, label.label());
    LSVtepGroupAssocPB2TLV(labelValue, vni, switchId, OPERATION_DELETE, out);
    auto group = _vtepGroupMap.find(std::to_string(label.label()));
    if (group != _vtepGroupMap.end() && DisassociateGroup(group->second, LsUser(lsId)))
      VtepGroupByLabelPB2TLV(labelValue, switchId, OPERATION_DELETE, out);
  }
  if (!out.empty()) SendUpdateMsgListToDP(out);
}

void L2AppImpl::HandleRoutingDomainOfSwitch(const CairnDBUpdateMsg& r, const db::LogSwitchConfigMsg& ls,
                                            Records& runtime) {
  const std::string& lsId = r.objectId;
  const db::UuidMsg& newId = ls.routing_domain_id();
  const bool zero = IsZero(newId);
  std::string oldDomain;
  bool attach = false;
  auto mapped = _lsRoutingDomainMap.find(lsId);
  if (r.operation == OPERATION_UPDATE) {
    if (mapped != _lsRoutingDomainMap.end()) {
      oldDomain = mapped->second;
      _lsRoutingDomainMap.erase(mapped);
    } else if (zero) {
      HAVLO_LOG(kLogInfo, "%1: invalid routingDomainID for LS %2, skip adding", _name, UuidBytesToString(lsId));
      return;
    }
    if (!zero) {
      _lsRoutingDomainMap[lsId] = newId.SerializeAsString();
      attach = true;
    }
  } else if (r.operation == OPERATION_DELETE) {
    if (zero) {
      HAVLO_LOG(kLogInfo, "%1: invalid routingDomainID for LS %2, skip deleting", _name, UuidBytesToString(lsId));
      return;
    }
    if (mapped != _lsRoutingDomainMap.end()) _lsRoutingDomainMap.erase(mapped);
    oldDomain = newId.SerializeAsString();
  } else {
    return;
  }
  if (!oldDomain.empty()) DetachSwitchFromDomain(lsId, oldDomain);
  if (attach) AttachSwitchToDomain(lsId, newId, runtime);
}

void L2AppImpl::DetachSwitchFromDomain(const std::string& lsId, const std::string& domainKey) {
  auto rd = _routingDomainMap.find(domainKey);
  if (rd == _routingDomainMap.end()) return;
  auto& switches = rd->second.logicalSwitches;
  switches.erase(std::remove(switches.begin(), switches.end(), lsId), switches.end());
  if (rd->second.switchId == kUnknownSwitchId) return;
  HAVLO_LOG(kLogInfo, "%1: Detach LS %2 from routingDomainID %3", _name, UuidBytesToString(lsId),
            UuidBytesToString(domainKey));
  if (switches.empty()) {
    const db::UuidMsg id = rd->second.routingDomainId;
    DetachRoutingDomain(id, rd->second.switchId, false);
    _routingDomainMap.erase(rd);
    HAVLO_LOG(kLogInfo, "%1: Delete the routingDomain ID %2", _name, Uuid(id).ToString());
  }
  db::UuidMsg lsUuid;
  (void)lsUuid.ParseFromString(lsId);
  uint32_t vni = 0;
  if (_configTable && _configTable->GetLogSwitchVni(lsUuid, &vni)) SendLsRoutingDomainClear(vni);
}

void L2AppImpl::AttachSwitchToDomain(const std::string& lsId, const db::UuidMsg& domainId, Records& runtime) {
  const std::string key = domainId.SerializeAsString();
  auto rd = _routingDomainMap.find(key);
  if (rd == _routingDomainMap.end()) {
    RoutingDomainEntry entry;
    entry.routingDomainId = domainId;
    entry.logicalSwitches.push_back(lsId);
    rd = _routingDomainMap.emplace(key, std::move(entry)).first;
    HAVLO_LOG(kLogInfo, "%1: Add a new routingDomain ID %2", _name, Uuid(domainId).ToString());
  } else {
    rd->second.logicalSwitches.push_back(lsId);
    HAVLO_LOG(kLogInfo, "%1: Attach LS %2 to routingDomainID %3", _name, UuidBytesToString(lsId),
              Uuid(domainId).ToString());
  }
  db::UuidMsg lsUuid;
  (void)lsUuid.ParseFromString(lsId);
  uint32_t switchId = 0;
  if (rd->second.switchId == kUnknownSwitchId && GetSwitchIdOfLogSwitch(lsUuid, &switchId)) {
    rd->second.switchId = switchId;
    HAVLO_LOG(kLogInfo, "%1: Update routingDomainID %2 with switchID %3", _name, Uuid(domainId).ToString(), switchId);
    SyncRoutingDomainToDP(key);
    Records vteps;
    AppendLocalRoutingDomainVteps(key, switchId, vteps);
    if (_inDpFullSync) {
      if (_localRDVTEP.count(switchId) != 0) {
        HAVLO_LOG(kLogDebug, "%1: Insert routing domain %2 VTEP switchID %3 to queued message list", _name,
                  Uuid(domainId).ToString(), switchId);
      }
      if (_localRDVTEPv6.count(switchId) != 0) {
        HAVLO_LOG(kLogDebug, "%1: Insert routing domain %2 VTEP for v6 switchID %3 to queued message list", _name,
                  Uuid(domainId).ToString(), switchId);
      }
      _queuedRdVtepUpdates.splice(_queuedRdVtepUpdates.end(), vteps);
    } else {
      runtime.splice(runtime.end(), vteps);
    }
  }
  SendLsRoutingDomainItem(domainId, lsUuid);
}

void L2AppImpl::AppendLocalRoutingDomainVteps(const std::string& domainKey, uint32_t switchId, Records& out) {
  for (const auto* m : {&_localRDVTEP, &_localRDVTEPv6}) {
    auto it = m->find(switchId);
    if (it == m->end()) continue;
    out.emplace_back(L2::ROUTING_DOMAIN_VTEP, domainKey, OPERATION_UPDATE, 0, std::string());
    out.emplace_back(L2::ROUTING_DOMAIN_VTEP, domainKey, OPERATION_UPDATE, L2::L2_VTEP, it->second);
  }
}

void L2AppImpl::SendVNIMbrChangeMsgToDP(uint32_t vni, uint32_t switchId) {
  const xal::wft::WorkflowUtil trace("L2App.SendVNIMbrChangeMsgToDP", xal::wft::TraceLevel{2});
  for (unsigned char* m : {BuildVniMbrChangeMsg(vni, switchId),
                           BuildLinkChangeMsg(vni, switchId, _ccpSession.state() == db::CcpSessionMsg::UP),
                           BuildCtlrIPUpdateMsg(vni, switchId, _ccpSession)}) {
    DumpVxlanMsg(kLogInfo, m);
    SendMsgToDP(m);
  }
  SendRoutingDomainConfigToDP(vni);
}

bool L2AppImpl::RoutingDomainOfVni(uint32_t vni, db::UuidMsg* lsId, db::UuidMsg* domainId) {
  if (!_configTable || !_configTable->FindLogSwitchIdByVni(vni, lsId)) {
    HAVLO_LOG(kLogDebug, "Failed to get logical switch UUID for VNI %1", vni);
    return false;
  }
  std::string value;
  if (!_configTable->GetPropertyValue(*lsId, Prop::LS_ROUTING_DOMAIN_ID, &value)) {
    HAVLO_LOG(kLogDebug, "Routing domain ID property is not set for VNI %1", vni);
    return false;
  }
  db::LogSwitchConfigMsg ls;
  (void)ls.ParseFromString(value);
  if (IsZero(ls.routing_domain_id())) {
    HAVLO_LOG(kLogDebug, "Routing doman ID is invalid value for VNI %1", vni);
    return false;
  }
  *domainId = ls.routing_domain_id();
  return true;
}

void L2AppImpl::SendRoutingDomainConfigToDP(const uint32_t& vni) {
  db::UuidMsg lsId, domainId;
  if (!RoutingDomainOfVni(vni, &lsId, &domainId)) return;
  uint32_t switchId = 0;
  auto it = _vniSwitchIdMap.find(vni);
  if (it == _vniSwitchIdMap.end()) return;  // only joined VNIs get the item
  switchId = it->second.switchId;
  unsigned char* m = BuildRoutingDomainItemMsg(vni, switchId, domainId);
  DumpVxlanMsg(kLogInfo, m);
  SendMsgToDP(m);
}

void L2AppImpl::SendVniSetting(uint32_t vni, uint32_t switchId, const db::UuidMsg& logSwitchId, uint32_t property) {
  std::list<StateCacheEntry> entries;
  if (!_configTable || !_configTable->QueryObjectPropertiesById(logSwitchId, ObjType::LOG_SWITCH_CONFIG, &entries)) {
    HAVLO_LOG(kLogInfo, "%1: No desired config found for VNI %2", _name, vni);
    return;
  }
  auto e = std::find_if(entries.begin(), entries.end(),
                        [&](const StateCacheEntry& s) { return s.propertyType == property; });
  if (e == entries.end()) return;
  MsgList msgs;
  if (property == Prop::LS_MAC_MANAGEMENT) {
    HAVLO_LOG(kLogInfo, "Configure VNI %1 mac limit", vni);
    BuildVniMacLimitMsg(e->propertyValue, vni, switchId, msgs);
  } else {
    HAVLO_LOG(kLogInfo, "Configure VNI %1 subnet access mode", vni);
    BuildVniSubnetAccessModeMsg(e->propertyValue, vni, switchId, msgs);
  }
  if (!msgs.empty()) SendMsgListToDP(msgs);
}

void L2AppImpl::SendVniMacLimit(uint32_t vni, uint32_t switchId, const db::UuidMsg& logSwitchId) {
  SendVniSetting(vni, switchId, logSwitchId, Prop::LS_MAC_MANAGEMENT);
}

void L2AppImpl::SendVniSubnetAccessMode(uint32_t vni, uint32_t switchId, const db::UuidMsg& logSwitchId) {
  SendVniSetting(vni, switchId, logSwitchId, Prop::LS_SUBNET_ACCESS_MODE);
}

void L2AppImpl::BuildVniMacLimitMsg(const std::string& value, uint32_t vni, uint32_t switchId, MsgList& out) {
  db::LogSwitchConfigMsg ls;
  (void)ls.ParseFromString(value);
  const uint32_t limit = ls.mac_management();
  if (limit < kMinMacLimit || limit > kMaxMacLimit) {
    HAVLO_LOG(kLogError, "VNI %2 doesn't receive a valid mac limit: %3", "", vni, limit);
    return;
  }
  out.push_back(VniSettingMsg(kCfgMacLimit, vni, switchId, limit));
}

void L2AppImpl::BuildVniSubnetAccessModeMsg(const std::string& value, uint32_t vni, uint32_t switchId, MsgList& out) {
  db::LogSwitchConfigMsg ls;
  (void)ls.ParseFromString(value);
  if (!ls.has_subnet_access_mode()) {
    HAVLO_LOG(kLogError, "VNI %1 has not received a valid subnet_access_mode", vni);
    return;
  }
  const uint32_t mode = ls.subnet_access_mode() >= 1 && ls.subnet_access_mode() <= 4 ? ls.subnet_access_mode() : 0;
  HAVLO_LOG(kLogDebug, "VNI %1 subnet_access_mode %2", vni, mode);
  out.push_back(VniSettingMsg(kCfgSubnetAccessMode, vni, switchId, mode));
}

void L2AppImpl::UpdateRDVtepToL2Cache(uint32_t vni) {
  db::UuidMsg lsId, domainId;
  if (!RoutingDomainOfVni(vni, &lsId, &domainId)) return;
  const std::string key = domainId.SerializeAsString();
  auto rd = _routingDomainMap.find(key);
  if (rd == _routingDomainMap.end()) {
    HAVLO_LOG(kLogDebug, "%1: routing domain %2 isn't configured yet", _name, Uuid(domainId).ToString());
    return;
  }
  if (rd->second.switchId != kUnknownSwitchId) return;
  auto joined = _vniSwitchIdMap.find(vni);
  if (joined == _vniSwitchIdMap.end()) return;
  const uint32_t switchId = joined->second.switchId;
  rd->second.switchId = switchId;
  Records records;
  AppendLocalRoutingDomainVteps(key, switchId, records);
  if (_localRDVTEP.count(switchId) != 0) {
    HAVLO_LOG(kLogDebug, "%1-DR-ARP: UpdateRDVtepToL2Cache sends CairnDBUpdateMsg, switchID %2", _name, switchId);
  }
  if (_localRDVTEPv6.count(switchId) != 0) {
    HAVLO_LOG(kLogDebug, "%1-DR-ARP: UpdateRDVtepToL2Cache sends CairnDBUpdateMsg for v6, switchID %2", _name,
              switchId);
  }
  // During the module's full sync they join the records of its end, which replace the
  // runtime half: written now, the end would sweep them away.
  if (_inDpFullSync) {
    _queuedRdVtepUpdates.splice(_queuedRdVtepUpdates.end(), records);
  } else if (!records.empty() && _l2Table) {
    _l2Table->UpdateRuntimeState(records, false);
  }
  SyncRoutingDomainToDP(key);
}

}  // namespace Havlo
