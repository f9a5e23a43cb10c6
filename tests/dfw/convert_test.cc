// Database firewall objects to firewall messages: the rule's renumbered enumerations, the rule
// the firewall does not enforce, context profiles rebuilt as containers, parts parsed as
// received, failures, and the span context of a stored object.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "dfw/DfwMsgCache.h"
#include "platform/wft/RecordingTracer.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
namespace fw = ostrad::xal::firewall;
using test::DbId;
using test::DbRule;

// Takes the same path as a stored object: the body is serialised and handed over with its numeric
// type. The returned pointer can be null, so callers check the status or the pointer before
// reading the message.
std::unique_ptr<fw::LcpFirewallMsg> Convert(uint32_t type, const google::protobuf::Message& body, int32_t* status) {
  std::unique_ptr<fw::LcpFirewallMsg> out;
  *status = DfwMsgCache::cairndb2dfw(type, body.SerializeAsString(), &out);
  return out;
}

TEST(DfwConvertTest, RuleEnumerationsAreRenumbered) {
  struct Case {
    // Types 1 to 4, the directions and most actions move down by one, for example action 10 to 9
    // and 24 to 23. Type 5 and actions 11 and 22 become 0. Ether types 0x0800 and 0x86DD keep
    // their value, and 1 becomes 0.
    int32_t type, action, direction, etherType;  // database values, -1 for absent
    int32_t fwType, fwAction, fwDirection, fwEtherType;
  } cases[] = {
      {1, 1, 1, 0x0800, 0, 0, 0, 0x0800},  {2, 2, 2, 0x86DD, 1, 1, 1, 0x86DD}, {3, 3, 3, 1, 2, 2, 2, 0},
      {4, 4, 1, -1, 3, 3, 0, -1},          {5, 5, 1, -1, 0, 4, 0, -1},         {2, 10, 1, -1, 1, 9, 0, -1},
      {2, 11, 1, -1, 1, 0, 0, -1},         {2, 12, 1, -1, 1, 11, 0, -1},       {2, 21, 1, -1, 1, 20, 0, -1},
      {2, 22, 1, -1, 1, 0, 0, -1},         {2, 23, 1, -1, 1, 22, 0, -1},       {2, 24, 1, -1, 1, 23, 0, -1},
      {-1, -1, -1, -1, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    // The arguments are the low half of the rule's uuid, its numeric id and the low half of its
    // section id, as the last three checks of the loop show.
    db::RuleMsg rule = DbRule(1, 7, 2);
    // Cleared so that -1 in a case really means an absent field and not a value set by the helper.
    rule.clear_type(), rule.clear_action(), rule.clear_direction();
    if (c.type >= 0) rule.set_type(db::RuleType(c.type));
    if (c.action >= 0) rule.set_action(db::RuleAction(c.action));
    if (c.direction >= 0) rule.set_direction(db::RuleDirection(c.direction));
    if (c.etherType >= 0) rule.set_ether_type(db::RuleEtherType(c.etherType));
    int32_t status = 0;
    auto msg = Convert(29, rule, &status);
    // The message is dereferenced next, so a failed conversion has to end the test here.
    ASSERT_EQ(status, kDfwConverted) << c.type << "/" << c.action;
    const fw::LcpRuleMsg& r = msg->rule();
    // An absent field is turned back into -1. Comparing the value alone would not tell an absent
    // type from type 0, which is a valid result.
    EXPECT_EQ(r.has_type() ? r.type() : -1, c.fwType) << c.type;
    EXPECT_EQ(r.has_action() ? r.action() : -1, c.fwAction) << c.action;
    EXPECT_EQ(r.has_direction() ? r.direction() : -1, c.fwDirection) << c.direction;
    EXPECT_EQ(r.has_ether_type() ? int32_t(r.ether_type()) : -1, c.fwEtherType) << c.etherType;
    EXPECT_EQ(r.id(), 7u);
    EXPECT_EQ(r.uuid().lo(), 1u);
    EXPECT_EQ(r.section_id().lo(), 2u);
  }
}

TEST(DfwConvertTest, EveryOtherRuleFieldPassesThrough) {
  db::RuleMsg rule = DbRule(1, 7, 2);
  auto* service = rule.add_services();
  service->set_protocol(6);
  service->mutable_destination_ports()->add_ranges()->set_start(443);
  rule.mutable_source()->set_negate(true);
  rule.mutable_source()->add_ip_addresses()->set_ipv4(0x0a000001);
  rule.mutable_source()->mutable_ip_addresses(0)->set_prefix_length(24);
  *rule.add_context_profiles() = DbId(40);
  rule.set_tag("web");
  rule.mutable_applied_to()->add_lsps()->set_lo(5);
  // The load-balancer part lies inside the NAT parameters, two levels below the action parameters,
  // so this also shows that nested messages survive the conversion.
  auto* lb = rule.mutable_action_params()->mutable_nat()->mutable_lb_spec();
  rule.mutable_action_params()->mutable_nat()->set_nat_kind(3);
  lb->set_pool("pool-a");
  struct Kind {
    // The kind is renumbered like the rule's enumerations, 1 to 0 and 2 to 1. A database value of
    // 0 has nothing below it and leaves the field unset, the same as an absent one.
    int32_t db;
    int32_t fw;  // -1: no kind
  } kinds[] = {{1, 0}, {2, 1}, {0, -1}, {-1, -1}};
  for (const Kind& k : kinds) {
    // Each round works on a copy, so the kind set in one round does not carry over to the next.
    // The last case relies on this, as it expects no kind at all.
    db::RuleMsg r = rule;
    if (k.db >= 0) r.mutable_action_params()->mutable_nat()->mutable_lb_spec()->set_kind(db::LbSpecKind(k.db));
    int32_t status = 0;
    auto msg = Convert(29, r, &status);
    ASSERT_EQ(status, kDfwConverted);
    const fw::LcpRuleMsg& f = msg->rule();
    // The other fields are checked again for every kind, since a change to the kind must not
    // disturb the rest of the rule.
    EXPECT_EQ(f.services(0).protocol(), 6u);
    EXPECT_EQ(f.services(0).destination_ports().ranges(0).start(), 443u);
    EXPECT_TRUE(f.source().negate());
    EXPECT_EQ(f.source().ip_addresses(0).ipv4(), 0x0a000001u);
    EXPECT_EQ(f.source().ip_addresses(0).prefix_length(), 24u);
    EXPECT_EQ(f.context_profiles(0).lo(), 40u);
    EXPECT_EQ(f.tag(), "web");
    EXPECT_EQ(f.applied_to().lsps(0).lo(), 5u);
    EXPECT_EQ(f.action_params().nat().nat_kind(), 3u);
    // The pool has to survive even where the kind beside it is dropped.
    EXPECT_EQ(f.action_params().nat().lb_spec().pool(), "pool-a");
    const fw::LBSpecMsg& spec = f.action_params().nat().lb_spec();
    EXPECT_EQ(spec.has_kind() ? int32_t(spec.kind()) : -1, k.fw) << k.db;
  }
}

TEST(DfwConvertTest, IntrusionDetectionRulesWithoutProfileAreNotForTheFirewall) {
  db::RuleMsg rule = DbRule(1, 7, 2);
  rule.set_type(db::RULE_TYPE_IDS);
  int32_t status = 0;
  auto msg = Convert(29, rule, &status);
  // This is a third outcome besides converted and failed, and callers must not treat it as an
  // error: the rule was read correctly.
  EXPECT_EQ(status, kDfwNotForFirewall);
  ASSERT_NE(msg, nullptr);  // handed out: a delete needs it
  EXPECT_EQ(msg->rule().type(), 5);
  *rule.add_ids_profiles() = DbId(8);
  // The profile is the only change to the rule, so its presence alone decides between the two
  // answers. The type stays 5 in both.
  msg = Convert(29, rule, &status);
  EXPECT_EQ(status, kDfwConverted);
  EXPECT_EQ(msg->rule().type(), 5);
}

TEST(DfwConvertTest, FailuresAreLoggedWithTheirCodes) {
  test::LogCapture logs;
  db::RuleMsg noSection = DbRule(1, 7, 2);
  noSection.clear_section_id();
  db::RuleMsg noId = DbRule(1, 7, 2);
  noId.clear_rule_id();
  db::RuleMsg idsNoSection = noSection;
  // This rule has no profile either and would otherwise be answered as not for the firewall. The
  // missing section is found first, so the conversion fails.
  idsNoSection.set_type(db::RULE_TYPE_IDS);
  struct Case {
    uint32_t type;
    // The short byte strings can't be parsed as the message of their type, while the three rules
    // parse well and fail on a missing id. The last case is refused for its type alone and has an
    // error code of its own.
    std::string value;
    const char* log;
    const char* tag;
  } cases[] = {
      {29, noSection.SerializeAsString(), "dfw: bad rule with no id or section id\n", "errorCode:LCP01153"},
      {29, noId.SerializeAsString(), "dfw: bad rule with no id or section id\n", "errorCode:LCP01153"},
      {29, idsNoSection.SerializeAsString(), "dfw: bad rule with no id or section id\n", "errorCode:LCP01153"},
      {29, "\xff\xff", "dfw: Unable to parse the cairndb rule\n", "errorCode:LCP01153"},
      {30, "\x0a\x05", "dfw: Unable to parse the section\n", "errorCode:LCP01153"},
      {31, "\x0a\x05", "dfw: Unable to parse the container\n", "errorCode:LCP01153"},
      {32, "\x0a\x05", "dfw: Unable to parse config span\n", "errorCode:LCP01153"},
      {221, "\x0a\x05", "dfw: Unable to parse ip reputation config\n", "errorCode:LCP01153"},
      {5, "", "dfw: unexpected cairndb object type 5\n", "errorCode:LCP01154"},
  };
  for (const Case& c : cases) {
    // Cleared for each case because the first three expect the same line, and one of them could
    // pass on another's output.
    logs.Clear();
    // The pointer starts out filled, so the null check below proves that a failure resets it and
    // does not merely leave it alone.
    std::unique_ptr<fw::LcpFirewallMsg> out(new fw::LcpFirewallMsg());
    EXPECT_EQ(DfwMsgCache::cairndb2dfw(c.type, c.value, &out), kDfwConvertFailed) << c.log;
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(logs.HasTag(c.tag, c.log)) << c.log;
  }
}

// Each pair is a key and the number of values to add under it. The texts are the key followed by
// an index, so {"APP_ID", 2} gives APP_ID0 and APP_ID1. A null key leaves the key field unset, and
// a count of 0 gives an attribute without values.
db::ContextProfileMsg Profile(std::initializer_list<std::pair<const char*, int>> attributes) {
  db::ContextProfileMsg p;
  *p.mutable_id() = DbId(40, 3);
  p.set_last_modified_time(17);
  for (const auto& [key, values] : attributes) {
    auto* a = p.add_attributes();
    if (key != nullptr) a->set_key(key);
    for (int i = 0; i < values; ++i) a->add_values()->set_text(std::string(key ? key : "") + std::to_string(i));
  }
  return p;
}

// An attribute with several values is flattened into one key-value entry per value, each repeating
// the key. The order of attributes and of their values is kept.
TEST(DfwConvertTest, ContextProfilesBecomeContainers) {
  test::LogCapture logs;
  int32_t status = 0;
  auto msg = Convert(129, Profile({{"APP_ID", 2}, {"DOMAIN_NAME", 1}}), &status);
  ASSERT_EQ(status, kDfwConverted);
  const fw::LcpContainerMsg& c = msg->container();
  EXPECT_EQ(c.id().hi(), 3u);
  EXPECT_EQ(c.id().lo(), 40u);
  EXPECT_EQ(c.last_modified_time(), 17u);
  // Two values of APP_ID and one of DOMAIN_NAME make three entries. The test stops on any other
  // number, as the entries are read by index below.
  ASSERT_EQ(c.key_values_size(), 3);
  EXPECT_EQ(c.key_values(0).key(), "APP_ID");
  EXPECT_EQ(c.key_values(0).value().text(), "APP_ID0");
  EXPECT_EQ(c.key_values(1).key(), "APP_ID");
  EXPECT_EQ(c.key_values(1).value().text(), "APP_ID1");
  EXPECT_EQ(c.key_values(2).key(), "DOMAIN_NAME");

  // A KRV or IDS attribute takes the whole profile out of the firewall's hands, even beside an
  // APP_ID. An attribute without a key or without values is a failure, and a valid attribute
  // before it does not help.
  struct Case {
    db::ContextProfileMsg profile;
    int32_t status;
    const char* log;
  } cases[] = {
      {Profile({{"APP_ID", 1}, {"KRV", 1}}), kDfwNotForFirewall, nullptr},
      {Profile({{"IDS", 1}}), kDfwNotForFirewall, nullptr},
      {Profile({{"APP_ID", 1}, {nullptr, 1}}), kDfwConvertFailed, "dfw: Unable to parse context profile\n"},
      {Profile({{"APP_ID", 0}}), kDfwConvertFailed, "dfw: Unable to parse context profile\n"},
  };
  for (const Case& k : cases) {
    logs.Clear();
    // Neither outcome hands out a message. This differs from the intrusion detection rule above,
    // which is not for the firewall either but still comes with one.
    EXPECT_EQ(Convert(129, k.profile, &status), nullptr);
    EXPECT_EQ(status, k.status);
    // Only the failures have an expected log line.
    if (k.log) {
      EXPECT_TRUE(logs.HasTag("errorCode:LCP01153", k.log));
    }
  }
}

TEST(DfwConvertTest, PartsAreParsedAsReceived) {
  // The section type 5 is expected unchanged below. Unlike a rule, these objects are not
  // renumbered: their bytes are read straight into the firewall's message, which works only while
  // the fields of both messages agree.
  db::RuleSectionMsg section = test::DbSection(3, 50, 5);
  section.set_category_name("Emergency");
  section.set_category_id(12);
  section.mutable_tenant_context()->set_org("org-a");
  int32_t status = 0;
  auto msg = Convert(30, section, &status);
  ASSERT_EQ(status, kDfwConverted);
  EXPECT_EQ(msg->section().priority(), 50u);
  EXPECT_EQ(msg->section().type(), 5);
  EXPECT_EQ(msg->section().category_name(), "Emergency");
  EXPECT_EQ(msg->section().tenant_context().org(), "org-a");

  // The arguments are the container's id and its modification time, which is checked as 9 below.
  db::ContainerMsg container = test::DbContainer(4, 9);
  auto* ip = container.add_ip_addresses();
  ip->set_ipv4(0x0a000001);
  container.add_mac_addresses()->set_mac(0xaabbccddeeffull);
  container.set_ip_reputation(true);
  msg = Convert(31, container, &status);
  ASSERT_EQ(status, kDfwConverted);
  EXPECT_EQ(msg->container().ip_addresses(0).ipv4(), 0x0a000001u);
  EXPECT_EQ(msg->container().mac_addresses(0).mac(), 0xaabbccddeeffull);
  EXPECT_EQ(msg->container().last_modified_time(), 9u);
  EXPECT_TRUE(msg->container().ip_reputation());

  // The filter type 1 also arrives as 1, where a rule's type 1 would have become 0.
  db::ConfigSpanMsg span = test::DbSpan(1, {"vif-1"});
  span.add_categories()->set_name("Application");
  msg = Convert(32, span, &status);
  ASSERT_EQ(status, kDfwConverted);
  EXPECT_EQ(msg->config_span().filter_type(), 1);
  EXPECT_EQ(msg->config_span().span_container().vif_ids(0), "vif-1");
  EXPECT_EQ(msg->config_span().categories(0).name(), "Application");

  // The data field is passed on byte for byte, and the bucket keeps its number.
  db::IpReputationConfigMsg chunk;
  *chunk.mutable_id() = DbId(6);
  chunk.set_bucket(3);
  chunk.set_data("abc");
  msg = Convert(221, chunk, &status);
  ASSERT_EQ(status, kDfwConverted);
  EXPECT_EQ(msg->ip_reputation_config().bucket(), 3u);
  EXPECT_EQ(msg->ip_reputation_config().data(), "abc");
}

// Every prefix of every object the database may send: the conversion answers converted (with a
// message) or failed (without one).
TEST(DfwConvertTest, TruncatedBodiesAreConvertedOrRefused) {
  test::LogCapture logs;
  // Nested fields are filled in on purpose, so that a cut can fall inside an inner message as well
  // as between two outer fields.
  db::RuleMsg rule = DbRule(1, 7, 2);
  rule.add_services()->mutable_destination_ports()->add_ranges()->set_start(80);
  rule.mutable_source()->add_ip_addresses()->set_ipv6(std::string(16, '\x20'));
  db::ContainerMsg container = test::DbContainer(4, 9);
  container.add_key_values()->set_key("APP_ID");
  container.mutable_key_values(0)->mutable_value()->set_text("web");
  db::ContextProfileMsg profile;
  *profile.mutable_id() = DbId(40);
  profile.add_attributes()->set_key("APP_ID");
  profile.mutable_attributes(0)->add_values()->set_text("web");
  db::ConfigSpanMsg span = test::DbSpan(1, {"vif-1"});
  db::IpReputationConfigMsg chunk;
  *chunk.mutable_id() = DbId(6);
  chunk.set_data(std::string(40, '\x01'));
  // The null stands for the section, which is declared after this table and chosen inside the
  // loop.
  const std::pair<uint32_t, const google::protobuf::Message*> bodies[] = {
      {29, &rule}, {30, nullptr}, {31, &container}, {129, &profile}, {32, &span}, {221, &chunk}};
  const db::RuleSectionMsg section = test::DbSection(3, 10);
  for (const auto& [type, body] : bodies) {
    const std::string full = (body ? *body : static_cast<const google::protobuf::Message&>(section)).SerializeAsString();
    // The range includes 0, an empty body, and the full size, a complete one.
    for (std::size_t n = 0; n <= full.size(); ++n) {
      std::unique_ptr<fw::LcpFirewallMsg> out;
      const int32_t status = DfwMsgCache::cairndb2dfw(type, full.substr(0, n), &out);
      // A cut may fall between two fields and leave a shorter message that still parses, so both
      // answers are allowed. Not-for-firewall is not: none of these bodies is an intrusion
      // detection rule or holds a KRV or IDS attribute.
      EXPECT_TRUE(status == kDfwConverted || status == kDfwConvertFailed) << type << " " << n;
      // The pointer and the status have to agree at every length, so a caller may rely on either.
      EXPECT_EQ(out != nullptr, status == kDfwConverted) << type << " " << n;
    }
  }
}

TEST(DfwConvertTest, SpanContextIsDerivedOnlyWhileTracing) {
  db::SpanContextMsg ctx;
  ctx.set_trace_id_high(1);
  ctx.set_trace_id_low(2);
  ctx.set_span_id(3);
  ctx.set_parent_span_id(4);
  ctx.set_flags(1);
  // The context is valid, so the empty answer is due to the tracer alone. This needs a process in
  // which no earlier test has left a tracer set.
  EXPECT_EQ(DfwDeriveSpanContext(ctx.SerializeAsString()), "");
  xal::wft::WorkflowUtil::SetTracer(boost::make_shared<xal::wft::RecordingTracer>());
  // With a tracer in place, an empty input still gives an empty result.
  EXPECT_EQ(DfwDeriveSpanContext(""), "");
  // Mended: the derived context continues under the input's span and keeps its baggage, in
  // order.
  for (const auto& [key, value] : {std::pair{"tenant", "org-1"}, std::pair{"origin", "manager"}}) {
    db::SpanBaggageMsg* b = ctx.add_baggage();
    b->set_key(key);
    b->set_value(value);
  }
  db::SpanContextMsg derived;
  ASSERT_TRUE(derived.ParseFromString(DfwDeriveSpanContext(ctx.SerializeAsString())));
  db::SpanContextMsg expected = ctx;
  // The parent changes from 4 to 3, the span id of the input. The rest of the expected context is
  // a copy of the input, baggage included.
  expected.set_parent_span_id(3);
  // The text form lists repeated fields in their order, so swapped baggage entries would make the
  // comparison fail.
  EXPECT_EQ(derived.ShortDebugString(), expected.ShortDebugString());
  db::SpanContextMsg invalid;
  invalid.set_trace_id_low(2);  // no span id
  EXPECT_EQ(DfwDeriveSpanContext(invalid.SerializeAsString()), "");
  // The tracer is shared by the whole process, so it is taken out again for the tests that run
  // later.
  xal::wft::WorkflowUtil::SetTracer(nullptr);
}

}  // namespace
}  // namespace Havlo
