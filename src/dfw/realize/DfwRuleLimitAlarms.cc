#include "dfw/realize/DfwRuleLimitAlarms.h"

#include "dfw/DfwLog.h"

namespace Havlo {

namespace {

constexpr const char* kTag = DfwAlarmSource::kTag;

// c at or above percent × limit / 100, in exact integers.
bool AtOrAbove(uint32_t count, uint32_t percent, uint32_t limit) {
  return uint64_t{count} * 100 >= uint64_t{percent} * limit;
}

}  // namespace

DfwRuleLimitAlarms::DfwRuleLimitAlarms(DfwAlarmSource& source)
    : _source(source), _hostEntityUuid(*DfwAlarmEntity(kHostEntityId)) {}

void DfwRuleLimitAlarms::DfwSetRuleAlarmCounts(uint32_t ruleCount, const std::string& vifId) {
  xal::LockGuard lock(_ruleCountMutex);
  _dfwVnicRuleCntMap[vifId] = ruleCount;
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: Rule count set to %2 for vifId %3\n", "DfwSetRuleAlarmCounts",
          ruleCount, Outside(vifId));
}

int DfwRuleLimitAlarms::Poll(const uint16_t* ids, int count) {
  std::map<std::string, uint32_t> counts;
  uint32_t hostCount = 0;
  {
    xal::LockGuard lock(_ruleCountMutex);
    DfwUpdateAlarmVifs();
    DfwSetHostRuleAlarmCounts();
    counts = _dfwVnicRuleCntMap;
    hostCount = _hostRuleCount;
  }
  for (int i = 0; ids != nullptr && i < count; ++i) {
    const uint16_t id = ids[i];
    const DfwAlarmSettings settings = _source.Settings();
    const DfwRuleAlarmConfig& config = settings.rules;
    const char* skip =
        id == DfwAlarmSource::kVnicApproaching
            ? "dfw: %1: DFW Rule limit per vnic approaching alarm is disbled, skip reporting.\n"
        : id == DfwAlarmSource::kVnicExceeded ? "dfw: %1: DFW Rule limit per vnic exceeded alarm is disbled, skip reporting.\n"
        : id == DfwAlarmSource::kHostApproaching
            ? "dfw: %1: DFW Rule limit per host approaching alarm is disbled, skip reporting.\n"
        : id == DfwAlarmSource::kHostExceeded ? "dfw: %1: DFW Rule limit per host exceeded alarm is disbled, skip reporting.\n"
                                              : nullptr;
    if (skip == nullptr) continue;
    if (settings.Disabled(id)) {
      DFW_LOG(kLogInfo, skip, "PollingCb");
      continue;
    }
    switch (id) {
      case DfwAlarmSource::kVnicApproaching:
        for (const auto& [vif, c] : counts) {
          const uint32_t a = config.RulesPerVnicApproachingThreshold, e = config.RulesPerVnicExceededThreshold;
          const uint32_t m = config.vnicMaxCount;
          const bool raise = AtOrAbove(c, a, m) && !(a < e && AtOrAbove(c, e, m));
          ReportRuleVnicAlarm(raise, vif, false);
        }
        break;
      case DfwAlarmSource::kVnicExceeded:
        for (const auto& [vif, c] : counts) {
          if (AtOrAbove(c, config.RulesPerVnicExceededThreshold, config.vnicMaxCount)) {
            ReportRuleVnicAlarm(true, vif, true);
            ReportRuleVnicAlarm(false, vif, false);
          } else {
            ReportRuleVnicAlarm(false, vif, true);
          }
        }
        break;
      case DfwAlarmSource::kHostApproaching: {
        const uint32_t a = config.RulesPerHostApproachingThreshold, e = config.RulesPerHostExceededThreshold;
        const uint32_t m = config.hostMaxCount;
        ReportRuleHostAlarm(AtOrAbove(hostCount, a, m) && !(a < e && AtOrAbove(hostCount, e, m)), false);
        break;
      }
      case DfwAlarmSource::kHostExceeded:
        if (AtOrAbove(hostCount, config.RulesPerHostExceededThreshold, config.hostMaxCount)) {
          ReportRuleHostAlarm(true, true);
          ReportRuleHostAlarm(false, false);
        } else {
          ReportRuleHostAlarm(false, true);
        }
        break;
    }
  }
  return 0;
}

