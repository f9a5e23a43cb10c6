// Runtime state on its way to the database: routing of the runtime-state observer's requests
// by node persona, the full-sync-with-datapath gate, and the rebuild of the whole runtime state
// into one vdb for a SmartNIC card.
#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L2Types.h"
#include "platform/cairndb/Requests.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr uint32_t kContainerVifKind = 3;

// A Patch whose object is given as bytes (a cached value is written exactly as cached).
db::ModifyRequestMsg Patch(uint32_t type, const std::string& op, const std::string& object, uint32_t vdb) {
  // Both bodies go in unparsed, so the caller must supply an operation body that belongs to the
  // same object type and marks the fields present in the object bytes.
  db::ModifyRequestMsg request;
  db::PatchMsg* patch = request.add_modify()->mutable_patch_msg();
  patch->set_object_type(type);
  patch->set_op_body(op);
  patch->set_object_body(object);
  patch->add_vdb_ids(vdb);
  return request;
}

void OpSet(db::OpMsg* op) { op->set_op(db::OpMsg::SET); }
void OpAppend(db::OpMsg* op) { op->set_op(db::OpMsg::APPEND); }

// The operation of a VIF_STATE property patch: the same marks the runtime-state observer sets.
std::string VifStatePatchOp(const RuntimeEntry& entry) {
  // The cached value is itself a serialised VifStateMsg holding the changed part. Only the marks
  // are built here, and PrepareConfigRuntimeMessages sends the value unchanged beside them.
  db::VifStateOpMsg op;
  switch (entry.propertyType) {
    case Prop::VIF_IP_DISCOVEREDBINDING: {
      OpSet(op.add_discovered_bindings()->mutable_op());
      db::VifStateMsg state;
      (void)state.ParseFromString(entry.propertyValue);
      // A discovered binding may carry the VIF kind in the same value. Its field is marked SET
      // only for kind 3; with another kind, or none, the binding alone is marked.
      if (state.has_vif_kind() && state.vif_kind() == kContainerVifKind) OpSet(op.mutable_vif_kind());
      break;
    }
    case Prop::VIF_MAC:
      OpSet(op.add_macs()->mutable_op());
      break;
    case Prop::VIF_FIXED_HW_MAC:
      OpSet(op.mutable_fixed_hw_mac()->mutable_op());
      break;
    default:
      break;
  }
  return op.SerializeAsString();
}

// Parses value as one list element of type Entry, appends it to entries and an APPEND to ops.
template <class Entry, class EntryOp>
void AppendElement(const std::string& value, google::protobuf::RepeatedPtrField<Entry>* entries,
                   google::protobuf::RepeatedPtrField<EntryOp>* ops) {
  (void)entries->Add()->ParseFromString(value);
  // Entry and operation are added together, which keeps both lists the same length, so the n-th
  // operation belongs to the n-th entry.
  OpAppend(ops->Add()->mutable_op());
}

}  // namespace

void CairndbClient::SetRuntimeStateSources(RuntimeEntrySource config, RuntimeEntrySource l2) {
  // Either source may be empty. The rebuild then finds no entries for that kind but still emits
  // its two flush requests.
  configRuntime = std::move(config);
  l2Runtime = std::move(l2);
}

void CairndbClient::WriteRuntimeMessages(bool fullSync, uint32_t kind, std::list<db::ModifyRequestMsg>& msgs,
                                         std::list<db::ModifyRequestMsg>& more) {
  switch (persona_) {
    case kPersonaSmartnicHost:
      // A host leaves both lists to the fan-out and writes nothing itself. Without a fan-out, or
      // with a kind other than config and L2, the requests go nowhere.
      if (!smartNic) return;
      if (kind == kRuntimeKindConfig) {
        smartNic->WriteLocalConfig(fullSync, msgs);
      } else if (kind == kRuntimeKindL2) {
        smartNic->WriteLocalL2(fullSync, msgs, more);
      }
      return;
    case kPersonaSmartnic:
      // The rebuild of the activation flush writes the full state once the card is active.
      if (!CardWrites()) return;
      break;
    default:
      break;
  }
  // Splicing moves the second list behind the first, so its requests are written after those in
  // msgs, and leaves it empty.
  msgs.splice(msgs.end(), more);
  WriteMessageList(std::move(msgs));
  // A moved-from list has no guaranteed content; clearing it makes sure the caller gets an empty
  // list back.
  msgs.clear();
}

void RuntimeWrites::Add(db::ModifyRequestMsg&& request) {
  // The representation was fixed by BeginRuntimeWrites: requests are folded into the byte body as
  // they come, or kept as messages for the fan-out to inspect.
  if (asBytes_) {
    body_.Add(request);
  } else {
    requests_.push_back(std::move(request));
  }
}

