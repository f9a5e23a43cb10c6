/*
 * Keeps firewall sections in order and answers, for one port, which library rules apply and which
 * named sets they refer to. Sections sit in a list with a map from id to list position; adding a
 * section or rule drops the published index, and the next query that needs it rebuilds it from the
 * list. Gather joins ready-made runs of the index with the scoped records that match the port,
 * while Walk asks the sections one by one. BuildRuleSets also asks the sections directly and hands
 * the rules to a callback, one section at a time. The mutex guards only the index, so callers must
 * keep changes apart from queries.
 */
#include "dfw/DfwRuleSetBuilder.h"

#include <algorithm>
#include <unordered_map>

#include "dfw/DfwLog.h"
#include "dfw/DfwOwner.h"
#include "dfw/DfwText.h"
#include "link/MessageLogText.h"
#include "platform/wft/WorkflowUtil.h"

namespace Havlo {

namespace fw = ostrad::xal::firewall;
using PelqFirewall::CPelqFWRule;

namespace {

// Bits of the caller's featureFlags; a rule entry carries in needs the bits its rule depends on.
constexpr uint32_t kFeatureIdfw = 0x2;
constexpr uint32_t kFeatureIds = 0x4;

// A DFW or SI query takes only sections of its own type; a query of another type skips none.
bool SkipsSection(RuleComponentType query, RuleComponentType section) {
  return (query == RULE_COMPONENT_DFW && section != RULE_COMPONENT_DFW) ||
         (query == RULE_COMPONENT_SI && section != RULE_COMPONENT_SI);
}

// The number of each distinct rule id, in the order the ids are met.
class IdSlots {
 public:
  // A known id keeps its number, and size() is read before the insertion, so the ids 7, 9, 7 give
  // 0, 1, 0.
  uint32_t Of(uint32_t id) { return slots_.emplace(id, static_cast<uint32_t>(slots_.size())).first->second; }
  uint32_t Count() const { return static_cast<uint32_t>(slots_.size()); }

 private:
  std::unordered_map<uint32_t, uint32_t> slots_;
};

}  // namespace

// Reads the rule's properties once into two masks: kinds tells what the rule has, needs which
// features it depends on. A rule with both an extended source and an IDS profile needs 0x2 | 0x4 =
// 0x6; an attribute profile sets a kind but needs no feature.
DfwRuleEntry DfwRuleEntry::Of(CPelqFWRule* rule, uint32_t idSlot) {
  DfwRuleEntry e;
  e.rule = rule;
  e.idSlot = idSlot;
  if (rule->isLayer3()) e.kinds |= kLayer3;
  if (rule->hasIDSProfile()) e.kinds |= kIds, e.needs |= kFeatureIds;
  if (rule->hasExtSrcProfile()) e.kinds |= kExtSrc, e.needs |= kFeatureIdfw;
  if (rule->hasAttributeProfile()) e.kinds |= kAttribute;
  return e;
}

// What every gather needs of the sections, made once per change of them. Records without an
// applied-to part hand out the same rules and sets to every port: each section keeps them as
// one run of entries and two runs of set names, in record order. A record with an applied-to
// part (a scoped record) keeps its own runs and the place in its section's runs where it goes,
// and is found by the ports and groups it names.
struct DfwRuleSetBuilder::Index {
  // Both pointers reach into a record's namedSets, so the index must be dropped before a record
  // changes.
  struct Named {
    const std::string* name;  // the key of the record's named set
    const DfwNamedSet* set;
  };
  // Half-open ranges, held as positions because the vectors still grow, and may move, while the
  // index is made.
  struct Runs {
    uint32_t entries = 0, containers = 0, profiles = 0;  // where each run begins
    uint32_t entriesEnd = 0, containersEnd = 0, profilesEnd = 0;
  };
  struct Scoped {
    uint32_t section = 0;
    // With at.entries 5, the record's own entries go in front of the common entry at position 5.
    Runs at;  // its place in the section's common runs (begins only)
    Runs own;
  };
  struct Section {
    const DfwSection* section = nullptr;
    Runs common;
    // The section's records in scoped, from scopedBegin up to but without scopedEnd.
    uint32_t scopedBegin = 0, scopedEnd = 0;
  };

