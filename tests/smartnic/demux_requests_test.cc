// The demultiplexer's requests: their form, the global objects forwarded to every card vdb, the
// tracing context they carry and the merging of repeated property records.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "platform/wft/RecordingTracer.h"
#include "platform/wft/WorkflowUtil.h"
#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// Leaves span_context unset. Traced() starts from this message and adds one, so the tests with and
// without tracing differ in nothing else.
db::MonitorUpdateMsg Update(uint32_t type, const std::string& body) {
  db::MonitorUpdateMsg u;
  u.set_object_type(type);
  u.set_object_body(body);
  return u;
}

std::string GlobalConfig(uint64_t n) { return Body<db::GlobalConfigMsg>(n); }

// The id is fixed at 1 to match Key(1) in the barrier test. The number is the part the tracker is
// expected to record.
std::string BarrierBody(uint64_t number) {
  db::BarrierMsg b;
  b.mutable_id()->set_lo(1);
  b.set_barrier_number(number);
  return b.SerializeAsString();
}

TEST(DemuxRequests, VdbsAreListedAscendingAndOpsOtherThanSetOrClearWriteNothing) {
  struct Case {
    uint32_t op;
    std::set<uint32_t> vdbs;
    uint32_t objectType;
    Lines requests;
  };
  // The Put and Delete rows list {3, 1, 2} as [1,2,3] because std::set iterates in ascending
  // order. The next two rows use the SET op and still write nothing, one for its empty vdb set and
  // the other for object type 0.
  const Case cases[] = {
      {7, {3, 1, 2}, 136, {"Put 136 [1,2,3] id { lo: 4 }"}},
      {8, {3, 1, 2}, 136, {"Delete 136 [1,2,3] key { id { lo: 4 } }"}},
      {7, {}, 136, {}},
      {7, {2}, 0, {}},
      {9, {2, 3}, 136, {}},   // INSERT
      {0, {2, 3}, 136, {}},   // INVALID
      {12, {2, 3}, 136, {}},  // UPDATE
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps the requests of one row out of the next row's list.
    DemuxFixture f;
    f.demux->GenerateCairndbRequest(c.op, c.objectType, c.vdbs, GlobalConfig(4), db::MonitorUpdateMsg());
    EXPECT_EQ(f.demux->TakeRequests(), c.requests) << c.op;
  }
}

TEST(DemuxRequests, NodeRequestsGoToTheNodesVdbsButNeverForHostSwitches) {
  DemuxFixture f;
  // The map's keys are the vdbs and its values the parents that put the node there. The request
  // shows the keys alone, as [2,3].
  const DemuxVdbMap vdbs{{3, {"a"}}, {2, {"b"}}};
  f.demux->GenerateNodeRequests(7, NODE_LOG_SWITCH_PORT_CONFIG, vdbs, Body<db::LogSwitchPortConfigMsg>(9), {});
  // Same op and same vdbs as the call above, so the single expected request shows that the node
  // type is what suppresses this one.
  f.demux->GenerateNodeRequests(7, NODE_HOST_SWITCH, vdbs, "hs", {});
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{"Put 2 [2,3] id { lo: 9 }"}));
}

TEST(DemuxGeneric, StoresAndForwardsToEveryCardVdb) {
  DemuxFixture f;
  f.table->Back("hs-2", 2).Back("hs-3", 3);
  LogCapture logs;
  f.demux->DemuxGeneric(136, 7, Key(4), Update(136, GlobalConfig(4)));
  // An identical body is not dropped as a duplicate: the second SET gives a second Put.
  f.demux->DemuxGeneric(136, 7, Key(4), Update(136, GlobalConfig(4)));  // stored again
  // The Delete does not depend on the table holding the object, so a CLEAR for an unknown key
  // still reaches vdbs 2 and 3.
  f.demux->DemuxGeneric(136, 8, Key(5), Update(136, GlobalConfig(5)));  // never stored
  f.demux->DemuxGeneric(136, 9, Key(6), Update(136, GlobalConfig(6)));  // INSERT
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{"Put 136 [2,3] id { lo: 4 }", "Put 136 [2,3] id { lo: 4 }",
                                            "Delete 136 [2,3] key { id { lo: 5 } }"}));
  // Type 136 is forwarded like a barrier but must leave no trace in the barrier tracker.
  EXPECT_TRUE(f.rtf->barriers.empty());
}

