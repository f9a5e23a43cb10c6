// The object cache build: validation first, containers, IP-reputation chunks, sections placed
// by category or bucket, rules into their sections, the switch-port map; failures and what the
// cache keeps after them; the chunk marks of a pass; the rule sets of a vif.
#include <gtest/gtest.h>

#include "dfw/DfwCache.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/MsgCacheFixture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::DbContainer;
using test::DbId;
using test::DbRelation;
using test::DbRule;
using test::DbSection;
using test::FwRecord;

CairnDBUpdateMsg Span(std::initializer_list<std::tuple<const char*, uint32_t, uint32_t>> buckets,
                      std::initializer_list<std::tuple<uint32_t, uint32_t, uint32_t>> categories) {
  db::ConfigSpanMsg span = test::DbSpan(1, {});
  for (const auto& [name, start, end] : buckets) {
    auto* b = span.add_category_buckets();
    b->set_name(name);
    b->set_start(start);
    b->set_end(end);
  }
  for (const auto& [id, bucket, priority] : categories) {
    auto* c = span.add_categories();
    c->set_name("category");
    c->set_category_id(id);
    c->set_bucket(bucket);
    c->set_priority(priority);
  }
  return FwRecord(32, 901, span);
}

db::RuleSectionMsg SectionOfCategory(uint64_t id, uint32_t category, uint32_t type = 0) {
  db::RuleSectionMsg s = DbSection(id, 10, type);
  s.set_category_id(category);
  return s;
}

class DfwCacheBuildTest : public test::MsgCacheFixture {
 protected:
  bool Build() {
    xal::LockGuard lock(mutex_);
    return objects_->BuildFromMessageCache(*cache_);
  }
  const DfwSection* SectionOf(uint64_t id) {
    for (const auto& s : objects_->ruleSetBuilder->sections())
      if (DfwContainerIdLow(s->id) == id) return s.get();
    return nullptr;
  }
  boost::intrusive_ptr<DfwCache> objects_{new DfwCache(owner_.get())};
};

TEST_F(DfwCacheBuildTest, EmptyTablesBuild) {
  EXPECT_TRUE(Build());
  EXPECT_TRUE(logs_.Contains("dfw: build dfw object cache (0, 0, 0, 0)\n"));
  EXPECT_TRUE(logs_.Contains("dfw: build dfw object cache succeed\n"));
  EXPECT_TRUE(objects_->containerCache->containers().empty());
  EXPECT_TRUE(objects_->ruleSetBuilder->sections().empty());
  EXPECT_TRUE(objects_->lspContainerMap->lsps().empty());
}

TEST_F(DfwCacheBuildTest, SectionsByCategoryOrBucket) {
  Deliver({Span({}, {{4, 1, 2}}), FwRecord(30, 3, SectionOfCategory(3, 4)), FwRecord(30, 5, SectionOfCategory(5, 9)),
           FwRecord(30, 6, SectionOfCategory(6, 4, 4))});
  ASSERT_TRUE(Build());
  EXPECT_EQ(SectionOf(3)->categoryPriority, 2u);
  EXPECT_EQ(SectionOf(3)->bucket, 1);
  EXPECT_EQ(SectionOf(5)->bucket, 0);
  EXPECT_TRUE(logs_.Contains("dfw: No category found connected to section: " + DfwUuidToString(0, 5)));
  EXPECT_EQ(SectionOf(6)->categoryPriority, 0u);  // a service-insertion section: no look-up
  EXPECT_TRUE(logs_.Contains("dfw: Non-DFW section found, build default section: " + DfwUuidToString(0, 6)));

  Deliver({Span({{"src1", 0, 9}, {"dest1", 10, 19}}, {})});
  ASSERT_FALSE(cache_->buckets.empty());
  logs_.Clear();
  ASSERT_TRUE(Build());
  EXPECT_TRUE(logs_.Contains("dfw: build dfw object cache (3, 0, 0, 0 0)\n"));  // the bucket form
  EXPECT_EQ(SectionOf(3)->bucketName, "src1");
  EXPECT_EQ(SectionOf(5)->bucketName, "src1");  // category 9: the first bucket holds it
  Deliver({FwRecord(30, 7, SectionOfCategory(7, 30)), FwRecord(30, 8, SectionOfCategory(8, 10))});
  ASSERT_TRUE(Build());
  EXPECT_EQ(SectionOf(8)->bucketName, "dest1");
  EXPECT_EQ(SectionOf(7)->bucketName, "");
  EXPECT_TRUE(logs_.Contains("dfw: No corresponding bucket found, build default section: " + DfwUuidToString(0, 7)));
}

