// The filter repository's VIF_STATE observer (the vif table, MAC changes of dfw filters' vifs)
// and its update loop (filter configuration refresh, MAC updates).
#include <cerrno>
#include <mutex>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "dfw/DfwLibrary.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwFilterRepoImpl.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/pelqfw/FwDeviceAbi.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

void DfwFilterRepoImpl::ProcessConfigDesiredStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  DFW_LOG(kLogDebug, "dfw: get desired state update: %1, %2\n", static_cast<uint64_t>(updates.size()), isFullSync);
}

void DfwFilterRepoImpl::ProcessConfigRuntimeStateUpdate(std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  if (!ProcessVifUpdates(updates, isFullSync)) {
    DFW_LOG(kLogDebug, "dfw: No vif update\n");
    return;
  }
  Recount();
  if (DfwLogLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogDebug)) {
    for (const std::string& vif : _filtersWithoutVif) {
      DFW_LOG(kLogDebug, "dfw: Vif %1 is still associated to a filter\n", Outside(vif));
    }
    for (const std::string& vif : _vifsWithoutFilter) {
      DFW_LOG(kLogDebug, "dfw: Vif %1 is not associated to any filter\n", Outside(vif));
    }
  }
  const uint64_t withoutVif = _filtersWithoutVif.size();
  const uint64_t withoutFilter = _vifsWithoutFilter.size();
  if (withoutVif == 0 && withoutFilter == 0) return;
  DFW_LOG(kLogDebug, "dfw: Filter config out of sync (%1/%2). Refresh kernel filters\n", withoutVif, withoutFilter);
  {
    xal::LockGuard lock(_updateMutex);
    _updateRequests |= kRefreshFilters;
    _updateCond.notify_all();
  }
  DFW_LOG(kLogDebug, "dfw: End of ProcessConfigRuntimeStateUpdate\n");
}

bool DfwFilterRepoImpl::VifNeedsNoFilter(const std::string& vif) {
  DfwSpanConfigImpl& spans = _dfwMain->Spans();
  return spans.IsVifExcluded(vif, RULE_COMPONENT_DFW) && spans.IsVifExcluded(vif, RULE_COMPONENT_SI);
}

void DfwFilterRepoImpl::Recount() {
  const uint64_t exclusions = _dfwMain->Spans().ExcludedVifsVersion();
  std::set<std::string> changed;
  bool all;
  {
    xal::LockGuard lock(_filterLock);
    all = _recountAll || _allFilterVifsChanged || exclusions != _exclusionsSeen;
    _allFilterVifsChanged = false;
    changed.swap(_filterVifsChanged);
  }
  // What the vifs in question have, read under the shared lock; a filter filed or erased
  // meanwhile is noted again and looked at by the next recount.
  std::vector<std::string> filterless;  // in the table, without a filter
  if (all) {
    _filtersWithoutVif.clear();
    _vifsWithoutFilter.clear();
    xal::SharedLock lock(_filterLock);
    for (const DfwFilterMap* filters : {&_dfwFilters, &_siFilters}) {
      for (const auto& entry : *filters)
        if (_vifTable.count(entry.first) == 0) _filtersWithoutVif.insert(entry.first);
    }
    for (const std::string& vif : _vifTable)
      if (_dfwFilters.count(vif) == 0 && _siFilters.count(vif) == 0) filterless.push_back(vif);
  } else {
    changed.insert(_vifsTouched.begin(), _vifsTouched.end());
    xal::SharedLock lock(_filterLock);
    for (const std::string& vif : changed) {
      const bool filtered = _dfwFilters.count(vif) != 0 || _siFilters.count(vif) != 0;
      const bool listed = _vifTable.count(vif) != 0;
      if (filtered && !listed) {
        _filtersWithoutVif.insert(vif);
      } else {
        _filtersWithoutVif.erase(vif);
      }
      _vifsWithoutFilter.erase(vif);
      if (!filtered && listed) filterless.push_back(vif);
    }
  }
  for (const std::string& vif : filterless)
    if (!VifNeedsNoFilter(vif)) _vifsWithoutFilter.insert(vif);
  _vifsTouched.clear();
  _recountAll = false;
  _exclusionsSeen = exclusions;
}

