// Test access to the process-wide tunnel-endpoint alarm reporter: its reset, its monitoring
// stand-in, and the standby, pending-alarm and enabled-type state it keeps.
//
// Contract: Reset destroys the instance (the next GetInstance makes a new one); no call of the
// reporter may be under way. The reads take the reporter's own locks; the peer holds a
// reference, so the reporter must outlive it (no Reset while a peer is in use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "l2app/L2AlarmReporter.h"
#include "platform/monitoring/EventSourceAPI.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/ProcessInstance.h"

namespace Havlo {

class L2AlarmReporterTestPeer {
 public:
  explicit L2AlarmReporterTestPeer(L2AlarmReporter& reporter) : reporter_(reporter) {}

  static void Reset() { ProcessInstance<L2AlarmReporter>::Reset(); }

  xal::monitoring::EventSourceAPI& EventSourceApi() { return *reporter_.eventSourceApi; }
  bool HasEventSource() const { return static_cast<bool>(reporter_.eventSource); }
  bool HasApp() const { return reporter_.l2App != nullptr; }
  bool Standby() const { return reporter_.Standby(); }
  size_t PendingAlarms() const {
    xal::LockGuard lock(reporter_.alarmMutex);
    return reporter_.pendingAlarms.size();
  }
  std::set<uint32_t> EnabledEventTypes() const {
    xal::LockGuard lock(reporter_.configMutex);
    return {reporter_.enabledEventTypes.begin(), reporter_.enabledEventTypes.end()};
  }

 private:
  L2AlarmReporter& reporter_;
};

}  // namespace Havlo
