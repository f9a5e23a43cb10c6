// Framework log statements: the level test comes before the arguments are built, so debug
// records cost nothing (not even a connection's ToString) unless debug logging is on. The
// framework's levels 2, 3 and 5 are the agent's record levels of the same number.
#pragma once

#include <atomic>

#include "runtime/CommonLog.h"
#include "runtime/Logger.h"

#define COMMON_LOG(level, ...)                                                                 \
  do {                                                                                         \
    if (::Havlo::Logger::logLevel.load(std::memory_order_relaxed) >= static_cast<int>(level)) \
      ::Common::Log(level, __VA_ARGS__);                                                       \
  } while (0)
