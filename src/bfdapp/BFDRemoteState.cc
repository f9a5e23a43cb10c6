// BFD sessions from the desired (remote) half of the L2 cache: remote VTEPs of switches and
// routing domains, VTEP-group labels bound to them, and VTEP groups.
#include "bfdapp/BFDTableAppImpl.h"
#include "cairndb/decoder/L2Types.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

bool IsTnLabel(uint32_t label) {
  return label >= BFDTableAppImpl::kTnLabelFirst && label < BFDTableAppImpl::kTnLabelEnd;
}
bool IsNil(const db::UuidMsg& id) { return id.hi() == 0 && id.lo() == 0; }
uint32_t TableOp(uint32_t op) { return op == OPERATION_UPDATE ? BFDTableAppImpl::kTableAdd : BFDTableAppImpl::kTableDelete; }

}  // namespace

int BFDTableAppImpl::ProcessL2DesiredStateUpdate(Records& updates, bool) {
  Records labelUpdates, labelDeletes, tnLabelUpdates, tnLabelDeletes, others;
  SplitL2DesiredUpdates(updates, labelUpdates, labelDeletes, tnLabelUpdates, tnLabelDeletes, others);
  MsgList out;
  const uint32_t update = OPERATION_UPDATE;
  const uint32_t remove = OPERATION_DELETE;
  ProcessVGLabelUpdates(labelUpdates, others, &update, &out);
  ProcessVGLabelUpdates(tnLabelDeletes, others, &remove, &out);
  for (const CairnDBUpdateMsg& r : others) {
    if ((r.objectType == L2::LOG_SWITCH_FIB || r.objectType == L2::ROUTING_DOMAIN_FIB) &&
        r.propertyType == L2::L2_VTEP) {
      db::LogSwitchVtepEntryMsg vtep;
      db::UuidMsg id;
      if (!vtep.ParseFromString(r.propertyValue) || !id.ParseFromString(r.objectId)) {
        HAVLO_LOG(kLogWarn, "%1: remote VTEP record does not parse, skipping", _name);
        continue;
      }
      if (r.objectType == L2::LOG_SWITCH_FIB)
        VNIBasedBFDRemoteL2CacheUpdate(vtep, id, r.operation, &out);
      else if (!IsNil(id))
        RoutingDomainBasedBFDRemoteL2CacheUpdate(vtep, id, r.operation, &out);
    } else if (r.objectType == L2::L2_VTEP_GROUP_OBJECT && r.propertyType == L2::L2_VTEP_GROUP) {
      db::VtepGroupMsg group;
      if (!group.ParseFromString(r.propertyValue)) {
        HAVLO_LOG(kLogWarn, "%1: VTEP group record does not parse, skipping", _name);
        continue;
      }
      VGBasedBFDRemoteL2CacheUpdate(group, r.objectId, &r.operation, &out);
    }
  }
  ProcessVGLabelUpdates(labelDeletes, others, &remove, &out);
  ProcessVGLabelUpdates(tnLabelUpdates, others, &update, &out);
  SendUpdates(out);
  return 0;
}

void BFDTableAppImpl::SplitL2DesiredUpdates(const Records& in, Records& labelUpdates, Records& labelDeletes,
                                            Records& tnLabelUpdates, Records& tnLabelDeletes, Records& others) {
  for (const CairnDBUpdateMsg& r : in) {
    if ((r.objectType != L2::LOG_SWITCH_FIB && r.objectType != L2::ROUTING_DOMAIN_FIB) ||
        r.propertyType != L2::L2_VTEP_GROUP_LABEL) {
      others.push_back(r);
      continue;
    }
    if (r.operation != OPERATION_UPDATE && r.operation != OPERATION_DELETE) continue;
    db::VtepLabelMsg label;
    if (!label.ParseFromString(r.propertyValue)) {
      HAVLO_LOG(kLogWarn, "%1: VTEP group label record does not parse, skipping", _name);
      continue;
    }
    const bool tn = IsTNVtepGroupMsg(label);
    if (r.operation == OPERATION_UPDATE)
      (tn ? tnLabelUpdates : labelUpdates).push_back(r);
    else
      (tn ? tnLabelDeletes : labelDeletes).push_back(r);
  }
}

