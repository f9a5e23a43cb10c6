// The road into the L3 cache: database updates through the decoders' routing table, one
// transaction through the dispatcher, the cache's store and its observers.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "cairndb/decoder/DecoderRoutes.h"
#include "runtime/GlobalLock.h"
#include "statecache/MsgDispatcher.h"
#include "tables/NodePersona.h"
#include "tests/l3cache/L3CacheCases.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using Records = std::list<CairnDBUpdateMsg>;

// Joins the real parts into one path: Route decodes an update into the pending map, Commit passes
// that map to the dispatcher, and the dispatcher feeds the cache registered as L3CACHE, which
// calls the observer.
class L3RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DecoderRoutes::Install(nullptr);
    dispatcher_->RegisterComponent(L3CACHE, cache_);
    cache_->RegisterDesiredStateObserver(&observer_);
  }
  // Members are destroyed in reverse order, so the observer goes before the cache pointer.
  // Unregistering here keeps the cache from holding a pointer to a dead observer.
  void TearDown() override { cache_->UnregisterDesiredStateObserver(&observer_); }

  // Adds the decoded records to the pending map, so several calls before a Commit form one
  // transaction. A failed ASSERT returns from this helper alone; the calling test runs on.
  void Route(const db::MonitorUpdateMsg& update) {
    const std::string hostSwitch;
    ASSERT_TRUE(RouteUpdate(DecodeCall{update, pending_, kPersonaOther, hostSwitch, nullptr}));
  }
  // Closes the open transaction and hands it to the dispatcher.
  void Commit(bool isFullSync) {
    DispatchQueueItem item{std::move(pending_), {isFullSync, ++transaction_}};
    // A moved-from map has no specified content, so it is cleared before the next transaction
    // fills it.
    pending_.clear();
    dispatcher_->Dispatch(item);
  }

  LogCapture logs_;
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(boost::make_shared<DispatchQueue>(-1, true, true))};
  boost::intrusive_ptr<StateCacheL3Table> cache_{new StateCacheL3Table()};
  RecordingL3Observer observer_;
  ComponentUpdateMap pending_;
  uint64_t transaction_ = 0;
};

TEST_F(L3RoadTest, RoutesRoutersAndBarriersReachTheCacheAndItsObservers) {
  db::FibNextHopMsg usable, unusable;
  usable.mutable_ip()->set_ipv4(0x0a000001);
  usable.set_metric(3);
  unusable.set_route_type(2);
  db::FibMsg route;
  *route.mutable_id() = Id(49);
  *route.mutable_router_id() = Id(3);
  *route.add_next_hops() = usable;
  *route.add_next_hops() = unusable;
  db::FibOpMsg routeOp;
  routeOp.mutable_router_id()->mutable_op()->set_op(db::OpMsg::SET);
  // The operations run parallel to the route's next hops, so two hops need two entries.
  for (int i = 0; i < 2; ++i) routeOp.add_next_hops()->mutable_op()->set_op(db::OpMsg::APPEND);
  db::LogRouterConfigMsg router;
  *router.mutable_id() = Id(3);
  router.set_qrt_id(12);
  db::BarrierMsg barrier;
  barrier.set_barrier_number(100);

  Route(MakeUpdate(49, route, routeOp));
  Route(MakeUpdate(3, router, OpOf<db::LogRouterConfigOpMsg>(7)));
  Route(MakeUpdate(110, barrier, OpOf<db::BarrierOpMsg>(7)));
  Commit(true);

  ASSERT_EQ(observer_.calls.size(), 1u);
  EXPECT_TRUE(observer_.calls[0].isFullSync);
  // Two records come from the route, its router id and one next hop, plus one for the router and
  // one for the barrier. The hop without an address is dropped on the way.
  EXPECT_EQ(observer_.calls[0].changes.size(), 4u);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(cache_->FullSyncVersion(), 1u);
  }
  GlobalLock lock(*GlobalRecursiveMutex());  // for the queries; the dispatch takes it itself
  std::list<db::FibNextHopMsg> hops;
  cache_->GetFibNextHops(Id(49), &hops);
  ASSERT_EQ(hops.size(), 1u);
  // 0x0a000001 is 167772161 in decimal. The metric 3 set on this hop above does not reach the
  // cache.
  EXPECT_EQ(hops.front().ShortDebugString(), "ip { ipv4: 167772161 }");  // normalised
  std::list<db::UuidMsg> routes;
  cache_->GetFibIdsByRouterId(Id(3), &routes);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes.front().lo(), 49u);
  uint32_t qrt = 0;
  EXPECT_TRUE(cache_->GetQrtIdOfLogRouter(Id(3), &qrt));
  EXPECT_EQ(qrt, 12u);
  db::BarrierMsg latest;
  EXPECT_TRUE(cache_->GetBarrier(&latest));
  EXPECT_EQ(latest.barrier_number(), 100u);

  lock.unlock();

  // A delta: the route moves to router 4 and the router goes away.
  db::FibMsg moved = route;
  *moved.mutable_router_id() = Id(4);
  db::FibOpMsg moveOp;
  moveOp.mutable_router_id()->mutable_op()->set_op(db::OpMsg::SET);
  // The update keeps a pointer to this string, so it has to outlive the Route call. The old bytes
  // name router 3, which the decoder needs to take the old value out before it appends router 4.
  const std::string oldRoute = route.SerializeAsString();
  Route(MakeUpdate({49, moved.SerializeAsString(), moveOp.SerializeAsString(), &oldRoute}));
  Route(MakeUpdate(3, router, OpOf<db::LogRouterConfigOpMsg>(8)));
  Commit(false);
  ASSERT_EQ(observer_.calls.size(), 2u);
  // The next hops are not among the changes, since the operations name the router id alone. The
  // remove stands before the append, so the property keeps a single value.
  EXPECT_EQ(observer_.calls[1].changes,
            (Records{Record(49, IdBytes(49), OPERATION_REMOVE, 400, IdBytes(3)),
                     Record(49, IdBytes(49), OPERATION_APPEND, 400, IdBytes(4)),
                     Record(3, IdBytes(3), OPERATION_DELETE, 0, router.SerializeAsString())}));
  lock.lock();
  db::UuidMsg lr;
  EXPECT_TRUE(cache_->GetFibRouterId(Id(49), &lr));
  EXPECT_EQ(lr.lo(), 4u);
  // The router's entry is gone, so its instance id can no longer be found, although the route
  // itself is still stored.
  EXPECT_FALSE(cache_->GetQrtIdOfLogRouter(Id(3), &qrt));
}

}  // namespace
}  // namespace Havlo
