// The transport node and its host switches, the roots of the placement graph: the transport node
// goes to every card vdb, each host switch takes the vdb that backs it and passes it to the
// logical switches and VTEP groups of its transport zones.
#include <vector>

#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

// Applies one transport node update to the node table under _mutex, which stays held for the whole
// run, helpers included. A SET goes to UpdateTransportNode when the node is known and to
// InsertTransportNode when it is not; a CLEAR is handled here, and any other op is only logged.
// For a new host switch both SET paths call BuildHostSwitchNode, attach the children and pass them
// the vdbs before the node enters the table. A new host switch displaces an older node with the
// same id, whose vdbs are first withdrawn from its children.
void Demux::DemuxTransportNode(const Update& update, const db::TransportNodeConfigMsg& msg,
                               const db::TransportNodeConfigOpMsg& opMsg) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  const uint32_t op = OpCode(opMsg.op());
  HAVLO_LOG(kLogInfo, "Demux: Demux transport node with id %1 op %2", log::Uuid(key), PBOpTypeToString(op));
  if (op == PB_OP_SET) {
    if (const DemuxNode* node = _nodeTable.Find(NODE_TRANSPORT_NODE_CONFIG, key)) {
      UpdateTransportNode(*node, msg, update);
    } else {
      InsertTransportNode(NODE_TRANSPORT_NODE_CONFIG, key, msg, update);
    }
    return;
  }
  if (op != PB_OP_CLEAR) return;
  // A CLEAR for an unknown id ends here, so nothing is forwarded to the cards for it.
  const DemuxNode* node = _nodeTable.Find(NODE_TRANSPORT_NODE_CONFIG, key);
  if (node == nullptr) {
    HAVLO_LOG(kLogInfo, "Demux: Object type %1 with id %2 is not existed", static_cast<int32_t>(NODE_TRANSPORT_NODE_CONFIG),
              log::Uuid(key));
    return;
  }
  ForwardToAllVdbs(PB_OP_CLEAR, ObjType::TRANSPORT_NODE_CONFIG, update);
  _nodeTable.Erase(*node);
  for (const DemuxNode* hostSwitch : _nodeTable.OfType(NODE_HOST_SWITCH)) {
    // The transport node is already erased, so its host switches are found through their own
    // parents sets, compared with the local copy of the key.
    const DemuxIdSet* transportNodes = hostSwitch->Parents(NODE_TRANSPORT_NODE_CONFIG);
    if (transportNodes == nullptr || transportNodes->count(key) == 0) continue;
    HAVLO_LOG(kLogInfo, "Demux: Delete host switch with name %1.", log::Text(hostSwitch->id));
    // The withdrawal from the children and the CLEAR message both read the node's id and vdbs, so
    // Erase has to come last.
    UpdateChildrenVdb(*hostSwitch, hostSwitch->vdbs, false, update);
    GenerateSmartnicDemuxMsg(NODE_HOST_SWITCH, hostSwitch->id, hostSwitch->vdbs, PB_OP_CLEAR);
    _nodeTable.Erase(*hostSwitch);
  }
}

// Builds the node without placing it; the caller attaches the children and inserts it. The zone
// ids serve as keys for both child types: zones z1 and z2 give {z1, z2} under
// NODE_LOG_SWITCH_CONFIG and the same set under NODE_VTEP_GROUP.
DemuxNode Demux::BuildHostSwitchNode(const std::string& transportNode, const db::TransportSwitchMsg& transportSwitch) {
  const std::string& id = transportSwitch.host_switch_id();
  DemuxNode node(NODE_HOST_SWITCH, id, transportSwitch.SerializeAsString(), _fullsyncVersion.load());
  for (const db::UuidMsg& zone : transportSwitch.transport_zone_ids()) {
    const std::string zoneKey = zone.SerializeAsString();
    node.ckeys[NODE_LOG_SWITCH_CONFIG].insert(zoneKey);
    node.ckeys[NODE_VTEP_GROUP].insert(zoneKey);
  }
  uint32_t vdb = 0;
  // vdb starts at 0 and is recorded only above kMainVdb; otherwise node.vdbs stays empty and the
  // host switch has no card vdb to hand down.
  _snTable->GetVdbIdByHostSwitchId(id, vdb);
  // vdb 0 is none, vdb 1 the host's own partition.
  if (vdb > kMainVdb) node.vdbs[vdb].insert(transportNode);
  // The pkey is the switch's own id because the transport node lists host_switch_id in its ckeys;
  // the parents set holds the transport node's id instead.
  node.pkeys[NODE_TRANSPORT_NODE_CONFIG] = id;
  node.parents[NODE_TRANSPORT_NODE_CONFIG].insert(transportNode);
  return node;
}

