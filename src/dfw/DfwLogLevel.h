// The level gate of the firewall code's log records.
//
// Contract: one process-wide atomic, initial 4 (info); main sets it from config.log.dfw and the control
// socket may change it at any time; every thread reads it with relaxed ordering.
#pragma once

#include <atomic>
#include <cstdint>

namespace Havlo {

extern std::atomic<int32_t> DfwLogLevel;

}  // namespace Havlo
