// The firewall message cache: its model (takes, marks, clearing) and the update of one
// transaction (collection, span hand-off, no-change test, removals and additions, change
// sets, generation number), with the faults mended in it.
#include <gtest/gtest.h>

#include "dfw/DfwText.h"
#include "tests/support/dfw/MsgCacheFixture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
namespace fw = ostrad::xal::firewall;
using test::DbContainer;
using test::DbId;
using test::DbRelation;
using test::DbRule;
using test::DbSection;
using test::DbSpan;
using test::FwRecord;

// Text form of the object id 1, under which the rules table files DbRule(1, ...). It differs from
// the rule number 7 that the log messages print.
const std::string kRule1 = DfwUuidToString(0, 1);

// Tests push batches of database records through Deliver and then read the cache's tables, marks
// and masks directly. State carries over from one Deliver to the next within a test, so a test
// that checks the effect of a single batch first drains what earlier batches left behind.
class DfwMsgCacheTest : public test::MsgCacheFixture {
 protected:
  // A batch that leaves the change sets collecting (not every port rebuilt).
  void TakeAll() {
    // Both takes are needed. TakeUpdateFlags empties the change mask, while TakeChangedSets ends
    // the rebuild-every-port state in which a fresh cache starts. The two sets just receive the
    // result and are dropped.
    std::set<std::string> lsps, containers;
    cache_->TakeUpdateFlags();
    cache_->TakeChangedSets(lsps, containers);
  }
  // An IP-reputation chunk whose record id and body id are both built from lo, so
  // DfwUuidToString(0, lo) is its key in ipRepChunks. A delete carries the same full body as an
  // update.
  CairnDBUpdateMsg Chunk(uint64_t lo, uint32_t operation = OPERATION_UPDATE) {
    db::IpReputationConfigMsg chunk;
    *chunk.mutable_id() = DbId(lo);
    chunk.set_data("d");
    return FwRecord(221, lo, chunk, operation);
  }
};

TEST_F(DfwMsgCacheTest, AFreshCacheAndItsTakes) {
  // The sets start with an entry so that the checks below show a take replacing their content, not
  // adding to it.
  std::set<std::string> lsps{"x"}, containers{"y"};
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0u);
  // True tells the caller to rebuild every port, so the two sets come back empty. The take also
  // ends that state, which is why the second call returns false with nothing delivered in between.
  EXPECT_TRUE(cache_->TakeChangedSets(lsps, containers));
  EXPECT_TRUE(lsps.empty());
  EXPECT_TRUE(containers.empty());
  EXPECT_FALSE(cache_->TakeChangedSets(lsps, containers));
  EXPECT_EQ(cache_->featureFlags, 0x1u);
  EXPECT_EQ(cache_->globalSettings, DfwGlobalSettings({true, true, false, 0, 0}));
  Deliver({FwRecord(30, 3, DbSection(3, 10))});
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0x001u);
  // Reading the mask clears it: the section raised 0x001 once, and the second take finds 0.
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0u);
  // One batch gives one notification to the owner; the takes themselves add none.
  EXPECT_EQ(owner_->notifications.load(), 1);
  const auto counters = cache_->Counters();
  ASSERT_EQ(counters.size(), 8u);
  // The counters come as an ordered list of C-string names with values, so both the position and
  // the name are checked. The single section batch has moved the first counter to 1.
  EXPECT_STREQ(counters[0].first, "dfw update counter");
  EXPECT_EQ(counters[0].second, 1u);
  EXPECT_STREQ(counters[4].first, "macset optimization mode update counter");
}

