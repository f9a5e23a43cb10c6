// The multiplexer's caches of the cards' runtime objects, the requests that carry them into the
// host's vdb, the merged global ROUTING_DOMAIN_VTEP, the set-up and tear-down of a card vdb's
// data and the CLI lists.
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L2Types.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "smartnic/DemuxInternal.h"
#include "smartnic/Mux.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;
namespace log = demux_log;

namespace {

// Turns what the cards report into requests for the host's vdb. SmartNicMonitorUpdateCB only
// queues an update under its vdb; UpdateConfigRuntimeState and UpdateL2RuntimeState parse one,
// take its id and op, and let UpdateObject change the cache and append a request, which Write
// hands to the writer. The nil routing domain takes another way: GenerateCairndbMessage drops it,
// and PrepareGlobalRoutingDomainVtep builds one object from the host's entries and the cached card
// entries. The caches, queues and full-sync flags share mutex_, which the internal helpers working
// on them expect their caller to hold.
bool IsNil(const db::UuidMsg& id) { return id.hi() == 0 && id.lo() == 0; }

// The zeros are set rather than left out: where a schema tracks field presence, unset fields
// serialize to other bytes, and GlobalDomainKey() is compared byte for byte.
db::UuidMsg NilId() {
  db::UuidMsg id;
  id.set_hi(0);
  id.set_lo(0);
  return id;
}

// The cache key of the global ROUTING_DOMAIN_VTEP.
const std::string& GlobalDomainKey() {
  static const std::string key = NilId().SerializeAsString();
  return key;
}

// The type is checked as well because objects of another type may carry a nil id without being the
// global one.
bool IsGlobalDomain(uint32_t objectType, const std::string& objectId) {
  return objectType == L2::ROUTING_DOMAIN_VTEP && objectId == GlobalDomainKey();
}

}  // namespace

// Both bodies must parse. On false the messages may be partly filled, so callers return before
// touching the cache or the request list.
bool Mux::Parsed(google::protobuf::Message& op, google::protobuf::Message& object, const Update& update,
                 uint32_t vdbId) {
  if (op.ParseFromString(update.op_body()) && object.ParseFromString(update.object_body())) return true;
  // Its body would make the database refuse every request written with it.
  HAVLO_LOG(kLogError, "Mux: Dropped an unreadable update of type %1 from vdb %2", update.object_type(), vdbId);
  return false;
}

// The host's entry exists from the start and InitVdbData and DestroyVdbData refuse its id, so the
// "all done" test never runs over an empty map and cannot pass before the host's own flag is set.
Mux::Mux(IFanoutWriter& writer, const boost::intrusive_ptr<Rtf>& rtf) : writer_(writer), rtf_(rtf) {
  vdbFullsyncMap_[kHostVdb] = false;
}

// A moved-from list has an unspecified content, so clear() is what guarantees the caller an empty
// one. An empty list causes no call to the writer.
void Mux::Write(Requests& msgs) {
  if (!msgs.empty()) writer_.WriteMessageList(std::move(msgs));
  msgs.clear();
}

// Appends at most one request holding one modify. The object bytes serve as the body of a Put but
// as the key of a Delete, so callers pass the full object body in both cases. An op other than SET
// or CLEAR adds nothing.
void Mux::GenerateCairndbMessage(uint32_t op, uint32_t objectType, const std::string& object, Requests& out,
                                 const std::string& objectId, uint32_t vdbId) {
  if (objectType == L2::ROUTING_DOMAIN_VTEP && !objectId.empty()) {
    db::UuidMsg id;
    (void)id.ParseFromString(objectId);
    // The global object goes out only merged with the host's own VTEPs.
    if (IsNil(id)) return;
  }
  db::ModifyRequestMsg request;
  if (op == PB_OP_SET) {
    db::PutMsg* put = request.add_modify()->mutable_put_msg();
    put->mutable_object()->set_object_type(objectType);
    put->mutable_object()->set_object_body(object);
    put->add_vdb_ids(vdbId);
  } else if (op == PB_OP_CLEAR) {
    db::DeleteMsg* del = request.add_modify()->mutable_delete_msg();
    del->mutable_object()->set_object_type(objectType);
    del->mutable_object()->set_key(object);
    del->add_vdb_ids(vdbId);
  } else {
    HAVLO_LOG(kLogWarn, "Mux: Failed to generate cairndb message with type %1, op %2", objectType, PBOpTypeToString(op));
    return;
  }
  out.push_back(std::move(request));
}

