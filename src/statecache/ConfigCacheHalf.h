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
#include <unordered_map>
#include <utility>
#include <vector>

#include "cairndb/decoder/SharedText.h"
#include "runtime/Lane.h"
#include "statecache/ConfigCacheId.h"
#include "statecache/ConfigCacheObjects.h"
#include "statecache/ConfigCachePool.h"
#include "statecache/StateCacheEntry.h"

namespace Havlo {

struct ConfigCacheEntry {
  const ConfigCacheId& objectId;  // the key of its object in the half, held once per object
  uint32_t objectType = 0;
  uint32_t propertyType = 0;
  uint32_t fullSyncVersion = 0;
  mutable SharedText propertyValue;  // no list is ordered by it

  ConfigCacheEntry(const ConfigCacheId& id, uint32_t type, uint32_t property, SharedText value, uint32_t version)
      : objectId(id),
        objectType(type),
        propertyType(property),
        fullSyncVersion(version),
        propertyValue(std::move(value)) {}

  StateCacheEntry ToEntry() const {
    return StateCacheEntry(objectId.Str(), objectType, propertyType, propertyValue.str(), fullSyncVersion);
  }
};

// The entries of one id in insertion order with their properties: up to kInline in place (a
// switch port has eight), the properties and the entries side by side so that a lookup reads
// the properties alone; all of them in a vector beyond.
class ConfigCacheObjectEntries {
 public:
  static constexpr size_t kInline = 8;
  size_t size() const { return spill_ == nullptr ? size_ : spill_->size(); }
  bool empty() const { return size() == 0; }
  uint32_t PropertyAt(size_t i) const { return spill_ == nullptr ? properties_[i] : (*spill_)[i].first; }
  const ConfigCacheEntry* EntryAt(size_t i) const { return spill_ == nullptr ? entries_[i] : (*spill_)[i].second; }
  // The first entry (in insertion order) of property, or null.
  const ConfigCacheEntry* Find(uint32_t property) const {
    for (size_t i = 0, n = size(); i < n; ++i) {
      if (PropertyAt(i) == property) return EntryAt(i);
    }
    return nullptr;
  }
  void emplace_back(uint32_t property, const ConfigCacheEntry* entry) {
    if (spill_ == nullptr && size_ < kInline) {
      properties_[size_] = property;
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
  void Remove(const ConfigCacheEntry* entry) {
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
  using Slot = std::pair<uint32_t, const ConfigCacheEntry*>;
  uint32_t size_ = 0;
  uint32_t properties_[kInline];
  const ConfigCacheEntry* entries_[kInline];
  std::unique_ptr<std::vector<Slot>> spill_;  // once made, holds every slot
};

class ConfigCacheHalf {
  enum List { kTypeProperty, kType, kVersion, kLists };
  struct Node : ConfigCacheEntry {
    using ConfigCacheEntry::ConfigCacheEntry;
    Node* prev[kLists] = {};
    Node* next[kLists] = {};
  };
  struct Chain {
    Node* head = nullptr;
    Node* tail = nullptr;
  };

 public:
  // The entries of one list from a node on, in order.
  class Range {
   public:
    class iterator {
     public:
      iterator(Node* node, List list) : node_(node), list_(list) {}
      const ConfigCacheEntry& operator*() const { return *node_; }
      const ConfigCacheEntry* operator->() const { return node_; }
      iterator& operator++() {
        node_ = node_->next[list_];
        return *this;
      }
      bool operator==(const iterator& other) const { return node_ == other.node_; }

     private:
      Node* node_;
      List list_;
    };
    Range(Node* first, List list) : first_(first), list_(list) {}
    iterator begin() const { return iterator(first_, list_); }
    iterator end() const { return iterator(nullptr, list_); }
    bool empty() const { return first_ == nullptr; }

   private:
    Node* first_;
    List list_;
  };

  ConfigCacheHalf() = default;
  ConfigCacheHalf(const ConfigCacheHalf&) = delete;
  ConfigCacheHalf& operator=(const ConfigCacheHalf&) = delete;
  ~ConfigCacheHalf() {
    for (Node* node = versions_.head; node != nullptr;) {
      Node* next = node->next[kVersion];
      nodes_.Delete(node);
      node = next;
    }
  }

  // The first entry (in insertion order) of (id, property), or null.
  const ConfigCacheEntry* Find(std::string_view id, uint32_t property) const {
    const ConfigCacheObjectEntries* object = ObjectOf(id);
    return object == nullptr ? nullptr : object->Find(property);
  }

  // The entries of the object id (of every type), or null when it has none; valid until the
  // half changes. The object met last is kept at hand: an update's records and a reader's
  // lookups come object by object.
  const ConfigCacheObjectEntries* ObjectOf(std::string_view id) const {
    if (last_ != nullptr && last_->first == id) return &last_->second;
    ObjectMap::value_type* const object = objects_.Find(id);
    if (object == nullptr) return nullptr;
    // Build lanes read the half side by side: they leave it as it is.
    if (!lane::OnLane()) last_ = object;
    return &object->second;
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
      const ConfigCacheEntry* const entry = entries.EntryAt(i);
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
      const ConfigCacheEntry& entry = *object->EntryAt(i);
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
    return Range(chain == byTypeProperty_.end() ? nullptr : chain->second.head, kTypeProperty);
  }
  Range OfType(uint32_t type) const {
    const auto chain = byType_.find(type);
    return Range(chain == byType_.end() ? nullptr : chain->second.head, kType);
  }
  // Every entry, by full-sync version (see above).
  Range ByVersion() const { return Range(versions_.head, kVersion); }

  // Calls f with every entry in the order of the ids, within one id in insertion order.
  template <class F>
  void ForEachInIdOrder(F&& f) const {
    std::vector<const ObjectMap::value_type*> objects;
    objects.reserve(objects_.size());
    objects_.ForEach([&objects](const ObjectMap::value_type& object) { objects.push_back(&object); });
    std::sort(objects.begin(), objects.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* object : objects) {
      const ConfigCacheObjectEntries& slots = object->second;
      for (size_t i = 0, n = slots.size(); i < n; ++i) f(*slots.EntryAt(i));
    }
  }

  const ConfigCacheEntry& Add(std::string_view id, uint32_t type, uint32_t property, SharedText value,
                              uint32_t version) {
    if (last_ == nullptr || !(last_->first == id)) last_ = &objects_.Emplace(id);
    Node* node = nodes_.New(last_->first, type, property, std::move(value), version);
    Append(ChainOf(byTypeProperty_, TypePropertyKey(type, property)), node, kTypeProperty);
    Append(ChainOf(byType_, type), node, kType);
    LinkByVersion(node);
    last_->second.emplace_back(property, node);
    return *node;
  }

  void Erase(const ConfigCacheEntry& entry) {
    Node* node = NodeOf(entry);
    Forget(*node);  // may drop the object and with it the id the node names
    const uint64_t key = TypePropertyKey(node->objectType, node->propertyType);
    Chain& byTypeProperty = ChainOf(byTypeProperty_, key);
    Unlink(byTypeProperty, node, kTypeProperty);
    if (byTypeProperty.head == nullptr) DropChain(byTypeProperty_, key);
    Chain& byType = ChainOf(byType_, node->objectType);
    Unlink(byType, node, kType);
    if (byType.head == nullptr) DropChain(byType_, node->objectType);
    Unlink(versions_, node, kVersion);
    nodes_.Delete(node);
  }

  void SetVersion(const ConfigCacheEntry& entry, uint32_t version) {
    if (entry.fullSyncVersion == version) return;
    Node* node = NodeOf(entry);
    node->fullSyncVersion = version;
    const Node* prev = node->prev[kVersion];
    const Node* next = node->next[kVersion];
    if ((prev == nullptr || prev->fullSyncVersion <= version) && (next == nullptr || version <= next->fullSyncVersion))
      return;
    Unlink(versions_, node, kVersion);
    LinkByVersion(node);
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

  static void Append(Chain& chain, Node* node, List list) {
    node->prev[list] = chain.tail;
    node->next[list] = nullptr;
    if (chain.tail != nullptr) {
      chain.tail->next[list] = node;
    } else {
      chain.head = node;
    }
    chain.tail = node;
  }
  static void Unlink(Chain& chain, Node* node, List list) {
    Node* prev = node->prev[list];
    Node* next = node->next[list];
    (prev != nullptr ? prev->next[list] : chain.head) = next;
    (next != nullptr ? next->prev[list] : chain.tail) = prev;
    node->prev[list] = node->next[list] = nullptr;
  }
  // After the last entry whose version is not above the node's (at the end when no entry's is).
  void LinkByVersion(Node* node) {
    Node* after = versions_.tail;
    while (after != nullptr && after->fullSyncVersion > node->fullSyncVersion) after = after->prev[kVersion];
    if (after == versions_.tail) {
      Append(versions_, node, kVersion);
      return;
    }
    Node* before = after != nullptr ? after->next[kVersion] : versions_.head;
    node->prev[kVersion] = after;
    node->next[kVersion] = before;
    before->prev[kVersion] = node;
    (after != nullptr ? after->next[kVersion] : versions_.head) = node;
  }

  void Forget(const ConfigCacheEntry& entry) {
    ObjectMap::value_type* const object = objects_.Find(entry.objectId.View());
    if (object == nullptr) return;
    ConfigCacheObjectEntries& slots = object->second;
    slots.Remove(&entry);
    if (!slots.empty()) return;
    if (last_ == object) last_ = nullptr;
    objects_.Erase(object);
  }

  using ObjectMap = ConfigCacheObjects<ConfigCacheObjectEntries>;
  ObjectMap objects_;
  ConfigCachePool<Node> nodes_;
  mutable ObjectMap::value_type* last_ = nullptr;  // an element of objects_, or null
  Chains<uint64_t> byTypeProperty_;
  Chains<uint32_t> byType_;
  Chain versions_;
};

}  // namespace Havlo
