// The firewall app's process loop: one pass per wake-up, from the message cache's changes and
// the repository's requests to the configured kernel filters and the reports.
#include <chrono>
#include <new>
#include <utility>

#include "cairndb/CairndbClient.h"
#include "dfw/DfwLibrary.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/realize/DfwAlarmReporter.h"
#include "dfw/realize/DfwMainImpl.h"
#include "dfw/realize/DfwTenancyScope.h"
#include "link/KernelMsgAlloc.h"

namespace Havlo {

// The state of one wake-up, filled in stages: the requests under _loopMutex, the mask and settings
// under _processMutex, then the filter snapshots. The branches record their outcome in ok,
// activated and timeBased, and Finish turns that into reports.
struct DfwMainImpl::Pass {
  DfwFilterMap dfwUpdates, dfwClears, siUpdates, siClears;
  bool filtersChanged = false;
  bool moduleConnected = false;  // the firewall module's channel came up since the last pass
  bool ntpReapply = false;
  uint32_t mask = 0;
  DfwGlobalSettings flags;
  bool containersChanged = false;
  std::set<std::string> changedLsps, changedContainers;
  uint64_t barrier = 0;
  DfwFilterMap dfwSnapshot, siSnapshot;
  bool reapplyAll = false;
  bool lastFailed = false;  // the last runtime status reported was an error
  bool timeBased = false;
  // Set once the shared address sets were activated and not yet cleaned up after.
  // DfwFiltersApplied resets it when it has done that cleanup, so the end of the pass does not
  // repeat it.
  bool activated = false;
  bool ok = true;
  bool stopped = false;  // cut short by Stop: no further device call, nothing reported
  std::chrono::system_clock::time_point start;

  bool Has(uint32_t bits) const { return (mask & bits) != 0; }
  // Whether the app has stopped since the pass began; tested before each device step.
  bool Stopped(const DfwMainImpl& app) {
    // The result latches: a pass that has once seen the stop stays stopped, and Finish relies on
    // that to report nothing.
    stopped = stopped || !app._running.load(std::memory_order_acquire);
    return stopped;
  }
};

namespace {

constexpr uint32_t kMaskReserved = 0x8;  // never set by the message cache; counts as a change of objects

bool AboveMpVersion24(const DfwGlobalSettings& f) {
  // Compares major before minor: 2.4 gives false, 2.5 and 3.0 give true.
  return f.mpVersionMajor > 2 || (f.mpVersionMajor == 2 && f.mpVersionMinor > 4);
}

std::string Lsp(const DfwFilterRecord& r) { return DfwFieldText(r.info.lspId); }
std::string Name(const DfwFilterRecord& r) { return DfwFieldText(r.info.filterName); }

// Runs one filter's work; an exception is logged and ignored (the filter counts as applied
// unless the work returned false before it).
template <class Work>
bool Guarded(int line, Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    // Out of memory must not count as an applied filter, so it travels on to the handler at the
    // end of ProcessOnePass.
    throw;
  } catch (...) {
    DFW_LOG(kLogWarn, "dfw: Caught exception at line %1. Ignored.\n", line);
    return true;
  }
}

}  // namespace

void DfwMainImpl::ProcessLoop() {
  while (_running.load(std::memory_order_acquire)) ProcessOnePass();
  // Cleared after the last pass has returned, so from here on this loop makes no further device
  // call.
  _loopActive.store(false);
}