// Chunk marks record what is still to be passed on: 1 for added, 2 for removed, 0 for settled. A
// reset sets the marks to 0 and releases the message of an added chunk, but it erases no entry and
// leaves a removed chunk its message.
TEST_F(DfwMsgCacheTest, ResetUpdateMarksKeepsEveryEntry) {
  Deliver({Chunk(1)});
  EXPECT_TRUE(cache_->chunkMarksPending);
  cache_->ResetUpdateMarks();               // 1: mark 0, message released
  Deliver({Chunk(2), Chunk(3)});            // marks 1
  // Chunk 3 is added and then deleted with no reset in between, so its message has not been
  // released when the delete marks it.
  Deliver({Chunk(3, OPERATION_DELETE)});  // 3: mark 2, message kept
  // The size is asserted before the lookups because operator[] on a map would quietly create a
  // missing entry with default values.
  ASSERT_EQ(cache_->ipRepChunks.size(), 3u);
  const std::string k1 = DfwUuidToString(0, 1), k2 = DfwUuidToString(0, 2), k3 = DfwUuidToString(0, 3);
  EXPECT_EQ(cache_->ipRepChunks[k1].mark, 0);
  EXPECT_EQ(cache_->ipRepChunks[k2].mark, 1);
  EXPECT_EQ(cache_->ipRepChunks[k3].mark, 2);
  EXPECT_EQ(cache_->ipRepChunks[k1].msg, nullptr);
  // Now k2 goes from 1 to 0 and loses its message, k3 goes from 2 to 0 and keeps it, and k1 stays
  // as it was.
  cache_->ResetUpdateMarks();
  EXPECT_FALSE(cache_->chunkMarksPending);
  ASSERT_EQ(cache_->ipRepChunks.size(), 3u);
  for (const auto& [key, entry] : cache_->ipRepChunks) EXPECT_EQ(entry.mark, 0) << key;
  EXPECT_EQ(cache_->ipRepChunks[k2].msg, nullptr);
  EXPECT_NE(cache_->ipRepChunks[k3].msg, nullptr);  // a removed chunk keeps its message
}

TEST_F(DfwMsgCacheTest, ClearObjectsKeepsRelationsAndCategoryTables) {
  // Category names and ids arrive inside a span record, not as records of their own, so a span is
  // needed to fill the categories table.
  db::ConfigSpanMsg span = DbSpan(1, {});
  auto* c = span.add_categories();
  c->set_name("Emergency");
  c->set_category_id(4);
  // One record for each table looked at below, so that an empty table afterwards is the work of
  // ClearObjects.
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(31, 4, DbContainer(4)), FwRecord(29, 1, DbRule(1, 7, 3)),
           Chunk(5), FwRecord(130, 6, DbRelation(6, {4})), FwRecord(32, 901, span)});
  cache_->ClearObjects();
  EXPECT_TRUE(cache_->sections.empty());
  EXPECT_TRUE(cache_->containers.empty());
  EXPECT_TRUE(cache_->rules.empty());
  EXPECT_TRUE(cache_->ipRepChunks.empty());
  // Relation 6 still names container 4, although that container has just been dropped.
  EXPECT_EQ(cache_->lspGroupRelations.size(), 1u);
  EXPECT_EQ(cache_->categories.size(), 1u);
  EXPECT_TRUE(cache_->_all_lsp);
}

// A delete and an add of the same object in one batch count as an update, whichever comes first in
// the list. The stored object ends with the added body, and the delete is logged and ignored.
TEST_F(DfwMsgCacheTest, AnUpdateThatArrivesAsDeleteAndAdd) {
  db::RuleMsg old = DbRule(1, 7, 3), now = DbRule(1, 7, 3);
  now.set_priority(99);
  Deliver({FwRecord(29, 1, old)});
  // The new body stands before the delete on purpose. Applied strictly in list order, the batch
  // would leave no rule behind.
  Deliver({FwRecord(29, 1, now), FwRecord(29, 1, old, OPERATION_DELETE)});
  EXPECT_TRUE(logs_.Contains("dfw: ignore deleting rule for update case: id 7\n"));
  ASSERT_EQ(cache_->rules.count(kRule1), 1u);
  // Priority 99 is set only in the new body, so it shows that the entry was replaced and not
  // merely left alone.
  EXPECT_EQ(cache_->rules[kRule1]->rule().priority(), 99u);
  // A chunk deleted and added in one batch stays with its addition.
  Deliver({Chunk(2, OPERATION_DELETE), Chunk(2)});
  EXPECT_EQ(cache_->ipRepChunks[DfwUuidToString(0, 2)].mark, 1);
  Deliver({Chunk(2, OPERATION_DELETE)});
  // With no addition beside it the delete takes effect. No reset has run since chunk 2 was added,
  // so the message is still there.
  EXPECT_EQ(cache_->ipRepChunks[DfwUuidToString(0, 2)].mark, 2);
  EXPECT_NE(cache_->ipRepChunks[DfwUuidToString(0, 2)].msg, nullptr);
}

