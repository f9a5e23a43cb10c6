// The first session id of a kernel channel's sessions: a value that differs from one process
// start to the next, so that a restarted agent never answers the kernel under an old id.
//
// Contract: pure function of the clock; any thread.
#pragma once

#include <cstdint>

namespace Havlo {

// The local calendar time in microseconds since 1970 times 2654435761, low 32 bits.
uint32_t TimeBasedSessionSeed();

}  // namespace Havlo
