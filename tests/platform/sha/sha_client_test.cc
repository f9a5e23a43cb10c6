// The health client's heartbeat and collections, seen through its status file.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sha/ShaPmClient.h"
#include "tests/support/app/TempRoot.h"

namespace {

using Havlo::test::TempRoot;

// Counts its runs through context, the pointer handed over at registration; the counter is atomic
// because the client may collect on a thread other than the test's. The two values set here come
// back as text in the status file, as "agent_type: 2" and "metric_kinds: 1".
boost::shared_ptr<ostrad::xal::sha::AgentsMetricsMsg> Collect(void* context) {
  auto* calls = static_cast<std::atomic<int>*>(context);
  ++*calls;
  auto msg = boost::make_shared<ostrad::xal::sha::AgentsMetricsMsg>();
  msg->mutable_status()->set_agent_type(2);
  msg->add_metric_kinds(1);
  return msg;
}

// Waits until the status file holds text (10 s at most).
bool StatusShows(const std::string& path, const std::string& text) {
  // Polling is needed because the file changes while the test runs on. Giving up with false makes
  // the caller's ASSERT fail instead of hanging.
  for (int i = 0; i < 10000; ++i) {
    if (TempRoot::ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(ShaPmClient, HeartbeatAndCollectionReachTheStatusFileAtOnce) {
  TempRoot root;
  // Declared outside the block so that it outlives the client, which is given its address, and can
  // be read once the client is gone.
  std::atomic<int> calls{0};
  std::string path;
  {
    xal::sha::ShaPmClient client("framework");
    client.SetProcessName("xal-havlo");
    // Asked for after SetProcessName, since the process name becomes the file's name.
    path = client.StatusFilePath();
    EXPECT_EQ(path, root.Under("/var/run/ostrad/sha/xal-havlo.status"));
    ASSERT_TRUE(client.Start());
    // A second Start on a running client is refused.
    EXPECT_FALSE(client.Start());
    ASSERT_TRUE(client.RegisterCombinedMessageMetricCollection("combined.message", Collect, &calls, 20));
    client.StartMetricCollection();
    client.StartProcessHeartbeat(5, 30);
    // Intervals of 20 and 5 seconds: the first collection and heartbeat do not wait for them.
    ASSERT_TRUE(StatusShows(path, "heartbeat 1\n"));
    // A separate wait, as the heartbeat and the metric need not appear in the same write. The text
    // stops before the collection time, which differs on each run.
    ASSERT_TRUE(StatusShows(path, "metric combined.message status { agent_type: 2 } collected_at_ms: "));
    const std::string status = TempRoot::ReadFile(path);
    EXPECT_NE(status.find("process xal-havlo\n"), std::string::npos);
    EXPECT_NE(status.find("domain framework\n"), std::string::npos);
    EXPECT_NE(status.find("state running\n"), std::string::npos);
    EXPECT_NE(status.find("heartbeat_interval 5\nheartbeat_timeout 30\n"), std::string::npos);
    EXPECT_NE(status.find("metric_kinds: 1\n"), std::string::npos);
    // The next collection is due 20 seconds after the first, so the count is still 1 here.
    EXPECT_EQ(calls, 1);

    client.StopMetricCollection();
    client.UnregisterMetricCollectionAll();
    client.StopProcessHeartbeat();
    client.Stop();
    // Read once, without polling: the final state must already be in the file when Stop returns.
    // The unregistered metric's line must be gone by then too.
    const std::string stopped = TempRoot::ReadFile(path);
    EXPECT_NE(stopped.find("state stopped\n"), std::string::npos);
    EXPECT_EQ(stopped.find("metric "), std::string::npos);
  }
  EXPECT_EQ(calls, 1);
}

TEST(ShaPmClient, FailingOrEmptyCollectorsDoNotStopTheClient) {
  TempRoot root;
  // Declared after root and so destroyed before it; this test leaves ending the client to its
  // destructor.
  xal::sha::ShaPmClient client("framework");
  client.SetProcessName("p");
  ASSERT_TRUE(client.Start());
  client.RegisterCombinedMessageMetricCollection(
      "throws", [](void*) -> boost::shared_ptr<ostrad::xal::sha::AgentsMetricsMsg> { throw std::runtime_error("x"); },
      nullptr, 1);
  client.RegisterCombinedMessageMetricCollection(
      "empty", [](void*) { return boost::shared_ptr<ostrad::xal::sha::AgentsMetricsMsg>(); }, nullptr, 1);
  client.StartMetricCollection();
  client.StartProcessHeartbeat(1, 3);
  // The one-second heartbeat keeps coming after the failures.
  ASSERT_TRUE(StatusShows(client.StatusFilePath(), "heartbeat 2\n"));
  const std::string status = TempRoot::ReadFile(client.StatusFilePath());
  // A null result and a thrown exception look the same in the file: the metric keeps its line,
  // with "-" in place of a value.
  EXPECT_NE(status.find("metric empty -\n"), std::string::npos);
  EXPECT_NE(status.find("metric throws -\n"), std::string::npos);
}

}  // namespace
