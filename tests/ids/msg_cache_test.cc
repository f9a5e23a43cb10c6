// The IDS message cache: the three passes, the full-sync reset, the failed transaction, the
// rule diff and the handlers of host configuration, feature toggle, barrier, rules, sections and
// global configuration.
#include <gtest/gtest.h>

#include "ids/IDSMsgCache.h"
#include "tests/support/ids/IdsRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
namespace idps = ostrad::xal::lcp::idps;
using test::IdsBarrierRecord;
using test::IdsHostConfigRecord;
using test::IdsOversubscriptionRecord;
using test::IdsRuleRecord;
using test::IdsToggleRecord;
using Records = std::list<CairnDBUpdateMsg>;

// Flat copy of one rule entry in the outgoing message, so a whole read can be compared as a
// vector. An unset action becomes -1, which keeps "no action field" distinct from an action that
// was sent.
struct Entry {
  uint32_t id;
  int action;  // -1: not set
  int operation;
  bool operator==(const Entry&) const = default;
};

class IdsCacheTest : public ::testing::Test {
 protected:
  // Takes the list by value because UpdateDesiredState needs an lvalue, so the tests can pass
  // braced temporaries.
  void Apply(Records records, bool fullSync = false) { cache_->UpdateDesiredState(records, fullSync); }
  // Reads into a fresh message. With all set to false the pending diffs are consumed, so a second
  // call does not see them again; with true the rule map is read and the diffs stay queued. A test
  // that cares about pending diffs must therefore watch its own calls to this helper.
  std::vector<Entry> Rules(bool all, int* updateType = nullptr, bool* result = nullptr) {
    idps::RuleUpdateMsg out;
    const bool ok = cache_->GetIdsRules(&out, all);
    if (result) *result = ok;
    if (updateType) *updateType = out.update_type();
    std::vector<Entry> entries;
    for (const auto& e : out.rules())
      entries.push_back({e.rule_id(), e.has_action() ? e.action() : -1, e.operation()});
    return entries;
  }

  test::LogCapture logs_;
  IdsStateMutex lock_;
  test::RecordingIdsOwner owner_;
  // Declared last because it holds pointers to lock_ and owner_: members are destroyed in reverse
  // order, so this reference is released while both still exist.
  boost::intrusive_ptr<IDSMsgCache> cache_{new IDSMsgCache(&lock_, &owner_)};
};

TEST_F(IdsCacheTest, DeleteAndReAddOfOneRuleReachTheEngineAsTwoEntriesDeleteFirst) {
  Apply({IdsRuleRecord(7, 1, 21)});
  Rules(false);  // drain
  // The exact flag comparison below must see the second transaction alone. The wake-up count is
  // not reset, so it reaches 2, one for each Apply.
  cache_->ClearFlags();
  Apply({IdsRuleRecord(7, 2), IdsRuleRecord(7, 1, 24)});
  EXPECT_EQ(cache_->GetFlags(), kIdsRules);
  EXPECT_EQ(owner_.wakeUps.load(), 2);
  int type = 0;
  // The delete carries no action, hence -1 with operation 2. The re-add turns raw action 24 into 2
  // with operation 1. Merging the two entries by rule id would lose the delete.
  EXPECT_EQ(Rules(false, &type), (std::vector<Entry>{{7, -1, 2}, {7, 2, 1}}));
  EXPECT_EQ(type, 1);
  EXPECT_TRUE(cache_->ruleDiffs.empty());
}

// Rule 9 is deliberately left undrained: the full sync has to discard both its map entry and its
// queued diff.
TEST_F(IdsCacheTest, FullSyncRebuildsTheRuleMapWithoutDiffsAndAFullReadSendsItAll) {
  Apply({IdsRuleRecord(9, 1, 21)});
  Apply({IdsRuleRecord(3, 1, 24), IdsRuleRecord(1, 1, 21)}, true);
  EXPECT_EQ(cache_->GetFlags() & (kIdsFullPush | kIdsRules), kIdsFullPush | kIdsRules);
  EXPECT_TRUE(cache_->ruleDiffs.empty());
  int type = 0;
  // The records arrive as 3, 1 but are read back as 1, 3, because the rules live in a map ordered
  // by id. The update type is 2 for a full read and 1 for a diff read.
  EXPECT_EQ(Rules(true, &type), (std::vector<Entry>{{1, 1, 1}, {3, 2, 1}}));
  EXPECT_EQ(type, 2);
}

