// The handlers of the routing objects: routers and router ports (inner nodes), router FIBs and
// ARP tables (set whole or property by property), multicast static routes, and the objects that
// routers and router ports reference by id (multicast configurations, DAD states and requests,
// prefix lists, DAD and NDRA profiles).
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/L3Types.h"
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "smartnic/DemuxInternal.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

namespace {

// The parent key of an optional field (absent: none).
template <class M>
std::optional<std::string> FieldKey(bool present, const M& field) {
  // No value means that there is no parent at all, which differs from a present field that
  // serializes to an empty string.
  if (!present) return std::nullopt;
  return field.SerializeAsString();
}

// An optional message field from one record: cleared when the record removes its current
// value, replaced by the record's value otherwise.
template <class M, class Clear, class Mutable>
void ApplyField(const CairnDBUpdateMsg& record, bool present, const M& field, Clear clear, Mutable mut) {
  // The comparison is made on serialized bytes. If the field holds B and the record removes A, the
  // field stays, so a late removal cannot wipe a newer value.
  if (record.operation == OPERATION_REMOVE) {
    // An absent field counts as its default message.
    if (record.propertyValue == (present ? field.SerializeAsString() : M().SerializeAsString())) clear();
    return;
  }
  M parsed;
  // Parsing into a temporary keeps the old value when the bytes are malformed. The field's mutable
  // accessor is called after success alone, because calling it would mark an absent field present.
  if (parsed.ParseFromString(record.propertyValue)) *mut() = parsed;
}

}  // namespace
// ---- Routers and router ports ----

void Demux::InsertLogRouterNode(DemuxNodeType type, const std::string& key, const db::LogRouterConfigMsg& msg,
                                const Update& update) {
  // The part specific to routers is deriving the inner keys from the message. The insertion itself
  // is shared with router ports, switches and switch ports.
  InsertInnerNode(type, key, DemuxInnerKeys::Of(msg, key), "Demux: Insert logical router node with id %1", update);
}

void Demux::UpdateLogRouterNode(const DemuxNode& node, const db::LogRouterConfigMsg& msg, const Update& update) {
  // The caller found this node under the message's own key, so node.id can stand in for that key
  // here.
  UpdateInnerNode(node, DemuxInnerKeys::Of(msg, node.id), "Demux: Demux update logical router with id %1", update);
}

void Demux::InsertLogRouterPortNode(DemuxNodeType type, const std::string& key, const db::LogRouterPortConfigMsg& msg,
                                    const Update& update) {
  InsertInnerNode(type, key, DemuxInnerKeys::Of(msg, key), "Demux: Insert logical router port node with id %1",
                  update);
}

void Demux::UpdateLogRouterPortNode(const DemuxNode& node, const db::LogRouterPortConfigMsg& msg,
                                    const Update& update) {
  UpdateInnerNode(node, DemuxInnerKeys::Of(msg, node.id), "Demux: Demux update logical router port with id %1",
                  update);
}

void Demux::DemuxLogRouter(const Update& update, const db::LogRouterConfigMsg& msg,
                           const db::LogRouterConfigOpMsg& opMsg) {
  // The lock covers both the lookup and the change, so the node pointer found below cannot be
  // invalidated in between by another handler that takes the same lock.
  xal::LockGuard lock(_mutex);
  // The table key is the serialized id message, which is binary. That is why the log lines pass it
  // through log::Uuid.
  const std::string key = msg.id().SerializeAsString();
  const uint32_t op = OpCode(opMsg.op());
  HAVLO_LOG(kLogInfo, "Demux: Demux logical router with id %1 op %2", log::Uuid(key), PBOpTypeToString(op));
  if (op == PB_OP_CLEAR) {
    DeleteNode(NODE_LOG_ROUTER_CONFIG, key, update);
  } else if (op == PB_OP_SET) {
    // A set carries the whole object, so the lookup alone decides between insert and update, and a
    // repeated set takes the update path. Operations other than set and clear are logged and have
    // no further effect.
    if (const DemuxNode* node = _nodeTable.Find(NODE_LOG_ROUTER_CONFIG, key)) {
      UpdateLogRouterNode(*node, msg, update);
    } else {
      InsertLogRouterNode(NODE_LOG_ROUTER_CONFIG, key, msg, update);
    }
  }
}

