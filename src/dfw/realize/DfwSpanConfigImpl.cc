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
