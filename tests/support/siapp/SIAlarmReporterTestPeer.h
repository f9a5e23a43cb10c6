// Test access to the service-insertion alarm reporter: its event source stand-in, whether it is
// bound to an app, and the end of the process-wide instance.
//
// Contract: HasApp takes the reporter's mutex (called with it not held); Reset destroys the
// instance, called with no callback in progress.
#pragma once

#include "platform/monitoring/EventSourceAPI.h"
#include "runtime/ProcessInstance.h"
#include "siapp/SIAlarmReporter.h"

namespace Havlo {

class SIAlarmReporterTestPeer {
 public:
  explicit SIAlarmReporterTestPeer(SIAlarmReporter& reporter) : reporter_(reporter) {}

  static void Reset() { ProcessInstance<SIAlarmReporter>::Reset(); }

  xal::monitoring::EventSourceAPI& EventSourceApi() { return *reporter_.eventSourceApi_; }
  bool HasApp() const XAL_EXCLUDES(reporter_.mutex_) {
    xal::LockGuard lock(reporter_.mutex_);
    return reporter_.app_ != nullptr;
  }

 private:
  SIAlarmReporter& reporter_;
};

}  // namespace Havlo
