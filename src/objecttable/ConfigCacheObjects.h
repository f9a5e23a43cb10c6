// Havlo::ConfigCacheObjects: the objects of a config-cache half by id, an open-addressing table
// (linear probing, at most half full) of 32 bits of each id's hash beside its element's index
// in the pool, so that a lookup touches one 8-byte slot and the element it finds. Elements lie
// in a pool's chunks and never move: a pointer or reference to one (its id, its value) and its
// index in the pool stay valid until it is erased.
//
// Contract: not thread-safe; its owner's alone (a config-cache half, under the cache's lock; the
// database client's staged records, on its callback thread). Ids are byte strings hashed and
// compared as by ConfigCacheIdHash and std::string_view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "objecttable/ConfigCacheId.h"
#include "objecttable/ConfigCachePool.h"

namespace Havlo {

template <class Value>
class ConfigCacheObjects {
  using Pool = ConfigCachePool<std::pair<const ConfigCacheId, Value>>;

 public:
  using value_type = std::pair<const ConfigCacheId, Value>;
  using Index = typename Pool::Index;  // an element's, for its life (never kNone)
  static constexpr Index kNone = Pool::kNone;

  ConfigCacheObjects() = default;
  ConfigCacheObjects(const ConfigCacheObjects&) = delete;
  ConfigCacheObjects& operator=(const ConfigCacheObjects&) = delete;
  ~ConfigCacheObjects() {
    for (const Slot& slot : slots_) {
      if (slot.element != kNone) elements_.Delete(elements_.At(slot.element), slot.element);
    }
  }

  size_t size() const { return size_; }

  value_type* Find(std::string_view id) const { return size_ == 0 ? nullptr : Find(id, ConfigCacheIdHash{}(id)); }
  // The index of id's element, or kNone.
  Index FindIndex(std::string_view id) const { return size_ == 0 ? kNone : FindIndex(id, ConfigCacheIdHash{}(id)); }
  // The element of a live index.
  value_type* At(Index index) const { return elements_.At(index); }

  // Starts fetching the home slot of id (a hint).
  void Prefetch(std::string_view id) const {
    if (size_ != 0) __builtin_prefetch(&slots_[ConfigCacheIdHash{}(id) & mask_]);
  }
  // The element in id's home slot when the slot holds id's hash (it may be another id's with
  // that hash), else null: for hints, which read the home slot alone.
  const value_type* AtHome(std::string_view id) const {
    if (size_ == 0) return nullptr;
    const size_t hash = ConfigCacheIdHash{}(id);
    const Slot& slot = slots_[hash & mask_];
    return slot.element != kNone && slot.hash == Short(hash) ? elements_.At(slot.element) : nullptr;
  }

  // The element of id, made with a default value when there is none.
  value_type& Emplace(std::string_view id) { return *EmplaceIndexed(id).first; }
  // The same, with its index.
  std::pair<value_type*, Index> EmplaceIndexed(std::string_view id) {
    const size_t hash = ConfigCacheIdHash{}(id);
    if (size_ != 0) {
      if (const Index found = FindIndex(id, hash); found != kNone) return {elements_.At(found), found};
    }
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    const auto [element, index] =
        elements_.Make(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple());
    Place(hash, Slot{Short(hash), index});
    ++size_;
    return {element, index};
  }

  void Erase(value_type* element) {
    size_t hole = SlotOf(element);
    elements_.Delete(element, slots_[hole].element);
    slots_[hole] = Slot{};
    --size_;
    // Moves each later element of the run back into the hole unless its home lies after the
    // hole (cyclically up to its own slot), so that every probe still finds it.
    for (size_t i = (hole + 1) & mask_; slots_[i].element != kNone; i = (i + 1) & mask_) {
      const size_t home = HomeOf(slots_[i]);
      const bool stays = hole < i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (stays) continue;
      slots_[hole] = slots_[i];
      slots_[i] = Slot{};
      hole = i;
    }
  }

  template <class F>
  void ForEach(F&& f) const {
    for (const Slot& slot : slots_) {
      if (slot.element != kNone) f(*elements_.At(slot.element));
    }
  }

 private:
  // The hash's low 32 bits: the table never has more slots than they tell apart.
  struct Slot {
    uint32_t hash = 0;
    Index element = kNone;
  };
  static uint32_t Short(size_t hash) { return static_cast<uint32_t>(hash); }
  size_t HomeOf(const Slot& slot) const { return slot.hash & mask_; }

  value_type* Find(std::string_view id, size_t hash) const {
    const Index found = FindIndex(id, hash);
    return found == kNone ? nullptr : elements_.At(found);
  }
  Index FindIndex(std::string_view id, size_t hash) const {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.element == kNone) return kNone;
      if (slot.hash == Short(hash) && elements_.At(slot.element)->first == id) return slot.element;
    }
  }

  size_t SlotOf(const value_type* element) const {
    for (size_t i = ConfigCacheIdHash{}(element->first) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].element != kNone && elements_.At(slots_[i].element) == element) return i;
    }
  }
  void Place(size_t hash, const Slot& slot) {
    size_t i = hash & mask_;
    while (slots_[i].element != kNone) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    if (old.size() > (size_t{1} << 32)) throw std::length_error("config cache objects");
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.element != kNone) Place(slot.hash, slot);
    }
  }

  std::vector<Slot> slots_;
  Pool elements_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace Havlo
