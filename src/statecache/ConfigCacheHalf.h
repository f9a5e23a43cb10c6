// One half of the config cache: its entries, each in three lists in the order of insertion
// (the entries of one property of one type; the entries of one type; every entry by full-sync
// version), and per object id the list of its entries for the point lookups of one property of
// one object and the lists of one object. Apart from the object entries (property 0, one per
// type) a half holds at most one entry per (id, property).
//
// The version list keeps the order an ordered, non-unique index on the version gives: an entry
// joins after every entry of its version or below, and an entry whose new version still lies
// between its neighbours' keeps its place, else it moves after every entry of the new version.
// The dump order is that of the ids, byte-wise, and within one id that of insertion.
//
// The links of the lists and of an object's entries are the entries' 32-bit indexes in the
// half's pool (ConfigCachePool), not pointers, and an entry names its object by the object's
// index in the half's table of objects (IdOf gives its id).
//
// Contract: internal to the config cache (statecache/StateCacheConfigTable*.cc), guarded by the
// process-wide recursive mutex like the rest of the table. Ids and values are byte strings,
// ordered byte-wise; the value is part of no list's key, so it changes in place (it is a shared
// text: an entry made from a record, or given a record's value, shares the record's block).
// Entries are added and removed only through Add and Erase, which keep every list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cairndb/decoder/SharedText.h"
#include "objecttable/ConfigCacheId.h"
#include "objecttable/ConfigCacheObjects.h"
#include "objecttable/ConfigCachePool.h"
#include "runtime/Lane.h"
#include "statecache/StateCacheEntry.h"

namespace Havlo {

struct ConfigCacheEntry {
  uint32_t object = 0;  // its object's index in the half (ConfigCacheHalf::IdOf: its id)
  uint32_t objectType = 0;
  uint32_t propertyType = 0;
  uint32_t fullSyncVersion = 0;
  mutable SharedText propertyValue;  // no list is ordered by it

  ConfigCacheEntry(uint32_t objectIndex, uint32_t type, uint32_t property, SharedText value, uint32_t version)
      : object(objectIndex),
        objectType(type),
        propertyType(property),
        fullSyncVersion(version),
        propertyValue(std::move(value)) {}
};

// The entries of one id in insertion order with their properties: up to kInline in place (a
// switch port has eight), the properties and the entries' indexes side by side so that a lookup
// reads the properties alone; all of them in a vector beyond, and so too once a property past
// 16 bits comes (the properties in place take 16 bits each). The half turns an index into its
// entry.
class ConfigCacheObjectEntries {
 public:
  using Index = uint32_t;  // the entry's index in the half's pool (never 0)
  static constexpr size_t kInline = 8;
  size_t size() const { return spill_ == nullptr ? size_ : spill_->size(); }
  bool empty() const { return size() == 0; }
  uint32_t PropertyAt(size_t i) const { return spill_ == nullptr ? properties_[i] : (*spill_)[i].first; }
  Index IndexAt(size_t i) const { return spill_ == nullptr ? entries_[i] : (*spill_)[i].second; }
  // The index of the first entry (in insertion order) of property, or 0.
  Index Find(uint32_t property) const {
    for (size_t i = 0, n = size(); i < n; ++i) {
      if (PropertyAt(i) == property) return IndexAt(i);
    }
    return 0;
  }
  void emplace_back(uint32_t property, Index entry) {
    if (spill_ == nullptr && size_ < kInline && property <= kInlineProperty) {
      properties_[size_] = static_cast<uint16_t>(property);
      entries_[size_++] = entry;
      return;
    }
    if (spill_ == nullptr) {
      spill_ = std::make_unique<std::vector<Slot>>();
      spill_->reserve(size_ + 1);
      for (uint32_t i = 0; i < size_; ++i) spill_->emplace_back(properties_[i], entries_[i]);
      size_ = 0;  // the slots are all in spill_ now
    }
    spill_->emplace_back(property, entry);
  }
  // Removes the slot of entry, keeping the order of the others.
  void Remove(Index entry) {
    if (spill_ != nullptr) {
      for (auto it = spill_->begin(); it != spill_->end(); ++it) {
        if (it->second != entry) continue;
        spill_->erase(it);
        return;
      }
      return;
    }
    for (uint32_t i = 0; i < size_; ++i) {
      if (entries_[i] != entry) continue;
      for (uint32_t j = i + 1; j < size_; ++j) {
        properties_[j - 1] = properties_[j];
        entries_[j - 1] = entries_[j];
      }
      --size_;
      return;
    }
  }

