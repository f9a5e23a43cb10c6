// Test access to the database health monitor: a change applied to the Deps of every monitor
// built from then on, so a monitor that another object builds (the config app's) runs on a
// test's clock and intervals.
//
// Contract: any thread; the change is called under the override's own lock, while the monitor
// is constructed. Set it back to empty when the test ends.
#pragma once

#include <functional>
#include <utility>

#include "configapp/DaemonHealthMonitor.h"

namespace Havlo {

class DaemonHealthMonitorTestPeer {
 public:
  // Empty: monitors keep the Deps they are given.
  static void SetDepsOverride(std::function<void(DaemonHealthMonitor::Deps&)> override) {
    DaemonHealthMonitor::SetDepsOverride(std::move(override));
  }
};

}  // namespace Havlo
