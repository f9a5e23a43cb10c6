// Conversion of a firewall rule message into the library's rule builder, checked call by call
// against the builder's record: identity, direction, action, service, family, flags and
// profiles, and the addresses of the sides, exclusions and extended source.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "dfw/DfwRuleBuilder.h"
#include "dfw/DfwText.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/dfw/RuleMessages.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fw = ostrad::xal::firewall;
using test::AddContainers;
using test::AddRange;
using test::AddService;
using test::AddV4;
using test::FwRule;

// The recorded calls that begin with one of the prefixes.
std::vector<std::string> CallsOf(const DfwRuleBuilder& b, std::initializer_list<const char*> prefixes) {
  // The calls keep the order in which they were recorded. A call is added once per prefix that it
  // begins with, so the prefixes passed must not overlap, or it would appear twice.
  std::vector<std::string> out;
  for (const std::string& c : b.calls()) {
    for (const char* p : prefixes)
      if (c.rfind(p, 0) == 0) out.push_back(c);
  }
  return out;
}

// The builder under test records its calls to the library as text, and the tests compare that
// text. The container cache is shared by the builders of one test, so a composite made by one can
// be found by the next.
class DfwRuleBuilderTest : public ::testing::Test {
 protected:
  std::unique_ptr<DfwRuleBuilder> Make(const fw::LcpFirewallMsg& m, uint32_t service = 0,
                                       const std::string& profile = "", const std::string& schedule = "") {
    // The fixed numbers are category 3, bucket 1 and oversubscription 2; they turn up in the
    // common sequence below.
    return std::make_unique<DfwRuleBuilder>(m, cache_, service, profile, schedule, 3, 1, 2);
  }
  test::LogCapture logs_;
  test::ScopedDfwLogLevel level_{kLogTrace};
  DfwContainerCache cache_;
};

TEST_F(DfwRuleBuilderTest, TheCommonSequence) {
  fw::LcpFirewallMsg m = FwRule(7);
  auto b = Make(m);
  // The whole record is compared without a filter, so an unexpected call for an unset field fails
  // here. The calls after the action show the layer-3 type and the three numbers passed by Make.
  EXPECT_EQ(b->calls(), (std::vector<std::string>{"setId(7)", "setDirection(1)", "setAction(2, \"\")", "setType(true)",
                                                  "setCategoryId(3)", "setBucketId(1)", "setOversubscription(2)"}));
  // The two numbers are the count of service entries and the builder's index.
  EXPECT_TRUE(logs_.Contains("dfw:   rule 7 has 0:0 protocols"));
  EXPECT_TRUE(logs_.Contains("dfw: created rule builder for layer3 rule 7"));
  // Build returns a raw pointer that the caller has to delete, hence the unique_ptr around it.
  std::unique_ptr<PelqFirewall::CPelqFWRule> rule(b->Build());
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->toString(), "rule 7 l3 in allow cat 3 bucket 1 oversub 2");
}

