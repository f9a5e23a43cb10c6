// How vdbs spread through the Demux graph, the backing changes that start and end them, and the
// SmartNIC demux records (type 218, vdb 1) of the placed objects.
#include <vector>

#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

namespace {

const db::MonitorUpdateMsg kNoUpdate;

size_t Size(const DemuxVdbMap& m) { return m.size(); }

// The demux type of the record of a node type; 0: the type has none.
uint32_t DemuxTypeOf(DemuxNodeType type) {
  switch (type) {
    case NODE_HOST_SWITCH:
      return 1;
    case NODE_LOG_SWITCH_CONFIG:
      return 2;
    case NODE_LOG_SWITCH_PORT_CONFIG:
      return 3;
    case NODE_LOG_ROUTER_CONFIG:
      return 4;
    case NODE_LOG_ROUTER_PORT_CONFIG:
      return 5;
    default:
      return 0;
  }
}

constexpr uint32_t kDemuxTypeSwitchPort = 3;
constexpr uint32_t kDemuxTypeVif = 6;

}  // namespace

void Demux::UpdateChildrenVdb(const DemuxNode& parent, const DemuxVdbMap& change, bool add, const Update& update) {
  HAVLO_LOG(kLogInfo, "Demux: Update node(type %1, id %2) children vdb", static_cast<int32_t>(parent.type),
            log::Id(parent.id, parent.type));
  ForEachLinked(_nodeTable, parent.children, kMissingChildNode, [&](const DemuxNode& child) {
    _mutex.AssertHeld();  // run by ForEachLinked, under the caller's hold
    DemuxVdbMap changed;
    if (add) {
      AddVdbToChild(parent, child, change, changed, update);
    } else {
      DelVdbFromChild(parent, child, change, changed, update);
    }
    if (!changed.empty()) UpdateChildrenVdb(child, changed, add, update);
  });
}

void Demux::AddVdbToChild(const DemuxNode& parent, const DemuxNode& child, const DemuxVdbMap& change,
                          DemuxVdbMap& added, const Update& update) {
  std::set<uint32_t> fresh;
  for (const auto& entry : change) {
    const uint32_t vdb = entry.first;
    if (!child.InVdb(vdb)) {
      fresh.insert(vdb);
      added[vdb];
    }
    _nodeTable.AddNodeVdbSource(child, vdb, parent.id);
  }
  HAVLO_LOG(kLogInfo,
            "Demux: Add vdb with parent(%1, %2) child(%3, %4), input vdb size %5, add vdb size %6, child vdb size %7",
            static_cast<int32_t>(parent.type), log::Id(parent.id, parent.type), static_cast<int32_t>(child.type),
            log::Id(child.id, child.type), static_cast<unsigned long>(Size(change)),
            static_cast<unsigned long>(fresh.size()), static_cast<unsigned long>(Size(child.vdbs)));
  GenerateCairndbRequest(PB_OP_SET, GetObjectType(child.type), fresh, child.message, update);
  if (!fresh.empty()) GenerateSmartnicDemuxMsg(child.type, child.id, child.vdbs, PB_OP_SET);
}

void Demux::DelVdbFromChild(const DemuxNode& parent, const DemuxNode& child, const DemuxVdbMap& change,
                            DemuxVdbMap& removed, const Update& update) {
  std::set<uint32_t> gone;
  for (const auto& entry : change) {
    const uint32_t vdb = entry.first;
    if (!child.InVdb(vdb)) continue;
    _nodeTable.RemoveNodeVdbSource(child, vdb, parent.id);
    if (!child.InVdb(vdb)) {
      gone.insert(vdb);
      removed[vdb];
    }
  }
  HAVLO_LOG(kLogInfo,
            "Demux: Del vdb with parent(%1, %2) child(%3, %4), input vdb size %5, del vdb size %6, child vdb size %7",
            static_cast<int32_t>(parent.type), log::Id(parent.id, parent.type), static_cast<int32_t>(child.type),
            log::Id(child.id, child.type), static_cast<unsigned long>(Size(change)),
            static_cast<unsigned long>(gone.size()), static_cast<unsigned long>(Size(child.vdbs)));
  GenerateCairndbRequest(PB_OP_CLEAR, GetObjectType(child.type), gone, child.message, update);
  if (!gone.empty()) RewriteSmartnicDemuxMsg(child);
}

