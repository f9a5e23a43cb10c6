// The ids a pass over many records has seen, each once: an open-addressing table of hashes and
// views of texts the caller keeps alive (a batch's records) for the table's lifetime. A text
// is compared only where its hash matches, so a new id costs its hash and, mostly, one probe.
//
// Contract: not thread-safe; the viewed texts outlive the table and do not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace Havlo {

template <class Hash = std::hash<std::string_view>>
class SeenIds {
 public:
  // Whether id is new (and now seen).
  bool Insert(std::string_view id) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t h = HashOf(id);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.hash == 0) {
        s = {h, id};
        ++count_;
        return true;
      }
      if (s.hash == h && s.id == id) return false;
    }
  }
  size_t size() const { return count_; }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    std::string_view id;
  };
  uint64_t HashOf(std::string_view id) const {
    const uint64_t h = static_cast<uint64_t>(hash_(id));
    return h != 0 ? h : 1;
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.hash == 0) continue;
      size_t i = s.hash & (slots_.size() - 1);
      while (slots_[i].hash != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }

  Hash hash_;
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace Havlo