TEST_F(IdsCacheTest, EmptyReadsReturnFalseAndAFullReadKeepsPendingDiffs) {
  bool ok = true;
  int type = 0;
  EXPECT_TRUE(Rules(false, &type, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(type, 1);
  // A pending delete of a rule no longer in the map.
  Apply({IdsRuleRecord(4, 1)});
  // Consumes the add of rule 4, so the single diff counted at the end is its delete.
  Rules(false);
  Apply({IdsRuleRecord(4, 2)});
  EXPECT_TRUE(Rules(true, &type, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(cache_->ruleDiffs.size(), 1u);
}

TEST_F(IdsCacheTest, RuleRecordsAsATable) {
  struct Case {
    const char* what;
    std::vector<CairnDBUpdateMsg> records;
    // Expected map from rule id to stored action, where raw 21 is kept as 1 and raw 24 as 2.
    std::map<uint32_t, uint8_t> rules;
    // Diffs pending after the whole row. An action change gives 2, one for the add and one for the
    // change, while a repeat of the same action adds nothing to the first.
    size_t diffs;
  };
  db::RuleMsg firewall;
  firewall.set_rule_id(5);
  firewall.set_type(db::RULE_TYPE_LAYER3);
  firewall.set_action(db::RULE_ACTION_DETECT);
  db::RuleMsg noType;
  noType.set_rule_id(5);
  const Case cases[] = {
      {"detect", {IdsRuleRecord(5, 1, 21)}, {{5, 1}}, 1},
      {"prevent", {IdsRuleRecord(5, 1, 24)}, {{5, 2}}, 1},
      {"unsupported action", {IdsRuleRecord(5, 1, 3)}, {}, 0},
      {"inactive", {IdsRuleRecord(5, 1, 21, 0)}, {}, 0},
      {"firewall rule", {test::IdsRecord(29, 5, 1, firewall)}, {}, 0},
      {"no type", {test::IdsRecord(29, 5, 1, noType)}, {}, 0},
      {"change of action", {IdsRuleRecord(5, 1, 21), IdsRuleRecord(5, 1, 24)}, {{5, 2}}, 2},
      {"same action twice", {IdsRuleRecord(5, 1, 21), IdsRuleRecord(5, 1, 21)}, {{5, 1}}, 1},
      {"deactivated", {IdsRuleRecord(5, 1, 21), IdsRuleRecord(5, 1, 21, 0)}, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boost::intrusive_ptr<IDSMsgCache> cache(new IDSMsgCache(&lock_, &owner_));
    for (const auto& r : c.records) {
      // One transaction per record, so a row's records take effect in the order listed and are not
      // regrouped by pass.
      Records one{r};
      cache->UpdateDesiredState(one, false);
    }
    EXPECT_EQ(cache->rules, c.rules);
    EXPECT_EQ(cache->ruleDiffs.size(), c.diffs);
  }
}

TEST_F(IdsCacheTest, IdsStatusFromHostConfigurationAndFeatureToggle) {
  struct Step {
    CairnDBUpdateMsg record;
    bool status;
    // Whether this step alone raised kIdsStatusChanged; it can be true while the status stays the
    // same, as in the delete of a stored id that was already off.
    bool flagged;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Host configuration and toggle write the same status but treat a missing value differently: an
  // absent mode leaves the status as it was, an absent feature switches it off.
  const Case cases[] = {
      {"mode 2 on, mode 1 off",
       {{IdsHostConfigRecord(1, 1, 2), true, true}, {IdsHostConfigRecord(1, 1, 1), false, true}}},
      {"mode 3 on, repeated without change",
       {{IdsHostConfigRecord(1, 1, 3), true, true}, {IdsHostConfigRecord(1, 1, 3), true, false}}},
      {"mode absent or 0 changes nothing",
       {{IdsHostConfigRecord(1, 1, std::nullopt), false, false}, {IdsHostConfigRecord(1, 1, 0), false, false}}},
      {"delete of another id leaves it on",
       {{IdsHostConfigRecord(1, 1, 2), true, true}, {IdsHostConfigRecord(2, 2, 2), true, false}}},
      {"delete of the stored id flags even when already off",
       {{IdsHostConfigRecord(1, 1, 1), false, false}, {IdsHostConfigRecord(1, 2, 1), false, true}}},
      {"toggle without feature 4 turns off",
       {{IdsToggleRecord(3, 1, true), true, true}, {IdsToggleRecord(3, 1, std::nullopt), false, true}}},
      {"toggle delete of the stored id",
       {{IdsToggleRecord(3, 1, true), true, true}, {IdsToggleRecord(3, 2, true), false, true}}},
      {"the last applied decides",
       {{IdsHostConfigRecord(1, 1, 2), true, true}, {IdsToggleRecord(3, 1, false), false, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boost::intrusive_ptr<IDSMsgCache> cache(new IDSMsgCache(&lock_, &owner_));
    for (const auto& s : c.steps) {
      // Flags accumulate across transactions, so without this a step would inherit the flag of the
      // one before it.
      cache->ClearFlags();
      Records one{s.record};
      cache->UpdateDesiredState(one, false);
      EXPECT_EQ(cache->idsStatus, s.status);
      EXPECT_EQ((cache->GetFlags() & kIdsStatusChanged) != 0, s.flagged);
    }
  }
}

// Value 1 turns the toggle on and 2 turns it off. A record without the value raises no flag and is
// just logged.
TEST_F(IdsCacheTest, OversubscriptionSetsItsFlagEvenWithoutAChange) {
  Apply({IdsOversubscriptionRecord(1)});
  EXPECT_TRUE(cache_->GetOversubscriptionToggle());
  cache_->ClearFlags();
  Apply({IdsOversubscriptionRecord(1)});
  EXPECT_EQ(cache_->GetFlags(), kIdsOversubscription);
  Apply({IdsOversubscriptionRecord(2)});
  EXPECT_FALSE(cache_->GetOversubscriptionToggle());
  cache_->ClearFlags();
  Apply({IdsOversubscriptionRecord(std::nullopt)});
  EXPECT_EQ(cache_->GetFlags(), 0u);
  EXPECT_TRUE(logs_.Contains("ids global cfg does not contain oversubscription toggle info"));
}

TEST_F(IdsCacheTest, AFailedTransactionKeepsWhatWasAppliedDropsItsDiffsAndReportsWithoutWaking) {
  // The barrier record with operation 2 fails the transaction between the two rules: rule 1 is
  // already in the map, rule 2 is not reached.
  Apply({IdsRuleRecord(1, 1), IdsBarrierRecord(5, 2), IdsRuleRecord(2, 1)});
  EXPECT_EQ(cache_->rules, (std::map<uint32_t, uint8_t>{{1, 1}}));
  EXPECT_TRUE(cache_->ruleDiffs.empty());
  // The rules flag survives although the diffs are gone, so rule 1 can now be delivered by a full
  // read but not by a diff read.
  EXPECT_EQ(cache_->GetFlags(), kIdsRules);
  EXPECT_EQ(owner_.wakeUps.load(), 0);
  EXPECT_EQ(owner_.Statuses(), (std::vector<std::pair<uint32_t, std::string>>{{8001, kIdsConfigFailureText}}));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_UPDATE_CONFIG", "Failed to update idsMsgCache, clear current txn data"));
}

TEST_F(IdsCacheTest, TruncatedAndLyingValuesFailOrSkipTheirRecord) {
  // Every value cut short by one byte stops being a whole message.
  const auto cut = [](CairnDBUpdateMsg r) {
    // Needs a record with a non-empty value, since one byte is removed from its end.
    r.propertyValue = r.propertyValue.str().substr(0, r.propertyValue.size() - 1);
    return r;
  };
  struct Case {
    const char* what;
    CairnDBUpdateMsg record;
    // True where a parse error ends the whole transaction, false where just the one record is
    // skipped.
    bool fails;
    const char* text;
  };
  const Case cases[] = {
      {"barrier", cut(IdsBarrierRecord(5)), true, "Unable to parse the cairndb barrier"},
      {"host config update", cut(IdsHostConfigRecord(1, 1, 2)), true, "Failed to parse host cfg message"},
      {"toggle update", cut(IdsToggleRecord(3, 1, true)), true, "Failed to parse SecurityFeatureToggleMsg"},
      {"rule", cut(IdsRuleRecord(5, 1)), false, "Failed to parse the cairndb rule"},
      {"global config", cut(IdsOversubscriptionRecord(1)), false, "Failed to parse Global Config message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.Clear();
    // A separate owner for each row, so the status count below covers this row alone.
    test::RecordingIdsOwner owner;
    boost::intrusive_ptr<IDSMsgCache> cache(new IDSMsgCache(&lock_, &owner));
    // The trailing barrier is a probe: it reads 9 if processing went on past the damaged record
    // and 0 if it stopped there.
    Records records{c.record, IdsBarrierRecord(9)};
    cache->UpdateDesiredState(records, false);
    EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_FAIL_PARSE_CAIRNDB", c.text));
    EXPECT_EQ(owner.Statuses().size(), c.fails ? 1u : 0u);
    EXPECT_EQ(cache->GetBarrier(), c.fails ? 0u : 9u);
  }
}

TEST_F(IdsCacheTest, DeletionsComeFirstAndSectionsBeforeTheirRules) {
  // The toggle's delete and update in one transaction: the delete is pass 1, the update pass 3.
  Apply({IdsToggleRecord(3, 1, true), IdsToggleRecord(3, 2, true)});
  // Applied in the listed order, the trailing delete would have left the status off.
  EXPECT_TRUE(cache_->idsStatus);
  // A rule listed before its section still logs with the section's tenant.
  db::RuleSectionMsg section;
  *section.mutable_id() = test::IdsId(9);
  section.set_type(5);
  section.mutable_tenant_context()->set_org("org-longer-than-eight");
  logs_.Clear();
  Apply({IdsRuleRecord(8, 1), test::IdsRecord(30, 9, 1, section)});
  ASSERT_EQ(cache_->sectionTenants.size(), 1u);
  bool tenanted = false;
  // The closing quote in the pattern matters: it matches when the org is cut to its first eight
  // characters, "org-long", and not when the full name is logged. If the rule's line is missing,
  // the flag stays false and the test fails.
  for (const auto& line : logs_.Lines())
    if (line.find("updating rule: 8") != std::string::npos) tenanted = line.find("org=\"org-long\"") != std::string::npos;
  EXPECT_TRUE(tenanted);
}

TEST_F(IdsCacheTest, FullSyncWithoutRecordsResetsWithoutWakingAndUnknownTypesAreSkipped) {
  Apply({IdsHostConfigRecord(1, 1, 2), IdsOversubscriptionRecord(1), IdsBarrierRecord(4)});
  cache_->ClearFlags();
  // The setup transaction may already have woken the owner, so the count is compared with this
  // value, not with zero.
  const int before = owner_.wakeUps.load();
  Apply({}, true);
  EXPECT_EQ(owner_.wakeUps.load(), before);
  EXPECT_EQ(cache_->GetFlags(), kIdsFullPush);
  EXPECT_FALSE(cache_->idsStatus);
  EXPECT_FALSE(cache_->oversubscription);
  // The barrier outlives the reset, unlike the status and the oversubscription toggle, which fall
  // back to false.
  EXPECT_EQ(cache_->GetBarrier(), 4u);
  // The barrier placed after the unknown type 77 shows that the record is passed over without
  // failing the transaction: the value moves from 4 to 6.
  Apply({test::IdsRecord(77, 1, 1, db::BarrierMsg()), IdsBarrierRecord(6)});
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_BAD_CAIRNDB_OBJECT", "unexpected cairndb object type 77"));
  EXPECT_EQ(cache_->GetBarrier(), 6u);
}

}  // namespace
}  // namespace Havlo
