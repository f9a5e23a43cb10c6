// Rule assembly: a firewall rule becomes its converted-rule record, one library rule per
// service entry and context profile, with the section's schedule, category and bucket and the
// named sets the rules use; rules skipped or rejected; what a record hands out for one port.
#include <gtest/gtest.h>

#include "dfw/DfwRule.h"
#include "dfw/DfwSection.h"
#include "dfw/DfwText.h"
#include "platform/pelqfw/PelqException.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/dfw/RuleMessages.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fw = ostrad::xal::firewall;
using test::AddContainers;
using test::AddService;
using test::AddV4;
using test::FwRule;

// Rules are assembled against a small stocked cache: containers 4 and 5 hold one address each, 40
// and 41 are profiles. Tests name other ids, such as 49 or 90, when they want a lookup to fail.
// Composites made for one rule stay in the cache for later rules of the same test.
class DfwRuleAssemblyTest : public ::testing::Test {
 protected:
  DfwRuleAssemblyTest() {
    cache_.AddContainer(test::FwContainer(4, {0x0a000001}));
    cache_.AddContainer(test::FwContainer(5, {0x0a000002}));
    cache_.AddContainer(test::FwProfile(40, "HTTP"));
    cache_.AddContainer(test::FwProfile(41, "SSH"));
  }
  // A section takes its bucket either from a name or from a number, through two constructors. A
  // null name selects the numeric one.
  std::unique_ptr<DfwSection> Section(const char* bucketName, uint8_t bucket = 0) {
    fw::LcpFirewallMsg s = test::FwSection(3, 10);
    if (bucketName) return std::make_unique<DfwSection>(s, bucketName);
    return std::make_unique<DfwSection>(s, 0u, bucket);
  }
  // Declared before the cache, so it is constructed first and destroyed last, and it is there to
  // capture while the constructor fills the cache.
  test::LogCapture logs_;
  test::ScopedDfwLogLevel level_{kLogTrace};
  DfwContainerCache cache_;
};

// Three service entries times two profiles give six library rules. Profiles form the outer loop:
// 6, 17 and 1 with profile 40, then the same three with profile 41.
TEST_F(DfwRuleAssemblyTest, OneLibraryRulePerServiceAndProfile) {
  fw::LcpFirewallMsg m = FwRule(7);
  AddService(m, 6), AddService(m, 17), AddService(m, 1);
  test::SetId(m.mutable_rule()->add_context_profiles(), 40);
  test::SetId(m.mutable_rule()->add_context_profiles(), 41);
  DfwRule rule(m, cache_, nullptr);
  ASSERT_EQ(rule.rules.size(), 6u);
  const std::string p0 = DfwUuidToString(0, 40), p1 = DfwUuidToString(0, 41);
  std::vector<std::pair<int, std::string>> variants;
  // Pairs are collected in list order, so the comparison checks the sequence as well as the
  // combinations.
  for (const auto* r : rule.rules) {
    variants.emplace_back(*r->spec().protocol, r->getAttributeProfile().getContainerID());
  }
  EXPECT_EQ(variants, (std::vector<std::pair<int, std::string>>{{6, p0}, {17, p0}, {1, p0}, {6, p1}, {17, p1}, {1, p1}}));
  EXPECT_EQ(rule.namedSets.count(p0), 1u);
  EXPECT_EQ(rule.namedSets.at(p0)->attributes.size(), 1u);
  EXPECT_EQ(rule.built, 1);

  fw::LcpFirewallMsg none = FwRule(8);
  DfwRule plain(none, cache_, nullptr);
  // With no service and no profile there is still one library rule, not zero.
  ASSERT_EQ(plain.rules.size(), 1u);
  EXPECT_FALSE(plain.rules.front()->hasAttributeProfile());
  // A profile named twice makes one variant per service entry, not two.
  fw::LcpFirewallMsg twice = FwRule(9);
  AddService(twice, 6), AddService(twice, 17);
  test::SetId(twice.mutable_rule()->add_context_profiles(), 40);
  test::SetId(twice.mutable_rule()->add_context_profiles(), 40);
  // Two services times one distinct profile gives 2; counting the repeated profile would give 4.
  EXPECT_EQ(DfwRule(twice, cache_, nullptr).rules.size(), 2u);
}

