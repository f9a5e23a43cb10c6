// The handlers of the switching objects: logical switches, switch ports (with the VIF each port
// carries), distributed VIF records and VTEP groups.
#include "cairndb/decoder/PBOpType.h"
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

void Demux::InsertLogSwitchNode(DemuxNodeType type, const std::string& key, const db::LogSwitchConfigMsg& msg,
                                const Update& update) {
  // Switches have no attachment state to maintain, so the inner keys taken from the message are
  // all that the shared insertion needs.
  InsertInnerNode(type, key, DemuxInnerKeys::Of(msg, key), "Demux: Insert logical switch node with id %1", update);
}

void Demux::UpdateLogSwitchNode(const DemuxNode& node, const db::LogSwitchConfigMsg& msg, const Update& update) {
  UpdateInnerNode(node, DemuxInnerKeys::Of(msg, node.id), "Demux: Demux update logical switch with id %1", update);
}

void Demux::InsertLogSwitchPortNode(DemuxNodeType type, const std::string& key, const db::LogSwitchPortConfigMsg& msg,
                                    const Update& update) {
  InsertInnerNode(type, key, DemuxInnerKeys::Of(msg, key), "Demux: Insert logical switch port node with id %1",
                  update);
}

void Demux::UpdateLogSwitchPortNode(const DemuxNode& node, const db::LogSwitchPortConfigMsg& msg,
                                    const Update& update) {
  // Expects the VIF attachment to be up to date already, because the port's write also covers the
  // record of its VIF.
  UpdateInnerNode(node, DemuxInnerKeys::Of(msg, node.id), "Demux: Demux update logical switch port with id %1",
                  update);
}

void Demux::DemuxLogSwitch(const Update& update, const db::LogSwitchConfigMsg& msg,
                           const db::LogSwitchConfigOpMsg& opMsg) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  const uint32_t op = OpCode(opMsg.op());
  HAVLO_LOG(kLogInfo, "Demux: Demux logical switch with id %1 op %2", log::Uuid(key), PBOpTypeToString(op));
  if (op == PB_OP_CLEAR) {
    DeleteNode(NODE_LOG_SWITCH_CONFIG, key, update);
  } else if (op == PB_OP_SET) {
    // The lookup decides between insert and update. The pointer is used while the lock is held and
    // is not kept afterwards.
    if (const DemuxNode* node = _nodeTable.Find(NODE_LOG_SWITCH_CONFIG, key)) {
      UpdateLogSwitchNode(*node, msg, update);
    } else {
      InsertLogSwitchNode(NODE_LOG_SWITCH_CONFIG, key, msg, update);
    }
  }
}

void Demux::DemuxLogSwitchPort(const Update& update, const db::LogSwitchPortConfigMsg& msg,
                               const db::LogSwitchPortConfigOpMsg& opMsg) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  const uint32_t op = OpCode(opMsg.op());
  HAVLO_LOG(kLogInfo, "Demux: Demux logical switch port with id %1 op %2", log::Uuid(key), PBOpTypeToString(op));
  if (op == PB_OP_CLEAR) {
    // The records of the port and of its VIF go while the VIF is still known.
    DeleteNode(NODE_LOG_SWITCH_PORT_CONFIG, key, update);
    auto vif = _vifAttachments.find(key);
    if (vif != _vifAttachments.end()) {
      HAVLO_LOG(kLogInfo, "Demux: Delete vif attachment: Logical switch port id %1", log::Uuid(key));
      _vifAttachments.erase(vif);
    }
    return;
  }
  // Clear has returned above, so any operation other than set ends here with the table and the
  // attachments unchanged.
  if (op != PB_OP_SET) return;
  // Null means that the port carries no VIF.
  const std::string* vif = DemuxInnerKeys::VifAttachmentOf(msg);
  const DemuxNode* node = _nodeTable.Find(NODE_LOG_SWITCH_PORT_CONFIG, key);
  if (node == nullptr) {
    // The attachment is recorded before the node goes in, so it is already known when the port's
    // records are generated.
    if (vif != nullptr) SetVifAttachment(key, *vif);
    InsertLogSwitchPortNode(NODE_LOG_SWITCH_PORT_CONFIG, key, msg, update);
    return;
  }
  // This must precede the update. It clears the old VIF's record in the vdbs the port has now and
  // records the new VIF, which the update then writes. In the other order the update would still
  // see the old VIF.
  FollowVifAttachment(*node, vif);
  UpdateLogSwitchPortNode(*node, msg, update);
}