void Demux::RewriteSmartnicDemuxMsg(const DemuxNode& node) {
  GenerateSmartnicDemuxMsg(node.type, node.id, node.vdbs, node.vdbs.empty() ? PB_OP_CLEAR : PB_OP_SET);
}

void Demux::UpdateVdbForChildrenByParentCkey(const DemuxNode& parent, DemuxNodeType childType,
                                             const std::string& key, bool add, const Update& update) {
  const DemuxIdSet* linked = parent.Children(childType);
  if (linked == nullptr) {
    HAVLO_LOG(kLogInfo, "Demux: Failed to get children list in node %1 with type %2", log::Text(parent.id),
              static_cast<int32_t>(childType));
    return;
  }
  HAVLO_LOG(kLogInfo, "Demux: UpdateVdbForChildrenByParentCkey with nodeType %1, cType %2, add %3,children size %4.",
            static_cast<int32_t>(parent.type), static_cast<int32_t>(childType), add,
            static_cast<unsigned long>(linked->size()));
  const DemuxIdSet childIds = *linked;
  for (const std::string& id : childIds) {
    const DemuxNode* child = _nodeTable.Find(childType, id);
    if (child == nullptr) {
      HAVLO_LOG(kLogInfo, "Demux: Failed to find node with type %1, id %2", static_cast<int32_t>(childType),
                log::Id(id, childType));
      continue;
    }
    const std::string* pkey = child->Pkey(parent.type);
    if (pkey == nullptr || *pkey != key) continue;
    DemuxVdbMap changed;
    if (add) {
      AddVdbToChild(parent, *child, parent.vdbs, changed, update);
    } else {
      DelVdbFromChild(parent, *child, parent.vdbs, changed, update);
    }
    if (!changed.empty()) UpdateChildrenVdb(*child, changed, add, update);
  }
}

void Demux::UpdateNodeCkey(const DemuxNode& node, DemuxNodeType childType, DemuxIdSet oldKeys,
                           const DemuxIdSet& newKeys, const Update& update) {
  HAVLO_LOG(kLogInfo, "Demux: UpdateNodeCkey with cType %1, new set size %2, old set size %3",
            static_cast<int32_t>(childType), static_cast<unsigned long>(newKeys.size()),
            static_cast<unsigned long>(oldKeys.size()));
  std::vector<std::string> added;
  for (const std::string& key : newKeys) {
    if (oldKeys.erase(key) == 0) added.push_back(key);
  }
  const DemuxIdSet& removed = oldKeys;
  for (const std::string& key : removed) {
    UpdateVdbForChildrenByParentCkey(node, childType, key, false, update);
    UpdateChildrenByCkey(node, childType, key, false);
  }
  _nodeTable.UpdateNodeCkeySet(node, childType, removed, added);
  for (const std::string& key : added) {
    UpdateChildrenByCkey(node, childType, key, true);
    UpdateVdbForChildrenByParentCkey(node, childType, key, true, update);
  }
}

