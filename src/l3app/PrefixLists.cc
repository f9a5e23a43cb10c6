// Prefix lists: sent to the module only while router ports refer to them, counted per
// (prefix list, next hop) pair of the ports' routing policies. A count is the number of pairs
// the ports' stored references hold, so it never goes below 0.
#include "l3app/L3AppImpl.h"
#include "l3app/L3Common.h"
#include "l3app/PrefixListRecord.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheL3Table.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

// Calls f(prefix list id) for every pair of every routing policy of the port, in order.
template <class F>
void ForEachPrefixList(const db::LogRouterPortConfigMsg& port, F f) XAL_REQUIRES(processMutex) {
  // A list named by two pairs is passed to f twice, so f runs once per pair, not once per list.
  // Callers that want each list once have to filter.
  for (const db::RoutingPolicyMsg& policy : port.routing_policies())
    for (const db::PrefixListNextHopPairMsg& pair : policy.prefix_list_next_hops()) f(pair.prefix_list_id());
}

}  // namespace

// The two sets differ only in wording. ReleasePrefixLists passes its arguments by position, so
// every set must keep this order: the missing text takes name, list and lif, while the released
// text takes the count as %3 and the lif as %4.
const L3AppImpl::PrefixListReleaseTexts L3AppImpl::kRemoveOldReference{
    "%1: prefix list %2 not found in ref map when remove old reference lif %3",
    "%1: prefix list %2 ref %3 when remove old reference lif %4"};
const L3AppImpl::PrefixListReleaseTexts L3AppImpl::kUnreference{
    "%1: prefix list %2 not found in ref map when unreference lif %3",
    "%1: prefix list %2 ref %3 when unreference lif %4"};

// Every known list has an entry in _prefixListRefMap, also with count 0. The map, not the caller,
// tells an add from an update: with isAdd set, a key without an entry is new and one with an entry
// is updated.
void L3AppImpl::HandlePrefixListUpdates(std::list<db::PrefixListMsg>& lists, bool isAdd, QrtMsgBatch& batch) {
  for (const db::PrefixListMsg& list : lists) {
    const std::string key = l3::IdKey(list.id());
    const std::string idText = l3::IdText(list.id());
    auto it = _prefixListRefMap.find(key);
    if (!isAdd) {
      if (it == _prefixListRefMap.end()) {
        HAVLO_LOG(kLogError, "%1: Delete prefixList %2 (index %3) not found in map", _name, idText, list.index())
            .AddTag(l3::kErrMissing);
        continue;
      }
      HAVLO_LOG(kLogInfo, "%1: Delete prefixList %2 (index %3) ref count %4", _name, idText, list.index(), it->second);
      // The ports' stored references stay as they are. A port that later releases this key finds
      // no entry and only logs it, unless the list is added again first, which is the case
      // ForgetPrefixListReferences handles.
      _prefixListRefMap.erase(it);
      continue;
    }
    if (it == _prefixListRefMap.end()) {
      HAVLO_LOG(kLogInfo, "%1: Add prefixList %2 (index %3) to map", _name, idText, list.index());
      // The references counted before the list was deleted went with its entry: the new count
      // starts at 0 and the ports count it again at their next change.
      ForgetPrefixListReferences(key);
      _prefixListRefMap.emplace(key, 0);
      continue;
    }
    HAVLO_LOG(kLogInfo, "%1: Update prefixList %2 (index %3) ref count %4", _name, idText, list.index(), it->second);
    // The module gets nothing for a list without references; the first port that refers to it
    // sends the content then held in the L3 table.
    if (it->second == 0) continue;
    if (unsigned char* record = QRTPrefixListAddPB2TLV(list)) AppendToBatch(record, batch);
  }
}

// Counts the new references first and releases the port's old ones afterwards. For an unchanged
// port that holds the only reference, the count goes 1, 2, 1 and no record is sent; releasing
// first would take it 1, 0, 1 and send the list again.
void L3AppImpl::ReferencePrefixListsOfLif(const db::LogRouterPortConfigMsg& lrp, QrtMsgBatch& batch) {
  const std::string lrpText = l3::IdText(lrp.id());
  std::list<std::string> referenced;
  ForEachPrefixList(lrp, [&](const db::UuidMsg& id) XAL_REQUIRES(processMutex) {
    const std::string key = l3::IdKey(id);
    auto it = _prefixListRefMap.find(key);
    if (it == _prefixListRefMap.end()) {
      HAVLO_LOG(kLogError, "%1: prefix list %2 not found in ref map when reference lif %3", _name, l3::IdText(id),
                lrpText)
          .AddTag(l3::kErrMissing);
      // Leaves the lambda only, so the remaining pairs are still handled. The key is neither
      // counted nor stored, and the later release therefore does not subtract it.
      return;
    }
    HAVLO_LOG(kLogInfo, "%1: prefix list %2 ref %3 when reference lif %4", _name, l3::IdText(id), it->second, lrpText);
    // Only the step from 0 to 1 sends the record, placing it in the batch before anything the
    // caller appends afterwards.
    if (it->second == 0) {
      db::PrefixListMsg list;
      if (_l3Table && _l3Table->GetPrefixList(id, &list)) {
        if (unsigned char* record = QRTPrefixListAddPB2TLV(list)) AppendToBatch(record, batch);
      } else {
        HAVLO_LOG(kLogError, "%1: prefix list %2 not found in L3 cache when reference lif %3", _name, l3::IdText(id),
                  lrpText)
            .AddTag(l3::kErrMissing);
      }
    }
    // The count rises even if no record could be fetched; with a count above 0, the next update of
    // the list sends it.
    ++it->second;
    // One key per counted pair, duplicates included: two pairs naming the same list add 2 and
    // store its key twice, so the release subtracts 2.
    referenced.push_back(key);
  });

  const std::string lrpKey = l3::IdKey(lrp.id());
  auto stored = _lrpPrefixListRefMap.find(lrpKey);
  if (stored == _lrpPrefixListRefMap.end()) {
    // A port without references gets no entry, so a stored list is never empty; the branches below
    // and ForgetPrefixListReferences keep to this too.
    if (!referenced.empty()) {
      HAVLO_LOG(kLogInfo, "%1: create LRP prefix list ref map entry for lif %2", _name, lrpText);
      _lrpPrefixListRefMap.emplace(lrpKey, std::move(referenced));
    }
    return;
  }
  ReleasePrefixLists(stored->second, lrpText, kRemoveOldReference);
  if (referenced.empty()) {
    HAVLO_LOG(kLogInfo, "%1: remove LRP prefix list ref map entry for lif %2", _name, lrpText);
    _lrpPrefixListRefMap.erase(stored);
  } else {
    stored->second = std::move(referenced);
  }
}

