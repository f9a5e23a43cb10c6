/*
 * Keeps the built container records by id and answers a rule's questions by walking its list of
 * ids. The rule getters share one walk, ForEachListed(), which merges what each record lends into
 * the caller's set. Those sets hold pointers owned by the records, so replacing a container or
 * calling Clear() ends their validity. The port map is separate: it turns a logical port into
 * container ids, in the same form the cache uses as keys.
 */
#include "dfw/DfwContainerCache.h"

#include "dfw/DfwLog.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

void DfwContainerCache::Clear() {
  containers_.clear();
  composites_.Clear();
}

// Failure shows only as an exception from the record's constructor; the return value is always
// true. Replacing a record destroys the old one and every object it lent out.
bool DfwContainerCache::AddContainer(const ostrad::xal::firewall::LcpFirewallMsg& msg) {
  auto record = std::make_unique<DfwContainer>(msg);
  const DfwContainerId key = DfwContainerIdOf(msg.container().id());
  containers_[key] = std::move(record);
  // Opened only after the record is stored, so a failed build leaves no such span. It must be
  // alive when the tag is set, since the tag goes to the current span.
  xal::wft::WorkflowUtil span("DFW.CN.added", xal::wft::TraceLevel{2});
  const std::string text = DfwContainerIdText(key);
  xal::wft::WorkflowUtil::SetCurSpanTag("objectID", std::string_view(text));
  return true;
}

bool DfwContainerCache::Lookup(uint64_t hi, uint64_t lo, DfwContainer** out) const {
  auto it = containers_.find(DfwMakeContainerId(hi, lo));
  *out = it == containers_.end() ? nullptr : it->second.get();
  return *out != nullptr;
}

// Reaches only the records held now; one added or replaced later starts with the flag off, so call
// this after the containers are in.
void DfwContainerCache::SetMacSetOptimization(bool on) {
  for (auto& [id, record] : containers_) record->SetMacSetOptimization(on);
}

// A missing id is logged and passed over. With ids A and B and only A held, A is collected and the
// result is true, even if A had nothing to give; an empty list gives false.
template <class Collect>
bool DfwContainerCache::ForEachListed(const std::set<DfwContainerId>& ids, Collect collect) const {
  bool found = false;
  for (const DfwContainerId& id : ids) {
    auto it = containers_.find(id);
    if (it == containers_.end()) {
      DFW_LOG(kLogWarn, "dfw: cannot find container %1 which is used by a rule\n", DfwContainerIdText(id));
      continue;
    }
    found = true;
    collect(*it->second);
  }
  return found;
}

bool DfwContainerCache::GetRuleAddresses(const std::set<DfwContainerId>& ids,
                                         PelqFirewall::FWAddressSet& out) const {
  return ForEachListed(ids, [&out](const DfwContainer& c) { c.CollectAddresses(out); });
}

bool DfwContainerCache::GetRuleExcludeAddresses(const std::set<DfwContainerId>& ids,
                                                PelqFirewall::FWAddressSet& out) const {
  return ForEachListed(ids, [&out](const DfwContainer& c) { c.CollectExcludeAddresses(out); });
}

bool DfwContainerCache::GetRuleAttributes(const std::set<DfwContainerId>& ids,
                                          PelqFirewall::FWAttributeSet& out) const {
  return ForEachListed(ids, [&out](const DfwContainer& c) { c.CollectAttributes(out); });
}

// A missing container makes the result true but enters neither set. The output sets are added to,
// not cleared.
bool DfwContainerCache::ClassifyExcludeContainers(const std::set<DfwContainerId>& ids,
                                                  std::set<DfwContainerId>& excludeIds,
                                                  std::set<DfwContainerId>& ipReputationIds) const {
  bool special = false;
  for (const DfwContainerId& id : ids) {
    auto it = containers_.find(id);
    if (it == containers_.end()) {
      DFW_LOG(kLogWarn, "dfw: cannot find container %1 which is used by a rule\n", DfwContainerIdText(id));
      special = true;
      continue;
    }
    const bool excludes = it->second->ExcludeAddressCount() != 0;
    if (excludes) excludeIds.insert(id);
    // A container with exclude addresses goes into both sets, even without the reputation flag.
    if (excludes || it->second->ipReputation()) {
      ipReputationIds.insert(id);
      special = true;
    }
  }
  return special;
}

void DfwLspContainerMap::Build(const DfwRelationTable& relations) {
  Clear();
  for (const auto& [lspId, relation] : relations) {
    // The entry is created inside the loop, so a port whose relation has no members gets none and
    // GetContainerIds() returns false for it.
    for (const auto& group : relation->members()) lsps_[lspId].push_back(DfwMakeContainerId(group.hi(), group.lo()));
    DFW_LOG(kLogDebug, "dfw: lsp %1 is in %2 container\n", lspId, relation->members_size());
  }
}

bool DfwLspContainerMap::GetContainerIds(const std::string& lspId, std::set<DfwContainerId>& out) const {
  auto it = lsps_.find(lspId);
  if (it == lsps_.end()) {
    DFW_LOG(kLogDebug, "dfw: no container info for lsp %1\n", LogText(lspId));
    return false;
  }
  // The set drops repeated ids, so the count logged next, taken from the list, can be higher than
  // the number added.
  out.insert(it->second.begin(), it->second.end());
  DFW_LOG(kLogDebug, "dfw: get %1 container ids for lsp %2\n", static_cast<unsigned long>(it->second.size()),
          LogText(lspId));
  return true;
}

}  // namespace Havlo
