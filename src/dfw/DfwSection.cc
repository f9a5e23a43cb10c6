/*
 * Takes a section's attributes and rules from firewall messages and hands the rules out to the
 * port queries. Both Update forms run UpdateCommon, which overwrites the inherited attributes and
 * reports what changed, and PushToRules then carries TCP strict and tenant changes to the records
 * already held. InsertRule keeps the rule list and its two indexes in step, undoing its earlier
 * steps when an index insertion throws. GetRules walks the list in order and lets each record
 * decide what it contributes.
 */
#include "dfw/DfwSection.h"

#include <cstring>

#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;

namespace {

constexpr int kInsertCatchLine = 437;

// A tenant text cut to eight characters; absent or empty leaves the field empty.
bool SetTenantField(char (&field)[9], bool present, const std::string& text) {
  // Zeroing all nine bytes first leaves a terminator after a copy of at most eight: "tenant-0123"
  // is kept as "tenant-0".
  std::memset(field, 0, sizeof field);
  if (!present || text.empty()) return false;
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), 8));
  return true;
}

}  // namespace

// The other members already hold their header defaults and `rules` is empty, so this Update sets
// attributes and has no record to push to.
DfwSection::DfwSection(const fw::LcpFirewallMsg& msg, const std::string& name) : bucketName(name) { Update(msg); }

DfwSection::DfwSection(const fw::LcpFirewallMsg& msg, uint32_t newCategoryPriority, uint8_t newBucket) {
  Update(msg, newCategoryPriority, newBucket);
}

std::string DfwSection::IdText() const { return DfwContainerIdText(id); }

std::string DfwSection::GetScheduleIdText() const { return hasSchedule ? DfwContainerIdText(scheduleId) : std::string(); }

// Returns whether the tenant changed and reports TCP strict through the pointer, so that the
// caller can finish its own fields before PushToRules runs.
bool DfwSection::UpdateCommon(const fw::LcpFirewallMsg& msg, bool* tcpStrictChanged) {
  const fw::LcpRuleSectionMsg& s = msg.section();
  const bool oldTcpStrict = tcpStrict;
  // A copy by value, because SetTenantField overwrites the arrays in place before they are
  // compared.
  const PelqFirewall::FWRuleTenancyInfo_ oldTenant = tenant;
  id = DfwContainerIdOf(s.id());
  priority = s.priority();
  tcpStrict = s.has_tcp_strict() && s.tcp_strict();
  bool tenantChanged = false;
  const fw::TenantContextMsg& t = s.tenant_context();
  const bool hasTenant = s.has_tenant_context();
  // The tenancy pointers aim into this object's own `tenant` arrays, which is sound because a
  // section cannot be copied. Null marks an absent or empty field, and a null org keeps
  // DfwSectionTenancy from pushing any context.
  tenancy.org = SetTenantField(tenant.org, hasTenant && t.has_org(), t.org()) ? tenant.org : nullptr;
  tenancy.proj = SetTenantField(tenant.proj, hasTenant && t.has_project(), t.project()) ? tenant.proj : nullptr;
  tenancy.vpc = SetTenantField(tenant.vpc, hasTenant && t.has_vpc(), t.vpc()) ? tenant.vpc : nullptr;
  if (hasTenant) {
    tenantChanged = std::strncmp(oldTenant.org, tenant.org, 8) != 0 || std::strncmp(oldTenant.proj, tenant.proj, 8) != 0 ||
                    std::strncmp(oldTenant.vpc, tenant.vpc, 8) != 0;
  }
  DFW_LOG(kLogDebug, "dfw: section %1 tenant context: org(%2), proj(%3), vpc(%4)\n", IdText(),
          LogText(tenant.org), LogText(tenant.proj), LogText(tenant.vpc));
  // A message without a schedule removes the earlier one. `scheduleId` then keeps its old value,
  // so it means something only while `hasSchedule` is true.
  hasSchedule = false;
  if (s.has_schedule_id()) {
    hasSchedule = true;
    scheduleId = DfwContainerIdOf(s.schedule_id());
  }
  DFW_LOG(kLogDebug, "dfw: section %1 tcp strict is: %2\n", IdText(), tcpStrict);
  // Reset on each update, so a section that was service insertion returns to the firewall
  // component unless the new message says type 4 again. Type 5 is logged as IDS but stays in the
  // firewall component.
  componentType = RULE_COMPONENT_DFW;
  if (s.has_type()) {
    switch (s.type()) {
      case 0:
      case 6:
        DFW_LOG(kLogDebug, "dfw: section %1 is firewall\n", IdText());
        break;
      case 4:
        DFW_LOG(kLogDebug, "dfw: section %1 is a partner service insertion section\n", IdText());
        componentType = RULE_COMPONENT_SI;
        break;
      case 5:
        DFW_LOG(kLogDebug, "dfw: section %1 is IDS\n", IdText());
        break;
      default:
        DFW_LOG(kLogDebug, "dfw: section %1 is default (firewall)\n", IdText());
    }
  }
  *tcpStrictChanged = tcpStrict != oldTcpStrict;
  return tenantChanged;
}

