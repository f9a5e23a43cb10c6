// Havlo::DfwAlarmReporter: the firewall's alarms as event instances of the monitoring service
// (source "havlo_dfw", number 31): the rule limits per vNIC and per host ("approaching" 15 / 11,
// "exceeded" 9 / 13), evaluated at each poll from the rule counts the firewall cache records
// per vif; the flood limits the kernel reports per vif ("warning" 21, "critical" 23); the
// travant failure of a filter (7), raised by the kernel and cleared when the filter goes. It
// also keeps what the firewall's CLI reads and sets: counts, alarm states, limits, thresholds.
//
// Contract: one process-wide instance, created by the first GetInstance and destroyed at
// process exit (or by ResetForTesting). Any thread may call in. Configuration batches from the
// monitoring service are copied and handed to the work group; the poll runs on the caller's
// thread. Locks, all leaves towards the rest of the agent: `_configMutex` before `_floodMutex`
// before `_filterListMutex`; `_ruleCountMutex` before `_filterListMutex`; nothing that holds
// `_floodMutex` or `_ruleCountMutex` takes `_configMutex`. The monitoring library is called
// with these held (it calls back with none of its own held). Kernel message bodies are read only
// within the length given; a body too short for its fields is dropped with a log record.
#pragma once

#include <sys/time.h>

#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dfw/DfwFilterRecord.h"
#include "platform/monitoring/EventSourceAPI.h"
#include "runtime/WorkItem.h"

namespace Havlo {

class WorkGroup;

// The last "approaching" and "exceeded" samples of a vif or of the host.
struct DfwRuleAlarmState {
  bool app_state = false;  // the last "approaching" sample was a raise
  bool exc_state = false;  // the last "exceeded" sample was a raise
  timeval app_time{};      // when it was sent (wall clock)
  timeval exc_time{};
};
using DfwVnicRuleAlarmState = DfwRuleAlarmState;
using DfwHostRuleAlarmState = DfwRuleAlarmState;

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

// The fields of a travant-failure (type 5) and a flood-limit (type 6) message body.
struct DfwTravantFailureBody {
  std::string filterName;
  std::string lspId;
};
struct DfwFloodLimitBody {
  std::string filterName;
  std::string vifId;
  std::string protocolName;
  std::string severity;
  uint32_t flags = 0;
};

// What the reporter takes from its surroundings; tests replace each.
struct DfwAlarmReporterEnv {
  std::function<bool(std::string&)> hostName;  // false: unreadable
  std::function<timeval()> now;                // the wall clock of the alarm states
  std::function<WorkGroup*()> workGroup;       // where configuration batches run; may throw
};

class DfwAlarmReporter {
 public:
  enum : uint16_t {
    kTravantFailure = 7,
    kVnicExceeded = 9,
    kHostApproaching = 11,
    kHostExceeded = 13,
    kVnicApproaching = 15,
    kFloodWarning = 21,
    kFloodCritical = 23,
  };
  static constexpr const char* kHostEntityId = "00000000-0000-0000-0000-000000000001";
  // Body offsets (the message after its 4-byte header) and the widths of the flood body's texts.
  static constexpr size_t kBodyFilterName = 132;
  static constexpr size_t kBodyLspId = 280;
  static constexpr size_t kBodyVifId = 232;
  static constexpr size_t kBodyProtocol = 280;
  static constexpr size_t kBodySeverity = 286;
  static constexpr size_t kBodyFlags = 296;
  static constexpr size_t kFloodBodySize = 300;
  static constexpr size_t kFloodFilterWidth = 100;
  static constexpr size_t kFloodVifWidth = 48;
  static constexpr size_t kFloodProtocolWidth = 6;
  static constexpr size_t kFloodSeverityWidth = 10;

  static DfwAlarmReporter* GetInstance();
  // Tests: destroys the instance; the next GetInstance builds one with env (empty members keep
  // the real host name, clock and work group).
  static void ResetForTesting(DfwAlarmReporterEnv env = {});
  ~DfwAlarmReporter();
  DfwAlarmReporter(const DfwAlarmReporter&) = delete;
  DfwAlarmReporter& operator=(const DfwAlarmReporter&) = delete;

  // ---- monitoring callbacks ----
  int CfgCb(const xal::monitoring::EventTypeCfgSampleChg* changes, int count);
  int PollingCb(const uint16_t* ids, int count);
  void ProcessConfigChanges(const xal::monitoring::EventTypeCfgSampleChg* changes, int count);

  // ---- inputs of the firewall ----
  void SetFilterList(const DfwFilterMap& filters);
  void DfwSetRuleAlarmCounts(uint32_t ruleCount, const std::string& vifId);
  // Kernel message bodies of `length` readable bytes.
  void DfwRaiseTravantAlarm(const unsigned char* body, size_t length);
  void RaiseFloodLimitAlarm(const unsigned char* body, size_t length);
  void ClearFloodLimitAlarm(const unsigned char* body, size_t length);
  // The repository erased a filter: its travant alarm by name, then by LSP.
  void ClearTravantAlarm(const std::string& filterName);
  void DfwClearTravantAlarmByLSP(const std::string& lspId);
  void DeleteFloodEntities(const std::string& vifId);

