// Test and benchmark access to the process's threading: the reset that lets a later
// InitThreading start afresh.
//
// Contract: Reset only after ShutdownThreading; it destroys the work group and both shared loops
// (a later InitThreading takes the reactor probe fault current at that time).
#pragma once

#include "runtime/Threading.h"

namespace Havlo {

class ThreadingTestPeer {
 public:
  static void Reset() { ThreadingReset::Reset(); }
};

}  // namespace Havlo