  std::vector<Section> sections;
  std::vector<Scoped> scoped;
  std::vector<DfwRuleEntry> entries;  // the common runs and the scoped records' runs
  std::vector<Named> containers, profiles;
  std::unordered_map<std::string, std::vector<uint32_t>> byLsp;  // scoped records by port and group
  std::map<DfwContainerId, std::vector<uint32_t>> byContainer;
  // Counts distinct rule ids over all sections, so each entry's idSlot is below it.
  uint32_t idSlots = 0;
  bool walkOnly = false;  // a record that is not built: only the walk reports it

  // Must be called in section order, since the numbers given to scoped records then ascend by
  // section. Example on an empty index: record A has two rules, B is scoped with one, C has one.
  // entries becomes A1 A2 C1 B1, the common run is 0 to 3, B goes at 2 and its own run is 3 to 4.
  void Add(const DfwSection& section) {
    Section s;
    s.section = &section;
    s.scopedBegin = static_cast<uint32_t>(scoped.size());
    // The common runs come first and the scoped records' runs after all of them, so that the
    // common runs of a section stay contiguous: the scoped records are gathered aside.
    std::vector<const DfwRule*> scopedRecords;
    s.common = Begin();
    for (const DfwRule* r : section.rules) {
      // Comes before the test for empty rules, so that a record without rules can still force the
      // walk.
      if (r->built == 0) walkOnly = true;
      if (r->rules.empty()) continue;  // hands out nothing and applies to no port
      if (r->hasAppliedTo == 0) {
        Append(*r);
        continue;
      }
      Scoped one;
      one.section = static_cast<uint32_t>(sections.size());
      // No scoped rules have been appended for this section yet, so the present sizes mark exactly
      // the point between the common records before and after this one.
      one.at = Begin();
      scoped.push_back(one);
      scopedRecords.push_back(r);
    }
    End(s.common);
    for (std::size_t i = 0; i < scopedRecords.size(); ++i) {
      const DfwRule& r = *scopedRecords[i];
      // scoped and scopedRecords were filled in step, so the i-th record aside has this number.
      const uint32_t n = s.scopedBegin + static_cast<uint32_t>(i);
      scoped[n].own = Begin();
      Append(r);
      End(scoped[n].own);
      // A record is entered under each port and group it names and may thus be found more than
      // once; Matching removes the repeats.
      for (const std::string& lsp : r.appliedToLsps) byLsp[lsp].push_back(n);
      for (const DfwContainerId& c : r.appliedToContainers) byContainer[c].push_back(n);
    }
    s.scopedEnd = static_cast<uint32_t>(scoped.size());
    sections.push_back(s);
  }

  Runs Begin() const {
    Runs r;
    r.entries = static_cast<uint32_t>(entries.size());
    r.containers = static_cast<uint32_t>(containers.size());
    r.profiles = static_cast<uint32_t>(profiles.size());
    return r;
  }
  void End(Runs& r) const {
    r.entriesEnd = static_cast<uint32_t>(entries.size());
    r.containersEnd = static_cast<uint32_t>(containers.size());
    r.profilesEnd = static_cast<uint32_t>(profiles.size());
  }

