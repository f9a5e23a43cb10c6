#include "dfw/realize/DfwAlarmReporter.h"

#include "dfw/realize/DfwLogLevel.h"
#include "link/MessageLogText.h"
#include "runtime/Logger.h"

namespace Havlo {

DfwAlarmReporter* DfwAlarmReporter::GetInstance() {
  static DfwAlarmReporter* reporter = new DfwAlarmReporter();
  return reporter;
}

void DfwAlarmReporter::DfwSetRuleAlarmCounts(uint32_t ruleCount, const std::string& vifId) {
  std::lock_guard<std::mutex> lock(mutex_);
  ruleCounts_[vifId] = ruleCount;
  HAVLO_LOG_AT(DfwLogLevel, kLogTrace, "dfw: DfwAlarmReporter::%1: Rule count set to %2 for vifId %3",
               "DfwSetRuleAlarmCounts", ruleCount, LogText(vifId));
}

std::optional<uint32_t> DfwAlarmReporter::GetRuleAlarmCount(const std::string& vifId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ruleCounts_.find(vifId);
  if (it == ruleCounts_.end()) return std::nullopt;
  return it->second;
}

void DfwAlarmReporter::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ruleCounts_.clear();
}

}  // namespace Havlo
