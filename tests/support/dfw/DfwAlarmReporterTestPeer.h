// Test access to the firewall's process-wide alarm reporter: its reset, with the host name, wall
// clock and work group the next instance is built with.
//
// Contract: header-only; a reset runs while no other thread calls into the reporter.
#pragma once

#include <memory>
#include <utility>

#include "dfw/realize/DfwAlarmReporter.h"
#include "runtime/ProcessInstance.h"

namespace Havlo {

class DfwAlarmReporterTestPeer {
 public:
  // Destroys the instance; the next GetInstance builds one with env (empty members keep the
  // real host name, clock and work group).
  static void Reset(DfwAlarmReporterEnv env = {}) {
    ProcessInstance<DfwAlarmReporter>::With([&env](std::unique_ptr<DfwAlarmReporter>& instance) {
      instance.reset();
      DfwAlarmReporter::NextEnv() = std::move(env);
    });
  }
};

}  // namespace Havlo
