// The node operations: the inserts and updates of the inner node types (logical switches,
// switch ports, routers, router ports) and of the leaves, the move of a node between parents,
// the linking of existing children to a new parent and the removal of a node of any type.
#include "cairndb/decoder/PBOpType.h"
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

namespace {

template <class M>
void SetParentKey(DemuxInnerKeys& keys, DemuxNodeType parentType, bool present, const M& field) {
  keys.parentType = parentType;
  if (present) keys.parentKey = field.SerializeAsString();
}

template <class M>
void AddFieldKey(DemuxInnerKeys& keys, DemuxNodeType childType, bool present, const M& field) {
  if (present) keys.ckeys[childType].insert(field.SerializeAsString());
}

}  // namespace

DemuxInnerKeys DemuxInnerKeys::Of(const db::LogSwitchConfigMsg& msg, const std::string& key) {
  DemuxInnerKeys keys;
  SetParentKey(keys, NODE_HOST_SWITCH, msg.has_transport_zone_id(), msg.transport_zone_id());
  keys.ckeys[NODE_LOG_SWITCH_PORT_CONFIG].insert(key);
  keys.ckeys[NODE_LOG_SWITCH_FIB].insert(key);
  keys.variable = {NODE_ROUTING_DOMAIN_FIB, NODE_LOG_ROUTER_CONFIG};
  for (DemuxNodeType t : keys.variable) AddFieldKey(keys, t, msg.has_routing_domain_id(), msg.routing_domain_id());
  return keys;
}

DemuxInnerKeys DemuxInnerKeys::Of(const db::LogSwitchPortConfigMsg& msg, const std::string& key) {
  DemuxInnerKeys keys;
  SetParentKey(keys, NODE_LOG_SWITCH_CONFIG, msg.has_switch_id(), msg.switch_id());
  if (const std::string* vif = VifAttachmentOf(msg)) keys.ckeys[NODE_DA_VIF].insert(*vif);
  keys.ckeys[NODE_ENTITY_GROUP_RELATION].insert(key);
  keys.ckeys[NODE_NSG_MEMBERSHIP_STATUS].insert(key);
  keys.variable = {NODE_DA_VIF};
  return keys;
}

DemuxInnerKeys DemuxInnerKeys::Of(const db::LogRouterConfigMsg& msg, const std::string& key) {
  DemuxInnerKeys keys;
  SetParentKey(keys, NODE_LOG_SWITCH_CONFIG, msg.has_routing_domain_id(), msg.routing_domain_id());
  for (DemuxNodeType t : {NODE_LOG_ROUTER_PORT_CONFIG, NODE_FIB, NODE_MULTICAST_STATIC_ROUTE}) keys.ckeys[t].insert(key);
  AddFieldKey(keys, NODE_MULTICAST_CONFIG, msg.has_multicast_config_id(), msg.multicast_config_id());
  AddFieldKey(keys, NODE_DAD_PROFILE_CONFIG, msg.has_dad_profile_id(), msg.dad_profile_id());
  AddFieldKey(keys, NODE_NDRA_PROFILE_CONFIG, msg.has_ndra_profile_id(), msg.ndra_profile_id());
  keys.variable = {NODE_MULTICAST_CONFIG, NODE_DAD_PROFILE_CONFIG, NODE_NDRA_PROFILE_CONFIG};
  return keys;
}