TEST_F(DfwRuleBuilderTest, DirectionsAndActions) {
  // Message and library number directions differently: 0 becomes 1, 1 becomes 2 and 2 becomes 0.
  // Passing the number through unchanged would turn a rule to the wrong direction.
  struct Direction {
    int32_t message;
    const char* call;
  } directions[] = {{0, "setDirection(1)"}, {1, "setDirection(2)"}, {2, "setDirection(0)"}, {3, nullptr}};
  for (const Direction& d : directions) {
    // Without this, an error logged for an earlier direction could satisfy the check for 3.
    logs_.Clear();
    fw::LcpFirewallMsg m = FwRule(7);
    m.mutable_rule()->set_direction(d.message);
    auto b = Make(m);
    const auto calls = CallsOf(*b, {"setDirection"});
    if (d.call) {
      EXPECT_EQ(calls, std::vector<std::string>{d.call});
    } else {
      EXPECT_TRUE(calls.empty());
      EXPECT_TRUE(logs_.HasTag("errorCode:LCP01101", "dfw: invalid rule direction 3"));
    }
  }
  // The message carries a service-insertion target for each action here, but just 1, 7 and 11 pass
  // it on; the others that have a call give an empty string. Action 9 has no call here because its
  // NAT parameters are missing.
  struct Action {
    int32_t message;
    const char* call;  // with the service-insertion target 00..09 set
  } actions[] = {
      {0, "setAction(2, \"\")"},     {1, "setAction(1, \"00000000-0000-0000-0000-000000000009\")"},
      {2, "setAction(3, \"\")"},     {7, "setAction(11, \"00000000-0000-0000-0000-000000000009\")"},
      {8, "setAction(12, \"\")"},    {11, "setAction(13, \"00000000-0000-0000-0000-000000000009\")"},
      {20, "setAction(15, \"\")"},   {22, "setAction(17, \"\")"},
      {23, "setAction(16, \"\")"},   {9, nullptr},
      {3, nullptr},                  {10, nullptr},
  };
  for (const Action& a : actions) {
    fw::LcpFirewallMsg m = FwRule(7);
    m.mutable_rule()->set_action(a.message);
    test::SetId(m.mutable_rule()->mutable_service_insertion()->mutable_id(), 9);
    auto b = Make(m);
    const auto calls = CallsOf(*b, {"setAction"});
    EXPECT_EQ(calls, a.call ? std::vector<std::string>{a.call} : std::vector<std::string>{}) << a.message;
    if (!a.call) {
      // Without an action there is no library rule: Build returns null and does not throw. The
      // assembly turns this into a rejected rule.
      EXPECT_EQ(std::unique_ptr<PelqFirewall::CPelqFWRule>(b->Build()), nullptr) << a.message;
    }
  }
  // A target of all zero bits is no target; the NAT form comes with action 9 and a NAT spec.
  fw::LcpFirewallMsg zero = FwRule(7);
  zero.mutable_rule()->set_action(1);
  test::SetId(zero.mutable_rule()->mutable_service_insertion()->mutable_id(), 0);
  EXPECT_EQ(CallsOf(*Make(zero), {"setAction"}), std::vector<std::string>{"setAction(1, \"\")"});
  fw::LcpFirewallMsg nat = FwRule(7);
  nat.mutable_rule()->set_action(9);
  // The kind 4 becomes the first argument of setAction and the second value 8 the third.
  nat.mutable_rule()->mutable_action_params()->mutable_nat()->set_nat_kind(4);
  nat.mutable_rule()->mutable_action_params()->mutable_nat()->set_nat_value2(8);
  EXPECT_EQ(CallsOf(*Make(nat), {"setAction"}), std::vector<std::string>{"setAction(4, 0, 8, null)"});
  nat.mutable_rule()->set_action(0);  // action parameters without action 9: no action at all
  // The parameters are still present, so action 0 does not fall back to the plain form it has
  // without them.
  EXPECT_TRUE(CallsOf(*Make(nat), {"setAction"}).empty());
}

