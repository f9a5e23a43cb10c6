#include "dfw/realize/DfwSpanConfigImpl.h"

#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"

namespace Havlo {

namespace {
unsigned Index(RuleComponentType type) { return type == RULE_COMPONENT_SI ? 1 : 0; }
}  // namespace

void DfwSpanConfigImpl::Start() {}

void DfwSpanConfigImpl::Set(RuleComponentType type, bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled_[Index(type)] == enabled) return;
  enabled_[Index(type)] = enabled;
  DFW_LOG(kLogInfo, "dfw: %1 %2 on this node\n", enabled ? "enabled" : "disabled", RuleComponentTypeToString(type));
}

void DfwSpanConfigImpl::UpdateExcludedVifs(const std::set<std::string>& vifIds, RuleComponentType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  excluded_[Index(type)] = vifIds;
  std::set<std::string>& kernel = kernelExcluded_[Index(type)];
  for (auto it = kernel.begin(); it != kernel.end();) it = vifIds.count(*it) != 0 ? std::next(it) : kernel.erase(it);
}

bool DfwSpanConfigImpl::IsVifExcluded(const std::string& vif, RuleComponentType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return excluded_[Index(type)].count(vif) != 0;
}

bool DfwSpanConfigImpl::IsFilterExcluded(const std::string& vif, RuleComponentType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kernelExcluded_[Index(type)].count(vif) != 0;
}

void DfwSpanConfigImpl::AddExcludedFilters(const DfwFilterMap& filters, RuleComponentType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : filters) kernelExcluded_[Index(type)].insert(entry.first);
}

bool DfwSpanConfigImpl::Enabled(RuleComponentType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_[Index(type)];
}

std::set<std::string> DfwSpanConfigImpl::ExcludedVifs(RuleComponentType type) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return excluded_[Index(type)];
}

}  // namespace Havlo
