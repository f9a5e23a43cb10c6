// BFD sessions from the runtime (local) half of the L2 cache: this node's VTEPs of switches and
// routing domains, the routing-domain membership of switches, and VNI joins and leaves.
#include <algorithm>

#include "bfdapp/BFDTableAppImpl.h"
#include "cairndb/decoder/L2Types.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

bool IsNil(const db::UuidMsg& id) { return id.hi() == 0 && id.lo() == 0; }
uint32_t TableOp(uint32_t op) { return op == OPERATION_UPDATE ? BFDTableAppImpl::kTableAdd : BFDTableAppImpl::kTableDelete; }

}  // namespace

int BFDTableAppImpl::ProcessL2RuntimeStateUpdate(Records& updates, bool) {
  MsgList out;
  for (const CairnDBUpdateMsg& r : updates) {
    const bool vtep = r.propertyType == L2::L2_VTEP &&
                      (r.objectType == L2::LOG_SWITCH_STATE || r.objectType == L2::ROUTING_DOMAIN_VTEP);
    if (vtep) {
      db::LogSwitchVtepEntryMsg entry;
      db::UuidMsg id;
      if (!entry.ParseFromString(r.propertyValue) || !id.ParseFromString(r.objectId)) {
        HAVLO_LOG(kLogWarn, "%1: local VTEP record does not parse, skipping", _name);
        continue;
      }
      if (r.objectType == L2::LOG_SWITCH_STATE)
        VNIBasedBFDLocalL2CacheUpdate(entry, id, r.operation, &out);
      else
        RoutingDomainBasedBFDLocalL2CacheUpdate(entry, id, r.operation, &out);
    } else if (r.objectType == L2::LOG_SWITCH_STATE && r.propertyType == 0 && r.operation == OPERATION_UPDATE) {
      HandleStateCacheVNIUpdate(r.objectId, OPERATION_UPDATE, &out);
    }
  }
  SendUpdates(out);
  return 0;
}

void BFDTableAppImpl::VNIBasedBFDLocalL2CacheUpdate(const db::LogSwitchVtepEntryMsg& localVtep, const db::UuidMsg& lsId,
                                                    uint32_t op, MsgList* out) {
  HAVLO_LOG(kLogDebug, "%1: VNI BFD update from local L2 state cache  %2", _name, LogText(localVtep.ShortDebugString()));
  BFDSessionKey key;
  if (!VtepAddress(localVtep, &key.localIP)) return;
  key.localLabel = localVtep.vtep_label().label();
  const std::string S = lsId.SerializeAsString();
  const uint32_t tableOp = TableOp(op);
  for (const RemoteTep& w : RemoteVteps(S)) {
    key.remoteIP = w.ip, key.remoteLabel = w.label;
    HAVLO_LOG(kLogDebug, "%1: VNIBasedBFDLocalL2CacheUpdate: Update BFD session (%2 -> %3) for vni :%4 op: %5", _name,
              key.localIP.to_string(), key.remoteIP.to_string(), VniForLog(S), tableOp);
    UpdateBFDTable(key, BFDSessionIds{S, S, kGroupLogicalSwitch}, &tableOp, out);
  }
  UpdateBFDTablebyTNVtepGroupLabel(S, S, &op, &key, out);
  std::string R;
  if (GetRoutingDomainOfLogicalSwitch(S, &R)) {
    for (const RemoteTep& w : RemoteVteps(R)) {
      key.remoteIP = w.ip, key.remoteLabel = w.label;
      key.tnVgLabel = 0;
      HAVLO_LOG(kLogDebug, "%1: VNIBasedBFDLocalL2CacheUpdate: Update BFD session (%2 -> %3) for vni :%4 -> RD:%5 op: %6",
                _name, key.localIP.to_string(), key.remoteIP.to_string(), VniForLog(S), UuidIdText(R), tableOp);
      UpdateBFDTable(key, BFDSessionIds{S, R, kGroupRoutingDomain}, &tableOp, out);
    }
    UpdateBFDTablebyTNVtepGroupLabel(S, R, &op, &key, out);
  }
  if (!IsEVPNLogicalSwitch(lsId)) return;
  for (const uint32_t L : BoundLabels(S)) {
    db::VtepGroupMsg group;
    if (!LookUpGroup(L, &group)) {
      HAVLO_LOG(kLogError,
                "%1: VNIBasedBFDLocalL2CacheUpdate: VTEP GROUP (%2) msg cannot be found from desired state cache", _name,
                L)
          .AddTag("errorCode:LCP02204");
      continue;
    }
    if (!group.has_activeness_protocol() || group.activeness_protocol() != kActivenessBfd) {
      HAVLO_LOG(kLogError,
                "%1: VNIBasedBFDLocalL2CacheUpdate: The activeness_protocol of VTEP GROUP (%2) is not MBR_VTEP_BFD or "
                "doesn't exist.",
                _name, L)
          .AddTag("errorCode:LCP02205");
      continue;
    }
    // EVPN sessions carry their group's label, as those formed from the remote side do.
    key.tnVgLabel = L;
    for (const db::LogSwitchVtepEntryMsg& member : group.vtep_entries()) {
      if (!VtepAddress(member, &key.remoteIP)) continue;
      key.remoteLabel = member.vtep_label().label();
      HAVLO_LOG(kLogDebug,
                "%1: VNIBasedBFDLocalL2CacheUpdate: Update BFD session (%2 -> %3) for vni :%4 -> VTEP group label :%5 , "
                "op: %6",
                _name, key.localIP.to_string(), key.remoteIP.to_string(), VniForLog(S), L, tableOp);
      UpdateBFDTable(key, BFDSessionIds{S, std::to_string(L), kGroupVtepGroup}, &tableOp, out);
    }
  }
}

