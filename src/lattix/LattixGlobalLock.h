// The container interface service's one recursive lock.
//
// Contract: created on first use (during the service's Init, on the main thread, before any
// thread of the service exists) and kept until the process ends. It guards every table of the
// service. Lock order: the agent's process-wide lock (when held), a message adapter's lock,
// this lock, then the leaf locks of the protocol versions and of each Unix-socket link.
#pragma once

#include <boost/thread/recursive_mutex.hpp>

namespace xal::Lattix {

boost::recursive_mutex& LattixGlobalLock();

using LattixLock = boost::recursive_mutex::scoped_lock;

}  // namespace xal::Lattix
