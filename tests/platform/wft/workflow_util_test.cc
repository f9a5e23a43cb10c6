/*
 * Opens trace spans through WorkflowUtil and checks what reaches a RecordingTracer. A span lasts
 * as long as its object: while it is open it is the current span, which takes tags and becomes the
 * parent of spans opened inside it, and closing it makes the outer one current again. The tests
 * therefore open spans in inner blocks and look them up by name afterwards. The tracer, the trace
 * level and the statistics are static state shared by the tests, so the fixture sets them before
 * each test and removes the tracer after it. The last test holds the lock behind that state to see
 * how a reader waits.
 */
#include "platform/wft/WorkflowUtil.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <atomic>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/wft/RecordingTracer.h"

namespace xal::wft {
namespace {

class WorkflowUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkflowUtil::ResetStats();
    // At level 2 a span of TraceLevel 2 is recorded and one of TraceLevel 3 is not.
    WorkflowUtil::SetTraceLevel(2);
    tracer_ = boost::make_shared<RecordingTracer>();
    WorkflowUtil::SetTracer(tracer_);
  }
  void TearDown() override { WorkflowUtil::SetTracer(nullptr); }
  boost::shared_ptr<RecordingTracer> tracer_;
};

TEST_F(WorkflowUtilTest, NestedSpansAndTags) {
  {
    WorkflowUtil root("CairndbClient.MonitorUpdateCB", TraceLevel{2});
    WorkflowUtil::SetCurSpanTag("operation", std::string_view("update"));
    {
      // Given no parent: it finds the open root by itself.
      WorkflowUtil child("Decoder.DecodeLogSwitchConfig", TraceLevel{2});
      WorkflowUtil::SetCurSpanTag("LS-ID", "ls-1");
      TraceInfo cur;
      ASSERT_TRUE(WorkflowUtil::GetCurTraceInfo(&cur));
      EXPECT_EQ(cur, tracer_->Find("Decoder.DecodeLogSwitchConfig")->info);
    }
    // The child has closed, so this tag must land on the root again; the number is recorded as the
    // text "7".
    WorkflowUtil::SetCurSpanTag("VIF", int64_t{7});
  }
  auto root = *tracer_->Find("CairndbClient.MonitorUpdateCB");
  auto child = *tracer_->Find("Decoder.DecodeLogSwitchConfig");
  EXPECT_FALSE(root.parent);
  ASSERT_TRUE(child.parent);
  EXPECT_EQ(*child.parent, root.info);
  // Parent and child share both halves of the trace id.
  EXPECT_EQ(child.info.traceIdHigh, root.info.traceIdHigh);
  EXPECT_EQ(child.info.traceIdLow, root.info.traceIdLow);
  EXPECT_TRUE(root.ended && child.ended);
  using Tags = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(root.tags, (Tags{{"operation", "update"}, {"VIF", "7"}}));
  EXPECT_EQ(child.tags, (Tags{{"LS-ID", "ls-1"}}));
  // With both spans closed there is no current one, and the call says so by returning false.
  TraceInfo none;
  EXPECT_FALSE(WorkflowUtil::GetCurTraceInfo(&none));
}

TEST_F(WorkflowUtilTest, ParentsLevelsAndStats) {
  { WorkflowUtil detailed("StateCacheConfigTable.NotifyRuntimeStateObservers", TraceLevel{3}); }
  { WorkflowUtil forced("Forced", true); }
  { WorkflowUtil bad(TraceInfo{}, "Invalid"); }
  { WorkflowUtil cont(TraceInfo{1, 2, 3, 0}, "Continued"); }
  { WorkflowUtil batch(std::list<TraceInfo>{{1, 2, 3, 0}, {}, {4, 5, 6, 0}}, "Barrier", true); }
  auto spans = tracer_->Spans();
  // Five spans were opened and three recorded: "detailed" is above the trace level and "bad" has
  // an empty parent reference.
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].name, "Forced");
  EXPECT_EQ(spans[1].name, "Continued");
  EXPECT_EQ(spans[1].info.traceIdHigh, 1u);
  EXPECT_EQ(*spans[1].parent, (TraceInfo{1, 2, 3, 0}));
  // Of the three references given, the empty one is skipped and the first, {1, 2, 3, 0}, is not
  // repeated among the links.
  EXPECT_EQ(spans[2].links, (std::list<TraceInfo>{{4, 5, 6, 0}}));
  WorkflowStats child, root;
  WorkflowUtil::GetStats(child, root);
  // Spans that are not recorded are counted too. The two opened without a parent, "detailed" and
  // "forced", count as root; "bad", "cont" and "batch" count as child, which makes 2 + 3 = 5.
  EXPECT_EQ(root.totalReq, 2u);
  EXPECT_EQ(root.lowTraceLvlSpan, 1u);
  EXPECT_EQ(child.totalReq, 3u);
  EXPECT_EQ(child.invalidTraceCtxErr, 1u);
  EXPECT_EQ(child.batchSpan, 1u);
}

using Baggage = std::vector<std::pair<std::string, std::string>>;

