// BFD with the whole node: with the overlay of examples/desired/ (a remote VTEP on switch a001)
// and the kernel's local VTEP on the joined VNI, the node's BFD settings of 13-bfd.txt reach the
// overlay module and a session runs from the local VTEP to the remote one; the local VTEP comes
// back into the database and the operator's table shows the session. A restarted module gets
// the settings and the session again; the second local VTEP it reports comes back into the
// database and gets a session of its own. When the remote VTEP goes, its sessions end.
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using Havlo::test::Desired;

constexpr const char* kSession = "bfd 192.0.2.1 -> 192.0.2.2 switch 1 vni 5002\n";
constexpr const char* kSecondSession = "bfd 192.0.2.3 -> 192.0.2.2 switch 1 vni 5002\n";
// The host switch's settings for zone e001 (enabled, interval, latency) and the global ones.
constexpr const char* kZoneSettings = "bfd-config hs-demo flags 7 enabled 1 interval 1000 latency 1\n";
constexpr const char* kGlobalSettings = "evpn-bfd flags 11 enabled 1 interval 1000 multiple 3\n";

class BfdRoad : public Havlo::test::NodePrograms {
 protected:
  // The operator's table row (one object of its array) of the session from this local VTEP; ""
  // when it has none.
  std::string Row(const std::string& local) {
    const std::string table = Cli({"havlo/bfd"});
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < table.size(); ++i) {
      if (table[i] == '{' && depth++ == 0) start = i;
      if (table[i] != '}' || --depth != 0) continue;
      const std::string row = table.substr(start, i + 1 - start);
      if (row.find("\"localIP\":\"" + local + "\"") != std::string::npos) return row;
    }
    return {};
  }
  // The row says the session runs to the remote VTEP for one user.
  ::testing::AssertionResult SessionToRemote(const std::string& local) {
    const std::string row = Row(local);
    if (row.find("\"remoteIP\":\"192.0.2.2\"") != std::string::npos && row.find("\"refCount\":1") != std::string::npos)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no session from " << local << " to 192.0.2.2: " << Cli({"havlo/bfd"});
  }
};

TEST_F(BfdRoad, TheNodesSettingsAndASessionToTheRemoteVtepReachTheModuleAndComeBackAfterItsRestart) {
  ASSERT_TRUE(StartNode({"module xal_vxlan_pyxlink instance 1", "module xal_vxlan_pyxlink vni 5002 1",
                         "module xal_vxlan_pyxlink vtep 5002 192.0.2.1 16"}));
  for (const char* file : {"01-segment.txt", "04-switch-change.txt", "12-overlay.txt", "13-bfd.txt"})
    Ctl({"apply", Desired(file)});
  const auto held = [&] { return ModuleHasAll("hlx7", {kSession, kZoneSettings, kGlobalSettings}); };
  ASSERT_TRUE(Havlo::test::Eventually(held)) << ModuleState("hlx7");
  EXPECT_TRUE(WaitForDb("LOG_SWITCH_STATE", "vtep_entries { vtep_ip: 192.0.2.1 vtep_label { label: 16 }"))
      << Ctl({"dump", "LOG_SWITCH_STATE"});
  EXPECT_TRUE(SessionToRemote("192.0.2.1"));

  // A new module holds nothing the agent sent: after its full sync the agent sends the session
  // and the settings it depends on again. It reports a second local VTEP on the VNI: the agent
  // writes it back with the first and runs a session from it too.
  ASSERT_TRUE(RestartSimulator({"module xal_vxlan_pyxlink vtep 5002 192.0.2.3 17"}));
  EXPECT_TRUE(Havlo::test::Eventually([&] { return held() && ModuleHas("hlx7", kSecondSession); }))
      << ModuleState("hlx7");
  EXPECT_TRUE(WaitForDb("LOG_SWITCH_STATE", "vtep_entries { vtep_ip: 192.0.2.3 vtep_label { label: 17 }"))
      << Ctl({"dump", "LOG_SWITCH_STATE"});
  EXPECT_TRUE(DbHas("LOG_SWITCH_STATE", "vtep_entries { vtep_ip: 192.0.2.1 vtep_label { label: 16 }"))
      << Ctl({"dump", "LOG_SWITCH_STATE"});
  EXPECT_TRUE(SessionToRemote("192.0.2.1"));
  EXPECT_TRUE(SessionToRemote("192.0.2.3"));

  // The remote VTEP goes: its sessions end, in the module and in the operator's table.
  root_.WriteFile("/fib.txt", "SET LOG_SWITCH_FIB { id: 00000000-0000-4000-8000-00000000a001 }\nCOMMIT\n");
  Ctl({"apply", root_.Under("/fib.txt")});
  EXPECT_TRUE(Havlo::test::Eventually([&] { return !ModuleHas("hlx7", "bfd 192.0.2."); })) << ModuleState("hlx7");
  EXPECT_TRUE(Havlo::test::Eventually([&] { return Row("192.0.2.1").empty() && Row("192.0.2.3").empty(); }))
      << Cli({"havlo/bfd"});
}

}  // namespace
