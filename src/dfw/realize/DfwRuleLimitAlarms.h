// Havlo::DfwRuleLimitAlarms: the firewall's rule-limit alarms, per vNIC ("approaching" 15,
// "exceeded" 9) and per host ("approaching" 11, "exceeded" 13), evaluated at each poll of the
// monitoring service from the rule counts the firewall cache records per vif against the
// thresholds and limits of the event source's configuration; and what the firewall's CLI reads
// and sets of them: counts, alarm states, limits and thresholds.
//
// Contract: owned by the alarm reporter; any thread. `_ruleCountMutex` is taken before the
// source's filter-list lock and never with its configuration lock held.
#pragma once

#include <sys/time.h>

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "dfw/realize/DfwAlarmSource.h"

namespace Havlo {

// The last "approaching" and "exceeded" samples of a vif or of the host.
struct DfwRuleAlarmState {
  bool app_state = false;  // the last "approaching" sample was a raise
  bool exc_state = false;  // the last "exceeded" sample was a raise
  timeval app_time{};      // when it was sent (wall clock)
  timeval exc_time{};
};
using DfwVnicRuleAlarmState = DfwRuleAlarmState;
using DfwHostRuleAlarmState = DfwRuleAlarmState;

class DfwRuleLimitAlarms {
 public:
  static constexpr const char* kHostEntityId = "00000000-0000-0000-0000-000000000001";

  explicit DfwRuleLimitAlarms(DfwAlarmSource& source);
  DfwRuleLimitAlarms(const DfwRuleLimitAlarms&) = delete;
  DfwRuleLimitAlarms& operator=(const DfwRuleLimitAlarms&) = delete;

  // The rules of a vif's dfw filter, as its last command list held them.
  void DfwSetRuleAlarmCounts(uint32_t ruleCount, const std::string& vifId);
  // The monitoring service's poll of the given types: vifs no longer in the filter list lose
  // their counts and entities, then each enabled type is evaluated. Returns 0.
  int Poll(const uint16_t* ids, int count);

  // ---- CLI ----
  void DfwHostMaxRuleCnt(uint32_t limit);
  void DfwVnicMaxRuleCnt(uint32_t limit);
  std::map<std::string, uint32_t> GetDfwVnicRuleCntMap();
  std::map<std::string, DfwRuleAlarmState> GetDfwVnicAlarmStateMap();
  DfwRuleAlarmState GetHostRuleAlarmState();
  DfwRuleAlarmConfig GetRuleAlarmConfigData();

  // ---- read access (tests) ----
  std::optional<uint32_t> GetRuleAlarmCount(const std::string& vifId);

 private:
  void DfwUpdateAlarmVifs() XAL_REQUIRES(_ruleCountMutex);
  void DfwSetHostRuleAlarmCounts() XAL_REQUIRES(_ruleCountMutex);
  void ReportRuleVnicAlarm(bool raise, const std::string& vifId, bool exceeded);
  void ReportRuleHostAlarm(bool raise, bool exceeded);

  DfwAlarmSource& _source;
  const boost::uuids::uuid _hostEntityUuid;
  xal::Mutex _ruleCountMutex;
  std::map<std::string, uint32_t> _dfwVnicRuleCntMap XAL_GUARDED_BY(_ruleCountMutex);
  uint32_t _hostRuleCount XAL_GUARDED_BY(_ruleCountMutex) = 0;
  std::map<std::string, DfwRuleAlarmState> _dfwVnicAlarmStateMap XAL_GUARDED_BY(_ruleCountMutex);
  DfwRuleAlarmState _hostAlarmState XAL_GUARDED_BY(_ruleCountMutex);
  std::map<std::string, boost::uuids::uuid> _vnicApproachingEntityMap XAL_GUARDED_BY(_ruleCountMutex);
  std::map<std::string, boost::uuids::uuid> _vnicExceededEntityMap XAL_GUARDED_BY(_ruleCountMutex);
};

}  // namespace Havlo
