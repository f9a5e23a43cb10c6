// Rule sets from the firewall objects of the database: one configuration delivered in two
// orders gives one evaluation order, and the rule set of a port in the library's own terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dfw/DfwCache.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/DatabaseRoad.h"
#include "tests/support/dfw/MsgCacheFixture.h"
#include "tests/support/dfw/KernelFilters.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::DbId;
using test::DbRule;
using test::DbSection;
using test::FwRecord;
using xal::cairndb::testing::Transaction;

// The namespace-scope initialiser registers the environment before the tests run. GoogleTest takes
// ownership of it, so nothing here deletes the pointer.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

// Sections and their rules as ids in evaluation order.
std::vector<std::pair<uint64_t, std::vector<uint32_t>>> Order(const DfwRuleSetBuilder& builder) {
  std::vector<std::pair<uint64_t, std::vector<uint32_t>>> out;
  for (const auto& s : builder.sections()) {
    std::vector<uint32_t> ids;
    for (const DfwRule* r : s->rules) ids.push_back(r->id);
    // The low half of a section's id is the plain number its record was made with, so expectations
    // can say 21 rather than an id text.
    out.emplace_back(DfwContainerIdLow(s->id), ids);
  }
  return out;
}

using DfwDeliveryOrderTest = test::MsgCacheFixture;

// Mended: the tables are walked in id-text order, so the order of arrival decides nothing. The
// sections are placed by their categories' priorities, a placement that depends on the order
// the sections come in, and the rules of a section share one priority, so they keep the order
// they come in.
TEST_F(DfwDeliveryOrderTest, OneConfigurationInTwoOrdersGivesOneOrder) {
  std::vector<CairnDBUpdateMsg> records;
  struct Section {
    uint64_t id;
    uint32_t category;
    uint64_t priority;
  };
  // Priority alone would order these 23, 22, 24, 21. Section 21 (category 1, priority 20) must
  // still come ahead of 22 (category 2, priority 10), so the result shows whether the categories
  // were applied. Sections 22 and 24 tie on both and are left to their id text.
  for (const Section& s : {Section{21, 1, 20}, Section{22, 2, 10}, Section{23, 1, 5}, Section{24, 2, 10}}) {
    db::RuleSectionMsg section = DbSection(s.id, s.priority);
    section.set_category_id(s.category);
    records.push_back(FwRecord(30, s.id, section));
  }
  db::ConfigSpanMsg span = test::DbSpan(1, {});
  for (uint32_t id : {1u, 2u}) {
    auto* c = span.add_categories();
    c->set_name("category");
    c->set_category_id(id);
    // The category's priority equals its id, so category 1 goes before category 2.
    c->set_priority(id);
  }
  records.push_back(FwRecord(32, 901, span));
  for (uint32_t r = 1; r <= 8; ++r) {
    // The third argument picks the section: 21 + r % 4 sends rule 1 to 22, rule 2 to 23, rule 3 to
    // 24 and rule 4 to 21, then round again for rules 5 to 8. Each section thus holds two rules.
    db::RuleMsg rule = DbRule(r, r, 21 + r % 4);
    rule.set_priority(5);
    records.push_back(FwRecord(29, r, rule));
  }
  const std::vector<std::pair<uint64_t, std::vector<uint32_t>>> expected{
      {23, {2, 6}}, {21, {4, 8}}, {22, {1, 5}}, {24, {3, 7}}};
  // Declared outside the loop so that delivery 3 goes on from the state delivery 2 left instead of
  // repeating its shuffle. The fixed seed lets a failing order be reproduced with the same
  // standard library.
  std::mt19937 shuffle(7);
  for (int delivery = 0; delivery < 4; ++delivery) {
    SCOPED_TRACE(delivery);
    // Each delivery starts with an empty message cache, otherwise records from the previous order
    // would hide a dependence on this one.
    boost::intrusive_ptr<DfwMsgCache> msgs(new DfwMsgCache(&mutex_, owner_.get()));
    std::vector<CairnDBUpdateMsg> shuffled = records;
    if (delivery == 1) std::reverse(shuffled.begin(), shuffled.end());
    if (delivery > 1) std::shuffle(shuffled.begin(), shuffled.end(), shuffle);
    // Half in one transaction, half in the next.
    std::list<CairnDBUpdateMsg> first(shuffled.begin(), shuffled.begin() + 6), second(shuffled.begin() + 6, shuffled.end());
    // The 13 records split into 6 and 7. In the reversed delivery the first transaction holds only
    // rules 8 down to 3, so rules arrive before any section or category exists; the objects are
    // built only once both transactions are in.
    msgs->UpdateDesiredState(first, false);
    msgs->UpdateDesiredState(second, false);
    boost::intrusive_ptr<DfwCache> objects(new DfwCache(owner_.get()));
    ASSERT_TRUE(objects->BuildFromMessageCache(*msgs));
    EXPECT_EQ(Order(*objects->ruleSetBuilder), expected);
  }
}

