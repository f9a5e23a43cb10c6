// Havlo::DfwSpanConfigImpl: the node's span of the firewall components: whether each component
// (dfw, si) is enabled and which vifs each excludes.
//
// Contract: any thread; one leaf mutex guards the state. Enable and Disable do nothing when the
// component is already so.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "dfw/realize/DfwFilterRecord.h"
#include "dfw/realize/DfwSpanConfig.h"
#include "runtime/RefCount.h"

namespace Havlo {

class DfwSpanConfigImpl : public xal::RefCounted<DfwSpanConfigImpl, xal::IRefCountable>, public DfwSpanConfig {
 public:
  void Start();
  void EnableDfw() override { Set(RULE_COMPONENT_DFW, true); }
  void DisableDfw() override { Set(RULE_COMPONENT_DFW, false); }
  void EnableSi() override { Set(RULE_COMPONENT_SI, true); }
  void DisableSi() override { Set(RULE_COMPONENT_SI, false); }
  void UpdateExcludedVifs(const std::set<std::string>& vifIds, RuleComponentType type) override;

  // The vif is on the component's configured exclusion list.
  bool IsVifExcluded(const std::string& vif, RuleComponentType type) const;
  // The vif's filter is in the component's kernel exclusion table.
  bool IsFilterExcluded(const std::string& vif, RuleComponentType type) const;
  // Puts the filters' vifs into the component's kernel exclusion table.
  void AddExcludedFilters(const DfwFilterMap& filters, RuleComponentType type);

  bool Enabled(RuleComponentType type) const;
  std::set<std::string> ExcludedVifs(RuleComponentType type) const;

 private:
  void Set(RuleComponentType type, bool enabled);

  mutable std::mutex mutex_;
  bool enabled_[2] = {true, true};
  std::set<std::string> excluded_[2];
  std::set<std::string> kernelExcluded_[2];
};

}  // namespace Havlo
