// The routing road inside one process: a router written to the database reaches the routing
// module as its instance, and the transaction's barrier comes back as the processed barrier of
// the routing vertical; the module's full-sync request brings the whole state again.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "tests/support/l3app/L3AppFixture.h"
#include "tests/support/l3app/L3RoadFixture.h"

namespace Havlo::test {
namespace {

using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const std::string kLr = "11111111-1111-4111-8111-111111111111";

TEST(L3RoadTest, ARouterReachesTheModuleAndItsBarrierComesBack) {
  L3Road road;
  ASSERT_TRUE(road.sim.sim().WaitForConnection("qrt", 1, std::chrono::seconds(20)));
  auto router = Router(kLr, 4097);
  router.set_tag(5);
  router.set_tgw_id("tgw-1");
  ASSERT_TRUE(road.db.Commit(Transaction().Put(router).Barrier(7)).ok());
  ASSERT_TRUE(road.WaitForState("instance 4097 " + kLr + " role 2 dad 0/0/0 policy \"\" tgw \"tgw-1\"")) << road.State();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return road.ProcessedBarrier() == 7; }));

  // The module asks for everything: the instance comes again, closed by the full-sync end, and
  // the barrier is reported again.
  const unsigned ends = road.FullSyncEnds();
  ASSERT_GE(ends, 1u) << road.State();
  ASSERT_TRUE(road.Configure("report all 2"));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return road.FullSyncEnds() == ends + 1; })) << road.State();
  EXPECT_NE(road.State().find("instance 4097 " + kLr), std::string::npos) << road.State();

  // The router's delete removes the instance.
  ASSERT_TRUE(road.db.Commit(Transaction().Delete(router).Barrier(8)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return road.ProcessedBarrier() == 8; }));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return road.State().find("instance 4097") == std::string::npos; }))
      << road.State();
}

// The objects of one routed switch: switch, its port linking router port kLrp, the transport
// node, the NDRA profile, the router (qrt 4097), the router port with two addresses, a route and
// an ARP table of the port.
struct RoutedSwitch {
  static inline const std::string kLs = "5e000000-0000-4000-8000-000000000001";
  static inline const std::string kLsp = "bbbbbbbb-0000-4000-8000-00000000000a";
  static inline const std::string kZone = "20000000-0000-4000-8000-000000000001";
  static inline const std::string kTn = "70000000-0000-4000-8000-000000000001";
  static inline const std::string kNdra = "d0000000-0000-4000-8000-000000000001";
  static inline const std::string kLrp = "aaaaaaaa-0000-4000-8000-00000000000a";
  static inline const std::string kFib = "f1b00000-0000-4000-8000-000000000001";
  static inline const std::string kArp = "a1b00000-0000-4000-8000-000000000001";

  static l3db::LogRouterPortConfigMsg Port(bool secondAddress) {
    auto p = RouterPort(kLrp, kLr, {{"10.0.0.1", 24}});
    if (secondAddress) {
      auto* s = p.add_subnets();
      s->add_ipv4(Ipv4("10.0.5.1"));
      s->set_prefix_length(24);
    }
    return p;
  }
  static Transaction All() {
    l3db::LogSwitchConfigMsg ls;
    *ls.mutable_id() = Id(kLs);
    ls.set_vni(5001);
    ls.set_replication_mode(2);
    ls.set_transport_binding(1);
    *ls.mutable_transport_zone_id() = Id(kZone);
    l3db::LogSwitchPortConfigMsg lsp = LinkAttachment(kLrp);
    *lsp.mutable_id() = Id(kLsp);
    *lsp.mutable_switch_id() = Id(kLs);
    l3db::TransportNodeConfigMsg tn;
    *tn.mutable_id() = Id(kTn);
    auto* sw = tn.add_transport_switches();
    sw->set_host_switch_id("qvs-1");
    *sw->add_transport_zone_ids() = Id(kZone);
    l3db::NdraProfileConfigMsg ndra;
    *ndra.mutable_id() = Id(kNdra);
    auto router = Router(kLr, 4097);
    *router.mutable_ndra_profile_id() = Id(kNdra);
    l3db::FibMsg fib;
    *fib.mutable_id() = Id(kFib);
    *fib.mutable_router_id() = Id(kLr);
    fib.mutable_prefix()->set_ipv4(Ipv4("10.1.0.0"));
    fib.mutable_prefix()->set_prefix_length(16);
    *fib.add_next_hops() = NextHop("10.0.0.254", kLrp);
    l3db::ArpTableConfigMsg arp;
    *arp.mutable_id() = Id(kArp);
    *arp.mutable_router_port_id() = Id(kLrp);
    *arp.add_entries() = ArpEntry(Ipv4("10.0.0.7"), 0x021122aabbccull);
    return Transaction().Put(ls).Put(lsp).Put(tn).Put(ndra).Put(router).Put(Port(true)).Put(fib).Put(arp).Barrier(20);
  }
};