// Deleting an unknown object is logged but still counts as a firewall change: the batch raises
// 0x001 and moves the update counter.
TEST_F(DfwMsgCacheTest, RemovalsOfObjectsNotStored) {
  struct Case {
    CairnDBUpdateMsg record;
    const char* log;
  } cases[] = {
      {FwRecord(30, 3, DbSection(3, 10), OPERATION_DELETE), "dfw: DfwMsgCache: no section to delete, no uuid match\n"},
      {FwRecord(29, 1, DbRule(1, 7, 3), OPERATION_DELETE), "dfw: DfwMsgCache: no rule to delete, no uuid match\n"},
      {FwRecord(31, 4, DbContainer(4), OPERATION_DELETE),
       "dfw: DfwMsgCache: no container to delete, no uuid match\n"},
      {Chunk(5, OPERATION_DELETE), "dfw: DfwMsgCache: no ip rep chunk to delete, no uuid match\n"},
      {FwRecord(130, 6, DbRelation(6, {4}), OPERATION_DELETE),
       "dfw: DfwMsgCache: no lsp group relation to delete, uuid: 00000000-0000-0000-0000-000000000006\n"},
  };
  // The fixture's cache is fresh, so after the five deliveries the counter must have gone through
  // 1, 2, 3, 4 and 5.
  uint64_t counter = 0;
  for (const Case& c : cases) {
    // One record per batch ties the log line, the flag and the counter step to that record.
    Deliver({c.record});
    EXPECT_TRUE(logs_.Contains(c.log)) << c.log;
    EXPECT_EQ(cache_->TakeUpdateFlags(), 0x001u) << c.log;
    EXPECT_EQ(cache_->dfwUpdateCounter, ++counter);
  }
  // A failed removal must not leave an entry behind, such as a chunk created just to carry mark 2.
  EXPECT_TRUE(cache_->rules.empty() && cache_->sections.empty() && cache_->ipRepChunks.empty());
}

// Records are converted before anything is stored. If an update cannot be converted, the whole
// batch is dropped: no table, mask, span call or notification shows a trace of it.
TEST_F(DfwMsgCacheTest, AConversionFailureInAnUpdateFailsTheWholeBatch) {
  db::RuleMsg bad = DbRule(2, 8, 3);
  // A rule without a section id cannot be converted, which is what makes this record fail.
  bad.clear_section_id();
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 2, bad), FwRecord(31, 4, DbContainer(4))});
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01105", "dfw: Failed to update DfwMsgCache, prepare failure\n"));
  // The section stands before the bad rule in the list, yet it is not stored, so there is no
  // partial update.
  EXPECT_TRUE(cache_->sections.empty());
  EXPECT_EQ(cache_->changeMask, 0u);
  EXPECT_EQ(owner_->notifications.load(), 0);
  EXPECT_TRUE(owner_->spans.Calls().empty());
  // In a delete the same failure skips only its record.
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 2, bad, OPERATION_DELETE)});
  // The section delivered beside the failing delete is stored, and the owner is notified for the
  // first time in this test.
  EXPECT_EQ(cache_->sections.size(), 1u);
  EXPECT_EQ(owner_->notifications.load(), 1);
}

// Span 1 concerns dfw and span 3 concerns si; both are handed to the owner. A dfw span also counts
// as a firewall change, while an si span on its own raises no flag and sends no notification.
TEST_F(DfwMsgCacheTest, SpansAreHandedOffAndAnSiSpanAloneChangesNothing) {
  Deliver({FwRecord(32, 903, DbSpan(3, {"v1"}))});
  // No enable call appears, because si was already enabled. The switch is reported when it
  // changes, the exclude list when a span arrives.
  EXPECT_EQ(owner_->spans.Calls(), (std::vector<std::string>{"exclude si {v1}"}));
  EXPECT_TRUE(logs_.Contains("dfw: No config apart from config span, do nothing\n"));
  EXPECT_EQ(cache_->changeMask, 0u);
  EXPECT_EQ(owner_->notifications.load(), 0);

  // The recorder adds to its list, so it is emptied before each delivery whose calls are compared
  // in full.
  owner_->spans.Clear();
  Deliver({FwRecord(32, 901, DbSpan(1, {"v2", "v3"}, true)), FwRecord(32, 903, DbSpan(3, {}, true))});
  // For each of the two, the switch comes before its exclude list. The order is part of the
  // expectation, since the vectors are compared element by element.
  EXPECT_EQ(owner_->spans.Calls(),
            (std::vector<std::string>{"disable dfw", "exclude dfw {v2,v3}", "disable si", "exclude si {}"}));
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0x001u);  // a dfw span is a firewall change
  EXPECT_TRUE(cache_->dfwSpanDisabled && cache_->siSpanDisabled);

  // Removals and invalid spans are ignored; a full sync without spans enables both again.
  owner_->spans.Clear();
  // The first record is a delete. The second is an update for span 2, which is neither of the two
  // kinds handed on.
  Deliver({FwRecord(32, 901, DbSpan(1, {"v9"}), OPERATION_DELETE), FwRecord(32, 902, DbSpan(2, {"v9"}))});
  EXPECT_TRUE(owner_->spans.Calls().empty());
  // In a full sync an absent span means its default: enabled, with an empty exclude list. Both
  // were disabled above, so both enable calls appear.
  Deliver({}, true);
  EXPECT_EQ(owner_->spans.Calls(),
            (std::vector<std::string>{"enable dfw", "exclude dfw {}", "enable si", "exclude si {}"}));
}