TEST_F(DfwCacheBuildTest, RulesGoToTheirSections) {
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 1, DbRule(1, 7, 3)), FwRecord(29, 2, DbRule(2, 8, 3)),
           FwRecord(31, 4, DbContainer(4)), FwRecord(130, 6, DbRelation(6, {4}))});
  ASSERT_TRUE(Build());
  ASSERT_NE(SectionOf(3), nullptr);
  EXPECT_EQ(SectionOf(3)->rules.size(), 2u);
  EXPECT_EQ(objects_->lspContainerMap->lsps().size(), 1u);
  // A rule whose section is not stored fails the validation before anything is rebuilt.
  Deliver({FwRecord(29, 9, DbRule(9, 9, 99))});
  EXPECT_FALSE(Build());
  EXPECT_EQ(owner_->Statuses().back().code, 1000u);
  EXPECT_EQ(SectionOf(3)->rules.size(), 2u);  // the previous build stays
}

// Mended: every chunk of a pass is built, also those after a removed one, and a removed one
// only notes that the kernel's chunks must go; the marks are reset only after a build that
// succeeded.
TEST_F(DfwCacheBuildTest, ChunksOfAPass) {
  using test::ChunkRecord;
  for (bool bucketForm : {false, true}) {
    SCOPED_TRACE(bucketForm ? "bucket form" : "category form");
    boost::intrusive_ptr<DfwMsgCache> msgs(new DfwMsgCache(&mutex_, owner_.get()));
    boost::intrusive_ptr<DfwCache> objects(new DfwCache(owner_.get()));
    std::list<CairnDBUpdateMsg> first{ChunkRecord(1), ChunkRecord(2), ChunkRecord(3)};
    if (bucketForm) first.push_back(Span({{"src1", 0, 9}, {"dest1", 10, 19}}, {}));
    msgs->UpdateDesiredState(first, false);
    ASSERT_TRUE(objects->BuildFromMessageCache(*msgs));
    for (auto& [id, chunk] : objects->ipRepChunkList->chunks()) chunk->ApplyUpdate();  // handed to the kernel
    // The removed chunk comes first in the table: the two after it are built all the same.
    std::list<CairnDBUpdateMsg> second{ChunkRecord(1, OPERATION_DELETE), ChunkRecord(2, OPERATION_UPDATE, 4),
                                       ChunkRecord(3, OPERATION_UPDATE, 4)};
    msgs->UpdateDesiredState(second, false);
    ASSERT_TRUE(objects->BuildFromMessageCache(*msgs));
    EXPECT_TRUE(objects->ipRepChunksRemoved);
    const auto& chunks = objects->ipRepChunkList->chunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_TRUE(chunks.at(DfwMakeContainerId(0, 1))->removed);
    for (uint64_t id : {2, 3}) {
      EXPECT_EQ(chunks.at(DfwMakeContainerId(0, id))->bucket, 4u) << id;
      EXPECT_EQ(chunks.at(DfwMakeContainerId(0, id))->pending, 1u) << id;
    }
    EXPECT_FALSE(msgs->chunkMarksPending);
  }
  // A batch that only removes a chunk resets its mark too: the next build does not meet it.
  {
    boost::intrusive_ptr<DfwMsgCache> msgs(new DfwMsgCache(&mutex_, owner_.get()));
    boost::intrusive_ptr<DfwCache> objects(new DfwCache(owner_.get()));
    std::list<CairnDBUpdateMsg> add{ChunkRecord(1), ChunkRecord(2)}, remove{ChunkRecord(1, OPERATION_DELETE)};
    msgs->UpdateDesiredState(add, false);
    ASSERT_TRUE(objects->BuildFromMessageCache(*msgs));
    msgs->UpdateDesiredState(remove, false);
    EXPECT_TRUE(msgs->chunkMarksPending);
    ASSERT_TRUE(objects->BuildFromMessageCache(*msgs));
    EXPECT_EQ(msgs->ipRepChunks[DfwUuidToString(0, 1)].mark, 0);
    objects->ipRepChunksRemoved = false;  // as a destroy list that took effect leaves it
    ASSERT_TRUE(objects->BuildFromMessageCache(*msgs));
    EXPECT_FALSE(objects->ipRepChunksRemoved);
  }
  // A build that fails keeps the marks, so the next one builds the same chunks.
  Deliver({ChunkRecord(5), FwRecord(29, 9, DbRule(9, 9, 99))});
  EXPECT_FALSE(Build());
  EXPECT_TRUE(cache_->chunkMarksPending);
  EXPECT_EQ(cache_->ipRepChunks[DfwUuidToString(0, 5)].mark, 1);
  Deliver({FwRecord(29, 9, DbRule(9, 9, 99), OPERATION_DELETE)});
  ASSERT_TRUE(Build());
  EXPECT_EQ(objects_->ipRepChunkList->chunks().count(DfwMakeContainerId(0, 5)), 1u);
  EXPECT_FALSE(cache_->chunkMarksPending);
}

