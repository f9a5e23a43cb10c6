// Sections and the rule-set builder: rule insertion by priority, section updates with their
// tenant context and TCP strictness, section order by category priority, priority and id text,
// the rules of one port gathered across the sections, and the per-section rule sets.
#include <gtest/gtest.h>

#include <thread>

#include "dfw/DfwRuleSetBuilder.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/FakeDfwOwner.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/dfw/RuleMessages.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fw = ostrad::xal::firewall;
using test::FwRule;
using test::FwSection;

std::vector<uint32_t> RuleIds(const DfwSection& s) {
  std::vector<uint32_t> ids;
  for (const DfwRule* r : s.rules) ids.push_back(r->id);
  return ids;
}

std::vector<uint64_t> SectionIds(const DfwRuleSetBuilder& b) {
  std::vector<uint64_t> ids;
  for (const auto& s : b.sections()) ids.push_back(DfwContainerIdLow(s->id));
  return ids;
}

class DfwSectionsTest : public ::testing::Test {
 protected:
  test::LogCapture logs_;
  test::ScopedDfwLogLevel level_{kLogTrace};
  boost::intrusive_ptr<test::FakeDfwOwner> owner_{new test::FakeDfwOwner()};
  DfwContainerCache cache_;
  DfwRuleSetBuilder builder_{&cache_, owner_.get()};
};

TEST_F(DfwSectionsTest, RulesByPriorityAndReplacedById) {
  DfwSection section(FwSection(3, 10), "");
  for (const auto& [id, priority] : {std::pair(1u, 10u), std::pair(2u, 30u), std::pair(3u, 20u), std::pair(4u, 20u)}) {
    section.InsertRule(FwRule(id, 3, priority), cache_);
  }
  EXPECT_EQ(RuleIds(section), (std::vector<uint32_t>{1, 3, 4, 2}));
  EXPECT_TRUE(logs_.Contains("dfw: appended rule 2 (priority 30) into section " + section.IdText()));
  EXPECT_TRUE(logs_.Contains("dfw: inserted rule 3 (priority 20) into section " + section.IdText()));
  // A rule of an id already held replaces it; when the new one cannot be built the section
  // ends without that rule.
  fw::LcpFirewallMsg broken = FwRule(3, 3, 20);
  broken.mutable_rule()->set_action(3);
  section.InsertRule(broken, cache_);
  EXPECT_EQ(RuleIds(section), (std::vector<uint32_t>{1, 4, 2}));
  EXPECT_TRUE(logs_.Contains("dfw: Caught exception at line 437. Ignored.\n"));
}

// A replaced record leaves its old place for the one its new priority gives, and later rules
// find their places among the records as they are now.
TEST_F(DfwSectionsTest, ReplacedRulesTakeThePlaceOfTheirNewPriority) {
  DfwSection section(FwSection(3, 10), "");
  struct Step {
    uint32_t id;
    uint64_t priority;
    std::vector<uint32_t> order;
  } steps[] = {
      {1, 10, {1}}, {2, 30, {1, 2}}, {3, 20, {1, 3, 2}}, {4, 20, {1, 3, 4, 2}},
      {3, 40, {1, 4, 2, 3}},     // moved back
      {5, 20, {1, 4, 5, 2, 3}},  // after the other record of its priority
      {4, 20, {1, 5, 4, 2, 3}},  // the same priority again: the newest last
      {2, 5, {2, 1, 5, 4, 3}},   // moved to the front
      {6, 50, {2, 1, 5, 4, 3, 6}},
  };
  for (const Step& s : steps) {
    section.InsertRule(FwRule(s.id, 3, s.priority), cache_);
    EXPECT_EQ(RuleIds(section), s.order) << "rule " << s.id << " priority " << s.priority;
  }
  section.ClearRules();
  section.InsertRule(FwRule(4, 3, 20), cache_);
  EXPECT_EQ(RuleIds(section), std::vector<uint32_t>{4});
}

