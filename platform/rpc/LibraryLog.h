// Log statements of the RPC and network libraries, through xal::Logger with s2comp "xal-rpc".
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/xallog/Logger.h"

namespace xal::rpc {
// Level gate of the RPC library's log records (1 fatal .. 6 trace).
extern std::atomic<int32_t> library_log_level;
}  // namespace xal::rpc

#define XAL_RPC_LOG(level, ...)                                                     \
  if (::xal::rpc::library_log_level.load(std::memory_order_relaxed) < (level) ||    \
      ::xal::Logger::logLevel.load(std::memory_order_relaxed) < (level)) {          \
  } else                                                                            \
    ::xal::Logger(level).s2comp("xal-rpc").put(__VA_ARGS__)