// A SmartNIC host's fan-out takes the messages; everyone else writes them, so they become bytes
// as they come.
RuntimeWrites CairndbClient::BeginRuntimeWrites() const { return RuntimeWrites(persona_ != kPersonaSmartnicHost); }

void CairndbClient::EndRuntimeWrites(bool fullSync, uint32_t kind, RuntimeWrites& writes) {
  if (!writes.asBytes_) {
    // The host path needs a second list for the L2 call, but a RuntimeWrites has just one, so an
    // empty list stands in. Only this path uses fullSync and kind.
    std::list<db::ModifyRequestMsg> none;
    WriteRuntimeMessages(fullSync, kind, writes.requests_, none);
    return;
  }
  // When the node may not write now, the collected bytes are dropped. On a card the activation
  // rebuild supplies the state from the caches instead.
  if (!WritesNow()) return;
  if (writes.body_.Empty()) return;
  // Enqueue receives the raw pointer and nothing here deletes the item, so it must not be touched
  // after the call.
  auto* item = new WriteQueueItem();
  item->body = std::move(writes.body_);
  Enqueue(item);
}

void CairndbClient::FullsyncWithDpDone(bool done, uint32_t kind) {
  // The flags are only raised here: a false report does not lower one that was set before. Each
  // kind opens its own gate, so L2 may be rebuilt while config still waits.
  if (!done) return;
  if (kind == kRuntimeKindConfig) {
    HAVLO_LOG(kLogInfo, "CairndbClient: Fullsync between config and DP is done.");
    configFullsyncWithDpDone.store(true);
  } else if (kind == kRuntimeKindL2) {
    HAVLO_LOG(kLogInfo, "CairndbClient: Fullsync between L2 and DP is done.");
    l2FullsyncWithDpDone.store(true);
  }
}

void CairndbClient::PrepareConfigRuntimeMessages(uint32_t vdbId, std::list<db::ModifyRequestMsg>& out) {
  // Until the sync is done, out stays untouched, the flushes included. Otherwise the database
  // state would be flushed and replaced from a cache that may still be incomplete.
  if (!configFullsyncWithDpDone.load()) {
    HAVLO_LOG(kLogInfo, "CairndbClient: Need to wait for config to fullsync with DP.");
    return;
  }
  std::list<RuntimeEntry> entries;
  if (configRuntime) configRuntime(entries);
  for (const RuntimeEntry& e : entries) {
    // An entry with type 0 and an empty value stands for the object itself; anything else is one
    // property of it.
    const bool objectEntry = e.propertyValue.empty() && e.propertyType == 0;
    if (e.objectType == ObjType::VIF_STATE) {
      if (objectEntry) {
        db::VifStateMsg vif;
        vif.set_id(e.objectId);
        // Objects go to the front and patches to the back, so a Put precedes the patches of its
        // object whatever order the source lists them in. Entries A, property of A, B become Put
        // B, Put A, patch of A.
        out.push_front(xal::cairndb::PutRequest(vif, {vdbId}));
        HAVLO_LOG(kLogInfo, "CairndbClient: put front VIF_STATE Put object (id %1)", Outside(e.objectId));
      } else {
        out.push_back(Patch(ObjType::VIF_STATE, VifStatePatchOp(e), e.propertyValue, vdbId));
        HAVLO_LOG(kLogDebug, "CairndbClient: prepare VIF_STATE Patch object (id %1) property SET", Outside(e.objectId));
      }
    } else if (e.objectType == ObjType::TRAVANT_STATUS && objectEntry) {
      // Of this type only the object entry is written. Its properties, and config entries of other
      // types, are passed over without a log line.
      db::TravantStatusMsg status;
      status.set_id(e.objectId);
      out.push_back(xal::cairndb::PutRequest(status, {vdbId}));
      HAVLO_LOG(kLogInfo, "CairndbClient: prepare TRAVANT_STATUS Put object (id %1)", Outside(e.objectId));
    }
  }
  // Pushed to the front last, the two flushes end up ahead of all the Puts and patches. Moving
  // them up before the loop would place the VIF Puts in front of the flush that clears their type.
  out.push_front(xal::cairndb::FlushRequest(ObjType::VIF_STATE, {vdbId}));
  HAVLO_LOG(kLogInfo, "CairndbClient: put front VIF_STATE Flush object");
  out.push_front(xal::cairndb::FlushRequest(ObjType::TRAVANT_STATUS, {vdbId}));
  HAVLO_LOG(kLogInfo, "CairndbClient: put front TRAVANT_STATUS Flush object");
}

