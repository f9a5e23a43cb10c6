/*
 * Expands one firewall rule message into engine rules, one for each pairing of a service entry
 * with a context profile, and keeps the address and attribute sets that those rules refer to by
 * name. The constructor runs Build once, and a message that cannot be built ends in an exception
 * after Clear has freed the partial result. A rule that is valid but cannot take effect is kept as
 * built with an empty rule list. GetRules later selects from the list for one LSP and hands out
 * plain pointers, which are good only as long as this object lives and is not cleared.
 */
#include "dfw/DfwRule.h"

#include <algorithm>

#include "dfw/DfwLog.h"
#include "dfw/DfwRuleBuilder.h"
#include "dfw/DfwSection.h"
#include "dfw/DfwText.h"
#include "link/MessageLogText.h"
#include "tables/NameTables.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;
using PelqFirewall::CPelqFWAddress;
using PelqFirewall::CPelqFWL7Attribute;
using PelqFirewall::CPelqFWRule;

namespace {

// Bits of the featureFlags argument of GetRules. With flags 0x2, a rule with an extended source
// profile is handed out, while one that has an IDS profile is held back.
constexpr uint32_t kFeatureIdfw = 0x2;
constexpr uint32_t kFeatureIds = 0x4;

// The entry of a set name into an output map: only a name the record holds, and only once.
void PutOnce(const std::map<std::string, std::unique_ptr<DfwNamedSet>>& namedSets, const std::string& name,
             DfwSetMap& out, const char* trace) {
  // Variants of a rule share names, so the count test keeps a set from being looked up and logged
  // again. An empty name stands for an absent address or profile.
  if (name.empty() || out.count(name) != 0) return;
  auto it = namedSets.find(name);
  if (it == namedSets.end()) return;
  // The caller gets a plain pointer; the set still belongs to namedSets.
  out[name] = it->second.get();
  DFW_LOG(kLogTrace, trace, name);
}

}  // namespace

// A null address gives an empty name, which PutOnce ignores, so GetRules can pass optional
// addresses without testing them.
std::string DfwRuleAddressName(const CPelqFWAddress* address) { return address ? address->getName() : std::string(); }

// The destructor does not run for an object whose constructor throws, so the catch block has to
// call Clear itself, or the raw rule and address pointers would leak.
DfwRule::DfwRule(const fw::LcpFirewallMsg& msg, DfwContainerCache& containerCache, DfwSection* owner)
    : section(owner) {
  try {
    if (!Build(msg, containerCache)) {
      throw CInvalidRuleException(msg.rule().id(), msg.rule().uuid().hi(), msg.rule().uuid().lo());
    }
  } catch (...) {
    Clear();
    throw;
  }
}

DfwRule::~DfwRule() { Clear(); }

// Frees what the rule owns and sets it back to not built, after which GetRules returns false. The
// named sets go before the literal addresses because they hold plain pointers to them. Addresses
// resolved from the container cache are not deleted here.
void DfwRule::Clear() {
  for (CPelqFWRule* r : rules) delete r;
  rules.clear();
  namedSets.clear();
  for (CPelqFWAddress* a : literalSources) delete a;
  literalSources.clear();
  for (CPelqFWAddress* a : literalDestinations) delete a;
  literalDestinations.clear();
  appliedToLsps.clear();
  appliedToContainers.clear();
  built = 0;
}

// Ends Build for a rule that is valid but has nothing to match on. It takes ownership of the first
// engine rule and returns true, so the constructor does not throw and GetRules succeeds with no
// output.
bool DfwRule::Skip(CPelqFWRule* first) {
  delete first;
  built = 1;
  return true;
}

// Stores the union of the rule's literal addresses and those resolved from containers under one
// name. The set holds pointers only; the literals stay owned by literalSources or
// literalDestinations.
void DfwRule::AddAddressSet(const std::string& name, const PelqFirewall::FWAddressSet& own,
                            const PelqFirewall::FWAddressSet& resolved) {
  // The first set stored under a name is kept, and a later one with the same name is dropped.
  if (namedSets.count(name) != 0) {
    DFW_LOG(kLogTrace, "dfw: (rule %1) src and dst point to the same container\n", id);
    return;
  }
  auto set = std::make_unique<DfwNamedSet>();
  set->addresses.insert(own.begin(), own.end());
  set->addresses.insert(resolved.begin(), resolved.end());
  DFW_LOG(kLogTrace, "dfw:     container %1 has %2 addresses\n", name, static_cast<unsigned long>(set->addresses.size()));
  namedSets[name] = std::move(set);
}

