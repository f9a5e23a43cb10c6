// Routing with the whole node: the router, router port, route and ARP entry of
// examples/desired/14-routing.txt reach the routing module (the simulator's qrt) as its
// instance, the port's logical interface on its switch's VNI and host switch, the route and the
// ARP entry; the transaction's barrier comes back processed by the routing vertical, and the
// duplicate-address state the module reports for the router port comes back as the port's DAD
// state; a restarted module asks for everything and gets it again, and what it reports reaches
// the database; a deleted route leaves it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/RoadSupport.h"

namespace {

using ::testing::HasSubstr;
using Havlo::test::Desired;

constexpr const char* kInstance = "instance 4097 00000000-0000-4000-8000-00000000f001 ";
constexpr const char* kLif =
    "lif 4097 00000000-0000-4000-8000-00000000f011 type 2 ip 1 flags 0x0282 id 5003 mtu 1500 qvs \"hs-demo\"";
constexpr const char* kRoute =
    "route 4097 198.51.100.0/24 flag 0 nh 1:00000000-0000-4000-8000-00000000f011@10.1.0.254\n";
constexpr const char* kArp = "arp 4097 00000000-0000-4000-8000-00000000f011 10.1.0.254 02:00:00:00:0f:fe\n";

// The router port and the version of its duplicate-address check.
constexpr const char* kLifId = "00000000-0000-4000-8000-00000000f011";
constexpr const char* kDadVersion = "00000000-0000-4000-8000-00000000f051";

class RoutingRoad : public Havlo::test::NodePrograms {
 protected:
  bool Held() const { return ModuleHasAll("qrt", {kInstance, kLif, kRoute, kArp}); }
  // The module reports the port's address in this duplicate-address state; the database then
  // holds it as the port's DAD state.
  bool ReportDad(unsigned state) {
    const std::string dad = "dad " + std::string(kLifId) + " fe80::11 " + std::to_string(state) + " " + kDadVersion;
    if (SimSet("qrt", dad) != "ok") return false;
    const std::string stored = "id: " + std::string(kLifId) + " entries { ip: fe80::11 state: " +
                               std::to_string(state) + " version: " + kDadVersion + " }";
    return WaitForDb("LOG_ROUTER_PORT_DAD_STATE", stored);
  }
};

TEST_F(RoutingRoad, TheRouterItsPortRouteAndArpEntryReachTheModuleAndTheBarrierComesBack) {
  ASSERT_TRUE(StartNode());
  // 13-bfd.txt brings the transport node whose host switch carries the routed switch's zone.
  for (const char* file : {"13-bfd.txt", "14-routing.txt"}) Ctl({"apply", Desired(file)});
  ASSERT_TRUE(Havlo::test::Eventually([&] { return Held(); })) << ModuleState("qrt");
  ASSERT_TRUE(WaitForDb("PROCESSED_BARRIER", "vertical_id: 3 barrier_number: 100"))
      << Ctl({"dump", "PROCESSED_BARRIER"});
  const std::string remote = Cli({"havlo/l3/remote"});
  EXPECT_THAT(remote, HasSubstr("\"ObjectID\":\"00000000-0000-4000-8000-00000000f011\""));
  EXPECT_THAT(remote, HasSubstr("\"ObjectType\":\"FIB\""));
  EXPECT_TRUE(ReportDad(1)) << Ctl({"dump", "LOG_ROUTER_PORT_DAD_STATE"});

  // A new module asks for a full sync on its connection and holds the same state; what it
  // reports of the port reaches the database.
  ASSERT_TRUE(RestartSimulator());
  ASSERT_TRUE(Havlo::test::Eventually([&] { return Held(); })) << ModuleState("qrt");
  EXPECT_TRUE(ReportDad(2)) << Ctl({"dump", "LOG_ROUTER_PORT_DAD_STATE"});

  root_.WriteFile("/no-route.txt",
                  "CLEAR FIB { id: 00000000-0000-4000-8000-00000000f021 }\nBARRIER 101\nCOMMIT\n");
  Ctl({"apply", root_.Under("/no-route.txt")});
  ASSERT_TRUE(WaitForDb("PROCESSED_BARRIER", "vertical_id: 3 barrier_number: 101"));
  EXPECT_TRUE(Havlo::test::Eventually([&] { return !ModuleHas("qrt", "route 4097 "); })) << ModuleState("qrt");
  EXPECT_TRUE(ModuleHas("qrt", kLif)) << ModuleState("qrt");
}

}  // namespace