  // ---- CLI ----
  void DfwHostMaxRuleCnt(uint32_t limit);
  void DfwVnicMaxRuleCnt(uint32_t limit);
  std::map<std::string, uint32_t> GetDfwVnicRuleCntMap();
  std::map<std::string, DfwRuleAlarmState> GetDfwVnicAlarmStateMap();
  DfwRuleAlarmState GetHostRuleAlarmState();
  DfwRuleAlarmConfig GetRuleAlarmConfigData();

  // ---- read access (tests) ----
  xal::monitoring::EventSourceAPI& EventSourceApi() { return *_eventSource; }
  bool HasEventSource() const { return static_cast<bool>(_sourceHandle); }
  std::optional<uint32_t> GetRuleAlarmCount(const std::string& vifId);
  DfwFilterMap FilterList();
  std::string HostName();
  std::unordered_set<int> DisabledEventTypes();
  std::map<std::string, boost::uuids::uuid> FloodMap(uint16_t type);
  std::optional<boost::uuids::uuid> TravantEntity(const std::string& filterName);

  // Body parsers: false when a field lies outside the body (type 5 texts must end inside it).
  static bool ParseTravantBody(const unsigned char* body, size_t length, DfwTravantFailureBody& out);
  static bool ParseFloodBody(const unsigned char* body, size_t length, DfwFloodLimitBody& out);

 private:
  // A vif's filter as a report needs it.
  struct VifFilter {
    std::string filterName;
    std::string lspId;
    std::optional<xal::monitoring::TenantCtx> tenant;
  };

  explicit DfwAlarmReporter(DfwAlarmReporterEnv env);
  std::optional<VifFilter> LookUpVif(const std::string& vifId);
  int Send(uint16_t type, const boost::uuids::uuid& entity, bool raise, const std::string& context,
           const std::optional<xal::monitoring::TenantCtx>& tenant);

  // Rule limits.
  void DfwUpdateAlarmVifs();
  void DfwSetHostRuleAlarmCounts();
  void ReportRuleVnicAlarm(bool raise, const std::string& vifId, bool exceeded);
  void ReportRuleHostAlarm(bool raise, bool exceeded);
  void DfwSetHostId();

  // Flood and travant.
  void ReportEvent(bool raise, const DfwTravantFailureBody* body, const std::string& filterName);
  void ReportFloodLimitEvent(bool raise, const DfwFloodLimitBody* body, const std::string& vifId);
  void DeleteOldFloodEntity(uint16_t type, const boost::uuids::uuid& entity, const std::string& vifId);
  void HandleAlarmEnableEvent(uint16_t type);

  std::mutex _configMutex;
  std::mutex _ruleCountMutex;
  std::mutex _filterListMutex;
  std::mutex _floodMutex;
  boost::shared_ptr<xal::monitoring::EventSource> _sourceHandle;
  std::unordered_set<int> _disabledEventTypes;  // under _configMutex
  WorkGroup* _workGroup = nullptr;
  std::unordered_map<std::string, boost::uuids::uuid> _travantEntityMap;  // under _configMutex
  std::map<std::string, DfwRuleAlarmState> _dfwVnicAlarmStateMap;         // under _ruleCountMutex
  DfwRuleAlarmState _hostAlarmState;                                      // under _ruleCountMutex
  std::unique_ptr<xal::monitoring::EventSourceAPI> _eventSource;
  std::map<std::string, uint32_t> _dfwVnicRuleCntMap;  // under _ruleCountMutex
  uint32_t _hostRuleCount = 0;                         // under _ruleCountMutex
  DfwRuleAlarmConfig _config;                          // under _configMutex
  std::string _hostName;                               // under _configMutex
  boost::uuids::uuid _hostEntityUuid{};
  std::string _hostEntityId;
  DfwFilterMap _filterList;                                            // under _filterListMutex
  std::map<std::string, boost::uuids::uuid> _vnicApproachingEntityMap;  // under _ruleCountMutex
  std::map<std::string, boost::uuids::uuid> _vnicExceededEntityMap;     // under _ruleCountMutex
  std::map<std::string, boost::uuids::uuid> _floodCriticalMap;          // under _floodMutex
  std::map<std::string, boost::uuids::uuid> _floodWarningMap;           // under _floodMutex
  DfwAlarmReporterEnv _env;
};

// One batch of configuration changes on its way to the work group.
class DfwConfigProcessWorkItem : public WorkItem {
 public:
  DfwConfigProcessWorkItem(DfwAlarmReporter* reporter, const xal::monitoring::EventTypeCfgSampleChg* changes,
                           int count)
      : _reporter(reporter), _changes(changes, changes + count), _count(count) {}
  void Run() override {
    if (_reporter != nullptr) _reporter->ProcessConfigChanges(_changes.data(), _count);
  }

 private:
  DfwAlarmReporter* _reporter;
  std::vector<xal::monitoring::EventTypeCfgSampleChg> _changes;
  int _count;
};

}  // namespace Havlo