// False means the message is invalid and makes the constructor throw. True with an empty rule list
// means that the rule is accepted but produces nothing. The first variant is built by a full
// builder that resolves the containers, and the others reuse its names.
bool DfwRule::Build(const fw::LcpFirewallMsg& msg, DfwContainerCache& containerCache) {
  const fw::LcpRuleMsg& rule = msg.rule();
  id = rule.id();
  uuidHigh = rule.uuid().hi();
  uuidLow = rule.uuid().lo();
  priority = rule.priority();
  const int n = rule.services_size();
  const int m = rule.context_profiles_size();

  uint8_t category = 0, bucketId = 0;
  std::string timeProfileName;
  if (section == nullptr) {
    DFW_LOG(kLogTrace, "dfw: rule %1 has no section information\n", id);
  } else {
    if (!section->hasSchedule) {
      DFW_LOG(kLogTrace, "dfw: rule %1 has no section schedule\n", id);
    } else {
      const DfwContainerId& schedule = section->GetScheduleId();
      DfwContainer* profile = nullptr;
      if (!containerCache.Lookup(DfwContainerIdHigh(schedule), DfwContainerIdLow(schedule), &profile)) {
        DFW_LOG(kLogError, "dfw: rule %1 failed to find scheduler context profile %2: %3\n", id,
                static_cast<unsigned long long>(DfwContainerIdHigh(schedule)),
                static_cast<unsigned long long>(DfwContainerIdLow(schedule)))
            .AddTag("errorCode:LCP01164");
      } else {
        DFW_LOG(kLogTrace, "dfw: rule %1 successfully found scheduler context profile %2 : %3\n", id,
                static_cast<unsigned long long>(DfwContainerIdHigh(schedule)),
                static_cast<unsigned long long>(DfwContainerIdLow(schedule)));
        // The id text is both the name given to the builders and the key in namedSets, where
        // GetRules finds the set again through the rule's time profile.
        timeProfileName = section->GetScheduleIdText();
        auto set = std::make_unique<DfwNamedSet>();
        profile->CollectAttributes(set->attributes);
        namedSets[timeProfileName] = std::move(set);
      }
    }
    if (section->hasCategory) {
      // Only the low byte is kept: 5 stays 5, and 258 would become 2.
      category = static_cast<uint8_t>(section->categoryId & 0xff);
      DFW_LOG(kLogTrace, "dfw: rule %1 is in %2 category (%3)\n", id, LogText(section->categoryName), category);
    }
    // A bucket name takes precedence over the section's numeric bucket, which is read only when
    // the name is empty.
    if (!section->bucketName.empty()) {
      bucketId = DfwBucketOfName(section->bucketName);
      DFW_LOG(kLogTrace, "dfw: rule %1 found bucket id (%2) for bucket %3\n", id, bucketId,
              LogText(section->bucketName));
    } else {
      bucketId = section->bucket;
      DFW_LOG(kLogTrace, "dfw: rule %1 placed into %2 bucket (%3)\n", id, bucketId != 0 ? "PRE-FILTER" : "FILTER",
              bucketId);
    }
    // Action 22 moves a rule out of bucket 0 into bucket 1; any other bucket is left as the
    // section gave it. A rule without a section does not reach this test and stays in bucket 0.
    if (bucketId == 0 && rule.action() == 22) {
      bucketId = 1;
      DFW_LOG(kLogTrace, "dfw: rule %1 placed into its bucket by default (%2)\n", id, bucketId);
    }
  }
  uint8_t oversubscription = 0;
  if (rule.has_oversubscription()) {
    oversubscription = static_cast<uint8_t>(rule.oversubscription());
    DFW_LOG(kLogTrace, "dfw: rule %1 has %2 oversubscription\n", id, oversubscription);
  }
  DFW_LOG(kLogTrace, "dfw: rule %1 has %2 protocols\n", id, n);
  DFW_LOG(kLogTrace, "dfw: rule %1 has %2 context profiles\n", id, m);

  std::vector<std::string> contextProfileIds;
  for (const ostrad::xal::UuidMsg& ref : rule.context_profiles()) {
    const std::string name = DfwIdText(ref);
    DfwContainer* profile = nullptr;
    if (!containerCache.Lookup(ref.hi(), ref.lo(), &profile)) {
      DFW_LOG(kLogError, "dfw: rule %1 failed to find context profile %2: %3\n", id,
              static_cast<unsigned long long>(ref.hi()), static_cast<unsigned long long>(ref.lo()))
          .AddTag("errorCode:LCP01159");
      // A profile that is not in the cache is left out, and the rule goes on with the remaining
      // ones.
      continue;
    }
    DFW_LOG(kLogTrace, "dfw: rule %1 successfully found context profile %2 : %3\n", id,
            static_cast<unsigned long long>(ref.hi()), static_cast<unsigned long long>(ref.lo()));
    // A profile listed twice gets one entry in contextProfileIds, which prevents duplicate
    // variants.
    if (namedSets.count(name) != 0) continue;
    DFW_LOG(kLogTrace, "dfw: rule %1 adding context profile %2 : %3 to container cache\n", id,
            static_cast<unsigned long long>(ref.hi()), static_cast<unsigned long long>(ref.lo()));
    auto set = std::make_unique<DfwNamedSet>();
    profile->CollectAttributes(set->attributes);
    namedSets[name] = std::move(set);
    contextProfileIds.push_back(name);
  }
  // Building on with an empty profile name would yield a rule without the profile condition it was
  // given. If the message names two profiles and neither is found, no rule is made; if one is
  // found, the rule is built with that one. A message that names none goes on normally.
  if (m > 0 && contextProfileIds.empty()) {
    DFW_LOG(kLogError, "dfw: rule %1 has %2 input and %3 mapped ctx profiles\n", id, m, 0).AddTag("errorCode:LCP01159");
    built = 1;
    return true;
  }

  const std::string firstProfile = contextProfileIds.empty() ? std::string() : contextProfileIds[0];
  DFW_LOG(kLogTrace, "dfw: building rule of first protocol and ctx profile %1\n", firstProfile);
  // Service index 0 is used even when the message has no service entries, so such a rule still
  // gets one variant.
  auto first = std::make_unique<DfwRuleBuilder>(msg, containerCache, 0, firstProfile, timeProfileName, category,
                                                bucketId, oversubscription);
  if (!first->Unsupported().empty()) {
    DFW_LOG(kLogError, "dfw: rule %1 cannot be enforced: %2\n", id, first->Unsupported()).AddTag(first->UnsupportedCode());
    // The flag tells this case apart from other rules that are built but empty. Returning true
    // keeps the constructor from throwing.
    unenforceable = true;
    built = 1;
    return true;
  }
  CPelqFWRule* firstRule = first->Build();
  if (firstRule == nullptr) return false;
  // Until the rule is in the list, Clear does not know of it, so the guard frees it if a step
  // below throws.
  std::unique_ptr<CPelqFWRule> guard(firstRule);

  // Filled from the first builder and passed to each further variant, so container lookups are
  // done once for the whole rule.
  std::string sourceName, destinationName, excludeSourceName, excludeDestinationName, extSrcName, extSrcIpName;
  DfwRuleBuilder::IdSet sourceIpReputation, destinationIpReputation;
  bool skipExtSrcIp = false;
  if (first->HasSourceContainer()) {
    DfwRuleBuilder::IdSet ids;
    sourceName = first->TakeSourceContainer(ids, literalSources);
    PelqFirewall::FWAddressSet resolved;
    const bool found = containerCache.GetRuleAddresses(ids, resolved);
    // One source is enough: a rule whose containers resolve to nothing still goes on if it has a
    // literal address. With neither, it is skipped.
    if (!found && literalSources.empty()) {
      DFW_LOG(kLogError, "dfw: rule %1 has no valid src addresses\n", id).AddTag("errorCode:LCP01131");
      return Skip(guard.release());
    }
    AddAddressSet(sourceName, literalSources, resolved);
  }
  if (first->HasDestinationContainer()) {
    DfwRuleBuilder::IdSet ids;
    destinationName = first->TakeDestinationContainer(ids, literalDestinations);
    // An equal name means the set stored for the source already serves the destination as well.
    if (destinationName != sourceName) {
      PelqFirewall::FWAddressSet resolved;
      const bool found = containerCache.GetRuleAddresses(ids, resolved);
      if (!found && literalDestinations.empty()) {
        DFW_LOG(kLogError, "dfw: rule %1 has no valid dst addresses\n", id).AddTag("errorCode:LCP01132");
        return Skip(guard.release());
      }
      AddAddressSet(destinationName, literalDestinations, resolved);
    }
  }
  // Shared by source and destination; the flag selects which outer name is filled and which ids
  // are taken. The name is written by reference because the further variants need it, and the set
  // is stored only when the lookup succeeds.
  auto excludeSet = [&](bool source) {
    DfwRuleBuilder::IdSet ids;
    std::string& name = source ? excludeSourceName : excludeDestinationName;
    name = source ? first->TakeExcludeSourceContainer(ids) : first->TakeExcludeDestinationContainer(ids);
    auto set = std::make_unique<DfwNamedSet>();
    if (!containerCache.GetRuleExcludeAddresses(ids, set->addresses)) return;
    DFW_LOG(kLogTrace, source ? "dfw:  rule has exclude src, name: %1, addrSetSize: %2\n"
                              : "dfw:  rule has exclude dst, name: %1, addrSetSize: %2\n",
            name, static_cast<unsigned long>(set->addresses.size()));
    if (namedSets.count(name) == 0) namedSets[name] = std::move(set);
  };
  if (first->HasExcludeSourceContainer()) excludeSet(true);
  if (first->HasExcludeDestinationContainer()) excludeSet(false);
  if (first->HasSourceIpReputation()) {
    first->TakeSourceIpReputation(sourceIpReputation);
    DFW_LOG(kLogTrace, "dfw:  rule has ip reputation/malicious src\n");
  }
  if (first->HasDestinationIpReputation()) {
    first->TakeDestinationIpReputation(destinationIpReputation);
    DFW_LOG(kLogTrace, "dfw:  rule has ip reputation/malicious dst\n");
  }
  if (first->HasExtSrcContainer()) {
    DfwRuleBuilder::IdSet ids;
    extSrcName = first->TakeExtSrcContainer(ids);
    auto set = std::make_unique<DfwNamedSet>();
    if (!containerCache.GetRuleAttributes(ids, set->attributes)) {
      DFW_LOG(kLogError, "dfw: rule %1 has not valid ext source\n", id).AddTag("errorCode:LCP01132");
      // An extended source without attributes drops the whole rule, in contrast to the extended
      // source addresses below, which may be empty.
      return Skip(guard.release());
    }
    if (namedSets.count(extSrcName) == 0) namedSets[extSrcName] = std::move(set);
  }
  if (first->HasExtSrcIpContainer()) {
    DfwRuleBuilder::IdSet ids;
    extSrcIpName = first->TakeExtSrcIpContainer(ids);
    auto set = std::make_unique<DfwNamedSet>();
    const bool found = containerCache.GetRuleAddresses(ids, set->addresses);
    if (set->addresses.empty()) {
      DFW_LOG(kLogTrace, "dfw:  extSrcIp %1 containers has no ip addresses\n", extSrcIpName);
      // The rule is kept without this address set. The cleared name and skipExtSrcIp pass that
      // decision on to the other variants.
      extSrcIpName.clear();
      skipExtSrcIp = true;
    } else if (found) {
      DFW_LOG(kLogTrace, "dfw:  rule has extSrcIp, name: %1, addrSetSize: %2\n", extSrcIpName,
              static_cast<unsigned long>(set->addresses.size()));
      if (namedSets.count(extSrcIpName) == 0) namedSets[extSrcIpName] = std::move(set);
    }
  }
  // From here on the list owns the rule and Clear deletes it.
  rules.push_back(guard.release());
  first.reset();

  // Further variants: every service entry with the first profile, then every further profile
  // with every service entry.
  auto variant = [&](int service, const std::string& profile) {
    // If a variant cannot be built, Build returns false, and the constructor's Clear deletes the
    // variants already in the list.
    DfwRuleBuilder b(msg, static_cast<uint32_t>(service), sourceName, destinationName, excludeSourceName,
                     excludeDestinationName, extSrcName, extSrcIpName, skipExtSrcIp, sourceIpReputation,
                     destinationIpReputation, profile, timeProfileName, category, bucketId, oversubscription);
    CPelqFWRule* r = b.Build();
    if (r == nullptr) return false;
    rules.push_back(r);
    return true;
  };
  // With three services and profiles A and B, the first rule is (0, A). This loop adds (1, A) and
  // (2, A), the next adds (0, B), and the last adds (1, B) and (2, B), six in total. With no
  // profile, only this loop adds variants, using an empty name.
  for (int p = 1; p < n; ++p) {
    DFW_LOG(kLogTrace, "dfw: building rule of protocol #%1 and context profile %2\n", p + 1, firstProfile);
    if (!variant(p, firstProfile)) return false;
  }
  for (std::size_t k = 1; k < contextProfileIds.size(); ++k) {
    DFW_LOG(kLogTrace, "dfw: building rule of protocol #1 and context profile %1\n", contextProfileIds[k]);
    if (!variant(0, contextProfileIds[k])) return false;
  }
  for (std::size_t k = 1; k < contextProfileIds.size(); ++k) {
    for (int p = 1; p < n; ++p) {
      DFW_LOG(kLogTrace, "dfw: building rule of protocol #%1 and context profile %2\n", p + 1, contextProfileIds[k]);
      if (!variant(p, contextProfileIds[k])) return false;
    }
  }

  // Runs once all variants exist, so that any pair can be merged; the list may be shorter
  // afterwards.
  CombineRules();
  if (rule.has_applied_to()) {
    for (const ostrad::xal::UuidMsg& lsp : rule.applied_to().lsps()) {
      appliedToLsps.insert(DfwIdText(lsp));
      DFW_LOG(kLogTrace, "dfw: rule %1 is applied to lsp %2\n", id, DfwIdText(lsp));
    }
    for (const ostrad::xal::UuidMsg& c : rule.applied_to().containers()) {
      appliedToContainers.insert(DfwContainerIdOf(c));
      DFW_LOG(kLogTrace, "dfw: rule %1 is applied to container %2\n", id, DfwIdText(c));
    }
    // Set even when both lists are empty. Such a rule then matches no LSP unless GetRules is
    // called with applyToAll.
    hasAppliedTo = 1;
  }
  built = 1;
  return true;
}