void BFDTableAppImpl::ProcessVGLabelUpdates(Records& labelRecords, Records& others, const uint32_t* op, MsgList* out) {
  for (const CairnDBUpdateMsg& r : labelRecords) {
    db::UuidMsg objectId;
    db::VtepLabelMsg label;
    if (!objectId.ParseFromString(r.objectId) || !label.ParseFromString(r.propertyValue)) continue;
    if (*op == OPERATION_UPDATE) {
      UpdateVGLSMap(label, objectId, op);
      VGLabelBasedBFDRemoteL2CacheUpdate(label, others, objectId, &r.objectType, op, out);
    } else {
      VGLabelBasedBFDRemoteL2CacheUpdate(label, others, objectId, &r.objectType, op, out);
      UpdateVGLSMap(label, objectId, op);
    }
  }
}

void BFDTableAppImpl::VNIBasedBFDRemoteL2CacheUpdate(const db::LogSwitchVtepEntryMsg& remoteVtep,
                                                     const db::UuidMsg& lsId, uint32_t op, MsgList* out) {
  HAVLO_LOG(kLogDebug, "%1: VNI BFD update from remote L2 state cache  %2", _name, LogText(remoteVtep.ShortDebugString()));
  RemoteTep remote;
  if (!VtepAddress(remoteVtep, &remote.ip)) return;
  remote.label = remoteVtep.vtep_label().label();
  const std::string ls = lsId.SerializeAsString();
  const uint32_t tableOp = TableOp(op);
  BFDSessionKey key;
  for (const RemoteTep& local : LocalVteps(ls)) {
    key.localIP = local.ip, key.localLabel = local.label;
    key.remoteIP = remote.ip, key.remoteLabel = remote.label;
    HAVLO_LOG(kLogDebug, "%1: VNIBasedBFDRemoteL2CacheUpdate: Update BFD session (%2 -> %3) for VNI :%4 , op: %5", _name,
              key.localIP.to_string(), key.remoteIP.to_string(), VniForLog(ls), tableOp);
    UpdateBFDTable(key, BFDSessionIds{ls, ls, kGroupLogicalSwitch}, &tableOp, out);
  }
  std::string rd;
  if (!GetRoutingDomainOfLogicalSwitch(ls, &rd)) return;
  for (const RemoteTep& local : LocalVteps(rd)) {
    key.localIP = local.ip, key.localLabel = local.label;
    key.remoteIP = remote.ip, key.remoteLabel = remote.label;
    HAVLO_LOG(kLogDebug, "%1: VNIBasedBFDRemoteL2CacheUpdate: Update BFD session (%2 -> %3) for RD:%4 --> vni :%5  op: %6",
              _name, key.localIP.to_string(), key.remoteIP.to_string(), UuidIdText(rd), VniForLog(ls), tableOp);
    UpdateBFDTable(key, BFDSessionIds{rd, ls, kGroupLogicalSwitch}, &tableOp, out);
  }
}

