// Validation of the message cache's objects before a cache build: the first bad object is
// reported once with status 1000; rule, section, schedule and chunk checks.
#include <gtest/gtest.h>

#include "dfw/DfwCache.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/FakeDfwOwner.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fw = ostrad::xal::firewall;

// Sets each field whose absence RuleChecks expects to be refused, so a case can break exactly one
// thing. The low half of the uuid is 100 + id: rule 7 has uuid (0, 107), which is both its table
// key and the id expected in status reports. The high halves are set to 0 explicitly because
// presence matters, not just value.
fw::LcpRuleMsg GoodRule(uint32_t id = 7, uint64_t section = 3) {
  fw::LcpRuleMsg r;
  r.mutable_uuid()->set_hi(0);
  r.mutable_uuid()->set_lo(100 + id);
  r.set_id(id);
  r.mutable_section_id()->set_hi(0);
  r.mutable_section_id()->set_lo(section);
  r.set_direction(0);
  r.set_action(0);
  r.set_priority(1);
  r.set_type(1);
  return r;
}

// Type stays unset, which validation accepts. The high half of the id is unset too and reads as 0,
// matching the (0, id) table keys used below.
fw::LcpRuleSectionMsg GoodSection(uint64_t id = 3) {
  fw::LcpRuleSectionMsg s;
  s.mutable_id()->set_lo(id);
  s.set_version(1);
  s.set_priority(1);
  return s;
}

// The overloads pick the field of the envelope from the argument's type. The message is copied, so
// the caller may go on changing its own object without touching the table's entry.
std::unique_ptr<fw::LcpFirewallMsg> Holder(const fw::LcpRuleMsg& r) {
  auto m = std::make_unique<fw::LcpFirewallMsg>();
  *m->mutable_rule() = r;
  return m;
}
std::unique_ptr<fw::LcpFirewallMsg> Holder(const fw::LcpRuleSectionMsg& s) {
  auto m = std::make_unique<fw::LcpFirewallMsg>();
  *m->mutable_section() = s;
  return m;
}
std::unique_ptr<fw::LcpFirewallMsg> Holder(const fw::LcpContainerMsg& c) {
  auto m = std::make_unique<fw::LcpFirewallMsg>();
  *m->mutable_container() = c;
  return m;
}

// A null value adds the key with no value message at all, which is not the same input as an empty
// text.
fw::LcpContainerMsg Container(uint64_t id, std::initializer_list<std::pair<const char*, const char*>> kvs) {
  fw::LcpContainerMsg c;
  c.mutable_id()->set_lo(id);
  for (const auto& [k, v] : kvs) {
    auto* e = c.add_key_values();
    e->set_key(k);
    if (v) e->mutable_value()->set_text(v);
  }
  return c;
}

class DfwValidationTest : public ::testing::Test {
 protected:
  test::LogCapture logs_;
  test::ScopedDfwLogLevel level_{kLogTrace};
  // Must be declared before cache_, which is built from its raw pointer; members are constructed
  // in declaration order.
  boost::intrusive_ptr<test::FakeDfwOwner> owner_{new test::FakeDfwOwner()};
  boost::intrusive_ptr<DfwCache> cache_{new DfwCache(owner_.get())};
  // All three tables have the same type, so swapping them in a ValidateMsgCache call would still
  // compile. The order there is sections, containers, rules.
  DfwMsgTable sections_, containers_, rules_;
  DfwChunkTable chunks_;
};