TEST_F(DfwSectionsTest, UpdatesCarryTenantContextAndTcpStrictIntoTheRules) {
  fw::LcpFirewallMsg msg = FwSection(3, 10);
  auto* tenant = msg.mutable_section()->mutable_tenant_context();
  tenant->set_org("organisation");  // 12 characters: kept as 8
  tenant->set_project("");
  DfwSection section(msg, "");
  EXPECT_STREQ(section.tenant.org, "organisa");
  EXPECT_EQ(section.tenancy.org, section.tenant.org);
  EXPECT_EQ(section.tenancy.proj, nullptr);
  section.InsertRule(FwRule(1, 3), cache_);
  const auto tenantOf = [&] { return section.rules.front()->rules.front()->spec().tenancy; };
  ASSERT_TRUE(tenantOf().has_value());
  EXPECT_STREQ(tenantOf()->org, "organisa");

  tenant->set_org("organisation-b");  // differs only after the eighth character: unchanged
  msg.mutable_section()->set_tcp_strict(true);
  section.Update(msg);
  EXPECT_TRUE(section.rules.front()->rules.front()->spec().tcpStrict);
  tenant->set_org("other");
  section.Update(msg);
  EXPECT_STREQ(tenantOf()->org, "other");
  msg.mutable_section()->clear_tenant_context();  // emptied, rules keep theirs
  section.Update(msg);
  EXPECT_EQ(section.tenancy.org, nullptr);
  EXPECT_STREQ(tenantOf()->org, "other");
  // The component of a section by its type.
  struct Case {
    int32_t type;
    RuleComponentType component;
  } cases[] = {{0, RULE_COMPONENT_DFW}, {4, RULE_COMPONENT_SI}, {5, RULE_COMPONENT_DFW}, {6, RULE_COMPONENT_DFW},
               {2, RULE_COMPONENT_DFW}};
  for (const Case& c : cases) {
    EXPECT_EQ(DfwSection(FwSection(3, 10, c.type), "").componentType, c.component) << c.type;
  }
  const DfwSection fresh(FwSection(3, 10), 0u, uint8_t{0});
  EXPECT_FALSE(fresh.hasCategoryPriority);
  EXPECT_FALSE(logs_.Contains("updated from bucket"));
}

// A section works under its tenant without taking the caller's contexts away: on a full
// tenancy stack its tenant is not pushed and nothing of the caller's is popped; below it the
// tenant is current while the section works and gone afterwards.
TEST_F(DfwSectionsTest, ASectionsTenantLeavesTheCallersContextsInPlace) {
  fw::LcpFirewallMsg msg = FwSection(3, 10);
  msg.mutable_section()->mutable_tenant_context()->set_org("red");
  DfwSection section(msg, "");
  const std::string names[10] = {"o0", "o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9"};
  TenancyContext outer[10];
  for (int i = 0; i < 10; ++i) {
    outer[i].org = names[i].c_str();
    TenancyStack::Push(&outer[i]);
  }
  struct Case {
    unsigned depth;  // the caller's contexts when the section works
    const char* tenant;  // whose org the section's records carry
  } cases[] = {{10, "o9"}, {9, "red"}};
  uint32_t ruleId = 1;
  for (const Case& c : cases) {
    while (TenancyStack::Depth() > c.depth) TenancyStack::Pop();
    const TenancyContext* const current = TenancyStack::Current();
    logs_.Clear();
    section.InsertRule(FwRule(ruleId++, 3), cache_);
    EXPECT_EQ(TenancyStack::Depth(), c.depth) << c.depth;
    EXPECT_EQ(TenancyStack::Current(), current) << c.depth;
    DfwRuleList rules;
    DfwSetMap containers, profiles;
    bool applied = false;
    EXPECT_TRUE(section.GetRules("lsp", RULE_COMPONENT_DFW, {}, rules, containers, profiles, 0x7, &applied, false));
    EXPECT_EQ(TenancyStack::Depth(), c.depth) << c.depth;
    EXPECT_EQ(TenancyStack::Current(), current) << c.depth;
    EXPECT_TRUE(logs_.Contains(std::string(" org=\"") + c.tenant + "\"")) << c.depth;
  }
  while (TenancyStack::Depth() > 0) TenancyStack::Pop();
}

TEST_F(DfwSectionsTest, SectionOrder) {
  for (const auto& [id, priority] : {std::pair(5u, 5u), std::pair(1u, 1u), std::pair(3u, 3u), std::pair(7u, 3u)}) {
    builder_.AddSection(FwSection(id, priority), "");
  }
  EXPECT_EQ(SectionIds(builder_), (std::vector<uint64_t>{1, 3, 7, 5}));  // equal priorities by id text
  builder_.AddSection(FwSection(1, 9), "");                               // updated in place, moved
  EXPECT_EQ(SectionIds(builder_), (std::vector<uint64_t>{3, 7, 5, 1}));
  EXPECT_TRUE(logs_.Contains("dfw: replaced old section msg " + DfwUuidToString(0, 1)));

  // Category priorities: a firewall section does not pass one of a lower category priority.
  struct Case {
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t, int32_t>> sections;  // id, priority, category priority, type
    std::vector<uint64_t> order;
  } cases[] = {
      {{{1, 50, 1, 0}, {2, 10, 2, 0}}, {1, 2}},
      {{{2, 10, 2, 0}, {1, 50, 1, 0}}, {2, 1}},
      {{{1, 50, 1, 0}, {2, 10, 2, 4}}, {2, 1}},  // service insertion: by priority alone
      {{{1, 50, 0, 0}, {2, 10, 2, 0}}, {2, 1}},  // no category priority on one of them
  };
  for (const Case& c : cases) {
    DfwRuleSetBuilder b(&cache_, owner_.get());
    for (const auto& [id, priority, categoryPriority, type] : c.sections) {
      b.AddSection(FwSection(id, priority, type), categoryPriority, uint8_t{0});
    }
    EXPECT_EQ(SectionIds(b), c.order);
  }
}