void DfwRuleLimitAlarms::DfwUpdateAlarmVifs() {
  const DfwFilterMap filters = _source.FilterList();
  for (auto it = _dfwVnicRuleCntMap.begin(); it != _dfwVnicRuleCntMap.end();) {
    const std::string vif = it->first;
    if (filters.count(vif) != 0) {
      ++it;
      continue;
    }
    DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: Deleted entry for vifId %2\n", "DfwUpdateAlarmVifs",
            Outside(vif));
    if (auto a = _vnicApproachingEntityMap.find(vif); a != _vnicApproachingEntityMap.end()) {
      _source.DeleteEntity(DfwAlarmSource::kVnicApproaching, a->second);
      DFW_LOG(kLogWarn, "dfw: DfwAlarmReporter::%1: deleted entity vifId %2, rule limit approaching\n",
              "DfwUpdateAlarmVifs", Outside(vif));
      _vnicApproachingEntityMap.erase(a);
    }
    if (auto e = _vnicExceededEntityMap.find(vif); e != _vnicExceededEntityMap.end()) {
      _source.DeleteEntity(DfwAlarmSource::kVnicExceeded, e->second);
      DFW_LOG(kLogWarn, "dfw: DfwAlarmReporter::%1: deleted entity vifId %2, rule limit exceeded\n",
              "DfwUpdateAlarmVifs", Outside(vif));
      _vnicExceededEntityMap.erase(e);
    }
    _dfwVnicAlarmStateMap.erase(vif);
    it = _dfwVnicRuleCntMap.erase(it);
  }
}

void DfwRuleLimitAlarms::DfwSetHostRuleAlarmCounts() {
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: _dfwVnicRuleCntMap size = %2 \n", "DfwSetHostRuleAlarmCounts",
          static_cast<uint64_t>(_dfwVnicRuleCntMap.size()));
  uint32_t sum = 0;
  for (const auto& entry : _dfwVnicRuleCntMap) sum += entry.second;
  _hostRuleCount = sum;
  DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: host rule count set to %2\n", "DfwSetHostRuleAlarmCounts", sum);
}

void DfwRuleLimitAlarms::ReportRuleVnicAlarm(bool raise, const std::string& vifId, bool exceeded) {
  if (!_source.HasEventSource()) {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: No event source created for alarm.\n", "ReportRuleVnicAlarm")
        .AddTag(kTag);
    return;
  }
  const char* action = raise ? "raise" : "clear";
  const char* kind = exceeded ? "exceeded" : "approaching";
  const uint16_t type = exceeded ? DfwAlarmSource::kVnicExceeded : DfwAlarmSource::kVnicApproaching;
  const auto filter = _source.LookUpVif(vifId);
  if (!filter) {
    DFW_LOG(kLogWarn, "dfw: DfwAlarmReporter::%1: vifId %2 not found in filter list for dfw rules per vnic %3 alarm\n",
            "ReportRuleVnicAlarm", Outside(vifId), kind);
    return;
  }
  const auto lsp = DfwAlarmEntity(filter->lspId);
  if (!lsp) {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: Invalid LspId %2 dfw rules per vnic %3 alarm\n",
            "ReportRuleVnicAlarm", Outside(filter->lspId), kind)
        .AddTag(kTag);
    return;
  }
  const std::string context = DfwEntityContext(vifId, _source.HostName());
  if (raise) {
    xal::LockGuard lock(_ruleCountMutex);
    DfwRuleAlarmState& state = _dfwVnicAlarmStateMap[vifId];
    auto& entities = exceeded ? _vnicExceededEntityMap : _vnicApproachingEntityMap;
    auto old = entities.find(vifId);
    if ((exceeded ? state.exc_state : state.app_state) && old != entities.end() && old->second != *lsp) {
      _source.DeleteEntity(type, old->second);
      DFW_LOG(kLogWarn, "dfw: DfwAlarmReporter::%1: deleted old entity %2\n", "ReportRuleVnicAlarm",
              DfwAlarmEntityText(old->second));
    }
    entities[vifId] = *lsp;
  }
  if (_source.Send(type, *lsp, raise, context, filter->tenant) == 0) {
    DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: Succeeded to %2 dfw rules per vnic %3 alarm for lsp %4 filter %5.\n",
            "ReportRuleVnicAlarm", action, kind, Outside(filter->lspId), Outside(vifId));
  } else {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: Failed to %2 dfw rules per vnic %3 alarm for filter %4.\n",
            "ReportRuleVnicAlarm", action, kind, Outside(vifId))
        .AddTag(kTag);
  }
  const timeval now = _source.Now();
  xal::LockGuard lock(_ruleCountMutex);
  DfwRuleAlarmState& state = _dfwVnicAlarmStateMap[vifId];
  (exceeded ? state.exc_state : state.app_state) = raise;
  (exceeded ? state.exc_time : state.app_time) = now;
}