  // The record's library rules and, in the order DfwRule::GetRules names them, its sets.
  void Append(const DfwRule& r) {
    // An empty name, or one that is not among the record's own sets, adds nothing.
    auto name = [&r](std::vector<Named>& out, const std::string& n) {
      if (n.empty()) return;
      auto it = r.namedSets.find(n);
      if (it != r.namedSets.end()) out.push_back({&it->first, it->second.get()});
    };
    bool first = true;
    for (CPelqFWRule* rule : r.rules) {
      entries.push_back(DfwRuleEntry::Of(rule, ids_.Of(rule->getId())));
      if (rule->hasAttributeProfile()) name(profiles, rule->getAttributeProfile().getContainerID());
      if (rule->hasTimeAttributeProfile()) name(profiles, rule->getTimeAttributeProfile().getContainerID());
      // Attribute and time profiles are read from each rule of the record, the addresses and the
      // extended source from its first rule only.
      if (!first) continue;
      first = false;
      name(containers, DfwRuleAddressName(rule->getSourceAddress()));
      name(containers, DfwRuleAddressName(rule->getDestinationAddress()));
      name(containers, DfwRuleAddressName(rule->getExcludeSourceAddress()));
      name(containers, DfwRuleAddressName(rule->getExcludeDestinationAddress()));
      if (rule->hasExtSrcProfile()) {
        name(profiles, rule->getExtSrcProfile().getContainerID());
        name(containers, DfwRuleAddressName(rule->getExtSrcIpAddress()));
      }
    }
    idSlots = ids_.Count();
  }

