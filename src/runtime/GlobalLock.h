// The process-wide recursive mutex.
//
// Contract: one boost::recursive_mutex guards the state caches and the apps' state; it is the
// outermost lock (queue and other leaf locks nest inside it, never the other way round). The
// holding thread may lock it again. It exists from the first call to process exit.
#pragma once

#include <boost/thread/recursive_mutex.hpp>

namespace Havlo {

boost::recursive_mutex* GlobalRecursiveMutex();

}  // namespace Havlo
