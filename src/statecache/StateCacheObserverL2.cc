// The runtime-state write-back of the L2 half: the node's own logical-switch state (25) and
// routing-domain VTEPs (26). Each value is one element of a list part of the database object, so
// property records become APPEND and REMOVE patches. Requests for the routing domain with the
// zero id are handed over after all others of the call.
#include "cairndb/CairndbClient.h"
#include "cairndb/CardRuntime.h"
#include "cairndb/decoder/L2Types.h"
#include "platform/cairndb/Requests.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheObserver.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Adds the one entry parsed from value and its element operation.
template <class Entry, class EntryOp>
void AddElement(const std::string& value, db::OpMsg::Type op, google::protobuf::RepeatedPtrField<Entry>* entries,
                google::protobuf::RepeatedPtrField<EntryOp>* ops) {
  (void)entries->Add()->ParseFromString(value);
  ops->Add()->mutable_op()->set_op(op);
}

// The logical-switch state request of one record.
db::ModifyRequestMsg LogSwitchStateRequest(const CairnDBUpdateMsg& r, uint32_t vdb, const std::string& idText) {
  db::LogSwitchStateMsg state;
  (void)state.mutable_id()->ParseFromString(r.objectId);
  if (r.propertyValue.empty() && r.operation == OPERATION_UPDATE) {
    HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare LOG_SWITCH_STATE Put object (id %1)", idText);
    return xal::cairndb::PutRequest(state, {vdb});
  }
  if (r.propertyType == 0 && r.operation == OPERATION_DELETE) {
    HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare LOG_SWITCH_STATE Delete object (id %1)", idText);
    return xal::cairndb::DeleteRequest(state, {vdb});
  }
  const bool append = r.operation == OPERATION_UPDATE;
  const db::OpMsg::Type op = append ? db::OpMsg::APPEND : db::OpMsg::REMOVE;
  db::LogSwitchStateOpMsg ops;
  switch (r.propertyType) {
    case L2::L2_VTEP:
      AddElement(r.propertyValue, op, state.mutable_vtep_entries(), ops.mutable_vtep_entries());
      HAVLO_LOG(kLogDebug,
                append ? "StateCacheObserver: prepare LOG_SWITCH_STATE Patch object (id %1) APPEND L2_VTEP"
                       : "StateCacheObserver: prepare LOG_SWITCH_STATE Patch object (id %1) REMOVE L2_VTEP",
                idText);
      break;
    case L2::L2_VM_IP:
      AddElement(r.propertyValue, op, state.mutable_ip_entries(), ops.mutable_ip_entries());
      HAVLO_LOG(kLogDebug,
                append ? "StateCacheObserver: prepare LOG_SWITCH_STATE Patch object (id %1) APPEND L2_VM_IP"
                       : "StateCacheObserver: prepare LOG_SWITCH_STATE Patch object (id %1) REMOVE L2_VM_IP",
                idText);
      break;
    case L2::L2_VM_MAC:
      AddElement(r.propertyValue, op, state.mutable_mac_entries(), ops.mutable_mac_entries());
      HAVLO_LOG(kLogDebug,
                append ? "StateCacheObserver: prepare LOG_SWITCH_STATE Patch object (id %1) APPEND L2_VM_MAC"
                       : "StateCacheObserver: prepare LOG_SWITCH_STATE Patch object (id %1) REMOVE L2_VM_MAC",
                idText);
      break;
    default:
      break;
  }
  HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare LOG_SWITCH_STATE Patch object  (id %1)", idText);
  return xal::cairndb::PatchRequest(ops, state, {vdb});
}

// The routing-domain VTEP request of one record; a property record is a VTEP whatever its type.
db::ModifyRequestMsg RoutingDomainVtepRequest(const CairnDBUpdateMsg& r, uint32_t vdb, const std::string& idText) {
  db::RoutingDomainVtepMsg vteps;
  (void)vteps.mutable_id()->ParseFromString(r.objectId);
  if (r.propertyValue.empty() && r.operation == OPERATION_UPDATE) {
    HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare ROUTING_DOMAIN_VTEP Put object (id %1)", idText);
    return xal::cairndb::PutRequest(vteps, {vdb});
  }
  if (r.propertyType == 0 && r.operation == OPERATION_DELETE) {
    HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare ROUTING_DOMAIN_VTEP Delete object (id %1)", idText);
    return xal::cairndb::DeleteRequest(vteps, {vdb});
  }
  const bool append = r.operation == OPERATION_UPDATE;
  db::RoutingDomainVtepOpMsg ops;
  AddElement(r.propertyValue, append ? db::OpMsg::APPEND : db::OpMsg::REMOVE, vteps.mutable_vtep_entries(),
             ops.mutable_vtep_entries());
  HAVLO_LOG(kLogDebug,
            append ? "StateCacheObserver: prepare ROUTING_DOMAIN_VTEP Patch object (id %1) APPEND L2_VTEP"
                   : "StateCacheObserver: prepare ROUTING_DOMAIN_VTEP Patch object (id %1) REMOVE L2_VTEP",
            idText);
  return xal::cairndb::PatchRequest(ops, vteps, {vdb});
}

bool IsZeroUuid(const std::string& objectId) {
  db::UuidMsg id;
  (void)id.ParseFromString(objectId);
  return id.hi() == 0 && id.lo() == 0;
}

}  // namespace

int StateCacheObserver::ProcessL2RuntimeStateUpdate(Records& updates, bool isFullSync) {
  if (updates.empty() && !isFullSync) return 0;
  client_->FullsyncWithDpDone(isFullSync, kRuntimeKindL2);
  const uint32_t vdb = client_->GetMainVdbId();
  if (vdb == 0) {
    HAVLO_LOG(kLogWarn, "StateCacheObserver: Failed to get VDB ID when processing L2 runtime message.");
    return 0;
  }

  std::list<db::ModifyRequestMsg> requests;
  std::list<db::ModifyRequestMsg> zeroDomain;
  if (isFullSync) {
    requests.push_back(xal::cairndb::FlushRequest(L2::LOG_SWITCH_STATE, {vdb}));
    HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare LOG_SWITCH_STATE Flush object");
    requests.push_back(xal::cairndb::FlushRequest(L2::ROUTING_DOMAIN_VTEP, {vdb}));
    HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare ROUTING_DOMAIN_VTEP Flush object");
  }
  for (const CairnDBUpdateMsg& r : updates) {
    const std::string idText = UuidBytesToString(r.objectId);
    if (r.objectType == L2::LOG_SWITCH_STATE) {
      requests.push_back(LogSwitchStateRequest(r, vdb, idText));
      Dump(requests.back());
    } else if (r.objectType == L2::ROUTING_DOMAIN_VTEP) {
      std::list<db::ModifyRequestMsg>& list = IsZeroUuid(r.objectId) ? zeroDomain : requests;
      list.push_back(RoutingDomainVtepRequest(r, vdb, idText));
      Dump(list.back());
    } else {
      // Only the two runtime types have a table in the database (an id-less removal of a
      // forwarding table that had no object entry comes with type 0).
      HAVLO_LOG(kLogDebug, "StateCacheObserver: skip L2 runtime record of object type %1 (id %2)", r.objectType,
                idText);
    }
  }
  client_->WriteRuntimeMessages(isFullSync, kRuntimeKindL2, requests, zeroDomain);
  HAVLO_LOG(kLogDebug, "StateCacheObserver: write local l2 to CairnDB");
  return 0;
}

}  // namespace Havlo