// A skipped rule is a valid record with an empty rule list and built set to 1, so the caller
// carries on without it. A rejected rule throws from the constructor and leaves no record.
TEST_F(DfwRuleAssemblyTest, SkippedAndRejectedRules) {
  fw::LcpFirewallMsg missingProfile = FwRule(7);
  // Profile 49 is not in the cache, hence one input and no mapped profile. Built without it, the
  // rule would match more traffic than it was meant to.
  test::SetId(missingProfile.mutable_rule()->add_context_profiles(), 49);
  DfwRule skipped(missingProfile, cache_, nullptr);
  EXPECT_TRUE(skipped.rules.empty());
  EXPECT_EQ(skipped.built, 1);
  EXPECT_EQ(logs_.Count("errorCode=\"LCP01159\""), 2u);
  EXPECT_TRUE(logs_.Contains("dfw: rule 7 has 1 input and 0 mapped ctx profiles"));

  fw::LcpFirewallMsg missingSource = FwRule(8);
  // Neither 90 nor 91 is in the cache, so nothing is left of the source, and a rule without a
  // source condition would match every sender.
  AddContainers(missingSource.mutable_rule()->mutable_source(), {90, 91});
  EXPECT_TRUE(DfwRule(missingSource, cache_, nullptr).rules.empty());
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01131", "dfw: rule 8 has no valid src addresses"));
  AddV4(missingSource.mutable_rule()->mutable_source(), 0x0a000009);  // its own address: built
  EXPECT_EQ(DfwRule(missingSource, cache_, nullptr).rules.size(), 1u);

  // Mended: a side of IP-reputation groups and plain containers is skipped, not left open.
  fw::LcpFirewallMsg malicious = test::FwContainer(6);
  malicious.mutable_container()->set_ip_reputation(true);
  cache_.AddContainer(malicious);
  fw::LcpFirewallMsg mixed = FwRule(9);
  // Container 6 is an IP-reputation group and 4 a plain one; the two kinds cannot stand together
  // on one side.
  AddContainers(mixed.mutable_rule()->mutable_destination(), {6, 4});
  logs_.Clear();
  DfwRule mixedRule(mixed, cache_, nullptr);
  EXPECT_TRUE(mixedRule.rules.empty());
  EXPECT_EQ(mixedRule.built, 1);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01132", "dfw: rule 9 cannot be enforced: rdst has both malicious and"));

  fw::LcpFirewallMsg negatedExtSrc = FwRule(12);
  test::SetId(negatedExtSrc.mutable_rule()->mutable_extended_source()->add_containers(), 40);
  negatedExtSrc.mutable_rule()->mutable_extended_source()->set_negate(true);
  logs_.Clear();
  EXPECT_TRUE(DfwRule(negatedExtSrc, cache_, nullptr).rules.empty());
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01132", "dfw: rule 12 cannot be enforced: a negated extended source"));

  fw::LcpFirewallMsg noAction = FwRule(10);
  noAction.mutable_rule()->set_action(3);  // no library action
  // A try block takes the place of EXPECT_THROW because the exception's message and object id are
  // checked too. ADD_FAILURE is reached only if the constructor returns.
  try {
    DfwRule rejected(noAction, cache_, nullptr);
    ADD_FAILURE() << "built";
  } catch (const CInvalidRuleException& e) {
    EXPECT_EQ(e.message, "invaid rule: 10");
    EXPECT_EQ(e.lo, 110u);
  }
  fw::LcpFirewallMsg badTag = FwRule(11);
  // A tag of 40 characters is refused by the library, and its exception passes through the DfwRule
  // constructor unchanged.
  badTag.mutable_rule()->set_tag(std::string(40, 't'));
  EXPECT_THROW(DfwRule(badTag, cache_, nullptr), PelqFirewall::CPelqFWException);
}

