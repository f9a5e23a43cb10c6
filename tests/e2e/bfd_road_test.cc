// BFD with the whole node: with the overlay of examples/desired/ (a remote VTEP on switch a001)
// and the kernel's local VTEP on the joined VNI, the node's BFD settings of 13-bfd.txt reach the
// overlay module and a session runs from the local VTEP to the remote one; the local VTEP comes
// back into the database, the operator's table shows the session, and a restarted module gets
// the settings and the session again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::HasSubstr;
using Havlo::test::Desired;

constexpr const char* kSession = "bfd 192.0.2.1 -> 192.0.2.2 switch 1 vni 5002\n";
// The host switch's settings for zone e001 (enabled, interval, latency) and the global ones.
constexpr const char* kZoneSettings = "bfd-config hs-demo flags 7 enabled 1 interval 1000 latency 1\n";
constexpr const char* kGlobalSettings = "evpn-bfd flags 11 enabled 1 interval 1000 multiple 3\n";

class BfdRoad : public Havlo::test::NodePrograms {};

TEST_F(BfdRoad, TheNodesSettingsAndASessionToTheRemoteVtepReachTheModuleAndComeBackAfterItsRestart) {
  ASSERT_TRUE(StartNode({"module xal_vxlan_pyxlink instance 1", "module xal_vxlan_pyxlink vni 5002 1",
                         "module xal_vxlan_pyxlink vtep 5002 192.0.2.1 16"}));
  for (const char* file : {"01-segment.txt", "04-switch-change.txt", "12-overlay.txt", "13-bfd.txt"})
    Ctl({"apply", Desired(file)});
  const auto held = [&] { return ModuleHasAll("hlx7", {kSession, kZoneSettings, kGlobalSettings}); };
  ASSERT_TRUE(Havlo::test::Eventually(held)) << ModuleState("hlx7");
  EXPECT_TRUE(WaitForDb("LOG_SWITCH_STATE", "vtep_entries { vtep_ip: 192.0.2.1 vtep_label { label: 16 }"))
      << Ctl({"dump", "LOG_SWITCH_STATE"});
  const std::string table = Cli({"havlo/bfd"});
  EXPECT_THAT(table, HasSubstr("\"localIP\":\"192.0.2.1\""));
  EXPECT_THAT(table, HasSubstr("\"remoteIP\":\"192.0.2.2\""));
  EXPECT_THAT(table, HasSubstr("\"refCount\":1"));

  // A new module holds nothing the agent sent: after its full sync the agent sends the session
  // and the settings it depends on again.
  ASSERT_TRUE(RestartSimulator());
  EXPECT_TRUE(Havlo::test::Eventually(held)) << ModuleState("hlx7");

  // The remote VTEP goes: its session ends.
  root_.WriteFile("/fib.txt", "SET LOG_SWITCH_FIB { id: 00000000-0000-4000-8000-00000000a001 }\nCOMMIT\n");
  Ctl({"apply", root_.Under("/fib.txt")});
  EXPECT_TRUE(Havlo::test::Eventually([&] { return !ModuleHas("hlx7", "bfd 192.0.2.1"); })) << ModuleState("hlx7");
  EXPECT_NE(Cli({"havlo/bfd"}), table);
}

}  // namespace
