// The level gate of the intrusion-detection app's log records.
//
// Contract: one process-wide atomic, initial 4 (info); main sets it from config.log.ids and the control
// socket may change it at any time; every thread reads it with relaxed ordering.
#pragma once

#include <atomic>
#include <cstdint>

namespace Havlo {

extern std::atomic<int32_t> IdsLogLevel;

}  // namespace Havlo
