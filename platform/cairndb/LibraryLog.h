// Log statements of the configuration database libraries, through xal::Logger with s2comp
// "xal-cairndb". The level is tested before the record is built.
#pragma once

#include <cstdint>

#include "platform/xallog/Logger.h"

#define XAL_CAIRNDB_LOG(level, ...)                                            \
  if (::xal::Logger::logLevel.load(std::memory_order_relaxed) < (level)) {     \
  } else                                                                       \
    ::xal::Logger(static_cast<::xal::LibraryLogLevel>(level)).s2comp("xal-cairndb").put(__VA_ARGS__)

namespace xal::cairndb {
enum : int32_t { kLogError = 2, kLogWarn = 3, kLogInfo = 4, kLogDebug = 5 };
}