TEST_F(DfwCacheBuildTest, FailuresAndWhatTheCacheKeeps) {
  Deliver({FwRecord(31, 4, DbContainer(4)), FwRecord(130, 6, DbRelation(6, {4}))});
  ASSERT_TRUE(Build());
  // A container the library refuses: status 1102 before the error record; the switch-port map
  // keeps the previous build's content.
  db::ContainerMsg refused = DbContainer(5);
  refused.add_key_values()->set_key("APP_ID");
  refused.mutable_key_values(0)->mutable_value()->set_number(3);  // a text key without text
  Deliver({FwRecord(31, 5, refused), FwRecord(130, 7, DbRelation(7, {5}))});
  logs_.Clear();
  EXPECT_FALSE(Build());
  ASSERT_FALSE(owner_->Statuses().empty());
  EXPECT_EQ(owner_->Statuses().back().code, 1102u);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01158", "dfw: build DfwCache failed: DFW exception ret code: 1, error: APP_ID."));
  EXPECT_EQ(objects_->lspContainerMap->lsps().size(), 1u);
  // A schedule the normalisation cannot read: any other exception.
  db::ContextProfileMsg badDate;
  *badDate.mutable_id() = DbId(5);
  for (const auto& [key, value] : {std::pair("WEEKDAY", "MONDAY"), std::pair("START_TIME", "2/30/2024,1:0"),
                                   std::pair("END_TIME", "3/1/2024,1:0"), std::pair("TIME_ZONE", "LOCAL")}) {
    auto* a = badDate.add_attributes();
    a->set_key(key);
    a->add_values()->set_text(value);
  }
  Deliver({FwRecord(129, 5, badDate)});
  logs_.Clear();
  EXPECT_FALSE(Build());
  EXPECT_EQ(owner_->Statuses().back().code, 1102u);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01158", "dfw: build DfwCache failed: unknown issue.\n"));
  // A validation failure leaves the previous build readable.
  db::ContainerMsg invalid = DbContainer(5);
  invalid.add_key_values()->set_key("WEEKDAY");
  invalid.mutable_key_values(0)->mutable_value()->set_text("Monday");
  Deliver({FwRecord(31, 5, invalid)});
  logs_.Clear();
  EXPECT_FALSE(Build());
  EXPECT_TRUE(logs_.Contains("dfw: validate DfwMsgCache failed\n"));
  EXPECT_EQ(owner_->Statuses().back().code, 1000u);
}

bool CountSections(DfwRuleList, const std::string&, void* context) {
  ++*static_cast<int*>(context);
  return true;
}

TEST_F(DfwCacheBuildTest, RuleSetsOfAVif) {
  Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 1, DbRule(1, 7, 3))});
  ASSERT_TRUE(Build());
  int sections = 0;
  EXPECT_FALSE(objects_->GetRuleSets("vif-1", {&CountSections, &sections}));  // no filter
  owner_->filters.Set("vif-1", RULE_COMPONENT_DFW, DfwUuidToString(0, 6));
  EXPECT_TRUE(objects_->GetRuleSets("vif-1", {&CountSections, &sections}));
  EXPECT_EQ(sections, 1);
}

}  // namespace
}  // namespace Havlo
