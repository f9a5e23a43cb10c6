// IPFIX on the config app's road: an IPFIX switch profile of the node in the database reaches
// the profile-update service, and every eligible port at the datapath gets its IPFIX record
// (property 121), a service-insertion port the clear; the host firewall's rule file and
// commands follow (a stand-in host tool on PATH records its calls); removing the profile
// clears every port and disables the rule set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "cairndb/decoder/ConfigTypes.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/KcpCapture.h"
#include "tests/support/configapp/RoadFixture.h"
#include "tests/support/configapp/RoadMessages.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const std::string kPlain = "aaaaaaaa-aaaa-4aaa-8aaa-000000000001";
const std::string kServiceInsertion = "aaaaaaaa-aaaa-4aaa-8aaa-000000000002";
const std::string kProfile = "cccccccc-cccc-4ccc-8ccc-000000000001";

db::ProfileMsg NodeProfile() {
  db::ProfileMsg p;
  StringToUuidMsg(kProfile, *p.mutable_id());
  p.set_profile_type(1);
  auto* sw = p.mutable_ipfix_switch_profile();
  sw->set_active_timeout(60);
  sw->set_idle_timeout(15);
  sw->set_sampling_rate(1);
  auto* c = sw->add_collectors();
  c->mutable_address()->set_ipv4(0x0a000001);
  c->set_port(4739);
  return p;
}

class IpfixRoadTest : public ::testing::Test {
 protected:
  IpfixRoadTest() {
    const std::string tool = road_.sim.root().WriteFile(
        "/bin/tessctl", "#!/bin/sh\necho \"$*\" >> " + road_.sim.root().Under("/calls") + "\n");
    chmod(tool.c_str(), 0755);
    road_.sim.root().WriteFile("/etc/ostrad/firewall/.keep", "");
    savedPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (road_.sim.root().Under("/bin") + ":" + savedPath_).c_str(), 1);
  }
  ~IpfixRoadTest() override { setenv("PATH", savedPath_.c_str(), 1); }

  bool WaitForIpfix(const std::string& vif, bool configured) {
    return road_.WaitForPort(vif, [&](const PortProps& p) {
      if (!p.count(121)) return false;
      return configured ? p.at(121) != "(empty)" : p.at(121) == "(empty)";
    });
  }
  std::string Calls() { return TempRoot::ReadFile(road_.sim.root().Under("/calls")); }
  // The messages to the switch module so far that carry the port entity's IPFIX property.
  int IpfixSends(const std::string& vif) {
    int n = 0;
    for (const auto& r : road_.sim.sim().Records("cfg", xal::dpsim::Direction::kFromAgent))
      for (const auto& [entity, props] : DecodeUpdate(ByteString(r.bytes.begin(), r.bytes.end())).entities)
        for (const auto& prop : props) n += entity == vif && prop.first == 121;
    return n;
  }
  // The profile service's first deliveries (the app's own subscription, then the database's
  // first barrier) each re-send the property of every connected port; once a subscription of
  // the test's own has had its delivery after them, they are done.
  bool WaitForFirstProfileDeliveries() {
    if (!logs_.WaitFor("UpmCallback entity type LSP") || !logs_.WaitFor("UpmCallback entity type TN")) return false;
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    road_.upm->Subscribe([delivered](const std::list<xal::upm::ProfileUpdate>&, bool) { *delivered = true; },
                         xal::upm::kEntityTransportNode, {}, true);
    return CairnDbTestServer::WaitFor([&] { return delivered->load(); });
  }
  // Commits the switch at vni and waits until the port has it: what was sent before is in.
  void SettleAt(uint32_t vni, const std::string& vif) {
    ASSERT_TRUE(road_.db.Put(RoadSwitch(kRoadSwitch, vni)).ok());
    ASSERT_TRUE(road_.WaitForPort(vif, [&](const PortProps& p) { return p.count(1) && p.at(1) == "vni " + std::to_string(vni); }))
        << road_.State();
  }

  LogCapture logs_;
  ConfigAppRoad road_{ConfigAppRoad::Options{.database = ConfigAppRoad::Database::kClient, .profiles = true}};
  std::string savedPath_;
};

