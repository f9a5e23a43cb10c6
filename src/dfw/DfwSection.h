// Havlo::DfwSection: one realised rule section inside the rule-set builder: the attributes its
// rules inherit (priority, component, schedule, TCP strict, tenant context, category and bucket)
// and its converted rules in rule-priority order.
//
// Contract: made, updated and destroyed by the rule-set builder during a cache build, read by
// the rule-set queries; no lock of its own. It owns its DfwRule records. While it inserts or
// gathers rules its tenant context is the thread's tenancy context for logging.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "dfw/DfwComponentType.h"
#include "dfw/DfwRule.h"
#include "runtime/Logger.h"

namespace Havlo {

// Makes a section's tenant the thread's tenancy context for a scope, when it has one. A full
// stack ignores the push, and then the scope pops nothing: the caller's contexts stay.
class DfwSectionTenancy {
 public:
  explicit DfwSectionTenancy(const TenancyContext& tenancy)
      : pushed_(tenancy.org != nullptr && TenancyStack::Push(&tenancy)) {}
  ~DfwSectionTenancy() {
    if (pushed_) TenancyStack::Pop();
  }
  DfwSectionTenancy(const DfwSectionTenancy&) = delete;
  DfwSectionTenancy& operator=(const DfwSectionTenancy&) = delete;

 private:
  bool pushed_;
};

class DfwSection {
 public:
  // The line its warning names when gathering a section's rules throws.
  static constexpr int kGatherCatchLine = 552;

  DfwSection(const ostrad::xal::firewall::LcpFirewallMsg& msg, const std::string& bucketName);
  DfwSection(const ostrad::xal::firewall::LcpFirewallMsg& msg, uint32_t categoryPriority, uint8_t bucket);
  ~DfwSection() { ClearRules(); }
  DfwSection(const DfwSection&) = delete;
  DfwSection& operator=(const DfwSection&) = delete;

  void Update(const ostrad::xal::firewall::LcpFirewallMsg& msg);
  void Update(const ostrad::xal::firewall::LcpFirewallMsg& msg, uint32_t newCategoryPriority, uint8_t newBucket);
  void InsertRule(const ostrad::xal::firewall::LcpFirewallMsg& msg, DfwContainerCache& containerCache);
  bool GetRules(const std::string& lspId, RuleComponentType queryType, const std::set<DfwContainerId>& lspContainers,
                DfwRuleList& rulesOut, DfwSetMap& containersOut, DfwSetMap& profilesOut, uint32_t featureFlags,
                bool* appliedOut, bool applyToAll) const;
  std::string GetScheduleIdText() const;
  const DfwContainerId& GetScheduleId() const { return scheduleId; }
  std::string IdText() const;
  void ClearRules();

  std::list<DfwRule*> rules;
  RuleComponentType componentType = RULE_COMPONENT_DFW;
  DfwContainerId id{};
  DfwContainerId scheduleId{};
  uint64_t priority = 0;
  bool tcpStrict = false;
  bool hasSchedule = false;
  uint32_t categoryPriority = 0;
  bool hasCategoryPriority = false;
  PelqFirewall::FWRuleTenancyInfo_ tenant{};  // org, proj, vpc: at most 8 characters each
  TenancyContext tenancy;                     // points at the fields present
  std::string categoryName;
  std::string bucketName;
  uint32_t categoryId = 0;
  bool hasCategory = false;
  uint8_t bucket = 0;

 private:
  using RuleList = std::list<DfwRule*>;
  // The fields of an update common to both forms; returns whether the tenant context changed.
  bool UpdateCommon(const ostrad::xal::firewall::LcpFirewallMsg& msg, bool* tcpStrictChanged);
  void PushToRules(bool tcpStrictChanged, bool tenantChanged);
  // Takes the category of the message when it carries one.
  bool TakeCategory(const ostrad::xal::firewall::LcpRuleSectionMsg& section);

  // The records of `rules` by rule id and by priority (equal priorities in list order), so
  // that an insertion costs no walk of the section.
  std::unordered_map<uint32_t, RuleList::iterator> byId_;
  std::multimap<uint64_t, RuleList::iterator> byPriority_;
};

}  // namespace Havlo
