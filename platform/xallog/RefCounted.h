// Intrusive reference counting of the platform's shared objects.
//
// Contract: a counted object starts at 0; boost::intrusive_ptr holders add and release
// references from any thread. The last Release destroys the object (through its virtual
// destructor) on the releasing thread, after an acquire fence that makes every write made
// through other references visible. A class deriving RefCounted<T, Base> where Base is itself
// counted (RefCounted<Base, IRefCountable>) still has one effective count: AddRef and Release
// are virtual and the hooks call them, so references held as Base or as T count together.
#pragma once

#include <atomic>
#include <cstdint>

namespace xal {

class IRefCountable {
 public:
  virtual ~IRefCountable() = default;
  virtual void AddRef() const = 0;
  virtual void Release() const = 0;
};

template <class T, class Base = IRefCountable>
class RefCounted : public Base {
 public:
  using Base::Base;

  void AddRef() const override { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const override {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
    }
  }
  int32_t RefCount() const { return count_.load(std::memory_order_relaxed); }

  friend void intrusive_ptr_add_ref(const RefCounted* p) { p->AddRef(); }
  friend void intrusive_ptr_release(const RefCounted* p) { p->Release(); }

 private:
  mutable std::atomic<int32_t> count_{0};
};

}  // namespace xal