using DfwRuleSetsRoadTest = test::DfwDatabaseRoad;

// Follows port 6 from the records to its rule texts. The port is placed in container 4 by the
// relation record, section 8 (priority 5) sorts ahead of section 3 (priority 10), and the rule
// applied to port 77 has to be left out.
TEST_F(DfwRuleSetsRoadTest, ThePortsRuleSetFromTheDatabase) {
  db::ContainerMsg web = test::DbContainer(4);
  // Addresses are given as numbers with the first octet highest: 0x0a000001 is 10.0.0.1.
  web.add_ip_addresses()->set_ipv4(0x0a000001);
  db::ContainerMsg app = test::DbContainer(5);
  app.add_ip_addresses()->set_ipv4(0x0a000002);
  app.add_ip_addresses()->set_ipv4(0x0a000003);
  db::RuleMsg allowWeb = DbRule(1, 10, 3);
  *allowWeb.mutable_source()->add_containers() = DbId(4);
  *allowWeb.mutable_source()->add_containers() = DbId(5);
  auto* https = allowWeb.add_services();
  https->set_protocol(6);
  // Only the start of the range is set, and the rule text shows it as the single port 443.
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
  // The commit reaches the cache asynchronously, so the test waits for the counts. The relation is
  // among them because without it the port's group lookup would have nothing to find.
  ASSERT_TRUE(WaitForCache([](DfwMsgCache& c) {
    return c.rules.size() == 4 && c.containers.size() == 2 && c.lspGroupRelations.size() == 1;
  }));
  boost::intrusive_ptr<DfwCache> objects(new DfwCache(owner_.get()));
  {
    // The lock covers the build, which reads the message cache; the queries after this block use
    // only the built objects.
    xal::LockGuard lock(mutex_);
    ASSERT_TRUE(objects->BuildFromMessageCache(*cache_));
  }
  std::set<DfwContainerId> groups;
  objects->lspContainerMap->GetContainerIds(DfwUuidToString(0, 6), groups);
  DfwRuleList rules;
  DfwSetMap addressSets, profiles;
  bool applied = false;
  ASSERT_TRUE(objects->ruleSetBuilder->GetRules(DfwUuidToString(0, 6), RULE_COMPONENT_DFW, groups, rules, addressSets, profiles, 0x1,
                               &applied, false, nullptr));
  std::vector<std::string> texts;
  for (const auto* r : rules) texts.push_back(r->toString());
  EXPECT_EQ(texts, (std::vector<std::string>{"rule 30 l2 in allow cat 0 bucket 0",
                                             "rule 10 l3 in allow proto 6 src container rsrc10 cat 0 bucket 0 dport 443",
                                             "rule 20 l3 in drop dst 10.0.0.9/32 cat 0 bucket 0"}));
  EXPECT_FALSE(applied);
  // The two source containers are merged into one set, named in the rule text as rsrc10 for rule
  // 10. It holds one address from container 4 and two from container 5.
  ASSERT_EQ(addressSets.count("rsrc10"), 1u);
  EXPECT_EQ(addressSets.at("rsrc10")->addresses.size(), 3u);
}

TEST_F(DfwRuleSetsRoadTest, ARuleChangeReachesTheFiltersRuleSets) {
  test::FreshDevice device;
  const DfwKernelFilterRecord filter = test::KernelFilter("nic-1", "ostrad-sfw", DfwUuidToString(0, 6));
  device->AddFilter(filter);
  const qvs_port_ port = PelqFirewall::PortOf(test::PortKey(filter));
  db::RuleMsg rule = DbRule(1, 10, 3);
  auto* service = rule.add_services();
  service->set_protocol(6);
  service->mutable_destination_ports()->add_ranges()->set_start(443);
  Start();
  boost::intrusive_ptr<DfwCache> objects(new DfwCache(owner_.get()));
  // Runs one full pass from cache to device, and both passes reuse the same objects, so the second
  // is a rebuild over earlier state. An ASSERT here returns from the lambda only, which therefore
  // must return void; the test body carries on after a failure.
  auto realise = [&] {
    xal::LockGuard lock(mutex_);
    objects->featureFlags = cache_->featureFlags;
    ASSERT_TRUE(objects->BuildFromMessageCache(*cache_));
    bool applied = false;
    ASSERT_EQ(device.Evaluate(objects->GetFilterConfig("vif-1", filter, &applied, false, nullptr), port),
              FW_STATUS_OK);
  };
  ASSERT_TRUE(db_.Commit(Transaction().Put(DbSection(3, 10)).Put(rule)).ok());
  ASSERT_TRUE(WaitForCache([](DfwMsgCache& c) { return c.rules.size() == 1; }));
  realise();
  EXPECT_EQ(device->Port(test::PortKey(filter)).ruleSets.at("mainrs").rules,
            std::vector<std::string>{"rule 10 l3 in allow proto 6 cat 0 bucket 0 dport 443"});

  // The service pointer still refers into the rule message, so this edits the same record, and the
  // Put below replaces it under its unchanged id.
  service->mutable_destination_ports()->mutable_ranges(0)->set_start(8443);
  rule.set_action(db::RULE_ACTION_DROP);
  ASSERT_TRUE(db_.Put(rule).ok());
  // Waiting on the rule count would not do here: it is 1 before and after the change, so the wait
  // could end with the old rule still cached. The action is what tells the two apart.
  ASSERT_TRUE(WaitForCache([](DfwMsgCache& c) {
    return c.rules.begin()->second->rule().action() == 2;  // renumbered drop
  }));
  realise();
  const auto state = device->Port(test::PortKey(filter));
  EXPECT_EQ(state.ruleSets.at("mainrs").rules,
            std::vector<std::string>{"rule 10 l3 in drop proto 6 cat 0 bucket 0 dport 8443"});
  // The root names both a main and a layer 2 rule set, although no layer 2 rule was delivered.
  EXPECT_EQ(state.root, std::make_pair(std::string("mainrs"), std::string("mainrs_L2")));
  // One evaluation for each call of realise.
  EXPECT_EQ(state.evaluations, 2u);
}


