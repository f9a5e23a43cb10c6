#include "cairndb/TransactionCleanup.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "runtime/Logger.h"
#include "runtime/TypeNames.h"
#include "runtime/Uuid.h"

namespace Havlo {

namespace {

using RecordList = std::list<CairnDBUpdateMsg>;

bool TakesPartInMerge(uint32_t objectType) {
  return objectType == 27 || objectType == 28 || objectType == 49 || objectType == 82;
}

// Views into records of the list: the list's nodes do not move while the table exists.
struct ViewPairHash {
  size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
    const size_t a = std::hash<std::string_view>()(k.first);
    return a ^ (std::hash<std::string_view>()(k.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};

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
                PropertyTypeToString(it->propertyType), it->propertyValue);
      latest.erase(found);
      list.erase(earlier);
      it = list.erase(it);
      continue;
    }
    if (earlier->operation == it->operation) {
      HAVLO_LOG(kLogError,
                "CairndbClient: find the same cairndb update %1 msg (object id %2) property %3 operation %4: %5",
                ObjTypeToString(it->objectType), UuidBytesToString(it->objectId),
                PropertyTypeToString(it->propertyType), it->operation, it->propertyValue)
          .AddTag("errorCode:LCP00028");
    }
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

void MergeRepeatedUpdates(ComponentUpdateMap& pending) {
  for (ComponentType type : {L2CACHE, L3CACHE}) {
    auto it = pending.find(type);
    if (it != pending.end()) MergeList(it->second);
  }
}

void SortConfigCacheUpdates(ComponentUpdateMap& pending) {
  auto entry = pending.find(CONFIGCACHE);
  if (entry == pending.end()) return;
  RecordList& list = entry->second;

  // Entries and objects that an earlier record of the list changed other than by deleting.
  std::unordered_set<std::string> changedEntries;
  std::unordered_set<std::string> changedObjects;
  auto objectKey = [](const CairnDBUpdateMsg& r) {
    std::string key(reinterpret_cast<const char*>(&r.objectType), sizeof r.objectType);
    return key.append(r.objectId);
  };
  auto entryKey = [](std::string object, uint32_t property) {
    return object.append(reinterpret_cast<const char*>(&property), sizeof property);
  };

  RecordList deletes;
  for (auto it = list.begin(); it != list.end();) {
    std::string object = objectKey(*it);
    std::string entryId = entryKey(object, it->propertyType);
    if (it->operation != OPERATION_DELETE) {
      changedEntries.insert(std::move(entryId));
      changedObjects.insert(std::move(object));
      ++it;
      continue;
    }
    const bool follows = changedEntries.count(entryId) != 0 || (it->propertyType == 0 && changedObjects.count(object));
    if (follows) {
      ++it;
      continue;
    }
    auto next = std::next(it);
    deletes.splice(deletes.end(), list, it);
    it = next;
  }
  list.splice(list.begin(), deletes);
}

}  // namespace Havlo
