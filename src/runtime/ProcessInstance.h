// Havlo::ProcessInstance<T>: the one process-wide instance of T, held behind a mutex of its own.
//
// Contract: Get builds the instance with make() on the first call and hands back that instance
// to every later call (their makers are not called); With runs fn on the holder (null when
// there is no instance); Reset destroys the instance, and the next Get builds a new one. All
// three hold the mutex throughout, so make, fn and T's destructor run under it and must not call
// back in. Without a Reset the instance lives to process exit, destroyed after any static that
// make() first brought to life. The mutex is a leaf towards everything but what make, fn and the
// destructor take. Any thread.
#pragma once

#include <memory>
#include <mutex>

#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

template <typename T>
class ProcessInstance {
 public:
  template <typename Make>
  static T* Get(Make&& make) XAL_EXCLUDES(instanceMutex) {
    xal::LockGuard lock(Mutex());
    std::unique_ptr<T>& instance = Holder();
    if (!instance) instance.reset(make());
    return instance.get();
  }

  template <typename Fn>
  static void With(Fn&& fn) XAL_EXCLUDES(instanceMutex) {
    xal::LockGuard lock(Mutex());
    fn(Holder());
  }

  static void Reset() XAL_EXCLUDES(instanceMutex) {
    With([](std::unique_ptr<T>& instance) { instance.reset(); });
  }

 private:
  // Names Mutex() for the lock analysis; never defined.
  static xal::Mutex instanceMutex;

  static xal::Mutex& Mutex() XAL_RETURN_CAPABILITY(instanceMutex) {
    static xal::Mutex m;
    return m;
  }
  static std::unique_ptr<T>& Holder() XAL_REQUIRES(instanceMutex) {
    static std::unique_ptr<T> instance;
    return instance;
  }
};

}  // namespace Havlo