void Demux::DemuxLogRouterPort(const Update& update, const db::LogRouterPortConfigMsg& msg,
                               const db::LogRouterPortConfigOpMsg& opMsg) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  const uint32_t op = OpCode(opMsg.op());
  HAVLO_LOG(kLogInfo, "Demux: Demux logical router port with id %1 op %2", log::Uuid(key), PBOpTypeToString(op));
  if (op == PB_OP_CLEAR) {
    DeleteNode(NODE_LOG_ROUTER_PORT_CONFIG, key, update);
  } else if (op == PB_OP_SET) {
    // Ports are looked up under their own node type, so a port and a router with equal ids remain
    // separate nodes.
    if (const DemuxNode* node = _nodeTable.Find(NODE_LOG_ROUTER_PORT_CONFIG, key)) {
      UpdateLogRouterPortNode(*node, msg, update);
    } else {
      InsertLogRouterPortNode(NODE_LOG_ROUTER_PORT_CONFIG, key, msg, update);
    }
  }
}

// ---- Leaves ----

void Demux::SetFieldLeaf(DemuxNodeType type, const std::string& key, DemuxNodeType parentType,
                         const std::optional<std::string>& parentKey, const Update& update) {
  // For leaves whose parent id is a field of the message and may therefore differ from one set to
  // the next. Callers hold the lock.
  const DemuxNode* node = _nodeTable.Find(type, key);
  if (node == nullptr) {
    std::vector<std::pair<DemuxNodeType, std::string>> parents;
    // Without a parent key the leaf is still stored, with an empty parent list.
    if (parentKey) parents.emplace_back(parentType, *parentKey);
    AddLeafNode(type, key, parents, update);
    return;
  }
  // An empty string tells UpdateNodePkey that the leaf now has no parent, so a set that drops the
  // field also drops the link. The node is used again on the next line and must survive this call.
  UpdateNodePkey(*node, parentType, parentKey.value_or(std::string()), update);
  RewriteLeafNode(*node, update.object_body(), update);
}

void Demux::SetReferencedLeaf(DemuxNodeType type, const std::string& key, std::initializer_list<DemuxNodeType> parentTypes,
                              const Update& update) {
  // The parent key is the leaf's own key and cannot change while the leaf exists, so a later set
  // has just the body to rewrite.
  if (const DemuxNode* node = _nodeTable.Find(type, key)) {
    RewriteLeafNode(*node, update.object_body(), update);
    return;
  }
  std::vector<std::pair<DemuxNodeType, std::string>> parents;
  // Each parent type gets an entry with the same key. An NDRA profile with id P is thus linked
  // under P for routers and again under P for router ports.
  for (DemuxNodeType parentType : parentTypes) parents.emplace_back(parentType, key);
  AddLeafNode(type, key, parents, update);
}

// Takes the lock itself, which is why the handlers that delegate to it do not. The text in
// firstLine needs two placeholders, %1 for the id and %2 for the operation.
void Demux::HandleReferencedLeaf(const char* firstLine, DemuxNodeType type, const std::string& key, uint32_t op,
                                 std::initializer_list<DemuxNodeType> parentTypes, const Update& update) {
  xal::LockGuard lock(_mutex);
  HAVLO_LOG(kLogInfo, firstLine, log::Uuid(key), PBOpTypeToString(op));
  if (op == PB_OP_CLEAR) {
    DeleteNode(type, key, update);
  } else if (op == PB_OP_SET) {
    SetReferencedLeaf(type, key, parentTypes, update);
  }
}

