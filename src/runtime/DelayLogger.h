// Delay logging of timed operations.
//
// Contract: a ScopedDelayLogger lives for one timed scope on one thread. When enabled (from one
// of Havlo::InstrumentFlags, src/tables/InstrumentFlags.h) and the scope took more than one
// second, its destructor writes "DELAY <name> begin <t> end <t>" at info level. Disabled, it
// never reads the clock.
#pragma once

#include <boost/chrono.hpp>
#include <string>

namespace Havlo {

class ScopedDelayLogger {
 public:
  using Clock = boost::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  ScopedDelayLogger(const std::string& name, bool enabled);
  ~ScopedDelayLogger();
  ScopedDelayLogger(const ScopedDelayLogger&) = delete;
  ScopedDelayLogger& operator=(const ScopedDelayLogger&) = delete;

  // Replaces the clock (tests); nullptr restores the steady clock.
  static void SetClock(Now now);

 private:
  Clock::time_point begin_;
  bool enabled_ = false;
  std::string name_;
};

// The agent's build number, a fixed string compiled into the agent.
const char* GetBuildNumber();

}  // namespace Havlo