void Demux::SetVifAttachment(const std::string& port, const std::string& vif) {
  HAVLO_LOG(kLogInfo, "Demux: Logical switch port id %1 has vif attachment id %2", log::Uuid(port), log::Text(vif));
  // Assignment through the index overwrites an earlier entry, so a port has at most one VIF at a
  // time.
  _vifAttachments[port] = vif;
}

// Brings the stored attachment in line with the port's new message. Going from A to B clears A and
// stores B, going from A to none clears A, and going from none to B just stores B.
void Demux::FollowVifAttachment(const DemuxNode& port, const std::string* vif) {
  auto held = _vifAttachments.find(port.id);
  const bool had = held != _vifAttachments.end();
  if (!had && vif == nullptr) return;
  // The same VIF as before needs no clear, which would otherwise remove a record that is still in
  // use.
  if (had && vif != nullptr && held->second == *vif) return;
  if (had) {
    // The old id is read from the map entry, so the clear has to be generated before the entry is
    // erased.
    GenerateSmartnicDemuxMsgForVif(held->second, port.vdbs, PB_OP_CLEAR);
    _vifAttachments.erase(held);
  }
  // The port's update writes the new VIF's record with its own.
  if (vif != nullptr) SetVifAttachment(port.id, *vif);
}

void Demux::DemuxDaVif(const Update& update, const db::DaVifMsg& msg, const db::DaVifOpMsg& opMsg) {
  xal::LockGuard lock(_mutex);
  // This id is already a string and serves as the key directly, without the serialization used for
  // switches and ports.
  const std::string& key = msg.id();
  const uint32_t op = OpCode(opMsg.op());
  if (op == PB_OP_CLEAR) {
    DeleteNode(NODE_DA_VIF, key, update);
  } else if (op == PB_OP_SET) {
    if (const DemuxNode* node = _nodeTable.Find(NODE_DA_VIF, key)) {
      RewriteLeafNode(*node, update.object_body(), update);
    } else {
      // The parent key is the record's own id, so it stays the same across sets and the branch
      // above needs to rewrite the body alone.
      AddLeafNode(NODE_DA_VIF, key, {{NODE_LOG_SWITCH_PORT_CONFIG, key}}, update);
    }
  }
}

void Demux::InsertVtepGroupNode(DemuxNodeType type, const std::string& id, const db::VtepGroupMsg& msg,
                                const Update& update) {
  // The transport zone id is the key of the host switch parent. A group without a zone is stored
  // with no parent.
  if (msg.has_transport_zone_id()) {
    AddLeafNode(type, id, {{NODE_HOST_SWITCH, msg.transport_zone_id().SerializeAsString()}}, update);
  } else {
    AddLeafNode(type, id, {}, update);
  }
}

void Demux::DemuxVtepGroup(const Update& update, const db::VtepGroupMsg& msg, const db::VtepGroupOpMsg& opMsg) {
  xal::LockGuard lock(_mutex);
  // Groups are keyed by their label in decimal, so label 42 becomes "42". The key is readable as
  // it is and is logged without log::Uuid.
  const std::string key = std::to_string(msg.label());
  const uint32_t op = OpCode(opMsg.op());
  HAVLO_LOG(kLogInfo, "Demux: Demux vtep group with id %1 op %2", key, PBOpTypeToString(op));
  if (op == PB_OP_CLEAR) {
    DeleteNode(NODE_VTEP_GROUP, key, update);
  } else if (op == PB_OP_SET) {
    if (const DemuxNode* node = _nodeTable.Find(NODE_VTEP_GROUP, key)) {
      RewriteLeafNode(*node, update.object_body(), update);
    } else {
      InsertVtepGroupNode(NODE_VTEP_GROUP, key, msg, update);
    }
  }
}

}  // namespace Havlo