TEST_F(DfwRuleBuilderTest, ServicesAndTheirPorts) {
  using Edit = void (*)(fw::LcpFirewallMsg&);
  // Each edit changes a fresh rule 7, and calls lists what the service part must then record, in
  // order. An empty list means that the entry sets no protocol at all.
  struct Case {
    Edit edit;
    std::vector<std::string> calls;
  } cases[] = {
      {[](fw::LcpFirewallMsg& m) { AddRange(AddService(m, 6)->mutable_destination_ports(), 80); },
       {"setProtocol(6, false)", "setDestinationPort(80, false)"}},
      {[](fw::LcpFirewallMsg& m) {
         auto* ports = AddService(m, 17)->mutable_source_ports();
         // With a single range the negation travels inside the call, as its last argument.
         ports->set_negate(true);
         AddRange(ports, 1000, 2000);
       },
       {"setProtocol(17, false)", "setSourcePort(1000, 2000, true)"}},
      {[](fw::LcpFirewallMsg& m) {
         auto* ports = AddService(m, 6)->mutable_destination_ports();
         // With two ranges the ports are added one by one and the negation follows as a call of
         // its own, since it applies to the whole list.
         ports->set_negate(true);
         AddRange(ports, 80);
         AddRange(ports, 8000, 8080);
       },
       {"setProtocol(6, false)", "addDestinationPort(80)", "addDestinationPort(8000, 8080)", "negateDestinationPort()"}},
      {[](fw::LcpFirewallMsg& m) { AddService(m, 6)->mutable_destination_ports()->set_negate(true); },
       {"setProtocol(6, false)", "negateDestinationPort()"}},
      {[](fw::LcpFirewallMsg& m) {
         auto* s = AddService(m, 6);
         // 0x12 is 18 in decimal. The flags are used for protocol 6; the next case sets the same
         // flags on protocol 17 and they are dropped.
         s->mutable_tcp_flags()->set_flags(0x12);
       },
       {"setProtocol(6, false)", "addTCPFlags(18, false)"}},
      {[](fw::LcpFirewallMsg& m) { AddService(m, 17)->mutable_tcp_flags()->set_flags(0x12); },
       {"setProtocol(17, false)"}},
      {[](fw::LcpFirewallMsg& m) {
         auto* s = AddService(m, 1);
         s->mutable_icmp()->set_type(8);
         // The code is set to 0 explicitly, which counts as given and selects the call with type
         // and code. The next case leaves it unset and gets the call with the type alone.
         s->mutable_icmp()->set_code(0);
       },
       {"setProtocol(1, false)", "addICMPTypeCode(8, 0, false)"}},
      {[](fw::LcpFirewallMsg& m) { AddService(m, 58)->mutable_icmp()->set_type(128); },
       {"setProtocol(58, false)", "addICMPType(128, false)"}},
      {[](fw::LcpFirewallMsg& m) { AddService(m, 1); }, {"setProtocol(1, false)"}},
      {[](fw::LcpFirewallMsg& m) {
         m.mutable_rule()->set_type(0);  // layer 2: the l2 protocol, 0 when absent
         AddService(m, 6)->set_protocol_negate(true);
       },
       {"setProtocol(0, false)"}},
      {[](fw::LcpFirewallMsg& m) {
         m.mutable_rule()->set_type(0);
         auto* s = m.mutable_rule()->add_services();
         // 0x0806 is 2054 in decimal. In a layer-2 rule both the value and its negation come from
         // the l2 fields.
         s->mutable_l2_protocol()->set_value(0x0806);
         s->set_l2_protocol_negate(true);
       },
       {"setProtocol(2054, true)"}},
      {[](fw::LcpFirewallMsg& m) { m.mutable_rule()->add_services()->set_alg(1); }, {}},  // neither protocol
  };
  for (const Case& c : cases) {
    fw::LcpFirewallMsg m = FwRule(7);
    c.edit(m);
    // The filter covers ports of both sides, flags and ICMP, so a call made for the wrong side or
    // protocol shows up as an extra entry.
    EXPECT_EQ(CallsOf(*Make(m), {"setProtocol", "addICMP", "addTCP", "setSourcePort", "addSourcePort",
                                 "negateSourcePort", "setDestinationPort", "addDestinationPort",
                                 "negateDestinationPort"}),
              c.calls)
        << m.rule().ShortDebugString();
  }
  // Several message values share one library number and differ in the flag: 3 and 4 both give 4, 5
  // and 6 both give 3. Value 7 has no counterpart and is logged without a call.
  struct Alg {
    int32_t alg;
    const char* call;
  } algs[] = {{1, "setALG(2, true)"},  {2, "setALG(1, true)"},  {3, "setALG(4, true)"}, {4, "setALG(4, false)"},
              {5, "setALG(3, true)"},  {6, "setALG(3, false)"}, {9, "setALG(5, false)"}, {7, nullptr}};
  for (const Alg& a : algs) {
    logs_.Clear();
    fw::LcpFirewallMsg m = FwRule(7);
    AddService(m, 6)->set_alg(a.alg);
    const auto calls = CallsOf(*Make(m), {"setALG"});
    EXPECT_EQ(calls, a.call ? std::vector<std::string>{a.call} : std::vector<std::string>{}) << a.alg;
    if (!a.call) {
      EXPECT_TRUE(logs_.Contains("dfw: unsupported ALG: 7"));
    }
  }
  // The service at the builder's index.
  fw::LcpFirewallMsg three = FwRule(7);
  AddService(three, 6), AddService(three, 17), AddService(three, 1);
  // The index counts from 0, so 2 picks the third entry, protocol 1, and the log shows 3:2. One
  // builder handles one entry, which is why the assembly needs a builder per entry.
  EXPECT_EQ(CallsOf(*Make(three, 2), {"setProtocol"}), std::vector<std::string>{"setProtocol(1, false)"});
  EXPECT_TRUE(logs_.Contains("dfw:   rule 7 has 3:2 protocols"));
}

