// The per-filter operations of the firewall app: a filter's rule configuration, its address
// sets, its cleanup, the shared address sets, the export version and fast-path flag of many
// filters, and a vif's MAC address.
#include <new>

#include "dfw/DfwLibrary.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwMainImpl.h"
#include "dfw/realize/DfwTenancyScope.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/GlobalLock.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {

namespace db = ostrad::xal::cairndb;

namespace {

constexpr int32_t kLibNoMemory = 8;
constexpr int32_t kLibPortBusy = 19;
constexpr int32_t kLibAlreadySet = 21;
constexpr int32_t kLibNoSuchPort = 65;

// "Already set" counts as success, so applying a setting a second time does not fail a filter.
bool LibSuccess(int32_t status) { return status == 0 || status == kLibAlreadySet; }

std::string Name(const DfwFilterRecord& r) { return DfwFieldText(r.info.filterName); }

qvs_port_ PortOf(const DfwFilterRecord& r) {
  qvs_port_ port;
  DfwFillFilterPort(r.info, &port);
  return port;
}

}  // namespace

// Translates a library status into the runtime status: 65 and 19 have codes of their own, and the
// rest share kStatusLibraryFailure. The process loop asks for the last status at its next pass
// and, if it was an error, applies the filters again.
void DfwMainImpl::ReportLibraryFailure(int32_t status) {
  if (status == kLibNoMemory) OutOfMemory();
  const uint32_t code = status == kLibNoSuchPort  ? kStatusNoSuchPort
                        : status == kLibPortBusy ? kStatusPortBusy
                                                 : kStatusLibraryFailure;
  UpdateRuntimeStatus(code, std::string(), {});
}

// Takes over the list and frees it whatever the outcome, so a caller must not use or free it
// afterwards. The result is 0 for "already set" too, which lets callers compare with 0. A failure
// is already reported when this returns; callers only add their log line.
int32_t DfwMainImpl::Evaluate(PelqFirewall::CPelqFWCmdList* list, const qvs_port_& port) {
  const int32_t status = FW_EvaluateConfigFile(DfwLibrary::GetHandle(), list, &port, 0);
  FW_FreeConfigFile(list);
  if (LibSuccess(status)) return 0;
  ReportLibraryFailure(status);
  return status;
}

// Builds the filter's full configuration from the cache and puts it on the filter's port. True can
// also mean that an imported filter is left alone for now. importCleared is written only on
// success with a positive importTime, so the caller must start it at false; timeBasedSkipped may
// be null.
bool DfwMainImpl::RealizeFilter(const std::string& vif, DfwFilterRecord& record, bool sharedAddrSet,
                                int64_t importTime, bool* importCleared, bool* timeBasedSkipped) {
  const std::string lsp = DfwFieldText(record.info.lspId);
  const std::string agent = DfwFieldText(record.info.agentName);
  if (DfwAgentNameToComponentType(agent.c_str()) == RULE_COMPONENT_OTHER) {
    DFW_LOG(kLogWarn, "dfw: Invalid RuleComponentType\n");
    return false;
  }
  const std::string name = Name(record);
  DFW_LOG(kLogDebug, "dfw: Realizing rule config on filter %1 (agent %2) of vif %3, lsp %4\n", Outside(name),
          Outside(agent), Outside(vif), Outside(lsp));
  const qvs_port_ port = PortOf(record);
  bool appliedToMatched = false;
  PelqFirewall::CPelqFWCmdList* list = nullptr;
  // Out of memory has its own handler ahead of the catch-all, which would otherwise record it as a
  // library failure. Both come before any device call, so the filter keeps what it has.
  try {
    list = _dfwCache->GetFilterConfig(vif, record.info, &appliedToMatched, sharedAddrSet, timeBasedSkipped);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  } catch (...) {
    UpdateRuntimeStatus(kStatusLibraryFailure, std::string(), {});
    DFW_LOG(kLogError, "dfw: Failed to get config for filter %1 of vif %2\n", Outside(name), Outside(vif))
        .AddTag("errorCode:LCP01101");
    return false;
  }
  // The import flag goes once the configuration is on the filter: a filter that failed stays
  // imported, so the repository's refresh of imported filters asks for it again.
  bool clearImport = false;
  if (importTime > 0) {
    // An imported filter that no rule matches yet is given time before its configuration is
    // replaced. With importTime 1000 and a timeout of 60, a pass at 1030 leaves it alone and keeps
    // the import flag; at 1060 the difference is no longer below 60, so the configuration is
    // applied and the flag cleared.
    if (!appliedToMatched && Now() - importTime < static_cast<int64_t>(_filterImportClearTimeout)) {
      DFW_LOG(kLogDebug, "dfw: No matched appliedto for filter %1 of vif %2, no timeout (%3 sec) yet.\n",
              Outside(name), Outside(vif), _filterImportClearTimeout);
      // Evaluate, which otherwise frees the list, is not reached on this path.
      FW_FreeConfigFile(list);
      return true;
    }
    if (!appliedToMatched) {
      DFW_LOG(kLogInfo, "dfw: No matched appliedto for filter %1 of vif %2, timeout reached. Clearing import flag\n",
              Outside(name), Outside(vif));
    } else {
      DFW_LOG(kLogInfo, "dfw: Matched appliedto for filter %1 of vif %2. Clearing import flag\n", Outside(name),
              Outside(vif));
    }
    clearImport = true;
  }
  // Any failure here, out of memory included, is reported and the process goes on: nothing of
  // the rule configuration reaches the filter, and the next pass applies it again.
  const int32_t shared = FW_ConfigSharedAddrSet(DfwLibrary::GetHandle(), &port, 0, sharedAddrSet ? 1 : 0);
  // The list was built with the same sharedAddrSet value, so the filter's mode and its rules have
  // to agree. If the mode cannot be set, the rules are not evaluated, and the list must be freed
  // here.
  if (!LibSuccess(shared)) {
    UpdateRuntimeStatus(kStatusLibraryFailure, std::string(), {});
    DFW_LOG(kLogError, "dfw: Failed to enable global address set for filter %1 of vif %2: %3\n", Outside(name),
            Outside(vif), FW_StatusToString(shared))
        .AddTag("errorCode:LCP01106");
    FW_FreeConfigFile(list);
    return false;
  }
  const int32_t status = Evaluate(list, port);
  if (status != 0) {
    DFW_LOG(kLogError, "dfw: Failed to apply rule config to filter %1 of vif %2: %3\n", Outside(name), Outside(vif),
            FW_StatusToString(status))
        .AddTag("errorCode:LCP01106");
    return false;
  }
  DFW_LOG(kLogDebug, "dfw: Applied rule config to filter %1 of vif %2\n", Outside(name), Outside(vif));
  if (clearImport) *importCleared = true;
  return true;
}