 private:
  using Slot = std::pair<uint32_t, Index>;
  static constexpr uint32_t kInlineProperty = 0xffff;
  uint32_t size_ = 0;
  uint16_t properties_[kInline];
  Index entries_[kInline];
  std::unique_ptr<std::vector<Slot>> spill_;  // once made, holds every slot
};
static_assert(sizeof(ConfigCacheObjectEntries) <= 64);

class ConfigCacheHalf {
  enum List { kTypeProperty, kType, kVersion, kLists };
  struct Node;
  using Pool = ConfigCachePool<Node>;
  using Index = Pool::Index;  // 0: none
  static constexpr Index kNone = Pool::kNone;
  struct Node : ConfigCacheEntry {
    using ConfigCacheEntry::ConfigCacheEntry;
    Index prev[kLists] = {};
    Index next[kLists] = {};
  };
  static_assert(sizeof(Node) <= 48, "an entry and its links fill 48 bytes: a cell of the pool");
  struct Chain {
    Index head = kNone;
    Index tail = kNone;
  };

 public:
  // The entries of one list from a node on, in order.
  class Range {
   public:
    class iterator {
     public:
      iterator(const Pool* pool, Index node, List list) : pool_(pool), node_(node), list_(list) {}
      const ConfigCacheEntry& operator*() const { return *pool_->At(node_); }
      const ConfigCacheEntry* operator->() const { return pool_->At(node_); }
      iterator& operator++() {
        node_ = pool_->At(node_)->next[list_];
        return *this;
      }
      bool operator==(const iterator& other) const { return node_ == other.node_; }

     private:
      const Pool* pool_;
      Index node_;
      List list_;
    };
    Range(const Pool* pool, Index first, List list) : pool_(pool), first_(first), list_(list) {}
    iterator begin() const { return iterator(pool_, first_, list_); }
    iterator end() const { return iterator(pool_, kNone, list_); }
    bool empty() const { return first_ == kNone; }

   private:
    const Pool* pool_;
    Index first_;
    List list_;
  };

  ConfigCacheHalf() = default;
  ConfigCacheHalf(const ConfigCacheHalf&) = delete;
  ConfigCacheHalf& operator=(const ConfigCacheHalf&) = delete;
  ~ConfigCacheHalf() {
    for (Index node = versions_.head; node != kNone;) {
      Node* element = nodes_.At(node);
      const Index next = element->next[kVersion];
      nodes_.Delete(element, node);
      node = next;
    }
  }

  // The first entry (in insertion order) of (id, property), or null.
  const ConfigCacheEntry* Find(std::string_view id, uint32_t property) const {
    return Find(ObjectOf(id), property);
  }
  // The first entry (in insertion order) of property among an object's entries (ObjectOf; null:
  // none), or null.
  const ConfigCacheEntry* Find(const ConfigCacheObjectEntries* object, uint32_t property) const {
    const Index found = object == nullptr ? kNone : object->Find(property);
    return found == kNone ? nullptr : nodes_.At(found);
  }
  // The entry at i among an object's entries.
  const ConfigCacheEntry* EntryAt(const ConfigCacheObjectEntries& object, size_t i) const {
    return nodes_.At(object.IndexAt(i));
  }

  // The entries of the object id (of every type), or null when it has none; valid until the
  // half changes. The object met last is kept at hand: an update's records and a reader's
  // lookups come object by object.
  const ConfigCacheObjectEntries* ObjectOf(std::string_view id) const {
    if (last_ != ObjectMap::kNone) {
      const ObjectMap::value_type* const object = objects_.At(last_);
      if (object->first == id) return &object->second;
    }
    const ObjectIndex found = objects_.FindIndex(id);
    if (found == ObjectMap::kNone) return nullptr;
    // Build lanes read the half side by side: they leave it as it is.
    if (!lane::OnLane()) last_ = found;
    return &objects_.At(found)->second;
  }

  // An entry's object id.
  const ConfigCacheId& IdOf(const ConfigCacheEntry& entry) const { return objects_.At(entry.object)->first; }
  StateCacheEntry ToEntry(const ConfigCacheEntry& entry) const {
    return StateCacheEntry(IdOf(entry).Str(), entry.objectType, entry.propertyType, entry.propertyValue.str(),
                           entry.fullSyncVersion);
  }

  // Starts fetching what a lookup of id and a read of its values read (a hint; changes
  // nothing): at depth 0 its slot, at 1 its entries in place (reading the slot), at 2 the line
  // of each entry's value (reading the entries in place), at 3 the values' blocks (reading the
  // entries), at 4 their texts (reading the blocks). Each depth is best asked some time after
  // the one before.
  void Prefetch(std::string_view id, int depth = 0) const {
    if (depth <= 0) {
      objects_.Prefetch(id);
      return;
    }
    const ObjectMap::value_type* const object = objects_.AtHome(id);
    if (object == nullptr) return;
    if (depth == 1) {
      const char* const bytes = reinterpret_cast<const char*>(object);
      for (size_t at = 0; at < sizeof(*object); at += 64) __builtin_prefetch(bytes + at);
      return;
    }
    const ConfigCacheObjectEntries& entries = object->second;
    if (entries.size() > ConfigCacheObjectEntries::kInline) return;  // held apart: one more read
    for (size_t i = 0, n = entries.size(); i < n; ++i) {
      const ConfigCacheEntry* const entry = EntryAt(entries, i);
      if (depth == 2) {
        __builtin_prefetch(&entry->propertyValue);
      } else if (depth == 3) {
        entry->propertyValue.PrefetchBlock();
      } else {
        entry->propertyValue.PrefetchText();
      }
    }
  }

