// The out-of-sync query: sent on its timer whatever the channel's state, and never restarted
// once the app has stopped.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/l2app/L2AppFixture.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dpsim/DatapathFixture.h"

namespace Havlo::test {
namespace {

using xal::cairndb::testing::CairnDbTestServer;

const Bytes kQuery = H("00 0b 00 08 00 01 00 04");

class QueryTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { L2AppImplTestPeer::SetQueryInterval(std::chrono::milliseconds(2)); }
  void TearDown() override { L2AppImplTestPeer::SetQueryInterval(std::chrono::seconds(60)); }
};

TEST_F(QueryTimerTest, QueriesGoOutWhileTheChannelIsDownAndStopEndsThem) {
  SentMessages sent;
  size_t atStop = 0;
  {
    auto threads = std::make_unique<ThreadingForTest>();
    DatapathSim sim;  // a root of its own; nothing serves the channel, so it stays down
    boost::intrusive_ptr<L2AppImpl> app(new L2AppImpl("vxlan", nullptr, nullptr, nullptr));
    L2AppImplTestPeer(*app).SetSender([&](const unsigned char* m) { sent.Add(m); });
    app->Start();
    app->StartPeriodicTimer();
    EXPECT_TRUE(L2AppImplTestPeer(*app).QueryTimerArmed());
    ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return sent.Count(kQuery) >= 3; }));
    app->Stop();
    EXPECT_FALSE(L2AppImplTestPeer(*app).QueryTimerArmed());
    atStop = sent.Count(kQuery);
    // Joins every thread of the shared loops: a callback under way when Stop ran has ended.
    threads.reset();
    app.reset();
  }
  // At most the one query of a callback already running when Stop began.
  EXPECT_LE(sent.Count(kQuery), atStop + 1);
  EXPECT_EQ(sent.All().size(), sent.Count(kQuery));
}

TEST_F(QueryTimerTest, StopBeforeTheChannelStartsLeavesNoTimer) {
  ThreadingForTest threads;
  DatapathSim sim;
  boost::intrusive_ptr<L2AppImpl> app(new L2AppImpl("vxlan", nullptr, nullptr, nullptr));
  app->Start();
  app->Stop();
  app->StartPeriodicTimer();
  EXPECT_FALSE(L2AppImplTestPeer(*app).QueryTimerArmed());
  app->Stop();
}

}  // namespace
}  // namespace Havlo::test
