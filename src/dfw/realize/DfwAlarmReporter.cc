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

void DfwAlarmReporter::SetFilterList(const DfwFilterMap& filters) {
  DfwFilterMap copy = filters;
  std::lock_guard<std::mutex> lock(mutex_);
  filterList_.swap(copy);
}

DfwFilterMap DfwAlarmReporter::FilterList() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return filterList_;
}

void DfwAlarmReporter::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ruleCounts_.clear();
  filterList_.clear();
}

// ---- kernel-reported alarms: recorded calls only ----

namespace {
constexpr std::size_t kBodyFilterName = 132;
std::string BodyFilterName(const uint8_t* body) { return reinterpret_cast<const char*>(body + kBodyFilterName); }
}  // namespace

void DfwAlarmReporter::Record(const char* name, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  recordedCalls_.push_back({name, std::move(text)});
}

void DfwAlarmReporter::DfwRaiseTravantAlarm(const uint8_t* body) { Record("DfwRaiseTravantAlarm", BodyFilterName(body)); }
void DfwAlarmReporter::RaiseFloodLimitAlarm(const uint8_t* body) { Record("RaiseFloodLimitAlarm", BodyFilterName(body)); }
void DfwAlarmReporter::ClearFloodLimitAlarm(const uint8_t* body) { Record("ClearFloodLimitAlarm", BodyFilterName(body)); }
void DfwAlarmReporter::DeleteFloodEntities(const std::string& vifId) { Record("DeleteFloodEntities", vifId); }

std::vector<DfwAlarmReporter::RecordedCall> DfwAlarmReporter::RecordedCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recordedCalls_;
}

void DfwAlarmReporter::ClearRecordedCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  recordedCalls_.clear();
}

// ---- end of the recorded calls ----

}  // namespace Havlo