void Demux::SetVdb(uint32_t vdb) {
  xal::LockGuard lock(_mutex);
  std::string hostSwitchId;
  if (!_snTable->GetHostSwitchIdByVdbId(vdb, hostSwitchId)) {
    HAVLO_LOG(kLogError, "Demux: Unable to find hostSwitchId for vdb id %1, return", vdb);
    return;
  }
  const std::string hsText = log::Text(hostSwitchId);
  HAVLO_LOG(kLogInfo, "Demux: Set vdb id %1 hostSwitchId %2", vdb, hsText);
  const DemuxNode* hostSwitch = _nodeTable.Find(NODE_HOST_SWITCH, hostSwitchId);
  if (hostSwitch == nullptr) {
    HAVLO_LOG(kLogInfo, "Demux: hostSwitchId %1 not found in node table", hsText);
  } else if (hostSwitch->InVdb(vdb)) {
    HAVLO_LOG(kLogInfo, "Demux: Vdb id %1 is already existed in host switch %2", vdb, hsText);
  } else {
    HAVLO_LOG(kLogInfo, "Demux: New vdb id %1 for hostSwitchId %2", vdb, hsText);
    const DemuxVdbMap change{{vdb, {}}};
    const DemuxIdSet* tnIds = hostSwitch->Parents(NODE_TRANSPORT_NODE_CONFIG);
    const DemuxNode* transportNode =
        tnIds != nullptr && !tnIds->empty() ? _nodeTable.Find(NODE_TRANSPORT_NODE_CONFIG, *tnIds->begin()) : nullptr;
    if (transportNode != nullptr) {
      HAVLO_LOG(kLogInfo, "Demux: Parent NODE_TRANSPORT_NODE id %1 for hostSwitchId %2 found in node table, do update",
                log::Uuid(transportNode->id), hsText);
      GenerateNodeRequests(PB_OP_SET, NODE_TRANSPORT_NODE_CONFIG, change, transportNode->message, kNoUpdate);
      _nodeTable.AddNodeVdbSource(*hostSwitch, vdb, transportNode->id);
    }
    HAVLO_LOG(kLogInfo, "Demux: Update host switch %1 children node with vdb size %2", hsText,
              static_cast<unsigned long>(hostSwitch->vdbs.size()));
    GenerateSmartnicDemuxMsg(NODE_HOST_SWITCH, hostSwitch->id, hostSwitch->vdbs, PB_OP_SET);
    UpdateChildrenVdb(*hostSwitch, change, true, kNoUpdate);
  }
  HAVLO_LOG(kLogDebug, "Demux: Forward the global msg to vdb id %1", vdb);
  for (const DemuxGenericObject& object : _genericTable.get<0>()) {
    GenerateObjectVdbRequest(PB_OP_SET, static_cast<uint32_t>(object.objectType), vdb, object.update.object_body(),
                             object.update);
  }
}

void Demux::DeleteVdb(uint32_t vdb, const std::string& hostSwitchId) {
  xal::LockGuard lock(_mutex);
  const std::string hsText = log::Text(hostSwitchId);
  HAVLO_LOG(kLogDebug, "Demux: Delete vdb id %1 hostSwitchId %2", vdb, hsText);
  if (_rtf) _rtf->DeleteVdbId(vdb);
  const DemuxNode* hostSwitch = _nodeTable.Find(NODE_HOST_SWITCH, hostSwitchId);
  if (hostSwitch == nullptr) {
    HAVLO_LOG(kLogInfo, "Demux: hostSwitchId %1 not found in node table, do nothing", hsText);
    return;
  }
  if (!hostSwitch->InVdb(vdb)) {
    HAVLO_LOG(kLogError, "Demux: Vdb id %1 is not existed in host switch %2, do nothing", vdb, hsText);
  } else {
    const DemuxVdbMap change{{vdb, {}}};
    if (const DemuxIdSet* tnIds = hostSwitch->Parents(NODE_TRANSPORT_NODE_CONFIG)) {
      const DemuxIdSet sources = *tnIds;
      for (const std::string& tn : sources) _nodeTable.RemoveNodeVdbSource(*hostSwitch, vdb, tn);
    }
    HAVLO_LOG(kLogInfo, "Demux: Update host switch %1 children node with vdb size %2", hsText,
              static_cast<unsigned long>(hostSwitch->vdbs.size()));
    RewriteSmartnicDemuxMsg(*hostSwitch);
    UpdateChildrenVdb(*hostSwitch, change, false, kNoUpdate);
  }
  AppendFlushes(kGlobalObjectTypes, {vdb}, _pendingRequests);
}

void Demux::UpdateDemuxResultByNode(const DemuxNode& node) {
  HAVLO_LOG(kLogInfo, "Demux: Update demux result by node(type %1, id %2)", static_cast<int32_t>(node.type),
            log::Id(node.id, node.type));
  ForEachLinked(_nodeTable, node.children, kMissingChildNode, [&](const DemuxNode& child) {
    _mutex.AssertHeld();  // run by ForEachLinked, under the caller's hold
    GenerateSmartnicDemuxMsg(child.type, child.id, child.vdbs, PB_OP_SET);
    UpdateDemuxResultByNode(child);
  });
}

void Demux::UpdateDemuxResultByHostSwitch(const std::string& hostSwitchId) {
  xal::LockGuard lock(_mutex);
  const std::string hsText = log::Text(hostSwitchId);
  HAVLO_LOG(kLogInfo, "Demux: Update demux result by host switch ID %1", hsText);
  const DemuxNode* hostSwitch = _nodeTable.Find(NODE_HOST_SWITCH, hostSwitchId);
  if (hostSwitch == nullptr) {
    HAVLO_LOG(kLogInfo, "Demux: Unable to find hostSwitchId %1 in node table", hsText);
    return;
  }
  GenerateSmartnicDemuxMsg(NODE_HOST_SWITCH, hostSwitch->id, hostSwitch->vdbs, PB_OP_SET);
  UpdateDemuxResultByNode(*hostSwitch);
}

