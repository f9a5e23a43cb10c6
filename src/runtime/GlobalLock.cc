#include "runtime/GlobalLock.h"

#include <boost/shared_ptr.hpp>

namespace Havlo {

boost::recursive_mutex* GlobalRecursiveMutex() {
  static const boost::shared_ptr<boost::recursive_mutex> mutex(new boost::recursive_mutex);
  return mutex.get();
}

}  // namespace Havlo
