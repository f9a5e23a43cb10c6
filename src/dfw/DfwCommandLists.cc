// The firewall library's command lists of a kernel filter (its full configuration and its
// cleanup), of the shared address-set filter (with the IP-reputation chunks) and of the
// per-vif address-set refresh.
#include <ctime>
#include <memory>
#include <unordered_set>
#include <vector>

#include "dfw/DfwCache.h"
#include "dfw/DfwLibrary.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwOwner.h"
#include "dfw/DfwText.h"
#include "link/MessageLogText.h"

namespace Havlo {

using namespace PelqFirewall;

namespace {

// Type argument of the create-address-set command; profile containers are made with their own type
// below.
constexpr uint32_t kAddrSetType = 0;
constexpr uint32_t kProfileContainerType = 2;
// Number of IP-reputation slots that are cleared before a full resend, at indices 0 to 255.
constexpr uint32_t kChunkSlots = 256;
const std::string kLayer3RuleSet = "mainrs";
const std::string kLayer2RuleSet = "mainrs_L2";

// The LSP id and component of a kernel filter; false (with the warning) for an agent of
// neither component.
bool ComponentOf(const DfwKernelFilterRecord& filter, std::string* lspId, RuleComponentType* type) {
  *lspId = DfwFieldText(filter.lspId);
  *type = DfwAgentNameToComponentType(DfwFieldText(filter.agentName).c_str());
  // The test leans on the order of the enumerators: DFW (0), SI (1) and ALL (2) pass, while OTHER
  // (3) is refused. A component numbered above ALL would be refused too. Both outputs are already
  // written when false is returned.
  if (*type <= RULE_COMPONENT_ALL) return true;
  DFW_LOG(kLogWarn, "dfw: Invalid RuleComponentType\n");
  return false;
}

// An all-zero record for the kernel queries that are not about one filter. It is static so that
// the returned reference stays valid.
const DfwKernelFilterRecord& NoFilter() {
  static const DfwKernelFilterRecord zero{};
  return zero;
}

// One address set of a configuration from a named set.
CPelqFWCmd* CreateAddrSet(const std::string& name, const DfwNamedSet& set, bool traceAtDebug) {
  auto* addresses = new CPelqFWAddressList(true);
  // The set's address pointers are handed on as they are, whereas CreateProfile copies its
  // attributes.
  for (CPelqFWAddress* a : set.addresses) addresses->addAddress(a);
  const FWAddrSetID_t id = MakeAddrSetID(name);
  // The flag changes only the log level: the per-vif refresh logs at debug, the two full
  // configurations at trace.
  if (traceAtDebug) {
    DFW_LOG(kLogDebug, "dfw: created addrset %1 with %2 addresses\n", AddrSetIDText(id),
            static_cast<unsigned long>(addresses->addresses().size()));
  } else {
    DFW_LOG(kLogTrace, "dfw: created addrset %1 with %2 addresses\n", AddrSetIDText(id),
            static_cast<unsigned long>(addresses->addresses().size()));
  }
  return new CPelqFWCmdCreateAddrSet(nullptr, id, kAddrSetType, addresses);
}

// A context-profile container holding copies of the profile's attributes.
CPelqFWCmdCreateContainer* CreateProfile(const std::string& name, const DfwNamedSet& set) {
  // The unique_ptr owns the command until the return, so an exception while the attributes are
  // copied does not leak it.
  auto command = std::make_unique<CPelqFWCmdCreateContainer>(nullptr, name.c_str(), kProfileContainerType);
  for (const CPelqFWL7Attribute* a : set.attributes) {
    CPelqFWL7Attribute* copy = new CPelqFWL7Attribute(*a);
    // The call has to clear the variable when it takes the element, since the delete below runs in
    // both cases and deleting null does nothing.
    command->addElement(copy);
    delete copy;  // still set when the command did not take it
  }
  return command.release();
}

// The rule ids met so far among a list's layer-3 rules: a bit per id number of the gather, or
// a hash set when the list holds few of the rules.
class SeenIds {
 public:
  // The bit table is used from one entry per 64 slots upward. With 6400 slots, 100 entries give
  // the table and 99 the hash set; below 64 slots the quotient is 0 and the table is always
  // chosen.
  SeenIds(uint32_t slots, std::size_t entries) : dense_(entries >= slots / 64) {
    if (dense_) bits_.resize(slots);
  }
  // True the first time.
  bool Insert(uint32_t slot) {
    // Only the hash set accepts any number. The table is indexed without a range check, so a slot
    // must be below the count given to the constructor.
    if (!dense_) return sparse_.insert(slot).second;
    if (bits_[slot]) return false;
    bits_[slot] = true;
    return true;
  }