bool DfwFilterRepoImpl::ProcessVifUpdates(const std::list<CairnDBUpdateMsg>& updates, bool isFullSync) {
  DFW_LOG(kLogDebug, "dfw: Received %1 vif updates, isFullSync: %2\n", static_cast<uint64_t>(updates.size()),
          isFullSync ? "true" : "false");
  bool changed = false;
  if (isFullSync) {
    DFW_LOG(kLogDebug, "dfw: Full sync case, remove %1 vifs from from _vifTable\n",
            static_cast<uint64_t>(_vifTable.size()));
    _vifTable.clear();
    _recountAll = true;
    changed = true;
  }
  uint64_t vifMessages = 0;
  uint64_t macChanges = 0;
  for (const CairnDBUpdateMsg& u : updates) {
    const std::string& vif = u.objectId;
    DFW_LOG(kLogDebug, "dfw: Received update for vif %1, property type: %2\n", Outside(vif), u.propertyType);
    if (u.propertyType == Prop::INVALID_PROPERTY) {
      if (u.operation == OPERATION_UPDATE) {
        DFW_LOG(kLogDebug, "dfw: Add a new vif, %1\n", Outside(vif));
        _vifTable.insert(vif);
      } else {
        DFW_LOG(kLogDebug, "dfw: Delete vif, %1\n", Outside(vif));
        _vifTable.erase(vif);
      }
      if (!_recountAll) _vifsTouched.insert(vif);
      changed = true;
      ++vifMessages;
    } else if (u.propertyType == Prop::VIF_MAC) {
      db::VifStateMsg state;
      if (!state.ParseFromString(u.propertyValue) || state.macs_size() == 0 || !state.macs(0).has_mac()) continue;
      const uint64_t mac = state.macs(0).mac();
      xal::LockGuard lock(_filterLock);
      auto it = _dfwFilters.find(vif);
      if (it == _dfwFilters.end() || it->second.mac == mac) continue;
      DFW_LOG(kLogDebug, "dfw: MAC update for vif %1, old mac: %2, new mac: %3\n", Outside(vif), it->second.mac, mac);
      DfwFilterRecord& pending = _pendingMacUpdates[vif];
      pending = it->second;
      pending.mac = mac;
      ++macChanges;
    }
  }
  if (macChanges != 0) {
    {
      xal::LockGuard lock(_updateMutex);
      _updateRequests |= kUpdateMac;
      _updateCond.notify_all();
    }
    DFW_LOG(kLogDebug, "dfw: Updated %1 vif MAC addresses\n", macChanges);
  }
  if (vifMessages != 0) {
    DFW_LOG(kLogDebug, "dfw: Updated %1 vif messages\n", vifMessages);
  }
  return changed;
}

bool DfwFilterRepoImpl::TakeUpdateRequests(uint8_t* requests) {
  xal::UniqueLock lock(_updateMutex);
  lock.Wait(_updateCond, [this]() XAL_REQUIRES(_updateMutex) {
    return _updateRequests != kUpdateNone || !_updateRunning.load();
  });
  if (!_updateRunning.load()) return false;
  *requests = _updateRequests;
  _updateRequests = kUpdateNone;
  return true;
}

void DfwFilterRepoImpl::UpdateLoop() {
  uint8_t requests = kUpdateNone;
  while (TakeUpdateRequests(&requests)) UpdatePass(requests);
  --_loopsActive;
}

void DfwFilterRepoImpl::UpdatePass(uint8_t requests) {
  if ((requests & kRefreshFilters) != 0) {
    DFW_LOG(kLogDebug, "dfw: Sent PELQ_IOCMD_FILTER_UPDATE_CONFIG command to PELQ\n");
    FwFilterQueryPayload payload{};
    if (!DfwFilterIoctl(kFwIoctlFilterRefresh, payload)) {
      DFW_LOG(kLogError, "dfw: Failed to update filter config: %1\n", DfwErrnoText(errno))
          .AddTag("errorCode:DFWERR_FILTER_UPDATE_CONFIG");
    }
    DFW_LOG(kLogDebug, "dfw: Updated config of %1 filters\n", payload.count);
  }
  if ((requests & kUpdateMac) == 0) return;
  DfwFilterMap taken;
  {
    xal::LockGuard lock(_filterLock);
    taken.swap(_pendingMacUpdates);
  }
  for (const auto& [vif, record] : taken) {
    if (!_updateRunning.load()) return;  // stopped: no further device call
    if (_dfwMain->SetVifMac(vif, record)) UpdateFilterMac(vif, &record.mac);
  }
  DFW_LOG(kLogDebug, "dfw: Updated MAC for %1 filters\n", static_cast<uint64_t>(taken.size()));
}

}  // namespace Havlo