void BFDTableAppImpl::RoutingDomainBasedBFDLocalL2CacheUpdate(const db::LogSwitchVtepEntryMsg& localVtep,
                                                              const db::UuidMsg& rdId, uint32_t op, MsgList* out) {
  HAVLO_LOG(kLogDebug, "%1: RoutingDomain BFD update from local L2 state cache %2", _name,
            LogText(localVtep.ShortDebugString()));
  if (IsNil(rdId)) {
    HAVLO_LOG(kLogDebug, "BFDTable::RoutingDomainBasedBFDLocalL2CacheUpdate: Skip global routing domain");
    return;
  }
  BFDSessionKey key;
  if (!VtepAddress(localVtep, &key.localIP)) return;
  key.localLabel = localVtep.vtep_label().label();
  const std::string R = rdId.SerializeAsString();
  const uint32_t tableOp = TableOp(op);
  for (const RemoteTep& w : RemoteVteps(R)) {
    key.remoteIP = w.ip, key.remoteLabel = w.label;
    HAVLO_LOG(kLogDebug, "%1: RoutingDomainBasedBFDLocalL2CacheUpdate: Update BFD session (%2 -> %3) for RD :%4 op: %5",
              _name, key.localIP.to_string(), key.remoteIP.to_string(), UuidIdText(R), tableOp);
    UpdateBFDTable(key, BFDSessionIds{R, R, kGroupRoutingDomain}, &tableOp, out);
  }
  UpdateBFDTablebyTNVtepGroupLabel(R, R, &op, &key, out);
  const auto list = _rdLSListMap.find(R);
  if (list == _rdLSListMap.end()) {
    HAVLO_LOG(kLogDebug, "%1: No such routing domain exiting for the RD: %2", _name, UuidIdText(R));
    return;
  }
  const std::list<std::string> switches = list->second;
  for (const std::string& S : switches) {
    for (const RemoteTep& w : RemoteVteps(S)) {
      key.remoteIP = w.ip, key.remoteLabel = w.label;
      key.tnVgLabel = 0;
      HAVLO_LOG(kLogDebug,
                "%1: RoutingDomainBasedBFDLocalL2CacheUpdate: Update BFD session (%2 -> %3) for RD:%4 --> vni :%5 op: %6",
                _name, key.localIP.to_string(), key.remoteIP.to_string(), UuidIdText(R), VniForLog(S), tableOp);
      UpdateBFDTable(key, BFDSessionIds{R, S, kGroupLogicalSwitch}, &tableOp, out);
    }
    UpdateBFDTablebyTNVtepGroupLabel(R, S, &op, &key, out);
  }
}