TEST_F(DfwRuleBuilderTest, FamilyFlagsAndProfiles) {
  // 0x0800 is IPv4 and 0x86DD is IPv6. Another ether type, or 0, leaves the address family unset.
  struct Ether {
    uint32_t type;
    const char* call;
  } ethers[] = {{0x0800, "setInetAF(false)"}, {0x86DD, "setInetAF(true)"}, {0x8100, nullptr}, {0, nullptr}};
  for (const Ether& e : ethers) {
    fw::LcpFirewallMsg m = FwRule(7);
    m.mutable_rule()->set_ether_type(e.type);
    EXPECT_EQ(CallsOf(*Make(m), {"setInetAF"}), e.call ? std::vector<std::string>{e.call} : std::vector<std::string>{});
  }
  fw::LcpFirewallMsg m = FwRule(7);
  // SetId takes the low half first, so this id has low 5 and high 4, and the library call shows it
  // as (4, 5). Of the two IDS profiles the first is the one used.
  test::SetId(m.mutable_rule()->add_ids_profiles(), 5, 4);
  test::SetId(m.mutable_rule()->add_ids_profiles(), 6);
  m.mutable_rule()->set_log(true);
  m.mutable_rule()->set_lb_rule(false);
  m.mutable_rule()->set_no_flow_record(true);
  m.mutable_rule()->set_stateful(false);
  m.mutable_rule()->set_tag("web");
  // A name of 40 characters is cut to 37 before it reaches the library.
  const std::string longName(40, 'p');
  auto b = Make(m, 0, longName, "sched");
  EXPECT_EQ(CallsOf(*b, {"setIDS", "setEnable", "setDisable", "setStateless", "setAttribute", "setTime", "setTag"}),
            (std::vector<std::string>{"setIDSProfile(4, 5)", "setEnableLog()", "setDisableFlowRecord()",
                                      "setStateless()", "setAttributeProfile(\"" + longName.substr(0, 37) + "\")",
                                      "setTimeAttributeProfile(\"sched\")", "setTag(\"web\")"}));
  m.mutable_rule()->set_stateful(true);
  EXPECT_TRUE(CallsOf(*Make(m), {"setStateless"}).empty());
}