// Mended: the chunks a full sync does not carry again are marked removed, as a delete marks
// them, so that the kernel loses them too; those it carries are added again.
TEST_F(DfwMsgCacheTest, AFullSyncReplacesTheObjectsButKeepsRelations) {
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(31, 4, DbContainer(4)), Chunk(5), Chunk(8),
           FwRecord(130, 6, DbRelation(6, {4}))});
  // Ends the fresh cache's rebuild-every-port state, so that _all_lsp being true below is due to
  // the full sync.
  TakeAll();
  // Settles chunks 5 and 8 at mark 0 and releases their messages, as if they had already been
  // passed on.
  cache_->ResetUpdateMarks();
  owner_->spans.Clear();
  // The sync carries two rules and chunk 8. It leaves out section 3, container 4, chunk 5 and
  // relation 6, and these fare differently below.
  Deliver({FwRecord(29, 1, DbRule(1, 7, 3)), FwRecord(29, 2, DbRule(2, 8, 3)), Chunk(8)}, true);
  // The mask is compared as a whole, so a missing bit and an extra bit both fail.
  EXPECT_EQ(cache_->TakeUpdateFlags(), 0x481u);
  EXPECT_TRUE(cache_->sections.empty());
  EXPECT_TRUE(cache_->containers.empty());
  ASSERT_EQ(cache_->ipRepChunks.size(), 2u);
  // Chunk 5 stays in the table with mark 2, whereas section 3 and container 4 are simply gone. Its
  // message is null because the reset above had released it.
  EXPECT_EQ(cache_->ipRepChunks[DfwUuidToString(0, 5)].mark, 2);
  EXPECT_EQ(cache_->ipRepChunks[DfwUuidToString(0, 5)].msg, nullptr);
  // Chunk 8 was stored and settled before, but being carried again makes it an addition, with mark
  // 1.
  EXPECT_EQ(cache_->ipRepChunks[DfwUuidToString(0, 8)].mark, 1);
  EXPECT_TRUE(cache_->chunkMarksPending);
  EXPECT_EQ(cache_->rules.size(), 2u);
  // Relation 6 was not in the sync and still survives it.
  EXPECT_EQ(cache_->lspGroupRelations.size(), 1u);
  EXPECT_TRUE(cache_->_all_lsp);
  EXPECT_EQ(owner_->spans.Calls(), (std::vector<std::string>{"exclude dfw {}", "exclude si {}"}));
}

