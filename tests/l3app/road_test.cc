// The routing road inside one process: a router written to the database reaches the routing
// module as its instance, and the transaction's barrier comes back as the processed barrier of
// the routing vertical; the module's full-sync request brings the whole state again.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Havlo::test