 private:
  const bool dense_;
  std::vector<bool> bits_;
  std::unordered_set<uint32_t> sparse_;
};

// Callers pass the names the kernel still holds and the new configuration does not use. Address
// sets and profile containers are destroyed by the same command, and the trace text must have one
// placeholder for the id.
void DestroyLeftovers(CPelqFWCmdList& list, const std::set<std::string>& names, const char* trace) {
  for (const std::string& name : names) {
    const FWAddrSetID_t id = MakeAddrSetID(name);
    DFW_LOG(kLogTrace, trace, LogText(AddrSetIDText(id)));
    list.addCmd(new CPelqFWCmdDestroyAddrSet(nullptr, 0, id));
  }
}

}  // namespace

// Builds the whole configuration of one filter, in an order that matters: address sets, removal of
// stray rule sets, the two main rule sets, the root, then removal of unused address sets. Returns
// null for a refused component or a DFW filter without a vif; otherwise the caller owns the list.
// appliedOut may be null.
CPelqFWCmdList* DfwCache::GetFilterConfig(const std::string& vifId, const DfwKernelFilterRecord& filter,
                                          bool* appliedOut, bool sharedAddrSets, bool* skippedTimeBasedOut) {
  auto list = std::make_unique<CPelqFWCmdList>();
  std::string lspId;
  RuleComponentType type;
  if (!ComponentOf(filter, &lspId, &type)) return nullptr;
  // Only the DFW component needs a vif here. Another accepted component with an empty vif goes on
  // and gets two empty rule sets and a root.
  if (vifId.empty() && type == RULE_COMPONENT_DFW) {
    DFW_LOG(kLogInfo, "dfw: vifId is NULL.\n");
    return nullptr;
  }
  auto layer3 = std::make_unique<CPelqFWRuleList>(true);
  auto layer2 = std::make_unique<CPelqFWRuleList>(true);
  uint32_t layer3Count = 0, layer2Count = 0;
  DfwLspMetricsData metrics;
  std::set<std::string> kernelAddrSets, kernelRuleSets;
  // Without both ids nothing is gathered and the kernel is not asked what it holds, so the list
  // has no removals either.
  if (!vifId.empty() && !lspId.empty()) {
    DFW_LOG(kLogTrace, "dfw: Getting %1 config of vif: %2 ,lsp %3\n", RuleComponentTypeToString(type),
            LogText(vifId), LogText(lspId));
    std::set<DfwContainerId> ids;
    lspContainerMap->GetContainerIds(lspId, ids);
    // The sets are gathered only for a filter that creates its own.
    DfwGathered rules;
    DfwSetMap containers, profiles;
    (void)ruleSetBuilder->Gather(lspId, type, ids, featureFlags, appliedOut, false, skippedTimeBasedOut, rules,
                                 sharedAddrSets ? nullptr : &containers, sharedAddrSets ? nullptr : &profiles);
    // Sized by the id numbers of the whole gather but judged by the entries of this list, which
    // may be far fewer.
    SeenIds layer3Ids(rules.IdSlots(), rules.Size());
    rules.ForEach([&](const DfwRuleEntry& e) {
      CPelqFWRule* r = e.rule;
      // An entry goes to exactly one of the two lists; whatever lacks the layer-3 bit is treated
      // as layer 2 and counted without a check for repeated ids.
      if ((e.kinds & DfwRuleEntry::kLayer3) == 0) {
        layer2->addRule(r);
        DFW_LOG(kLogTrace, "dfw: added layer2 rule %1\n", r->getId());
        ++layer2Count;
        ++metrics.rule_cnt;
        return;
      }
      layer3->addRule(r);
      DFW_LOG(kLogTrace, "dfw: added layer3 rule %1\n", r->getId());
      ++layer3Count;
      // Several layer-3 entries can share one rule id. All of them reach the kernel list and
      // layer3Count, but the metrics count the id once: three entries over two ids give
      // layer3Count 3 and rule_cnt 2. The kind counters follow the first entry met for the id.
      if (!layer3Ids.Insert(e.idSlot)) return;
      ++metrics.rule_cnt;
      if ((e.kinds & DfwRuleEntry::kIds) != 0) ++metrics.ids_rule_cnt;
      if ((e.kinds & DfwRuleEntry::kExtSrc) != 0) ++metrics.idfw_rule_cnt;
      if ((e.kinds & DfwRuleEntry::kAttribute) != 0) ++metrics.appid_rule_cnt;
    });
    if (appliedOut != nullptr && !*appliedOut) metrics.is_all_dfw = true;
    // A filter left without rules gets empty rule sets, its root and the removal of what the
    // kernel still holds, as a service-insertion filter does, so its old rules stop applying.
    GetKernelAddrSets(filter, kernelAddrSets, false);
    // Both name sets start as what the kernel holds; names still in use are struck off or skipped
    // below and the rest is destroyed.
    GetKernelRuleSets(filter, kernelRuleSets);
    if (!sharedAddrSets) {
      for (const auto& [name, set] : containers) {
        list->addCmd(CreateAddrSet(name, *set, false));
        // Striking off the name keeps the set from being destroyed at the end. If the kernel holds
        // A and B and the rules need B and C, then B and C are created and only A is destroyed.
        kernelAddrSets.erase(name);
      }
      for (const auto& [name, set] : profiles) {
        CPelqFWCmdCreateContainer* container = CreateProfile(name, *set);
        // The filter's own profiles are stamped with the owner's generation number, or 0 without
        // an owner; the shared ones take the time of their cached container instead.
        container->setLastModifiedTime(owner != nullptr ? owner->GetGenerationNumber() : 0);
        list->addCmd(container);
        kernelAddrSets.erase(name);
      }
    }
  }
  DFW_LOG(kLogTrace, "dfw: destroying unused rulesets\n");
  for (const std::string& name : kernelRuleSets) {
    // The two main rule sets are created again below under the same names, so they are not
    // destroyed here.
    if (name == kLayer3RuleSet || name == kLayer2RuleSet) continue;
    const FWRuleSetID_t id = MakeRuleSetID(name);
    DFW_LOG(kLogTrace, "dfw: destroying unused ruleset: %1\n", LogText(RuleSetIDText(id)));
    list->addCmd(new CPelqFWCmdDestroyRuleSet(nullptr, id));
  }
  const FWRuleSetID_t none = MakeRuleSetID("");
  // The rule list passes to the command with release; it must not be used through layer3 after
  // this line.
  list->addCmd(new CPelqFWCmdCreateRuleSet(nullptr, MakeRuleSetID(kLayer3RuleSet), none, layer3.release()));
  DFW_LOG(kLogTrace, "dfw: created layer3 ruleset\n");
  list->addCmd(new CPelqFWCmdCreateRuleSet(nullptr, MakeRuleSetID(kLayer2RuleSet), none, layer2.release()));
  DFW_LOG(kLogTrace, "dfw: created layer2 ruleset\n");
  // The root names both rule sets, so it follows their creation.
  list->addCmd(new CPelqFWCmdSetRootRuleSet(nullptr, MakeRuleSetID(kLayer3RuleSet), MakeRuleSetID(kLayer2RuleSet)));
  DFW_LOG(kLogTrace, "dfw: destroying unused addrsets and containers\n");
  // Runs after the new root is set, so the rules that used these sets have been replaced first.
  // With shared address sets nothing was struck off, and every set listed for this filter goes.
  DestroyLeftovers(*list, kernelAddrSets, "dfw: destroying unused addrset/containers: %1\n");
  if (!vifId.empty()) {
    DFW_LOG(kLogInfo, "dfw: Collected %1 l3 rules and %2 l2 rules for vif %3\n", layer3Count, layer2Count,
            LogText(vifId));
  }
  // Only the DFW component publishes counts; what was gathered for another component is dropped.
  // The alarm count includes repeated rule ids, so it can be higher than the rule_cnt of the
  // metrics.
  if (type == RULE_COMPONENT_DFW) {
    if (owner != nullptr) owner->SetRuleAlarmCount(vifId, layer3Count + layer2Count);
    DFW_LOG(kLogTrace, "dfw: Setting DfwSetRuleAlarmCounts to %1 for vif %2\n", layer3Count + layer2Count,
            LogText(vifId));
    metrics.update_time = std::time(nullptr);
    DfwLspMetrics::GetInstance()->DfwSetLspMetrics(vifId, metrics);
  }
  return list.release();
}

// Takes everything off a filter. Unlike the full configuration it also destroys the two main rule
// sets, and it creates nothing in their place.
CPelqFWCmdList* DfwCache::GetFilterCleanupConfig(const DfwKernelFilterRecord& filter) {
  auto list = std::make_unique<CPelqFWCmdList>();
  std::set<std::string> ruleSets, addrSets;
  GetKernelRuleSets(filter, ruleSets);
  GetKernelAddrSets(filter, addrSets, false);
  for (const std::string& name : ruleSets) {
    DFW_LOG(kLogTrace, "dfw: destroying unused ruleset %1\n", LogText(name));
    list->addCmd(new CPelqFWCmdDestroyRuleSet(nullptr, MakeRuleSetID(name)));
  }
  // Given no rule set ids, so no new root is named. It stands before the address sets are removed,
  // as in the full configuration.
  list->addCmd(new CPelqFWCmdSetRootRuleSet(nullptr));
  DFW_LOG(kLogTrace, "dfw: destroying unused addrsets\n");
  DestroyLeftovers(*list, addrSets, "dfw: destroying unused addrset: %1\n");
  return list.release();
}

// Builds the list for the address sets shared by all filters and for the IP-reputation chunks. It
// records what it queued in queuedChunks_ and destroyQueued_, so GlobalContainerConfigEvaluated
// must be called with the outcome before the next list is built.
CPelqFWCmdList* DfwCache::GetGlobalContainerConfig() {
  auto list = std::make_unique<CPelqFWCmdList>();
  DFW_LOG(kLogTrace, "dfw: Getting global container config\n");
  DfwRuleList rules;
  DfwSetMap containers, profiles;
  bool applied = false;
  // An empty LSP id with RULE_COMPONENT_ALL asks for the sets of all sections. Only the two set
  // maps are used afterwards; the rules are not sent.
  ruleSetBuilder->GetRules(std::string(), RULE_COMPONENT_ALL, {}, rules, containers, profiles, featureFlags, &applied,
                           true, nullptr);
  std::set<std::string> kernelAddrSets;
  GetKernelAddrSets(NoFilter(), kernelAddrSets, true);
  for (const auto& [name, set] : containers) {
    list->addCmd(CreateAddrSet(name, *set, false));
    kernelAddrSets.erase(name);
  }
  for (const auto& [name, set] : profiles) {
    CPelqFWCmdCreateContainer* container = CreateProfile(name, *set);
    Uuid id;
    DfwContainer* record = nullptr;
    // The name has to parse as an id and be in the container cache; otherwise the container is
    // still sent, without a modification time.
    if (DfwUuidFromText(name.c_str(), &id) && containerCache->Lookup(id.high, id.low, &record)) {
      container->setLastModifiedTime(record->lastModifiedTime());
    } else {
      DFW_LOG(kLogDebug, "dfw: Skipping last modified time on %1.\n", LogText(name));
    }
    list->addCmd(container);
    kernelAddrSets.erase(name);
  }
  DFW_LOG(kLogTrace, "dfw: destroying unused global addrsets and containers\n");
  DestroyLeftovers(*list, kernelAddrSets, "dfw: destroying unused addrset/containers: %1\n");

  DFW_LOG(kLogTrace, "dfw: getting all chunks in chunklist : %1\n",
          static_cast<unsigned long>(ipRepChunkList->chunks().size()));
  // The notes describe the latest list only; those of an earlier list that was never evaluated are
  // dropped here.
  queuedChunks_.clear();
  destroyQueued_ = false;
  // After a removal (or when the kernel's chunks are not known) every slot is destroyed and
  // every live chunk created again in the same list, so that the kernel, which takes a list
  // whole, never holds fewer of the cache's chunks than before it.
  if (ipRepChunksRemoved) {
    for (uint32_t index = 0; index < kChunkSlots; ++index) list->addCmd(new CPelqFWCmdDestroyIpRepChunk(nullptr, index));
    destroyQueued_ = true;
  }
  for (const auto& [key, chunk] : ipRepChunkList->chunks()) {
    const bool live = !chunk->removed && (chunk->entries != nullptr || chunk->pending != 0);
    // A full resend takes every live chunk, an ordinary pass only those with a pending update. A
    // chunk with entries and nothing pending is thus skipped normally but sent again once the
    // slots have been destroyed.
    if (destroyQueued_ ? !live : chunk->pending == 0) continue;
    Uuid id;
    DfwUuidFromText(DfwContainerIdText(key).c_str(), &id);
    const DfwContainerId bytes = DfwMakeContainerId(id.high, id.low);
    auto* chunkList = new CPelqFWIpRepChunkList(bytes.data(), static_cast<int32_t>(chunk->bucket), true,
                                                static_cast<int32_t>(chunk->count), chunk->data);
    DFW_LOG(kLogTrace, "dfw: ip reputation chunk %1 has %2 IPs and bucket %3\n", DfwContainerIdText(key), chunk->count,
            chunk->bucket);
    list->addCmd(new CPelqFWCmdCreateIpRepChunk(nullptr, bytes.data(), chunkList, static_cast<int32_t>(chunk->bucket)));
    // Keys are kept, not pointers, because a chunk may have left the list by the time the outcome
    // is known.
    queuedChunks_.push_back(key);
  }
  return list.release();
}

// Closes the cycle begun by GetGlobalContainerConfig. After a failure the pending updates and the
// removal flag stay as they are, so the next list carries them again.
void DfwCache::GlobalContainerConfigEvaluated(bool applied) {
  if (applied && destroyQueued_) {
    // The kernel holds exactly the live chunks now; an update of a removed chunk that it had
    // not yet been given goes with its object.
    ipRepChunksRemoved = false;
    for (auto& [key, chunk] : ipRepChunkList->chunks())
      if (chunk->removed) chunk->pending = 0;
  }
  if (applied) {
    for (const DfwContainerId& key : queuedChunks_) {
      auto it = ipRepChunkList->chunks().find(key);
      // The update becomes the chunk's current state only now that the kernel has it.
      if (it != ipRepChunkList->chunks().end()) it->second->ApplyUpdate();
    }
  }
  // Cleared on failure too, since the next list is worked out afresh from the chunks.
  queuedChunks_.clear();
  destroyQueued_ = false;
}

// Sends nothing itself. The next global list destroys all slots and creates the live chunks again,
// and the flag holds until such a list is applied.
void DfwCache::ResendIpRepChunks() { ipRepChunksRemoved = true; }

// With checkRef only shared sets that are no longer referenced are destroyed, otherwise all shared
// sets the kernel holds.
CPelqFWCmdList* DfwCache::GetGlobalContainerCleanup(bool checkRef) {
  auto list = std::make_unique<CPelqFWCmdList>();
  DFW_LOG(kLogTrace, "dfw: Getting global container config\n");
  std::set<std::string> names;
  if (checkRef) {
    GetUnreferencedSharedAddrSets(names);
  } else {
    GetKernelAddrSets(NoFilter(), names, true);
  }
  DestroyLeftovers(*list, names, "dfw: destroying addrset/containers: %1\n");
  return list.release();
}

// Refreshes only sets that the filter holds in the kernel and that have changed: with A, B and C
// in the kernel and B and D changed, just B is sent. Rules are left alone unless a set is missing.
// Null means a refused component, a missing id or nothing to send.
CPelqFWCmdList* DfwCache::GetVifAddrSetConfig(const std::string& vifId, const DfwKernelFilterRecord& filter,
                                              const std::set<std::string>& changedContainers,
                                              bool* skippedTimeBasedOut) {
  auto list = std::make_unique<CPelqFWCmdList>();
  std::string lspId;
  RuleComponentType type;
  if (!ComponentOf(filter, &lspId, &type)) return nullptr;
  if (vifId.empty() || lspId.empty()) return nullptr;
  DFW_LOG(kLogTrace, "dfw: Getting %1 config of vif %2, lsp %3\n", RuleComponentTypeToString(type),
          LogText(vifId), LogText(lspId));
  std::set<DfwContainerId> ids;
  lspContainerMap->GetContainerIds(lspId, ids);
  DfwRuleList rules;
  DfwSetMap containers, profiles;
  bool applied = false;
  ruleSetBuilder->GetRules(lspId, type, ids, rules, containers, profiles, featureFlags, &applied, false, nullptr);
  std::set<std::string> kernelAddrSets;
  GetKernelAddrSets(filter, kernelAddrSets, false);
  for (const std::string& name : kernelAddrSets) {
    if (changedContainers.count(name) == 0) continue;
    if (auto c = containers.find(name); c != containers.end()) {
      list->addCmd(CreateAddrSet(name, *c->second, true));
    } else if (auto p = profiles.find(name); p != profiles.end()) {
      list->addCmd(CreateProfile(name, *p->second));
    } else {
      DFW_LOG(kLogInfo, "dfw: Re-evaluate the vif %1 (container is missing)\n", LogText(vifId));
      // A changed set that the rules no longer yield cannot be refreshed alone, so the whole
      // filter is configured again with its own address sets. The partial list is freed on return.
      return GetFilterConfig(vifId, filter, &applied, false, skippedTimeBasedOut);
    }
  }
  // Null instead of an empty list spares the caller a command list without effect.
  if (list->size() == 0) return nullptr;
  return list.release();
}

}  // namespace Havlo