  // Calls f with each entry of the object (id and type) in insertion order; false when it has
  // none.
  template <class F>
  bool ForEachOfObject(std::string_view id, uint32_t type, F&& f) const {
    const ConfigCacheObjectEntries* object = ObjectOf(id);
    if (object == nullptr) return false;
    bool any = false;
    for (size_t i = 0, n = object->size(); i < n; ++i) {
      const ConfigCacheEntry& entry = *EntryAt(*object, i);
      if (entry.objectType != type) continue;
      any = true;
      f(entry);
    }
    return any;
  }

  // The entries of the object (id and type) in insertion order.
  std::vector<const ConfigCacheEntry*> ObjectEntries(std::string_view id, uint32_t type) const {
    std::vector<const ConfigCacheEntry*> out;
    ForEachOfObject(id, type, [&out](const ConfigCacheEntry& entry) { out.push_back(&entry); });
    return out;
  }

  // Every entry of one property of a type, and every entry of a type, in insertion order.
  Range OfTypeAndProperty(uint32_t type, uint32_t property) const {
    const auto chain = byTypeProperty_.find(TypePropertyKey(type, property));
    return Range(&nodes_, chain == byTypeProperty_.end() ? kNone : chain->second.head, kTypeProperty);
  }
  Range OfType(uint32_t type) const {
    const auto chain = byType_.find(type);
    return Range(&nodes_, chain == byType_.end() ? kNone : chain->second.head, kType);
  }
  // Every entry, by full-sync version (see above).
  Range ByVersion() const { return Range(&nodes_, versions_.head, kVersion); }

  // Calls f with every entry in the order of the ids, within one id in insertion order.
  template <class F>
  void ForEachInIdOrder(F&& f) const {
    std::vector<const ObjectMap::value_type*> objects;
    objects.reserve(objects_.size());
    objects_.ForEach([&objects](const ObjectMap::value_type& object) { objects.push_back(&object); });
    std::sort(objects.begin(), objects.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* object : objects) {
      const ConfigCacheObjectEntries& slots = object->second;
      for (size_t i = 0, n = slots.size(); i < n; ++i) f(*EntryAt(slots, i));
    }
  }

  const ConfigCacheEntry& Add(std::string_view id, uint32_t type, uint32_t property, SharedText value,
                              uint32_t version) {
    ObjectMap::value_type* object = last_ != ObjectMap::kNone ? objects_.At(last_) : nullptr;
    if (object == nullptr || !(object->first == id)) std::tie(object, last_) = objects_.EmplaceIndexed(id);
    const auto [node, index] = nodes_.Make(last_, type, property, std::move(value), version);
    Append(ChainOf(byTypeProperty_, TypePropertyKey(type, property)), index, kTypeProperty);
    Append(ChainOf(byType_, type), index, kType);
    LinkByVersion(index);
    object->second.emplace_back(property, index);
    return *node;
  }

  void Erase(const ConfigCacheEntry& entry) {
    Node* node = NodeOf(entry);
    const Index index = Forget(*node);  // may drop the object and with it the id the node names
    const uint64_t key = TypePropertyKey(node->objectType, node->propertyType);
    Chain& byTypeProperty = ChainOf(byTypeProperty_, key);
    Unlink(byTypeProperty, *node, kTypeProperty);
    if (byTypeProperty.head == kNone) DropChain(byTypeProperty_, key);
    Chain& byType = ChainOf(byType_, node->objectType);
    Unlink(byType, *node, kType);
    if (byType.head == kNone) DropChain(byType_, node->objectType);
    Unlink(versions_, *node, kVersion);
    nodes_.Delete(node, index);
  }

  void SetVersion(const ConfigCacheEntry& entry, uint32_t version) {
    if (entry.fullSyncVersion == version) return;
    Node* node = NodeOf(entry);
    node->fullSyncVersion = version;
    const Index prev = node->prev[kVersion];
    const Index next = node->next[kVersion];
    if ((prev == kNone || nodes_.At(prev)->fullSyncVersion <= version) &&
        (next == kNone || version <= nodes_.At(next)->fullSyncVersion))
      return;
    Unlink(versions_, *node, kVersion);
    LinkByVersion(IndexOf(*node));
  }