// While a batch holds just containers and relations, the cache notes which ones changed so that
// fewer ports need rebuilding. A wider change sets _all_lsp and empties both sets, since a full
// rebuild covers them.
TEST_F(DfwMsgCacheTest, ChangeSetsCollectWhileOnlyContainersAndRelationsChange) {
  Deliver({FwRecord(31, 4, DbContainer(4))});
  TakeAll();
  // Container 5 was never stored, yet its delete puts it in the changed set. Relation 6 goes into
  // the port set under its own id, not under that of its member 4.
  Deliver({FwRecord(31, 4, DbContainer(4)), FwRecord(31, 5, DbContainer(5), OPERATION_DELETE),
           FwRecord(130, 6, DbRelation(6, {4}))});
  EXPECT_FALSE(cache_->_all_lsp);
  EXPECT_EQ(cache_->changedContainers, (std::set<std::string>{DfwUuidToString(0, 4), DfwUuidToString(0, 5)}));
  EXPECT_EQ(cache_->changedLsps, (std::set<std::string>{DfwUuidToString(0, 6)}));
  // A section in the batch rebuilds every port instead.
  Deliver({FwRecord(31, 7, DbContainer(7)), FwRecord(30, 3, DbSection(3, 10))});
  EXPECT_TRUE(cache_->_all_lsp);
  // This also drops containers 4 and 5, collected by the batch before.
  EXPECT_TRUE(cache_->changedContainers.empty());
  EXPECT_TRUE(cache_->changedLsps.empty());
  // So does a container whose address list becomes non-empty, or whose exclude list empties.
  db::ContainerMsg withAddress = DbContainer(4);
  // 0x0a000001 is 10.0.0.1. Container 4 had no address before, and the step from none to one is
  // what the first case checks.
  withAddress.add_ip_addresses()->set_ipv4(0x0a000001);
  db::ContainerMsg withExclude = withAddress;
  withExclude.add_exclude_addresses()->set_ipv4(0x0a000002);
  struct Case {
    db::ContainerMsg before, after;
    const char* log;
  } cases[] = {{DbContainer(4), withAddress, "dfw: setting _all_lsp true due to container uuid: "},
               {withExclude, withAddress, "dfw: Setting _all_lsp to true due to malicious containeruuid: "}};
  for (const Case& c : cases) {
    // The earlier form is stored and its effects are drained, so that the second delivery is
    // compared with it and is the sole cause of _all_lsp.
    Deliver({FwRecord(31, 4, c.before)});
    TakeAll();
    Deliver({FwRecord(31, 4, c.after)});
    EXPECT_TRUE(cache_->_all_lsp) << c.log;
    EXPECT_TRUE(cache_->changedContainers.empty()) << c.log;
    EXPECT_TRUE(logs_.Contains(std::string(c.log) + DfwUuidToString(0, 4) + "\n")) << c.log;
  }
}

TEST_F(DfwMsgCacheTest, RelationsOfSwitchPortsOnly) {
  // The first record is a relation of another entity kind. The second has a body of one byte 0xff,
  // which is an unfinished varint and so cannot be parsed. Both are logged and skipped.
  Deliver({FwRecord(130, 6, DbRelation(6, {4}, 2)), CairnDBUpdateMsg(130, DbId(7).SerializeAsString(), 1, 0, "\xff")});
  EXPECT_TRUE(logs_.Contains("dfw: ignore non lsp entity group relation msg\n"));
  EXPECT_TRUE(logs_.Contains("dfw: faild to pasrse an entity group relation msg\n"));
  EXPECT_TRUE(cache_->lspGroupRelations.empty());
  Deliver({FwRecord(130, 6, DbRelation(6, {4, 5}))});
  ASSERT_EQ(cache_->lspGroupRelations.count(DfwUuidToString(0, 6)), 1u);
  EXPECT_EQ(cache_->lspGroupRelations[DfwUuidToString(0, 6)]->members_size(), 2);
  Deliver({FwRecord(130, 6, DbRelation(6, {4, 5}), OPERATION_DELETE)});
  EXPECT_TRUE(cache_->lspGroupRelations.empty());
  Deliver({CairnDBUpdateMsg(77, "", 1, 0, "")});
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01154", "dfw: unexpected cairndb object type 77\n"));
}

// A layer-3 rule of section 3 naming the profile 40.
CairnDBUpdateMsg RuleWithProfile(uint64_t lo, uint32_t id) {
  // lo is the object id the rule is stored under, id is the rule number.
  db::RuleMsg rule = DbRule(lo, id, 3);
  *rule.add_context_profiles() = DbId(40);
  return FwRecord(29, lo, rule);
}

// Context profiles are stored in the containers table, and lastModified is the stamp that the
// generation test watches.
CairnDBUpdateMsg Profile(uint64_t lo, uint64_t lastModified) {
  db::ContextProfileMsg profile;
  *profile.mutable_id() = DbId(lo);
  profile.set_last_modified_time(lastModified);
  auto* a = profile.add_attributes();
  a->set_key("APP_ID");
  a->add_values()->set_text("web");
  return FwRecord(129, lo, profile);
}

