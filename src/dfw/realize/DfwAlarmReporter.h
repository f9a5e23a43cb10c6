// The firewall's alarm reporter as the firewall model uses it: the rule count of each vif,
// from which the rule-limit alarms are evaluated.
//
// Contract: one process-wide object, created on first use and never destroyed; every member
// takes the reporter's mutex (a leaf lock) and may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Havlo {

class DfwAlarmReporter {
 public:
  static DfwAlarmReporter* GetInstance();

  // Stores the vif's rule count, adding the vif when it is new.
  void DfwSetRuleAlarmCounts(uint32_t ruleCount, const std::string& vifId);
  std::optional<uint32_t> GetRuleAlarmCount(const std::string& vifId) const;
  void Clear();  // every vif (tests)

 private:
  DfwAlarmReporter() = default;
  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> ruleCounts_;
};

}  // namespace Havlo
