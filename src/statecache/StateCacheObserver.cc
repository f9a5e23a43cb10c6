// The runtime-state write-back: registration, the request shapes both halves share, and the
// config half (VIF state and live-migration status).
#include "statecache/StateCacheObserver.h"

#include <string_view>

#include "cairndb/CairndbClient.h"
#include "cairndb/CardRuntime.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "link/MessageLogText.h"
#include "platform/cairndb/Requests.h"
#include "platform/wft/WorkflowUtil.h"
#include "runtime/Logger.h"
#include "runtime/Tracing.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheObserverRequests.h"
#include "tables/NameTables.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint32_t kVifState = ObjType::VIF_STATE;
constexpr uint32_t kTravantStatus = ObjType::TRAVANT_STATUS;
constexpr uint32_t kContainerVifKind = 3;  // the VIF kind IP discovery gives a container VIF

// The operation message of a VIF_STATE property patch: one part marked with op.
db::VifStateOpMsg VifStatePatchOp(const CairnDBUpdateMsg& r, db::OpMsg::Type op) {
  // Only the part named by the property type is marked, and the values themselves travel
  // separately in the patch's object. For example, a VIF_MAC record with SET yields one macs
  // element whose op is SET.
  db::VifStateOpMsg ops;
  switch (r.propertyType) {
    case Prop::VIF_IP_DISCOVEREDBINDING: {
      ops.add_discovered_bindings()->mutable_op()->set_op(op);
      if (op == db::OpMsg::SET) {
        // A binding of a container VIF also carries the VIF's kind, so vif_kind is marked too, or
        // the patch would write the binding without it. This is done for SET only: a CLEAR of the
        // binding leaves the stored kind alone.
        db::VifStateMsg state;
        (void)state.ParseFromString(r.propertyValue);
        if (state.has_vif_kind() && state.vif_kind() == kContainerVifKind) ops.mutable_vif_kind()->set_op(db::OpMsg::SET);
      }
      break;
    }
    case Prop::VIF_MAC:
      ops.add_macs()->mutable_op()->set_op(op);
      break;
    case Prop::VIF_FIXED_HW_MAC:
      ops.mutable_fixed_hw_mac()->mutable_op()->set_op(op);
      if (op == db::OpMsg::CLEAR) {
        HAVLO_LOG(kLogInfo, "StateCacheObserver: VIF_FIXED_HW_MAC is deleted for vif %1", Outside(r.objectId));
      }
      break;
    default:
      break;
  }
  return ops;
}

// The object of a VIF_STATE patch: the record's value as it came. A value that does not name
// the record's VIF gets its id, or the database would apply the patch to another object.
std::string VifPatchObject(const CairnDBUpdateMsg& r) {
  db::VifStateMsg value;
  // When the ids match, the original bytes are returned instead of a re-serialised copy. An empty
  // value, as a deletion may carry, has no id, so the result is a message holding just r.objectId.
  if (value.ParseFromString(r.propertyValue) && value.has_id() && value.id() == r.objectId) return r.propertyValue;
  value.set_id(r.objectId);
  return value.SerializeAsString();
}

// The current trace as a span context, when there is one.
bool TraceContext(db::SpanContextMsg* out) {
  // On false the caller must not use the message; ProcessConfigRuntimeStateUpdate then passes a
  // null span context on.
  if (!CurrentSpanContext(*out)) return false;
  HAVLO_LOG(kLogDebug,
            "StateCacheObserver: process VIF_STATE update with workflow tracing info: high trace id %1, low trace id "
            "%2, span id %3, parent id %4",
            out->trace_id_high(), out->trace_id_low(), out->span_id(), out->parent_span_id());
  return true;
}

void TagSpan(const char* operation, const std::string& vif) {
  xal::wft::WorkflowUtil::SetCurSpanTag(LogFieldKey::kOperation, std::string_view(operation));
  xal::wft::WorkflowUtil::SetCurSpanTag(LogFieldKey::kVif, std::string_view(vif));
}

}  // namespace