// A layer-3 rule that names a stored profile stamps it with the generation number. With generation
// 7, the newest container time 9 is higher and becomes the generation. With generation 12, 9 is
// lower, so the number goes up by one to 13 and mask bit 0x200 is raised.
TEST_F(DfwMsgCacheTest, GenerationNumberAndProfileStamps) {
  struct Case {
    uint64_t generation;
    uint64_t profileModified;  // after the batch
    uint64_t generationAfter;
    bool raised;  // mask bit 0x200
  } cases[] = {{7, 9, 9, false}, {12, 13, 13, true}};
  for (const Case& c : cases) {
    // Each case gets a cache of its own, so neither the generation nor the stamp of the first case
    // reaches the second.
    boost::intrusive_ptr<DfwMsgCache> cache(new DfwMsgCache(&mutex_, owner_.get()));
    // The profile is stored in an earlier batch with time 1. A later stamp must therefore come
    // from the rule naming it, not from a profile record.
    std::list<CairnDBUpdateMsg> profile{Profile(40, 1)};
    cache->UpdateDesiredState(profile, false);
    cache->generationNumber = c.generation;
    // Drains the flags of the profile batch, so that bit 0x200 is judged on the second batch
    // alone.
    cache->TakeUpdateFlags();
    // The containers carry the modification times 5 and 9; the higher one counts.
    std::list<CairnDBUpdateMsg> batch{FwRecord(31, 5, DbContainer(5, 5)), FwRecord(31, 6, DbContainer(6, 9)),
                                      RuleWithProfile(1, 7)};
    cache->UpdateDesiredState(batch, false);
    EXPECT_EQ(cache->generationNumber, c.generationAfter);
    EXPECT_EQ(cache->containers[DfwUuidToString(0, 40)]->container().last_modified_time(), c.profileModified);
    EXPECT_EQ((cache->TakeUpdateFlags() & 0x200) != 0, c.raised) << c.generation;
  }
  // A full sync stamps nothing; a layer-2 rule neither.
  Deliver({Profile(40, 1)});
  cache_->generationNumber = 20;
  db::RuleMsg layer2 = DbRule(2, 8, 3);
  // Apart from its type the rule is like the one above and names the same profile, yet the stamp
  // stays 1 and the generation stays 20.
  layer2.set_type(db::RULE_TYPE_LAYER2);
  *layer2.add_context_profiles() = DbId(40);
  Deliver({FwRecord(29, 2, layer2)});
  EXPECT_EQ(cache_->containers[DfwUuidToString(0, 40)]->container().last_modified_time(), 1u);
  EXPECT_EQ(cache_->generationNumber, 20u);
}

// Mended: an update that makes a stored rule or context profile one the firewall does not
// enforce removes the stored one, as its delete would; one never stored is still ignored.
TEST_F(DfwMsgCacheTest, AnObjectNoLongerForTheFirewallLeavesTheCache) {
  // Same object id and number as the stored rule; the type alone takes it out of the firewall's
  // hands.
  db::RuleMsg idsRule = DbRule(1, 7, 3);
  idsRule.set_type(db::RULE_TYPE_IDS);
  db::ContextProfileMsg idsProfile;
  *idsProfile.mutable_id() = DbId(40);
  auto* a = idsProfile.add_attributes();
  // The attribute key IDS, in place of APP_ID, is what makes this a profile the firewall does not
  // keep.
  a->set_key("IDS");
  a->add_values()->set_text("signatures");
  // The table is held by pointer so that each count reads the cache as it is after the latest
  // delivery. A case ends with its object gone, which lets the third case start again with profile
  // 40.
  struct Case {
    CairnDBUpdateMsg stored, notForFirewall;
    const DfwMsgTable* table;
    std::string key;
  } cases[] = {
      {FwRecord(29, 1, DbRule(1, 7, 3)), FwRecord(29, 1, idsRule), &cache_->rules, kRule1},
      {Profile(40, 1), FwRecord(129, 40, idsProfile), &cache_->containers, DfwUuidToString(0, 40)},
      // The profile is known by the id its body names, whatever the record's object id says.
      {Profile(40, 1), FwRecord(129, 99, idsProfile), &cache_->containers, DfwUuidToString(0, 40)},
  };
  for (const Case& c : cases) {
    Deliver({c.notForFirewall});  // never stored: ignored
    // Ignoring the record means no change at all, unlike a delete of an unknown object, which
    // raises 0x001.
    EXPECT_EQ(cache_->TakeUpdateFlags(), 0u);
    Deliver({c.stored});
    ASSERT_EQ(c.table->count(c.key), 1u);
    cache_->TakeUpdateFlags();
    Deliver({c.notForFirewall});
    EXPECT_EQ(c.table->count(c.key), 0u) << c.key;
    EXPECT_EQ(cache_->TakeUpdateFlags(), 0x001u);
    // Added and turned in one batch: the later record has the last word.
    Deliver({c.stored, c.notForFirewall});
    // Here list order decides, unlike a delete and an add in one batch, where the addition wins in
    // either order.
    EXPECT_EQ(c.table->count(c.key), 0u) << c.key;
  }
}

}  // namespace
}  // namespace Havlo