DemuxInnerKeys DemuxInnerKeys::Of(const db::LogRouterPortConfigMsg& msg, const std::string& key) {
  DemuxInnerKeys keys;
  SetParentKey(keys, NODE_LOG_ROUTER_CONFIG, msg.has_log_router_id(), msg.log_router_id());
  for (DemuxNodeType t : {NODE_ARP_TABLE_CONFIG, NODE_LOG_ROUTER_PORT_FIB_DAD_STATE, NODE_LOG_ROUTER_PORT_DAD_REQUEST,
                          NODE_ENTITY_GROUP_RELATION}) {
    keys.ckeys[t].insert(key);
  }
  for (const db::RoutingPolicyMsg& policy : msg.routing_policies()) {
    for (const db::PrefixListNextHopPairMsg& pair : policy.prefix_list_next_hops()) {
      AddFieldKey(keys, NODE_PREFIX_LIST, pair.has_prefix_list_id(), pair.prefix_list_id());
    }
  }
  AddFieldKey(keys, NODE_NDRA_PROFILE_CONFIG, msg.has_ndra_profile_id(), msg.ndra_profile_id());
  keys.variable = {NODE_PREFIX_LIST, NODE_NDRA_PROFILE_CONFIG};
  return keys;
}

const std::string* DemuxInnerKeys::VifAttachmentOf(const db::LogSwitchPortConfigMsg& msg) {
  if (!msg.has_attachment() || !msg.attachment().has_vif() || !msg.attachment().vif().has_vif_id()) return nullptr;
  return &msg.attachment().vif().vif_id();
}

void Demux::InsertInnerNode(DemuxNodeType type, const std::string& key, const DemuxInnerKeys& keys, const char* text,
                            const Update& update) {
  HAVLO_LOG(kLogInfo, text, log::Uuid(key));
  DemuxNode node(type, key, update.object_body(), _fullsyncVersion.load());
  if (keys.parentKey) {
    node.pkeys[keys.parentType] = *keys.parentKey;
    if (GetParents(type, key, keys.parentType, *keys.parentKey, true, node.parents, node.vdbs)) {
      GenerateNodeRequests(PB_OP_SET, type, node.vdbs, node.message, update);
      GenerateSmartnicDemuxMsg(type, key, node.vdbs, PB_OP_SET);
    }
  }
  node.ckeys = keys.ckeys;
  AttachChildren(node);
  UpdateChildrenVdb(node, node.vdbs, true, update);
  _nodeTable.Insert(std::move(node));
}

void Demux::UpdateInnerNode(const DemuxNode& node, const DemuxInnerKeys& keys, const char* text,
                            const Update& update) {
  HAVLO_LOG(kLogInfo, text, log::Uuid(node.id));
  for (DemuxNodeType childType : keys.variable) {
    const DemuxIdSet* current = node.Ckeys(childType);
    auto wanted = keys.ckeys.find(childType);
    UpdateNodeCkey(node, childType, current ? *current : DemuxIdSet{},
                   wanted != keys.ckeys.end() ? wanted->second : DemuxIdSet{}, update);
  }
  UpdateNodePkey(node, keys.parentType, keys.parentKey.value_or(std::string()), update);
  RewriteLeafNode(node, update.object_body(), update);
  GenerateSmartnicDemuxMsg(node.type, node.id, node.vdbs, PB_OP_SET);
}

void Demux::UpdateNodePkey(const DemuxNode& node, DemuxNodeType parentType, const std::string& key,
                           const Update& update) {
  const std::string* current = node.Pkey(parentType);
  const std::string old = current != nullptr ? *current : std::string();
  if (old == key) return;
  _nodeTable.SetNodePkey(node, parentType, key);
  DemuxTypeIdMap oldParents, newParents;
  DemuxVdbMap oldVdbs, newVdbs;
  GetParents(node.type, node.id, parentType, old, false, oldParents, oldVdbs);
  GetParents(node.type, node.id, parentType, key, true, newParents, newVdbs);
  for (const std::string& p : oldParents[parentType]) _nodeTable.RemoveNodeParent(node, parentType, p);
  for (const std::string& p : newParents[parentType]) _nodeTable.AddNodeParent(node, parentType, p);
  UpdateNodeVdb(node, oldVdbs, newVdbs, update);
}