// Construction takes counted references but registers nothing, so no callback arrives before
// RegisterRuntimeCaches.
StateCacheObserver::StateCacheObserver(const boost::intrusive_ptr<CairndbClient>& client,
                                       const boost::intrusive_ptr<StateCacheConfigTable>& configTable,
                                       const boost::intrusive_ptr<StateCacheL2Table>& l2Table)
    : client_(client), configTable_(configTable), l2Table_(l2Table) {}

// The caches are released before the client (members go in reverse order).
StateCacheObserver::~StateCacheObserver() = default;

bool StateCacheObserver::RegisterRuntimeCaches() {
  // The same two type constants are used here, for the flushes and for sorting the records, so a
  // type added to one place needs the others as well. The cast picks the L2 base of this object,
  // which has two observer bases.
  const bool ok = configTable_->RegisterRuntimeStateObserver(kVifState, this) &&
                  configTable_->RegisterRuntimeStateObserver(kTravantStatus, this) &&
                  l2Table_->RegisterRuntimeStateObserver(static_cast<SCL2TableObserver*>(this));
  if (ok) {
    HAVLO_LOG(kLogInfo, "StateCacheObserver: registered config and l2 runtime cache");
  } else {
    HAVLO_LOG(kLogError, "StateCacheObserver: failed in registering runtime cache");
  }
  return ok;
}

bool StateCacheObserver::UnregisterRuntimeCaches() {
  // The config table is asked first, and the L2 table only when that succeeded; false therefore
  // can mean that the L2 registration was not touched.
  const bool ok = configTable_->UnregisterRuntimeStateObserver(this) &&
                  l2Table_->UnregisterRuntimeStateObserver(static_cast<SCL2TableObserver*>(this));
  if (ok) {
    HAVLO_LOG(kLogInfo, "StateCacheObserver: unregistered config and l2 runtime cache");
  } else {
    HAVLO_LOG(kLogError, "StateCacheObserver: failed in unregistering runtime cache");
  }
  return ok;
}

void StateCacheObserver::Dump(const db::ModifyRequestMsg& request) {
  HAVLO_LOG(kLogDebug, "StateCacheObserver: dump %1", MessageLogText(request));
}

// Empty because the interface demands an override, while this class registers for runtime state
// alone.
void StateCacheObserver::ProcessConfigDesiredStateUpdate(Records&, bool) {}

int StateCacheObserver::ProcessL2DesiredStateUpdate(Records&, bool) { return 0; }