TEST_F(DfwSectionsTest, RulesOfAPortAcrossSections) {
  builder_.AddSection(FwSection(3, 1), "");
  builder_.AddSection(FwSection(4, 2, 4), "");  // service insertion
  fw::LcpFirewallMsg timed = FwSection(5, 3);
  test::SetId(timed.mutable_section()->mutable_schedule_id(), 90);
  builder_.AddSection(timed, "");
  for (const auto& [rule, section] : {std::pair(1u, 3u), std::pair(2u, 4u), std::pair(3u, 5u)}) {
    fw::LcpFirewallMsg m = FwRule(rule, section);
    builder_.AddRule(0, section, m);
  }
  builder_.AddRule(0, 99, FwRule(9, 99));  // no such section: nothing
  EXPECT_EQ(builder_.FindSectionOfRule(FwRule(9, 99)), nullptr);
  EXPECT_NE(builder_.FindSectionOfRule(FwRule(9, 4)), nullptr);

  struct Case {
    RuleComponentType type;
    bool ntpReady, passSkipped;
    std::vector<uint32_t> rules;
    bool skipped;
  } cases[] = {
      {RULE_COMPONENT_DFW, true, true, {1, 3}, false},  {RULE_COMPONENT_SI, true, true, {2}, false},
      {RULE_COMPONENT_ALL, true, true, {1, 2, 3}, false}, {RULE_COMPONENT_DFW, false, true, {1}, true},
      {RULE_COMPONENT_DFW, false, false, {1, 3}, false},
  };
  for (const Case& c : cases) {
    owner_->ntpReady = c.ntpReady;
    DfwRuleList rules;
    DfwSetMap containers, profiles;
    bool applied = false, skipped = false;
    EXPECT_TRUE(builder_.GetRules("lsp", c.type, {}, rules, containers, profiles, 0x1, &applied, false,
                                  c.passSkipped ? &skipped : nullptr));
    std::vector<uint32_t> ids;
    for (const auto* r : rules) ids.push_back(r->getId());
    EXPECT_EQ(ids, c.rules) << c.type;
    EXPECT_EQ(skipped, c.skipped);
  }
  EXPECT_TRUE(logs_.Contains("dfw: skipped all time based dfw sections for lsp: lsp"));
  DfwRuleList rules;
  DfwSetMap containers, profiles;
  bool applied = false;
  EXPECT_FALSE(builder_.GetRules("lsp", RuleComponentType(3), {}, rules, containers, profiles, 0x1, &applied, false,
                                 nullptr));
  EXPECT_TRUE(logs_.Contains("dfw: Invalid RuleComponentType"));
}

// The rule ids a gather hands out for a port in no group.
std::vector<uint32_t> Gathered(const DfwRuleSetBuilder& b, RuleComponentType type, const std::string& lsp = "lsp") {
  DfwRuleList rules;
  DfwSetMap containers, profiles;
  bool applied = false;
  EXPECT_TRUE(b.GetRules(lsp, type, {}, rules, containers, profiles, 0x1, &applied, false, nullptr));
  std::vector<uint32_t> ids;
  for (const auto* r : rules) ids.push_back(r->getId());
  return ids;
}