// Records hold their own copies of both attributes, given at insertion, so a later section change
// reaches them only through here.
void DfwSection::PushToRules(bool tcpStrictChanged, bool tenantChanged) {
  if (!tcpStrictChanged && !tenantChanged) return;
  for (DfwRule* r : rules) {
    if (tcpStrictChanged) r->SetTcpStrict(tcpStrict);
    if (tenantChanged) r->SetTenantContext(tenant);
  }
}

// Without a category name the earlier category stays, unlike the schedule, which is dropped when
// absent.
bool DfwSection::TakeCategory(const fw::LcpRuleSectionMsg& s) {
  if (!s.has_category_name()) return false;
  categoryName = s.category_name();
  categoryId = s.category_id();
  hasCategory = true;
  return true;
}

void DfwSection::Update(const fw::LcpFirewallMsg& msg) {
  bool tcpStrictChanged = false;
  const bool tenantChanged = UpdateCommon(msg, &tcpStrictChanged);
  if (TakeCategory(msg.section())) {
    DFW_LOG(kLogDebug, "dfw: section %1 is in category %2, %3\n", IdText(), categoryId, LogText(categoryName));
  }
  PushToRules(tcpStrictChanged, tenantChanged);
}

void DfwSection::Update(const fw::LcpFirewallMsg& msg, uint32_t newCategoryPriority, uint8_t newBucket) {
  bool tcpStrictChanged = false;
  const bool tenantChanged = UpdateCommon(msg, &tcpStrictChanged);
  if (TakeCategory(msg.section())) {
    DFW_LOG(kLogDebug, "dfw: section %1 is in %2 category (%3)\n", IdText(), LogText(categoryName), categoryId);
  }
  if (bucket != newBucket) {
    DFW_LOG(kLogDebug, "dfw: section %1 updated from bucket %2 to %3\n", IdText(), bucket, newBucket);
    bucket = newBucket;
  }
  if (categoryPriority != newCategoryPriority) {
    DFW_LOG(kLogDebug, "dfw: section %1 updated from category priority %2 to %3\n", IdText(), categoryPriority,
            newCategoryPriority);
    categoryPriority = newCategoryPriority;
    hasCategoryPriority = true;
  }
  PushToRules(tcpStrictChanged, tenantChanged);
}