void StateCacheObserver::ProcessConfigRuntimeStateUpdate(Records& updates, bool isFullSync) {
  // An empty full sync must go on: it still reports completion to the client and flushes both
  // types, which clears out objects the node no longer has.
  if (updates.empty() && !isFullSync) return;
  // The span is a named object so that it lasts until the function returns; a temporary would end
  // at once, before the tags below are set.
  const xal::wft::WorkflowUtil span("StateCacheObserver.ProcessConfigRuntimeStateUpdate", kSpanLevel);
  db::SpanContextMsg spanContext;
  const bool tracing = TraceContext(&spanContext);
  // With a null pointer WithSpanContext returns the request unchanged, so the branches below need
  // no separate untraced path.
  const db::SpanContextMsg* traced = tracing ? &spanContext : nullptr;

  // This comes before the vdb check, so the client hears of the full sync even when no main vdb
  // exists and nothing is written.
  client_->FullsyncWithDpDone(isFullSync, kRuntimeKindConfig);
  const uint32_t vdb = client_->GetMainVdbId();
  if (vdb == 0) {
    HAVLO_LOG(kLogWarn, "StateCacheObserver: Failed to get VDB ID when processing VIF_STATE message.");
    return;
  }

  // Each request is bytes once it is made: a full sync's hundred thousand are not held as messages.
  RuntimeWrites requests = client_->BeginRuntimeWrites();
  // The flushes go in ahead of the records. Added after them, they would remove the very objects
  // this call puts.
  if (isFullSync) {
    requests.Add(xal::cairndb::FlushRequest(kVifState, {vdb}));
    HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare VIF_STATE Flush object");
    requests.Add(xal::cairndb::FlushRequest(kTravantStatus, {vdb}));
    HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare TRAVANT_STATUS Flush object");
  }
  const auto add = [&](db::ModifyRequestMsg request) {
    // The dump has to precede the move, which leaves the request without dependable content.
    Dump(request);
    requests.Add(std::move(request));
  };
  for (const CairnDBUpdateMsg& r : updates) {
    // Both conditions are needed: a VIF_MAC record with an empty value is still a property patch,
    // not an object put.
    const bool objectAdd = r.propertyType == 0 && r.propertyValue.empty();
    if (r.objectType == kVifState) {
      // Put and delete carry the id alone; the properties of a new object arrive as records of
      // their own and become patches.
      db::VifStateMsg key;
      key.set_id(r.objectId);
      if (r.operation == OPERATION_UPDATE && objectAdd) {
        HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare VIF_STATE Put object (id %1)", Outside(r.objectId));
        if (tracing) TagSpan("PUT", r.objectId);
        add(WithSpanContext(xal::cairndb::PutRequest(key, {vdb}), traced));
      } else if (r.operation == OPERATION_UPDATE) {
        HAVLO_LOG(kLogDebug, "StateCacheObserver: prepare VIF_STATE Patch object (id %1) property SET",
                  Outside(r.objectId));
        if (tracing) TagSpan("SET", r.objectId);
        // The empty VifStateMsg only tells the patch its object type. PatchWithObjectBytes then
        // replaces the body with the bytes from VifPatchObject.
        add(WithSpanContext(PatchWithObjectBytes(VifStatePatchOp(r, db::OpMsg::SET), db::VifStateMsg(),
                                                 VifPatchObject(r), vdb),
                            traced));
      } else if (r.operation == OPERATION_DELETE && r.propertyType == 0) {
        // Property type 0 on a deletion means the whole object, whatever the value holds; any
        // other type clears one property below.
        HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare VIF_STATE Delete object (id %1)", Outside(r.objectId));
        if (tracing) TagSpan("DELETE", r.objectId);
        add(WithSpanContext(xal::cairndb::DeleteRequest(key, {vdb}), traced));
      } else if (r.operation == OPERATION_DELETE) {
        HAVLO_LOG(kLogDebug, "StateCacheObserver: prepare VIF_STATE Patch object (id %1) property CLEAR",
                  Outside(r.objectId));
        if (tracing) TagSpan("CLEAR", r.objectId);
        add(WithSpanContext(PatchWithObjectBytes(VifStatePatchOp(r, db::OpMsg::CLEAR), db::VifStateMsg(),
                                                 VifPatchObject(r), vdb),
                            traced));
      }
    } else if (r.objectType == kTravantStatus) {
      // This type is written as whole objects only. Property records of it are logged as errors
      // and add no request, and the loop goes on with the next record.
      db::TravantStatusMsg key;
      key.set_id(r.objectId);
      if (r.operation == OPERATION_UPDATE && objectAdd) {
        HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare TRAVANT_STATUS Put object (id %1)", Outside(r.objectId));
        add(xal::cairndb::PutRequest(key, {vdb}));
      } else if (r.operation == OPERATION_UPDATE) {
        HAVLO_LOG(kLogError, "StateCacheObserver: failed to process TRAVANT_STATUS update message");
      } else if (r.operation == OPERATION_DELETE && r.propertyType == 0) {
        HAVLO_LOG(kLogInfo, "StateCacheObserver: prepare TRAVANT_STATUS Delete object (id %1)", Outside(r.objectId));
        add(xal::cairndb::DeleteRequest(key, {vdb}));
      } else if (r.operation == OPERATION_DELETE) {
        HAVLO_LOG(kLogError, "StateCacheObserver: failed to process TRAVANT_STATUS deletion message");
      }
    }
  }
  // Reached even when no record produced a request, with the same full-sync flag and kind that
  // FullsyncWithDpDone received above.
  client_->EndRuntimeWrites(isFullSync, kRuntimeKindConfig, requests);
  HAVLO_LOG(kLogDebug, "StateCacheObserver: write local config to CairnDB");
}

}  // namespace Havlo
