// Havlo::SeenIds: the ids a pass has seen, as views of bytes that outlive it: an open-addressing
// table (linear probing, at most half full) of each view beside its hash. Views are equal when
// their bytes are; each views a string's bytes (a null view marks an empty slot).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace Havlo {

class SeenIds {
 public:
  // A hint, changing nothing: starts fetching the slot an Insert of id reads first.
  void Prefetch(std::string_view id) const {
    if (slots_.empty()) return;
    __builtin_prefetch(&slots_[std::hash<std::string_view>()(id) & (slots_.size() - 1)]);
  }

  // True when id was not seen before: it is noted, as the view keep(id) returns (bytes equal to
  // id's that outlive the set) when that is given.
  template <class Keep>
  bool Insert(std::string_view id, Keep&& keep) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    const size_t hash = std::hash<std::string_view>()(id);
    Slot& slot = slots_[SlotOf(id, hash)];
    if (slot.id.data() != nullptr) return false;
    slot = {keep(id), hash};
    ++size_;
    return true;
  }
  bool Insert(std::string_view id) {
    return Insert(id, [](std::string_view view) { return view; });
  }

 private:
  struct Slot {
    std::string_view id{};
    size_t hash = 0;
  };
  // The slot of id, or the empty one where it would go (slots_ is not empty).
  size_t SlotOf(std::string_view id, size_t hash) const {
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.id.data() == nullptr || (slot.hash == hash && slot.id == id)) return i;
    }
  }
  void Grow() {
    std::vector<Slot> old(std::max<size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.id.data() == nullptr) continue;
      size_t i = slot.hash & (slots_.size() - 1);
      while (slots_[i].id.data() != nullptr) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace Havlo
