#include "dfw/realize/DfwTravantAlarms.h"

#include "dfw/DfwLog.h"

namespace Havlo {

namespace {

constexpr const char* kTag = DfwAlarmSource::kTag;

}  // namespace

void DfwTravantAlarms::DfwRaiseTravantAlarm(const unsigned char* body, size_t length) {
  DfwTravantFailureBody fields;
  if (!ParseDfwTravantBody(body, length, fields)) {
    DFW_LOG(kLogError, "dfw: %1: travant failure message of %2 bytes cut short, dropped\n", "DfwRaiseTravantAlarm",
            static_cast<uint64_t>(length))
        .AddTag(kTag);
    return;
  }
  if (_source.Settings().Disabled(DfwAlarmSource::kTravantFailure)) {
    DFW_LOG(kLogInfo, "dfw: %1: Dfw travant failure alarm is diabled, skip reporting.\n", "DfwRaiseTravantAlarm");
    return;
  }
  ReportEvent(true, &fields, std::string());
}

void DfwTravantAlarms::ClearTravantAlarm(const std::string& filterName) { ReportEvent(false, nullptr, filterName); }

void DfwTravantAlarms::ReportEvent(bool raise, const DfwTravantFailureBody* body, const std::string& name) {
  xal::LockGuard lock(_travantMutex);
  if (!_source.HasEventSource()) {
    DFW_LOG(kLogError, "dfw: %1: No event source created for alarm.\n", "ReportEvent").AddTag(kTag);
    return;
  }
  if (raise && body == nullptr) {
    DFW_LOG(kLogError, "dfw: %1: No filter info for dfw travant alarm.\n", "ReportEvent").AddTag(kTag);
    return;
  }
  const std::string filterName = raise ? body->filterName : name;
  if (!raise && _travantEntityMap.count(filterName) == 0) return;
  if (filterName.empty()) {
    DFW_LOG(kLogWarn, "dfw: %1 FilterName string is empty, skip DFW travant alarm processing\n", "ReportEvent");
    return;
  }
  int result = 0;
  if (!raise) {
    auto it = _travantEntityMap.find(filterName);
    const boost::uuids::uuid entity = it->second;
    _travantEntityMap.erase(it);
    result = _source.Send(DfwAlarmSource::kTravantFailure, entity, false, "");
  } else {
    DFW_LOG(kLogTrace, "dfw: %1: read LspId %3 for filter %2.\n", "ReportEvent", Outside(filterName),
            Outside(body->lspId));
    const auto lsp = DfwAlarmEntity(body->lspId);
    if (!lsp) {
      DFW_LOG(kLogError, "dfw: %1: Failed to report dfw travant alarm due to invalid LspId (%2) for filter %3.\n",
              "ReportEvent", Outside(body->lspId), Outside(filterName))
          .AddTag(kTag);
      return;
    }
    _travantEntityMap[filterName] = *lsp;
    result = _source.Send(DfwAlarmSource::kTravantFailure, *lsp, true,
                          DfwEntityContext(body->lspId, _source.HostName()));
  }
  const char* action = raise ? "raise" : "clear";
  if (result == 0) {
    DFW_LOG(kLogInfo, "dfw: %1: Succeeded to %2 dfw travant failure alarm for filter %3.\n", "ReportEvent", action,
            Outside(filterName));
  } else {
    DFW_LOG(kLogError, "dfw: %1: Failed to %2 dfw travant failure alarm for filter %3.\n", "ReportEvent", action,
            Outside(filterName))
        .AddTag(kTag);
  }
}

void DfwTravantAlarms::DfwClearTravantAlarmByLSP(const std::string& lspText) {
  const auto lsp = DfwAlarmEntity(lspText);
  if (!lsp) {
    DFW_LOG(kLogError, "dfw: %1: Failed to report dfw travant alarm clear due to invalid LspId %2.\n",
            "DfwClearTravantAlarmByLSP", Outside(lspText))
        .AddTag(kTag);
    return;
  }
  std::optional<std::string> filterName;
  {
    xal::LockGuard lock(_travantMutex);
    for (const auto& [name, entity] : _travantEntityMap) {
      if (entity == *lsp) {
        filterName = name;
        break;
      }
    }
  }
  if (!filterName) return;
  DFW_LOG(kLogInfo, "dfw: %1: Succeeded to lookup dfw travant failure alarm filter %2 by LSP %3.\n",
          "DfwClearTravantAlarmByLSP", Outside(*filterName), Outside(lspText));
  ClearTravantAlarm(*filterName);
}

std::optional<boost::uuids::uuid> DfwTravantAlarms::TravantEntity(const std::string& filterName) {
  xal::LockGuard lock(_travantMutex);
  auto it = _travantEntityMap.find(filterName);
  if (it == _travantEntityMap.end()) return std::nullopt;
  return it->second;
}

}  // namespace Havlo