TEST_F(DfwRuleAssemblyTest, ScheduleCategoryAndBucketOfTheSection) {
  fw::LcpFirewallMsg m = FwRule(7);
  // Bucket 1 comes from the section name src1, from the numeric bucket 1, or from action 22.
  // Action 22 outweighs a section that would otherwise give 0, as the last row shows with dest1.
  struct Case {
    const char* bucketName;
    uint8_t sectionBucket;
    int32_t action;
    uint8_t bucket;
  } cases[] = {{"src1", 0, 0, 1}, {"dest1", 0, 0, 0}, {"other", 0, 0, 0}, {nullptr, 1, 0, 1},
               {nullptr, 0, 0, 0}, {nullptr, 0, 22, 1}, {"dest1", 0, 22, 1}};
  for (const Case& c : cases) {
    auto section = Section(c.bucketName, c.sectionBucket);
    m.mutable_rule()->set_action(c.action);
    DfwRule rule(m, cache_, section.get());
    ASSERT_EQ(rule.rules.size(), 1u);
    EXPECT_EQ(rule.rules.front()->spec().bucketId, c.bucket) << (c.bucketName ? c.bucketName : "-") << c.action;
  }
  m.mutable_rule()->set_action(22);
  // Action 22 needs a section to have this effect; without one the bucket stays 0.
  EXPECT_EQ(DfwRule(m, cache_, nullptr).rules.front()->spec().bucketId, 0);  // no section: bucket 0

  fw::LcpFirewallMsg timed = test::FwSection(3, 10);
  test::SetId(timed.mutable_section()->mutable_schedule_id(), 41);
  timed.mutable_section()->set_category_name("Emergency");
  // 0x105 is 261, and keeping the low 8 bits leaves 5.
  timed.mutable_section()->set_category_id(0x105);
  DfwSection section(timed, "");
  // The message is shared with the loop above and still has action 22, so the action is put back
  // first.
  m.mutable_rule()->set_action(0);
  DfwRule rule(m, cache_, &section);
  EXPECT_EQ(rule.rules.front()->getTimeAttributeProfile().getContainerID(), DfwUuidToString(0, 41));
  EXPECT_EQ(rule.rules.front()->spec().categoryId, 5);  // the low 8 bits
  test::SetId(timed.mutable_section()->mutable_schedule_id(), 49);
  // A new section is built from the changed message. A schedule that cannot be found is logged and
  // the rule is still built, without a time profile, unlike a missing context profile, which skips
  // the rule.
  DfwSection missing(timed, "");
  DfwRule noSchedule(m, cache_, &missing);
  EXPECT_FALSE(noSchedule.rules.front()->hasTimeAttributeProfile());
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01164"));
}

