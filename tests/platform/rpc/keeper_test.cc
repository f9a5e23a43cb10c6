// Connection keepers: the host dials a peer that listens, serves its dial-out server's
// services to that peer, and dials again by its policies when the peer is away or drops.
#include <gtest/gtest.h>

#include <thread>

#include "ostrad/xal/rpc.pb.h"
#include "platform/provider/AsioXalProvider.h"
#include "platform/rpc/BlockingClient.h"
#include "platform/rpc/ConnectionKeeper.h"
#include "platform/rpc/DaemonHealthService.h"

namespace {

using namespace std::chrono_literals;
using xal::rpc::BlockingClient;

class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrad::xal::ProductVersionMsg version;
    version.set_major_version(2);
    health_ = std::make_unique<xal::DaemonHealthService>(version);
    server_ = provider_.rpc().NewServerBuilder().RegisterService(health_.get(), {}).BuildStarted();
    ASSERT_NE(server_, nullptr);  // no endpoint: the dial-out server
    peer_ = BlockingClient::Listening(xal::net::Endpoint("127.0.0.1", 0), "peer");
    ASSERT_NE(peer_, nullptr);
    loop_ = std::thread([this] { provider_.Run(1); });
  }
  void TearDown() override {
    keeper_.reset();
    provider_.Stop();
    loop_.join();
    server_.reset();
  }
  std::shared_ptr<xal::rpc::ConnectionKeeper> Keeper(const xal::RetryPolicy& first, const xal::RetryPolicy& again) {
    return provider_.rpc()
        .NewConnectionKeeperBuilder(xal::net::Endpoint("127.0.0.1", peer_->ListeningPort()))
        .setRetryPolicy(first)
        .setReconnectPolicy({1, again})
        .build();
  }
  xal::rpc::Status Echo() {
    ostrad::xal::rpc::HealthEchoResponseMsg reply;
    return peer_->Call(xal::DaemonHealthService::kServiceName, "Echo", ostrad::xal::rpc::HealthEchoRequestMsg(),
                       &reply, 10s);
  }

  xal::AsioXalProvider provider_{{}, {}, "test"};
  std::unique_ptr<xal::DaemonHealthService> health_;
  std::unique_ptr<xal::rpc::Server> server_;
  std::unique_ptr<BlockingClient> peer_;
  std::shared_ptr<xal::rpc::ConnectionKeeper> keeper_;
  std::thread loop_;
};

TEST_F(KeeperTest, ThePeerCallsTheHostsServicesOverTheKeptConnection) {
  keeper_ = Keeper({10, 10, 2.0, 5}, {10, 10, 2.0, xal::RetryPolicy::kUnlimited});
  EXPECT_EQ(keeper_->ToString(), "ConnectionKeeper[tcp://127.0.0.1:" + std::to_string(peer_->ListeningPort()) + "]");
  keeper_->Connect();
  ASSERT_TRUE(peer_->Accept(10s).ok());
  ASSERT_TRUE(Echo().ok());
  // The peer drops the connection and listens again: the keeper comes back by its reconnect policy.
  ASSERT_TRUE(peer_->Accept(10s).ok());
  ASSERT_TRUE(Echo().ok());
  EXPECT_EQ(keeper_->Attempts(), 2u);
  EXPECT_EQ(keeper_->RetryDelays(), std::vector<uint32_t>{10});
}

TEST_F(KeeperTest, ANamedIpStackIsPlayedOnTheLoopback) {
  // A guest's address of the container channel: over the channel's stack it is dialled on the
  // loopback, 192.0.2.10 at 127.0.2.10, where the peer listens.
  auto guest = BlockingClient::Listening(xal::net::Endpoint("127.0.2.10", 0), "guest");
  ASSERT_NE(guest, nullptr);
  xal::net::ConnectionOptions options;
  options.ipStack = "lattix";
  options.connectTimeoutMs = 2000;
  keeper_ = provider_.rpc()
                .NewConnectionKeeperBuilder(xal::net::Endpoint("192.0.2.10", guest->ListeningPort()))
                .setNetConnectionOptions(options)
                .setRetryPolicy({10, 10, 2.0, 5})
                .build();
  EXPECT_EQ(keeper_->ToString(), "ConnectionKeeper[tcp://192.0.2.10:" + std::to_string(guest->ListeningPort()) + "]");
  keeper_->Connect();
  ASSERT_TRUE(guest->Accept(10s).ok());
  ostrad::xal::rpc::HealthEchoResponseMsg reply;
  EXPECT_TRUE(guest->Call(xal::DaemonHealthService::kServiceName, "Echo", ostrad::xal::rpc::HealthEchoRequestMsg(),
                          &reply, 10s)
                  .ok());
}

TEST_F(KeeperTest, AKeeperGivesUpAfterItsRetries) {
  // A port nobody listens on: the address of a client that was closed.
  const uint16_t port = peer_->ListeningPort();
  peer_.reset();
  keeper_ = provider_.rpc()
                .NewConnectionKeeperBuilder(xal::net::Endpoint("127.0.0.1", port))
                .setRetryPolicy({1, 4, 2.0, 3})
                .build();
  keeper_->Connect();
  for (int i = 0; i < 2000 && keeper_->Attempts() < 4; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(keeper_->Attempts(), 4u);
  EXPECT_EQ(keeper_->RetryDelays(), (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_FALSE(keeper_->IsConnected());
}

}  // namespace
