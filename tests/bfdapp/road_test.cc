// The BFD session app on the overlay app's road: a real database server and client, the caches,
// the overlay app over its channel, and the simulator's overlay module holding the sessions.
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>

#include "bfdapp/BFDTableApp.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "tests/l2app/L2Road.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const std::string kLsText = "11111111-1111-4111-8111-111111111111";

db::LogSwitchConfigMsg Switch(uint32_t vni) {
  db::LogSwitchConfigMsg m;
  StringToUuidMsg(kLsText, *m.mutable_id());
  m.set_vni(vni);
  return m;
}

// The switch's remote VTEP and the BFD-active group bound to it; without them, an empty table.
db::LogSwitchFibMsg Fib(bool withEndpoints) {
  db::LogSwitchFibMsg fib;
  StringToUuidMsg(kLsText, *fib.mutable_id());
  if (!withEndpoints) return fib;
  auto* vtep = fib.add_vtep_entries();
  vtep->mutable_vtep_ip()->set_ipv4(0x0a010101);
  vtep->mutable_vtep_label()->set_label(20);
  fib.add_vtep_group_labels(77);
  return fib;
}

db::VtepGroupMsg Group() {
  db::VtepGroupMsg g;
  g.set_label(77);
  g.set_group_type(1);
  g.set_activeness_protocol(2);
  auto* member = g.add_vtep_entries();
  member->mutable_vtep_ip()->set_ipv4(0x0a020202);
  member->mutable_vtep_label()->set_label(21);
  return g;
}

struct BfdRoad {
  BfdRoad()
      : road("vni 5001 3,instance 3,vtep 5001 10.0.0.1 16", std::chrono::seconds(60),
             [this](L2Road& r) {
               bfd = BFDTableApp::Create(r.caches, r.app, r.dispatcher);
               bfd->Start();
             },
             [this](L2Road&) { bfd->Stop(); }) {}
  boost::intrusive_ptr<BFDTableApp> bfd;  // outlives the road, whose shutdown stops it
  L2Road road;
};

const char kTunnel[] = "bfd 10.0.0.1 -> 10.1.1.1 switch 3 vni 5001\n";
const char kGroup[] = "bfd 10.0.0.1 -> 10.2.2.2 switch 3 label 77\n";

TEST(BfdRoadTest, EndpointsInTheDatabaseAndTheModuleGiveSessionsThatFollowThem) {
  BfdRoad t;
  L2Road& road = t.road;
  // The switch first, until the overlay app has taken the module's VNI join; then its endpoints.
  ASSERT_TRUE(road.db.Commit(Transaction().Put(Switch(5001))).ok());
  ASSERT_TRUE(road.WaitForState("global-replication 3 disable")) << road.State();
  ASSERT_TRUE(road.db.Commit(Transaction().Put(Group()).Put(Fib(true))).ok());
  ASSERT_TRUE(road.WaitForState(kTunnel)) << road.State();
  ASSERT_TRUE(road.WaitForState(kGroup)) << road.State();

  // The kernel's full sync of a new session: every session is sent again.
  ASSERT_TRUE(road.Configure("outofsync"));
  ASSERT_TRUE(road.WaitForState("sessions 2")) << road.State();
  ASSERT_TRUE(road.WaitForState(kTunnel)) << road.State();
  ASSERT_TRUE(road.WaitForState(kGroup)) << road.State();

  // The endpoints leave the database: the sessions leave the module.
  ASSERT_TRUE(road.db.Commit(Transaction().Put(Fib(false))).ok());
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return road.State().find("bfd ") == std::string::npos; }))
      << road.State();
  std::list<BFDSessionInfo> rows;
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    t.bfd->GetBFDTable(&rows);
  }
  EXPECT_TRUE(rows.empty());
}

TEST(BfdRoadTest, TheGlobalBfdObjectReachesTheModule) {
  BfdRoad t;
  db::BfdGlobalConfigMsg config;
  StringToUuidMsg(kLsText, *config.mutable_id());
  config.set_enabled(true);
  config.set_vtep_health_interval(1000);
  config.set_multiple(3);
  ASSERT_TRUE(t.road.db.Commit(Transaction().Put(config)).ok());
  EXPECT_TRUE(t.road.WaitForState("evpn-bfd flags 11 enabled 1 interval 1000 multiple 3\n")) << t.road.State();
}

}  // namespace
}  // namespace Havlo::test