// Applies one card's SET or CLEAR to the cache and queues the matching request. Say vdb 2 holds X
// and vdb 3 also sets X: nothing is cached for vdb 3, yet its body is Put to the host. When vdb 3
// clears X, it has no entry of its own, so vdb 2's cached body is Put again instead of a Delete.
// When vdb 2 clears X, its entry is erased and a Delete goes out.
void Mux::UpdateObject(uint32_t objectType, uint32_t op, const std::string& objectId, uint32_t vdbId, MuxCache& cache,
                       const Update& update, Requests& out) {
  auto& byVdb = cache.get<0>();
  auto entry = byVdb.find(std::make_tuple(static_cast<int32_t>(objectType), objectId, vdbId));
  if (op == PB_OP_CLEAR) {
    if (entry != byVdb.end()) {
      byVdb.erase(entry);
    } else {
      // Another card still reports the object: the host keeps that card's view of it.
      const auto& byObject = cache.get<1>();
      // The second index leaves the vdb out of its key, so it finds the object whichever card
      // reported it.
      auto held = byObject.find(std::make_tuple(static_cast<int32_t>(objectType), objectId));
      if (held != byObject.end()) {
        GenerateCairndbMessage(PB_OP_SET, objectType, held->object, out, objectId, kHostVdb);
        return;
      }
    }
    GenerateCairndbMessage(PB_OP_CLEAR, objectType, update.object_body(), out, objectId, kHostVdb);
    return;
  }
  if (op != PB_OP_SET) return;
  if (entry == byVdb.end()) {
    HAVLO_LOG(kLogDebug, "Mux: Insert object with type %1", objectType);
    // Nothing is stored when another vdb's entry already holds the object.
    if (IsGlobalDomain(objectType, objectId) ||
        cache.get<1>().count(std::make_tuple(static_cast<int32_t>(objectType), objectId)) == 0) {
      cache.insert(
          MuxCacheEntry{objectId, static_cast<int32_t>(objectType), update.object_body(), vdbId, fullsyncVersion_});
    }
  } else {
    HAVLO_LOG(kLogDebug, "Mux: Update object with type %1", objectType);
    // Elements of a multi_index container are const, and version is the key of the fourth index,
    // so the change has to go through modify to be re-sorted. The fields of the unique key stay as
    // they are, so the change cannot collide with another entry.
    byVdb.modify(entry, [&](MuxCacheEntry& e) {
      mutex_.AssertHeld();  // run by modify, under the caller's hold
      // The fresh version stamp is what lets a re-sent object survive DeleteOldVersionObjects.
      e.version = fullsyncVersion_;
      e.object = update.object_body();
    });
  }
  GenerateCairndbMessage(PB_OP_SET, objectType, update.object_body(), out, objectId, kHostVdb);
}