void BFDTableAppImpl::UpdateRoutingDomainMap(const db::LogSwitchConfigMsg& lsConfig, const db::UuidMsg& lsId,
                                             uint32_t op) {
  const std::string D = lsConfig.routing_domain_id().SerializeAsString();
  const bool nil = IsNil(lsConfig.routing_domain_id());
  const std::string S = lsId.SerializeAsString();
  if (op == OPERATION_UPDATE) {
    const auto old = _lsRDMap.find(S);
    if (old != _lsRDMap.end()) {
      const std::string O = old->second;
      DeleteRDLSMapMember(O, S);
      _lsRDMap.erase(old);
      if (!nil) {
        _rdLSMap.emplace(D, S);
        _lsRDMap[S] = D;
      }
      LeaveRoutingDomain(lsId, O);
      if (!nil) JoinRoutingDomain(lsId, D);
      return;
    }
    if (nil) {
      HAVLO_LOG(kLogDebug, "BFDTable::UpdateRoutingDomainMap: invalid routingDomainID for LS %1, skip adding",
                UuidIdText(S));
      return;
    }
    _rdLSMap.emplace(D, S);
    _lsRDMap[S] = D;
    JoinRoutingDomain(lsId, D);
  } else if (op == OPERATION_DELETE) {
    if (nil) {
      HAVLO_LOG(kLogDebug, "BFDTable::UpdateRoutingDomainMap: invalid routingDomainID for LS %1, skip deleting",
                UuidIdText(S));
      return;
    }
    if (const auto it = _lsRDMap.find(S); it != _lsRDMap.end()) {
      DeleteRDLSMapMember(it->second, S);
      _lsRDMap.erase(it);
    }
    LeaveRoutingDomain(lsId, D);
  }
}

void BFDTableAppImpl::JoinRoutingDomain(const db::UuidMsg& lsId, const std::string& rdId) {
  RoutingDomainOfLogicalSwitchUpdate(lsId, rdId, OPERATION_UPDATE);
  const std::string S = lsId.SerializeAsString();
  const auto it = _rdLSListMap.find(rdId);
  if (it != _rdLSListMap.end()) {
    it->second.push_back(S);
    return;
  }
  _rdLSListMap[rdId].push_back(S);
  HAVLO_LOG(kLogDebug, "%1: Add a new routingDomain ID %2", _name, UuidIdText(rdId));
}

void BFDTableAppImpl::LeaveRoutingDomain(const db::UuidMsg& lsId, const std::string& rdId) {
  RoutingDomainOfLogicalSwitchUpdate(lsId, rdId, OPERATION_DELETE);
  const std::string S = lsId.SerializeAsString();
  const auto it = _rdLSListMap.find(rdId);
  if (it == _rdLSListMap.end()) return;
  const auto member = std::find(it->second.begin(), it->second.end(), S);
  if (member == it->second.end()) return;
  it->second.erase(member);
  if (it->second.empty()) {
    _rdLSListMap.erase(it);
    HAVLO_LOG(kLogDebug, "%1: Delete the routingDomain ID %2", _name, UuidIdText(rdId));
  }
}