// Below trace level a gather reads what the first gather after a change indexed: every change
// of the sections is seen by the next gather.
TEST_F(DfwSectionsTest, GathersSeeEveryChangeOfTheSections) {
  test::ScopedDfwLogLevel level(kLogDebug);
  builder_.AddSection(FwSection(3, 10), "");
  builder_.AddRule(0, 3, FwRule(1, 3));
  EXPECT_EQ(Gathered(builder_, RULE_COMPONENT_DFW), std::vector<uint32_t>{1});
  builder_.AddRule(0, 3, FwRule(2, 3));
  EXPECT_EQ(Gathered(builder_, RULE_COMPONENT_DFW), (std::vector<uint32_t>{1, 2}));
  fw::LcpFirewallMsg scoped = FwRule(4, 3);
  test::SetId(scoped.mutable_rule()->mutable_applied_to()->add_lsps(), 70);
  builder_.AddRule(0, 3, scoped);
  EXPECT_EQ(Gathered(builder_, RULE_COMPONENT_DFW), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Gathered(builder_, RULE_COMPONENT_DFW, DfwUuidToString(0, 70)), (std::vector<uint32_t>{1, 2, 4}));
  builder_.AddSection(FwSection(5, 1), "");
  builder_.AddRule(0, 5, FwRule(3, 5));
  EXPECT_EQ(Gathered(builder_, RULE_COMPONENT_DFW), (std::vector<uint32_t>{3, 1, 2}));
  builder_.AddSection(FwSection(3, 10, 4), "");  // now a service-insertion section, rules kept
  EXPECT_EQ(Gathered(builder_, RULE_COMPONENT_DFW), std::vector<uint32_t>{3});
  EXPECT_EQ(Gathered(builder_, RULE_COMPONENT_SI), (std::vector<uint32_t>{1, 2}));
  builder_.Clear();
  EXPECT_TRUE(Gathered(builder_, RULE_COMPONENT_ALL).empty());
  builder_.AddSection(FwSection(3, 10), "");
  builder_.AddRule(0, 3, FwRule(9, 3));
  EXPECT_EQ(Gathered(builder_, RULE_COMPONENT_ALL), std::vector<uint32_t>{9});
}

// Readers that gather at once after a change (the app's loop and a CLI view) get the same
// rules while one of them indexes the sections.
TEST_F(DfwSectionsTest, ReadersGatheringAtOnce) {
  test::ScopedDfwLogLevel level(kLogDebug);
  std::vector<uint32_t> expected;
  for (uint64_t s = 1; s <= 20; ++s) {
    builder_.AddSection(FwSection(s, s), "");
    for (uint32_t r = 0; r < 5; ++r) {
      const uint32_t id = static_cast<uint32_t>(s * 10 + r);
      builder_.AddRule(0, s, FwRule(id, s));
      expected.push_back(id);
    }
  }
  std::vector<std::vector<uint32_t>> seen(4);
  std::vector<std::thread> readers;
  for (auto& out : seen) readers.emplace_back([&] { out = Gathered(builder_, RULE_COMPONENT_DFW); });
  for (std::thread& t : readers) t.join();
  for (const auto& out : seen) EXPECT_EQ(out, expected);
}

struct Collected {
  std::vector<std::pair<std::string, std::size_t>> sections;
  bool answer = true;
};

bool Collect(DfwRuleList rules, const std::string& sectionId, void* context) {
  auto* c = static_cast<Collected*>(context);
  c->sections.emplace_back(sectionId, rules.size());
  return c->answer;
}

TEST_F(DfwSectionsTest, RuleSetsSectionBySectionWithLayer2Last) {
  for (uint64_t s : {1, 2, 3, 4}) builder_.AddSection(FwSection(s, s), "");
  fw::LcpFirewallMsg l2 = FwRule(2, 2);
  l2.mutable_rule()->set_type(0);
  builder_.AddRule(0, 1, FwRule(1, 1));
  builder_.AddRule(0, 2, l2);
  builder_.AddRule(0, 3, FwRule(3, 3));
  Collected collected;
  ASSERT_TRUE(builder_.BuildRuleSets("lsp", RULE_COMPONENT_DFW, {}, 0x1, {&Collect, &collected}));
  EXPECT_EQ(collected.sections,
            (std::vector<std::pair<std::string, std::size_t>>{
                {DfwUuidToString(0, 1), 1}, {DfwUuidToString(0, 3), 1}, {DfwUuidToString(0, 2), 1}}));
  EXPECT_FALSE(builder_.BuildRuleSets("lsp", RULE_COMPONENT_DFW, {}, 0x1, {}));
  collected = {};
  collected.answer = false;
  EXPECT_FALSE(builder_.BuildRuleSets("lsp", RULE_COMPONENT_DFW, {}, 0x1, {&Collect, &collected}));
  EXPECT_EQ(collected.sections.size(), 1u);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01133", "dfw: failed to get rule sets"));
  DfwRuleSetBuilder empty(&cache_, owner_.get());
  collected = {};
  EXPECT_TRUE(empty.BuildRuleSets("lsp", RULE_COMPONENT_DFW, {}, 0x1, {&Collect, &collected}));
  EXPECT_TRUE(collected.sections.empty());
}

}  // namespace
}  // namespace Havlo