// Adds the rules that apply to one LSP, and the sets they name, to the caller's containers. False
// is returned only for a rule that is not built; a rule that does not apply, or has no variants,
// returns true and adds nothing.
bool DfwRule::GetRules(const std::string& lspId, const std::set<DfwContainerId>& lspContainers, DfwRuleList& rulesOut,
                       DfwSetMap& containersOut, DfwSetMap& profilesOut, uint32_t featureFlags, bool* appliedOut,
                       bool applyToAll) const {
  if (built == 0) return false;
  if (rules.empty()) return true;
  if (!applyToAll && hasAppliedTo == 1) {
    // The LSP's own id is tried before its containers. appliedOut is only ever set to true, on a
    // match, so the caller has to initialise it.
    if (appliedToLsps.count(lspId) != 0) {
      DFW_LOG(kLogTrace, "dfw: rule %1 matchs direct applied to\n", id);
      if (appliedOut) *appliedOut = true;
    } else if (ContainersIntersect(lspContainers, appliedToContainers)) {
      DFW_LOG(kLogTrace, "dfw: rule %1 matchs grouping applied to\n", id);
      if (appliedOut) *appliedOut = true;
    } else {
      DFW_LOG(kLogTrace, "dfw: rule %1 does not match applied to\n", id);
      return true;
    }
  }
  DFW_LOG(kLogTrace, "dfw: Fetching rule %1 from cache\n", id);
  bool firstRule = true;
  for (CPelqFWRule* r : rules) {
    // The extended source test comes first, and the nested IDS test merely adds a second trace
    // line. A rule held back here still goes through the set lookups below.
    if (r->hasExtSrcProfile() && (featureFlags & kFeatureIdfw) == 0) {
      DFW_LOG(kLogTrace, "dfw: Skipped rule %1 as IDFW is disabled\n", id);
      if (r->hasIDSProfile() && (featureFlags & kFeatureIds) == 0) {
        DFW_LOG(kLogTrace, "dfw: Skipped rule %1 as IDS is disabled\n", id);
      }
    } else if (r->hasIDSProfile() && (featureFlags & kFeatureIds) == 0) {
      DFW_LOG(kLogTrace, "dfw: Skipped rule %1 as IDS is disabled\n", id);
    } else {
      rulesOut.push_back(r);
    }
    // Checked for every variant, since the profile differs from one variant to the next.
    if (r->hasAttributeProfile()) {
      PutOnce(namedSets, r->getAttributeProfile().getContainerID(), profilesOut, "dfw: got context profile %1 from cache\n");
    }
    if (r->hasTimeAttributeProfile()) {
      PutOnce(namedSets, r->getTimeAttributeProfile().getContainerID(), profilesOut,
              "dfw: got time based context profile %1 from cache\n");
    }
    // The address names are the same in all variants, because Build passes those of the first one
    // on, so a single lookup covers the whole list.
    if (firstRule) {
      PutOnce(namedSets, DfwRuleAddressName(r->getSourceAddress()), containersOut, "dfw: got src container %1 from cache\n");
      PutOnce(namedSets, DfwRuleAddressName(r->getDestinationAddress()), containersOut,
              "dfw: got dst container %1 from cache\n");
      PutOnce(namedSets, DfwRuleAddressName(r->getExcludeSourceAddress()), containersOut,
              "dfw: got exclude src container %1 from cache\n");
      PutOnce(namedSets, DfwRuleAddressName(r->getExcludeDestinationAddress()), containersOut,
              "dfw: got exclude dst container %1 from cache\n");
      if (r->hasExtSrcProfile()) {
        PutOnce(namedSets, r->getExtSrcProfile().getContainerID(), profilesOut, "dfw: got extended src  %1 from cache\n");
        PutOnce(namedSets, DfwRuleAddressName(r->getExtSrcIpAddress()), containersOut,
                "dfw: got ext src ipset %1 from cache\n");
      }
      firstRule = false;
    }
  }
  return true;
}

