// The root channel: node types and their implementations, and the observer list.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "lattix/Channel.h"
#include "lattix/IPManager.h"
#include "lattix/LattixGlobalLock.h"
#include "tests/support/lattix/CifUpdates.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime/LogCapture.h"

namespace xal::Lattix {
namespace {

using test::ScopedDebugLogs;

// A local channel that records its life.
class FakeLocal : public Channel {
 public:
  explicit FakeLocal(std::vector<std::string>* log) : log_(log) {}
  // Notes whether an owner was passed, so that tests can tell a start by the root from a start
  // without one.
  void Start(const boost::intrusive_ptr<CacheCIFConfigTable>&, Channel* owner, uint32_t) override {
    log_->push_back(owner != nullptr ? "start with owner" : "start");
  }
  void Stop() override { log_->push_back("stop"); }

 private:
  std::vector<std::string>* log_;
};

// A local channel with a thread that takes the service lock once it is told to stop, as the
// local-socket channel's threads do: stopping it under that lock would never end.
class ThreadedLocal : public Channel {
 public:
  void Start(const boost::intrusive_ptr<CacheCIFConfigTable>&, Channel*, uint32_t) override {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mu_);
      // Waiting with a condition means that a stop given before the thread gets here is not lost.
      cv_.wait(lock, [this] { return stop_; });
      LattixLock service(LattixGlobalLock());
      // Set as the thread's last step. Tests read it after Stop has joined the thread, so it needs
      // no lock.
      stoppedCleanly = true;
    });
  }
  void Stop() override {
    {
      // The lock is confined to this block. Joining with mu_ held would hang, because the thread
      // needs mu_ to wake from its wait.
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool stoppedCleanly = false;

 private:
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// Gives each test a started root whose local channel is a FakeLocal, with that channel's starts
// and stops noted in life_.
class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : cache_(new CacheCIFConfigTable()), root_(new Channel()) {
    root_->Start(cache_, nullptr, 3);
    root_->SetLocalChannelFactory([this](Channel&) { return Channel::Ref(new FakeLocal(&life_)); });
  }
  // Stops the root while life_ still exists. The fake channel writes its stop into life_, which is
  // destroyed before root_.
  ~ChannelTest() override { root_->Stop(); }
  // The root's implementations, read under the lock as the service reads them.
  IPManager* Manager() { return ChannelTestPeer(*root_).Manager(); }
  Channel* Local() { return ChannelTestPeer(*root_).LocalChannel(); }
  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  boost::intrusive_ptr<Channel> root_;
  std::vector<std::string> life_;
};

// Walks through the node types and checks both the effect on the implementations and the log.
// Setting the current type again must be a no-op.
TEST_F(ChannelTest, NodeTypeTransitions) {
  Havlo::test::LogCapture logs;
  root_->SetNodeType(kNodeTypeHypervisor);
  EXPECT_NE(Manager(), nullptr);
  EXPECT_EQ(life_, (std::vector<std::string>{"start with owner"}));
  logs.Clear();
  root_->SetNodeType(kNodeTypeHypervisor);  // again: nothing, not even a record
  EXPECT_EQ(life_.size(), 1u);
  EXPECT_FALSE(logs.Contains("channel implementation"));
  root_->SetNodeType(kNodeTypeInvalid);
  EXPECT_TRUE(logs.Contains("Stop old channel implementation for node type Hypervisor"));
  EXPECT_EQ(life_, (std::vector<std::string>{"start with owner", "stop"}));
  EXPECT_EQ(Manager(), nullptr);
  EXPECT_EQ(Local(), nullptr);
  logs.Clear();
  // This type is stored but brings no implementation, so no record is written on entering it.
  // Leaving it still logs a stop, though no local channel was running: life_ grows only by the new
  // start, from two to three.
  root_->SetNodeType(kNodeTypePublicCloudGateway);
  EXPECT_EQ(root_->GetNodeType(), kNodeTypePublicCloudGateway);
  EXPECT_FALSE(logs.Contains("channel implementation"));
  root_->SetNodeType(kNodeTypeHypervisor);
  EXPECT_TRUE(logs.Contains("Stop old channel implementation for node type PublicCloudGateway"));
  EXPECT_TRUE(logs.Contains("Create new channel implementation for node type Hypervisor"));
  EXPECT_EQ(life_.size(), 3u);
}

TEST_F(ChannelTest, StopReleasesTheImplementations) {
  root_->SetNodeType(kNodeTypeHypervisor);
  // An extra reference keeps the manager alive past Stop, so that its count can be read. A count
  // of 1 is then this reference alone.
  boost::intrusive_ptr<Channel> manager(Manager());
  root_->Stop();
  EXPECT_EQ(life_.back(), "stop");
  EXPECT_EQ(Manager(), nullptr);
  EXPECT_EQ(manager->RefCount(), 1);  // neither the root nor the manager's owner link holds it
  // The manager is given its owner, so a link left in place would keep root and manager alive
  // through each other. A count of 1 shows that just the fixture holds the root.
  EXPECT_EQ(root_->RefCount(), 1);
}

TEST(ChannelThreads, ImplementationsStopWithoutTheServiceLock) {
  boost::intrusive_ptr<CacheCIFConfigTable> cache(new CacheCIFConfigTable());
  boost::intrusive_ptr<Channel> root(new Channel());
  root->Start(cache, nullptr, 0);
  // Held by the test too, so that the flag can still be read after the root has released the
  // channel.
  boost::intrusive_ptr<ThreadedLocal> local;
  root->SetLocalChannelFactory([&](Channel&) {
    local = new ThreadedLocal();
    return Channel::Ref(local.get());
  });
  root->SetNodeType(kNodeTypeHypervisor);
  // If the root held the service lock while stopping, this would hang: Stop joins the thread, and
  // the thread waits for that lock.
  root->SetNodeType(kNodeTypeInvalid);
  EXPECT_TRUE(local->stoppedCleanly);
  // The factory makes a fresh channel with its flag false again, so the last check covers Stop on
  // its own and not the earlier change of type.
  root->SetNodeType(kNodeTypeHypervisor);
  root->Stop();
  EXPECT_TRUE(local->stoppedCleanly);
}

// Registration refuses null and duplicates, and removal works once for each registration. The
// second removal finds nothing and logs it.
TEST(ChannelObservers, RegisterOnceUnregisterOnce) {
  struct Obs : ChannelObserver {
    void OnChannelEvent(const LipEvent&) override {}
  } obs;
  boost::intrusive_ptr<Channel> root(new Channel());
  ScopedDebugLogs debug;
  Havlo::test::LogCapture logs;
  EXPECT_FALSE(root->RegisterObserver(nullptr));
  EXPECT_TRUE(root->RegisterObserver(&obs));
  EXPECT_FALSE(root->RegisterObserver(&obs));
  EXPECT_TRUE(root->UnregisterObserver(&obs));
  EXPECT_FALSE(root->UnregisterObserver(&obs));
  EXPECT_TRUE(logs.Contains("Channel observer doesn't exist!"));
}

TEST(ChannelNames, NodeTypes) {
  EXPECT_EQ(Channel::NodeTypeToString(0), "Invalid");
  EXPECT_EQ(Channel::NodeTypeToString(1), "Hypervisor");
  EXPECT_EQ(Channel::NodeTypeToString(2), "PublicCloudGateway");
  EXPECT_EQ(Channel::NodeTypeToString(3), "Bmc");
  // A number outside the known types gets the same text as type 0.
  EXPECT_EQ(Channel::NodeTypeToString(7), "Invalid");
}

}  // namespace
}  // namespace xal::Lattix
