// Test and benchmark access to the filter repository's reconcile of one component's map.
//
// Contract: header-only; the peer holds a reference, so the repository outlives it.
#pragma once

#include <vector>

#include "dfw/realize/DfwFilterRepoImpl.h"

namespace Havlo {

class DfwFilterRepoImplTestPeer {
 public:
  explicit DfwFilterRepoImplTestPeer(DfwFilterRepoImpl& repo) : repo_(repo) {}

  // Reconciles the map with the kernel's records under the filter lock, as an import does.
  void UpdateFilterMap(const char* agentName, const std::vector<KernelFilterInfo>& records, DfwFilterMap& filters,
                       DfwFilterMap& newFilters, bool* removed) {
    xal::LockGuard lock(repo_._filterLock);
    repo_.updateFilterMap(agentName, records, filters, newFilters, removed);
  }

 private:
  DfwFilterRepoImpl& repo_;
};

}  // namespace Havlo