void DfwRule::SetTcpStrict(bool value) {
  // Compared with the stored value, so a repeated call with the same setting leaves the engine
  // rules alone.
  if (static_cast<bool>(tcpStrict) == value) return;
  tcpStrict = value ? 1 : 0;
  for (CPelqFWRule* r : rules) r->setTCPStrict(value);
}

void DfwRule::SetTenantContext(const PelqFirewall::FWRuleTenancyInfo_& tenancy) {
  // No earlier value is kept for comparison, so each call writes the context to all variants.
  for (CPelqFWRule* r : rules) r->setTenantCtx(tenancy);
}

// Tries each rule against all later ones and merges where the engine rule allows it. From a, b, c,
// if a takes in b, the list becomes a, c, and a is then tried with c.
void DfwRule::CombineRules() {
  for (auto i = rules.begin(); i != rules.end(); ++i) {
    for (auto j = std::next(i); j != rules.end();) {
      if ((*i)->combineRule(*j)) {
        // The absorbed rule is owned by the list and must be deleted before its entry goes. The
        // erase happens behind i, so i stays valid, and j continues with the next entry.
        delete *j;
        j = rules.erase(j);
      } else {
        ++j;
      }
    }
  }
}

bool DfwRule::ContainersIntersect(const std::set<DfwContainerId>& a, const std::set<DfwContainerId>& b) {
  // Walking the smaller set keeps the lookups few: for sizes 3 and 1000 there are at most three.
  // If either set is empty the result is false.
  const std::set<DfwContainerId>& small = a.size() <= b.size() ? a : b;
  const std::set<DfwContainerId>& large = a.size() <= b.size() ? b : a;
  for (const DfwContainerId& id : small)
    if (large.count(id) != 0) return true;
  return false;
}

}  // namespace Havlo