// One address on a side is written straight into the rule. With two or more, the side refers to a
// named container, and the builder keeps the addresses for the caller to collect. Side 0 is the
// source, 1 the destination.
TEST_F(DfwRuleBuilderTest, SingleAddressesAndCompositeSides) {
  fw::LcpFirewallMsg one = FwRule(7);
  AddV4(one.mutable_rule()->mutable_source(), 0x0a000001);
  auto b = Make(one);
  EXPECT_EQ(CallsOf(*b, {"setRuleAddress"}), std::vector<std::string>{"setRuleAddress(0, ipv4 10.0.0.1, 32)"});
  EXPECT_FALSE(b->HasSourceContainer());
  DfwRuleBuilder::IdSet ids;
  DfwRuleBuilder::AddressSet addresses;
  // Nothing was collected for a single address, so the take leaves the set empty.
  b->TakeSourceContainer(ids, addresses);
  EXPECT_TRUE(addresses.empty());

  fw::LcpFirewallMsg two = FwRule(7);
  AddV4(two.mutable_rule()->mutable_source(), 0x0a000001);
  AddV4(two.mutable_rule()->mutable_source(), 0x0a000002, 24);
  b = Make(two);
  EXPECT_EQ(CallsOf(*b, {"setRuleAddress"}), std::vector<std::string>{"setRuleAddress(0, \"rsrc7\")"});
  // The take hands the address objects over to the caller, who must delete them.
  EXPECT_EQ(b->TakeSourceContainer(ids, addresses), "rsrc7");
  std::vector<std::string> texts;
  for (auto* a : addresses) texts.push_back(a->toString()), delete a;
  // Sorted so that the comparison does not depend on the order in which the set yields its
  // entries.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.0/24", "10.0.0.1"}));
  EXPECT_TRUE(cache_.composites().byName().empty());  // no composite-store call

  fw::LcpFirewallMsg mac = FwRule(7);
  mac.mutable_rule()->mutable_destination()->add_mac_addresses()->set_mac(0xaabbccddeeffull);
  mac.mutable_rule()->mutable_destination()->set_negate(true);
  EXPECT_EQ(CallsOf(*Make(mac), {"setRuleAddress", "negate"}),
            (std::vector<std::string>{"setRuleAddress(1, mac aa:bb:cc:dd:ee:ff)", "negateRuleAddress(1)"}));
  fw::LcpFirewallMsg negatedEmpty = FwRule(7);
  // The side has no address at all, yet the negation is still recorded.
  negatedEmpty.mutable_rule()->mutable_source()->set_negate(true);
  EXPECT_EQ(CallsOf(*Make(negatedEmpty), {"setRuleAddress", "negate"}),
            std::vector<std::string>{"negateRuleAddress(0)"});
}

