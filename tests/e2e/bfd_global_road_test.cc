// The global BFD object of examples/desired/13-bfd.txt deleted with the whole node: a restarted
// overlay module gets the zone's settings and the session again, and no EVPN settings of the
// deleted object.
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using Havlo::test::Desired;
using Havlo::test::Eventually;

constexpr const char* kSession = "bfd 192.0.2.1 -> 192.0.2.2 switch 1 vni 5002\n";
constexpr const char* kZoneSettings = "bfd-config hs-demo flags 7 enabled 1 interval 1000 latency 1\n";

class BfdGlobalRoad : public Havlo::test::NodePrograms {};

TEST_F(BfdGlobalRoad, ADeletedGlobalObjectIsNotSentToARestartedModule) {
  ASSERT_TRUE(StartNode({"module xal_vxlan_pyxlink instance 1", "module xal_vxlan_pyxlink vni 5002 1",
                         "module xal_vxlan_pyxlink vtep 5002 192.0.2.1 16"}));
  for (const char* file : {"01-segment.txt", "04-switch-change.txt", "12-overlay.txt", "13-bfd.txt"})
    Ctl({"apply", Desired(file)});
  ASSERT_TRUE(Eventually([&] { return ModuleHasAll("hlx7", {kSession, kZoneSettings, "evpn-bfd "}); }))
      << ModuleState("hlx7");
  root_.WriteFile("/bfd-global-delete.txt", "CLEAR BFD_GLOBAL_CONFIG { id: 00000000-0000-4000-8000-00000000d0bf }\nCOMMIT\n");
  Ctl({"apply", root_.Under("/bfd-global-delete.txt")});
  EXPECT_TRUE(agent_->WaitForOutput("unexpected cairndb object type 214"));

  ASSERT_TRUE(RestartSimulator());
  ASSERT_TRUE(Eventually([&] { return ModuleHasAll("hlx7", {kSession, kZoneSettings}); })) << ModuleState("hlx7");
  EXPECT_FALSE(ModuleHas("hlx7", "evpn-bfd")) << ModuleState("hlx7");
}

}  // namespace
