// Havlo::DfwRuleSetBuilder: the realised rule sections of the object cache in their evaluation
// order, and the rules of one logical switch port for one firewall component gathered across
// them: as one list, or section by section with the layer-2 sections last.
//
// Contract: changed only by a cache build (under the object cache's exclusive lock), read by
// the command lists on the app's loop and by the CLI under that lock shared. It owns its
// sections. The rules handed out stay owned by their records and are valid until the next
// change. The first gather after a change indexes the sections once (what every port receives,
// and the records applied to ports or groups by port and group), under a leaf mutex of its
// own, so that a gather costs what it hands out and not the whole rule set. While the firewall
// log level is trace a gather walks every record instead, which writes each record's trace.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dfw/DfwSection.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace Havlo {

class DfwOwner;

// One library rule as a gather hands it out, with what a filter's list counts of it.
struct DfwRuleEntry {
  enum Kind : uint8_t { kLayer3 = 1, kIds = 2, kExtSrc = 4, kAttribute = 8 };
  PelqFirewall::CPelqFWRule* rule = nullptr;
  uint32_t idSlot = 0;  // a number of the rule id, the same for the rules of one id in a gather
  uint8_t needs = 0;    // the feature bits (identity 0x2, IDS 0x4) the rule is handed out with
  uint8_t kinds = 0;

  static DfwRuleEntry Of(PelqFirewall::CPelqFWRule* rule, uint32_t idSlot);
  bool Included(uint32_t featureFlags) const { return (featureFlags & needs) == needs; }
};

// The rules of one gather, in their order: runs of entries, of which those the enabled
// features admit are handed out.
class DfwGathered {
 public:
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const auto& [begin, end] : runs_)
      for (const DfwRuleEntry* e = begin; e != end; ++e)
        if (e->Included(featureFlags_)) visit(*e);
  }
  // One more than the largest idSlot of the entries.
  uint32_t IdSlots() const { return idSlots_; }
  // The entries of the runs, those the features leave out included.
  std::size_t Size() const {
    std::size_t n = 0;
    for (const auto& [begin, end] : runs_) n += static_cast<std::size_t>(end - begin);
    return n;
  }

 private:
  friend class DfwRuleSetBuilder;
  void Add(const DfwRuleEntry* begin, const DfwRuleEntry* end) {
    if (begin != end) runs_.emplace_back(begin, end);
  }
  std::vector<std::pair<const DfwRuleEntry*, const DfwRuleEntry*>> runs_;
  std::vector<DfwRuleEntry> own_;  // the entries of a walk
  uint32_t featureFlags_ = 0;
  uint32_t idSlots_ = 0;
};

class DfwRuleSetBuilder {
 public:
  struct RuleSetCallback {
    bool (*function)(DfwRuleList rules, const std::string& sectionId, void* context) = nullptr;
    void* context = nullptr;
  };

  DfwRuleSetBuilder(DfwContainerCache* containerCache, DfwOwner* owner);
  ~DfwRuleSetBuilder();
  DfwRuleSetBuilder(const DfwRuleSetBuilder&) = delete;
  DfwRuleSetBuilder& operator=(const DfwRuleSetBuilder&) = delete;

  void Clear() {
    Changed();
    byId_.clear();
    sections_.clear();
  }
  bool AddSection(const ostrad::xal::firewall::LcpFirewallMsg& msg, const std::string& bucketName);
  bool AddSection(const ostrad::xal::firewall::LcpFirewallMsg& msg, uint32_t categoryPriority, uint8_t bucket);
  DfwSection* FindSectionOfRule(const ostrad::xal::firewall::LcpFirewallMsg& msg) const;
  void AddRule(uint64_t sectionIdHigh, uint64_t sectionIdLow, const ostrad::xal::firewall::LcpFirewallMsg& msg);
  bool GetRules(const std::string& lspId, RuleComponentType componentType,
                const std::set<DfwContainerId>& lspContainers, DfwRuleList& rulesOut, DfwSetMap& containersOut,
                DfwSetMap& profilesOut, uint32_t featureFlags, bool* appliedOut, bool applyToAll,
                bool* skippedTimeBasedOut) const;
  // The rules GetRules hands out, as entries, with the named sets they use only where the
  // caller asks for them (`containersOut`, `profilesOut` may be null); false as GetRules.
  bool Gather(const std::string& lspId, RuleComponentType componentType, const std::set<DfwContainerId>& lspContainers,
              uint32_t featureFlags, bool* appliedOut, bool applyToAll, bool* skippedTimeBasedOut,
              DfwGathered& out, DfwSetMap* containersOut, DfwSetMap* profilesOut) const;
  bool BuildRuleSets(const std::string& lspId, RuleComponentType componentType,
                     const std::set<DfwContainerId>& lspContainers, uint32_t featureFlags,
                     const RuleSetCallback& callback) const;

  const std::list<std::unique_ptr<DfwSection>>& sections() const { return sections_; }

 private:
  using SectionList = std::list<std::unique_ptr<DfwSection>>;
  struct Index;

  template <class Make, class Update>
  bool Add(const ostrad::xal::firewall::LcpFirewallMsg& msg, Make make, Update update);
  SectionList::iterator InsertSection(std::unique_ptr<DfwSection> section);
  // Every record walked in turn, as GetRules is defined.
  bool Walk(const std::string& lspId, RuleComponentType componentType, const std::set<DfwContainerId>& lspContainers,
            DfwRuleList& rulesOut, DfwSetMap& containersOut, DfwSetMap& profilesOut, uint32_t featureFlags,
            bool* appliedOut, bool applyToAll, bool* skippedTimeBasedOut, bool ntpReady) const;
  // The index of the current sections, made by the first gather after a change.
  const Index& CurrentIndex() const;
  bool Walking() const;
  // Forgets the index; the caller changes the sections (no gather runs meanwhile).
  void Changed();

  DfwContainerCache* containerCache_;
  SectionList sections_;
  std::map<DfwContainerId, SectionList::iterator> byId_;
  DfwOwner* owner_;
  mutable xal::Mutex indexMutex_;  // leaf: the making of the index
  mutable std::unique_ptr<Index> index_ XAL_GUARDED_BY(indexMutex_);
  mutable std::atomic<const Index*> ready_{nullptr};
};

}  // namespace Havlo
