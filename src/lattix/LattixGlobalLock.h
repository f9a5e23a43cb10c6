// The container interface service's one recursive lock.
//
// Contract: created on first use (during the service's Init, on the main thread, before any
// thread of the service exists) and kept until the process ends. It guards every table of the
// service. Lock order: the agent's process-wide lock (when held), a message adapter's lock,
// this lock, then the leaf locks of the protocol versions and of each Unix-socket link.
//
// It is a boost::recursive_mutex and, to the lock analysis, the capability lattixMutex: what it
// guards says XAL_GUARDED_BY(lattixMutex), a function whose caller must hold it
// XAL_REQUIRES(lattixMutex); LattixLock holds it as the analysis sees.
#pragma once

#include <boost/thread/locks.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/GlobalLock.h"

namespace xal::Lattix {

using LattixMutex = xal::BasicMutex<boost::recursive_mutex, boost::unique_lock>;

// Names the lock for the analysis; never defined.
extern LattixMutex lattixMutex XAL_ACQUIRED_AFTER(Havlo::processMutex);

LattixMutex& LattixGlobalLock() XAL_RETURN_CAPABILITY(lattixMutex);

// Holds the lock while it lives (boost::recursive_mutex::scoped_lock).
using LattixLock = xal::UniqueLock<LattixMutex>;

}  // namespace xal::Lattix
