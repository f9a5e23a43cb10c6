#include "lattix/LattixLogLevel.h"

namespace xal::Lattix {

std::atomic<int32_t> LogLevel{4};

}  // namespace xal::Lattix