TEST_F(DfwValidationTest, TheFirstBadObjectIsReportedOnce) {
  EXPECT_TRUE(cache_->ValidateMsgCache(sections_, containers_, rules_, chunks_));  // empty: valid
  // Nothing is wrong with the rule itself; it fails because section 3 is not in the still empty
  // section table.
  rules_[DfwUuidToString(0, 107)] = Holder(GoodRule(7, 3));
  ASSERT_FALSE(cache_->ValidateMsgCache(sections_, containers_, rules_, chunks_));
  auto statuses = owner_->Statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].code, 1000u);
  EXPECT_EQ(statuses[0].text, " Bad rule (no existing section): 7");
  EXPECT_EQ(statuses[0].ids, (std::list<Uuid>{Uuid(0, 107)}));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01111", "dfw:     bad dfw rule: no existing section (7, " +
                                                     DfwUuidToString(0, 3) + ")\n"));

  // A bad container and a bad section: only the container is reported.
  fw::LcpRuleSectionMsg badSection = GoodSection(3);
  // Type 1 is one of the refused section types. Together with the unknown container key this
  // leaves two bad objects, and the single new status shows that containers are checked before
  // sections.
  badSection.set_type(1);
  sections_[DfwUuidToString(0, 3)] = Holder(badSection);
  containers_[DfwUuidToString(0, 4)] = Holder(Container(4, {{"NO_SUCH_KEY", "x"}}));
  ASSERT_FALSE(cache_->ValidateMsgCache(sections_, containers_, rules_, chunks_));
  // The owner keeps its statuses across calls and this variable is a copy, so it has to be fetched
  // again, and each failure appears at the next index.
  statuses = owner_->Statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].text, " Bad container: " + DfwUuidToString(0, 4));
  // Containers are named in the text only, whereas a bad rule also passes its uuid in the id list.
  EXPECT_TRUE(statuses[1].ids.empty());
  containers_.clear();
  ASSERT_FALSE(cache_->ValidateMsgCache(sections_, containers_, rules_, chunks_));
  EXPECT_EQ(owner_->Statuses()[2].text, " Bad section: " + DfwUuidToString(0, 3));
  sections_[DfwUuidToString(0, 3)] = Holder(GoodSection(3));
  fw::LcpRuleMsg badRule = GoodRule(7, 3);
  // Section 3 now exists, so this rule fails on its own content, and the text lacks the "(no
  // existing section)" part.
  badRule.set_action(12);
  rules_[DfwUuidToString(0, 107)] = Holder(badRule);
  ASSERT_FALSE(cache_->ValidateMsgCache(sections_, containers_, rules_, chunks_));
  EXPECT_EQ(owner_->Statuses()[3].text, " Bad rule: 7");
  EXPECT_EQ(owner_->Statuses()[3].ids, (std::list<Uuid>{Uuid(0, 107)}));
  rules_[DfwUuidToString(0, 107)] = Holder(GoodRule(7, 3));
  EXPECT_TRUE(cache_->ValidateMsgCache(sections_, containers_, rules_, chunks_));
  EXPECT_EQ(owner_->Statuses().size(), 4u);  // success reports nothing
}

