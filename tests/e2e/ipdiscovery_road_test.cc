// IP discovery and distributed DHCP with the whole node: with examples/desired/23-ip-discovery.txt
// and vif-demo-3 connected on its port, the port's IP-discovery settings reach the switch module
// (the simulator's qvs) as its properties, and the switch's DHCP server, with the options and the
// static binding of the VIF's MAC, reaches the switch-security module (swsec) for the port. The
// binding the datapath discovers on the VIF comes back as the VIF's discovered binding in its
// VIF_STATE. A restarted simulator holds nothing the agent sent: the port's settings and its DHCP
// state reach it again, and the binding it discovers anew comes back. A switch that loses its
// DHCP configuration takes the port's DHCP state away.
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using Havlo::test::Desired;
using Havlo::test::Eventually;

constexpr const char* kPort = "00000000-0000-4000-8000-00000000b006";
// The datapath holds vif-demo-3 on its logical switch port's own port, and discovers 10.2.0.5
// on it at the time stamp given.
std::string Vif(const std::string& discovered = "") {
  return std::string("vif vif-demo-3 ") + kPort + " hs-demo mac=02:00:00:00:00:03" + discovered;
}

// What the port's IP-discovery settings make of it: 43 "on", 42 ARP and DHCP snooping, 44 ND
// and DHCPv6 snooping off with the limits 1 and 3 and the 30-minute time-out (host order), 46
// guest tools for IPv4 only.
constexpr const char* kSettings[][2] = {
    {"43", "\"true\""},
    {"42", "01 01"},
    {"44", "00 00 01 00 00 00 03 00 00 00 1e 00 00 00"},
    {"46", "01 00"},
};
// The switch-security module's lines of the port: the DHCP server, the client's binding (the
// static binding of its MAC) with the switch's options and the binding's host name.
constexpr const char* kDhcp =
    "port 00000000-0000-4000-8000-00000000b006 switch hs-demo\n"
    "  ddhcp-config enabled 1 server 10.2.0.1 mask 255.255.255.0 mac 02:00:00:00:0d:01\n"
    "  ddhcp-binding client 10.2.0.5 mac 02:00:00:00:00:03 options 5\n"
    "    option 3 ips 10.2.0.1\n"
    "    option 6 ips 10.2.0.53\n"
    "    option 12 text \"vm-demo-3\"\n"
    "    option 51 u32 86400\n"
    "    option 121 routes 10.1.0.0/24 via 10.2.0.254\n";

class IpDiscoveryRoad : public Havlo::test::NodePrograms {
 protected:
  bool SettingsHeld() const {
    for (const auto& [property, value] : kSettings)
      if (PortProperty("vif-demo-3", std::stoul(property)) != value) return false;
    return true;
  }
  bool DhcpHeld() const { return ModuleHas("swsec", kDhcp); }
  // The VIF's state in the database holds the binding discovered at this time stamp.
  bool WaitForBinding(const std::string& timestamp) {
    return WaitForDb("VIF_STATE", "id: \"vif-demo-3\" discovered_bindings { ip: 10.2.0.5 mac: 02:00:00:00:00:03 "
                                  "vlan: 0 discovery_method: 4 timestamp: " + timestamp + " }");
  }
};

TEST_F(IpDiscoveryRoad, SettingsAndDhcpReachTheDatapathAndTheDiscoveredBindingComesBack) {
  ASSERT_TRUE(StartNode());
  for (const char* file : {"01-segment.txt", "23-ip-discovery.txt"}) Ctl({"apply", Desired(file)});
  ASSERT_EQ(SimSet("qvs", Vif()), "ok");
  EXPECT_TRUE(Eventually([&] { return SettingsHeld(); })) << PortState("vif-demo-3");
  EXPECT_TRUE(Eventually([&] { return DhcpHeld(); })) << ModuleState("swsec");

  ASSERT_EQ(SimSet("qvs", Vif(" ip=10.2.0.5 ts=1000")), "ok");
  EXPECT_TRUE(WaitForBinding("1000")) << Ctl({"dump", "VIF_STATE"});

  // The new datapath holds the VIF with the binding it discovered at its own time.
  ASSERT_TRUE(RestartSimulator({"module xal_cfg_pyxlink " + Vif(" ip=10.2.0.5 ts=2000")}));
  EXPECT_TRUE(Eventually([&] { return SettingsHeld(); })) << PortState("vif-demo-3");
  EXPECT_TRUE(Eventually([&] { return DhcpHeld(); })) << ModuleState("swsec");
  EXPECT_TRUE(WaitForBinding("2000")) << Ctl({"dump", "VIF_STATE"});

  // The switch without its DHCP server: the port's DHCP state leaves the datapath.
  root_.WriteFile("/no-dhcp.txt",
                  "SET LOG_SWITCH_CONFIG { id: 00000000-0000-4000-8000-00000000a004 vni: 5005 replication_mode: 2 "
                  "admin_state_up: true switch_name: \"dhcp-segment\" "
                  "transport_zone_id: 00000000-0000-4000-8000-00000000e001 }\nCOMMIT\n");
  Ctl({"apply", root_.Under("/no-dhcp.txt")});
  EXPECT_TRUE(Eventually([&] { return !ModuleHas("swsec", "port 00000000-0000-4000-8000-00000000b006"); }))
      << ModuleState("swsec");
  EXPECT_TRUE(SettingsHeld()) << PortState("vif-demo-3");
}

}  // namespace