// Mended: a negated source of an IP-reputation group with exclusions stays negated in every
// library rule the filter receives, from the database records to the device's rule set.
TEST_F(DfwRuleSetsRoadTest, ANegatedExclusionReachesTheFilterNegatedInEveryRule) {
  test::FreshDevice device;
  const DfwKernelFilterRecord filter = test::KernelFilter("nic-1", "ostrad-sfw", DfwUuidToString(0, 6));
  device->AddFilter(filter);
  db::ContainerMsg blocked = test::DbContainer(5);
  blocked.set_ip_reputation(true);
  blocked.add_exclude_addresses()->set_ipv4(0x0a000063);
  db::RuleMsg rule = DbRule(1, 10, 3);
  *rule.mutable_source()->add_containers() = DbId(5);
  rule.mutable_source()->set_negate(true);
  // Two services with different protocols make the one database rule into two library rules, both
  // numbered 10. With a single service, a negation lost after the first rule would go unnoticed.
  for (const auto& [protocol, port] : {std::pair(6u, 80u), std::pair(17u, 81u)}) {
    auto* service = rule.add_services();
    service->set_protocol(protocol);
    service->mutable_destination_ports()->add_ranges()->set_start(port);
  }
  Start();
  ASSERT_TRUE(db_.Commit(Transaction().Put(DbSection(3, 10)).Put(blocked).Put(rule)).ok());
  ASSERT_TRUE(WaitForCache([](DfwMsgCache& c) { return c.rules.size() == 1 && c.containers.size() == 1; }));
  boost::intrusive_ptr<DfwCache> objects(new DfwCache(owner_.get()));
  // Declared outside the locked block because the commands are inspected and evaluated after the
  // lock is released.
  PelqFirewall::CPelqFWCmdList* list = nullptr;
  {
    xal::LockGuard lock(mutex_);
    objects->featureFlags = cache_->featureFlags;
    ASSERT_TRUE(objects->BuildFromMessageCache(*cache_));
    bool applied = false;
    list = objects->GetFilterConfig("vif-1", filter, &applied, false, nullptr);
  }
  ASSERT_NE(list, nullptr);
  const std::string except = "src !except " + DfwUuidToString(0, 5) + " iprep";
  const std::vector<std::string> expected{"rule 10 l3 in allow proto 6 " + except + " cat 0 bucket 0 dport 80",
                                          "rule 10 l3 in allow proto 17 " + except + " cat 0 bucket 0 dport 81"};
  std::vector<std::string> listed;
  for (const PelqFirewall::CPelqFWCmd* command : list->commands()) {
    // The type check has to come before the static_cast, which verifies nothing at run time.
    if (command->type() != PelqFirewall::FWCmdType::kCreateRuleSet) continue;
    const auto& create = static_cast<const PelqFirewall::CPelqFWCmdCreateRuleSet&>(*command);
    if (create.name() != "mainrs") continue;
    for (const PelqFirewall::CPelqFWRule* r : create.rules().rules()) listed.push_back(r->toString());
  }
  // The commands are compared before the device evaluates them and the device's state afterwards,
  // so a failure shows on which side the negation was lost.
  EXPECT_EQ(listed, expected);
  ASSERT_EQ(device.Evaluate(list, PelqFirewall::PortOf(test::PortKey(filter))), FW_STATUS_OK);
  const auto state = device->Port(test::PortKey(filter));
  EXPECT_EQ(state.ruleSets.at("mainrs").rules, expected);
  // The rules refer to the group's set by its id text, so a set of that name must have reached the
  // device too.
  ASSERT_EQ(state.addrSets.count(DfwUuidToString(0, 5)), 1u);
}

}  // namespace
}  // namespace Havlo
