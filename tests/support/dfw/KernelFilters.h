// Kernel filter records for tests, and a scope that gives a test a fresh firewall device with
// the library initialised on it.
//
// Contract: header-only; the device is process-wide, so tests that use it run one at a time
// (one test binary runs its tests in turn).
#pragma once

#include <cstring>
#include <string>

#include "dfw/DfwLibrary.h"
#include "platform/pelqfw/PelqDevice.h"

namespace Havlo::test {

inline DfwKernelFilterRecord KernelFilter(const std::string& name, const std::string& agent, const std::string& lspId = "",
                                          const std::string& vifId = "") {
  DfwKernelFilterRecord f;
  std::memset(&f, 0, sizeof f);
  std::memcpy(f.filterName, name.data(), std::min(name.size(), sizeof f.filterName - 1));
  std::memcpy(f.agentName, agent.data(), std::min(agent.size(), sizeof f.agentName - 1));
  std::memcpy(f.lspId, lspId.data(), std::min(lspId.size(), sizeof f.lspId - 1));
  std::memcpy(f.vifId, vifId.data(), std::min(vifId.size(), sizeof f.vifId - 1));
  return f;
}

inline PelqFirewall::FwPortKey PortKey(const DfwKernelFilterRecord& f) {
  return {DfwFieldText(f.filterName), DfwFieldText(f.agentName)};
}

inline const PelqFirewall::FwPortKey kSharedPort{PelqFirewall::kFwSharedAddrSetFilterName,
                                                 PelqFirewall::kFwSharedAddrSetFilterAgent};

class FreshDevice {
 public:
  FreshDevice() {
    PelqFirewall::FwDevice::Instance().Reset();
    (void)DfwLibrary::GetHandle();
  }
  PelqFirewall::FwDevice& operator*() const { return PelqFirewall::FwDevice::Instance(); }
  PelqFirewall::FwDevice* operator->() const { return &PelqFirewall::FwDevice::Instance(); }
  // Evaluates a command list on a filter's port (or the shared filter's) and frees it.
  FWStatus_t Evaluate(PelqFirewall::CPelqFWCmdList* list, const qvs_port_& port) const {
    const FWStatus_t status = FW_EvaluateConfigFile(DfwLibrary::GetHandle(), list, &port, 0);
    FW_FreeConfigFile(list);
    return status;
  }
};

}  // namespace Havlo::test