TEST_F(DfwRuleBuilderTest, ContainersExclusionsAndIpReputation) {
  // Three kinds of container are stocked: 4 and 5 are plain with an address, 6 to 8 have an
  // exclude address, 9 and 10 are IP-reputation groups. The kind decides which form of
  // setRuleAddress a side takes.
  fw::LcpFirewallMsg plain4 = test::FwContainer(4, {0x0a000001}), plain5 = test::FwContainer(5, {0x0a000002});
  fw::LcpFirewallMsg exclude6 = test::FwContainer(6), exclude7 = test::FwContainer(7), exclude8 = test::FwContainer(8);
  for (auto* c : {&exclude6, &exclude7, &exclude8}) c->mutable_container()->add_exclude_addresses()->set_ipv4(1);
  fw::LcpFirewallMsg rep9 = test::FwContainer(9), rep10 = test::FwContainer(10);
  for (auto* c : {&rep9, &rep10}) c->mutable_container()->set_ip_reputation(true);
  for (const auto* c : {&plain4, &plain5, &exclude6, &exclude7, &exclude8, &rep9, &rep10}) cache_.AddContainer(*c);
  const std::string t4 = DfwUuidToString(0, 4), t6 = DfwUuidToString(0, 6), t9 = DfwUuidToString(0, 9);
  // A single container is named by its id, several of one kind by a composite such as rsrc21 or
  // rexcludesrc21. IP-reputation groups alone need no name, just the flag true, but an address
  // beside them brings back rsrc21 with the flag set. A mix with plain containers records no call
  // and gives a reason in unsupported.
  struct Case {
    std::initializer_list<uint64_t> containers;
    bool withAddress;
    std::vector<std::string> calls;
    std::string unsupported;
  } cases[] = {
      {{4}, false, {"setRuleAddress(0, \"" + t4 + "\")"}, ""},
      {{6}, false, {"setRuleAddress(0, null, \"" + t6 + "\", true)"}, ""},
      {{9}, false, {"setRuleAddress(0, true)"}, ""},
      {{4, 5}, false, {"setRuleAddress(0, \"rsrc21\", false)"}, ""},
      {{6, 7, 8}, false, {"setRuleAddress(0, null, \"rexcludesrc21\", true)"}, ""},
      {{9, 10}, false, {"setRuleAddress(0, true)"}, ""},
      {{9}, true, {"setRuleAddress(0, \"rsrc21\", true)"}, ""},
      // Mended: IP-reputation groups beside plain containers cannot be expressed: the rule is skipped.
      {{9, 4}, false, {}, "rsrc has both malicious and non-malicious groups"},
      {{6, 4}, false, {}, "rsrc has both malicious and non-malicious groups"},
  };
  for (const Case& c : cases) {
    // The cases use the same rule number and overlapping containers, so a composite left from one
    // could be found by the next.
    cache_.composites().Clear();
    fw::LcpFirewallMsg m = FwRule(21);
    AddContainers(m.mutable_rule()->mutable_source(), c.containers);
    if (c.withAddress) AddV4(m.mutable_rule()->mutable_source(), 0x0a000003);
    auto b = Make(m);
    EXPECT_EQ(CallsOf(*b, {"setRuleAddress"}), c.calls) << m.rule().source().ShortDebugString();
    // Supported cases must give an empty reason, since a non-empty one makes the assembly skip the
    // rule.
    EXPECT_EQ(b->Unsupported(), c.unsupported);
  }
  // Two plain containers equal to an earlier rule's: its composite, as a reference.
  cache_.composites().Clear();
  fw::LcpFirewallMsg first = FwRule(30), second = FwRule(31);
  AddContainers(first.mutable_rule()->mutable_source(), {4, 5});
  AddContainers(second.mutable_rule()->mutable_source(), {5, 4});
  // The builder is dropped at once, but the composite rsrc30 it made stays in the cache for the
  // second rule.
  Make(first);
  logs_.Clear();
  auto b = Make(second);
  // {5, 4} is the same set as {4, 5}, so rule 31 refers to rsrc30 and makes no rsrc31.
  EXPECT_EQ(CallsOf(*b, {"setRuleAddress"}), std::vector<std::string>{"setRuleAddress(0, \"rsrc30\", false)"});
  DfwRuleBuilder::IdSet ids;
  DfwRuleBuilder::AddressSet addresses;
  // The take gives the name of the shared composite, with both member ids, although this builder
  // did not create it.
  EXPECT_EQ(b->TakeSourceContainer(ids, addresses), "rsrc30");
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(logs_.Contains("dfw:   src container rsrc30 is a reference, including 2 containers and 0 direct addresses"));
}

// An extended source is recorded twice: by container name, and as rule address 2 holding its IP
// addresses. The second is left out when the containers have no address. One container goes by its
// own id, while the rule naming two gets a composite called after the rule, rsid8.
TEST_F(DfwRuleBuilderTest, ExtendedSources) {
  cache_.AddContainer(test::FwContainer(4, {0x0a000001}));
  cache_.AddContainer(test::FwContainer(5));
  const std::string t4 = DfwUuidToString(0, 4), t5 = DfwUuidToString(0, 5);
  fw::LcpFirewallMsg one = FwRule(7);
  test::SetId(one.mutable_rule()->mutable_extended_source()->add_containers(), 4);
  auto b = Make(one);
  EXPECT_EQ(CallsOf(*b, {"setExtendedSource", "setRuleAddress"}),
            (std::vector<std::string>{"setExtendedSource(\"" + t4 + "\")", "setRuleAddress(2, \"rextip7\")"}));
  fw::LcpFirewallMsg noAddresses = FwRule(8);
  test::SetId(noAddresses.mutable_rule()->mutable_extended_source()->add_containers(), 5);
  // The high half is 1, so this is not container 4 although the low half is the same. It is not in
  // the cache and adds no address, which leaves the empty container 5.
  test::SetId(noAddresses.mutable_rule()->mutable_extended_source()->add_containers(), 4, 1);  // absent
  EXPECT_EQ(CallsOf(*Make(noAddresses), {"setExtendedSource", "setRuleAddress"}),
            std::vector<std::string>{"setExtendedSource(\"rsid8\")"});
  EXPECT_TRUE(logs_.Contains("dfw:  extSrcCont has no ip address, do not build extSrcIp"));
  // Mended: a negated extended source would match the opposite set: the rule is skipped.
  one.mutable_rule()->mutable_extended_source()->set_negate(true);
  // A new builder is made from the edited message, because the sides are read when a builder is
  // constructed.
  EXPECT_EQ(Make(one)->Unsupported(), "a negated extended source");
  EXPECT_STREQ(Make(one)->UnsupportedCode(), "errorCode:LCP01132");
}