void Demux::DemuxMulticastStaticRoute(const Update& update, const db::MulticastStaticRouteMsg& msg,
                                      const db::MulticastStaticRouteOpMsg& opMsg) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  const uint32_t op = OpCode(opMsg.op());
  HAVLO_LOG(kLogInfo, "Demux: Demux multicast static route with id %1 op %2", log::Uuid(key), PBOpTypeToString(op));
  if (op == PB_OP_CLEAR) {
    DeleteNode(NODE_MULTICAST_STATIC_ROUTE, key, update);
  } else if (op == PB_OP_SET) {
    // The router is named by a field of the route, not by the route's own id, so a set can move
    // the route from one router to another. This is why SetFieldLeaf is used and not
    // SetReferencedLeaf.
    SetFieldLeaf(NODE_MULTICAST_STATIC_ROUTE, key, NODE_LOG_ROUTER_CONFIG,
                 FieldKey(msg.has_log_router_id(), msg.log_router_id()), update);
  }
}

// Router ports list the ids of the prefix lists their routing policies use: a prefix list hangs
// from the ports that reference its own id.
void Demux::DemuxPrefixList(const Update& update, const db::PrefixListMsg& msg, const db::PrefixListOpMsg& opMsg) {
  HandleReferencedLeaf("Demux: Demux prefix list with id %1 op %2", NODE_PREFIX_LIST, msg.id().SerializeAsString(),
                       OpCode(opMsg.op()), {NODE_LOG_ROUTER_PORT_CONFIG}, update);
}

void Demux::DemuxMulticastConfig(const Update& update, const db::MulticastConfigMsg& msg,
                                 const db::MulticastConfigOpMsg& opMsg) {
  // The link runs from the router to the configuration: the leaf is filed under its own id, and
  // the message is not searched for a router.
  HandleReferencedLeaf("Demux: Demux multicast config with id %1 op %2", NODE_MULTICAST_CONFIG,
                       msg.id().SerializeAsString(), OpCode(opMsg.op()), {NODE_LOG_ROUTER_CONFIG}, update);
}

void Demux::DemuxLogRouterPortFibDadState(const Update& update, const db::LogRouterPortFibDadStateMsg& msg,
                                          const db::LogRouterPortFibDadStateOpMsg& opMsg) {
  // Filed under router ports by the state's own id, so a set never has to move it.
  HandleReferencedLeaf("Demux: Demux logical router port fib dad state with id %1 op %2",
                       NODE_LOG_ROUTER_PORT_FIB_DAD_STATE, msg.id().SerializeAsString(), OpCode(opMsg.op()),
                       {NODE_LOG_ROUTER_PORT_CONFIG}, update);
}

void Demux::DemuxLogRouterPortDadRequest(const Update& update, const db::LogRouterPortDadRequestMsg& msg,
                                         const db::LogRouterPortDadRequestOpMsg& opMsg) {
  HandleReferencedLeaf("Demux: Demux logical router port dad request with id %1 op %2",
                       NODE_LOG_ROUTER_PORT_DAD_REQUEST, msg.id().SerializeAsString(), OpCode(opMsg.op()),
                       {NODE_LOG_ROUTER_PORT_CONFIG}, update);
}

void Demux::DemuxDadProfileConfig(const Update& update, const db::DadProfileConfigMsg& msg,
                                  const db::DadProfileConfigOpMsg& opMsg) {
  HandleReferencedLeaf("Demux: Demux dad profile config with id %1 op %2", NODE_DAD_PROFILE_CONFIG,
                       msg.id().SerializeAsString(), OpCode(opMsg.op()), {NODE_LOG_ROUTER_CONFIG}, update);
}