// Handles the two types identified by a text id; another type returns without a trace in the
// cache. The text chosen in each branch takes the same four log arguments.
void Mux::UpdateConfigRuntimeState(uint32_t objectType, uint32_t vdbId, const Update& update, Requests& out) {
  uint32_t op = 0;
  std::string objectId;
  const char* text = nullptr;
  if (objectType == ObjType::VIF_STATE) {
    db::VifStateOpMsg opMsg;
    db::VifStateMsg msg;
    if (!Parsed(opMsg, msg, update, vdbId)) return;
    op = OpCode(opMsg.op());
    objectId = msg.id();
    text = "Mux: Update VIF_STATE (Operation %1): %2 with vdb %3 version %4";
  } else if (objectType == ObjType::TRAVANT_STATUS) {
    db::TravantStatusOpMsg opMsg;
    db::TravantStatusMsg msg;
    if (!Parsed(opMsg, msg, update, vdbId)) return;
    op = OpCode(opMsg.op());
    objectId = msg.id();
    text = "Mux: Update TRAVANT_STATUS (Operation %1): %2 with vdb %3 version %4";
  } else {
    return;
  }
  HAVLO_LOG(kLogInfo, text, PBOpTypeToString(op), log::Text(objectId), vdbId, fullsyncVersion_);
  UpdateObject(objectType, op, objectId, vdbId, configRuntimeCache_, update, out);
}

void Mux::UpdateL2RuntimeState(uint32_t vdbId, uint32_t objectType, const Update& update, bool& globalTouched,
                               Requests& out) {
  // Cleared first so that each early return reports false.
  globalTouched = false;
  uint32_t op = 0;
  std::string objectId;
  const char* text = nullptr;
  if (objectType == L2::LOG_SWITCH_STATE) {
    db::LogSwitchStateOpMsg opMsg;
    db::LogSwitchStateMsg msg;
    if (!Parsed(opMsg, msg, update, vdbId)) return;
    op = OpCode(opMsg.op());
    objectId = msg.id().SerializeAsString();
    text = "Mux: Update LOG_SWITCH_STATE (Operation %1): %2 with vdb %3 version %4";
  } else if (objectType == L2::ROUTING_DOMAIN_VTEP) {
    db::RoutingDomainVtepOpMsg opMsg;
    db::RoutingDomainVtepMsg msg;
    if (!Parsed(opMsg, msg, update, vdbId)) return;
    op = OpCode(opMsg.op());
    objectId = msg.id().SerializeAsString();
    // Tells the caller that the merged object has to be prepared again, since the request for a
    // nil id is dropped on the way out. Other ops change nothing in the cache and do not count.
    globalTouched = IsNil(msg.id()) && (op == PB_OP_SET || op == PB_OP_CLEAR);
    text = "Mux: Update ROUTING_DOMAIN_VTEP (Operation %1): %2 with vdb %3 version %4";
  } else {
    return;
  }
  HAVLO_LOG(kLogInfo, text, PBOpTypeToString(op), log::Uuid(objectId), vdbId, fullsyncVersion_);
  UpdateObject(objectType, op, objectId, vdbId, l2RuntimeCache_, update, out);
}

// Entries of the global ROUTING_DOMAIN_VTEP yield no request here; they reach the host only
// through PrepareGlobalRoutingDomainVtep.
void Mux::PutAllObjects(MuxCache& cache, Requests& out) {
  for (const MuxCacheEntry& e : cache.get<0>()) {
    GenerateCairndbMessage(PB_OP_SET, static_cast<uint32_t>(e.objectType), e.object, out, e.objectId, kHostVdb);
  }
}

// Removes one vdb's entries and queues a Delete for each, except for the global object. The vdb is
// the last part of this index's key, so its entries are scattered and the whole index is scanned.
void Mux::ClearCache(MuxCache& cache, uint32_t vdbId, Requests& out) {
  HAVLO_LOG(kLogInfo, "Mux: Clear cache with vdb %1, cache size %2", vdbId, static_cast<unsigned long>(cache.size()));
  auto& byVdb = cache.get<0>();
  for (auto it = byVdb.begin(); it != byVdb.end();) {
    if (it->vdbId != vdbId) {
      ++it;
      continue;
    }
    // The request reads the entry, so it is built before erase, which returns the next valid
    // position.
    GenerateCairndbMessage(PB_OP_CLEAR, static_cast<uint32_t>(it->objectType), it->object, out, it->objectId, kHostVdb);
    it = byVdb.erase(it);
  }
}