// The lighter counterpart of RealizeFilter: it updates the address sets a filter holds itself and
// leaves the rules and the import flag alone. The process loop uses it only when the sets are not
// shared.
bool DfwMainImpl::RefreshVifAddrSets(const std::string& vif, DfwFilterRecord& record,
                                     const std::set<std::string>& changedContainers, bool* timeBasedSkipped) {
  const std::string name = Name(record);
  DFW_LOG(kLogDebug, "dfw: Update kernel addrset on filter %1 of vif %2\n", Outside(name), Outside(vif));
  const qvs_port_ port = PortOf(record);
  PelqFirewall::CPelqFWCmdList* list = nullptr;
  try {
    list = _dfwCache->GetVifAddrSetConfig(vif, record.info, changedContainers, timeBasedSkipped);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  } catch (...) {
    UpdateRuntimeStatus(kStatusLibraryFailure, std::string(), {});
    DFW_LOG(kLogError, "dfw: Failed to get addreset config for filter %1 of vif %2\n", Outside(name), Outside(vif))
        .AddTag("errorCode:LCP01101");
    return false;
  }
  // No list means there is nothing to update for this vif, which is a success without a device
  // call.
  if (list == nullptr) {
    DFW_LOG(kLogTrace, "dfw: No addrset config for filter %1 of vif %2\n", Outside(name), Outside(vif));
    return true;
  }
  const int32_t status = Evaluate(list, port);
  if (status != 0) {
    DFW_LOG(kLogError, "dfw: Failed to update kernel addrset config of filter %1 of vif %2: %3\n", Outside(name),
            Outside(vif), FW_StatusToString(status))
        .AddTag("errorCode:LCP01106");
    return false;
  }
  DFW_LOG(kLogDebug, "dfw: Updated kernel addrset config to filter %1 of vif %2\n", Outside(name), Outside(vif));
  return true;
}

// The port comes from the record in the clear request, so the filter need not be in the repository
// any more. The process loop ends its pass when this returns false.
bool DfwMainImpl::CleanupFilter(const DfwFilterRecord& record) {
  const std::string name = Name(record);
  DFW_LOG(kLogDebug, "dfw: Cleanup dfw on filter %1\n", Outside(name));
  const qvs_port_ port = PortOf(record);
  PelqFirewall::CPelqFWCmdList* list = nullptr;
  try {
    list = _dfwCache->GetFilterCleanupConfig(record.info);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  } catch (...) {
    UpdateRuntimeStatus(kStatusLibraryFailure, std::string(), {});
    DFW_LOG(kLogError, "dfw: internal error - failed to get dfw cleanup config\n").AddTag("errorCode:LCP01101");
    return false;
  }
  const int32_t status = Evaluate(list, port);
  if (status != 0) {
    DFW_LOG(kLogError, "dfw: Failed to cleanup DFW config to filter %1\n", Outside(name)).AddTag("errorCode:LCP01106");
    return false;
  }
  DFW_LOG(kLogInfo, "dfw: Cleanup DFW config to filter %1\n", Outside(name));
  return true;
}