TEST_F(DfwRuleAssemblyTest, NamedSetsAndWhatARecordHandsOut) {
  fw::LcpFirewallMsg m = FwRule(7);
  AddContainers(m.mutable_rule()->mutable_source(), {4, 5});
  // Containers are compared as a set, so {5, 4} finds the composite made for the source, and rsrc7
  // serves both sides.
  AddContainers(m.mutable_rule()->mutable_destination(), {5, 4});  // the same composite
  test::SetId(m.mutable_rule()->add_context_profiles(), 40);
  test::SetId(m.mutable_rule()->add_ids_profiles(), 60);
  DfwRule rule(m, cache_, nullptr);
  ASSERT_EQ(rule.namedSets.count("rsrc7"), 1u);
  // One address from container 4 and one from container 5.
  EXPECT_EQ(rule.namedSets.at("rsrc7")->addresses.size(), 2u);

  DfwRuleList rules;
  DfwSetMap containers, profiles;
  bool applied = false;
  // The return value is true even when no rule is handed out, so the rule list has to be looked
  // at. The named sets are added regardless.
  EXPECT_TRUE(rule.GetRules("lsp", {}, rules, containers, profiles, 0x1, &applied, false));
  EXPECT_TRUE(rules.empty());  // an IDS rule while IDS is off
  EXPECT_EQ(profiles.count(DfwUuidToString(0, 40)), 1u);  // its profile is still named
  EXPECT_EQ(containers.count("rsrc7"), 1u);
  // 0x5 adds bit 0x4 to the earlier 0x1, and with it the IDS rule is handed out. The same output
  // maps are passed again, still holding their entries.
  EXPECT_TRUE(rule.GetRules("lsp", {}, rules, containers, profiles, 0x5, &applied, false));
  EXPECT_EQ(rules.size(), 1u);

  // Applied-to: a port named directly, one in a named group, and any other.
  fw::LcpFirewallMsg scoped = FwRule(8);
  test::SetId(scoped.mutable_rule()->mutable_applied_to()->add_lsps(), 70);
  test::SetId(scoped.mutable_rule()->mutable_applied_to()->add_containers(), 5);
  DfwRule scopedRule(scoped, cache_, nullptr);
  // The rule applies to port 70 and group 5. Port 70 matches by itself and a port in group 5
  // matches through the group, while group 4 does not match. With applyToAll the rule is handed
  // out to an unrelated port, but the applied flag stays false because nothing matched.
  struct Case {
    std::string lsp;
    std::set<DfwContainerId> groups;
    bool applyToAll;
    std::size_t handedOut;
    bool applied;
  } cases[] = {
      {DfwUuidToString(0, 70), {}, false, 1, true},
      {"other", {DfwMakeContainerId(0, 5)}, false, 1, true},
      {"other", {DfwMakeContainerId(0, 4)}, false, 0, false},
      {"other", {}, true, 1, false},
  };
  for (const Case& c : cases) {
    DfwRuleList out;
    DfwSetMap cs, ps;
    bool flag = false;
    EXPECT_TRUE(scopedRule.GetRules(c.lsp, c.groups, out, cs, ps, 0x1, &flag, c.applyToAll));
    EXPECT_EQ(out.size(), c.handedOut) << c.lsp;
    EXPECT_EQ(flag, c.applied) << c.lsp;
  }
  // A second record naming a set already handed out does not replace it.
  DfwSetMap shared{{"rsrc7", rule.namedSets.at("rsrc7").get()}};
  fw::LcpFirewallMsg other = FwRule(9);
  AddContainers(other.mutable_rule()->mutable_source(), {4});
  DfwRuleList out;
  DfwSetMap ps;
  bool flag = false;
  // The record is a temporary that ends with this statement. Afterwards only the entry borrowed
  // from rule, which is still alive, is read.
  DfwRule(other, cache_, nullptr).GetRules("lsp", {}, out, shared, ps, 0x1, &flag, false);
  // Compares pointers, not contents: the map must still refer to the first record's own set.
  EXPECT_EQ(shared.at("rsrc7"), rule.namedSets.at("rsrc7").get());
}