void Mux::DeleteOldVersionObjects(uint32_t vdbId, uint32_t current, MuxCache& cache, Requests& out) {
  auto& byVersion = cache.get<3>();
  // lower_bound gives the first entry whose version is not below current, so the loop sees
  // strictly older ones: with current 5 and versions 3, 4 and 5, it visits 3 and 4. That end
  // position is never erased in the loop and therefore stays valid.
  const auto end = byVersion.lower_bound(current);
  for (auto it = byVersion.begin(); it != end;) {
    if (it->vdbId != vdbId) {
      ++it;
      continue;
    }
    GenerateCairndbMessage(PB_OP_CLEAR, static_cast<uint32_t>(it->objectType), it->object, out, it->objectId, kHostVdb);
    it = byVersion.erase(it);
  }
}

bool Mux::ReportsGlobalVteps(uint32_t vdbId) const {
  return l2RuntimeCache_.get<0>().count(std::make_tuple(static_cast<int32_t>(L2::ROUTING_DOMAIN_VTEP), GlobalDomainKey(),
                                                        vdbId)) != 0;
}

// Replays the host's own requests for the nil domain onto globalRoutingDomainVtep_, in list order.
// Nothing is sent from here; PrepareGlobalRoutingDomainVtep reads the result.
void Mux::UpdateGlobalRoutingDomainVtep(const Requests& globalMsgs) {
  for (const db::ModifyRequestMsg& request : globalMsgs) {
    for (const db::ModifyMsg& modify : request.modify()) {
      switch (modify.modify_case()) {
        case db::ModifyMsg::kPutMsg:
          *globalRoutingDomainVtep_.mutable_id() = NilId();
          // A Put sets the id and empties the entries without reading its body; entries enter
          // through the append case of a Patch. The presence of the id records that the host has
          // the object, even with no entries.
          globalRoutingDomainVtep_.clear_vtep_entries();
          break;
        case db::ModifyMsg::kDeleteMsg:
          globalRoutingDomainVtep_.clear_id();
          globalRoutingDomainVtep_.clear_vtep_entries();
          break;
        case db::ModifyMsg::kPatchMsg: {
          db::RoutingDomainVtepMsg object;
          db::RoutingDomainVtepOpMsg op;
          (void)object.ParseFromString(modify.patch_msg().object_body());
          (void)op.ParseFromString(modify.patch_msg().op_body());
          // Op i belongs to object entry i. With three ops and two entries, the first two are
          // applied, the third is logged and the rest of this Patch is skipped.
          for (int i = 0; i < op.vtep_entries_size(); ++i) {
            if (i >= object.vtep_entries_size()) {
              HAVLO_LOG(kLogError,
                        "Mux: Update global routing domain VTEP with error vtep index %1, op msg: %2, config msg: %3",
                        i, MessageLogText(op), MessageLogText(object));
              break;
            }
            const uint32_t entryOp = OpCode(op.vtep_entries(i).op());
            const db::LogSwitchVtepEntryMsg& entry = object.vtep_entries(i);
            if (entryOp == PB_OP_APPEND) {
              *globalRoutingDomainVtep_.add_vtep_entries() = entry;
            } else if (entryOp == PB_OP_REMOVE) {
              auto* kept = globalRoutingDomainVtep_.mutable_vtep_entries();
              const std::string bytes = entry.SerializeAsString();
              for (int k = 0; k < kept->size(); ++k) {
                // Entries have no key here, so they are matched by their serialized bytes. One
                // remove takes out the first match only, and an entry that is not found is passed
                // over silently.
                if (kept->Get(k).SerializeAsString() == bytes) {
                  kept->erase(kept->begin() + k);
                  break;
                }
              }
            } else {
              HAVLO_LOG(kLogError, "Mux: Update global routing domain VTEP with error op %1", PBOpTypeToString(entryOp));
            }
          }
          break;
        }
        default:
          HAVLO_LOG(kLogError, "Mux: Update global routing domain VTEP with error message %1", MessageLogText(request));
      }
    }
  }
}