// Accepted values are not one unbroken range: action 12 and type 4 are refused although larger
// values pass. A missing section id and one without its high half share a code with the
// missing-section check of ValidateMsgCache.
TEST_F(DfwValidationTest, RuleChecks) {
  using Edit = void (*)(fw::LcpRuleMsg&);
  struct Case {
    Edit edit;
    bool valid;
    const char* code;
  } cases[] = {
      {[](fw::LcpRuleMsg& r) { r.set_action(9); }, true, nullptr},
      {[](fw::LcpRuleMsg& r) { r.set_action(10); }, true, nullptr},
      {[](fw::LcpRuleMsg& r) { r.set_action(21); }, true, nullptr},
      {[](fw::LcpRuleMsg& r) { r.set_action(22); }, true, nullptr},
      {[](fw::LcpRuleMsg& r) { r.set_action(12); }, false, "errorCode:LCP01115"},
      {[](fw::LcpRuleMsg& r) { r.set_action(-1); }, false, "errorCode:LCP01115"},
      {[](fw::LcpRuleMsg& r) { r.set_action(24); }, false, "errorCode:LCP01115"},
      {[](fw::LcpRuleMsg& r) { r.set_type(4); }, false, "errorCode:LCP01118"},
      {[](fw::LcpRuleMsg& r) { r.set_type(5); }, true, nullptr},
      {[](fw::LcpRuleMsg& r) { r.set_type(-1); }, false, "errorCode:LCP01118"},
      {[](fw::LcpRuleMsg& r) { r.set_direction(3); }, false, "errorCode:LCP01113"},
      {[](fw::LcpRuleMsg& r) { r.set_direction(-1); }, false, "errorCode:LCP01113"},
      {[](fw::LcpRuleMsg& r) { r.clear_id(); }, false, "errorCode:LCP01110"},
      {[](fw::LcpRuleMsg& r) { r.mutable_section_id()->clear_hi(); }, false, "errorCode:LCP01111"},
      {[](fw::LcpRuleMsg& r) { r.clear_section_id(); }, false, "errorCode:LCP01111"},
      {[](fw::LcpRuleMsg& r) { r.clear_direction(); }, false, "errorCode:LCP01112"},
      {[](fw::LcpRuleMsg& r) { r.clear_action(); }, false, "errorCode:LCP01114"},
      {[](fw::LcpRuleMsg& r) { r.clear_priority(); }, false, "errorCode:LCP01116"},
      {[](fw::LcpRuleMsg& r) { r.clear_type(); }, false, "errorCode:LCP01117"},
  };
  for (const Case& c : cases) {
    logs_.Clear();
    // Each case edits a fresh rule, so a failure can come only from that one edit.
    fw::LcpRuleMsg r = GoodRule();
    c.edit(r);
    // This call gets no section table, so it can judge only the rule's own fields. That the
    // section exists is checked in ValidateMsgCache.
    EXPECT_EQ(DfwCache::ValidateRule(r), c.valid) << r.ShortDebugString();
    if (c.code) {
      EXPECT_TRUE(logs_.HasTag(c.code)) << c.code;
    }
  }
}

// An absent type is as good as 0, 4, 5 or 6, while version and priority have to be present. The
// sections built here carry no id, and its absence is not refused.
TEST_F(DfwValidationTest, SectionChecks) {
  struct Case {
    int32_t type;  // -1: absent
    bool version, priority, valid;
    const char* code;
  } cases[] = {
      {-1, true, true, true, nullptr},   {0, true, true, true, nullptr},  {4, true, true, true, nullptr},
      {5, true, true, true, nullptr},    {6, true, true, true, nullptr},  {1, true, true, false, "errorCode:LCP01149"},
      {2, true, true, false, "errorCode:LCP01149"}, {3, true, true, false, "errorCode:LCP01149"},
      {7, true, true, false, "errorCode:LCP01149"}, {0, false, true, false, "errorCode:LCP01120"},
      {0, true, false, false, "errorCode:LCP01121"},
  };
  for (const Case& c : cases) {
    logs_.Clear();
    fw::LcpRuleSectionMsg s;
    if (c.type >= 0) s.set_type(c.type);
    if (c.version) s.set_version(1);
    if (c.priority) s.set_priority(1);
    EXPECT_EQ(DfwCache::ValidateSection(s), c.valid) << s.ShortDebugString();
    if (c.code) {
      EXPECT_TRUE(logs_.HasTag(c.code)) << c.code;
    }
  }
}

