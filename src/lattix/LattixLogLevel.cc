/*
 * Defines the level gate, which initially admits info (4) but not debug (5).
 */
#include "lattix/LattixLogLevel.h"

namespace xal::Lattix {

std::atomic<int32_t> library_log_level{4};

}  // namespace xal::Lattix