void BFDTableAppImpl::RoutingDomainBasedBFDRemoteL2CacheUpdate(const db::LogSwitchVtepEntryMsg& remoteVtep,
                                                               const db::UuidMsg& rdId, uint32_t op, MsgList* out) {
  HAVLO_LOG(kLogDebug, "%1: RoutingDomain BFD update from remote L2 state cache  %2", _name,
            LogText(remoteVtep.ShortDebugString()));
  RemoteTep remote;
  if (!VtepAddress(remoteVtep, &remote.ip)) return;
  remote.label = remoteVtep.vtep_label().label();
  const std::string rd = rdId.SerializeAsString();
  const uint32_t tableOp = TableOp(op);
  BFDSessionKey key;
  for (const RemoteTep& local : LocalVteps(rd)) {
    key.localIP = local.ip, key.localLabel = local.label;
    key.remoteIP = remote.ip, key.remoteLabel = remote.label;
    HAVLO_LOG(kLogDebug, "%1: RoutingDomainBasedBFDRemoteL2CacheUpdate: Update BFD session (%2 -> %3) for RD :%4  op: %5",
              _name, key.localIP.to_string(), key.remoteIP.to_string(), UuidIdText(rd), tableOp);
    UpdateBFDTable(key, BFDSessionIds{rd, rd, kGroupRoutingDomain}, &tableOp, out);
  }
  const auto list = _rdLSListMap.find(rd);
  if (list == _rdLSListMap.end()) {
    HAVLO_LOG(kLogDebug, "%1: No such routing domain exiting for the RD: %2", _name, UuidIdText(rd));
    return;
  }
  const std::list<std::string> switches = list->second;  // the passes do not change the map
  for (const std::string& ls : switches)
    for (const RemoteTep& local : LocalVteps(ls)) {
      key.localIP = local.ip, key.localLabel = local.label;
      key.remoteIP = remote.ip, key.remoteLabel = remote.label;
      HAVLO_LOG(kLogDebug,
                "%1: RoutingDomainBasedBFDRemoteL2CacheUpdate: Update BFD session (%2 -> %3) for VNI :%4 --> RD: %5 op: %6",
                _name, key.localIP.to_string(), key.remoteIP.to_string(), VniForLog(ls), UuidIdText(rd), tableOp);
      UpdateBFDTable(key, BFDSessionIds{ls, rd, kGroupRoutingDomain}, &tableOp, out);
    }
}

bool BFDTableAppImpl::IsTNVtepGroupMsg(const db::VtepLabelMsg& label) {
  HAVLO_LOG(kLogDebug, "%1: VTEP group Label BFD update from remote L2 state cache  %2", _name,
            LogText(label.ShortDebugString()));
  db::VtepGroupMsg group;
  if (!LookUpGroup(label.label(), &group)) {
    HAVLO_LOG(kLogWarn, "%1: IsTNVtepGroupMsg: There is no TN vgLabel in desired state cache for vgLabel: %2", _name,
              label.label());
    group.Clear();
  }
  if (IsTnLabel(label.label())) return true;
  if (group.group_type() == kGroupTypeTn) {
    HAVLO_LOG(kLogError, "%1: IsTNVtepGroupMsg: this label: %2 is not TN TEP group label, MP should pass a correct one.",
              _name, label.label())
        .AddTag("errorCode:LCP02204");
  }
  return false;
}

void BFDTableAppImpl::VGLabelBasedBFDRemoteL2CacheUpdate(const db::VtepLabelMsg& label, Records& others,
                                                         const db::UuidMsg& objectId, const uint32_t* objectType,
                                                         const uint32_t* op, MsgList* out) {
  HAVLO_LOG(kLogDebug, "%1: VTEP group Label BFD update from remote L2 state cache  %2", _name,
            LogText(label.ShortDebugString()));
  const uint32_t L = label.label();
  const bool tn = IsTnLabel(L);
  db::VtepGroupMsg group;
  if (!LookUpGroup(L, &group)) {
    group.Clear();
    if (tn && *op == OPERATION_DELETE) {
      // The group may leave in the same transaction: its own record still names the members.
      for (const CairnDBUpdateMsg& r : others) {
        if (r.propertyType != L2::L2_VTEP_GROUP) continue;
        db::VtepGroupMsg candidate;
        if (candidate.ParseFromString(r.propertyValue) && candidate.label() == L) {
          group = std::move(candidate);
          break;
        }
      }
    } else if (!tn) {
      HAVLO_LOG(kLogError,
                "%1: VGLabelBasedBFDRemoteL2CacheUpdate: VTEP GROUP (%2) msg cannot be found from desired state cache",
                _name, L)
          .AddTag("errorCode:LCP02204");
    }
  }
  if (!tn) {
    if (group.group_type() == kGroupTypeTn) {
      HAVLO_LOG(kLogError,
                "%1: VGLabelBasedBFDRemoteL2CacheUpdate: this label: %2 is not TN TEP group label, MP should pass a "
                "correct one.",
                _name, L)
          .AddTag("errorCode:LCP02204");
      return;
    }
    if (!group.has_activeness_protocol() || group.activeness_protocol() != kActivenessBfd) {
      HAVLO_LOG(kLogError,
                "%1: VGLabelBasedBFDRemoteL2CacheUpdate: The activeness_protocol of VTEP GROUP (%2) is not "
                "MBR_VTEP_BFD or doesn't exist.",
                _name, L)
          .AddTag("errorCode:LCP02205");
      return;
    }
  }
  if (group.vtep_entries_size() == 0) {
    HAVLO_LOG(kLogError, "%1: VGLabelBasedBFDRemoteL2CacheUpdate: vtep list of VtepGroupMsg is empty", _name)
        .AddTag("errorCode:LCP02205");
    return;
  }
  const std::list<std::string> bound = GetLogicalSwitchesOfVGLabel(std::to_string(L));
  if (bound.empty()) {
    HAVLO_LOG(kLogError, "%1: VGLabelBasedBFDRemoteL2CacheUpdate: Failed to get logical switch from _lsVGMap, vgLabel: %2",
              _name, L)
        .AddTag("errorCode:LCP02206");
    return;
  }
  const std::string object = objectId.SerializeAsString();
  BFDSessionKey key;
  const auto pass = [&](const std::string& localObject, const std::string& boundId) XAL_REQUIRES(processMutex) {
    for (const RemoteTep& local : LocalVteps(localObject)) {
      key.localIP = local.ip, key.localLabel = local.label;
      SetBFDInfoByTNGroupAndUpdateBFDTable(localObject, boundId, &L, op, group, &key, out);
    }
  };
  for (const std::string& X : bound) {
    if (*op == OPERATION_DELETE && X != object) continue;
    pass(X, X);
    if (!tn) continue;
    std::string rd;
    if (GetRoutingDomainOfLogicalSwitch(X, &rd)) pass(rd, X);
    if (*objectType == L2::ROUTING_DOMAIN_FIB)
      for (const std::string& ls : GetLogicalSwitchesOfRoutingDomain(X)) pass(ls, X);
  }
}