 private:
  // The chains by key, with the chains met last at hand: the records of an update come object
  // by object, each of one type with a few properties.
  template <class Key>
  struct Chains {
    static constexpr size_t kCached = 16;
    struct Cached {
      Key key{};
      Chain* chain = nullptr;
    };
    std::unordered_map<Key, Chain> map;
    std::array<Cached, kCached> cached{};  // elements of map (they never move), or null
    static size_t Line(Key key) { return static_cast<size_t>(key ^ (static_cast<uint64_t>(key) >> 32)) % kCached; }
    typename std::unordered_map<Key, Chain>::const_iterator find(Key key) const { return map.find(key); }
    typename std::unordered_map<Key, Chain>::const_iterator end() const { return map.end(); }
  };
  template <class Key>
  static Chain& ChainOf(Chains<Key>& chains, Key key) {
    typename Chains<Key>::Cached& cached = chains.cached[Chains<Key>::Line(key)];
    if (cached.chain == nullptr || cached.key != key) cached = {key, &chains.map[key]};
    return *cached.chain;
  }
  template <class Key>
  static void DropChain(Chains<Key>& chains, Key key) {
    typename Chains<Key>::Cached& cached = chains.cached[Chains<Key>::Line(key)];
    if (cached.key == key) cached.chain = nullptr;
    chains.map.erase(key);
  }

  static uint64_t TypePropertyKey(uint32_t type, uint32_t property) {
    return (static_cast<uint64_t>(type) << 32) | property;
  }
  // Every entry the half hands out is a node of it.
  static Node* NodeOf(const ConfigCacheEntry& entry) {
    return static_cast<Node*>(const_cast<ConfigCacheEntry*>(&entry));
  }
  // A node's index, from its object's entries (a few).
  Index IndexOf(const Node& node) const {
    const ConfigCacheObjectEntries* object = &objects_.At(node.object)->second;
    for (size_t i = 0, n = object->size(); i < n; ++i)
      if (nodes_.At(object->IndexAt(i)) == &node) return object->IndexAt(i);
    return nodes_.IndexOf(&node);  // not reached: every node is one of its object's
  }

  void Append(Chain& chain, Index index, List list) {
    Node* node = nodes_.At(index);
    node->prev[list] = chain.tail;
    node->next[list] = kNone;
    if (chain.tail != kNone) {
      nodes_.At(chain.tail)->next[list] = index;
    } else {
      chain.head = index;
    }
    chain.tail = index;
  }
  void Unlink(Chain& chain, Node& node, List list) {
    const Index prev = node.prev[list];
    const Index next = node.next[list];
    (prev != kNone ? nodes_.At(prev)->next[list] : chain.head) = next;
    (next != kNone ? nodes_.At(next)->prev[list] : chain.tail) = prev;
    node.prev[list] = node.next[list] = kNone;
  }
  // After the last entry whose version is not above the node's (at the end when no entry's is).
  void LinkByVersion(Index index) {
    Node* node = nodes_.At(index);
    Index after = versions_.tail;
    while (after != kNone && nodes_.At(after)->fullSyncVersion > node->fullSyncVersion)
      after = nodes_.At(after)->prev[kVersion];
    if (after == versions_.tail) {
      Append(versions_, index, kVersion);
      return;
    }
    const Index before = after != kNone ? nodes_.At(after)->next[kVersion] : versions_.head;
    node->prev[kVersion] = after;
    node->next[kVersion] = before;
    nodes_.At(before)->prev[kVersion] = index;
    (after != kNone ? nodes_.At(after)->next[kVersion] : versions_.head) = index;
  }

  // Takes the entry from its object's entries (dropping an object left without any); its index.
  Index Forget(const ConfigCacheEntry& entry) {
    ObjectMap::value_type* const object = objects_.At(entry.object);
    ConfigCacheObjectEntries& slots = object->second;
    Index index = kNone;
    for (size_t i = 0, n = slots.size(); i < n && index == kNone; ++i)
      if (nodes_.At(slots.IndexAt(i)) == &entry) index = slots.IndexAt(i);
    slots.Remove(index);
    if (!slots.empty()) return index;
    if (last_ == entry.object) last_ = ObjectMap::kNone;
    objects_.Erase(object);
    return index;
  }

  using ObjectMap = ConfigCacheObjects<ConfigCacheObjectEntries>;
  ObjectMap objects_;
  Pool nodes_;
  using ObjectIndex = ObjectMap::Index;
  mutable ObjectIndex last_ = ObjectMap::kNone;  // an element of objects_, or none
  Chains<uint64_t> byTypeProperty_;
  Chains<uint32_t> byType_;
  Chain versions_;
};

}  // namespace Havlo
