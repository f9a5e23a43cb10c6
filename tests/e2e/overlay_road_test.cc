// The overlay with the whole node: the kernel's overlay module (the simulator's hlx7) has joined
// VNI 5002 and learnt vif-demo-1's MAC; the switch's forwarding table of examples/desired/
// reaches the joined VNI, the learnt MAC comes back into the database and the operator's MAC
// table shows both; a restarted module gets the VNI set up and the table again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::HasSubstr;
using Havlo::test::Desired;

constexpr const char* kSwitch = "00000000-0000-4000-8000-00000000a001";

class OverlayRoad : public Havlo::test::NodePrograms {};

TEST_F(OverlayRoad, TheSwitchsForwardingTableReachesTheJoinedVniAndLearntMacsComeBack) {
  const Havlo::test::Strings kernel = {"module xal_vxlan_pyxlink instance 1", "module xal_vxlan_pyxlink vni 5002 1",
                                       "module xal_vxlan_pyxlink vmmac 5002 02:00:00:00:00:01 192.0.2.1"};
  ASSERT_TRUE(StartNode(kernel));
  for (const char* file : {"01-segment.txt", "04-switch-change.txt", "12-overlay.txt"}) Ctl({"apply", Desired(file)});

  // The joined VNI set up with its switch's remote VTEP, MAC and IP.
  const auto tableHeld = [&] {
    return ModuleHasAll("hlx7", {"vni 5002 switch 1 joined set-up", "  vtep 192.0.2.2 label 20 ",
                                 "  vm-mac 02:00:00:00:00:0b vtep 192.0.2.2\n", "  vm-ip 10.0.0.11 mac 02:00:00:00:00:0b\n"});
  };
  ASSERT_TRUE(Havlo::test::Eventually(tableHeld)) << ModuleState("hlx7");
  const std::string learnt = "mac_entries { mac: 02:00:00:00:00:01 vtep_ip: 192.0.2.1";
  ASSERT_TRUE(WaitForDb("LOG_SWITCH_STATE", learnt)) << Ctl({"dump", "LOG_SWITCH_STATE"});
  const std::string table = Cli({"havlo/statecache/L2mac", kSwitch});
  EXPECT_THAT(table, HasSubstr("\"local_cache\":[{"));
  EXPECT_THAT(table, HasSubstr("\"vm_mac\":\"02:00:00:00:00:01\""));
  EXPECT_THAT(table, HasSubstr("\"remote_cache\":[{"));
  EXPECT_THAT(table, HasSubstr("\"vm_mac\":\"02:00:00:00:00:0b\""));

  // A new module knows only what its script says: the agent sets the VNI up and sends the
  // table again, and the MAC it reports again stays in the database.
  ASSERT_TRUE(RestartSimulator());
  ASSERT_TRUE(Havlo::test::Eventually(tableHeld)) << ModuleState("hlx7");
  EXPECT_TRUE(WaitForDb("LOG_SWITCH_STATE", learnt)) << Ctl({"dump", "LOG_SWITCH_STATE"});

  // The controllers take the remote VM away: it leaves the VNI's table.
  root_.WriteFile("/fib.txt", std::string("SET LOG_SWITCH_FIB { id: ") + kSwitch +
                                  " vtep_entries { vtep_ip: 192.0.2.2 vtep_label { label: 32 } } }\nCOMMIT\n");
  Ctl({"apply", root_.Under("/fib.txt")});
  ASSERT_TRUE(Havlo::test::Eventually([&] { return !ModuleHas("hlx7", "vm-mac 02:00:00:00:00:0b"); }))
      << ModuleState("hlx7");
  EXPECT_TRUE(ModuleHas("hlx7", "  vtep 192.0.2.2 label 20 ")) << ModuleState("hlx7");
  EXPECT_FALSE(ModuleHas("hlx7", "vm-ip 10.0.0.11")) << ModuleState("hlx7");
}

}  // namespace
