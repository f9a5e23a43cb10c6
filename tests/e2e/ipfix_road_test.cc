// IPFIX with the whole node: the node's IPFIX switch profile of examples/desired/15-ipfix.txt
// reaches vif-demo-1's port in the switch module (the simulator's qvs) as its IPFIX record, the
// host firewall gets the collector's rule set through the host tool, and the operator sees the
// port's profile; a restarted module gets the record again; the profile's removal clears the
// port and disables the rule set. A profile that comes before any port takes it (a node's
// start) opens the rule set all the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::HasSubstr;
using Havlo::test::Desired;
using Havlo::test::TempRoot;

constexpr const char* kPort = "00000000-0000-4000-8000-00000000b001";
// What the host's tool is asked when the rule set is written.
const std::string kEnabled = "network firewall refresh\nnetwork firewall ruleset set -e 1 -r ipfix\n";

// The record's fields: idle 15 and active 60 s, 25 % (25000), location 0, one collector, the
// port text's length 36, domain 7; the collector 192.0.2.50 on 4739; the port's text last.
constexpr const char* kRecordStart = "0f 00 00 00 3c 00 00 00 a8 61 00 00 00 01 24 00 07 00 00 00 00 00 00 00 "
                                     "c0 00 02 32 00 00 00 00 00 00 00 00 00 00 00 00 83 12 00 00 ";
constexpr const char* kRecordEnd = "30 30 30 30 30 30 30 30 2d 30 30 30 30 2d 34 30 30 30 2d 38 30 30 30 2d "
                                   "30 30 30 30 30 30 30 30 62 30 30 31";

class IpfixRoad : public Havlo::test::NodePrograms {
 protected:
  // vif-demo-1's IPFIX property as the switch module holds it ("" while it has none).
  std::string Ipfix() const { return PortProperty("vif-demo-1", 121); }
  std::string Calls() const { return TempRoot::ReadFile(root_.Under("/tessctl.calls")); }
  bool Configured() const {
    const std::string r = Ipfix();
    return r.rfind(kRecordStart, 0) == 0 && r.size() > std::strlen(kRecordEnd) &&
           r.compare(r.size() - std::strlen(kRecordEnd), std::string::npos, kRecordEnd) == 0;
  }
};

TEST_F(IpfixRoad, TheNodesProfileReachesThePortAndTheHostFirewallUntilItIsRemoved) {
  ASSERT_TRUE(StartNode());
  for (const char* file : {"01-segment.txt", "15-ipfix.txt"}) Ctl({"apply", Desired(file)});
  ASSERT_TRUE(Havlo::test::Eventually([&] { return Configured(); })) << ModuleState("qvs");
  EXPECT_TRUE(Havlo::test::Eventually([&] { return Calls() == kEnabled; })) << Calls();
  const std::string rules = TempRoot::ReadFile(root_.Under("/etc/ostrad/firewall/ipfixRuleset.xml"));
  EXPECT_THAT(rules, HasSubstr("<rule id=\"0000\">"));
  EXPECT_THAT(rules, HasSubstr("<port>4739</port>"));
  const std::string profile = Cli({"havlo/ipfix-switch/profile/lport", kPort});
  EXPECT_THAT(profile, HasSubstr("\"ProfileUuid\":\"00000000-0000-4000-8000-000000001f01\""));
  EXPECT_THAT(profile, HasSubstr("\"ObservationDomainId\":7"));

  // A new module learns the port's record in the resync of its session.
  ASSERT_TRUE(RestartSimulator());
  ASSERT_TRUE(Havlo::test::Eventually([&] { return Configured(); })) << ModuleState("qvs");

  root_.WriteFile("/no-profile.txt", "CLEAR PROFILE { id: 00000000-0000-4000-8000-000000001f01 }\nCOMMIT\n");
  Ctl({"apply", root_.Under("/no-profile.txt")});
  EXPECT_TRUE(Havlo::test::Eventually([&] { return Ipfix() == "(empty)"; })) << ModuleState("qvs");
  EXPECT_TRUE(Havlo::test::Eventually([&] { return Calls() == kEnabled + "network firewall ruleset set -e 0 -r ipfix\n"; }))
      << Calls();
}

TEST_F(IpfixRoad, TheNodesProfileOpensTheHostFirewallBeforeAnyPortTakesIt) {
  ASSERT_TRUE(StartNode());
  Ctl({"apply", Desired("01-segment.txt")});
  // vif-demo-1 leaves: no port the node's profile reaches (vif-demo-2's QVPort is left out).
  ASSERT_EQ(Havlo::test::SimCommand(CtlPath(), "module xal_cfg_pyxlink disconnect vif-demo-1"), "ok");
  ASSERT_TRUE(WaitForDb("VIF_STATE", "vif-demo-2"));
  ASSERT_TRUE(Havlo::test::Eventually([&] { return !DbHas("VIF_STATE", "vif-demo-1"); }));
  Ctl({"apply", Desired("15-ipfix.txt")});
  EXPECT_TRUE(Havlo::test::Eventually([&] { return Calls() == kEnabled; })) << Calls();
  EXPECT_THAT(TempRoot::ReadFile(root_.Under("/etc/ostrad/firewall/ipfixRuleset.xml")), HasSubstr("<port>4739</port>"));

  // The VIF connects again: its port takes the profile's record; the rule set stays as it is.
  ASSERT_EQ(Havlo::test::SimCommand(CtlPath(), "module xal_cfg_pyxlink vif vif-demo-1 " + std::string(kPort) +
                                                   " hs-demo mac=02:00:00:00:00:01"),
            "ok");
  ASSERT_TRUE(Havlo::test::Eventually([&] { return Configured(); })) << ModuleState("qvs");
  EXPECT_EQ(Calls(), kEnabled);
}

}  // namespace