void Demux::DemuxNdraProfileConfig(const Update& update, const db::NdraProfileConfigMsg& msg,
                                   const db::NdraProfileConfigOpMsg& opMsg) {
  // Both routers and router ports can reference an NDRA profile, hence two parent types where the
  // DAD profile has one.
  HandleReferencedLeaf("Demux: Demux ndra profile config with id %1 op %2", NODE_NDRA_PROFILE_CONFIG,
                       msg.id().SerializeAsString(), OpCode(opMsg.op()),
                       {NODE_LOG_ROUTER_CONFIG, NODE_LOG_ROUTER_PORT_CONFIG}, update);
}

// ---- Router FIBs and ARP tables ----

void Demux::ApplyParentKeyRecord(const DemuxNode& node, DemuxNodeType parentType, const CairnDBUpdateMsg& record,
                                 const std::string& current, const char* removedLine, const char* addedLine,
                                 const std::function<void(const db::UuidMsg*)>& store, const Update& update) {
  if (record.operation == OPERATION_REMOVE) {
    // A removal counts only if it names the current parent. With parent A and the records add B,
    // remove A, the current parent is already B when the removal arrives, so the link to B is
    // kept.
    if (record.propertyValue != current) return;
    // A null id asks the callback to clear the field. The message copy and the node's parent key
    // must change together, or the stored body would name a different parent than the table does.
    store(nullptr);
    HAVLO_LOG(kLogInfo, removedLine);
    UpdateNodePkey(node, parentType, std::string(), update);
    return;
  }
  db::UuidMsg parsed;
  // A value that does not parse changes neither the message nor the parent link.
  if (!parsed.ParseFromString(record.propertyValue)) return;
  store(&parsed);
  HAVLO_LOG(kLogInfo, addedLine);
  UpdateNodePkey(node, parentType, record.propertyValue, update);
}

void Demux::DemuxLogRouterFib(const Update& update, const db::FibMsg& msg, const db::FibOpMsg& opMsg,
                              Records& records) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  HAVLO_LOG(kLogInfo, "Demux: Demux logical router fib with id %1", log::Uuid(key));
  // An operation on the id means that the FIB is set or cleared as a whole, and the records are
  // then not looked at. Otherwise the update changes single properties through the records.
  if (opMsg.has_id()) {
    SetOrClearTable(NODE_FIB, key, OpCode(opMsg.id().op()),
                    {"Demux: Demux add logical router fib with id %1", "Demux: Demux update logical router fib with id %1",
                     nullptr},
                    NODE_LOG_ROUTER_CONFIG, FieldKey(msg.has_router_id(), msg.router_id()), update);
    return;
  }
  const DemuxNode* node = _nodeTable.Find(NODE_FIB, key);
  // Records can only amend a FIB that is already stored. They do not create one, so the update is
  // dropped with an error line.
  if (node == nullptr) {
    HAVLO_LOG(kLogError, "Demux: Failed to find logical router fib with id %1", log::Uuid(key));
    return;
  }
  // The records are applied to a copy of the stored message, and the node's body stays unchanged
  // until the rewrite at the end.
  db::FibMsg fib;
  (void)fib.ParseFromString(node->message);
  // This edits the caller's list in place. It has to come before the loop so that pairs that
  // cancel out are never applied.
  MergeRepeatedMessages(records);
  for (const CairnDBUpdateMsg& record : records) {
    switch (record.propertyType) {
      case L3::L3_FIB_ROUTER_ID:
        // The parent link changes at once, while the new router id reaches the stored body with
        // the final rewrite. The current id is serialized afresh for each record, so it reflects
        // the records before it. The cast to void in the callback gives both arms of the
        // conditional the same type.
        ApplyParentKeyRecord(*node, NODE_LOG_ROUTER_CONFIG, record,
                             fib.has_router_id() ? fib.router_id().SerializeAsString() : std::string(),
                             "Demux: Demux logical router fib, remove old pkey.",
                             "Demux: Demux logical router fib, add new pkey.",
                             [&](const db::UuidMsg* id) { id ? void(*fib.mutable_router_id() = *id) : fib.clear_router_id(); },
                             update);
        break;
      case L3::L3_FIB_IP_PREFIX:
        ApplyField(record, fib.has_prefix(), fib.prefix(), [&] { fib.clear_prefix(); }, [&] { return fib.mutable_prefix(); });
        break;
      case L3::L3_FIB_NEXT_HOP:
        // Next hops are a repeated field, so one record concerns one element of the list and must
        // not replace the whole field as ApplyField would.
        ApplyListRecord(*fib.mutable_next_hops(), record, OPERATION_REMOVE, nullptr);
        break;
      case L3::L3_FIB_ROUTE_SCOPE:
        ApplyField(record, fib.has_route_scope(), fib.route_scope(), [&] { fib.clear_route_scope(); },
                   [&] { return fib.mutable_route_scope(); });
        break;
      // An unknown property is logged and skipped; the records after it are still applied.
      default:
        HAVLO_LOG(kLogWarn, "Demux: Demux logical router fib with invalide type %1", record.propertyType);
    }
  }
  // One rewrite covers all records, so an update with five next hops writes the FIB once. It also
  // happens when merging has emptied the list.
  RewriteLeafNode(*node, fib.SerializeAsString(), update);
}

