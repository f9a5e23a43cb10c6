// The CLI's views of the object cache: the address sets and context profiles the rules of a
// vif's dfw filter use, and the containers of its switch port (or of the whole cache).

#include "dfw/DfwCache.h"
#include "dfw/DfwFilterRepo.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwOwner.h"
#include "link/MessageLogText.h"

namespace Havlo {

namespace {

// The item borrows the container's address objects and does not copy them, so a visitor should use
// them during its call and not keep them.
DfwCliItem ContainerItem(const DfwContainer& record, const std::string& name) {
  DfwCliItem item;
  item.name = name;
  std::vector<PelqFirewall::CPelqFWAddress*> addresses;
  record.ListAddresses(addresses);
  // A vector of plain pointers does not convert to one of const pointers, so the elements are
  // assigned across one by one.
  item.addresses.assign(addresses.begin(), addresses.end());
  return item;
}

}  // namespace

// Shows what the filter's rules refer to: it finds the vif's switch port, has the rule set builder
// collect the rules for the port's containers, and passes on one of the two set maps that come
// with them. The rules themselves are not shown.
bool DfwCache::ViewRuleSets(const std::string& vifId, const CliVisitor& visitor, bool profiles) {
  std::string lspId;
  if (owner == nullptr || !owner->GetFilterRepo().GetFilterOfVif(vifId, RULE_COMPONENT_DFW, &lspId)) return false;
  // Held until the return, visitor calls included, so a slow visitor delays the next build, and
  // one that started a build on this thread would wait for itself.
  xal::SharedLock shared(lock);
  std::set<DfwContainerId> ids;
  lspContainerMap->GetContainerIds(lspId, ids);
  DfwRuleList rules;
  DfwSetMap containerSets, profileSets;
  bool applied = false;
  if (!ruleSetBuilder->GetRules(lspId, RULE_COMPONENT_DFW, ids, rules, containerSets, profileSets, featureFlags,
                                &applied, false, nullptr)) {
    return false;
  }
  for (const auto& [name, set] : profiles ? profileSets : containerSets) {
    DfwCliItem item;
    item.name = name;
    item.addresses.assign(set->addresses.begin(), set->addresses.end());
    item.attributes.assign(set->attributes.begin(), set->attributes.end());
    // A visitor without a function counts as a refusal, but only once there is an item: with no
    // sets the view still succeeds. A refusal ends the view, and items already passed on are not
    // taken back.
    if (!visitor.function || !visitor.function(item, visitor.context)) {
      if (profiles) {
        DFW_LOG(kLogError, "dfw: failed to get profiles\n").AddTag("errorCode:LCP01101");
      } else {
        DFW_LOG(kLogError, "dfw: failed to get addr sets\n").AddTag("errorCode:LCP01157");
      }
      return false;
    }
  }
  return true;
}

bool DfwCache::GetAddrSets(const std::string& vifId, const CliVisitor& visitor) {
  return ViewRuleSets(vifId, visitor, false);
}

bool DfwCache::GetProfiles(const std::string& vifId, const CliVisitor& visitor) {
  return ViewRuleSets(vifId, visitor, true);
}

// With isAll the vif is used for the log alone and no owner is needed; otherwise the result is
// false when the vif has no dfw filter.
bool DfwCache::GetContainers(const std::string& vifId, const CliVisitor& visitor, bool isAll) {
  DFW_LOG(kLogDebug, "dfw: getting containers for: %1, isAll: %2\n", LogText(vifId), isAll);
  xal::SharedLock shared(lock);
  auto visit = [&](const DfwContainer& record, const std::string& name) {
    if (visitor.function && visitor.function(ContainerItem(record, name), visitor.context)) return true;
    DFW_LOG(kLogError, "dfw: failed to get containers\n").AddTag("errorCode:LCP01101");
    return false;
  };
  if (isAll) {
    for (const auto& [id, record] : containerCache->containers()) {
      if (!visit(*record, DfwContainerIdText(id))) return false;
    }
    return true;
  }
  std::string lspId;
  if (owner == nullptr || !owner->GetFilterRepo().GetFilterOfVif(vifId, RULE_COMPONENT_DFW, &lspId)) return false;
  std::set<DfwContainerId> ids;
  lspContainerMap->GetContainerIds(lspId, ids);
  for (const DfwContainerId& id : ids) {
    DfwContainer* record = nullptr;
    if (!containerCache->Lookup(DfwContainerIdHigh(id), DfwContainerIdLow(id), &record)) {
      DFW_LOG(kLogDebug, "dfw: Failed to find container with id: %1\n", DfwContainerIdText(id));
      // A container that the port lists but the cache lacks is skipped, so the remaining ones
      // still reach the visitor and the view can succeed.
      continue;
    }
    if (!visit(*record, DfwContainerIdText(id))) return false;
  }
  return true;
}

}  // namespace Havlo
