// The build lane the calling thread is on, if any.
//
// Contract: a build on a lane (BuildLanes) only reads what the process-wide mutex guards, which
// the thread waiting for the lanes holds for them. Code on a build's path that would write
// shared state, send or take the process-wide mutex asks lane::Defer() first: on a lane it marks
// the item for the waiting thread to build again in its place and returns true (the caller then
// leaves the state as it is); elsewhere it returns false and the caller goes on.
#pragma once

#include "platform/xallog/ThreadAnnotations.h"

#if XAL_LOCK_OWNER_CHECKS
#include <thread>
#endif

namespace Havlo {

namespace lane {

#if XAL_LOCK_OWNER_CHECKS
// On a lane during a round: the thread that started it and waits for it, whose hold of the
// process-wide mutex AssertGlobalLockHeld accepts for the lane; empty elsewhere.
inline thread_local std::thread::id t_starter;
#endif

// On a lane while it builds one item: the item's mark; null elsewhere.
inline thread_local bool* t_deferred = nullptr;

inline bool OnLane() { return t_deferred != nullptr; }
inline bool Defer() {
  if (t_deferred == nullptr) return false;
  *t_deferred = true;
  return true;
}

// Marks the calling lane thread's item for the span of one build.
class ItemScope {
 public:
  explicit ItemScope(bool* deferred) : outer_(t_deferred) { t_deferred = deferred; }
  ~ItemScope() { t_deferred = outer_; }
  ItemScope(const ItemScope&) = delete;
  ItemScope& operator=(const ItemScope&) = delete;

 private:
  bool* const outer_;
};

}  // namespace lane

}  // namespace Havlo
