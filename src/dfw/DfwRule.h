// Havlo::DfwRule: the converted-rule record a section keeps for each of its rules: the
// library rules of the rule (one per service entry and context profile, combined), the named
// address and attribute sets they refer to, the rule's own addresses, and its applied-to scope.
//
// Contract: made by its section during a cache build and destroyed with it; it either comes out
// of its constructor built (possibly skipped, with no library rules) or the constructor throws
// (CInvalidRuleException for a rule the library cannot build, or what the builder or library
// threw) after releasing everything. It owns its library rules, its own address objects and the
// sets of namedSets (not the objects in them, which belong to the container cache). No lock:
// built under the object cache's exclusive lock, read by the rule-set queries.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "dfw/DfwContainerCache.h"
#include "dfw/DfwContainerId.h"
#include "ostrad/xal/firewall.pb.h"
#include "platform/pelqfw/PelqRule.h"

namespace Havlo {

class DfwSection;

// The objects one named set of a rule refers to: addresses of an address set or attributes of
// a context profile.
struct DfwNamedSet {
  PelqFirewall::FWAddressSet addresses;
  PelqFirewall::FWAttributeSet attributes;
};

using DfwSetMap = std::map<std::string, const DfwNamedSet*>;
using DfwRuleList = std::list<PelqFirewall::CPelqFWRule*>;

class DfwRule {
 public:
  DfwRule(const ostrad::xal::firewall::LcpFirewallMsg& msg, DfwContainerCache& containerCache, DfwSection* section);
  ~DfwRule();
  DfwRule(const DfwRule&) = delete;
  DfwRule& operator=(const DfwRule&) = delete;

  bool Build(const ostrad::xal::firewall::LcpFirewallMsg& msg, DfwContainerCache& containerCache);
  void AddAddressSet(const std::string& name, const PelqFirewall::FWAddressSet& own,
                     const PelqFirewall::FWAddressSet& resolved);
  // Appends the library rules that apply to the LSP (by the enabled features) and the sets they
  // use; returns built.
  bool GetRules(const std::string& lspId, const std::set<DfwContainerId>& lspContainers, DfwRuleList& rulesOut,
                DfwSetMap& containersOut, DfwSetMap& profilesOut, uint32_t featureFlags, bool* appliedOut,
                bool applyToAll) const;

  void Clear();
  void SetTcpStrict(bool value);
  void SetTenantContext(const PelqFirewall::FWRuleTenancyInfo_& tenancy);
  void CombineRules();
  static bool ContainersIntersect(const std::set<DfwContainerId>& a, const std::set<DfwContainerId>& b);

  uint32_t id = 0;
  uint64_t uuidHigh = 0, uuidLow = 0;  // the rule object's id
  uint64_t priority = 0;
  uint8_t tcpStrict = 0;
  uint8_t built = 0;
  DfwSection* section = nullptr;
  DfwRuleList rules;
  std::map<std::string, std::unique_ptr<DfwNamedSet>> namedSets;
  PelqFirewall::FWAddressSet literalSources;
  PelqFirewall::FWAddressSet literalDestinations;
  std::set<std::string> appliedToLsps;
  std::set<DfwContainerId> appliedToContainers;
  uint8_t hasAppliedTo = 0;
  bool unenforceable = false;  // kept without library rules: the library cannot express a side

 private:
  bool Skip(PelqFirewall::CPelqFWRule* first);
};

// The name of a library address object; empty for none or an address without a name.
std::string DfwRuleAddressName(const PelqFirewall::CPelqFWAddress* address);

}  // namespace Havlo