// Appends one request carrying the whole merged object, so it has to run after the cache or the
// host's part has changed. It works on a copy, which keeps the cards' entries out of
// globalRoutingDomainVtep_. One host entry, two from vdb 2 and one from vdb 3 give four; equal
// entries are not folded.
void Mux::PrepareGlobalRoutingDomainVtep(Requests& out, bool fullSync) {
  db::RoutingDomainVtepMsg merged = globalRoutingDomainVtep_;
  // The host's entries first, then each card's in vdb order.
  const auto& byVdb = l2RuntimeCache_.get<0>();
  // Giving only the first two parts of the composite key selects the entries of all vdbs for this
  // object.
  const auto cards = byVdb.equal_range(std::make_tuple(static_cast<int32_t>(L2::ROUTING_DOMAIN_VTEP), GlobalDomainKey()));
  for (auto card = cards.first; card != cards.second; ++card) {
    db::RoutingDomainVtepMsg reported;
    (void)reported.ParseFromString(card->object);
    *merged.mutable_id() = NilId();
    for (const db::LogSwitchVtepEntryMsg& e : reported.vtep_entries()) *merged.add_vtep_entries() = e;
  }
  db::ModifyRequestMsg request;
  const std::string nilText = log::Uuid(NilId().SerializeAsString());
  // A card that reports the object with no VTEPs still set the id above, so it leads to a Put of
  // an empty object. Without an id or entries, a full sync writes nothing, while a later change
  // has to delete what may have been written before.
  if (!merged.has_id() && merged.vtep_entries_size() == 0) {
    if (fullSync) return;
    *merged.mutable_id() = NilId();
    db::DeleteMsg* del = request.add_modify()->mutable_delete_msg();
    del->mutable_object()->set_object_type(L2::ROUTING_DOMAIN_VTEP);
    // The key is a serialized RoutingDomainVtepMsg with just the nil id, not the bare UuidMsg.
    del->mutable_object()->set_key(merged.SerializeAsString());
    del->add_vdb_ids(kHostVdb);
    HAVLO_LOG(kLogInfo, "Mux: prepare global ROUTING_DOMAIN_VTEP Delete object id %1, message %2", nilText,
              MessageLogText(request));
  } else {
    db::PutMsg* put = request.add_modify()->mutable_put_msg();
    put->mutable_object()->set_object_type(L2::ROUTING_DOMAIN_VTEP);
    put->mutable_object()->set_object_body(merged.SerializeAsString());
    put->add_vdb_ids(kHostVdb);
    HAVLO_LOG(kLogInfo, "Mux: prepare global ROUTING_DOMAIN_VTEP Put object id %1, message %2", nilText,
              MessageLogText(request));
  }
  out.push_back(std::move(request));
}

void Mux::SmartNicMonitorUpdateCB(uint32_t vdbId, const Update& update) {
  xal::LockGuard lock(mutex_);
  // Updates are kept in arrival order and are neither parsed nor cached at this point.
  vdbMessageMap_[vdbId].push_back(update);
}

void Mux::InitVdbData(uint32_t vdbId) {
  xal::LockGuard lock(mutex_);
  if (vdbId < 2) {
    HAVLO_LOG(kLogError, "Mux: Failed to init vdb data with invalid id %1", vdbId);
    return;
  }
  vdbMessageMap_[vdbId].clear();
  // The false flag makes IsAllVdbFullsyncDone fail again, even if the other vdbs had all finished.
  vdbFullsyncMap_[vdbId] = false;
}

// The flag goes first, so the closed vdb no longer counts in the check at the end. Both caches are
// emptied before the merge, so its VTEPs are left out of the global object, and everything goes to
// the writer in one list.
void Mux::DestroyVdbData(uint32_t vdbId) {
  xal::LockGuard lock(mutex_);
  HAVLO_LOG(kLogInfo, "Mux: Destroy data with vdb %1", vdbId);
  if (vdbId < 2) {
    HAVLO_LOG(kLogError, "Mux: Failed to destroy vdb data with invalid id %1", vdbId);
    return;
  }
  vdbMessageMap_.erase(vdbId);
  vdbFullsyncMap_.erase(vdbId);
  Requests out;
  ClearCache(configRuntimeCache_, vdbId, out);
  ClearCache(l2RuntimeCache_, vdbId, out);
  PrepareGlobalRoutingDomainVtep(out, false);
  Write(out);
  // The closed vdb may have been the last one a held full sync waited for; no barrier of it
  // will come to write it.
  WriteHeldIfAllVdbFullsyncDone();
}

