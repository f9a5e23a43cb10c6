// Havlo::DfwSpanConfigImpl: the packet-filter framework's tables of the two firewall agents
// ("ostrad-sfw" for dfw, "ostrad-si" for si): the include table set while the agent is
// enabled, and the exclude table holding the vNICs of the agent's excluded vifs; after a change
// of a table every running VM (from the host script "/bin/pelq_vm_list.sh") is revalidated.
//
// Contract: any thread. `_spanLock` (shared) guards the configured exclusion lists and the
// excluded-filter maps; the enable flags are atomic. Each agent's kernel exclude table is read,
// changed and written as one critical section (`_tableMutex` of the agent), so the dispatcher's
// exclusion update and the repository's import never undo each other's change. `_switchMutex`
// makes each enable, disable, start and restore one step over the flags and the include tables.
// Lock order: the repository's filter lock, then `_switchMutex`, then an agent's table mutex,
// then `_spanLock`; nothing here calls the repository while holding a lock. A type of 3 or more
// is refused with a warning.
//
// The framework that comes back empty (its side restarted) gets its tables again from
// RestoreTables: each enabled agent's include table and the vNICs of each agent's excluded
// filters, then one revalidation of the running VMs.
#pragma once

#include <array>
#include <atomic>
#include <boost/thread/shared_mutex.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "dfw/DfwFilterRecord.h"
#include "dfw/DfwSpanConfig.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/RefCount.h"

namespace Havlo {

class DfwFilterRepoImpl;

class DfwSpanConfigImpl : public xal::RefCounted<DfwSpanConfigImpl, xal::IRefCountable>, public DfwSpanConfig {
 public:
  // `filters` gives the repository's filters of a type (GetVifs); it may be empty in tests.
  using FilterSource = std::function<void(RuleComponentType, DfwFilterMap&)>;
  explicit DfwSpanConfigImpl(FilterSource filters = {});

  void Start();
  // Writes again what the framework held: the include table of each enabled agent (its exclude
  // table not cleared), then each agent's exclude table with the excluded filters' vNICs added
  // to what it holds (written also when that is nothing, as Start left it); then revalidates the
  // running VMs. Any thread but the dispatcher's (it waits for an enable
  // or disable under way).
  void RestoreTables();
  void EnableDfw() override;
  void DisableDfw() override;
  void EnableSi() override;
  void DisableSi() override;
  void IsDfwEnabled(bool& out) const { out = _dfwEnabled.load(); }
  void UpdateExcludedVifs(const std::set<std::string>& wanted, RuleComponentType type) override;
  bool AddExcludedFilters(const DfwFilterMap& filters, RuleComponentType type);
  bool IsVifExcluded(const std::string& vif, RuleComponentType type);
  bool IsFilterExcluded(const std::string& vif, RuleComponentType type);
  void GetExcludedVifs(std::set<std::string>& out, RuleComponentType type);
  // Grows with every change of either component's configured excluded vifs.
  uint64_t ExcludedVifsVersion() const { return _excludedVifsVersion.load(); }

  // ---- steps ----
  bool ReadKernelExcludeTable(std::set<std::string>& vnics, RuleComponentType type);
  bool WriteKernelExcludeTable(const std::set<std::string>& vnics, RuleComponentType type);
  bool GetRunningVms(std::map<uint32_t, std::array<uint8_t, 16>>& vms);
  bool RevalidateRunningVms();

 private:
  friend class DfwSpanConfigImplTestPeer;
  using FrameworkCall = std::function<int(uint32_t command, void* request)>;

  void SetIncludeTable(const char* agent, uint32_t includeValue) XAL_REQUIRES(_switchMutex);
  // Steps 1 to 4 of SetIncludeTable (the exclude table untouched); false when command 6 failed.
  bool WriteIncludeTable(const char* agent, uint32_t includeValue) XAL_REQUIRES(_switchMutex);
  void ResetIncludeTable(const char* agent) XAL_REQUIRES(_switchMutex);
  bool RevalidateVm(uint32_t worldId, const uint8_t uuid[16]);
  // Adds (or removes) the filters' vNIC strings to (from) the set; the conversion failures log.
  void AddVnics(const DfwFilterMap& filters, std::set<std::string>& vnics, bool add);
  bool ApplyExcludeChanges(const DfwFilterMap& add, const DfwFilterMap& remove, RuleComponentType type);
  static bool ValidType(RuleComponentType type);

  xal::BasicSharedMutex<boost::shared_mutex> _spanLock;
  std::set<std::string> _dfwExcludedVifs XAL_GUARDED_BY(_spanLock);
  std::set<std::string> _siExcludedVifs XAL_GUARDED_BY(_spanLock);
  std::atomic<uint64_t> _excludedVifsVersion{1};
  DfwFilterMap _dfwExcludedFilters XAL_GUARDED_BY(_spanLock);
  DfwFilterMap _siExcludedFilters XAL_GUARDED_BY(_spanLock);
  std::atomic<bool> _dfwEnabled{false};
  std::atomic<bool> _siEnabled{false};
  // The flags and the include tables as one step (before the table mutexes).
  xal::Mutex _switchMutex;
  // Per agent: its kernel exclude table's read-change-write (after `_switchMutex`, before `_spanLock`).
  xal::Mutex _tableMutex[2];
  FilterSource _filters;
  std::function<void()> _pause;  // between the two revalidation rounds: one second unless set
  FrameworkCall _hkf;            // the packet-filter framework's call: HKF_Ioctl unless set
};

}  // namespace Havlo