// Loads the shared address sets or, with apply false, removes them; checkRef matters only for the
// removal. The work goes to the port of the shared sets, not to that of a filter. Loaded sets
// still need ActivateGlobalAddrSets.
bool DfwMainImpl::ApplyGlobalAddrSets(bool apply, bool checkRef) {
  DFW_LOG(kLogDebug, "dfw: %1 global address set config (checkRef: %2)\n", apply ? "Apply" : "Clean", checkRef);
  const qvs_port_ port = DfwSharedAddrSetFilterPort();
  PelqFirewall::CPelqFWCmdList* list = nullptr;
  try {
    list = apply ? _dfwCache->GetGlobalContainerConfig() : _dfwCache->GetGlobalContainerCleanup(checkRef);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  } catch (...) {
    if (apply) _dfwCache->GlobalContainerConfigEvaluated(false);
    UpdateRuntimeStatus(kStatusLibraryFailure, std::string(), {});
    DFW_LOG(kLogError, "dfw: Failed to get global address config\n").AddTag("errorCode:LCP01101");
    return false;
  }
  const int32_t status = Evaluate(list, port);
  // Each attempt to load is answered to the cache, in the exception path above as well, so it
  // knows whether its list reached the kernel. Removals are not answered.
  if (apply) _dfwCache->GlobalContainerConfigEvaluated(status == 0);
  if (status != 0) {
    DFW_LOG(kLogError, "dfw: Failed to apply global address config %1\n", FW_StatusToString(status))
        .AddTag("errorCode:LCP01106");
    return false;
  }
  DFW_LOG(kLogDebug, "dfw: Applied global address config\n");
  return true;
}

// Second step after ApplyGlobalAddrSets(true, ...). The process loop configures no filter when
// this fails, and owes a CleanupGlobalAddrSets once it has succeeded.
bool DfwMainImpl::ActivateGlobalAddrSets() {
  DFW_LOG(kLogDebug, "dfw: Activating global address set config: current mode (%1)\n", true);
  const qvs_port_ port = DfwSharedAddrSetFilterPort();
  FwActivateResult result{};
  const int32_t status = FW_ActivateAddrSets(DfwLibrary::GetHandle(), &port, 0, &result);
  if (status != 0) {
    DFW_LOG(kLogError, "dfw: Failed to activate global address set config: %1\n", FW_StatusToString(status))
        .AddTag("errorCode:LCP01106");
    return false;
  }
  DFW_LOG(kLogDebug,
          "dfw: Activate global address set config result: num_activated(%1), num_new(%2), num_replaced(%3), "
          "num_obsoleted(%4)\n",
          result.numActivated, result.numNew, result.numReplaced, result.numObsoleted);
  return true;
}

// Meant to follow the filters' new configuration. The process loop ignores the result, so a
// failure here leaves a log line and the pass goes on.
bool DfwMainImpl::CleanupGlobalAddrSets() {
  DFW_LOG(kLogDebug, "dfw: Cleaning up global address set config: current mode (%1)\n", true);
  const qvs_port_ port = DfwSharedAddrSetFilterPort();
  uint32_t deleted = 0;
  const int32_t status = FW_CleanupAddrSets(DfwLibrary::GetHandle(), &port, 0, &deleted);
  if (status != 0) {
    DFW_LOG(kLogError, "dfw: Failed to clean up global address set config: %1\n", FW_StatusToString(status))
        .AddTag("errorCode:LCP01106");
    return false;
  }
  DFW_LOG(kLogDebug, "dfw: Clean up global address set config result: deleted(%1)\n", deleted);
  return true;
}