bool Mux::IsAllVdbFullsyncDone() const {
  for (const auto& [vdb, done] : vdbFullsyncMap_) {
    if (!done) return false;
  }
  return true;
}

// Not the negation of IsAllVdbFullsyncDone: with vdb 1 done and vdb 2 not, both return false.
bool Mux::IsNoVdbFullsyncDone() const {
  for (const auto& [vdb, done] : vdbFullsyncMap_) {
    if (done) return false;
  }
  return true;
}

void Mux::ClearVdbFullsyncFlags() {
  for (auto& [vdb, done] : vdbFullsyncMap_) done = false;
}

// Appends to rows without clearing them. UpdateConfigRuntimeState admits only two types to this
// cache, so whatever is not VIF_STATE is parsed as TRAVANT_STATUS.
void Mux::GetMuxConfigInfoList(std::list<MuxInfo>& rows) {
  xal::LockGuard lock(mutex_);
  for (const MuxCacheEntry& e : configRuntimeCache_.get<0>()) {
    std::string text;
    if (e.objectType == static_cast<int32_t>(ObjType::VIF_STATE)) {
      db::VifStateMsg m;
      (void)m.ParseFromString(e.object);
      text = m.DebugString();
    } else {
      db::TravantStatusMsg m;
      (void)m.ParseFromString(e.object);
      text = m.DebugString();
    }
    rows.push_back({e.objectId, e.objectType == static_cast<int32_t>(ObjType::VIF_STATE) ? "VIF-STATE" : "TRAVANT_STATUS",
                    std::to_string(e.vdbId), std::to_string(e.version), text});
  }
  HAVLO_LOG(kLogDebug, "Mux: Got mux config info list size %1", static_cast<unsigned long>(rows.size()));
}

void Mux::GetMuxL2InfoList(std::list<MuxInfo>& rows) {
  xal::LockGuard lock(mutex_);
  for (const MuxCacheEntry& e : l2RuntimeCache_.get<0>()) {
    std::string text;
    if (e.objectType == static_cast<int32_t>(L2::LOG_SWITCH_STATE)) {
      db::LogSwitchStateMsg m;
      (void)m.ParseFromString(e.object);
      text = m.DebugString();
    } else {
      db::RoutingDomainVtepMsg m;
      (void)m.ParseFromString(e.object);
      text = m.DebugString();
    }
    // The cached id is a serialized UuidMsg, so it is converted to text for display, unlike the
    // ids of the config list.
    rows.push_back({UuidBytesToString(e.objectId),
                    e.objectType == static_cast<int32_t>(L2::LOG_SWITCH_STATE) ? "LOG_SWITCH_STATE" : "ROUTING_DOMAIN_VTEP",
                    std::to_string(e.vdbId), std::to_string(e.version), text});
  }
  HAVLO_LOG(kLogDebug, "Mux: Got mux l2 info list size %1", static_cast<unsigned long>(rows.size()));
}

// Lists the host's own part of the global object; the VTEPs reported by cards appear in the L2
// list under their vdb.
void Mux::GetMuxGlobalVtepList(std::list<std::string>& rows) {
  xal::LockGuard lock(mutex_);
  for (const db::LogSwitchVtepEntryMsg& e : globalRoutingDomainVtep_.vtep_entries()) rows.push_back(e.DebugString());
  HAVLO_LOG(kLogDebug, "Mux: Got mux global vtep list size %1", static_cast<unsigned long>(rows.size()));
}

}  // namespace Havlo