void DfwRuleLimitAlarms::ReportRuleHostAlarm(bool raise, bool exceeded) {
  if (!_source.HasEventSource()) {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: No event source created for alarm.\n", "ReportRuleHostAlarm")
        .AddTag(kTag);
    return;
  }
  _source.RefreshHostName();
  const char* action = raise ? "raise" : "clear";
  const char* kind = exceeded ? "exceeded" : "approaching";
  const uint16_t type = exceeded ? DfwAlarmSource::kHostExceeded : DfwAlarmSource::kHostApproaching;
  const std::string hostName = _source.HostName();
  const std::string context = DfwEntityContext(kHostEntityId, hostName);
  if (_source.Send(type, _hostEntityUuid, raise, context) == 0) {
    DFW_LOG(kLogTrace,
            "dfw: DfwAlarmReporter::%1: Succeeded to %2 dfw rules per host %3 alarm for entityId %4 host %5.\n",
            "ReportRuleHostAlarm", action, kind, kHostEntityId, Outside(hostName));
  } else {
    DFW_LOG(kLogError, "dfw: DfwAlarmReporter::%1: Failed to %2 dfw rules per host %3 alarm for entityId %4 host %5.\n",
            "ReportRuleHostAlarm", action, kind, kHostEntityId, Outside(hostName))
        .AddTag(kTag);
  }
  const timeval now = _source.Now();
  xal::LockGuard lock(_ruleCountMutex);
  (exceeded ? _hostAlarmState.exc_state : _hostAlarmState.app_state) = raise;
  (exceeded ? _hostAlarmState.exc_time : _hostAlarmState.app_time) = now;
}

// ---- CLI ----

void DfwRuleLimitAlarms::DfwHostMaxRuleCnt(uint32_t limit) {
  _source.ChangeRuleConfig([limit](DfwRuleAlarmConfig& config) {
    config.hostMaxCount = limit;
    DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: _hostMaxCount set to %2\n", "DfwHostMaxRuleCnt", limit);
  });
}

void DfwRuleLimitAlarms::DfwVnicMaxRuleCnt(uint32_t limit) {
  _source.ChangeRuleConfig([limit](DfwRuleAlarmConfig& config) {
    config.vnicMaxCount = limit;
    DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: _vnicMaxCount set to %2\n", "DfwVnicMaxRuleCnt", limit);
  });
}

std::map<std::string, uint32_t> DfwRuleLimitAlarms::GetDfwVnicRuleCntMap() {
  xal::LockGuard lock(_ruleCountMutex);
  return _dfwVnicRuleCntMap;
}

std::map<std::string, DfwRuleAlarmState> DfwRuleLimitAlarms::GetDfwVnicAlarmStateMap() {
  xal::LockGuard lock(_ruleCountMutex);
  for (const auto& [vif, state] : _dfwVnicAlarmStateMap) {
    DFW_LOG(kLogTrace, "dfw: DfwAlarmReporter::%1: vifId %2 app_state=%3 exc_state=%4\n", "GetDfwVnicAlarmStateMap",
            Outside(vif), state.app_state ? "true" : "false", state.exc_state ? "true" : "false");
  }
  return _dfwVnicAlarmStateMap;
}

DfwRuleAlarmState DfwRuleLimitAlarms::GetHostRuleAlarmState() {
  xal::LockGuard lock(_ruleCountMutex);
  return _hostAlarmState;
}

DfwRuleAlarmConfig DfwRuleLimitAlarms::GetRuleAlarmConfigData() { return _source.Settings().rules; }

std::optional<uint32_t> DfwRuleLimitAlarms::GetRuleAlarmCount(const std::string& vifId) {
  xal::LockGuard lock(_ruleCountMutex);
  auto it = _dfwVnicRuleCntMap.find(vifId);
  if (it == _dfwVnicRuleCntMap.end()) return std::nullopt;
  return it->second;
}

}  // namespace Havlo
