/*
 * Reduces and reorders the pending records of a transaction before they are applied. For the L2
 * and L3 lists, opposite operations on the same value cancel out. For the CONFIGCACHE list,
 * property deletes with nothing to act on are dropped, and deletes that follow no change of their
 * target move to the front. The staging does the latter step by step: each range is noted as it
 * arrives, and closing the list moves the collected deletes at once. The notes hold iterators into
 * the list, so a noted record must stay in it until then.
 */
#include "cairndb/TransactionCleanup.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <utility>

#include "cairndb/decoder/L2Types.h"
#include "cairndb/decoder/L3Types.h"
#include "runtime/Logger.h"
#include "runtime/TypeNames.h"
#include "runtime/Uuid.h"

namespace Havlo {

// The one test behind what the decoder leaves out and what DropUnappliedDeletes erases; a change
// here shifts both together.
bool DroppableDelete(uint32_t objectType, bool withSpanContext) {
  return objectType != 0 && objectType != ObjType::ENTITY_GROUP_RELATION && !withSpanContext;
}

namespace {

using RecordList = std::list<CairnDBUpdateMsg>;

bool TakesPartInMerge(uint32_t objectType) {
  return objectType == L2::LOG_SWITCH_FIB || objectType == L2::ROUTING_DOMAIN_FIB || objectType == L3::FIB || objectType == L3::ARP_TABLE_CONFIG;
}

// Views into records of the list: the list's nodes do not move while the table exists.
struct ViewPairHash {
  size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
    const size_t a = std::hash<std::string_view>()(k.first);
    return a ^ (std::hash<std::string_view>()(k.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};

// Pairs each record with the latest earlier one of the same object id and value; the property type
// is not part of the key. APPEND x, REMOVE x, APPEND x leaves just the last APPEND, since the
// first two cancel and the third starts afresh. Records that do not cancel both stay in the list.
void MergeList(RecordList& list) {
  using Key = std::pair<std::string_view, std::string_view>;
  std::unordered_map<Key, RecordList::iterator, ViewPairHash> latest;
  for (auto it = list.begin(); it != list.end();) {
    if (!TakesPartInMerge(it->objectType)) {
      ++it;
      continue;
    }
    const Key key(it->objectId, it->propertyValue);
    auto found = latest.find(key);
    if (found == latest.end()) {
      latest.emplace(key, it);
      ++it;
      continue;
    }
    const RecordList::iterator earlier = found->second;
    if (IsOppositeOperation(earlier->operation, it->operation)) {
      HAVLO_LOG(kLogDebug, "CairndbClient: merge %1 msg (object id %2) property %3: %4",
                ObjTypeToString(it->objectType), UuidBytesToString(it->objectId),
                PropertyTypeToString(it->propertyType), Outside(it->propertyValue));
      // The table entry goes first, as its key views text inside the earlier record that the next
      // line frees.
      latest.erase(found);
      list.erase(earlier);
      it = list.erase(it);
      continue;
    }
    if (earlier->operation == it->operation) {
      HAVLO_LOG(kLogError,
                "CairndbClient: find the same cairndb update %1 msg (object id %2) property %3 operation %4: %5",
                ObjTypeToString(it->objectType), UuidBytesToString(it->objectId),
                PropertyTypeToString(it->propertyType), it->operation, Outside(it->propertyValue))
          .AddTag("errorCode:LCP00028");
    }
    // Replaced rather than assigned, so that the key views the same record its iterator names and
    // both can go together.
    latest.erase(found);
    latest.emplace(Key(it->objectId, it->propertyValue), it);
    ++it;
  }
}

}  // namespace

bool IsOppositeOperation(uint32_t first, uint32_t second) {
  return (first == OPERATION_UPDATE && second == OPERATION_DELETE) ||
         (first == OPERATION_DELETE && second == OPERATION_UPDATE) ||
         (first == OPERATION_APPEND && second == OPERATION_REMOVE) ||
         (first == OPERATION_REMOVE && second == OPERATION_APPEND);
}

// Erases property deletes from first to the end of the list when their object was not staged
// before and no kept record of the range names the same property. For a new object, DELETE p,
// UPDATE p, DELETE p loses only the first delete: the last one has the update to undo. Returns the
// start of what remains, which is the list's end if nothing does. The staged notes are only read.
RecordList::iterator DropUnappliedDeletes(RecordList& list, RecordList::iterator first,
                                          const StagedConfigRecords& staged) {
  // One call stages the records of one object, so the id of the record before is at hand.
  const CairnDBUpdateMsg* checked = nullptr;
  bool seen = false;
  const auto seenBefore = [&](const CairnDBUpdateMsg& record) {
    if (checked == nullptr || checked->objectId != record.objectId) seen = staged.Holds(record.objectId);
    checked = &record;
    return seen;
  };
  // The range's records kept so far, as (property type, id): a contiguous run to look through
  // rather than the list's nodes, its room reused from call to call.
  struct Named {
    uint32_t propertyType;
    const SharedText* objectId;
  };
  thread_local std::vector<Named> kept;
  // The pointers left from the last call may dangle by now, so they are cleared before any lookup.
  kept.clear();
  const auto namedInRange = [&](const CairnDBUpdateMsg& record) {
    return std::any_of(kept.begin(), kept.end(), [&](const Named& n) {
      return n.propertyType == record.propertyType && *n.objectId == record.objectId;
    });
  };
  for (auto it = first; it != list.end();) {
    const bool unapplied = it->operation == OPERATION_DELETE && it->propertyType != 0 &&
                           DroppableDelete(it->objectType, !it->spanContext.empty()) && !seenBefore(*it) &&
                           !namedInRange(*it);
    if (!unapplied) {
      kept.push_back({it->propertyType, &it->objectId});
      ++it;
      continue;
    }
    const auto next = std::next(it);
    if (it == first) first = next;
    // May point at the record about to be erased; the next check then asks staged again.
    checked = nullptr;
    list.erase(it);
    it = next;
  }
  return first;
}

bool StagedConfigRecords::DropsPropertyDeletes(uint32_t objectType, std::string_view objectId,
                                               bool withSpanContext) const {
  return DroppableDelete(objectType, withSpanContext) && !Holds(objectId);
}

// Remembers which properties each object had changed, across calls, and collects the deletes that
// no such change precedes. Nothing moves in the list yet, so the caller can keep appending and
// noting.
void StagedConfigRecords::Note(RecordList& list, RecordList::iterator first) {
  Changes* changes = nullptr;
  const CairnDBUpdateMsg* previous = nullptr;
  for (auto it = first; it != list.end(); ++it) {
    const CairnDBUpdateMsg& record = *it;
    if (previous == nullptr || previous->objectId != record.objectId) {
      changes = &objects_->Emplace(record.objectId).second;
    }
    previous = &record;
    if (record.objectType == ObjType::ENTITY_GROUP_RELATION &&
        record.propertyType == Prop::CONTAINER_LOGICAL_SWITCH_PORT) {
      // Set aside for Close and not entered as a change, though its object is already in the
      // table.
      members_.push_back(it);
      continue;
    }
    if (record.operation != OPERATION_DELETE) {
      const bool known = std::any_of(changes->begin(), changes->end(), [&](const Change& c) {
        return c.objectType == record.objectType && c.propertyType == record.propertyType;
      });
      if (known) continue;
      if (changes->size() == changes->capacity()) {
        // Sized once for the rest of the call's records of the object.
        size_t run = 0;
        for (auto r = it; r != list.end() && r->objectId == record.objectId; ++r) ++run;
        // The run counts deletes and known properties too, so it is an upper bound: 2 changes held
        // and 5 records left reserve 7.
        changes->reserve(changes->size() + run);
      }
      changes->push_back({record.objectType, record.propertyType});
      continue;
    }
    // A whole-object delete follows any change of its object, a property delete one of that
    // property; one that follows none goes first.
    const bool follows = std::any_of(changes->begin(), changes->end(), [&](const Change& c) {
      return c.objectType == record.objectType && (record.propertyType == 0 || c.propertyType == record.propertyType);
    });
    if (!follows) leadingDeletes_.push_back(it);
  }
}

void StagedConfigRecords::Close(RecordList& list, LspContainerMap& lspContainerMap) {
  if (!members_.empty()) {
    RecordList containers;
    RevertMemberRecords(list, members_, lspContainerMap, containers);
    members_.clear();
    if (!containers.empty()) {
      // Taken before the splice; a list iterator stays valid through it and then marks where the
      // added records begin in the target list.
      const auto first = containers.begin();
      list.splice(list.end(), containers);
      Note(list, first);
    }
  }
  // Last, because noting the container records can collect further deletes.
  PutLeadingDeletesFirst(list);
}

void StagedConfigRecords::PutLeadingDeletesFirst(RecordList& list) {
  if (leadingDeletes_.empty()) return;
  RecordList deletes;
  // Relinks nodes without copying and keeps the deletes in their own order: U1 D2 U3 D4 becomes D2
  // D4 U1 U3.
  for (const auto it : leadingDeletes_) deletes.splice(deletes.end(), list, it);
  leadingDeletes_.clear();
  list.splice(list.begin(), deletes);
}

void StagedConfigRecords::Clear() {
  objects_ = std::make_unique<ConfigCacheObjects<Changes>>();
  members_ = {};
  leadingDeletes_ = {};
}

void MergeRepeatedUpdates(ComponentUpdateMap& pending) {
  for (ComponentType type : {L2CACHE, L3CACHE}) {
    // Looked up with find, so a missing list is not created as an empty one.
    auto it = pending.find(type);
    if (it != pending.end()) MergeList(it->second);
  }
}

void SortConfigCacheUpdates(ComponentUpdateMap& pending) {
  auto entry = pending.find(CONFIGCACHE);
  if (entry == pending.end()) return;
  StagedConfigRecords notes;
  notes.Note(entry->second, entry->second.begin());
  // Not Close: relation records keep their place here and are not passed to RevertMemberRecords.
  notes.PutLeadingDeletesFirst(entry->second);
}

}  // namespace Havlo