void Demux::DemuxArpTable(const Update& update, const db::ArpTableConfigMsg& msg, const db::ArpTableConfigOpMsg& opMsg,
                          Records& records) {
  xal::LockGuard lock(_mutex);
  const std::string key = msg.id().SerializeAsString();
  HAVLO_LOG(kLogInfo, "Demux: Demux arp table with id %1", log::Uuid(key));
  // As with FIBs, an operation on the id replaces or clears the whole table, here with a router
  // port as the parent.
  if (opMsg.has_id()) {
    SetOrClearTable(NODE_ARP_TABLE_CONFIG, key, OpCode(opMsg.id().op()),
                    {"Demux: Demux add arp table with id %1", "Demux: Demux update arp table with id %1", nullptr},
                    NODE_LOG_ROUTER_PORT_CONFIG, FieldKey(msg.has_router_port_id(), msg.router_port_id()), update);
    return;
  }
  const DemuxNode* node = _nodeTable.Find(NODE_ARP_TABLE_CONFIG, key);
  // The entries cannot be applied without a stored table to start from, so the records are
  // dropped.
  if (node == nullptr) {
    HAVLO_LOG(kLogError, "Demux: Failed to find arp table with id %1", log::Uuid(key));
    return;
  }
  db::ArpTableConfigMsg table;
  (void)table.ParseFromString(node->message);
  MergeRepeatedMessages(records);
  for (const CairnDBUpdateMsg& record : records) {
    switch (record.propertyType) {
      case L3::L3_ARP_ROUTER_PORT_ID:
        // Moves the table between router ports. A removal that names a port other than the current
        // one is ignored, so the order of the add and remove records does not cost the table its
        // new parent.
        ApplyParentKeyRecord(
            *node, NODE_LOG_ROUTER_PORT_CONFIG, record,
            table.has_router_port_id() ? table.router_port_id().SerializeAsString() : std::string(),
            "Demux: Demux arp table, remove old pkey.", "Demux: Demux arp table, add new pkey.",
            [&](const db::UuidMsg* id) { id ? void(*table.mutable_router_port_id() = *id) : table.clear_router_port_id(); },
            update);
        break;
      case L3::L3_ARP_ENTRY:
        // Each record adds or removes a single entry, and the other entries of the table are kept.
        ApplyListRecord(*table.mutable_entries(), record, OPERATION_REMOVE, nullptr);
        break;
      default:
        HAVLO_LOG(kLogWarn, "Demux: Demux arp table with invalide type %1", record.propertyType);
    }
  }
  // Writes the body after the last record, so the router port id and the entries changed by the
  // same update are stored together.
  RewriteLeafNode(*node, table.SerializeAsString(), update);
}

}  // namespace Havlo
