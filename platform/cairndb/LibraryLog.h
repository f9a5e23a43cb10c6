// Log statements of the configuration database libraries, through xal::Logger with s2comp
// "xal-cairndb". Both the library's own level and the platform logger's level are tested
// before the record is built. A text from a peer (a client's name, a reply's error) enters a
// record through LogText.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/xallog/LogText.h"
#include "platform/xallog/Logger.h"

namespace xal::cairndb {
enum : int32_t { kLogError = 2, kLogWarn = 3, kLogInfo = 4, kLogDebug = 5 };
// Level gate of the database libraries' records (1 fatal .. 6 trace); initial 4.
extern std::atomic<int32_t> library_log_level;
}  // namespace xal::cairndb

#define XAL_CAIRNDB_LOG(level, ...)                                                  \
  if (::xal::cairndb::library_log_level.load(std::memory_order_relaxed) < (level) || \
      ::xal::Logger::logLevel.load(std::memory_order_relaxed) < (level)) {           \
  } else                                                                             \
    ::xal::Logger(static_cast<::xal::LibraryLogLevel>(level)).s2comp("xal-cairndb").put(__VA_ARGS__)
