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

#include "statecache/ConfigCacheId.h"
#include "statecache/StateCacheEntry.h"

namespace Havlo {

struct ConfigCacheEntry {
  ConfigCacheId objectId;
  uint32_t objectType = 0;
  uint32_t propertyType = 0;
  mutable std::string propertyValue;  // no index reads it
  uint32_t fullSyncVersion = 0;

  ConfigCacheEntry(std::string_view id, uint32_t type, uint32_t property, const std::string& value,
                   uint32_t version)
      : objectId(id), objectType(type), propertyType(property), propertyValue(value), fullSyncVersion(version) {}

  StateCacheEntry ToEntry() const {
    return StateCacheEntry(objectId.Str(), objectType, propertyType, propertyValue, fullSyncVersion);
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
using Id = mi::member<E, ConfigCacheId, &E::objectId>;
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

  const ConfigCacheEntry& Add(std::string_view id, uint32_t type, uint32_t property, const std::string& value,
                              uint32_t version) {
    const ConfigCacheEntry& entry = *emplace(id, type, property, value, version).first;
    auto object = objects_.find(id);
    if (object == objects_.end()) object = objects_.emplace(entry.objectId, Slots()).first;
    object->second.emplace_back(property, &entry);
    return entry;
  }

  // The entries of one object (id and type) in the order of insertion, as index 2 holds them.
  auto ObjectRange(std::string_view id, uint32_t type) const {
    return get<config_cache_index::ByIdAndType>().equal_range(std::make_tuple(ConfigCacheId(id), type));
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
  using Slot = std::pair<uint32_t, const ConfigCacheEntry*>;
  // The entries of one id in insertion order: up to kInline in place (a switch port has eight),
  // all of them in a vector beyond.
  class Slots {
   public:
    static constexpr size_t kInline = 8;
    const Slot* begin() const { return spill_.empty() ? inline_ : spill_.data(); }
    const Slot* end() const { return begin() + size(); }
    size_t size() const { return spill_.empty() ? size_ : spill_.size(); }
    bool empty() const { return size() == 0; }
    void emplace_back(uint32_t property, const ConfigCacheEntry* entry) {
      if (spill_.empty() && size_ < kInline) {
        inline_[size_++] = Slot(property, entry);
        return;
      }
      if (spill_.empty()) spill_.assign(inline_, inline_ + size_);
      spill_.emplace_back(property, entry);
    }
    // Removes the slot of entry, keeping the order of the others.
    void Remove(const ConfigCacheEntry* entry) {
      if (!spill_.empty()) {
        for (auto it = spill_.begin(); it != spill_.end(); ++it) {
          if (it->second != entry) continue;
          spill_.erase(it);
          return;
        }
        return;
      }
      for (size_t i = 0; i < size_; ++i) {
        if (inline_[i].second != entry) continue;
        for (size_t j = i + 1; j < size_; ++j) inline_[j - 1] = inline_[j];
        --size_;
        return;
      }
    }

   private:
    Slot inline_[kInline];
    size_t size_ = 0;
    std::vector<Slot> spill_;  // once used, holds every slot
  };

  void Forget(const ConfigCacheEntry& entry) {
    const auto object = objects_.find(entry.objectId);
    if (object == objects_.end()) return;
    Slots& slots = object->second;
    slots.Remove(&entry);
    if (slots.empty()) objects_.erase(object);
  }

  std::unordered_map<ConfigCacheId, Slots, ConfigCacheIdHash, std::equal_to<>> objects_;
};

}  // namespace Havlo
