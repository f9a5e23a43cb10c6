#include "link/KernelMsgAlloc.h"

#include <syslog.h>

#include <cstdlib>

#include "runtime/LogCatalogue.h"
#include "runtime/ProcessExit.h"

namespace Havlo {

unsigned char* AllocKernelMsg(size_t size) {
  void* p = std::calloc(size ? size : 1, 1);
  if (p == nullptr) KernelMsgAllocFailed();
  return static_cast<unsigned char*>(p);
}

void KernelMsgAllocFailed() {
  WriteRawSyslog(LOG_ERR, "HAVLO_ALLOC_FAIL : Havlo error: no memory!");
  // Worker threads run: static destructors must not run under them.
  ExitProcessNow(1);
}

}  // namespace Havlo
