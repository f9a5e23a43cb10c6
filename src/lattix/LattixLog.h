// Log statements of the container interface service: xal::Logger records with the sub-component
// "xal-lattix", gated by the service's own level and the platform libraries' level.
//
// Contract: usable on any thread; a statement builds its record only when both levels let it
// through. Texts from outside (ids, names, peer texts) go through Text(), the agent's escaping
// of outside texts, before they reach a record.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "lattix/LattixLogLevel.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"
#include "platform/xallog/Logger.h"

namespace xal::Lattix {

constexpr int kLxError = 2;
constexpr int kLxWarn = 3;
constexpr int kLxInfo = 4;
constexpr int kLxDebug = 5;

inline bool LogEnabled(int level) {
  return library_log_level.load(std::memory_order_relaxed) >= level &&
         ::xal::Logger::logLevel.load(std::memory_order_relaxed) >= level;
}

// An outside text as a log record shows it.
inline std::string Text(const std::string& outside) { return Havlo::LogText(outside); }

}  // namespace xal::Lattix

// A loop of at most one round rather than an if, so that it nests under an unbraced if.
#define LX_LOG(level, ...)                                                       \
  for (bool lxOnce_ = ::xal::Lattix::LogEnabled(level); lxOnce_; lxOnce_ = false) \
  ::xal::Logger(level).s2comp("xal-lattix").put(__VA_ARGS__)
