// The handlers of group membership: entity group relations of switch and router ports, and NSG
// membership statuses of switch ports. Relations of other entities are global objects.
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

namespace {

constexpr uint32_t kEntityLsp = 1;
constexpr uint32_t kEntityLrp = 2;

}  // namespace

void Demux::DemuxEntityGroupRelation(const Update& update, const db::EntityGroupRelationMsg& msg,
                                     const db::EntityGroupRelationOpMsg& opMsg) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  const uint32_t op = OpCode(opMsg.op());
  HAVLO_LOG(kLogInfo, "Demux: Demux entity group relation with id %1 op %2", log::Uuid(key), PBOpTypeToString(op));
  if (op == PB_OP_CLEAR) {
    DeleteNode(NODE_ENTITY_GROUP_RELATION, key, update);
    // A relation of another entity went to every card vdb as a global object: its CLEAR goes
    // the same way (a CLEAR carries the key only, so the stored object tells).
    if (_genericTable.get<0>().count(std::make_tuple(static_cast<int32_t>(ObjType::ENTITY_GROUP_RELATION), key)) != 0) {
      DemuxGeneric(ObjType::ENTITY_GROUP_RELATION, PB_OP_CLEAR, key, update);
    }
    return;
  }
  if (op != PB_OP_SET) return;
  if (!msg.has_entity_group_type()) {
    HAVLO_LOG(kLogInfo, "Demux: There is no entity type");
    return;
  }
  const uint32_t entity = msg.entity_group_type();
  if (entity != kEntityLsp && entity != kEntityLrp) {
    HAVLO_LOG(kLogInfo, "Demux: Entity group type %1 is not LSP or LRP", entity);
    DemuxGeneric(ObjType::ENTITY_GROUP_RELATION, PB_OP_SET, key, update);
    return;
  }
  if (const DemuxNode* node = _nodeTable.Find(NODE_ENTITY_GROUP_RELATION, key)) {
    RewriteLeafNode(*node, update.object_body(), update);
    return;
  }
  const DemuxNodeType port = entity == kEntityLsp ? NODE_LOG_SWITCH_PORT_CONFIG : NODE_LOG_ROUTER_PORT_CONFIG;
  AddLeafNode(NODE_ENTITY_GROUP_RELATION, key, {{port, key}}, update);
}

void Demux::DemuxNsgMembershipStatus(const Update& update, const db::NsgMembershipStatusMsg& msg,
                                     const db::NsgMembershipStatusOpMsg& opMsg) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  const std::string lspKey = msg.lsp_id().SerializeAsString();
  const uint32_t op = OpCode(opMsg.op());
  HAVLO_LOG(kLogInfo, "Demux: Demux NSG_MEMBERSHIP_STATUS with id %1, LSP id %2, op %3", log::Uuid(key),
            log::Uuid(lspKey), PBOpTypeToString(op));
  if (op == PB_OP_CLEAR) {
    DeleteNode(NODE_NSG_MEMBERSHIP_STATUS, key, update);
  } else if (op == PB_OP_SET) {
    // The parent key is the LSP of the first SET; later SETs rewrite the status in place.
    if (const DemuxNode* node = _nodeTable.Find(NODE_NSG_MEMBERSHIP_STATUS, key)) {
      RewriteLeafNode(*node, update.object_body(), update);
    } else {
      AddLeafNode(NODE_NSG_MEMBERSHIP_STATUS, key, {{NODE_LOG_SWITCH_PORT_CONFIG, lspKey}}, update);
    }
  }
}

}  // namespace Havlo