void BFDTableAppImpl::SetBFDInfoByTNGroupAndUpdateBFDTable(const std::string& localId, const std::string& boundId,
                                                           const uint32_t* label, const uint32_t* op,
                                                           const db::VtepGroupMsg& group, BFDSessionKey* key,
                                                           MsgList* out) {
  const bool tn = group.group_type() == kGroupTypeTn || IsTnLabel(*label);
  const uint32_t tableOp = TableOp(*op);
  for (const db::LogSwitchVtepEntryMsg& member : group.vtep_entries()) {
    IpAddress ip;
    if (!VtepAddress(member, &ip)) continue;
    BFDSessionIds ids;
    ids.localID = localId;
    if (tn) {
      ids.remoteID = boundId;
      uint32_t vni = 0;
      db::UuidMsg id;
      const bool hasVni = GetVNIOfLogicalSwitch(boundId, &vni) ||
                          (_configTable && id.ParseFromString(boundId) && _configTable->GetLogSwitchVni(id, &vni));
      ids.remoteType = hasVni ? kGroupLogicalSwitch : kGroupRoutingDomain;
    } else {
      ids.remoteID = std::to_string(*label);
      ids.remoteType = kGroupVtepGroup;
    }
    key->remoteIP = ip;
    key->remoteLabel = member.vtep_label().label();
    key->tnVgLabel = *label;
    HAVLO_LOG(kLogDebug,
              "%1: SetBFDInfoByTNGroupAndUpdateBFDTable: BFD session (%2 -> %3) for VTEP group label :%4 , op: %5, "
              "tnVgLabel: %6",
              _name, key->localIP.to_string(), key->remoteIP.to_string(), *label,
              *op == OPERATION_UPDATE ? "add" : "delete", key->tnVgLabel);
    UpdateBFDTable(*key, ids, &tableOp, out);
  }
}