TEST(DemuxGeneric, SetWithoutCardVdbIsStoredAndReachesTheNextVdb) {
  DemuxFixture f;
  LogCapture logs;
  // Set before the call because the test reads the line about the empty vdb set from the log.
  ScopedLogLevel debug(kLogDebug);
  f.demux->DemuxGeneric(136, 7, Key(4), Update(136, GlobalConfig(4)));
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  EXPECT_TRUE(logs.Contains("Demux: Generate cairndb request with empty vdb Set."));

  f.table->Back("hs-3", 3);
  // SetVdb replays the stored global objects to the vdb it is given, which is how a SET that had
  // nowhere to go still arrives.
  f.demux->SetVdb(3);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{"Put 136 [3] id { lo: 4 }"}));

  // A CLEAR takes it out of the table: the next vdb does not receive it.
  f.demux->DemuxGeneric(136, 8, Key(4), Update(136, GlobalConfig(4)));
  // Drops what the CLEAR itself wrote, so the emptiness checked below speaks for SetVdb(5) alone.
  f.demux->TakeRequests();
  f.table->Back("hs-5", 5);
  f.demux->SetVdb(5);
  EXPECT_TRUE(f.demux->TakeRequests().empty());
}

TEST(DemuxGeneric, BarrierSetIsRecordedByTheTrackerAndClearIsNot) {
  DemuxFixture f;
  f.table->Back("hs-2", 2).Back("hs-3", 3);
  f.demux->DemuxGeneric(110, 7, Key(1), Update(110, BarrierBody(42)));
  // Carries the same number 42 as the SET. Were it recorded too, the size check below would see 2
  // entries.
  f.demux->DemuxGeneric(110, 8, Key(1), Update(110, BarrierBody(42)));
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{"Put 110 [2,3] id { lo: 1 } barrier_number: 42",
                                            "Delete 110 [2,3] key { id { lo: 1 } barrier_number: 42 }"}));
  ASSERT_EQ(f.rtf->barriers.size(), 1u);
  // Each entry pairs the barrier number with the set of vdbs the barrier was sent to.
  EXPECT_EQ(f.rtf->barriers[0], (std::pair<uint64_t, std::set<uint32_t>>{42, {2, 3}}));
}

class SpanContexts : public ::testing::Test {
 protected:
  // The tracer is set through a static function and outlives the test. Resetting it here, which
  // gtest does even after a failed ASSERT, keeps tracing off for the tests that follow.
  void TearDown() override { xal::wft::WorkflowUtil::SetTracer(nullptr); }

  // Four different numbers let the child test tell which field went where: 11 and 12 must be kept,
  // 13 must become the parent, and 14 must not be carried over.
  static db::MonitorUpdateMsg Traced() {
    db::MonitorUpdateMsg u = Update(136, GlobalConfig(4));
    db::SpanContextMsg* ctx = u.mutable_span_context();
    ctx->set_trace_id_high(11);
    ctx->set_trace_id_low(12);
    ctx->set_span_id(13);
    ctx->set_parent_span_id(14);
    return u;
  }
  // Needs a request with at least one modification, since it reads index 0.
  static const db::PutMsg& Put(const db::ModifyRequestMsg& r) { return r.modify(0).put_msg(); }
};

TEST_F(SpanContexts, NoneWithoutOneOnTheUpdate) {
  DemuxFixture f;
  f.demux->GenerateCairndbRequest(7, 136, {2}, GlobalConfig(4), Update(136, GlobalConfig(4)));
  // ASSERT rather than EXPECT, because front() on an empty container is undefined.
  ASSERT_EQ(f.demux->Pending().size(), 1u);
  EXPECT_FALSE(Put(f.demux->Pending().front()).has_span_context());
}

TEST_F(SpanContexts, PresentButUnsetWithTracingOff) {
  DemuxFixture f;
  f.demux->GenerateCairndbRequest(7, 136, {2}, GlobalConfig(4), Traced());
  f.demux->GenerateCairndbRequest(8, 136, {2}, GlobalConfig(4), Traced());
  ASSERT_EQ(f.demux->Pending().size(), 2u);
  const db::PutMsg& put = Put(f.demux->Pending().front());
  ASSERT_TRUE(put.has_span_context());
  // A size of 0 with has_span_context() true means that the submessage was created but nothing was
  // written into it.
  EXPECT_EQ(put.span_context().ByteSizeLong(), 0u);
  EXPECT_TRUE(f.demux->Pending().back().modify(0).delete_msg().has_span_context());
}