void DfwSection::InsertRule(const fw::LcpFirewallMsg& msg, DfwContainerCache& containerCache) {
  const uint32_t ruleId = msg.rule().id();
  const uint64_t rulePriority = msg.rule().priority();
  // A rule id occurs once in a section. The old record leaves first, so a rule whose priority
  // moves from 10 to 30 is placed afresh and not left at its old position.
  if (auto known = byId_.find(ruleId); known != byId_.end()) {
    const RuleList::iterator it = known->second;
    // Several records may share a priority, so the entry is picked by its list iterator. The
    // search relies on the record's `priority` being the key it was indexed under.
    auto [first, last] = byPriority_.equal_range((*it)->priority);
    while (first != last && first->second != it) ++first;
    if (first != last) byPriority_.erase(first);
    byId_.erase(known);
    // The list holds plain pointers and erasing a node frees no record, so the record is deleted
    // while the iterator is still valid.
    delete *it;
    rules.erase(it);
  }
  xal::wft::WorkflowUtil span("DFW.R.added", xal::wft::TraceLevel{2});
  const std::string objectId = DfwUuidToString(0, ruleId);
  xal::wft::WorkflowUtil::SetCurSpanTag("objectID", std::string_view(objectId));
  // Declared outside the try, so the warning in the handler is still logged under the section's
  // tenant.
  DfwSectionTenancy scope(tenancy);
  // Stays null if the constructor throws, and the delete in the handler then does nothing.
  DfwRule* record = nullptr;
  try {
    record = new DfwRule(msg, containerCache, this);
    record->SetTcpStrict(tcpStrict);
    record->SetTenantContext(tenant);
    // Before the first record of a greater priority: after every record of the same one.
    const auto greater = byPriority_.upper_bound(rulePriority);
    // With priorities 10, 20, 20, 30 a new 20 finds the entry of 30 and goes in before it, behind
    // both equal ones. With no greater priority it goes to the end.
    const RuleList::iterator at = greater == byPriority_.end() ? rules.end() : greater->second;
    const bool appended = at == rules.end();
    const RuleList::iterator placed = rules.insert(at, record);
    try {
      // The hint puts the entry last among equal keys, which keeps the index in the same order as
      // the list.
      const auto indexed = byPriority_.emplace_hint(greater, rulePriority, placed);
      try {
        byId_[ruleId] = placed;
      } catch (...) {
        byPriority_.erase(indexed);
        throw;
      }
    } catch (...) {
      // The node must go before the outer handler deletes the record, or the list would keep a
      // dangling pointer that ClearRules deletes again.
      rules.erase(placed);
      throw;
    }
    DFW_LOG(kLogTrace,
            appended ? "dfw: appended rule %1 (priority %2) into section %3\n"
                     : "dfw: inserted rule %1 (priority %2) into section %3\n",
            ruleId, static_cast<unsigned long long>(rulePriority), IdText());
  } catch (...) {
    delete record;
    DFW_LOG(kLogWarn, "dfw: Caught exception at line %1. Ignored.\n", kInsertCatchLine);
  }
}

bool DfwSection::GetRules(const std::string& lspId, RuleComponentType queryType,
                          const std::set<DfwContainerId>& lspContainers, DfwRuleList& rulesOut,
                          DfwSetMap& containersOut, DfwSetMap& profilesOut, uint32_t featureFlags, bool* appliedOut,
                          bool applyToAll) const {
  // Only firewall and service insertion queries filter by component; a query of another type takes
  // the section whatever its own. A skipped section returns true, so the caller goes on to the
  // next.
  if ((queryType == RULE_COMPONENT_DFW && componentType != RULE_COMPONENT_DFW) ||
      (queryType == RULE_COMPONENT_SI && componentType != RULE_COMPONENT_SI)) {
    DFW_LOG(kLogDebug, "dfw: skip non-%1 rule section %2\n", RuleComponentTypeToString(queryType), IdText());
    return true;
  }
  if (rules.empty()) return true;
  DfwSectionTenancy scope(tenancy);
  try {
    for (const DfwRule* r : rules) {
      DFW_LOG(kLogTrace, "dfw: getting rules from a rule msg\n");
      if (!r->GetRules(lspId, lspContainers, rulesOut, containersOut, profilesOut, featureFlags, appliedOut,
                       applyToAll)) {
        // Ends the gather at the first record that reports false; what earlier records added is
        // not taken back here.
        return false;
      }
    }
  } catch (...) {
    // An exception ends this section's walk, yet the result is still true, with whatever was
    // gathered before it.
    DFW_LOG(kLogWarn, "dfw: Caught exception at line %1. Ignored.\n", kGatherCatchLine);
  }
  return true;
}

// Both indexes hold iterators into `rules`, so they are emptied together with it. The section is
// then empty and can take rules again.
void DfwSection::ClearRules() {
  for (DfwRule* r : rules) delete r;
  rules.clear();
  byId_.clear();
  byPriority_.clear();
}

}  // namespace Havlo
