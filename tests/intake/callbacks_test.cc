// The database client's update and barrier callbacks, driven directly as the database library
// would call them, with stand-in decoders in the routes.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <memory>

#include "cairndb/CairndbClient.h"
#include "platform/wft/RecordingTracer.h"
#include "tests/support/intake/StandInDecoders.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::LogCapture;

std::string Id(uint64_t lo) {
  db::UuidMsg id;
  id.set_lo(lo);
  return id.SerializeAsString();
}

db::MonitorUpdateMsg Update(uint32_t type, const std::string& body = "x") {
  db::MonitorUpdateMsg u;
  u.set_object_type(type);
  u.set_object_body(body);
  return u;
}

db::MonitorUpdateMsg PortSet(uint64_t lo) {
  db::LogSwitchPortConfigMsg port;
  port.mutable_id()->set_lo(lo);
  db::LogSwitchPortConfigOpMsg op;
  op.mutable_op()->set_op(db::OpMsg::SET);
  db::MonitorUpdateMsg u = Update(2, port.SerializeAsString());
  u.set_op_body(op.SerializeAsString());
  return u;
}

std::vector<uint32_t> Keys(const DispatchQueueItem& item) {
  std::vector<uint32_t> keys;
  for (const auto& [k, list] : item.first) keys.push_back(k);
  return keys;
}

class CallbacksTest : public ::testing::Test {
 protected:
  CallbacksTest() {
    CairndbClientSettings s;
    s.port = 1;  // never started: the callbacks are called directly
    client_.reset(new CairndbClient(queue_, s, nullptr));
  }

  // Closes the transaction and takes the item it shipped.
  DispatchQueueItem Barrier() {
    client_->MonitorBarrierCB();
    EXPECT_EQ(queue_->Size(), 1u);
    std::unique_ptr<DispatchQueueItem> item(queue_->Pop());
    return item ? std::move(*item) : DispatchQueueItem();
  }

  test::ScopedRoutes routes_{test::StandInRoutes({136, 130, 49, 27, 1})};
  LogCapture logs_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<CairndbClient> client_;
};

TEST_F(CallbacksTest, FirstBarrierAfterChannelUpIsTheOneFullSync) {
  const struct {
    const char* event;  // "up", "down" or "" for none before the barrier
    bool fullSync;
  } steps[] = {{"", false}, {"up", true}, {"", false}, {"up", false}, {"down", false}, {"up", true}, {"", false}};
  uint64_t id = 1;
  for (const auto& step : steps) {
    if (std::string(step.event) == "up") client_->ChannelStatusChangeCB(true);
    if (std::string(step.event) == "down") client_->ChannelStatusChangeCB(false);
    const DispatchQueueItem item = Barrier();
    EXPECT_EQ(item.second.first, step.fullSync) << "transaction " << id;
    EXPECT_EQ(item.second.second, id);
    if (step.fullSync) {
      EXPECT_EQ(Keys(item), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
      for (const auto& [k, list] : item.first) EXPECT_TRUE(list.empty());
      EXPECT_TRUE(logs_.Contains("CairndbClient: Transaction end (fullsync) ID " + std::to_string(id)));
    } else {
      EXPECT_TRUE(item.first.empty());
      EXPECT_TRUE(logs_.Contains("CairndbClient: Transaction end (delta update) ID " + std::to_string(id)));
    }
    ++id;
  }
}

TEST_F(CallbacksTest, InvalidTypeIsLoggedAndDroppedAndUnroutedTypesLeaveNothing) {
  client_->ChannelStatusChangeCB(true);
  Barrier();
  client_->MonitorUpdateCB(Update(0));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00028", "CairndbClient: received INVALID type msg from CairnDB"));
  client_->MonitorUpdateCB(Update(6));     // not bound in these routes
  client_->MonitorUpdateCB(Update(200));   // not bound in these routes
  client_->MonitorUpdateCB(Update(219));   // SmartNIC host only
  client_->MonitorUpdateCB(Update(4242));  // no such type
  db::MonitorUpdateMsg bodiless;
  bodiless.set_object_type(136);
  client_->MonitorUpdateCB(bodiless);
  const DispatchQueueItem item = Barrier();
  EXPECT_FALSE(item.second.first);
  EXPECT_TRUE(item.first.empty());
}

TEST_F(CallbacksTest, RecordsAreFiledUnderEveryReceiverOfTheirType) {
  test::PushScriptedRecords({CairnDBUpdateMsg(136, Id(1), OPERATION_UPDATE, 0, "global")});
  client_->MonitorUpdateCB(Update(136));
  client_->MonitorUpdateCB(PortSet(5));
  client_->MonitorUpdateCB(PortSet(6));
  const DispatchQueueItem item = Barrier();
  EXPECT_EQ(Keys(item), (std::vector<uint32_t>{1, 3, 4, 5, 6, 9, 10}));
  for (ComponentType t : {L3CACHE, L2APP, DFW, IDS, CONFIGAPP, PS}) {
    ASSERT_EQ(item.first.at(t).size(), 1u) << t;
    EXPECT_EQ(item.first.at(t).front().propertyValue, "global");
  }
  const auto& ports = item.first.at(CONFIGCACHE);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports.front().objectId, Id(5));
  EXPECT_EQ(ports.back().objectId, Id(6));
}