void Demux::InsertTransportNode(DemuxNodeType type, const std::string& key, const db::TransportNodeConfigMsg& msg,
                                const Update& update) {
  HAVLO_LOG(kLogDebug, "Demux: Insert transport node with id %1.", log::Uuid(key));
  ForwardToAllVdbs(PB_OP_SET, ObjType::TRANSPORT_NODE_CONFIG, update);
  DemuxNode transportNode(type, key, update.object_body(), _fullsyncVersion.load());
  for (const db::TransportSwitchMsg& ts : msg.transport_switches()) {
    transportNode.ckeys[NODE_HOST_SWITCH].insert(ts.host_switch_id());
    transportNode.children[NODE_HOST_SWITCH].insert(ts.host_switch_id());
  }
  _nodeTable.Insert(std::move(transportNode));
  for (const db::TransportSwitchMsg& ts : msg.transport_switches()) {
    DemuxNode hostSwitch = BuildHostSwitchNode(key, ts);
    if (const DemuxNode* old = _nodeTable.Find(NODE_HOST_SWITCH, hostSwitch.id)) {
      HAVLO_LOG(kLogError, "Demux: Found a duplicated host switch with id %1.", log::Text(hostSwitch.id));
      UpdateChildrenVdb(*old, old->vdbs, false, update);
      _nodeTable.Erase(*old);
    }
    AttachChildren(hostSwitch);
    UpdateChildrenVdb(hostSwitch, hostSwitch.vdbs, true, update);
    HAVLO_LOG(kLogInfo, "Demux: Insert host switch node with pKey %1, id %2", log::Uuid(key), log::Text(hostSwitch.id));
    // The id is copied first because the move leaves hostSwitch.id unspecified; the vdbs are then
    // read from the stored node.
    const std::string id = hostSwitch.id;
    _nodeTable.Insert(std::move(hostSwitch));
    const DemuxNode& placed = *_nodeTable.Find(NODE_HOST_SWITCH, id);
    GenerateSmartnicDemuxMsg(NODE_HOST_SWITCH, id, placed.vdbs, PB_OP_SET);
  }
}

// Compares the stored host switch ids with those of the message. Old {A, B} and a message listing
// B, C, C give added [C] and removed {A}, while B is updated in place.
void Demux::UpdateTransportNode(const DemuxNode& node, const db::TransportNodeConfigMsg& msg, const Update& update) {
  HAVLO_LOG(kLogInfo, "Demux: Update transport node with id %1.", log::Uuid(node.id));
  DemuxIdSet newIds;
  std::vector<std::string> added;
  const DemuxIdSet* oldIdsOf = node.Ckeys(NODE_HOST_SWITCH);
  const DemuxIdSet oldIds = oldIdsOf != nullptr ? *oldIdsOf : DemuxIdSet{};
  for (const db::TransportSwitchMsg& ts : msg.transport_switches()) {
    const std::string& id = ts.host_switch_id();
    // insert().second is true only for the first occurrence, so a repeated new id enters added
    // once and is built once.
    if (newIds.insert(id).second && oldIds.count(id) == 0) added.push_back(id);
    const DemuxNode* hostSwitch = _nodeTable.Find(NODE_HOST_SWITCH, id);
    if (hostSwitch == nullptr || oldIds.count(id) == 0) continue;
    HAVLO_LOG(kLogInfo, "Demux: Update existed hostswitch node %1", log::Text(id));
    _nodeTable.SetNodeMessage(*hostSwitch, {std::string(), _fullsyncVersion.load()});
    DemuxIdSet zones;
    for (const db::UuidMsg& zone : ts.transport_zone_ids()) zones.insert(zone.SerializeAsString());
    for (DemuxNodeType childType : {NODE_LOG_SWITCH_CONFIG, NODE_VTEP_GROUP}) {
      const DemuxIdSet* current = hostSwitch->Ckeys(childType);
      // The conditional expression yields a copy, so the old set passed here does not alias the
      // one held by the node.
      UpdateNodeCkey(*hostSwitch, childType, current != nullptr ? *current : DemuxIdSet{}, zones, update);
    }
  }
  DemuxIdSet removed;
  for (const std::string& id : oldIds) {
    if (newIds.count(id) == 0) removed.insert(id);
  }
  for (const std::string& id : removed) DeleteNode(NODE_HOST_SWITCH, id, update);
  _nodeTable.UpdateNodeCkeySet(node, NODE_HOST_SWITCH, removed, added);
  for (const std::string& id : added) {
    _nodeTable.AddNodeChild(node, NODE_HOST_SWITCH, id);
    // Every transport switch of the message with this id gives its zones.
    DemuxNode hostSwitch;
    for (const db::TransportSwitchMsg& ts : msg.transport_switches()) {
      if (ts.host_switch_id() != id) continue;
      DemuxNode built = BuildHostSwitchNode(node.id, ts);
      // NODE_NONE marks the first match, which supplies vdbs and parents; later matches add their
      // zones and replace the message. Zones {z1} and then {z2} end as {z1, z2} for both child
      // types. Each id in added came from this message, so at least one match is found.
      if (hostSwitch.type == NODE_NONE) {
        hostSwitch = std::move(built);
      } else {
        for (const auto& [childType, keys] : built.ckeys) hostSwitch.ckeys[childType].insert(keys.begin(), keys.end());
        hostSwitch.message = std::move(built.message);
      }
    }
    if (const DemuxNode* old = _nodeTable.Find(NODE_HOST_SWITCH, id)) {
      HAVLO_LOG(kLogError, "Demux: Found a duplicated host switch with id %1.", log::Text(id));
      UpdateChildrenVdb(*old, old->vdbs, false, update);
      _nodeTable.Erase(*old);
    }
    GenerateSmartnicDemuxMsg(NODE_HOST_SWITCH, id, hostSwitch.vdbs, PB_OP_SET);
    AttachChildren(hostSwitch);
    UpdateChildrenVdb(hostSwitch, hostSwitch.vdbs, true, update);
    HAVLO_LOG(kLogInfo, "Demux: Insert host switch node with pKey %1, id %2", log::Uuid(node.id), log::Text(id));
    _nodeTable.Insert(std::move(hostSwitch));
  }
  // The new body and version are stored after the host switches are settled, and the cards get the
  // update last, whereas an insert forwards it first.
  _nodeTable.SetNodeMessage(node, {update.object_body(), _fullsyncVersion.load()});
  ForwardToAllVdbs(PB_OP_SET, ObjType::TRANSPORT_NODE_CONFIG, update);
}

}  // namespace Havlo
