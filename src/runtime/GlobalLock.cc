#include "runtime/GlobalLock.h"

#include <boost/shared_ptr.hpp>

#include "runtime/Lane.h"

namespace Havlo {

GlobalMutex* GlobalRecursiveMutex() {
  static const boost::shared_ptr<GlobalMutex> mutex(new GlobalMutex);
  return mutex.get();
}

#if XAL_LOCK_OWNER_CHECKS
void AssertGlobalLockHeld(xal::lockcheck::CallSite at) {
  const GlobalMutex& mu = *GlobalRecursiveMutex();
  if (lane::t_starter != std::thread::id() && mu.HeldBy(lane::t_starter)) return;
  mu.AssertHeld(at);
}
#endif

}  // namespace Havlo
