#include "runtime/DelayLogger.h"

#include <atomic>
#include <boost/chrono/chrono_io.hpp>
#include <sstream>

#include "runtime/Logger.h"

#ifndef XAL_BUILD_NUMBER
#define XAL_BUILD_NUMBER "0.1.0-dev"
#endif

namespace Havlo {

namespace {
constinit std::atomic<ScopedDelayLogger::Now> g_now{nullptr};

ScopedDelayLogger::Clock::time_point ReadClock() {
  ScopedDelayLogger::Now fn = g_now.load(std::memory_order_acquire);
  return fn ? fn() : ScopedDelayLogger::Clock::now();
}

std::string PointText(ScopedDelayLogger::Clock::time_point t) {
  std::ostringstream os;
  os << t;
  return os.str();
}
}  // namespace

void ScopedDelayLogger::SetClock(Now now) { g_now.store(now, std::memory_order_release); }

ScopedDelayLogger::ScopedDelayLogger(const std::string& name, bool enabled) {
  if (!enabled) return;
  begin_ = ReadClock();
  enabled_ = true;
  name_ = name;
}

ScopedDelayLogger::~ScopedDelayLogger() {
  if (!enabled_) return;
  Clock::time_point end = ReadClock();
  if (end - begin_ <= boost::chrono::seconds(1)) return;
  std::string begin = PointText(begin_);
  std::string endText = PointText(end);
  if (Logger::logLevel.load(std::memory_order_relaxed) > 3) {
    Logger(kLogInfo, "DELAY %1 begin %2 end %3", name_, begin, endText);
  }
}

const char* GetBuildNumber() { return XAL_BUILD_NUMBER; }

}  // namespace Havlo
