// Havlo::DfwRuleSetBuilder: the realised rule sections of the object cache in their evaluation
// order, and the rules of one logical switch port for one firewall component gathered across
// them: as one list, or section by section with the layer-2 sections last.
//
// Contract: no lock of its own; changed only by a cache build (under the object cache's
// exclusive lock), read by the command lists on the app's loop and by the CLI under that lock
// shared. It owns its sections. The rules handed out stay owned by their records and are valid
// until the next Clear.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "dfw/DfwSection.h"

namespace Havlo {

class DfwMain;

class DfwRuleSetBuilder {
 public:
  struct RuleSetCallback {
    bool (*function)(DfwRuleList rules, const std::string& sectionId, void* context) = nullptr;
    void* context = nullptr;
  };

  DfwRuleSetBuilder(DfwContainerCache* containerCache, DfwMain* dfwMain)
      : containerCache_(containerCache), dfwMain_(dfwMain) {}
  ~DfwRuleSetBuilder() { Clear(); }
  DfwRuleSetBuilder(const DfwRuleSetBuilder&) = delete;
  DfwRuleSetBuilder& operator=(const DfwRuleSetBuilder&) = delete;

  void Clear() { sections_.clear(); }
  bool AddSection(const ostrad::xal::firewall::LcpFirewallMsg& msg, const std::string& bucketName);
  bool AddSection(const ostrad::xal::firewall::LcpFirewallMsg& msg, uint32_t categoryPriority, uint8_t bucket);
  DfwSection* FindSectionOfRule(const ostrad::xal::firewall::LcpFirewallMsg& msg) const;
  void AddRule(uint64_t sectionIdHigh, uint64_t sectionIdLow, const ostrad::xal::firewall::LcpFirewallMsg& msg);
  bool GetRules(const std::string& lspId, RuleComponentType componentType,
                const std::set<DfwContainerId>& lspContainers, DfwRuleList& rulesOut, DfwSetMap& containersOut,
                DfwSetMap& profilesOut, uint32_t featureFlags, bool* appliedOut, bool applyToAll,
                bool* skippedTimeBasedOut) const;
  bool BuildRuleSets(const std::string& lspId, RuleComponentType componentType,
                     const std::set<DfwContainerId>& lspContainers, uint32_t featureFlags,
                     const RuleSetCallback& callback) const;

  const std::list<std::unique_ptr<DfwSection>>& sections() const { return sections_; }

 private:
  template <class Make, class Update>
  bool Add(const ostrad::xal::firewall::LcpFirewallMsg& msg, Make make, Update update);
  bool InsertSection(std::unique_ptr<DfwSection> section);

  DfwContainerCache* containerCache_;
  std::list<std::unique_ptr<DfwSection>> sections_;
  DfwMain* dfwMain_;
};

}  // namespace Havlo