  // The scoped records that apply to the port, in section and record order.
  std::vector<uint32_t> Matching(const std::string& lspId, const std::set<DfwContainerId>& lspContainers) const {
    std::vector<uint32_t> out;
    if (auto it = byLsp.find(lspId); it != byLsp.end()) out = it->second;
    if (!byContainer.empty()) {
      for (const DfwContainerId& c : lspContainers) {
        auto it = byContainer.find(c);
        if (it != byContainer.end()) out.insert(out.end(), it->second.begin(), it->second.end());
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  IdSlots ids_;
};

DfwRuleSetBuilder::DfwRuleSetBuilder(DfwContainerCache* containerCache, DfwOwner* owner)
    : containerCache_(containerCache), owner_(owner) {}

DfwRuleSetBuilder::~DfwRuleSetBuilder() { Clear(); }

// Has to be called before sections or records change, as the index points into them. No query may
// be running then, because the reset frees the index that CurrentIndex returned by reference.
void DfwRuleSetBuilder::Changed() {
  // Without a published index there is none to forget: a build's run of changes (one per
  // record) takes the mutex only at its first.
  if (ready_.exchange(nullptr, std::memory_order_acq_rel) == nullptr) return;
  xal::LockGuard lock(indexMutex_);
  index_.reset();
}

// The acquire load pairs with the release store below, so a thread that sees the pointer also sees
// the finished index and needs no mutex.
const DfwRuleSetBuilder::Index& DfwRuleSetBuilder::CurrentIndex() const {
  if (const Index* ready = ready_.load(std::memory_order_acquire)) return *ready;
  xal::LockGuard lock(indexMutex_);
  // Tested again under the mutex: another thread may have made the index while this one waited.
  if (index_ == nullptr) {
    auto index = std::make_unique<Index>();
    for (const auto& s : sections_) index->Add(*s);
    index_ = std::move(index);
  }
  ready_.store(index_.get(), std::memory_order_release);
  return *index_;
}

// At trace level the left side decides alone and no index is made for the question.
bool DfwRuleSetBuilder::Walking() const {
  return DfwLogLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(kLogTrace) || CurrentIndex().walkOnly;
}

// Takes a known section out of the list, updates it and inserts it anew, because the update may
// change what its place depends on. An unknown id gets a section from make.
template <class Make, class Update>
bool DfwRuleSetBuilder::Add(const fw::LcpFirewallMsg& msg, Make make, Update update) {
  Changed();
  const DfwContainerId id = DfwContainerIdOf(msg.section().id());
  std::unique_ptr<DfwSection> section;
  if (auto known = byId_.find(id); known != byId_.end()) {
    // Moved out first, so that erasing the list element destroys an empty pointer and not the
    // section.
    section = std::move(*known->second);
    sections_.erase(known->second);
    byId_.erase(known);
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
  // Read before the call below, which leaves section null.
  const DfwContainerId placed = section->id;  // the update may have given it another id
  byId_[placed] = InsertSection(std::move(section));
  return true;
}

// The bucket name counts only when the section is created; an update of a known section does not
// receive it.
bool DfwRuleSetBuilder::AddSection(const fw::LcpFirewallMsg& msg, const std::string& bucketName) {
  return Add(
      msg, [&] { return std::make_unique<DfwSection>(msg, bucketName); }, [&](DfwSection& s) { s.Update(msg); });
}

// Here priority and bucket are passed to an update as well.
bool DfwRuleSetBuilder::AddSection(const fw::LcpFirewallMsg& msg, uint32_t categoryPriority, uint8_t bucket) {
  return Add(
      msg, [&] { return std::make_unique<DfwSection>(msg, categoryPriority, bucket); },
      [&](DfwSection& s) { s.Update(msg, categoryPriority, bucket); });
}

// Puts the section before the first one that passes both tests, or at the end. With the category
// test passing, a section of priority 15 goes between 10 and 20; equal priorities are ordered by
// id text. byId_ keeps the returned iterator, so the list's iterators must survive other
// insertions and erasures.
DfwRuleSetBuilder::SectionList::iterator DfwRuleSetBuilder::InsertSection(std::unique_ptr<DfwSection> section) {
  const DfwSection& n = *section;
  const std::string text = n.IdText();
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    const DfwSection& e = **it;
    // Fails for a DFW section when both have a category priority and e's is lower: a new section
    // of category 3 does not go directly before one of category 1, whatever their priorities.
    const bool categoryPasses = !(n.componentType == RULE_COMPONENT_DFW && n.hasCategoryPriority &&
                                  e.hasCategoryPriority && e.categoryPriority < n.categoryPriority);
    const bool priorityPasses = n.priority < e.priority || (n.priority == e.priority && text < e.IdText());
    if (categoryPasses && priorityPasses) {
      DFW_LOG(kLogTrace, "dfw:   inserted section %1 with priority %2\n", text, static_cast<unsigned long long>(n.priority));
      return sections_.insert(it, std::move(section));
    }
  }
  DFW_LOG(kLogTrace, "dfw:   appended section: %1 with priority %2\n", text, static_cast<unsigned long long>(n.priority));
  return sections_.insert(sections_.end(), std::move(section));
}

// Null for an unknown section; the section stays owned by the list.
DfwSection* DfwRuleSetBuilder::FindSectionOfRule(const fw::LcpFirewallMsg& msg) const {
  auto it = byId_.find(DfwContainerIdOf(msg.rule().section_id()));
  return it == byId_.end() ? nullptr : it->second->get();
}

void DfwRuleSetBuilder::AddRule(uint64_t sectionIdHigh, uint64_t sectionIdLow, const fw::LcpFirewallMsg& msg) {
  auto it = byId_.find(DfwMakeContainerId(sectionIdHigh, sectionIdLow));
  // A rule for an unknown section is dropped without a message, and the index stays valid.
  if (it == byId_.end()) return;
  Changed();
  (*it->second)->InsertRule(msg, *containerCache_);
}

// The sections do their own filtering by type, port and features. The first section that fails
// ends the walk.
bool DfwRuleSetBuilder::Walk(const std::string& lspId, RuleComponentType componentType,
                             const std::set<DfwContainerId>& lspContainers, DfwRuleList& rulesOut,
                             DfwSetMap& containersOut, DfwSetMap& profilesOut, uint32_t featureFlags,
                             bool* appliedOut, bool applyToAll, bool* skippedTimeBasedOut, bool ntpReady) const {
  for (const auto& s : sections_) {
    DFW_LOG(kLogTrace, "dfw: getting rules of section %1\n", s->IdText());
    // Scheduled sections are left out only if the caller passes the flag; with null they are
    // gathered even while NTP is not ready. The flag is only ever set to true, so the caller must
    // start it at false.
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
  return true;
}

bool DfwRuleSetBuilder::GetRules(const std::string& lspId, RuleComponentType componentType,
                                 const std::set<DfwContainerId>& lspContainers, DfwRuleList& rulesOut,
                                 DfwSetMap& containersOut, DfwSetMap& profilesOut, uint32_t featureFlags,
                                 bool* appliedOut, bool applyToAll, bool* skippedTimeBasedOut) const {
  // The type is tested first, so that an invalid one goes on to Gather, which logs it and returns
  // false.
  if (componentType <= RULE_COMPONENT_ALL && Walking()) {
    const bool ntpReady = owner_ == nullptr || owner_->IsNtpReady();
    const bool ok = Walk(lspId, componentType, lspContainers, rulesOut, containersOut, profilesOut, featureFlags,
                         appliedOut, applyToAll, skippedTimeBasedOut, ntpReady);
    if (ok && skippedTimeBasedOut != nullptr && *skippedTimeBasedOut) {
      DFW_LOG(kLogInfo, "dfw: skipped all time based dfw sections for lsp: %1\n", LogText(lspId));
    }
    return ok;
  }
  DfwGathered gathered;
  if (!Gather(lspId, componentType, lspContainers, featureFlags, appliedOut, applyToAll, skippedTimeBasedOut, gathered,
              &containersOut, &profilesOut)) {
    return false;
  }
  gathered.ForEach([&rulesOut](const DfwRuleEntry& e) { rulesOut.push_back(e.rule); });
  return true;
}

// containersOut and profilesOut may be null when the caller wants no set names.
bool DfwRuleSetBuilder::Gather(const std::string& lspId, RuleComponentType componentType,
                               const std::set<DfwContainerId>& lspContainers, uint32_t featureFlags, bool* appliedOut,
                               bool applyToAll, bool* skippedTimeBasedOut, DfwGathered& out, DfwSetMap* containersOut,
                               DfwSetMap* profilesOut) const {
  const bool ntpReady = owner_ == nullptr || owner_->IsNtpReady();
  if (componentType > RULE_COMPONENT_ALL) {
    DFW_LOG(kLogWarn, "dfw: Invalid RuleComponentType\n");
    return false;
  }
  out.featureFlags_ = featureFlags;
  bool ok = true;
  if (Walking()) {
    DfwRuleList rules;
    DfwSetMap containers, profiles;
    ok = Walk(lspId, componentType, lspContainers, rules, containersOut ? *containersOut : containers,
              profilesOut ? *profilesOut : profiles, featureFlags, appliedOut, applyToAll, skippedTimeBasedOut,
              ntpReady);
    IdSlots ids;
    out.own_.reserve(rules.size());
    // The walk returns plain rules, so their entries and id numbers are made here, counted over
    // these rules alone. The range is added only after the loop, since a growing vector may move
    // its elements.
    for (CPelqFWRule* r : rules) out.own_.push_back(DfwRuleEntry::Of(r, ids.Of(r->getId())));
    out.idSlots_ = ids.Count();
    out.featureFlags_ = kFeatureIdfw | kFeatureIds;  // the walk has applied the features
    out.Add(out.own_.data(), out.own_.data() + out.own_.size());
  } else {
    const Index& index = CurrentIndex();
    // Counts the ids of all sections, including those this port gets no rules from.
    out.idSlots_ = index.idSlots;
    // With applyToAll the loop below takes every scoped record, so no matching is needed.
    const std::vector<uint32_t> matching = applyToAll ? std::vector<uint32_t>() : index.Matching(lspId, lspContainers);
    auto names = [](const std::vector<Index::Named>& from, uint32_t begin, uint32_t end, DfwSetMap* to) {
      if (to == nullptr) return;
      for (uint32_t i = begin; i < end; ++i) to->emplace(*from[i].name, from[i].set);
    };
    // Gives out the stretch from r's begins up to until's begins, in all three vectors; the end
    // fields are not looked at.
    auto run = [&](const Index::Runs& r, const Index::Runs& until) {
      out.Add(index.entries.data() + r.entries, index.entries.data() + until.entries);
      names(index.containers, r.containers, until.containers, containersOut);
      names(index.profiles, r.profiles, until.profiles, profilesOut);
    };
    // Turns the ends of a run into begins, the form in which run expects its limit.
    auto ends = [](const Index::Runs& r) {
      Index::Runs e;
      e.entries = r.entriesEnd, e.containers = r.containersEnd, e.profiles = r.profilesEnd;
      return e;
    };
    // Walks through matching once, in step with the sections. Matches of a skipped section are
    // left behind and stepped over at the next one.
    std::size_t m = 0;
    for (uint32_t si = 0; si < index.sections.size(); ++si) {
      const Index::Section& section = index.sections[si];
      const DfwSection& s = *section.section;
      while (m < matching.size() && index.scoped[matching[m]].section < si) ++m;
      if (skippedTimeBasedOut != nullptr && !ntpReady && s.hasSchedule) {
        *skippedTimeBasedOut = true;
        continue;
      }
      if (SkipsSection(componentType, s.componentType)) {
        DFW_LOG(kLogDebug, "dfw: skip non-%1 rule section %2\n", RuleComponentTypeToString(componentType), s.IdText());
        continue;
      }
      try {
        // Marks how far the common run has been given out. In the example at Index::Add, a
        // matching B yields 0 to 2, then its own 3 to 4, then 2 to 3, thus A1 A2 B1 C1; without a
        // match, 0 to 3 goes out in one piece.
        Index::Runs at = section.common;
        auto scoped = [&](uint32_t n) {
          const Index::Scoped& r = index.scoped[n];
          run(at, r.at);
          run(r.own, ends(r.own));
          at = r.at;
          // Reports that a record naming this port or one of its groups matched; with applyToAll
          // nothing was matched, so the flag is left alone.
          if (!applyToAll && appliedOut != nullptr) *appliedOut = true;
        };
        if (applyToAll) {
          for (uint32_t n = section.scopedBegin; n < section.scopedEnd; ++n) scoped(n);
        } else {
          for (; m < matching.size() && index.scoped[matching[m]].section == si; ++m) scoped(matching[m]);
        }
        // The rest of the common run after the last scoped record, or all of it if there was none.
        run(at, ends(section.common));
      } catch (...) {
        // An exception ends only this section: runs already added stay in out, and the loop goes
        // on with the next section.
        DfwSectionTenancy scope(s.tenancy);
        DFW_LOG(kLogWarn, "dfw: Caught exception at line %1. Ignored.\n", DfwSection::kGatherCatchLine);
      }
    }
  }
  if (ok && skippedTimeBasedOut != nullptr && *skippedTimeBasedOut) {
    DFW_LOG(kLogInfo, "dfw: skipped all time based dfw sections for lsp: %1\n", LogText(lspId));
  }
  return ok;
}

// Sections whose first rule is layer 3 go to the callback at once, the others after all of them:
// L2 A, L3 B, L2 C arrive as B, A, C. A failure stops the run, but callbacks already made are not
// undone.
bool DfwRuleSetBuilder::BuildRuleSets(const std::string& lspId, RuleComponentType componentType,
                                      const std::set<DfwContainerId>& lspContainers, uint32_t featureFlags,
                                      const RuleSetCallback& callback) const {
  if (callback.function == nullptr) return false;
  DfwRuleList rules;
  std::list<std::pair<DfwRuleList, std::string>> deferred;
  // Filled because the sections' GetRules takes them; the callback receives only rules and section
  // id.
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
    // The first rule decides for the whole section; the list is not empty here.
    if (!rules.front()->isLayer3()) {
      DFW_LOG(kLogTrace, "dfw: Pushing L2 section rules to the end\n");
      // Stores a copy, as rules is cleared for the next section.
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