// A result of 0 means valid and 1 means bad, the reverse of the bool checks above. Zones match in
// any case, weekdays only in upper case. An interval may end before it starts, as "17:00,09:00"
// does. The calendar check covers number ranges only, so 2/30/2024 passes here, although
// DfwParseDate throws on it. A missing text is bad for START_TIME but accepted for APP_ID and IDS.
TEST_F(DfwValidationTest, ScheduleValues) {
  struct Case {
    const char* key;
    const char* value;  // null: a value without text
    int result;
  } cases[] = {
      {"TIME_ZONE", "utc", 0},         {"TIME_ZONE", "Local", 0},         {"TIME_ZONE", "GMT", 1},
      {"WEEKDAY", "MONDAY", 0},        {"WEEKDAY", "Monday", 1},          {"DAILY_INTERVAL", "9:00,17:30", 0},
      {"DAILY_INTERVAL", "9:00,24:00", 1}, {"DAILY_INTERVAL", "9:00", 1}, {"DAILY_INTERVAL", "9:00,17:30,18:00", 1},
      {"DAILY_INTERVAL", "9:0x,17:30", 0}, {"DAILY_INTERVAL", "a:00,17:30", 1}, {"DAILY_INTERVAL", "17:00,09:00", 0},
      {"START_TIME", "12/31/2024,23:59", 0}, {"END_TIME", "2/30/2024,1:0", 0}, {"END_TIME", "13/1/2024,1:0", 1},
      {"START_TIME", nullptr, 1},      {"APP_ID", nullptr, 0},            {"NO_SUCH_KEY", "x", 1},
      {"IDS", nullptr, 0},             {"KRV", "x", 0},
  };
  for (const Case& c : cases) {
    logs_.Clear();
    EXPECT_EQ(DfwCache::ValidateContainer(Container(4, {{c.key, c.value}})), c.result) << c.key << " " << c.value;
    // The null test must come before the text is joined, since adding a null pointer to a
    // std::string is undefined. Keys that str2attrkey does not know are left out of the log check.
    if (c.result != 0 && c.value && PelqFirewall::str2attrkey(c.key)) {
      EXPECT_TRUE(logs_.Contains(std::string("dfw:  validation failed for key ") + c.key + " value " + c.value));
    }
  }
  // The "validated" record is written before the attributes are looked at.
  logs_.Clear();
  // One address, one vif id and one key value account for the three ones in "1:0:1:1". The weekday
  // is bad on purpose: the record has to appear even though the result is 1.
  fw::LcpContainerMsg counted = Container(4, {{"WEEKDAY", "Monday"}});
  counted.add_ip_addresses()->set_ipv4(1);
  counted.add_vif_ids("vif-1");
  EXPECT_EQ(DfwCache::ValidateContainer(counted), 1);
  EXPECT_TRUE(logs_.Contains("dfw:   validated message of container " + DfwUuidToString(0, 4) + " (1:0:1:1 members)"));
}

TEST_F(DfwValidationTest, OnlyChunksAddedSinceTheLastBuildAreChecked) {
  // Without data the chunk is incomplete. Every chunk carries the same id 6, so the status text
  // below can tell them apart only by table key.
  auto chunk = [](bool data) {
    auto m = std::make_unique<fw::LcpFirewallMsg>();
    m->mutable_ip_reputation_config()->mutable_id()->set_lo(6);
    if (data) m->mutable_ip_reputation_config()->set_data("d");
    return m;
  };
  // The number in the entry decides whether the content is looked at: "a" with 0 and "b" with 2
  // pass without data, while "c" with 1 passes because it has data.
  chunks_["a"] = DfwChunkEntry{0, chunk(false)};
  chunks_["b"] = DfwChunkEntry{2, chunk(false)};
  chunks_["c"] = DfwChunkEntry{1, chunk(true)};
  EXPECT_TRUE(cache_->ValidateMsgCache(sections_, containers_, rules_, chunks_));
  // The record is written for all three entries, so its count does not show how many had their
  // content checked.
  EXPECT_EQ(logs_.Count("dfw: validate msg cache: validating chunk\n"), 3u);
  // Same number as "c" but no data, so this is the entry that fails, while "a" and "b" are still
  // passed over.
  chunks_["d"] = DfwChunkEntry{1, chunk(false)};
  EXPECT_FALSE(cache_->ValidateMsgCache(sections_, containers_, rules_, chunks_));
  EXPECT_EQ(owner_->Statuses().back().text, "Bad ip reputation chunk: d");
}

}  // namespace
}  // namespace Havlo
