// The process-wide recursive mutex as held.cc and refused.cc reach it: of the agent's type,
// through a function, as the agent does, with the name the analysis gives it, and a table it
// guards.
#pragma once

#include <boost/thread/locks.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "platform/xallog/ThreadAnnotations.h"

using ProcessMutexType = xal::NativeBasedMutex<boost::recursive_mutex, boost::unique_lock>;
// Never defined: attributes are not evaluated.
extern ProcessMutexType processMutex;
inline ProcessMutexType& ProcessMutex() XAL_RETURN_CAPABILITY(processMutex);
inline ProcessMutexType& ProcessMutex() {
  static ProcessMutexType* mutex = new ProcessMutexType;
  return *mutex;
}

inline int cacheRows XAL_GUARDED_BY(processMutex) = 0;

inline void AddRow() XAL_REQUIRES(processMutex) { ++cacheRows; }