void Demux::GenerateSmartnicDemuxMsg(DemuxNodeType type, const std::string& id, const DemuxVdbMap& vdbs,
                                     uint32_t op) {
  HAVLO_LOG(kLogDebug, "Demux: Generate smartnic demux msg by node type %1, id %2.", static_cast<int32_t>(type),
            log::Id(id, type));
  const uint32_t demuxType = DemuxTypeOf(type);
  if (demuxType == 0) {
    HAVLO_LOG(kLogDebug, "Demux: Unsupported node type %1, return.", static_cast<int32_t>(type));
    return;
  }
  GenerateSmartnicDemuxMsgImpl(id, demuxType, vdbs, op);
  if (demuxType != kDemuxTypeSwitchPort) return;
  auto vif = _vifAttachments.find(id);
  if (vif != _vifAttachments.end()) GenerateSmartnicDemuxMsgForVif(vif->second, vdbs, op);
}

void Demux::GenerateSmartnicDemuxMsgForVif(const std::string& vifId, const DemuxVdbMap& vdbs, uint32_t op) {
  HAVLO_LOG(kLogDebug, "Demux: Generate smartnic demux msg for vif with id %1.", log::Text(vifId));
  GenerateSmartnicDemuxMsgImpl(vifId, kDemuxTypeVif, vdbs, op);
}

std::string Demux::GetSmartnicDemuxKey(const std::string& id, uint32_t demuxType) {
  if (demuxType == 1 || demuxType == kDemuxTypeVif) return id;
  return UuidBytesToString(id);
}

void Demux::GenerateSmartnicDemuxMsgImpl(const std::string& id, uint32_t demuxType, const DemuxVdbMap& vdbs,
                                         uint32_t op) {
  const std::string keyText = GetSmartnicDemuxKey(id, demuxType);
  HAVLO_LOG(kLogDebug, "Demux: Generate smartnic demux msg impl for id %1, type %2, op %3.", log::Text(keyText),
            demuxType, PBOpTypeToString(op));
  db::SmartnicDemuxMsg record;
  record.mutable_key()->set_type(demuxType);
  record.mutable_key()->set_id(keyText);
  for (const auto& entry : vdbs) {
    SmartNicIdsSet cards;
    if (!_snTable->GetSmartNicsByVdbId(entry.first, cards)) continue;
    for (const SmartNicIds& card : cards) {
      const std::string& current = card.currentActiveSn;
      db::SmartnicIdMsg* ids = record.add_smartnics();
      const std::string& first = current.empty() ? card.activeSn : current;
      const std::string& second = current.empty() ? card.standbySn
                                                  : (current == card.activeSn ? card.standbySn : card.activeSn);
      (void)ids->mutable_smartnic_id()->ParseFromString(first);
      (void)ids->mutable_partner_id()->ParseFromString(second);
    }
  }
  const unsigned long count = static_cast<unsigned long>(record.smartnics_size());
  db::ModifyRequestMsg request;
  if (op == PB_OP_CLEAR || record.smartnics_size() == 0) {
    db::DeleteMsg* del = request.add_modify()->mutable_delete_msg();
    del->mutable_object()->set_object_type(ObjType::SMARTNIC_DEMUX);
    del->mutable_object()->set_key(record.SerializeAsString());
    del->add_vdb_ids(kMainVdb);
    HAVLO_LOG(kLogDebug, "Demux: Generated delete msg for smartnic demux msg: id %1, type %2, sn size %3",
              log::Text(keyText), demuxType, count);
  } else if (op == PB_OP_SET) {
    db::PutMsg* put = request.add_modify()->mutable_put_msg();
    put->mutable_object()->set_object_type(ObjType::SMARTNIC_DEMUX);
    put->mutable_object()->set_object_body(record.SerializeAsString());
    put->add_vdb_ids(kMainVdb);
    HAVLO_LOG(kLogDebug, "Demux: Generated add msg for smartnic demux msg: id %1, type %2, sn size %3",
              log::Text(keyText), demuxType, count);
  } else {
    return;
  }
  _pendingRequests.push_back(std::move(request));
}

}  // namespace Havlo
