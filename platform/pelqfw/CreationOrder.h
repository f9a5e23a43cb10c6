// The order in which objects of the library were made, for the sets that hold them: a set
// ordered by it gives its objects back in the order they were made (a copy is a new object),
// wherever the allocator put them. Thread-safe.
#pragma once

#include <cstdint>

namespace PelqFirewall {

class CreationOrder {
 public:
  CreationOrder() : value_(Next()) {}
  CreationOrder(const CreationOrder&) : value_(Next()) {}
  CreationOrder& operator=(const CreationOrder&) { return *this; }

  uint64_t value() const { return value_; }

 private:
  static uint64_t Next();

  uint64_t value_;
};

// Orders pointers to objects with a creationOrder().
struct ByCreation {
  template <class T>
  bool operator()(const T* a, const T* b) const {
    return a->creationOrder() < b->creationOrder();
  }
};

}  // namespace PelqFirewall
