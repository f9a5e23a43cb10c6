// Rule sets from the firewall objects of the database: one configuration delivered in two
// orders gives one evaluation order, and the rule set of a port in the library's own terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dfw/DfwText.h"
#include "tests/support/dfw/DatabaseRoad.h"
#include "tests/support/dfw/MsgCacheFixture.h"
#include "tests/support/dfw/TableBuild.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::DbId;
using test::DbRule;
using test::DbSection;
using test::FwRecord;
using xal::cairndb::testing::Transaction;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

// Sections and their rules as ids in evaluation order.
std::vector<std::pair<uint64_t, std::vector<uint32_t>>> Order(const DfwRuleSetBuilder& builder) {
  std::vector<std::pair<uint64_t, std::vector<uint32_t>>> out;
  for (const auto& s : builder.sections()) {
    std::vector<uint32_t> ids;
    for (const DfwRule* r : s->rules) ids.push_back(r->id);
    out.emplace_back(DfwContainerIdLow(s->id), ids);
  }
  return out;
}

using DfwDeliveryOrderTest = test::MsgCacheFixture;

// Mended: the tables are walked in id-text order, so the order of arrival decides nothing.
TEST_F(DfwDeliveryOrderTest, OneConfigurationInTwoOrdersGivesOneOrder) {
  std::vector<CairnDBUpdateMsg> records;
  for (uint64_t s : {21, 22, 23, 24}) records.push_back(FwRecord(30, s, DbSection(s, s < 23 ? 10 : 20)));
  db::ConfigSpanMsg span = test::DbSpan(1, {});
  for (const auto& [id, priority] : {std::pair(1u, 2u), std::pair(2u, 1u)}) {
    auto* c = span.add_categories();
    c->set_name("category");
    c->set_category_id(id);
    c->set_priority(priority);
  }
  records.push_back(FwRecord(32, 901, span));
  for (uint32_t r = 1; r <= 8; ++r) {
    db::RuleMsg rule = DbRule(r, r, 21 + r % 4);
    rule.set_priority(r % 3);  // equal priorities within a section
    records.push_back(FwRecord(29, r, rule));
  }
  std::vector<std::vector<std::pair<uint64_t, std::vector<uint32_t>>>> orders;
  std::mt19937 shuffle(7);
  for (int delivery = 0; delivery < 3; ++delivery) {
    boost::intrusive_ptr<DfwMsgCache> msgs(new DfwMsgCache(&mutex_, owner_.get()));
    std::vector<CairnDBUpdateMsg> shuffled = records;
    std::shuffle(shuffled.begin(), shuffled.end(), shuffle);
    // Half in one transaction, half in the next.
    std::list<CairnDBUpdateMsg> first(shuffled.begin(), shuffled.begin() + 6), second(shuffled.begin() + 6, shuffled.end());
    msgs->UpdateDesiredState(first, false);
    msgs->UpdateDesiredState(second, false);
    DfwContainerCache containers;
    DfwRuleSetBuilder builder(&containers, owner_.get());
    test::BuildFromTables(*msgs, containers, builder);
    orders.push_back(Order(builder));
  }
  EXPECT_EQ(orders[0].size(), 4u);
  EXPECT_EQ(orders[1], orders[0]);
  EXPECT_EQ(orders[2], orders[0]);
}

using DfwRuleSetsRoadTest = test::DfwDatabaseRoad;

TEST_F(DfwRuleSetsRoadTest, ThePortsRuleSetFromTheDatabase) {
  db::ContainerMsg web = test::DbContainer(4);
  web.add_ip_addresses()->set_ipv4(0x0a000001);
  db::ContainerMsg app = test::DbContainer(5);
  app.add_ip_addresses()->set_ipv4(0x0a000002);
  app.add_ip_addresses()->set_ipv4(0x0a000003);
  db::RuleMsg allowWeb = DbRule(1, 10, 3);
  *allowWeb.mutable_source()->add_containers() = DbId(4);
  *allowWeb.mutable_source()->add_containers() = DbId(5);
  auto* https = allowWeb.add_services();
  https->set_protocol(6);
  https->mutable_destination_ports()->add_ranges()->set_start(443);
  db::RuleMsg dropRest = DbRule(2, 20, 3);
  dropRest.set_action(db::RULE_ACTION_DROP);
  dropRest.mutable_destination()->add_ip_addresses()->set_ipv4(0x0a000009);
  db::RuleMsg scoped = DbRule(3, 5, 3);  // applied to another port only
  *scoped.mutable_applied_to()->add_lsps() = DbId(77);
  db::RuleMsg layer2 = DbRule(4, 30, 8);
  layer2.set_type(db::RULE_TYPE_LAYER2);
  Start();
  ASSERT_TRUE(db_.Commit(Transaction()
                             .Put(DbSection(3, 10))
                             .Put(DbSection(8, 5))
                             .Put(web)
                             .Put(app)
                             .Put(allowWeb)
                             .Put(dropRest)
                             .Put(scoped)
                             .Put(layer2)
                             .Put(test::DbRelation(6, {4})))
                  .ok());
  ASSERT_TRUE(WaitForCache([](DfwMsgCache& c) { return c.rules.size() == 4; }));
  DfwContainerCache containers;
  DfwRuleSetBuilder builder(&containers, owner_.get());
  DfwLspContainerMap lsps;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    test::BuildFromTables(*cache_, containers, builder);
    lsps.Build(cache_->lspGroupRelations);
  }
  std::set<DfwContainerId> groups;
  lsps.GetContainerIds(DfwUuidToString(0, 6), groups);
  DfwRuleList rules;
  DfwSetMap addressSets, profiles;
  bool applied = false;
  ASSERT_TRUE(builder.GetRules(DfwUuidToString(0, 6), RULE_COMPONENT_DFW, groups, rules, addressSets, profiles, 0x1,
                               &applied, false, nullptr));
  std::vector<std::string> texts;
  for (const auto* r : rules) texts.push_back(r->toString());
  EXPECT_EQ(texts, (std::vector<std::string>{"rule 30 l2 in allow cat 0 bucket 0",
                                             "rule 10 l3 in allow proto 6 src container rsrc10 cat 0 bucket 0 dport 443",
                                             "rule 20 l3 in drop dst 10.0.0.9/32 cat 0 bucket 0"}));
  EXPECT_FALSE(applied);
  ASSERT_EQ(addressSets.count("rsrc10"), 1u);
  EXPECT_EQ(addressSets.at("rsrc10")->addresses.size(), 3u);
}

}  // namespace
}  // namespace Havlo
