// Test and benchmark access to the filter repository: the reconcile of one component's map,
// the query timer's sleep, the wake-up the query loop has not taken, the update loop's requests
// and queued MAC changes, and the VIF_STATE observer's vif table and disagreement.
//
// Contract: header-only; the peer holds a reference, so the repository outlives it. The
// sleep is set before Start. The wake-up, the requests and the MAC changes are read under the
// lock that guards them (called with it not held); the vif table and the disagreement are
// copied under the process-wide mutex, as the observer calls hold it (the caller may hold it
// too).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dfw/realize/DfwFilterRepoImpl.h"
#include "runtime/GlobalLock.h"

namespace Havlo {

class DfwFilterRepoImplTestPeer {
 public:
  explicit DfwFilterRepoImplTestPeer(DfwFilterRepoImpl& repo) : repo_(repo) {}

  // Reconciles the map with the kernel's records under the filter lock, as an import does.
  void UpdateFilterMap(const char* agentName, const std::vector<KernelFilterInfo>& records, DfwFilterMap& filters,
                       DfwFilterMap& newFilters, bool* removed) XAL_EXCLUDES(repo_._filterLock) {
    xal::LockGuard lock(repo_._filterLock);
    repo_.updateFilterMap(agentName, records, filters, newFilters, removed);
  }

  // How the query timer sleeps between wake-ups in place of its wait (it is given the interval).
  void SetTimerSleep(std::function<void(uint32_t seconds)> sleep) { repo_._timerSleep = std::move(sleep); }

  // A wake-up the query loop has not yet taken.
  bool QueryWakePending() XAL_EXCLUDES(repo_._wakeMutex) {
    xal::LockGuard lock(repo_._wakeMutex);
    return repo_._queryWake;
  }

  // The update loop's requests not yet taken (DfwFilterRepoImpl::UpdateRequest bits).
  uint8_t PendingUpdateRequests() XAL_EXCLUDES(repo_._updateMutex) {
    xal::LockGuard lock(repo_._updateMutex);
    return repo_._updateRequests;
  }

  // The MAC changes queued for the update loop.
  DfwFilterMap PendingMacUpdates() XAL_EXCLUDES(repo_._filterLock) {
    xal::SharedLock lock(repo_._filterLock);
    return repo_._pendingMacUpdates;
  }

  // The vifs of VIF_STATE as the observer keeps them.
  std::set<std::string> VifTable() const {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    return repo_._vifTable;
  }
  // The filters' vifs the vif table lacks, and its vifs without a filter, as of the last recount.
  std::set<std::string> FiltersWithoutVif() const {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    return repo_._filtersWithoutVif;
  }
  std::set<std::string> VifsWithoutFilter() const {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    return repo_._vifsWithoutFilter;
  }

 private:
  DfwFilterRepoImpl& repo_;
};

}  // namespace Havlo