TEST_F(CallbacksTest, BarrierCancelsOppositeEntriesAndTurnsGroupMembersIntoContainers) {
  client_->ChannelStatusChangeCB(true);
  Barrier();
  test::PushScriptedRecords({CairnDBUpdateMsg(49, Id(3), OPERATION_APPEND, 405, "hop")});
  client_->MonitorUpdateCB(Update(49));
  test::PushScriptedRecords({CairnDBUpdateMsg(49, Id(3), OPERATION_REMOVE, 405, "hop"),
                             CairnDBUpdateMsg(49, Id(3), OPERATION_APPEND, 405, "hop-2")});
  client_->MonitorUpdateCB(Update(49));
  // Relation 8 lists port 7: member records for the config cache, the relation for DFW and LB.
  test::PushScriptedRecords({CairnDBUpdateMsg(130, Id(8), OPERATION_UPDATE, 500, Id(7))});
  test::PushScriptedRecords({CairnDBUpdateMsg(130, Id(8), OPERATION_UPDATE, 0, "relation")});
  client_->MonitorUpdateCB(Update(130));
  test::PushScriptedRecords({CairnDBUpdateMsg(1, Id(9), OPERATION_UPDATE, 0, "")});
  client_->MonitorUpdateCB(Update(1));
  test::PushScriptedRecords({CairnDBUpdateMsg(1, Id(10), OPERATION_DELETE, 0, "")});
  client_->MonitorUpdateCB(Update(1));

  const DispatchQueueItem item = Barrier();
  const auto& l3 = item.first.at(L3CACHE);
  ASSERT_EQ(l3.size(), 1u);
  EXPECT_EQ(l3.front().propertyValue, "hop-2");
  const auto& config = item.first.at(CONFIGCACHE);
  std::vector<std::pair<uint32_t, uint32_t>> shape;
  for (const auto& r : config) shape.emplace_back(r.objectType, r.operation);
  EXPECT_EQ(shape, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {1, 1}, {11111, 1}, {11111, 1}}));
  db::ContainerMsg container;
  ASSERT_TRUE(container.ParseFromString(config.back().propertyValue));
  ASSERT_EQ(container.entity_group_ids_size(), 1);
  EXPECT_EQ(container.entity_group_ids(0).lo(), 8u);
  EXPECT_EQ(item.first.at(DFW).front().propertyValue, "relation");
  EXPECT_EQ(item.first.at(LB).front().propertyValue, "relation");
}

TEST_F(CallbacksTest, FullSyncForgetsTheContainerMapping) {
  client_->ChannelStatusChangeCB(true);
  test::PushScriptedRecords({CairnDBUpdateMsg(130, Id(1), OPERATION_UPDATE, 500, Id(7))});
  test::PushScriptedRecords({});
  client_->MonitorUpdateCB(Update(130));
  EXPECT_EQ(Barrier().first.at(CONFIGCACHE).size(), 2u);

  // Reconnection: the full sync does not resend relation 1; nothing is made for port 7.
  client_->ChannelStatusChangeCB(false);
  client_->ChannelStatusChangeCB(true);
  EXPECT_TRUE(Barrier().first.at(CONFIGCACHE).empty());
  // Relation 2 now lists it: the container names relation 2 alone.
  test::PushScriptedRecords({CairnDBUpdateMsg(130, Id(2), OPERATION_UPDATE, 500, Id(7))});
  test::PushScriptedRecords({});
  client_->MonitorUpdateCB(Update(130));
  const DispatchQueueItem item = Barrier();
  db::ContainerMsg container;
  ASSERT_TRUE(container.ParseFromString(item.first.at(CONFIGCACHE).back().propertyValue));
  ASSERT_EQ(container.entity_group_ids_size(), 1);
  EXPECT_EQ(container.entity_group_ids(0).lo(), 2u);
}

class CallbacksTraceTest : public CallbacksTest {
 protected:
  void SetUp() override { xal::wft::WorkflowUtil::SetTracer(tracer_); }
  void TearDown() override { xal::wft::WorkflowUtil::SetTracer(nullptr); }
  boost::shared_ptr<xal::wft::RecordingTracer> tracer_{new xal::wft::RecordingTracer()};
};

TEST_F(CallbacksTraceTest, UpdateSpanContinuesTheUpdatesTraceAndTheBarrierSpanRelatesToIt) {
  test::ScopedLogLevel debug(kLogDebug);
  db::MonitorUpdateMsg u = PortSet(5);
  u.mutable_span_context()->set_trace_id_high(1);
  u.mutable_span_context()->set_trace_id_low(2);
  u.mutable_span_context()->set_span_id(3);
  u.mutable_span_context()->set_parent_span_id(4);
  client_->MonitorUpdateCB(u);
  client_->MonitorUpdateCB(PortSet(6));
  EXPECT_TRUE(logs_.Contains(
      "CairndbClient: received msg from cairndb with workflow tracing info: high trace id 1, low trace id 2, span id "
      "3, parent id 4"));
  Barrier();

  size_t updateSpans = 0;
  for (const auto& s : tracer_->Spans()) updateSpans += s.name == "CairndbClient.MonitorUpdateCB";
  EXPECT_EQ(updateSpans, 1u);
  auto update = tracer_->Find("CairndbClient.MonitorUpdateCB");
  ASSERT_TRUE(update && update->parent);
  EXPECT_EQ(update->parent->spanId, 3u);
  EXPECT_TRUE(update->ended);
  auto barrier = tracer_->Find("CairndbClient.MonitorBarrierCB");
  ASSERT_TRUE(barrier && barrier->parent);
  EXPECT_EQ(barrier->parent->spanId, 3u);  // the one record that carries a context
}

}  // namespace
}  // namespace Havlo