TEST(L3RoadTest, RoutersPortsRoutesAndArpTablesReachTheModule) {
  L3Road road;
  ASSERT_TRUE(road.sim.sim().WaitForConnection("qrt", 1, std::chrono::seconds(20)));
  ASSERT_TRUE(road.db.Commit(RoutedSwitch::All()).ok());
  const std::string lrp = RoutedSwitch::kLrp;
  ASSERT_TRUE(road.WaitForState("lif 4097 " + lrp + " type 2 ip 2 flags 0x0282 id 5001 mtu 1500 qvs \"qvs-1\""))
      << road.State();
  ASSERT_TRUE(road.WaitForState("route 4097 10.1.0.0/16 flag 0 nh 1:" + lrp + "@10.0.0.254")) << road.State();
  ASSERT_TRUE(road.WaitForState("arp 4097 " + lrp + " 10.0.0.7 02:11:22:aa:bb:cc")) << road.State();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return road.ProcessedBarrier() == 20; }));

  // One address of the port removed: its LIF, the router's IPv4 routes and its ARP entries again
  // (once the first full sync has reached the module whole).
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return road.FullSyncEnds() >= 1; })) << road.State();
  road.sim.sim().ClearRecords();
  ASSERT_TRUE(road.db.Commit(Transaction().Put(RoutedSwitch::Port(false)).Barrier(21)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return road.ProcessedBarrier() == 21; }));
  const auto sentByAgent = [&] {
    std::vector<Bytes> sent;
    for (const auto& r : road.sim.sim().Records("qrt", xal::dpsim::Direction::kFromAgent)) sent.push_back(r.bytes);
    // Records of the port's change only: the end of an earlier full sync may still arrive.
    std::vector<std::string> items;
    for (const auto& t : Trace(sent))
      if (t != "fse") items.push_back(t);
    return items;
  };
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !sentByAgent().empty(); }));
  EXPECT_EQ(sentByAgent(), (std::vector<std::string>{"lif+ " + lrp, "arp " + lrp + " -0 +1", "route+ 10.1.0.0/16 1"}));
  ASSERT_TRUE(road.WaitForState("lif 4097 " + lrp + " type 2 ip 1 ")) << road.State();
}

TEST(L3RoadTest, DuplicateAddressReportsReachTheDatabase) {
  L3Road road;
  ASSERT_TRUE(road.sim.sim().WaitForConnection("qrt", 1, std::chrono::seconds(20)));
  ASSERT_TRUE(road.db.Commit(RoutedSwitch::All()).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return road.ProcessedBarrier() == 20; }));
  const std::string lrp = RoutedSwitch::kLrp;
  const std::string v1 = "11000000-0000-4000-8000-000000000001";
  const std::string v2 = "22000000-0000-4000-8000-000000000002";
  l3db::LogRouterPortDadStateMsg key;
  *key.mutable_id() = Id(lrp);
  const auto versions = [&] {
    std::vector<std::string> out;
    if (auto state = road.db.Get(key)) {
      for (const auto& e : state->entries()) out.push_back(Uuid(e.version()).ToString() + "/" + std::to_string(e.state()));
    }
    return out;
  };
  using Strings = std::vector<std::string>;
  ASSERT_TRUE(road.Configure("dad " + lrp + " fe80::1 2 " + v2));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return versions() == Strings{v2 + "/2"}; })) << versions().size();
  ASSERT_TRUE(road.Configure("dad " + lrp + " fe80::2 3 " + v1));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return versions() == Strings{v1 + "/3", v2 + "/2"}; }));

  // The controller clears version 1 (state 2): patched away; then version 2: the object goes.
  const auto clear = [&](const std::string& version, const char* ip, uint64_t barrier) {
    l3db::LogRouterPortFibDadStateMsg fib;
    *fib.mutable_id() = Id(lrp);
    auto* e = fib.add_entries();
    std::string a(16, '\0');
    inet_pton(AF_INET6, ip, a.data());
    e->mutable_ip()->set_ipv6(a);
    e->set_state(2);
    *e->mutable_version() = Id(version);
    return road.db.Commit(Transaction().Put(fib).Barrier(barrier)).ok();
  };
  ASSERT_TRUE(clear(v1, "fe80::2", 21));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return versions() == Strings{v2 + "/2"}; }));
  ASSERT_TRUE(clear(v2, "fe80::1", 22));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !road.db.Get(key).has_value(); }));

  // A report without a version is refused.
  LogCapture log;
  ASSERT_TRUE(road.Configure("dad " + lrp + " fe80::3 2 -"));
  EXPECT_TRUE(log.WaitFor("Empty version"));
  EXPECT_TRUE(log.HasTag("errorCode:LCP00703", "Empty version"));
}

}  // namespace
}  // namespace Havlo::test
