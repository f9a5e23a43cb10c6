// Havlo::SeenIds: the ids a pass has seen, each once, in the order first seen. It keeps their
// bytes itself, one after another in one buffer, and finds them through an open-addressing table
// (linear probing, at most half full) of each id's number beside its hash: some 50 bytes per id
// of 18 bytes, where a list of strings and a table of views of them took some 140.
//
// Contract: a value (one owner). Ids are equal when their bytes are (an empty id is an id).
// Reads give views of the kept bytes, valid until the next Insert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace Havlo {

class SeenIds {
 public:
  SeenIds() = default;
  // The given ids, each once.
  SeenIds(std::initializer_list<std::string_view> ids) {  // NOLINT: a list of ids stands for them
    for (std::string_view id : ids) Insert(id);
  }
  SeenIds(const std::list<std::string>& ids) {  // NOLINT
    for (const std::string& id : ids) Insert(id);
  }

  // A hint, changing nothing: starts fetching the slot an Insert of id reads first.
  void Prefetch(std::string_view id) const {
    if (slots_.empty()) return;
    __builtin_prefetch(&slots_[HashOf(id) & (slots_.size() - 1)]);
  }

  // True when id was not seen before: its bytes are kept.
  bool Insert(std::string_view id) {
    if (2 * (ends_.size() + 1) > slots_.size()) Grow();
    const uint32_t hash = HashOf(id);
    const size_t i = SlotOf(id, hash);
    if (slots_[i].number != 0) return false;
    bytes_.append(id);
    ends_.push_back(bytes_.size());
    slots_[i] = {static_cast<uint32_t>(ends_.size()), hash};
    return true;
  }
  // True when id has been seen.
  bool Contains(std::string_view id) const { return !slots_.empty() && slots_[SlotOf(id, HashOf(id))].number != 0; }

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const { return At(i); }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator(const SeenIds& ids, size_t at) : ids_(&ids), at_(at) {}
    std::string_view operator*() const { return ids_->At(at_); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

   private:
    const SeenIds* ids_;
    size_t at_;
  };
  const_iterator begin() const { return {*this, 0}; }
  const_iterator end() const { return {*this, ends_.size()}; }

 private:
  struct Slot {
    uint32_t number = 0;  // the id's place in ends_ plus one; 0: an empty slot
    uint32_t hash = 0;
  };
  static uint32_t HashOf(std::string_view id) { return static_cast<uint32_t>(std::hash<std::string_view>()(id)); }
  // The slot of id, or the empty slot where it would go (the table is not empty).
  size_t SlotOf(std::string_view id, uint32_t hash) const {
    size_t i = hash & (slots_.size() - 1);
    for (;; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.number == 0 || (slot.hash == hash && At(slot.number - 1) == id)) return i;
    }
  }
  std::string_view At(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.number == 0) continue;
      size_t i = slot.hash & (slots_.size() - 1);
      while (slots_[i].number != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::string bytes_;         // the ids' bytes, one after another
  std::vector<size_t> ends_;  // where each id's bytes end, in the order first seen
};

}  // namespace Havlo