// This constructor takes no container cache. It is given the set names that the first builder
// worked out, so later variants of a rule refer to the same sets without looking them up or making
// them again.
TEST_F(DfwRuleBuilderTest, QuickBuildersReuseTheFirstBuildersNames) {
  fw::LcpFirewallMsg m = FwRule(7);
  AddContainers(m.mutable_rule()->mutable_source(), {4, 5});
  m.mutable_rule()->mutable_source()->set_negate(true);
  // The single destination address needs no name: it is read from the message again, while the
  // source comes from the name passed in.
  AddV4(m.mutable_rule()->mutable_destination(), 0x0a000001);
  test::SetId(m.mutable_rule()->mutable_extended_source()->add_containers(), 4);
  DfwRuleBuilder quick(m, 0, "rsrc7", "", "", "", "ext", "rextip7", false, {}, {}, "", "", 0, 0, 0);
  EXPECT_EQ(CallsOf(quick, {"setRuleAddress", "negate", "setExtendedSource"}),
            (std::vector<std::string>{"setRuleAddress(0, \"rsrc7\", false)", "negateRuleAddress(0)",
                                      "setRuleAddress(1, ipv4 10.0.0.1, 32)", "setExtendedSource(\"ext\")",
                                      "setRuleAddress(2, \"rextip7\")"}));
  // With the flag set to true the address part of the extended source is left out, even though
  // rextip7 is passed. The exclusion name selects the exclusion form for the source.
  DfwRuleBuilder skip(m, 0, "", "", "rexcludesrc7", "", "ext", "rextip7", true, {}, {}, "", "", 0, 0, 0);
  EXPECT_EQ(CallsOf(skip, {"setRuleAddress(0", "setRuleAddress(2"}),
            std::vector<std::string>{"setRuleAddress(0, null, \"rexcludesrc7\", false)"});
  // Mended: an exclusion name carries its side's negation, as the first builder's form did.
  struct Case {
    bool source, negated;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true, {"setRuleAddress(0, null, \"rexcludesrc7\", false)", "negateRuleAddress(0)"}},
      {true, false, {"setRuleAddress(0, null, \"rexcludesrc7\", false)"}},
      {false, true, {"setRuleAddress(1, null, \"rexcludedst7\", false)", "negateRuleAddress(1)"}},
      {false, false, {"setRuleAddress(1, null, \"rexcludedst7\", false)"}},
  };
  for (const Case& c : cases) {
    fw::LcpFirewallMsg e = FwRule(7);
    fw::AddressGroupMsg* side = c.source ? e.mutable_rule()->mutable_source() : e.mutable_rule()->mutable_destination();
    AddContainers(side, {6, 8});
    if (c.negated) side->set_negate(true);
    // Index 1 stands for a later variant, the kind of builder this constructor serves. One
    // exclusion name is filled in according to the side under test.
    DfwRuleBuilder quickExclude(e, 1, "", "", c.source ? "rexcludesrc7" : "", c.source ? "" : "rexcludedst7", "", "",
                                false, {}, {}, "", "", 0, 0, 0);
    // The filter lets negations of both sides through, so a negation put on the wrong side would
    // fail as well as a missing one.
    EXPECT_EQ(CallsOf(quickExclude, {"setRuleAddress", "negate"}), c.calls) << c.source << c.negated;
  }
}

}  // namespace
}  // namespace Havlo
