#include "runtime/GlobalLock.h"

#include <boost/shared_ptr.hpp>

namespace Havlo {

GlobalMutex* GlobalRecursiveMutex() {
  static const boost::shared_ptr<GlobalMutex> mutex(new GlobalMutex);
  return mutex.get();
}

}  // namespace Havlo
