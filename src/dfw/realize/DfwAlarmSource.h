// Havlo::DfwAlarmSource: the firewall's event source of the monitoring service (source
// "havlo_dfw", number 31) and what its three alarm families (rule limits, flood limits, travant
// failures) share: the configuration of the event types (which are disabled, the rule-limit
// thresholds and limits), the host name of the contexts, the dfw filters by vif, the wall clock,
// and the samples and entity deletions sent.
//
// Contract: owned by the alarm reporter, which starts it once its families exist and stops it
// before they go. Any thread may call in. `_configMutex` and `_filterListMutex` are leaves
// towards the rest of the agent, `_configMutex` before `_filterListMutex`; the monitoring
// library is called with the families' locks held (it calls back with none of its own held).
// Host name, wall clock and work group come from DfwAlarmReporterEnv (tests replace each).
#pragma once

#include <sys/time.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "dfw/DfwFilterRecord.h"
#include "platform/monitoring/EventSourceAPI.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

class WorkGroup;
class WorkItem;

// What the alarms take from their surroundings; tests replace each.
struct DfwAlarmReporterEnv {
  std::function<bool(std::string&)> hostName;  // false: unreadable
  std::function<timeval()> now;                // the wall clock of the alarm states
  std::function<WorkGroup*()> workGroup;       // where configuration batches run; may throw
  xal::monitoring::SourcePoller* poller = nullptr;  // the service's poller of the source; null: the process's
};

// Thresholds (percent of a limit) and the limits of the rule-limit alarms.
struct DfwRuleAlarmConfig {
  uint32_t RulesPerHostExceededThreshold = 98;
  uint32_t RulesPerHostApproachingThreshold = 80;
  uint32_t RulesPerVnicExceededThreshold = 98;
  uint32_t RulesPerVnicApproachingThreshold = 80;
  uint32_t hostMaxCount = 120000;
  uint32_t vnicMaxCount = 4000;
  bool operator==(const DfwRuleAlarmConfig&) const = default;
};

// The configuration as one report reads it, taken at one moment.
struct DfwAlarmSettings {
  std::unordered_set<int> disabled;
  DfwRuleAlarmConfig rules;
  std::string hostName;
  bool Disabled(uint16_t type) const { return disabled.count(type) != 0; }
};

// A vif's filter as a report needs it.
struct DfwAlarmVif {
  std::string filterName;
  std::string lspId;
  std::optional<xal::monitoring::TenantCtx> tenant;  // when the filter has an org
};

class DfwAlarmSource {
 public:
  // The firewall's event types.
  enum : uint16_t {
    kTravantFailure = 7,
    kVnicExceeded = 9,
    kHostApproaching = 11,
    kHostExceeded = 13,
    kVnicApproaching = 15,
    kFloodWarning = 21,
    kFloodCritical = 23,
  };
  // The error code tag of the alarms' error records.
  static constexpr const char* kTag = "errorCode:LCP01101";

  // Reads the host name, takes the work group and creates the event source (each failure is a
  // log record; without a source every report is refused with one).
  explicit DfwAlarmSource(DfwAlarmReporterEnv env);
  ~DfwAlarmSource();
  DfwAlarmSource(const DfwAlarmSource&) = delete;
  DfwAlarmSource& operator=(const DfwAlarmSource&) = delete;

  // Registers the monitoring callbacks (the poll for the four rule-limit types) and starts.
  void Start(xal::monitoring::EventSourceAPI::ConfigCallback config, xal::monitoring::EventSourceAPI::PollCallback poll);
  // Refuses new work, then destroys the source; no callback comes after.
  void Stop() XAL_EXCLUDES(_workMutex);

  bool HasEventSource() const { return static_cast<bool>(_sourceHandle); }
  xal::monitoring::EventSourceAPI& EventSourceApi() { return *_eventSource; }
  // Where configuration batches run; null when there is none or after Stop. Any thread (a
  // configuration callback may read it while Stop runs).
  WorkGroup* Workers() const { return _workGroup.load(std::memory_order_acquire); }
  enum class Queued { kQueued, kStopped, kFull };
  // Queues a work item on the work group unless the source has no work group or was stopped:
  // once Stop began, nothing is queued (an item holds a plain pointer to the reporter).
  Queued Enqueue(const boost::shared_ptr<WorkItem>& item) XAL_EXCLUDES(_workMutex);
  timeval Now() const { return _env.now(); }

  // ---- configuration ----
  // Applies a batch of the monitoring service's changes under the configuration lock;
  // `enabled(type, hostName)` runs, with the lock held, for each flood type the batch enables.
  void Configure(const xal::monitoring::EventTypeCfgSampleChg* changes, int count,
                 const std::function<void(uint16_t type, const std::string& hostName)>& enabled);
  DfwAlarmSettings Settings();
  // Changes the rule-limit configuration under the configuration lock.
  void ChangeRuleConfig(const std::function<void(DfwRuleAlarmConfig&)>& change);
  std::string HostName();
  // Reads the host name again ("unknown" when unreadable) and keeps it if it changed.
  void RefreshHostName();

  // ---- the dfw filters by vif ----
  void SetFilterList(const DfwFilterMap& filters);
  DfwFilterMap FilterList();
  std::optional<DfwAlarmVif> LookUpVif(const std::string& vifId);

  // ---- samples ----
  int Send(uint16_t type, const boost::uuids::uuid& entity, bool raise, const std::string& context,
           const std::optional<xal::monitoring::TenantCtx>& tenant = std::nullopt);
  void DeleteEntity(uint16_t type, const boost::uuids::uuid& entity);

 private:
  xal::Mutex _configMutex XAL_ACQUIRED_BEFORE(_filterListMutex);
  xal::Mutex _filterListMutex;
  xal::Mutex _workMutex;  // leaf but for the work group's queue: Stop and Enqueue exclude each other
  DfwAlarmReporterEnv _env;
  std::unique_ptr<xal::monitoring::EventSourceAPI> _eventSource;
  boost::shared_ptr<xal::monitoring::EventSource> _sourceHandle;
  std::atomic<WorkGroup*> _workGroup{nullptr};
  std::unordered_set<int> _disabledEventTypes XAL_GUARDED_BY(_configMutex);
  DfwRuleAlarmConfig _config XAL_GUARDED_BY(_configMutex);
  std::string _hostName XAL_GUARDED_BY(_configMutex);
  DfwFilterMap _filterList XAL_GUARDED_BY(_filterListMutex);
};

// A UUID text as the monitoring service's entity; nullopt when it is no UUID.
std::optional<boost::uuids::uuid> DfwAlarmEntity(const std::string& text);
std::string DfwAlarmEntityText(const boost::uuids::uuid& entity);
// The context of a rule-limit or travant sample.
std::string DfwEntityContext(const std::string& entity, const std::string& hostName);

}  // namespace Havlo