// A deleted port gives back what its last reference counted, not what its configuration names:
// an add that stopped before the reference counted nothing, so its delete releases nothing.
void L3AppImpl::UnreferencePrefixListsOfLif(const db::LogRouterPortConfigMsg& lrp) {
  auto stored = _lrpPrefixListRefMap.find(l3::IdKey(lrp.id()));
  if (stored == _lrpPrefixListRefMap.end()) return;
  const std::string lrpText = l3::IdText(lrp.id());
  ReleasePrefixLists(stored->second, lrpText, kUnreference);
  _lrpPrefixListRefMap.erase(stored);
  HAVLO_LOG(kLogInfo, "%1: remove LRP preffix list ref map entry for lif %2 when unreference", _name, lrpText);
}

// Takes one count off per stored key and leaves the key list alone, so the caller must replace or
// erase it afterwards or the same references would be released twice. Nothing is sent to the
// module when a count reaches 0.
void L3AppImpl::ReleasePrefixLists(const std::list<std::string>& keys, const std::string& lrpText,
                                   const PrefixListReleaseTexts& texts) {
  for (const std::string& key : keys) {
    auto it = _prefixListRefMap.find(key);
    if (it == _prefixListRefMap.end()) {
      HAVLO_LOG(kLogError, texts.missing, _name, UuidBytesToString(key), lrpText).AddTag(l3::kErrMissing);
      continue;
    }
    HAVLO_LOG(kLogInfo, texts.released, _name, UuidBytesToString(key), it->second, lrpText);
    --it->second;
  }
}

// Without this, a port's next release would subtract references that the list's new entry never
// counted. Removing a key drops all its copies: a port holding A, A, B keeps B, and a port left
// with nothing loses its entry.
void L3AppImpl::ForgetPrefixListReferences(const std::string& key) {
  for (auto port = _lrpPrefixListRefMap.begin(); port != _lrpPrefixListRefMap.end();) {
    port->second.remove(key);
    port = port->second.empty() ? _lrpPrefixListRefMap.erase(port) : std::next(port);
  }
}

void L3AppImpl::GetPrefixListIndexesOfLif(const db::LogRouterPortConfigMsg& lrp,
                                          std::map<std::string, uint32_t>* indexes) {
  ForEachPrefixList(lrp, [&](const db::UuidMsg& id) XAL_REQUIRES(processMutex) {
    const std::string key = l3::IdKey(id);
    // Keys already in the caller's map are kept and not looked up again. A list whose lookup
    // failed is not entered, so a second pair naming it tries again.
    if (indexes->count(key) != 0) return;
    uint32_t index = 0;
    if (!_l3Table || !_l3Table->GetPrefixListIndex(id, &index)) {
      HAVLO_LOG(kLogError, "%1: prefix list %2 not found when get index", _name, l3::IdText(id))
          .AddTag(l3::kErrMissing);
      return;
    }
    indexes->emplace(key, index);
  });
}

// Rebuilds the map from the L3 table without sending records: since all counts restart at 0, a
// list goes out at its next reference. Without a table the map ends up empty.
void L3AppImpl::FullSyncPrefixLists() {
  HAVLO_LOG(kLogInfo, "%1: full sync prefix list", _name);
  std::list<db::PrefixListMsg> lists;
  if (_l3Table) _l3Table->GetAllPrefixLists(&lists);
  HAVLO_LOG(kLogInfo, "%1: Full sync prefixList old reference map size %2", _name, _prefixListRefMap.size());
  _prefixListRefMap.clear();
  for (const db::PrefixListMsg& list : lists) {
    HAVLO_LOG(kLogInfo, "%1: Full sync add prefixList %2 (index %3) to map", _name, l3::IdText(list.id()),
              list.index());
    _prefixListRefMap[l3::IdKey(list.id())] = 0;
  }
}

}  // namespace Havlo
