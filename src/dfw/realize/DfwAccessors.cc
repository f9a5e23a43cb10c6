// The firewall app's view for the CLI: thin steps to the part that owns each datum.
#include "dfw/DfwLog.h"
#include "dfw/realize/DfwMainImpl.h"
#include "platform/pelqfw/FwApi.h"

namespace Havlo {

namespace {

// GetInstance creates the reporter on first use, so the first of these calls may also start the
// alarm source.
DfwRuleLimitAlarms& RuleLimits() { return DfwAlarmReporter::GetInstance()->RuleLimits(); }

}  // namespace

void DfwMainImpl::GetDfwExcludedVifs(std::set<std::string>& out) { _spanConfig->GetExcludedVifs(out, RULE_COMPONENT_DFW); }

bool DfwMainImpl::IsDfwEnabled() {
  // Preset so that the answer is false if the span configuration leaves the variable alone.
  bool enabled = false;
  _spanConfig->IsDfwEnabled(enabled);
  return enabled;
}

void DfwMainImpl::SetHostMaxRuleCnt(uint32_t count) { RuleLimits().DfwHostMaxRuleCnt(count); }

void DfwMainImpl::SetVnicMaxRuleCnt(uint32_t count) { RuleLimits().DfwVnicMaxRuleCnt(count); }

bool DfwMainImpl::GetVnicRuleCountTable(const ResultCallback<std::map<std::string, uint32_t>>& callback) {
  // The callback runs on the caller's thread before this method returns, and the result is true
  // whatever the table holds. The three alarm getters below work the same way.
  callback.function(RuleLimits().GetDfwVnicRuleCntMap(), callback.context);
  return true;
}

bool DfwMainImpl::GetVnicRuleAlarmState(const ResultCallback<std::map<std::string, DfwVnicRuleAlarmState>>& callback) {
  callback.function(RuleLimits().GetDfwVnicAlarmStateMap(), callback.context);
  return true;
}

bool DfwMainImpl::GetHostRuleAlarmState(const ResultCallback<DfwHostRuleAlarmState>& callback) {
  callback.function(RuleLimits().GetHostRuleAlarmState(), callback.context);
  return true;
}

bool DfwMainImpl::GetRuleAlarmConfigData(const ResultCallback<DfwRuleAlarmConfig>& callback) {
  callback.function(RuleLimits().GetRuleAlarmConfigData(), callback.context);
  return true;
}

bool DfwMainImpl::GetLspMetrics(std::map<std::string, DfwLspMetricsEntry>& metrics) {
  // Unlike the getters above, this passes on the result of the metrics object, so a caller has to
  // check it before using the map.
  return DfwLspMetrics::GetInstance()->GetDfwLspMetrics(metrics);
}

bool DfwMainImpl::GetTnMetrics(DfwTnMetrics& metrics) { return DfwLspMetrics::GetInstance()->GetDfwTnMetrics(metrics); }

void DfwMainImpl::GetLogLevel(uint8_t& out) { out = static_cast<uint8_t>(DfwLogLevel.load()); }

// The level is loaded and stored as a single value, without the data mutex; no range check is made
// here.
void DfwMainImpl::SetLogLevel(const uint8_t& level) { DfwLogLevel.store(level); }

void DfwMainImpl::SetLibLogLevel(const uint8_t& component, const uint8_t& level) {
  if (component != kAllLibComponents) {
    (void)FW_SetLibVerboseLevel(component, level);
    return;
  }
  // The special component value fans out to every index from 0 to kFwLibComponents - 1.
  for (uint32_t c = 0; c < kFwLibComponents; ++c) (void)FW_SetLibVerboseLevel(c, level);
}

// The message cache writes the word under the data mutex; so do these.
uint32_t DfwMainImpl::GetFeature() {
  xal::LockGuard lock(_processMutex);
  return _msgCache->featureFlags;
}

void DfwMainImpl::SetFeature(uint32_t bits, bool on) {
  // Changing the word is a read followed by a write, so both need the same lock or a concurrent
  // change could be lost. With flags 5 and bits 3, on gives 7 and off gives 4.
  xal::LockGuard lock(_processMutex);
  if (on)
    _msgCache->featureFlags |= bits;
  else
    _msgCache->featureFlags &= ~bits;
}

bool DfwMainImpl::GetRules(const std::string& vif, const DfwRuleSetBuilder::RuleSetCallback& callback) {
  // Held for the whole cache call, here and in the three getters below, so the data cannot change
  // under the mutex while it is being visited.
  xal::LockGuard lock(_processMutex);
  return _dfwCache->GetRuleSets(vif, callback);
}

bool DfwMainImpl::GetAddrSets(const std::string& vif, const DfwCache::CliVisitor& callback) {
  xal::LockGuard lock(_processMutex);
  return _dfwCache->GetAddrSets(vif, callback);
}

bool DfwMainImpl::GetProfiles(const std::string& vif, const DfwCache::CliVisitor& callback) {
  xal::LockGuard lock(_processMutex);
  return _dfwCache->GetProfiles(vif, callback);
}

bool DfwMainImpl::GetContainers(const std::string& vif, const DfwCache::CliVisitor& callback, bool isAll) {
  xal::LockGuard lock(_processMutex);
  return _dfwCache->GetContainers(vif, callback, isAll);
}

bool DfwMainImpl::GetCounters(const CounterCallback& callback) {
  xal::LockGuard lock(_processMutex);
  // A reference and not a copy, so the counters must be read while the lock is held.
  const DfwMsgCache& c = *_msgCache;
  // Values are copied into the array before the first callback, so one listing is a single
  // snapshot of the cache's counters. The two process times are loaded separately.
  const std::pair<const char*, uint64_t> counters[] = {
      {"last update process time (ms)", _lastProcessTimeMs.load()},
      {"maximum update process time (ms)", _maxProcessTimeMs.load()},
      {"dfw update counter", c.dfwUpdateCounter},
      {"barrier update counter", c.barrierUpdateCounter},
      {"global address update counter", c.globalAddressUpdateCounter},
      {"fastpath update counter", c.fastpathUpdateCounter},
      {"idfw update counter", c.idfwUpdateCounter},
      {"ids update counter", c.idsUpdateCounter},
      {"macset optimization mode update counter", c.macsetOptimizationUpdateCounter},
      {"packet log rate limit update counter", c.packetLogRateLimitUpdateCounter},
  };
  // Runs with the data mutex still held: a slow callback delays everyone who needs that mutex.
  for (const auto& [name, value] : counters) callback.function(name, value, callback.context);
  return true;
}

}  // namespace Havlo