TEST_F(IpfixRoadTest, NodeProfileConfiguresEligiblePortsAndItsRemovalClearsThem) {
  ASSERT_TRUE(road_.Configure("vif vif-plain " + kPlain + " hs-1"));
  ASSERT_TRUE(road_.Configure("vif vif-si " + kServiceInsertion + " hs-1"));
  db::LogSwitchPortConfigMsg si = RoadPort(kServiceInsertion, "vif-si");
  si.add_extra_configs()->set_key("com.ostrad.port.extraConfig.serviceInsertion.gvm");
  ASSERT_TRUE(
      road_.db.Commit(Transaction().Put(RoadSwitch(kRoadSwitch, 5001)).Put(RoadPort(kPlain, "vif-plain")).Put(si)).ok());
  ASSERT_TRUE(WaitForIpfix("vif-plain", false)) << road_.State();
  ASSERT_TRUE(WaitForIpfix("vif-si", false)) << road_.State();

  ASSERT_TRUE(road_.db.Put(NodeProfile()).ok());
  ASSERT_TRUE(WaitForIpfix("vif-plain", true)) << road_.State();
  EXPECT_EQ(road_.PortProperties("vif-si").at(121), "(empty)");
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] {
    return Calls() == "network firewall refresh\nnetwork firewall ruleset set -e 1 -r ipfix\n";
  })) << Calls();
  const std::string rules = TempRoot::ReadFile(road_.sim.root().Under("/etc/ostrad/firewall/ipfixRuleset.xml"));
  EXPECT_NE(rules.find("<port>4739</port>"), std::string::npos) << rules;

  ASSERT_TRUE(road_.db.Delete(NodeProfile()).ok());
  EXPECT_TRUE(WaitForIpfix("vif-plain", false)) << road_.State();
  EXPECT_EQ(road_.PortProperties("vif-si").at(121), "(empty)");
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] {
    return Calls() ==
           "network firewall refresh\nnetwork firewall ruleset set -e 1 -r ipfix\n"
           "network firewall ruleset set -e 0 -r ipfix\n";
  })) << Calls();
}

// The first transaction with the link up is followed by the full resync, which sends each port's
// IPFIX property in its entity: the port's attachment record does not send it again. A record
// the database commits after that resync, or after the one of a datapath restart, does.
TEST_F(IpfixRoadTest, AResyncSendsAPortsPropertyOnceAndLaterRecordsAgain) {
  ASSERT_TRUE(WaitForFirstProfileDeliveries());
  ASSERT_TRUE(road_.Configure("vif vif-plain " + kPlain + " hs-1"));
  // The VIF's connection sends its entity (the clear) before its records come.
  ASSERT_TRUE(WaitForIpfix("vif-plain", false)) << road_.State();
  road_.sim.sim().ClearRecords();
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(RoadSwitch(kRoadSwitch, 5001)).Put(RoadPort(kPlain, "vif-plain"))).ok());
  SettleAt(5002, "vif-plain");
  EXPECT_EQ(IpfixSends("vif-plain"), 1);

  db::LogSwitchPortConfigMsg nested = RoadPort(kPlain, "vif-plain");
  nested.add_extra_configs()->set_key("com.ostrad.port.extraConfig.hlx7.nestedTNConfig");
  ASSERT_TRUE(road_.db.Put(nested).ok());
  SettleAt(5003, "vif-plain");
  EXPECT_EQ(IpfixSends("vif-plain"), 2);

  road_.sim.sim().ClearRecords();
  road_.RestartDatapath({"vif vif-plain " + kPlain + " hs-1"});
  ASSERT_TRUE(road_.WaitForPort("vif-plain", [](const PortProps& p) { return p.count(121) > 0; })) << road_.State();
  EXPECT_EQ(IpfixSends("vif-plain"), 1);
  nested.mutable_extra_configs(0)->set_value("2");
  ASSERT_TRUE(road_.db.Put(nested).ok());
  SettleAt(5004, "vif-plain");
  EXPECT_EQ(IpfixSends("vif-plain"), 2);
}

}  // namespace
}  // namespace Havlo::test
