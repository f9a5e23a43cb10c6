#include "dfw/DfwRuleSetBuilder.h"

#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwMain.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;

template <class Make, class Update>
bool DfwRuleSetBuilder::Add(const fw::LcpFirewallMsg& msg, Make make, Update update) {
  const DfwContainerId id = DfwContainerIdOf(msg.section().id());
  std::unique_ptr<DfwSection> section;
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if ((*it)->id == id) {
      section = std::move(*it);
      sections_.erase(it);
      break;
    }
  }
  if (section == nullptr) {
    section = make();
  } else {
    update(*section);
    DFW_LOG(kLogTrace, "dfw: replaced old section msg %1\n", section->IdText());
  }
  xal::wft::WorkflowUtil span("DFW.S.added", xal::wft::TraceLevel{2});
  const std::string text = section->IdText();
  xal::wft::WorkflowUtil::SetCurSpanTag("objectID", std::string_view(text));
  return InsertSection(std::move(section));
}

bool DfwRuleSetBuilder::AddSection(const fw::LcpFirewallMsg& msg, const std::string& bucketName) {
  return Add(
      msg, [&] { return std::make_unique<DfwSection>(msg, bucketName); }, [&](DfwSection& s) { s.Update(msg); });
}

bool DfwRuleSetBuilder::AddSection(const fw::LcpFirewallMsg& msg, uint32_t categoryPriority, uint8_t bucket) {
  return Add(
      msg, [&] { return std::make_unique<DfwSection>(msg, categoryPriority, bucket); },
      [&](DfwSection& s) { s.Update(msg, categoryPriority, bucket); });
}

bool DfwRuleSetBuilder::InsertSection(std::unique_ptr<DfwSection> section) {
  const DfwSection& n = *section;
  const std::string text = n.IdText();
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    const DfwSection& e = **it;
    const bool categoryPasses = !(n.componentType == RULE_COMPONENT_DFW && n.hasCategoryPriority &&
                                  e.hasCategoryPriority && e.categoryPriority < n.categoryPriority);
    const bool priorityPasses = n.priority < e.priority || (n.priority == e.priority && text < e.IdText());
    if (categoryPasses && priorityPasses) {
      DFW_LOG(kLogTrace, "dfw:   inserted section %1 with priority %2\n", text, static_cast<unsigned long long>(n.priority));
      sections_.insert(it, std::move(section));
      return true;
    }
  }
  DFW_LOG(kLogTrace, "dfw:   appended section: %1 with priority %2\n", text, static_cast<unsigned long long>(n.priority));
  sections_.push_back(std::move(section));
  return true;
}

DfwSection* DfwRuleSetBuilder::FindSectionOfRule(const fw::LcpFirewallMsg& msg) const {
  const DfwContainerId id = DfwContainerIdOf(msg.rule().section_id());
  for (const auto& s : sections_)
    if (s->id == id) return s.get();
  return nullptr;
}

void DfwRuleSetBuilder::AddRule(uint64_t sectionIdHigh, uint64_t sectionIdLow, const fw::LcpFirewallMsg& msg) {
  const DfwContainerId id = DfwMakeContainerId(sectionIdHigh, sectionIdLow);
  for (const auto& s : sections_) {
    if (s->id == id) {
      s->InsertRule(msg, *containerCache_);
      return;
    }
  }
}

bool DfwRuleSetBuilder::GetRules(const std::string& lspId, RuleComponentType componentType,
                                 const std::set<DfwContainerId>& lspContainers, DfwRuleList& rulesOut,
                                 DfwSetMap& containersOut, DfwSetMap& profilesOut, uint32_t featureFlags,
                                 bool* appliedOut, bool applyToAll, bool* skippedTimeBasedOut) const {
  const bool ntpReady = dfwMain_ == nullptr || dfwMain_->IsNtpReady();
  if (componentType > RULE_COMPONENT_ALL) {
    DFW_LOG(kLogWarn, "dfw: Invalid RuleComponentType\n");
    return false;
  }
  for (const auto& s : sections_) {
    DFW_LOG(kLogTrace, "dfw: getting rules of section %1\n", s->IdText());
    if (skippedTimeBasedOut != nullptr && !ntpReady && s->hasSchedule) {
      DFW_LOG(kLogTrace, "dfw: time based section skipped %1\n", s->IdText());
      *skippedTimeBasedOut = true;
      continue;
    }
    if (!s->GetRules(lspId, componentType, lspContainers, rulesOut, containersOut, profilesOut, featureFlags,
                     appliedOut, applyToAll)) {
      DFW_LOG(kLogError, "dfw: failed to build rule sets\n").AddTag("errorCode:LCP01133");
      rulesOut.clear();
      containersOut.clear();
      return false;
    }
  }
  if (skippedTimeBasedOut != nullptr && *skippedTimeBasedOut) {
    DFW_LOG(kLogInfo, "dfw: skipped all time based dfw sections for lsp: %1\n", LogText(lspId));
  }
  return true;
}

bool DfwRuleSetBuilder::BuildRuleSets(const std::string& lspId, RuleComponentType componentType,
                                      const std::set<DfwContainerId>& lspContainers, uint32_t featureFlags,
                                      const RuleSetCallback& callback) const {
  if (callback.function == nullptr) return false;
  DfwRuleList rules;
  std::list<std::pair<DfwRuleList, std::string>> deferred;
  DfwSetMap containers, profiles;
  bool applied = false;
  auto failed = [] {
    DFW_LOG(kLogError, "dfw: failed to get rule sets\n").AddTag("errorCode:LCP01133");
    return false;
  };
  for (const auto& s : sections_) {
    DFW_LOG(kLogTrace, "dfw: building rules of section %1 with type %2\n", s->IdText(),
            RuleComponentTypeToString(s->componentType));
    if (!s->GetRules(lspId, componentType, lspContainers, rules, containers, profiles, featureFlags, &applied,
                     false)) {
      return failed();
    }
    if (rules.empty()) {
      DFW_LOG(kLogTrace, "dfw: ruleset is empty, skipping the section\n\n");
      continue;
    }
    if (!rules.front()->isLayer3()) {
      DFW_LOG(kLogTrace, "dfw: Pushing L2 section rules to the end\n");
      deferred.emplace_back(rules, s->IdText());
    } else if (!callback.function(rules, s->IdText(), callback.context)) {
      return failed();
    }
    rules.clear();
  }
  for (const auto& [list, id] : deferred) {
    DFW_LOG(kLogTrace, "dfw: Invoking callback for L2 section rules\n");
    if (!callback.function(list, id, callback.context)) return failed();
  }
  return true;
}

}  // namespace Havlo
