// Entity group relations (type 130): the switch ports that joined or left a group for the config
// cache, and the relation as received for the firewall and load balancer; DA VIFs (type 56):
// one record with the VIF's address bindings.
#include <unordered_set>
#include <vector>

#include "cairndb/decoder/ConfigDecoding.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "tables/NameTables.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint32_t kLspGroup = 1;  // entity group type of switch-port groups

void AppendMember(const std::string& relationId, uint32_t operation, const std::string& member, UpdateRecordList& out) {
  out.emplace_back(ObjType::ENTITY_GROUP_RELATION, relationId, operation, Prop::CONTAINER_LOGICAL_SWITCH_PORT, member);
}

}  // namespace

void Decoder::DecodeEntityGroupRelation(const Update& update, db::EntityGroupRelationMsg& object,
                                        db::EntityGroupRelationOpMsg& op, Records& out) {
  ParseUpdateBodies(update, object, op);
  db::EntityGroupRelationMsg old;
  const bool hasOld = ParseOldObjectBody(update, old);
  const uint32_t dbOperation = DatabaseOperation(op);
  const std::string id = SerializedId(object.id());
  LogConfigReceipt("EntityGroupRelationMsg", dbOperation, UuidBytesToString(id), object);
  if (old.has_id()) {
    HAVLO_LOG(kLogDebug, "Decoder: Received EntityGroupRelationMsg old msg: %1", MessageLogText(old));
  }
  // The new object decides, also for CLEAR.
  if (!object.has_entity_group_type() || object.entity_group_type() != kLspGroup) {
    HAVLO_LOG(kLogDebug, "Decoder: Skip non-LSP EntityGroupRelationMsg");
    return;
  }
  if (dbOperation == PB_OP_CLEAR) {
    if (!hasOld) return;
    for (const db::UuidMsg& member : old.members()) AppendMember(id, OPERATION_DELETE, member.SerializeAsString(), out);
    return;
  }
  if (dbOperation != PB_OP_SET) return;
  // Members that stay match one old occurrence each; what is left of the old ones went away.
  // Both groups keep the order of their relation, removals first.
  std::vector<std::string> oldOrder;
  std::unordered_set<std::string> remaining;
  for (const db::UuidMsg& member : old.members()) {
    std::string bytes = member.SerializeAsString();
    if (remaining.insert(bytes).second) oldOrder.push_back(std::move(bytes));
  }
  std::vector<std::string> joined;
  std::unordered_set<std::string> joinedSet;
  for (const db::UuidMsg& member : object.members()) {
    std::string bytes = member.SerializeAsString();
    if (remaining.erase(bytes) != 0) continue;
    if (joinedSet.insert(bytes).second) joined.push_back(std::move(bytes));
  }
  for (const std::string& member : oldOrder) {
    if (remaining.count(member) != 0) AppendMember(id, OPERATION_DELETE, member, out);
  }
  for (const std::string& member : joined) AppendMember(id, OPERATION_UPDATE, member, out);
}

void Decoder::DecodeEntityGroupRelationClear(const Update& update, Records& out) {
  db::EntityGroupRelationMsg object;
  db::EntityGroupRelationOpMsg op;
  ParseUpdateBodies(update, object, op);
  // Relations of every kind reach the firewall and the load balancer.
  EmitBodyAsReceived(ObjType::ENTITY_GROUP_RELATION, SerializedId(object.id()), update, "EntityGroupRelationMsg",
                     DatabaseOperation(op), {}, out);
}

void Decoder::DecodeDaVifMsg(const Update& update, db::DaVifMsg& object, db::DaVifOpMsg& op, Records& out) {
  DecoderSpan span("DecodeDaVifMsg", DecoderTrace::kSpanContext);
  ParseUpdateBodies(update, object, op);
  const uint32_t dbOperation = DatabaseOperation(op);
  const std::string& id = object.id();  // already a serialised uuid
  db::UuidMsg vif;
  (void)vif.ParseFromString(id);
  span.TagId(LogFieldKey::kVif, vif);
  LogConfigReceipt("DA_VIF", dbOperation, UuidBytesToString(id), object);
  const std::string spanContext = span.SpanContextOf(update);
  span.TagOperation(dbOperation);

  db::DaVifMsg value;
  value.set_id(id);
  uint32_t operation = OPERATION_DELETE;
  if (dbOperation == PB_OP_CLEAR) {
    HAVLO_LOG(kLogDebug, "Decoder: Received DA_VIF msg with CLEAR op");
  } else if (dbOperation == PB_OP_SET) {
    if (object.bindings_size() == 0) {
      HAVLO_LOG(kLogDebug, "Decoder: Received DA_VIF msg with no bindings");
    } else {
      HAVLO_LOG(kLogDebug, "Decoder: Received DA_VIF msg with bindings size %1", object.bindings_size());
      *value.mutable_bindings() = object.bindings();
      operation = OPERATION_UPDATE;
    }
  } else {
    return;
  }
  out.emplace_back(ObjType::DA_VIF, id, operation, Prop::DA_VIF, value.SerializeAsString(), spanContext);
}

}  // namespace Havlo
