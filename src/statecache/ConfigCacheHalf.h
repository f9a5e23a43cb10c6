// One half of the config cache: a Boost multi-index table of entries with five ordered,
// non-unique indices (equal keys keep their order of insertion), and per object id the list of
// its entries for the point lookups of one property of one object. Apart from the object
// entries (property 0, one per type) a half holds at most one entry per (id, property).
//
// Contract: internal to the config cache (statecache/StateCacheConfigTable*.cc), guarded by the
// process-wide recursive mutex like the rest of the table. Ids and values are byte strings,
// ordered byte-wise; the value is part of no key, so it changes in place. Entries are added and
// removed only through Add and Erase, which keep the per-object lists.
#pragma once

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "statecache/StateCacheEntry.h"

namespace Havlo {

struct ConfigCacheEntry {
  std::string objectId;
  uint32_t objectType = 0;
  uint32_t propertyType = 0;
  mutable std::string propertyValue;  // no index reads it
  uint32_t fullSyncVersion = 0;

  ConfigCacheEntry(const std::string& id, uint32_t type, uint32_t property, const std::string& value,
                   uint32_t version)
      : objectId(id), objectType(type), propertyType(property), propertyValue(value), fullSyncVersion(version) {}

  StateCacheEntry ToEntry() const {
    return StateCacheEntry(objectId, objectType, propertyType, propertyValue, fullSyncVersion);
  }
};

namespace config_cache_index {

namespace mi = boost::multi_index;

struct ById {};               // 1: the order of the dumps
struct ByIdAndType {};        // 2: all entries of one object
struct ByTypeAndProperty {};  // 3: one property across a type
struct ByFullSyncVersion {};  // 4: what a full sync did not refresh
struct ByType {};             // 5: all entries of a type

using E = ConfigCacheEntry;
using Id = mi::member<E, std::string, &E::objectId>;
using Type = mi::member<E, uint32_t, &E::objectType>;
using Property = mi::member<E, uint32_t, &E::propertyType>;
using Version = mi::member<E, uint32_t, &E::fullSyncVersion>;

using Table = mi::multi_index_container<
    E, mi::indexed_by<mi::ordered_non_unique<mi::tag<ById>, Id>,
                      mi::ordered_non_unique<mi::tag<ByIdAndType>, mi::composite_key<E, Id, Type>>,
                      mi::ordered_non_unique<mi::tag<ByTypeAndProperty>, mi::composite_key<E, Type, Property>>,
                      mi::ordered_non_unique<mi::tag<ByFullSyncVersion>, Version>,
                      mi::ordered_non_unique<mi::tag<ByType>, Type>>>;

}  // namespace config_cache_index

class ConfigCacheHalf : public config_cache_index::Table {
 public:
  // The first entry (in insertion order) of (id, property), or null.
  const ConfigCacheEntry* Find(std::string_view id, uint32_t property) const {
    const auto object = objects_.find(id);
    if (object == objects_.end()) return nullptr;
    for (const auto& [entryProperty, entry] : object->second) {
      if (entryProperty == property) return entry;
    }
    return nullptr;
  }

  // Calls f with each entry of the object (id and type) in insertion order; false when it has
  // none.
  template <class F>
  bool ForEachOfObject(std::string_view id, uint32_t type, F&& f) const {
    const auto object = objects_.find(id);
    if (object == objects_.end()) return false;
    bool any = false;
    for (const auto& slot : object->second) {
      if (slot.second->objectType != type) continue;
      any = true;
      f(*slot.second);
    }
    return any;
  }

  const ConfigCacheEntry& Add(const std::string& id, uint32_t type, uint32_t property, const std::string& value,
                              uint32_t version) {
    const ConfigCacheEntry& entry = *emplace(id, type, property, value, version).first;
    auto object = objects_.find(std::string_view(id));
    if (object == objects_.end()) object = objects_.emplace(id, Slots()).first;
    object->second.emplace_back(property, &entry);
    return entry;
  }

  // Erases the entry at it (an iterator of any index); returns the next one of that index.
  template <class Index>
  typename Index::iterator Erase(Index& index, typename Index::iterator it) {
    Forget(*it);
    return index.erase(it);
  }

  void SetVersion(const ConfigCacheEntry& entry, uint32_t version) {
    if (entry.fullSyncVersion == version) return;
    modify(iterator_to(entry), [version](ConfigCacheEntry& e) { e.fullSyncVersion = version; });
  }

 private:
  using Slots = std::vector<std::pair<uint32_t, const ConfigCacheEntry*>>;  // insertion order
  struct IdHash {
    using is_transparent = void;
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };

  void Forget(const ConfigCacheEntry& entry) {
    const auto object = objects_.find(std::string_view(entry.objectId));
    if (object == objects_.end()) return;
    Slots& slots = object->second;
    for (auto it = slots.begin(); it != slots.end(); ++it) {
      if (it->second != &entry) continue;
      slots.erase(it);
      break;
    }
    if (slots.empty()) objects_.erase(object);
  }

  std::unordered_map<std::string, Slots, IdHash, std::equal_to<>> objects_;
};

}  // namespace Havlo
