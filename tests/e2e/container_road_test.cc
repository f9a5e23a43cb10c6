// The container service with the whole node: with the container channel's kernel NIC connected,
// examples/desired/16-container.txt makes the node a container host, vif-demo-1 a parent VIF and
// gives its VM a container interface. The channel NIC's and the VM's channel ports get their
// addresses in the switch module (the simulator's qvs), the container interface its firewall
// filter, the connected VIFs come back into the database, and lattix-cli shows the interface
// and the VM's link IP; a restarted module gets the ports' properties again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::HasSubstr;
using Havlo::test::Desired;
using Havlo::test::Strings;

constexpr const char* kChannelPort = "lx-00000000-0000-4000-8000-00000000b001";

class ContainerRoad : public Havlo::test::NodePrograms {
 protected:
  bool PortsHeld() const {
    return PortProperty("900", 161) == "channel 169.254.1.1 peer 169.254.1.1" &&
           PortProperty(kChannelPort, 161) == "channel 169.254.1.0 peer 169.254.1.10 guest" &&
           PortProperty("cif-demo-1", 21) == "\"1:ostrad-sfw:failClosed\"" &&
           PortProperty("vif-demo-1", 221) == "container-channel \"bool:match:1\"";
  }
};

TEST_F(ContainerRoad, AContainerInterfaceAndTheChannelReachTheDatapathTheDatabaseAndTheService) {
  ASSERT_TRUE(StartNode({"module xal_cfg_pyxlink vif lattixPyxnic-1 900 hs-demo"}));
  // 16-container.txt changes the transport node of 13-bfd.txt.
  for (const char* file : {"01-segment.txt", "13-bfd.txt", "16-container.txt"}) Ctl({"apply", Desired(file)});
  const auto linkIp = [&] { return LattixCli({"vif-lip/table"}).find("\"IP\":\"169.254.1.10\"") != std::string::npos; };
  ASSERT_TRUE(Havlo::test::Eventually(linkIp)) << LattixCli({"vif-lip/table"}) << agent_->Stdout().substr(0, 8000);
  // The datapath makes the VM's channel port and the container's interface connects.
  const Strings vifs = {std::string("module xal_cfg_pyxlink vif lx-vif-demo-1 ") + kChannelPort + " hs-demo",
                        "module xal_cfg_pyxlink vif cif-demo-1 00000000-0000-4000-8000-00000000b004 hs-demo "
                        "mac=02:00:00:00:00:21"};
  for (const std::string& line : vifs) ASSERT_EQ(Havlo::test::SimCommand(CtlPath(), line), "ok");
  ASSERT_TRUE(Havlo::test::Eventually([&] { return PortsHeld(); })) << ModuleState("qvs");
  EXPECT_TRUE(WaitForDb("VIF_STATE", "id: \"cif-demo-1\" macs: 02:00:00:00:00:21")) << Ctl({"dump", "VIF_STATE"});
  EXPECT_TRUE(DbHas("VIF_STATE", "id: \"lx-vif-demo-1\""));
  const std::string cifs = LattixCli({"cif/table"});
  EXPECT_THAT(cifs, HasSubstr("\"Type\":\"Child CIF\""));
  EXPECT_THAT(cifs, HasSubstr("\"AppID\":\"app-demo-1\""));
  EXPECT_THAT(cifs, HasSubstr("\"IP\":\"10.0.0.21\""));
  EXPECT_THAT(cifs, HasSubstr("\"Vlan\":10"));
  const std::string list = Cli({"havlo/config/ciflist"});
  EXPECT_THAT(list, HasSubstr("\"CIFID\":\"cif-demo-1\""));

  // A new module holds the four VIFs from the start: the ports get their properties again.
  ASSERT_TRUE(RestartSimulator(vifs));
  ASSERT_TRUE(Havlo::test::Eventually([&] { return PortsHeld(); })) << ModuleState("qvs");
  EXPECT_TRUE(DbHas("VIF_STATE", "id: \"cif-demo-1\""));
}

}  // namespace