void BFDTableAppImpl::RoutingDomainOfLogicalSwitchUpdate(const db::UuidMsg& lsId, const std::string& rdId,
                                                         uint32_t op) {
  const std::string S = lsId.SerializeAsString();
  const uint32_t tableOp = TableOp(op);
  MsgList own;
  HAVLO_LOG(kLogDebug, "RoutingDomainOfLogicalSwitchUpdate BFD session update for vni %1", VniForLog(S));
  BFDSessionKey key;
  for (const RemoteTep& v : LocalVteps(rdId)) {
    key = BFDSessionKey();
    key.localIP = v.ip, key.localLabel = v.label;
    for (const RemoteTep& w : RemoteVteps(S)) {
      key.remoteIP = w.ip, key.remoteLabel = w.label;
      HAVLO_LOG(kLogDebug,
                "%1: RoutingDomainOfLogicalSwitchUpdate: Update BFD session (%2 -> %3) for RD:%4 --> vni :%5 op: %6",
                _name, key.localIP.to_string(), key.remoteIP.to_string(), UuidIdText(rdId), VniForLog(S), tableOp);
      UpdateBFDTable(key, BFDSessionIds{rdId, S, kGroupLogicalSwitch}, &tableOp, &own);
    }
    UpdateBFDTablebyTNVtepGroupLabel(rdId, S, &op, &key, &own);
  }
  for (const RemoteTep& v : LocalVteps(S)) {
    key = BFDSessionKey();
    key.localIP = v.ip, key.localLabel = v.label;
    for (const RemoteTep& w : RemoteVteps(rdId)) {
      key.remoteIP = w.ip, key.remoteLabel = w.label;
      HAVLO_LOG(kLogDebug,
                "%1: RoutingDomainOfLogicalSwitchUpdate: Update BFD session (%2 -> %3) for vni :%4 -> RD:%5 op: %6",
                _name, key.localIP.to_string(), key.remoteIP.to_string(), VniForLog(S), UuidIdText(rdId), tableOp);
      UpdateBFDTable(key, BFDSessionIds{S, rdId, kGroupRoutingDomain}, &tableOp, &own);
    }
    UpdateBFDTablebyTNVtepGroupLabel(S, rdId, &op, &key, &own);
  }
  SendUpdates(own);
}

void BFDTableAppImpl::HandleStateCacheVNIUpdate(const std::string& lsId, uint32_t op, MsgList* out) {
  HAVLO_LOG(kLogDebug, "%1: BFD handle the VNI join message", _name);
  std::string R;
  if (!GetRoutingDomainOfLogicalSwitch(lsId, &R)) return;
  const uint32_t tableOp = TableOp(op);
  const BFDSessionIds ids{R, lsId, kGroupLogicalSwitch};
  const std::list<RemoteTep> locals = LocalVteps(R);
  for (const RemoteTep& v : locals)
    for (const RemoteTep& w : RemoteVteps(lsId)) {
      HAVLO_LOG(kLogDebug,
                "%1: HandleStateCacheVNIUpdate: Update BFD session (%2 -> %3) for RD:%4 --> vni :%5 op: %6", _name,
                v.ip.to_string(), w.ip.to_string(), UuidIdText(R), VniForLog(lsId), tableOp);
      UpdateToBFDSessionInDataplane(v.ip, w.ip, ids, &tableOp, out);
    }
  const std::list<uint32_t> labels = BoundLabels(lsId);
  for (const RemoteTep& v : locals)
    for (const uint32_t L : labels) {
      db::VtepGroupMsg group;
      if (!LookUpGroup(L, &group)) continue;
      for (const db::LogSwitchVtepEntryMsg& member : group.vtep_entries()) {
        IpAddress ip;
        if (!VtepAddress(member, &ip)) continue;
        HAVLO_LOG(kLogDebug,
                  "%1: HandleStateCacheVNIUpdate: Update BFD session (%2 -> %3) for RD:%4 --> vni :%5 op: %6", _name,
                  v.ip.to_string(), ip.to_string(), UuidIdText(R), VniForLog(lsId), tableOp);
        UpdateToBFDSessionInDataplane(v.ip, ip, ids, &tableOp, out);
      }
    }
}

}  // namespace Havlo
