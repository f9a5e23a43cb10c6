// The process-wide recursive mutex.
//
// Contract: one recursive mutex guards the state caches and the apps' state. Queue and other
// leaf locks nest inside it, never the other way round; the few locks held around it say so
// (XAL_ACQUIRED_BEFORE(processMutex)). The holding thread may lock it again. It exists from the
// first call to process exit.
//
// It is a boost::recursive_mutex, so boost and std locks over it still compile, and a
// capability the lock analysis names processMutex: a function whose caller must hold it says
// XAL_REQUIRES(processMutex), and GlobalLock / GlobalLockGuard hold it in a way the analysis
// sees (a plain boost or std lock holds it at run time only, and the owner checks do not see
// it either).
#pragma once

#include <boost/thread/locks.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

using GlobalMutex = xal::NativeBasedMutex<boost::recursive_mutex, boost::unique_lock>;

// Names the mutex for the analysis; never defined.
extern GlobalMutex processMutex;

GlobalMutex* GlobalRecursiveMutex() XAL_RETURN_CAPABILITY(processMutex);

// Holds the mutex while it lives; unlock() / lock() give it up and take it again, and it waits
// on condition variables (boost::unique_lock).
using GlobalLock = xal::UniqueLock<GlobalMutex>;
// Holds the mutex from construction to destruction (boost::lock_guard).
using GlobalLockGuard = xal::LockGuard<GlobalMutex>;

// The caller's word that it holds the mutex (a callback run under a lock taken elsewhere), or
// that it builds on a lane whose waiting thread holds it (runtime/Lane.h). With the owner
// checks (XAL_LOCK_OWNER_CHECKS) the process ends, naming the caller, where neither is so;
// without them it does nothing.
#if XAL_LOCK_OWNER_CHECKS
void AssertGlobalLockHeld(xal::lockcheck::CallSite at = {}) XAL_ASSERT_CAPABILITY(processMutex);
#else
inline void AssertGlobalLockHeld(xal::lockcheck::CallSite = {}) XAL_ASSERT_CAPABILITY(processMutex) {}
static_assert(sizeof(GlobalMutex) == sizeof(boost::recursive_mutex));
#endif

}  // namespace Havlo