// Works like the config rebuild with its own gate and source, but the patches are assembled here,
// because a cached L2 property is a single list element and not a ready object body.
void CairndbClient::PrepareL2RuntimeMessages(uint32_t vdbId, std::list<db::ModifyRequestMsg>& out) {
  if (!l2FullsyncWithDpDone.load()) {
    HAVLO_LOG(kLogInfo, "CairndbClient: Need to wait for L2 to fullsync with DP.");
    return;
  }
  std::list<RuntimeEntry> entries;
  if (l2Runtime) l2Runtime(entries);
  for (const RuntimeEntry& e : entries) {
    const bool objectEntry = e.propertyValue.empty() && e.propertyType == 0;
    const std::string idText = UuidBytesToString(e.objectId);
    if (e.objectType == L2::LOG_SWITCH_STATE) {
      // The object id is the serialised id message, so it is parsed into the field; the patch
      // needs it to name the object it extends.
      db::LogSwitchStateMsg state;
      (void)state.mutable_id()->ParseFromString(e.objectId);
      if (objectEntry) {
        out.push_front(xal::cairndb::PutRequest(state, {vdbId}));
        HAVLO_LOG(kLogInfo, "CairndbClient: put front LOG_SWITCH_STATE Put object (id %1)", idText);
        // An object entry is complete with its Put; going on would add a patch without any
        // element.
        continue;
      }
      db::LogSwitchStateOpMsg op;
      switch (e.propertyType) {
        case L2::L2_VTEP:
          AppendElement(e.propertyValue, state.mutable_vtep_entries(), op.mutable_vtep_entries());
          HAVLO_LOG(kLogDebug, "CairndbClient: prepare LOG_SWITCH_STATE Patch object (id %1) APPEND L2_VTEP", idText);
          break;
        case L2::L2_VM_IP:
          AppendElement(e.propertyValue, state.mutable_ip_entries(), op.mutable_ip_entries());
          HAVLO_LOG(kLogDebug, "CairndbClient: prepare LOG_SWITCH_STATE Patch object (id %1) APPEND L2_VM_IP", idText);
          break;
        case L2::L2_VM_MAC:
          AppendElement(e.propertyValue, state.mutable_mac_entries(), op.mutable_mac_entries());
          HAVLO_LOG(kLogDebug, "CairndbClient: prepare LOG_SWITCH_STATE Patch object (id %1) APPEND L2_VM_MAC",
                    idText);
          break;
        default:
          break;
      }
      out.push_back(Patch(L2::LOG_SWITCH_STATE, op.SerializeAsString(), state.SerializeAsString(), vdbId));
      HAVLO_LOG(kLogInfo, "CairndbClient: prepare LOG_SWITCH_STATE Patch object  (id %1)", idText);
    } else if (e.objectType == L2::ROUTING_DOMAIN_VTEP) {
      db::RoutingDomainVtepMsg vtep;
      (void)vtep.mutable_id()->ParseFromString(e.objectId);
      if (objectEntry) {
        out.push_front(xal::cairndb::PutRequest(vtep, {vdbId}));
        HAVLO_LOG(kLogInfo, "CairndbClient: put front ROUTING_DOMAIN_VTEP Put object (id %1)", idText);
        continue;
      }
      db::RoutingDomainVtepOpMsg op;
      // Entries of this type have one list, so the property type is not examined.
      AppendElement(e.propertyValue, vtep.mutable_vtep_entries(), op.mutable_vtep_entries());
      HAVLO_LOG(kLogDebug, "CairndbClient: prepare ROUTING_DOMAIN_VTEP Patch object (id %1) APPEND L2_VTEP", idText);
      out.push_back(Patch(L2::ROUTING_DOMAIN_VTEP, op.SerializeAsString(), vtep.SerializeAsString(), vdbId));
    } else {
      HAVLO_LOG(kLogError, "CairndbClient: Flushing l2 runtime cache with error message type %1", e.objectType);
    }
  }
  // As in the config rebuild, the flushes are added last so that they come first: routing-domain
  // flush, log-switch flush, Puts, then patches.
  out.push_front(xal::cairndb::FlushRequest(L2::LOG_SWITCH_STATE, {vdbId}));
  HAVLO_LOG(kLogInfo, "CairndbClient: put front LOG_SWITCH_STATE Flush object");
  out.push_front(xal::cairndb::FlushRequest(L2::ROUTING_DOMAIN_VTEP, {vdbId}));
  HAVLO_LOG(kLogInfo, "CairndbClient: put front ROUTING_DOMAIN_VTEP Flush object");
}

}  // namespace Havlo