void DfwMainImpl::ProcessOnePass() {
  Pass pass;
  {
    xal::UniqueLock lock(_loopMutex);
    // The predicate looks at _updatePending alone. Clearing _running does not end the wait;
    // whoever stops the loop has to set the pending flag and signal as well.
    lock.Wait(_loopCond, [this]() XAL_REQUIRES(_loopMutex) { return _updatePending; });
    // Swapping with the new pass's empty maps takes all requests in one short lock. Requests that
    // arrive while the pass runs land in the emptied maps and wait for a later pass.
    pass.dfwUpdates.swap(_dfwUpdateRequests);
    pass.dfwClears.swap(_dfwClearRequests);
    pass.siUpdates.swap(_siUpdateRequests);
    pass.siClears.swap(_siClearRequests);
    pass.filtersChanged = _filtersChanged;
    pass.moduleConnected = std::exchange(_moduleConnected, false);
    pass.ntpReapply = _ntpReapply;
    _ntpReapply = false;
    _updatePending = false;
    _filtersChanged = false;
  }
  if (pass.Stopped(*this)) return;  // the stop's wake-up: no pass, no device call
  try {
    pass.start = std::chrono::system_clock::now();
    DFW_LOG(kLogDebug, "dfw: process loop wakes up to process request\n");
    {
      // One lock covers the mask, the settings, the build and the barrier number, so the barrier
      // that Finish sends belongs to the state this pass built from. Device calls come after it is
      // released.
      xal::LockGuard lock(_processMutex);
      pass.mask = _msgCache->TakeUpdateFlags();
      pass.flags = _msgCache->globalSettings;
      // Every pass gathers with the word as it is now, also one that builds nothing (the CLI
      // changes the word without a mask bit).
      _dfwCache->featureFlags = _msgCache->featureFlags;
      if (pass.Has(kDfwGlobalTogglesChanged)) _macsetOptimization.store(pass.flags.macsetOptimization);
      if (pass.Has(kDfwObjectsChanged | kDfwGlobalTogglesChanged)) {
        // _cacheValid outlives the pass. A pass without these bits works with the previous build,
        // and after a failed build every pass ends at the check below until a build succeeds.
        // _cacheBuilt, in contrast, stays true after the first success.
        _cacheValid = _dfwCache->BuildFromMessageCache(*_msgCache);
        _cacheBuilt = _cacheBuilt || _cacheValid;
        pass.containersChanged = _msgCache->TakeChangedSets(pass.changedLsps, pass.changedContainers);
      }
      pass.barrier = _msgCache->barrierNumber;
      _generation.store(_msgCache->generationNumber);
      DFW_LOG(kLogDebug, "dfw: get from MsgCache: flag %1, %2, %3, %4, %5, %6\n", pass.mask, pass.containersChanged,
              static_cast<uint64_t>(pass.changedLsps.size()), static_cast<uint64_t>(pass.changedContainers.size()),
              GlobalFlagsToString(pass.flags), _generation.load());
    }
    // A firewall module that came (back) up holds none of the chunks, or some of another run:
    // the next global configuration gives it exactly the cache's, at once when the cache holds
    // a configuration (before the first build the first build's list does it).
    if (pass.moduleConnected) _dfwCache->ResendIpRepChunks();
    const bool resendNow = pass.moduleConnected && _cacheBuilt;
    // Nothing can be configured without a valid cache, but Finish still runs: a nonzero mask sends
    // its barrier even though the pass failed.
    if (!_cacheValid) {
      pass.ok = false;
      pass.ntpReapply = false;
      Finish(pass);
      return;
    }
    if (pass.Has(kDfwGenerationRaised)) {
      DFW_LOG(kLogDebug, "dfw: Set generation number %1 to cairndb\n", _generation.load());
      UpdateLcpL7(_generation.load());
    }
    if (pass.Has(kDfwFullSyncApplied)) {
      DFW_LOG(kLogDebug, "dfw: Get generation number from cairndb\n");
      QueryLcpL7Generation();
    }
    // Read before this pass configures any filter, since a failure of its own would replace the
    // status left by the previous one.
    pass.lastFailed = !LastStatusOk();
    pass.reapplyAll = pass.Has(kMaskReserved) || pass.lastFailed || pass.containersChanged;
    // An NTP request counts only if NTP was the reason for the last failure. Otherwise it is
    // dropped here, so that it neither makes the pass dirty nor serves as a cause for the reports
    // in Finish.
    if (pass.ntpReapply) {
      if (LastStatusCode() == kStatusNtpNotUp) {
        pass.reapplyAll = true;
        DFW_LOG(kLogInfo, "dfw: reapply the previously failed config as ntp is up now\n");
      } else {
        pass.ntpReapply = false;
      }
    }
    // Clear requests: the first failure ends the pass.
    for (auto* table : {&pass.dfwClears, &pass.siClears}) {
      if (table->empty()) continue;
      DFW_LOG(kLogDebug, table == &pass.dfwClears ? "dfw: clear config on DFW vif, count: %1\n"
                                                   : "dfw: clear config on SI vif, count: %1\n",
              static_cast<uint64_t>(table->size()));
      // Clears run before any configuration, so a vif found in both the clear and the update
      // requests is cleaned first and configured afterwards. The stop is tested before each device
      // call.
      for (const auto& entry : *table) {
        if (pass.Stopped(*this) || !CleanupFilter(entry.second)) {
          pass.ok = false;
          Finish(pass);
          return;
        }
      }
    }
    // Taken after the clears. The maps belong to the pass, which is why DirtyBranch writes a MAC
    // it finds to the repository as well as to the record.
    _filterRepo->GetFilters(pass.dfwSnapshot, RULE_COMPONENT_DFW);
    _filterRepo->GetFilters(pass.siSnapshot, RULE_COMPONENT_SI);
    DfwAlarmReporter::GetInstance()->Source().SetFilterList(pass.dfwSnapshot);
    DfwLspMetrics::GetInstance()->DfwSyncVifTable(pass.dfwSnapshot);
    if (pass.Stopped(*this)) {
      Finish(pass);
      return;
    }

    // This reaches the filters known now, and only when the version changed. Filters that come by
    // request get the version in RequestBranch.
    if (pass.Has(kDfwMpVersionChanged) && AboveMpVersion24(pass.flags)) UpdateExportVersion(pass.dfwSnapshot, kExportVersion);
    if (pass.Has(kDfwFastPathChanged)) {
      UpdateFastPath(pass.dfwSnapshot, pass.flags.fastPath);
      UpdateFastPath(pass.siSnapshot, pass.flags.fastPath);
    }
    if (pass.Has(kDfwPacketLogChanged)) {
      uint32_t limit;
      {
        // The lock was released after the build, so reading the message cache again needs it
        // again.
        xal::LockGuard lock(_processMutex);
        limit = _msgCache->packetLogRateLimit;
      }
      if (DfwSetPacketLogLimit(limit)) {
        if (limit == 0) {
          DFW_LOG(kLogInfo, "dfw: Disabled packet log rate limit\n");
        } else {
          DFW_LOG(kLogInfo, "dfw: Applied packet log rate limit: %1 logs per-second\n", limit);
        }
      }
    }
    if ((pass.Has(kDfwGlobalTogglesChanged) || resendNow) && !pass.reapplyAll && pass.flags.globalAddr) {
      DFW_LOG(kLogDebug, pass.Has(kDfwGlobalTogglesChanged)
                             ? "dfw: apply global address set due to MACSET Optimization flag change (dirty cache)\n"
                             : "dfw: apply global address set to the firewall module that came up\n");
      // Loading the sets and activating them are two steps, and the second is tried only if the
      // first succeeded. The assignment inside the condition records the activation for the
      // cleanup at the end of the pass.
      if (!ApplyGlobalAddrSets(true, false) || !(pass.activated = ActivateGlobalAddrSets())) {
        pass.ok = false;
        Finish(pass);
        return;
      }
    }
    // A failed last status is a cause of its own: the filters it left unconfigured are applied
    // again whatever else the pass brings.
    const bool dirty = pass.ntpReapply || pass.Has(kDfwObjectsChanged | kMaskReserved) || pass.lastFailed;
    bool branchOk;
    // A dirty pass walks every filter of the snapshots and uses the requests only to select which
    // get their full rules. Any other pass walks the requested filters alone.
    if (dirty) {
      DirtyBranch(pass);
      branchOk = pass.ok;
    } else {
      branchOk = RequestBranch(pass);
    }
    // A dirty pass with reapplyAll has already put the full configuration on each filter with an
    // LSP id, so changed feature flags need no second round.
    if (branchOk && !pass.reapplyAll && pass.Has(kDfwIdfwChanged | kDfwIdsChanged)) branchOk = FeatureFlagBranch(pass);
    if (branchOk) {
      // Closing cleanup of the shared address sets.
      const bool handled = pass.Has(kDfwObjectsChanged | kMaskReserved) || !pass.dfwUpdates.empty() || pass.lastFailed ||
                           !pass.dfwClears.empty() || !pass.siClears.empty() || !pass.siUpdates.empty() ||
                           pass.ntpReapply || pass.filtersChanged;
      if (pass.Stopped(*this)) {
        pass.ok = false;
      } else if (handled) {
        // This is the cleaning mode, and its result becomes the result of the pass: filters that
        // were all configured still end in a failed pass if this step fails.
        pass.ok = ApplyGlobalAddrSets(false, pass.flags.globalAddr);
      } else {
        pass.ntpReapply = false;
      }
    } else {
      pass.ok = false;
    }
    // Still set when no DFW filter was processed after the activation, or when a branch failed
    // before its own cleanup.
    if (pass.activated && !pass.Stopped(*this)) CleanupGlobalAddrSets();
    Finish(pass);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
}

// Brings all filters in line with a changed cache: first the changed containers, then the shared
// address sets, then the DFW filters and the SI filters. The first failure or a stop clears
// pass.ok and ends the walk; filters configured before that are not rolled back, and a reported
// failure makes the next pass dirty again.
void DfwMainImpl::DirtyBranch(Pass& pass) {
  DFW_LOG(kLogDebug, "dfw: apply config starts (dirty cache)\n");
  auto fail = [&] { pass.ok = false; };
  if (!_dfwCache->UpdateChangedContainers(pass.changedContainers)) return fail();
  if (pass.flags.globalAddr) {
    if (!ApplyGlobalAddrSets(true, false)) return fail();
    pass.activated = ActivateGlobalAddrSets();
    if (!pass.activated) return fail();
  }
  const bool shared = pass.flags.globalAddr;
  // Decides between full rules and a mere address set refresh. With the optimization on,
  // reapplyAll false and only LSP "A" changed, a filter on LSP "B" gets its rules only if its vif
  // was requested.
  auto chosen = [&](const std::string& vif, const std::string& lsp, const DfwFilterMap& requests) {
    return !_configOptimization || pass.reapplyAll || pass.changedLsps.count(lsp) != 0 || requests.count(vif) != 0;
  };
  uint64_t count = 0;
  for (auto& entry : pass.dfwSnapshot) {  // named references: lambdas below capture them
    const std::string& vif = entry.first;
    DfwFilterRecord& record = entry.second;
    if (pass.Stopped(*this)) return fail();
    // Zero stands for a MAC not yet known. The repository learns the found one only after
    // SetVifMac succeeded, so after a failure a later dirty pass can try again.
    if (record.mac == 0) {
      const uint64_t mac = findFilterMacAddr(vif);
      if (mac != 0) {
        record.mac = mac;
        if (SetVifMac(vif, record)) _filterRepo->UpdateFilterMac(vif, &mac);
      }
    }
    bool result = true;
    {
      // The braces end the tenancy before the failure exit and before the next filter. The SI loop
      // opens none.
      DfwTenancyScope tenancy(record.info);
      const std::string lsp = Lsp(record);
      if (lsp.empty()) {
        DFW_LOG(kLogDebug, "dfw: skip dfw filter of no lsp id, vif: %1, name: %2\n", Outside(vif),
                Outside(Name(record)));
        // A filter without an LSP id is neither a failure nor counted. If all are skipped, the
        // count stays 0 and DfwFiltersApplied does no cleanup.
        continue;
      }
      result = Guarded(__LINE__, [&] {
        DFW_LOG(kLogTrace, "dfw: apply dfw config to filter %1, lsp id %2\n", Outside(vif), Outside(lsp));
        return ApplyDfwFilter(pass, vif, record, chosen(vif, lsp, pass.dfwUpdates));
      });
    }
    if (!result) return fail();
    ++count;
  }
  DfwFiltersApplied(pass, count, "dfw: Applied rule config to filter count  %1\n");
  count = 0;
  for (auto& entry : pass.siSnapshot) {  // named references: lambdas below capture them
    const std::string& vif = entry.first;
    DfwFilterRecord& record = entry.second;
    if (pass.Stopped(*this)) return fail();
    const std::string lsp = Lsp(record);
    if (lsp.empty()) {
      DFW_LOG(kLogDebug, "dfw: skip si filter of no lsp id, vif: %1, name: %2\n", Outside(vif), Outside(Name(record)));
      continue;
    }
    const bool result = Guarded(__LINE__, [&] {
      DFW_LOG(kLogTrace, "dfw: apply si config to filter %1, lsp id %2\n", Outside(vif), Outside(lsp));
      bool scratch = false;
      // Import time 0 switches off the import handling in RealizeFilter, so scratch stays false.
      // The null pointer means that SI filters do not mark the pass as time based.
      if (chosen(vif, lsp, pass.siUpdates)) return RealizeFilter(vif, record, shared, 0, &scratch, nullptr);
      // The shared sets were already applied for all filters at the start of the branch, so an
      // unselected filter needs no call of its own.
      if (shared) return true;
      return RefreshVifAddrSets(vif, record, pass.changedContainers, nullptr);
    });
    if (!result) return fail();
    ++count;
  }
  if (count != 0) {
    DFW_LOG(kLogInfo, "dfw: Applied rule config to si filter count  %1\n", count);
  }
  DFW_LOG(kLogDebug, "dfw: apply config done (dirty cache)\n");
}

// With rules the filter gets its full configuration, without them only its own address sets. When
// those are shared and no rules are wanted, it succeeds without a device call.
bool DfwMainImpl::ApplyDfwFilter(Pass& pass, const std::string& vif, DfwFilterRecord& record, bool rules) {
  bool importCleared = false;
  bool skipped = false;
  bool result = true;
  if (rules) {
    result = RealizeFilter(vif, record, pass.flags.globalAddr, record.importTime, &importCleared, &skipped);
  } else if (!pass.flags.globalAddr) {
    result = RefreshVifAddrSets(vif, record, pass.changedContainers, &skipped);
  }
  // One filter with a skipped time-based part marks the whole pass, and later filters cannot reset
  // it.
  pass.timeBased = pass.timeBased || skipped;
  if (record.importTime > 0 && importCleared) _filterRepo->ClearImportedFilter(vif);
  return result;
}

// Runs once after the DFW loop, when the filters already carry their new configuration. A failed
// cleanup is only logged by the callee and does not fail the pass.
void DfwMainImpl::DfwFiltersApplied(Pass& pass, uint64_t count, const char* format) {
  if (count == 0) return;
  DFW_LOG(kLogInfo, format, count);
  CleanupGlobalAddrSets();
  pass.activated = false;
}

// Configures only the requested filters, each with its full rules. No requests means success
// without touching the shared sets. Like DirtyBranch it activates the shared sets before the first
// filter and ends at the first failure.
bool DfwMainImpl::RequestBranch(Pass& pass) {
  if (pass.dfwUpdates.empty() && pass.siUpdates.empty()) return true;
  auto fail = [&] {
    pass.ntpReapply = false;
    pass.ok = false;
    return false;
  };
  // The mask-driven updates in ProcessOnePass happen only on a change, so requested filters get
  // the version and the fast-path flag here each time.
  if (AboveMpVersion24(pass.flags)) UpdateExportVersion(pass.dfwUpdates, kExportVersion);
  UpdateFastPath(pass.dfwUpdates, pass.flags.fastPath);
  UpdateFastPath(pass.siUpdates, pass.flags.fastPath);
  const bool shared = pass.flags.globalAddr;
  if (shared) {
    if (!ApplyGlobalAddrSets(true, false)) return fail();
    pass.activated = ActivateGlobalAddrSets();
    if (!pass.activated) return fail();
  }
  uint64_t count = 0;
  for (auto& entry : pass.dfwUpdates) {  // named references: lambdas below capture them
    const std::string& vif = entry.first;
    DfwFilterRecord& record = entry.second;
    if (pass.Stopped(*this)) return fail();
    const std::string lsp = Lsp(record);
    if (lsp.empty()) {
      DFW_LOG(kLogDebug, "dfw: skip dfw filter of no lsp id, vif: %1, name: %2\n", Outside(vif), Outside(Name(record)));
      continue;
    }
    bool result;
    {
      DfwTenancyScope tenancy(record.info);
      result = Guarded(__LINE__, [&] { return ApplyDfwFilter(pass, vif, record, true); });
    }
    if (!result) return fail();
    ++count;
  }
  DfwFiltersApplied(pass, count, "dfw: Applied rule config to enable_table filter count  %1\n");
  count = 0;
  for (auto& entry : pass.siUpdates) {  // named references: lambdas below capture them
    const std::string& vif = entry.first;
    DfwFilterRecord& record = entry.second;
    if (pass.Stopped(*this)) return fail();
    if (Lsp(record).empty()) {
      DFW_LOG(kLogDebug, "dfw: skip si filter of no lsp id, vif: %1, name: %2\n", Outside(vif), Outside(Name(record)));
      continue;
    }
    const bool result = Guarded(__LINE__, [&] {
      bool scratch = false;
      return RealizeFilter(vif, record, shared, 0, &scratch, nullptr);
    });
    if (!result) return fail();
    ++count;
  }
  if (count != 0) {
    DFW_LOG(kLogInfo, "dfw: Applied rule config to si enable_table filter count  %1\n", count);
  }
  return true;
}

// Puts the full rules on every DFW filter with an LSP id, without asking which LSPs changed,
// because the flags concern all of them. SI filters are not visited, and a time-based part skipped
// here is not noted in the pass.
bool DfwMainImpl::FeatureFlagBranch(Pass& pass) {
  uint64_t count = 0;
  for (auto& entry : pass.dfwSnapshot) {  // named references: lambdas below capture them
    const std::string& vif = entry.first;
    DfwFilterRecord& record = entry.second;
    if (pass.Stopped(*this)) {
      pass.ok = false;
      return false;
    }
    bool result;
    {
      DfwTenancyScope tenancy(record.info);
      const std::string lsp = Lsp(record);
      if (lsp.empty()) {
        DFW_LOG(kLogDebug, "dfw: skip dfw filter of no lsp id, vif: %1, name: %2\n", Outside(vif),
                Outside(Name(record)));
        continue;
      }
      result = Guarded(__LINE__, [&] {
        DFW_LOG(kLogDebug, "dfw: apply dfw config to filter %1, lsp id %2 due to feature flags\n", Outside(vif),
                Outside(lsp));
        bool importCleared = false;
        const bool r = RealizeFilter(vif, record, pass.flags.globalAddr, record.importTime, &importCleared, nullptr);
        DFW_LOG(kLogDebug, "dfw: apply config rc(%1) for feature flags\n", r);
        if (record.importTime > 0 && importCleared) _filterRepo->ClearImportedFilter(vif);
        return r;
      });
    }
    if (!result) {
      pass.ok = false;
      return false;
    }
    ++count;
  }
  if (count != 0) {
    DFW_LOG(kLogInfo, "dfw: Applied feature flags config to filter count  %1\n", count);
  }
  return true;
}

void DfwMainImpl::Finish(Pass& pass) {
  // Only a failed pass looks at the running flag again, as its failure may come from the stop. A
  // pass that succeeded just before the stop is still reported.
  if (pass.stopped || (!pass.ok && pass.Stopped(*this))) {
    // Cut short by the stop (or its device calls ended by it): neither realised nor failed, so
    // nothing of it is reported.
    DFW_LOG(kLogDebug, "dfw: process loop stopped before the pass ended\n");
    return;
  }
  // The two conditions differ on purpose. A changed packet log limit alone is a cause but
  // reapplies no rules, so it sends the barrier without a status. A mere request after a failed
  // status is no cause, so it sends the status without a barrier.
  const bool cause = pass.mask != 0 || pass.ntpReapply || pass.timeBased;
  const bool reapplied = pass.Has(kDfwObjectsChanged | kMaskReserved) || pass.ntpReapply || pass.timeBased ||
                         pass.lastFailed;
  // A failed last status is a cause of the status report too: the pass that repaired it says
  // so, also when only a request woke it. The barrier goes with the causes of the message cache
  // and of NTP alone.
  if ((cause || pass.lastFailed) && pass.ok && reapplied) {
    ReportRealised(pass.timeBased);
  }
  // Does not depend on pass.ok: the barrier says that the change was processed, not that it was
  // realised.
  if (cause) {
    if (_cairndbClient != nullptr) _cairndbClient->UpdateProcessedBarrier(kFirewallVertical, pass.barrier);
    DFW_LOG(kLogDebug, "dfw: update the processed barrier number to cairndb: %1\n", pass.barrier);
  }
  if (pass.ok) {
    const auto elapsed = std::chrono::system_clock::now() - pass.start;
    const uint32_t ms = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    _lastProcessTimeMs.store(ms);
    DFW_LOG(kLogDebug, pass.timeBased ? "dfw: Successfully processed request except time based config\n"
                                      : "dfw: Successfully processed request\n");
    DFW_LOG(kLogInfo, "dfw: Time took to process request: %1 ms\n", ms);
    // The load and the store are separate steps, so the maximum holds only while this loop is its
    // single raiser.
    if (ms > _maxProcessTimeMs.load()) _maxProcessTimeMs.store(ms);
  } else {
    DFW_LOG(kLogError, "dfw: Failed to process request\n").AddTag("errorCode:LCP01155");
  }
}

}  // namespace Havlo
