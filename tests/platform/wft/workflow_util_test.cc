#include "platform/wft/WorkflowUtil.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <atomic>

#include "platform/wft/RecordingTracer.h"

namespace xal::wft {
namespace {

class WorkflowUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkflowUtil::ResetStats();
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
      WorkflowUtil child("Decoder.DecodeLogSwitchConfig", TraceLevel{2});
      WorkflowUtil::SetCurSpanTag("LS-ID", "ls-1");
      TraceInfo cur;
      ASSERT_TRUE(WorkflowUtil::GetCurTraceInfo(&cur));
      EXPECT_EQ(cur, tracer_->Find("Decoder.DecodeLogSwitchConfig")->info);
    }
    WorkflowUtil::SetCurSpanTag("VIF", int64_t{7});
  }
  auto root = *tracer_->Find("CairndbClient.MonitorUpdateCB");
  auto child = *tracer_->Find("Decoder.DecodeLogSwitchConfig");
  EXPECT_FALSE(root.parent);
  ASSERT_TRUE(child.parent);
  EXPECT_EQ(*child.parent, root.info);
  EXPECT_EQ(child.info.traceIdHigh, root.info.traceIdHigh);
  EXPECT_EQ(child.info.traceIdLow, root.info.traceIdLow);
  EXPECT_TRUE(root.ended && child.ended);
  using Tags = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(root.tags, (Tags{{"operation", "update"}, {"VIF", "7"}}));
  EXPECT_EQ(child.tags, (Tags{{"LS-ID", "ls-1"}}));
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
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].name, "Forced");
  EXPECT_EQ(spans[1].name, "Continued");
  EXPECT_EQ(spans[1].info.traceIdHigh, 1u);
  EXPECT_EQ(*spans[1].parent, (TraceInfo{1, 2, 3, 0}));
  EXPECT_EQ(spans[2].links, (std::list<TraceInfo>{{4, 5, 6, 0}}));
  WorkflowStats child, root;
  WorkflowUtil::GetStats(child, root);
  EXPECT_EQ(root.totalReq, 2u);
  EXPECT_EQ(root.lowTraceLvlSpan, 1u);
  EXPECT_EQ(child.totalReq, 3u);
  EXPECT_EQ(child.invalidTraceCtxErr, 1u);
  EXPECT_EQ(child.batchSpan, 1u);
}

TEST_F(WorkflowUtilTest, NoTracerRecordsNothing) {
  WorkflowUtil::SetTracer(nullptr);
  EXPECT_FALSE(WorkflowUtil::HasTracer());
  { WorkflowUtil span("X", TraceLevel{1}); }
  EXPECT_TRUE(tracer_->Spans().empty());
  WorkflowUtil::SetTracer(tracer_);
  WorkflowUtil::SetTraceConfig(0);
  EXPECT_FALSE(WorkflowUtil::HasTracer());
  WorkflowUtil::SetTraceConfig(1);
  EXPECT_TRUE(WorkflowUtil::HasTracer());
}

TEST_F(WorkflowUtilTest, HasTracerWaitsForWriterAndIgnoresInterruption) {
  std::atomic<int> result{-1};
  boost::thread reader;
  {
    boost::unique_lock<boost::shared_mutex> writer(WorkflowUtil::rwLock_);
    reader = boost::thread([&] { result = WorkflowUtil::HasTracer() ? 1 : 0; });
    reader.interrupt();  // would end a plain shared lock wait with thread_interrupted
    boost::this_thread::sleep_for(boost::chrono::milliseconds(20));  // let the reader reach the lock
    EXPECT_EQ(result, -1);
  }
  reader.join();
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace xal::wft