TEST_F(SpanContexts, ChildOfTheUpdatesContextWithATracer) {
  xal::wft::WorkflowUtil::SetTracer(boost::make_shared<xal::wft::RecordingTracer>());
  DemuxFixture f;
  f.demux->GenerateCairndbRequest(7, 136, {2}, GlobalConfig(4), Traced());
  const db::SpanContextMsg& ctx = Put(f.demux->Pending().front()).span_context();
  EXPECT_EQ(ctx.trace_id_high(), 11u);
  EXPECT_EQ(ctx.trace_id_low(), 12u);
  EXPECT_NE(ctx.span_id(), 0u);
  // The parent is the update's own span id, 13, not its parent 14. The new span id comes from the
  // tracer, so the test asks no more than that it is not zero.
  EXPECT_EQ(ctx.parent_span_id(), 13u);
  EXPECT_EQ(ctx.flags(), 1u);
}

// Type 27 and property 302 are fixed, leaving object, operation and value to decide whether two
// records match. In the table below 1 and 2 are add and remove, 3 and 4 append and its remove.
CairnDBUpdateMsg Record(uint64_t object, uint32_t op, const std::string& value) {
  return CairnDBUpdateMsg(27, Key(object), op, 302, value);
}

// Joins value and operation, so "v1" is value v with operation 1. The object is left out: the "v2"
// expected for "other object" means operation 2, not object 2.
std::vector<std::string> Summary(const std::list<CairnDBUpdateMsg>& list) {
  std::vector<std::string> out;
  for (const CairnDBUpdateMsg& r : list) out.push_back(r.propertyValue + std::to_string(r.operation));
  return out;
}

TEST(DemuxMergeRepeatedMessages, CasesAsATable) {
  struct Case {
    const char* name;
    std::list<CairnDBUpdateMsg> in;
    std::vector<std::string> out;
    bool reported;  // the LCP00028 error
  };
  // Opposite operations on the same object and value cancel in either order, even with another
  // record between them: v1, w1, v2 leaves w1. The pairs are 1 with 2 and 3 with 4, so in "add
  // append remove" the 4 takes out the 3 and v1 stays. A repeated add is reported, yet both
  // records are kept.
  const Case cases[] = {
      {"add remove", {Record(1, 1, "v"), Record(1, 2, "v")}, {}, false},
      {"remove add", {Record(1, 2, "v"), Record(1, 1, "v")}, {}, false},
      {"append remove", {Record(1, 3, "v"), Record(1, 4, "v")}, {}, false},
      {"remove append", {Record(1, 4, "v"), Record(1, 3, "v")}, {}, false},
      {"add remove add", {Record(1, 1, "v"), Record(1, 2, "v"), Record(1, 1, "v")}, {"v1"}, false},
      {"add add", {Record(1, 1, "v"), Record(1, 1, "v")}, {"v1", "v1"}, true},
      {"add append", {Record(1, 1, "v"), Record(1, 3, "v")}, {"v1", "v3"}, false},
      {"other value", {Record(1, 1, "v"), Record(1, 2, "w")}, {"v1", "w2"}, false},
      {"other object", {Record(1, 1, "v"), Record(2, 2, "v")}, {"v1", "v2"}, false},
      {"add append remove", {Record(1, 1, "v"), Record(1, 3, "v"), Record(1, 4, "v")}, {"v1"}, false},
      {"interleaved", {Record(1, 1, "v"), Record(1, 1, "w"), Record(1, 2, "v")}, {"w1"}, false},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    // The merge edits the list in place and the table is const, so it works on a copy.
    std::list<CairnDBUpdateMsg> list = c.in;
    Demux::MergeRepeatedMessages(list);
    EXPECT_EQ(Summary(list), c.out) << c.name;
    // Compared with c.reported in both directions, so a row that logs the error without expecting
    // it also fails.
    EXPECT_EQ(logs.HasTag("errorCode:LCP00028", "Demux: find the same cairndb update LOG_SWITCH_FIB msg (object id " +
                                                     KeyText(1) + ") property L2_VTEP operation 1"),
              c.reported)
        << c.name;
  }
}

}  // namespace
}  // namespace Havlo::test
