/*
 * Checks what the tracing helpers do with a serialized span context, first without a tracer and
 * then with a recording one. WorkflowUtil holds the tracer as static state, so a test that needs
 * one installs it first and the fixture clears it afterwards. The recorder and the collected
 * TraceInfo list then show which calls had an effect.
 */
#include "runtime/Tracing.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "platform/wft/RecordingTracer.h"

namespace Havlo {
namespace {

using xal::wft::RecordingTracer;
using xal::wft::TraceInfo;
using xal::wft::WorkflowUtil;

std::string Context(uint64_t hi, uint64_t lo, uint64_t span) {
  ostrad::xal::cairndb::SpanContextMsg m;
  m.set_trace_id_high(hi);
  m.set_trace_id_low(lo);
  m.set_span_id(span);
  return m.SerializeAsString();
}

class TracingTest : public ::testing::Test {
 protected:
  // Without this the tracer would carry over into the next test, and NoTracerNoWork begins by
  // requiring that none is set.
  void TearDown() override { WorkflowUtil::SetTracer(nullptr); }
  boost::shared_ptr<RecordingTracer> Install() {
    auto t = boost::make_shared<RecordingTracer>();
    WorkflowUtil::SetTracer(t);
    return t;
  }
};

TEST_F(TracingTest, NoTracerNoWork) {
  EXPECT_FALSE(WorkflowUtil::HasTracer());
  std::list<TraceInfo> infos;
  CollectTraceInfo(Context(1, 2, 3), infos);
  EXPECT_TRUE(infos.empty());
  WorkflowUtil span("ConfigApp.UpdateDesiredState", kSpanLevel);
  ostrad::xal::cairndb::SpanContextMsg msg;
  EXPECT_FALSE(CurrentSpanContext(msg));
}

TEST_F(TracingTest, ConfiguredWithoutTracerIsFalse) {
  WorkflowUtil::SetTraceConfig(1);
  EXPECT_FALSE(WorkflowUtil::HasTracer());
  WorkflowUtil::SetTraceConfig(0);
}

TEST_F(TracingTest, TagsTheContextSpanAndCollectsIdentities) {
  auto tracer = Install();
  EXPECT_TRUE(WorkflowUtil::HasTracer());
  TagContextSpan(Context(1, 2, 3), "LSP-ID", "abc");
  TagContextSpan("", "LSP-ID", "ignored");
  // Both bytes have the varint continuation bit set, so the first tag never ends and parsing
  // fails. The call must then record nothing.
  TagContextSpan("\xff\xff", "LSP-ID", "ignored");
  auto foreign = tracer->ForeignTags();
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_EQ(foreign[0].first, (TraceInfo{1, 2, 3, 0}));
  EXPECT_EQ(foreign[0].second, std::make_pair(std::string("LSP-ID"), std::string("abc")));

  std::list<TraceInfo> infos;
  CollectTraceInfo(Context(1, 2, 3), infos);
  CollectTraceInfo(Context(0, 0, 0), infos);  // invalid identity
  CollectTraceInfo(Context(4, 5, 6), infos);
  // The order of the calls is kept, and the all-zero identity between the two valid ones leaves no
  // entry.
  EXPECT_EQ(infos, (std::list<TraceInfo>{{1, 2, 3, 0}, {4, 5, 6, 0}}));
}

TEST_F(TracingTest, CurrentSpanContextCarriesTheInnermostSpan) {
  auto tracer = Install();
  TraceInfo parent{10, 20, 30, 0, 0, {{"workflow", "vif-attach"}}};
  {
    WorkflowUtil outer(parent, "CairndbClient.MonitorUpdateCB");
    // This constructor is given no parent, so the span nests under the one still open, and
    // spans[0] becomes its parent in the checks below.
    WorkflowUtil inner("Decoder.DecodeLogSwitchConfig", kSpanLevel);
    ostrad::xal::cairndb::SpanContextMsg msg;
    ASSERT_TRUE(CurrentSpanContext(msg));
    auto spans = tracer->Spans();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(msg.span_id(), spans[1].info.spanId);
    EXPECT_EQ(msg.trace_id_high(), 10u);
    EXPECT_EQ(msg.trace_id_low(), 20u);
    EXPECT_EQ(msg.parent_span_id(), spans[0].info.spanId);
    EXPECT_EQ(msg.baggage_size(), 0);  // the identity and parent, not the trace's baggage
  }
  ostrad::xal::cairndb::SpanContextMsg after;
  // Both spans ended with the block, so there is no current span although the tracer is still
  // installed.
  EXPECT_FALSE(CurrentSpanContext(after));
}

}  // namespace
}  // namespace Havlo
