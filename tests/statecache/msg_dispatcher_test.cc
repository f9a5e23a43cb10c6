/*
 * Checks how queued transactions reach the registered components. An item pairs a map from
 * component type to its records with a full-sync flag and a transaction id; it is either passed to
 * Dispatch directly or pushed to the queue that DispatchLoop drains on its own thread. Recording
 * components note their calls, and a shared call order shows who ran first. The tests cover
 * registration, order, exceptions, a component's lifetime during a call and the tracing spans. The
 * loop runs until the queue is stopped, so a test that starts it needs Stop before the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/thread/thread.hpp>
#include <future>
#include <stdexcept>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/wft/RecordingTracer.h"
#include "statecache/MsgDispatcher.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/statecache/RecordingComponent.h"

namespace Havlo {
namespace {

using test::CallOrder;
using test::LogCapture;
using test::RecordingComponent;

// The span argument is a serialised span context; left empty, the record adds no parent or link to
// the dispatch span.
CairnDBUpdateMsg Record(uint32_t objectType, const std::string& span = {}) {
  return CairnDBUpdateMsg(objectType, "id", OPERATION_UPDATE, 0, "", span);
}

// Returns an owning raw pointer, as Push takes one. Tests that call Dispatch directly wrap it in a
// unique_ptr, because Dispatch leaves the item to its caller.
DispatchQueueItem* Item(std::initializer_list<ComponentType> types, bool fullSync, uint64_t id) {
  auto* item = new DispatchQueueItem();
  for (ComponentType type : types) item->first[type].push_back(Record(type));
  item->second = {fullSync, id};
  return item;
}

class DispatcherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Stop has to come first: the join would otherwise wait for a loop that never ends. The
    // joinable check covers tests that never started the loop or have joined it themselves.
    queue_->Stop();
    if (loop_.joinable()) loop_.join();
  }

  boost::intrusive_ptr<RecordingComponent> Add(ComponentType type) {
    boost::intrusive_ptr<RecordingComponent> c(new RecordingComponent(CompTypeToString(type), &order_));
    dispatcher_->RegisterComponent(type, c);
    return c;
  }
  void RunLoop() {
    // The lambda holds its own reference to the dispatcher, so the object outlives the loop.
    loop_ = boost::thread([d = dispatcher_] { d->DispatchLoop(); });
  }

  LogCapture logs_;
  CallOrder order_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::thread loop_;
};

TEST(CompTypeToStringTest, NamesEveryTypeAndNothingElse) {
  const char* const names[] = {"CONFIGCACHE", "L2CACHE", "L3CACHE", "DFW", "CONFIGAPP", "L2APP",
                               "SIAPP",       "LB",      "IDS",     "PS",  "BFD"};
  // The types start at 1, so type 1 is names[0] and type 11 is names[10]. The loop below tries the
  // values on both sides of that range and the largest one.
  for (uint32_t t = 1; t <= 11; ++t) EXPECT_EQ(CompTypeToString(t), names[t - 1]) << t;
  for (uint32_t t : {0u, 12u, 0xFFFFFFFFu}) EXPECT_EQ(CompTypeToString(t), "UNKNOWN (Put more into CompTypeToString)");
}

TEST_F(DispatcherTest, SecondRegistrationKeepsTheFirstComponent) {
  auto first = Add(L2CACHE);
  boost::intrusive_ptr<RecordingComponent> second(new RecordingComponent("second"));
  const int32_t before = second->RefCount();
  dispatcher_->RegisterComponent(L2CACHE, second);
  // An unchanged count shows that the dispatcher kept no reference to the refused component.
  EXPECT_EQ(second->RefCount(), before);
  EXPECT_EQ(logs_.Count("MsgDispatcher: register existing component L2CACHE"), 1u);

  dispatcher_->Dispatch(*std::unique_ptr<DispatchQueueItem>(Item({L2CACHE}, false, 1)));
  EXPECT_EQ(first->CallCount(), 1u);
  EXPECT_EQ(second->CallCount(), 0u);
}

TEST_F(DispatcherTest, UnregisterRemovesOnlyThatComponentOnce) {
  auto l2app = Add(L2APP);
  auto dfw = Add(DFW);
  // One reference is the test's own, the other the dispatcher's; unregistering must give back
  // exactly the latter.
  EXPECT_EQ(l2app->RefCount(), 2);
  EXPECT_TRUE(dispatcher_->UnregisterComponent(l2app));
  EXPECT_EQ(l2app->RefCount(), 1);
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: unregistered component: L2APP"));
  EXPECT_FALSE(dispatcher_->UnregisterComponent(l2app));
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: unregister nonexistent component"));

  dispatcher_->Dispatch(*std::unique_ptr<DispatchQueueItem>(Item({DFW, L2APP}, false, 7)));
  EXPECT_EQ(dfw->CallCount(), 1u);
  EXPECT_EQ(l2app->CallCount(), 0u);
}

TEST_F(DispatcherTest, CallsRegisteredComponentsInTypeOrderAndSkipsTheRest) {
  // Registered in the reverse of type order, so the expected call order can't come from the order
  // of registration. IDS has a record but no component and is passed over.
  Add(L3CACHE);
  Add(CONFIGCACHE);
  std::unique_ptr<DispatchQueueItem> item(new DispatchQueueItem());
  for (ComponentType t : {L3CACHE, CONFIGCACHE, IDS}) item->first[t].push_back(Record(t));
  item->second = {false, 42};
  dispatcher_->Dispatch(*item);

  EXPECT_EQ(order_.Names(), (std::vector<std::string>{"CONFIGCACHE", "L3CACHE"}));
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: dispatching object to component CONFIGCACHE (delta update) ID 42"));
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: dispatching object to component L3CACHE (delta update) ID 42"));
  EXPECT_FALSE(logs_.Contains("component IDS"));
}

TEST_F(DispatcherTest, FullSyncReachesEveryRegisteredComponentWithItsEmptyList) {
  std::vector<boost::intrusive_ptr<RecordingComponent>> all;
  for (uint32_t t = 1; t <= 11; ++t) all.push_back(Add(ComponentType(t)));
  std::unique_ptr<DispatchQueueItem> item(new DispatchQueueItem());
  // Indexing the map creates the entry with an empty list. A full sync must deliver it even so,
  // since an empty list tells the component that nothing is left.
  for (uint32_t t = 1; t <= 11; ++t) item->first[ComponentType(t)];
  item->second = {true, 1};
  dispatcher_->Dispatch(*item);

  for (const auto& c : all) {
    ASSERT_EQ(c->CallCount(), 1u);
    EXPECT_TRUE(c->Calls()[0].isFullSync);
    EXPECT_TRUE(c->Calls()[0].updates.empty());
  }
  EXPECT_EQ(logs_.Count("(FullSync) ID 1"), 11u);
}

// A component that throws must not end the loop or keep later components and transactions
// from their records.
TEST_F(DispatcherTest, ExceptionInOneComponentIsLoggedAndDeliveryGoesOn) {
  auto config = Add(CONFIGCACHE);
  auto l2 = Add(L2CACHE);
  config->SetHook([](std::list<CairnDBUpdateMsg>&, bool) { throw std::runtime_error("bad record"); });
  // Both items are queued before the loop starts, and in each the failing component comes before
  // L2CACHE.
  queue_->Push(Item({CONFIGCACHE, L2CACHE}, false, 5));
  queue_->Push(Item({CONFIGCACHE, L2CACHE}, false, 6));
  RunLoop();

  ASSERT_TRUE(l2->WaitForCalls(2));
  // No wait is needed here: CONFIGCACHE is called before L2CACHE in each item, so L2CACHE's second
  // call implies both of these.
  EXPECT_EQ(config->CallCount(), 2u);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00009",
                           "MsgDispatcher: component CONFIGCACHE failed on transaction ID 5: bad record"));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00009", "transaction ID 6"));
}

TEST_F(DispatcherTest, NonStandardExceptionIsCaughtToo) {
  auto config = Add(CONFIGCACHE);
  // An int isn't derived from std::exception, so it takes a catch-all handler, and the log can
  // give no message of its own.
  config->SetHook([](std::list<CairnDBUpdateMsg>&, bool) { throw 17; });
  dispatcher_->Dispatch(*std::unique_ptr<DispatchQueueItem>(Item({CONFIGCACHE}, false, 3)));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00009", "failed on transaction ID 3: unknown exception"));
}

// An app that unregisters while the loop is inside its UpdateDesiredState: the call finishes
// on a live object, which goes only when the loop lets go of it.
TEST_F(DispatcherTest, UnregisterDuringCallKeepsTheComponentAliveUntilItReturns) {
  // The promises fix the order of the two threads: entered tells the test that the call is
  // running, release lets it return, and gone reports the component's destruction.
  std::atomic<bool> destroyed{false};
  std::promise<void> gone;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    auto app = Add(CONFIGAPP);
    app->OnDestroy([&] {
      destroyed = true;
      gone.set_value();
    });
    app->SetHook([&](std::list<CairnDBUpdateMsg>&, bool) {
      entered.set_value();
      released.wait();
      // Runs on the loop's thread after both the registration and the test's pointer are gone, so
      // the reference held by the loop is what keeps the object alive.
      EXPECT_FALSE(destroyed.load());
    });
    queue_->Push(Item({CONFIGAPP}, false, 1));
    RunLoop();
    entered.get_future().wait();
    // Returns while the call is still blocked; if unregistering waited for the call to finish, the
    // test would hang here. The end of this block then drops the test's own reference.
    EXPECT_TRUE(dispatcher_->UnregisterComponent(app));
  }
  EXPECT_FALSE(destroyed.load());
  release.set_value();
  // The destruction happens on the loop's thread some time after the release, so the test waits
  // for it, at most ten seconds.
  EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Later transactions no longer reach it.
  queue_->Push(Item({CONFIGAPP}, false, 2));
  queue_->Stop();
  // Joined before the log is read, so no line can still arrive after the check.
  loop_.join();
  EXPECT_FALSE(logs_.Contains("component CONFIGAPP (delta update) ID 2"));
}

TEST_F(DispatcherTest, ItemsQueuedBeforeTheLoopArriveInOrderAndStopEndsTheLoop) {
  auto config = Add(CONFIGCACHE);
  // Just the first item is a full sync, so the flags seen in calls 0 and 2 also show that the
  // items weren't swapped.
  for (uint64_t id = 1; id <= 3; ++id) queue_->Push(Item({CONFIGCACHE}, id == 1, id));
  RunLoop();
  ASSERT_TRUE(config->WaitForCalls(3));
  EXPECT_TRUE(config->Calls()[0].isFullSync);
  EXPECT_FALSE(config->Calls()[2].isFullSync);
  const auto lines = logs_.Lines();
  std::vector<std::string> ids;
  for (const auto& l : lines) {
    auto at = l.find("CONFIGCACHE (");
    // The id is the last word of the dispatch line, so the text after the last space is taken.
    if (at != std::string::npos) ids.push_back(l.substr(l.rfind(' ') + 1));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));

  queue_->Stop();
  loop_.join();
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: start"));
  EXPECT_TRUE(logs_.Contains("MsgDispatcher: stop"));
}

class DispatcherTraceTest : public DispatcherTest {
 protected:
  // The tracer is global to the process, so it is set before each test and taken out again in
  // TearDown, or later tests would record into it.
  void SetUp() override { xal::wft::WorkflowUtil::SetTracer(tracer_); }
  void TearDown() override {
    xal::wft::WorkflowUtil::SetTracer(nullptr);
    DispatcherTest::TearDown();
  }
  static std::string Context(uint64_t span) {
    // The trace id is the same for every context; just the span id differs, and it is what the
    // tests tell records by.
    ostrad::xal::cairndb::SpanContextMsg ctx;
    ctx.set_trace_id_high(1);
    ctx.set_trace_id_low(2);
    ctx.set_span_id(span);
    return ctx.SerializeAsString();
  }
  boost::shared_ptr<xal::wft::RecordingTracer> tracer_{new xal::wft::RecordingTracer()};
};

TEST_F(DispatcherTraceTest, SpanParentsAreTheRecordsSpanContextsInListOrder) {
  Add(L2CACHE);
  std::unique_ptr<DispatchQueueItem> item(new DispatchQueueItem());
  // The middle record has no context and is skipped. The first context, 10, becomes the parent,
  // and the next one, 11, becomes a link.
  item->first[L2CACHE] = {Record(27, Context(10)), Record(27), Record(27, Context(11))};
  dispatcher_->Dispatch(*item);

  auto span = tracer_->Find("MsgDispatcher");
  ASSERT_TRUE(span.has_value());
  ASSERT_TRUE(span->parent.has_value());
  EXPECT_EQ(span->parent->spanId, 10u);
  ASSERT_EQ(span->links.size(), 1u);
  EXPECT_EQ(span->links.front().spanId, 11u);
  // The span must be closed by the time Dispatch returns.
  EXPECT_TRUE(span->ended);
}

TEST_F(DispatcherTraceTest, RecordsWithoutSpanContextGiveASpanWithoutParents) {
  Add(L2CACHE);
  dispatcher_->Dispatch(*std::unique_ptr<DispatchQueueItem>(Item({L2CACHE}, false, 1)));
  auto span = tracer_->Find("MsgDispatcher");
  ASSERT_TRUE(span.has_value());
  // The span is still made without any context; it just has neither parent nor links.
  EXPECT_FALSE(span->parent.has_value());
  EXPECT_TRUE(span->links.empty());
}

}  // namespace
}  // namespace Havlo