void Demux::UpdateNodeVdb(const DemuxNode& node, const DemuxVdbMap& oldVdbs, const DemuxVdbMap& newVdbs,
                          const Update& update) {
  std::set<uint32_t> named;
  for (const auto& entry : oldVdbs) named.insert(entry.first);
  for (const auto& entry : newVdbs) named.insert(entry.first);
  DemuxVdbMap removed, added;
  for (uint32_t vdb : named) {
    const bool had = node.InVdb(vdb);
    auto oldSources = oldVdbs.find(vdb);
    if (oldSources != oldVdbs.end()) {
      for (const std::string& s : oldSources->second) _nodeTable.RemoveNodeVdbSource(node, vdb, s);
    }
    auto newSources = newVdbs.find(vdb);
    if (newSources != newVdbs.end()) {
      for (const std::string& s : newSources->second) _nodeTable.AddNodeVdbSource(node, vdb, s);
    }
    const bool has = node.InVdb(vdb);
    if (had && !has) {
      GenerateVdbRequest(PB_OP_CLEAR, node.type, vdb, node.message, update);
      removed[vdb];
    } else if (!had && has) {
      GenerateVdbRequest(PB_OP_SET, node.type, vdb, node.message, update);
      added[vdb];
    }
    GenerateSmartnicDemuxMsg(node.type, node.id, node.vdbs, PB_OP_SET);
  }
  UpdateChildrenVdb(node, removed, false, update);
  UpdateChildrenVdb(node, added, true, update);
}

void Demux::AttachChildren(DemuxNode& node) {
  for (const auto& [childType, keys] : node.ckeys) {
    for (const std::string& key : keys) {
      const DemuxIdSet* referencing = _nodeTable.ChildrenReferencing(childType, node.type, key);
      if (referencing == nullptr) continue;
      const DemuxIdSet childIds = *referencing;
      for (const std::string& childId : childIds) {
        const DemuxNode* child = _nodeTable.Find(childType, childId);
        if (child == nullptr) continue;
        node.children[childType].insert(childId);
        _nodeTable.AddNodeParent(*child, node.type, node.id);
      }
    }
  }
}

void Demux::DeleteNode(DemuxNodeType type, const std::string& key, const Update& update) {
  const DemuxNode* node = _nodeTable.Find(type, key);
  if (node == nullptr) {
    HAVLO_LOG(kLogInfo, "Demux: Object type %1 with id %2 is not existed", static_cast<int32_t>(type),
              log::Id(key, type));
    return;
  }
  GenerateNodeRequests(PB_OP_CLEAR, node->type, node->vdbs, update.object_body(), update);
  GenerateSmartnicDemuxMsg(node->type, node->id, node->vdbs, PB_OP_CLEAR);
  UpdateParentsChildSet(*node, false);
  UpdateChildrenParentSet(*node, false);
  UpdateChildrenVdb(*node, node->vdbs, false, update);
  HAVLO_LOG(kLogInfo, "Demux: Delete node with type %1, id %2", static_cast<int32_t>(type), log::Id(key, type));
  _nodeTable.Erase(*node);
}

void Demux::AddLeafNode(DemuxNodeType type, const std::string& key,
                        const std::vector<std::pair<DemuxNodeType, std::string>>& parentKeys, const Update& update) {
  DemuxNode node(type, key, update.object_body(), _fullsyncVersion.load());
  bool found = false;
  for (const auto& [parentType, parentKey] : parentKeys) {
    node.pkeys[parentType] = parentKey;
    found = GetParents(type, key, parentType, parentKey, true, node.parents, node.vdbs) || found;
  }
  if (found) GenerateNodeRequests(PB_OP_SET, type, node.vdbs, node.message, update);
  _nodeTable.Insert(std::move(node));
}

void Demux::RewriteLeafNode(const DemuxNode& node, const std::string& body, const Update& update) {
  _nodeTable.SetNodeMessage(node, {body, _fullsyncVersion.load()});
  GenerateNodeRequests(PB_OP_SET, node.type, node.vdbs, node.message, update);
}

}  // namespace Havlo