// Mended: a negated side that takes an exclusion form is negated in every library rule of the
// rule, not only in the first; a later variant without the negation would allow exactly what
// the operator negated.
TEST_F(DfwRuleAssemblyTest, ANegatedExclusionSideIsNegatedInEveryVariant) {
  // Two IP-reputation groups that also exclude 10.0.0.99. The exclude address is what makes a side
  // take the exclusion form.
  for (uint64_t id : {60, 61}) {
    fw::LcpFirewallMsg group = test::FwContainer(id);
    group.mutable_container()->set_ip_reputation(true);
    group.mutable_container()->add_exclude_addresses()->set_ipv4(0x0a000063);
    cache_.AddContainer(group);
  }
  // One group is named by its own id, two by a composite of the rule, rexcludesrc7 or
  // rexcludedst7. In the text, !except carries the negation together with the exclusion.
  struct Case {
    bool source;
    std::initializer_list<uint64_t> groups;
    std::string field;  // the side as every library rule must hold it
  } cases[] = {
      {true, {60}, "src !except " + DfwUuidToString(0, 60) + " iprep"},
      {true, {60, 61}, "src !except rexcludesrc7 iprep"},
      {false, {60}, "dst !except " + DfwUuidToString(0, 60) + " iprep"},
      {false, {60, 61}, "dst !except rexcludedst7 iprep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Composites are shared by content. Without this, the last case could be given the
    // rexcludesrc7 made for the same two groups in the second.
    cache_.composites().Clear();
    fw::LcpFirewallMsg m = FwRule(7);
    fw::AddressGroupMsg* side = c.source ? m.mutable_rule()->mutable_source() : m.mutable_rule()->mutable_destination();
    AddContainers(side, c.groups);
    side->set_negate(true);
    // Three entries with different protocols cannot be combined, so the rule keeps three variants
    // and the later two can be compared with the first.
    test::AddRange(AddService(m, 6)->mutable_destination_ports(), 80);
    test::AddRange(AddService(m, 17)->mutable_destination_ports(), 81);
    AddService(m, 1);
    DfwRule rule(m, cache_, nullptr);
    std::vector<std::string> texts;
    for (const auto* r : rule.rules) texts.push_back(r->toString());
    // Whole texts are compared, so a variant that loses the negation or uses another set name
    // fails here.
    EXPECT_EQ(texts, (std::vector<std::string>{"rule 7 l3 in allow proto 6 " + c.field + " cat 0 bucket 0 dport 80",
                                               "rule 7 l3 in allow proto 17 " + c.field + " cat 0 bucket 0 dport 81",
                                               "rule 7 l3 in allow proto 1 " + c.field + " cat 0 bucket 0"}));
  }
}

// Entries that differ just in their destination ports are combined even when another protocol
// stands between them: tcp 80 and tcp 443 become one rule, udp 53 stays apart, so three entries
// give two rules.
TEST_F(DfwRuleAssemblyTest, CombiningStrictnessAndContainerSets) {
  fw::LcpFirewallMsg m = FwRule(7);
  test::AddRange(AddService(m, 6)->mutable_destination_ports(), 80);
  test::AddRange(AddService(m, 17)->mutable_destination_ports(), 53);
  test::AddRange(AddService(m, 6)->mutable_destination_ports(), 443);
  DfwRule rule(m, cache_, nullptr);
  ASSERT_EQ(rule.rules.size(), 2u);  // the first absorbed the third
  EXPECT_NE(rule.rules.front()->toString().find("dport 80,443"), std::string::npos);
  // The setting is applied to library rules that already exist, so strictness can change without
  // assembling the rule again.
  rule.SetTcpStrict(false);
  EXPECT_EQ(rule.rules.front()->spec().tcpStrict, false);
  rule.SetTcpStrict(true);
  EXPECT_TRUE(rule.rules.front()->spec().tcpStrict && rule.rules.back()->spec().tcpStrict);
  // The two sets share container 2. An empty set shares nothing, so it intersects with none.
  const std::set<DfwContainerId> a{DfwMakeContainerId(0, 1), DfwMakeContainerId(0, 2)}, b{DfwMakeContainerId(0, 2)};
  EXPECT_TRUE(DfwRule::ContainersIntersect(a, b));
  EXPECT_FALSE(DfwRule::ContainersIntersect({}, a));
  EXPECT_EQ(DfwRuleAddressName(nullptr), "");
  const PelqFirewall::CPelqFWContainerID named("rsrc7");
  EXPECT_EQ(DfwRuleAddressName(&named), "rsrc7");
}

}  // namespace
}  // namespace Havlo
