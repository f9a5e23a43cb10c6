#include "runtime/Metrics.h"

#include "platform/xallog/Logger.h"
#include "platform/xallog/StringFormat.h"

namespace xal::metrics {

std::string WrongMetricTypeText(uint64_t found, uint64_t wanted) {
  std::string text = xal::string_format("Metric: wrong value type (%lu != %lu)", static_cast<unsigned long>(found),
                                        static_cast<unsigned long>(wanted));
  if (library_log_level.load(std::memory_order_relaxed) >= 2 &&
      xal::Logger::logLevel.load(std::memory_order_relaxed) >= 2) {
    xal::Logger(2).s2comp("xal-metrics").tag("errorCode:MXLIB200").put("%s", text.c_str());
  }
  return text;
}

}  // namespace xal::metrics
