// Havlo::IL3App: what leaves the routing app, as the rest of the app sees it.
//
// Contract: SendMsgToDP takes ownership of a whole routing message (a block of the C
// allocator, its length in bytes 2-3) and hands it to the routing channel, which frees it;
// SendBarrierVersion reports a barrier of the routing vertical (3) as processed. Both only
// queue their work; callers hold the process-wide recursive mutex.
#pragma once

#include <cstdint>

#include "runtime/GlobalLock.h"

namespace Havlo {

class IL3App {
 public:
  virtual void SendMsgToDP(const unsigned char* message) XAL_REQUIRES(processMutex) = 0;
  virtual void SendBarrierVersion(uint64_t barrier) XAL_REQUIRES(processMutex) = 0;
  virtual ~IL3App() = default;
};

}  // namespace Havlo
