#include "link/KernelMsgAlloc.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/LogCatalogue.h"

namespace Havlo {

unsigned char* AllocKernelMsg(size_t size) {
  void* p = std::calloc(size ? size : 1, 1);
  if (p == nullptr) KernelMsgAllocFailed();
  return static_cast<unsigned char*>(p);
}

void KernelMsgAllocFailed() {
  WriteRawSyslog(LOG_ERR, "HAVLO_ALLOC_FAIL : Havlo error: no memory!");
  std::fflush(nullptr);
  std::exit(1);
}

}  // namespace Havlo