namespace {

// Sets one value on every filter of the map, each under its tenancy; failures are logged.
template <class Set>
void ForEachFilter(const DfwFilterMap& filters, const char* failed, const char* done, const std::string& value,
                   Set set) {
  for (const auto& entry : filters) {
    const DfwFilterRecord& record = entry.second;
    DfwTenancyScope tenancy(record.info);
    // The handler sits inside the loop, so an exception on one filter does not keep the others
    // from getting the value. Out of memory is the exception: it ends the walk and goes up to the
    // process loop.
    try {
      if (!set(record)) {
        DFW_LOG(kLogWarn, failed, Outside(Name(record)), value);
      } else {
        DFW_LOG(kLogTrace, done, Outside(Name(record)), value);
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      DFW_LOG(kLogWarn, "dfw: Caught exception at line %1. Ignored.\n", __LINE__);
    }
  }
}

}  // namespace

// Returns nothing: a filter that does not take the version is logged, and neither the other
// filters nor the pass's result is affected. UpdateFastPath works the same way.
void DfwMainImpl::UpdateExportVersion(const DfwFilterMap& filters, uint32_t version) {
  ForEachFilter(filters, "dfw: failed to update export version for kif %1 to %2\n",
                "dfw: successfully updated export version for kif %1 to %2\n", std::to_string(version),
                [version](const DfwFilterRecord& r) { return DfwSetExportVersion(r.info, version); });
}

void DfwMainImpl::UpdateFastPath(const DfwFilterMap& filters, bool flag) {
  ForEachFilter(filters, "dfw: failed to update fastpath mode for kif %1 to %2\n",
                "dfw: successfully updated fastpath mode for kif %1 to %2\n", flag ? "true" : "false",
                [flag](const DfwFilterRecord& r) { return DfwSetFastPathFlag(r.info, flag ? 1 : 0); });
}

bool DfwMainImpl::SetVifMac(const std::string& vif, const DfwFilterRecord& record) {
  FwMacAddr mac;
  // The MAC sits in the low 48 bits, and its highest octet goes first. For 0x001122334455 the
  // shifts 40, 32 down to 0 give 00, 11, 22, 33, 44, 55.
  for (int i = 0; i < 6; ++i) mac.octet[i] = static_cast<uint8_t>(record.mac >> (40 - 8 * i));
  const qvs_port_ port = PortOf(record);
  const int32_t status = FW_DeleteLurewatch(DfwLibrary::GetHandle(), &port, 0, mac);
  if (status != 0) {
    DFW_LOG(kLogWarn, "dfw: Failed to set mac address of vif %1: %2\n", Outside(vif), FW_StatusToString(status));
    return false;
  }
  DFW_LOG(kLogDebug, "dfw: Set vif %1 mac address to %2\n", Outside(vif), DfwMacToString(mac.octet));
  return true;
}

// Looks in two places: the vif's own runtime state, then the address bindings of the LSP attached
// to it. The second is tried only if the vif has no state entry; an entry that cannot be parsed or
// has no MAC ends the search. Zero means not found, the same value a record holds while its MAC is
// unknown.
uint64_t DfwMainImpl::findFilterMacAddr(const std::string& vif) {
  if (_configTable == nullptr) return 0;
  std::string value;
  bool found;
  {
    // The global lock covers only the table call, which fills a local string; parsing happens
    // after its release.
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    found = _configTable->GetRuntimePropertyValue(vif, Prop::VIF_MAC, &value);
  }
  if (found) {
    db::VifStateMsg state;
    if (!state.ParseFromString(value)) {
      DFW_LOG(kLogDebug, "dfw: Could not parse mac for vif %1 in state cache\n", Outside(vif));
      return 0;
    }
    if (state.macs_size() > 0 && state.macs(0).has_mac()) return state.macs(0).mac();
    DFW_LOG(kLogDebug, "dfw: There is no mac for vif %1 in state cache\n", Outside(vif));
    return 0;
  }
  db::UuidMsg lspId;
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    found = _configTable->FindLogSwitchPortIdByAttachment(vif, &lspId);
  }
  if (!found) {
    DFW_LOG(kLogDebug, "dfw: Could not find lsp for vif %1 in state cache (findFilterMacAddr)\n", Outside(vif));
    return 0;
  }
  {
    // The lock was free since the LSP was looked up, so its property may be gone by now. That ends
    // in 0 like any other miss.
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    found = _configTable->GetPropertyValue(lspId, Prop::LSP_ADDRESS_BINDINGS, &value);
  }
  if (!found) {
    DFW_LOG(kLogDebug, "dfw: Could not find container mac for vif %1 in state cache\n", Outside(vif));
    return 0;
  }
  db::LogSwitchPortConfigMsg lsp;
  if (!lsp.ParseFromString(value)) {
    DFW_LOG(kLogDebug, "dfw: Could not parse mac for container vif %1 in state cache\n", Outside(vif));
    return 0;
  }
  // The first binding that carries a MAC value wins. Both tests are needed, as the binding's MAC
  // is a message of its own whose value may be unset.
  for (const auto& binding : lsp.address_bindings())
    if (binding.has_mac() && binding.mac().has_mac()) return binding.mac().mac();
  DFW_LOG(kLogDebug, "dfw: There is no mac for container vif %1 in state cache\n", Outside(vif));
  return 0;
}

}  // namespace Havlo
