// The app's life: start registers and posts the process loop, notifications before the loop
// wakes make one pass, stop ends the loop without a pass and empties the maps (a loop that is
// not waiting when Stop comes ends without its "No updates" record).
#include <chrono>
#include <thread>

#include "cairndb/decoder/DispatchQueue.h"
#include "statecache/MsgDispatcher.h"
#include "tests/siapp/SiFixture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo::test {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 8));

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SiLoopTest : public SiAppTest {
 protected:
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
};

TEST_F(SiLoopTest, NotificationsBeforeTheLoopWakesMakeOnePass) {
  boost::intrusive_ptr<SIAppImpl> app(new SIAppImpl(boost::property_tree::ptree(), table_.get(), dispatcher_, {}));
  SIAppImplTestPeer peer(*app);
  std::list<CairnDBUpdateMsg> none;
  app->UpdateDesiredState(none, false);
  app->NotifyUpdate();
  app->Start();
  ASSERT_TRUE(WaitUntil([&] { return peer.PassesRun() == 1; }));
  EXPECT_TRUE(logs_.WaitFor("SIApp: successfully processed request: "));
  app->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !peer.LoopRunning(); }));
  EXPECT_EQ(peer.PassesRun(), 1u);
  EXPECT_EQ(logs_.Count("SIApp: process loop wakes up to process update"), 1u);
}

TEST_F(SiLoopTest, StopEmptiesTheMapsAndUnregisters) {
  boost::intrusive_ptr<SIAppImpl> app(new SIAppImpl(boost::property_tree::ptree(), table_.get(), dispatcher_, {}));
  SIAppImplTestPeer peer(*app);
  app->Start();
  std::list<CairnDBUpdateMsg> updates{{140, SiId(2).SerializeAsString(), OPERATION_UPDATE, 0, Chain(2, 5).SerializeAsString()}};
  app->UpdateDesiredState(updates, false);
  ASSERT_TRUE(WaitUntil([&] { return peer.PassesRun() >= 1; }));
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(app->SiChainCache.size(), 1u);
  }
  app->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !peer.LoopRunning(); }));
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_TRUE(app->SiChainCache.empty());
    EXPECT_TRUE(app->SiServiceChainMap.empty());
  }
  EXPECT_EQ(app->GetConfigTable(), nullptr);
  EXPECT_FALSE(dispatcher_->UnregisterComponent(app));  // already gone
}

// Between Stop and the release of the app the monitoring service still polls: Stop itself must
// cut the reporter off, or a poll reaches an app that has let go of its config table.
TEST_F(SiLoopTest, StopCutsTheAlarmReporterOffWhileTheAppLives) {
  boost::intrusive_ptr<SIAppImpl> app(new SIAppImpl(boost::property_tree::ptree(), table_.get(), dispatcher_, {}));
  SIAppImplTestPeer peer(*app);
  app->Start();
  SIAlarmReporterTestPeer reporter(*SIAlarmReporter::GetInstance(app.get()));
  ASSERT_TRUE(reporter.HasApp());
  Kernel().SetSiAlarm(3);
  reporter.EventSourceApi().Poll();
  ASSERT_EQ(reporter.EventSourceApi().Samples().size(), 1u);  // a running app reports
  app->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !peer.LoopRunning(); }));
  EXPECT_FALSE(reporter.HasApp());
  reporter.EventSourceApi().Poll();
  EXPECT_TRUE(logs_.Contains("SIApp: ReportSISpfAlarm: no SI app instance"));
  EXPECT_EQ(reporter.EventSourceApi().Samples().size(), 1u);
}

// The channel's first up is only logged; each up after a down (the kernel came back, here
// emptied as a restarted one is) wakes the loop, whose pass gives the kernel what it held.
TEST_F(SiLoopTest, AChannelThatComesBackMakesAPassThatRestoresTheKernel) {
  boost::intrusive_ptr<SIAppImpl> app(new SIAppImpl(boost::property_tree::ptree(), table_.get(), dispatcher_, {}));
  SIAppImplTestPeer peer(*app);
  int draws = 0;
  peer.SetRandomSource([&draws] { return draws++; });
  app->Start();
  std::list<CairnDBUpdateMsg> updates;
  for (const auto& r : {Put(Policy(1, 2)), Put(Chain(2, 5)), Put(Path(10, 5)), Put(Path(11, 5))})
    updates.emplace_back(r.type, r.objectId, r.op, 0u, r.value);
  app->UpdateDesiredState(updates, false);
  ASSERT_TRUE(WaitUntil([&] { return peer.PassesRun() == 1; }));
  const std::string held = Kernel().Dump();
  ASSERT_NE(held.find("chain " + SiText(1) + " slots 7"), std::string::npos) << held;

  app->OnLinkStatusChange(peer.Channel(), DataplaneLink::kLinkUp);  // the first connection
  EXPECT_FALSE(logs_.Contains("came back"));
  for (uint64_t comeback = 1; comeback <= 2; ++comeback) {
    SCOPED_TRACE(comeback);
    Kernel().Reset();  // the kernel restarted
    app->OnLinkStatusChange(peer.Channel(), DataplaneLink::kLinkDown);
    app->OnLinkStatusChange(peer.Channel(), DataplaneLink::kLinkUp);
    ASSERT_TRUE(WaitUntil([&] { return peer.PassesRun() == 1 + comeback; }));
    EXPECT_EQ(Kernel().Dump(), held);
    EXPECT_EQ(logs_.Count("SIApp: xal_pelq_si_pyxlink came back"), comeback);
  }
  EXPECT_EQ(draws, 1) << "the slots keep their first spread";
  app->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !peer.LoopRunning(); }));
}

TEST_F(SiLoopTest, WithoutDispatcherAndTableStartAndStopDoNothing) {
  boost::intrusive_ptr<SIAppImpl> app(new SIAppImpl(boost::property_tree::ptree(), nullptr, nullptr, {}));
  SIAppImplTestPeer peer(*app);
  app->Start();
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00002", "Failed to start SIApp: true, true"));
  EXPECT_FALSE(peer.LoopRunning());
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    app->SiChainCache.emplace("x", SiChainEntry{});
  }
  app->Stop();
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_EQ(app->SiChainCache.size(), 1u);
  }
}

}  // namespace
}  // namespace Havlo::test
