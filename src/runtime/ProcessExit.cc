/*
 * Flushes stdio first, because _exit would drop whatever is still buffered.
 */
#include "runtime/ProcessExit.h"

#include <unistd.h>

#include <cstdio>

namespace Havlo {

void ExitProcessNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace Havlo
