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
#include <vector>

#include "dfw/realize/DfwFilterRecord.h"

namespace Havlo {

class DfwAlarmReporter {
 public:
  static DfwAlarmReporter* GetInstance();

  // Stores the vif's rule count, adding the vif when it is new.
  void DfwSetRuleAlarmCounts(uint32_t ruleCount, const std::string& vifId);
  std::optional<uint32_t> GetRuleAlarmCount(const std::string& vifId) const;
  // The dfw filters the alarms are evaluated for (the process loop's copy of each pass).
  void SetFilterList(const DfwFilterMap& filters);
  DfwFilterMap FilterList() const;
  void Clear();  // every vif and the filter list (tests)

  // ---- kernel-reported alarms: recorded calls only (the reporter's own bodies replace them) ----
  // Each takes the body of a kernel message (after its 4-byte header) whose texts end inside
  // their fields.
  void DfwRaiseTravantAlarm(const uint8_t* body);
  void RaiseFloodLimitAlarm(const uint8_t* body);
  void ClearFloodLimitAlarm(const uint8_t* body);
  void DeleteFloodEntities(const std::string& vifId);
  struct RecordedCall {
    std::string name;
    std::string text;  // the filter name of a body, the vif of DeleteFloodEntities
    bool operator==(const RecordedCall&) const = default;
  };
  std::vector<RecordedCall> RecordedCalls() const;
  void ClearRecordedCalls();

 private:
  void Record(const char* name, std::string text);
  std::vector<RecordedCall> recordedCalls_;
  // ---- end of the recorded calls ----

  DfwAlarmReporter() = default;
  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> ruleCounts_;
  DfwFilterMap filterList_;
};

}  // namespace Havlo
