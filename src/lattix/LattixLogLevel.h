// The level gate of the container interface service's log records.
//
// Contract: one process-wide atomic, initial 4 (info); main sets it from config.log.lattix and the control
// socket may change it at any time; every thread reads it with relaxed ordering.
#pragma once

#include <atomic>
#include <cstdint>

namespace xal::Lattix {

extern std::atomic<int32_t> library_log_level;

}  // namespace xal::Lattix