// Builds a context for trace 1/2, span 3, with the baggage added in the given order.
ostrad::xal::cairndb::SpanContextMsg Context(uint64_t parent, const Baggage& baggage) {
  ostrad::xal::cairndb::SpanContextMsg ctx;
  ctx.set_trace_id_high(1);
  ctx.set_trace_id_low(2);
  ctx.set_span_id(3);
  ctx.set_parent_span_id(parent);
  ctx.set_flags(1);
  for (const auto& [key, value] : baggage) {
    auto* entry = ctx.add_baggage();
    entry->set_key(key);
    entry->set_value(value);
  }
  return ctx;
}

// The parent span id and the baggage of a span context come into its trace reference and go
// back out unchanged; spans opened under it, and spans within those, carry the baggage down.
TEST_F(WorkflowUtilTest, ParentSpanAndBaggageTravelWithTheTrace) {
  const Baggage baggage{{"workflow", "vif-attach"}, {"LS-ID", "ls-1"}, {"empty", ""}};
  for (const Baggage& entries : {Baggage{}, baggage}) {
    SCOPED_TRACE(entries.size());
    // A new tracer for each round, so that looking a span up by name cannot find the one from the
    // round before.
    tracer_ = boost::make_shared<RecordingTracer>();
    WorkflowUtil::SetTracer(tracer_);
    const auto ctx = Context(9, entries);
    const TraceInfo parent = WorkflowUtil::GetTraceInfoFromString(ctx);
    EXPECT_EQ(parent.parentSpanId, 9u);
    EXPECT_EQ(parent.baggage, entries);
    ostrad::xal::cairndb::SpanContextMsg out;
    WorkflowUtil::FillSpanContext(parent, out);
    // Comparing the serialized bytes covers all fields at once, including the order of the baggage
    // and its empty value.
    EXPECT_EQ(out.SerializeAsString(), ctx.SerializeAsString());

    TraceInfo continued;
    // The result keeps the trace and span ids, but its parent span id is now 3, the span of the
    // reference passed in, and no longer 9.
    ASSERT_TRUE(WorkflowUtil::GetCurTraceInfo(parent, &continued));
    EXPECT_EQ(continued, (TraceInfo{1, 2, 3, 1, 3, entries}));  // under the parent's span 3
    {
      WorkflowUtil outer(parent, "MsgDispatcher");
      WorkflowUtil inner("StateCacheConfigTable.UpdateDesiredState", TraceLevel{2});
      TraceInfo cur;
      ASSERT_TRUE(WorkflowUtil::GetCurTraceInfo(&cur));
      const auto outerSpan = *tracer_->Find("MsgDispatcher");
      EXPECT_EQ(outerSpan.info.parentSpanId, 3u);
      EXPECT_EQ(outerSpan.info.baggage, entries);
      // The chain goes down one step at a time: outer lies under span 3, and inner under outer's
      // own new span id.
      EXPECT_EQ(cur.parentSpanId, outerSpan.info.spanId);
      EXPECT_EQ(cur.baggage, entries);
      // A reference that names the span by its ids alone still reaches it.
      WorkflowUtil::SetCurSpanTag(TraceInfo{cur.traceIdHigh, cur.traceIdLow, cur.spanId, cur.flags}, "VIF",
                                  std::string_view("vif-1"));
    }
    const auto inner = *tracer_->Find("StateCacheConfigTable.UpdateDesiredState");
    EXPECT_EQ(inner.tags, (Baggage{{"VIF", "vif-1"}}));
    EXPECT_TRUE(tracer_->ForeignTags().empty());
    EXPECT_TRUE(inner.ended);
  }
}

TEST_F(WorkflowUtilTest, NoTracerRecordsNothing) {
  WorkflowUtil::SetTracer(nullptr);
  EXPECT_FALSE(WorkflowUtil::HasTracer());
  { WorkflowUtil span("X", TraceLevel{1}); }
  // The fixture still holds the recorder after it was taken out of use, so it can be asked whether
  // anything arrived.
  EXPECT_TRUE(tracer_->Spans().empty());
  WorkflowUtil::SetTracer(tracer_);
  // Zero hides the tracer without removing it, and 1 brings it back with no new SetTracer call.
  // Ending on 1 also matters to later tests, as the fixture does not reset this setting.
  WorkflowUtil::SetTraceConfig(0);
  EXPECT_FALSE(WorkflowUtil::HasTracer());
  WorkflowUtil::SetTraceConfig(1);
  EXPECT_TRUE(WorkflowUtil::HasTracer());
}

TEST_F(WorkflowUtilTest, HasTracerWaitsForWriterAndIgnoresInterruption) {
  // -1 means that the reader has not returned from HasTracer yet; 0 and 1 are its possible
  // answers.
  std::atomic<int> result{-1};
  boost::thread reader;
  {
    // Held exclusively, so HasTracer cannot get its read access until this block ends.
    boost::unique_lock<boost::shared_mutex> writer(WorkflowUtil::rwLock_);
    reader = boost::thread([&] { result = WorkflowUtil::HasTracer() ? 1 : 0; });
    reader.interrupt();  // would end a plain shared lock wait with thread_interrupted
    boost::this_thread::sleep_for(boost::chrono::milliseconds(20));  // let the reader reach the lock
    EXPECT_EQ(result, -1);
  }
  // Joined only after the block has released the lock; inside it the reader could never finish.
  reader.join();
  // The answer is the true one, as SetUp installed a tracer: the interruption neither ended the
  // thread early nor turned the result into false.
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace xal::wft