void BFDTableAppImpl::VGBasedBFDRemoteL2CacheUpdate(const db::VtepGroupMsg& group, const std::string& labelText,
                                                    const uint32_t* op, MsgList* out) {
  HAVLO_LOG(kLogDebug, "%1: VTEP group BFD update from remote L2 state cache %2", _name,
            LogText(group.ShortDebugString()));
  uint32_t L = 0;
  if (!LabelOfText(labelText, &L)) {
    HAVLO_LOG(kLogWarn, "%1: VTEP group id %2 is not a label, skipping", _name, Outside(labelText));
    return;
  }
  const bool tn = IsTnLabel(L);
  if (!tn) {
    if (group.group_type() == kGroupTypeTn) {
      HAVLO_LOG(kLogError,
                "%1: VGBasedBFDRemoteL2CacheUpdate: this label: %2 is not TN TEP group label, MP should pass a correct "
                "one.",
                _name, L)
          .AddTag("errorCode:LCP02204");
      return;
    }
    if (*op == OPERATION_UPDATE && (!group.has_activeness_protocol() || group.activeness_protocol() != kActivenessBfd)) {
      HAVLO_LOG(kLogError,
                "%1: VGBasedBFDRemoteL2CacheUpdate: The activeness_protocol of VTEP GROUP (%2) is not MBR_VTEP_BFD or "
                "doesn't exist.",
                _name, L)
          .AddTag("errorCode:LCP02205");
      return;
    }
  }
  const std::list<std::string> bound = GetLogicalSwitchesOfVGLabel(labelText);
  if (bound.empty()) {
    HAVLO_LOG(kLogWarn, "%1: VGBasedBFDRemoteL2CacheUpdate: There is no vgLabel mapping to logical switch for vgLabel: %2",
              _name, L);
    return;
  }
  RemoteTepMap left;
  CollectRemoteTeps(labelText, group, &left);
  std::list<RemoteTep> joined;
  if (*op == OPERATION_UPDATE) {
    for (const db::LogSwitchVtepEntryMsg& member : group.vtep_entries()) {
      RemoteTep m;
      if (!VtepAddress(member, &m.ip)) continue;
      m.label = member.vtep_label().label();
      if (FindRemoteTep(left, m.ip))
        left.erase(m.ip);
      else
        joined.push_back(m);
    }
  }
  // The endpoints that left, in a stable order (the map is unordered).
  std::map<IpAddress, uint32_t> leftSorted(left.begin(), left.end());
  const uint32_t del = kTableDelete, add = kTableAdd;
  BFDSessionKey key;
  const auto pass = [&](const std::string& localObject, const std::string& boundId) XAL_REQUIRES(processMutex) {
    for (const RemoteTep& local : LocalVteps(localObject)) {
      key.localIP = local.ip, key.localLabel = local.label;
      for (const auto& [ip, label] : leftSorted)
        SetBFDInfoAndUpdateBFDTable(&tn, localObject, boundId, labelText, RemoteTep{ip, label}, &del, &key, out);
      for (const RemoteTep& m : joined)
        SetBFDInfoAndUpdateBFDTable(&tn, localObject, boundId, labelText, m, &add, &key, out);
    }
  };
  for (const std::string& X : bound) {
    pass(X, X);
    if (!tn) continue;
    std::string rd;
    if (GetRoutingDomainOfLogicalSwitch(X, &rd)) pass(rd, X);
    uint32_t vni = 0;
    if (!GetVNIOfLogicalSwitch(X, &vni))
      for (const std::string& ls : GetLogicalSwitchesOfRoutingDomain(X)) pass(ls, X);
  }
}

void BFDTableAppImpl::UpdateBFDTablebyTNVtepGroupLabel(const std::string& localId, const std::string& boundId,
                                                       const uint32_t* op, BFDSessionKey* key, MsgList* out) {
  for (const uint32_t L : BoundLabels(boundId)) {
    db::VtepGroupMsg group;
    if (!LookUpGroup(L, &group)) {
      HAVLO_LOG(kLogError,
                "%1: UpdateBFDTablebyTNVtepGroupLabel: VTEP GROUP (%2) msg cannot be found from desired state cache",
                _name, L)
          .AddTag("errorCode:LCP02204");
      continue;
    }
    if (IsTnLabel(L)) {
      SetBFDInfoByTNGroupAndUpdateBFDTable(localId, boundId, &L, op, group, key, out);
    } else if (group.group_type() == kGroupTypeTn) {
      HAVLO_LOG(kLogError,
                "%1: UpdateBFDTablebyTNVtepGroupLabel: this label: %2 is not TN TEP group label, MP should pass a "
                "correct one.",
                _name, L)
          .AddTag("errorCode:LCP02204");
      return;
    }
  }
}

}  // namespace Havlo
