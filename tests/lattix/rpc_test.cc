// The service's RPC towards guests, with a real provider loop and test guests listening at
// their link IPs (loopback addresses: the channel pyxnic has 127.0.1.1/16, so the first VIF
// gets 127.0.1.10): connection keepers, version check, session, subscription and the pushes
// of CIF configuration, keepalive, and what taking a link IP back drops.
#include <gtest/gtest.h>

#include <thread>

#include "lattix/IPManager.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixService.h"
#include "platform/provider/AsioXalProvider.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/lattix/CifUpdates.h"
#include "tests/support/lattix/TestGuest.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime/LogCapture.h"

namespace xal::Lattix {
namespace {

using namespace test;
namespace lcp = ostrad::xal::lcp;
using Op = lcp::CifConfigResponseMsg;

constexpr uint32_t kPyxnic = 0x7F000101;  // 127.0.1.1
const std::string kVm1Port = "11111111-0000-0000-0000-000000000001";
const std::string kVm2Port = "11111111-0000-0000-0000-000000000002";
const std::string kCif = "11111111-0000-0000-0000-00000000000c";

class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A free port, the same for every guest address.
    TestGuest probe("127.0.1.10", 0);
    ASSERT_TRUE(probe.Listening());
    port_ = probe.Port();
  }
  // Starts the service with the given extra settings of <connection>.
  void StartService(const std::string& connection = {}) {
    root_.WriteFile("/etc/ostrad/xal/lattix.xml",
                    "<config><lattix><channel><serverPort>" + std::to_string(port_) +
                        "</serverPort><connection><connTimerFrequency>65535</connTimerFrequency>"
                        "<connInitialTime>3276750</connInitialTime>" +
                        connection + "</connection></channel></lattix></config>");
    ASSERT_EQ(service_.Init(&provider_), 0);
    service_.SetNodeType(kNodeTypeHypervisor);
    loop_ = std::thread([this] { provider_.Run(1); });
    Apply({VifState("lattixPyxnic-1", true, "hs-1", kVifStatePyxnic, kPyxnic, 0xFFFF0000)});
  }
  // The loop ends first: the service's server is stopped after its loop, as at shutdown.
  void TearDown() override {
    provider_.Stop();
    if (loop_.joinable()) loop_.join();
    service_.Stop();
  }
  void Apply(std::list<CIFConfigUpdateMsg> items) { service_.UpdateCache(items, false); }
  // A parent VIF attached, enabled and connected: it gets the next LIP.
  void ParentVif(const std::string& lsp, const std::string& vif) {
    Apply({Item(Id(lsp), 1, true, VifAttachment(kAttachmentParent, vif)), Item(Id(lsp), 64, true, "1"),
           VifState(vif, true, "hs-1")});
  }
  void Cif(const std::string& parent, const std::string& app = "app-1", uint32_t vlan = 10) {
    Apply({Item(Id(kCif), 1, true, VifAttachment(kAttachmentChild, "cif-1", parent, vlan, app))});
  }
  void Binding(uint64_t mac, uint32_t ip) { Apply({Item(Id(kCif), 2, true, test::Binding(mac, ip, 24))}); }
  // Guest at the address: accepted, version checked, session, subscribed.
  uint64_t Subscribed(TestGuest& guest, const ostrad::xal::ProductVersionMsg& version, const std::string& key) {
    EXPECT_TRUE(guest.Accept().ok());
    lcp::VersionResponseMsg reply;
    EXPECT_TRUE(guest.VersionCheck(version, &reply).ok());
    std::string clientKey;
    EXPECT_TRUE(guest.Session(&clientKey).ok());
    EXPECT_EQ(clientKey, key);
    return guest.Subscribe(clientKey);
  }

  // vm-1 with one complete CIF, its guest subscribed (version 1.1) and past the CIF's record.
  uint64_t SubscribedWithACif(TestGuest& guest) {
    ParentVif(kVm1Port, "vm-1");
    Cif("vm-1");
    Binding(0x020000000010, 0x0a000010);
    const uint64_t stream = Subscribed(guest, TestGuest::Version(1, 1), "vm-1");
    lcp::CifConfigResponseMsg m;
    EXPECT_TRUE(guest.Next(stream, &m).ok());
    return stream;
  }
  std::shared_ptr<xal::rpc::ConnectionKeeper> KeeperOf(const std::string& vif) {
    return RpcServerTestPeer(*Parts().Rpc()).Keeper(vif);
  }
  std::string StreamStatus(const std::string& vif) {
    LattixLock lock(LattixGlobalLock());
    std::string text;
    EXPECT_TRUE(Parts().CifConfig()->GetCallHandleStatusText(vif, text));
    return text;
  }

  // The service root's parts, as the tests reach them.
  LattixServiceTestPeer Parts() { return LattixServiceTestPeer(service_); }

  Havlo::test::TempRoot root_;
  uint16_t port_ = 0;
  xal::AsioXalProvider provider_{{}, {}, "test"};
  LattixService service_{false};
  std::thread loop_;
};

TEST_F(RpcTest, AGuestReceivesItsCifsAndTheirChanges) {
  StartService();
  TestGuest guest("127.0.1.10", port_);
  ParentVif(kVm1Port, "vm-1");
  Cif("vm-1");
  Binding(0x020000000010, 0x0a000010);  // complete before the guest subscribes
  const uint64_t stream = Subscribed(guest, TestGuest::Version(1, 0), "vm-1");
  ASSERT_NE(stream, 0u);
  lcp::CifConfigResponseMsg m;
  ASSERT_TRUE(guest.Next(stream, &m).ok());
  EXPECT_EQ(m.operation(), Op::SET);
  EXPECT_EQ(m.client_key(), "vm-1");
  EXPECT_EQ(m.config().app_id(), "app-1");
  EXPECT_EQ(m.config().cif_id(), "cif-1");
  EXPECT_EQ(m.config().vlan(), 10u);
  EXPECT_EQ(m.config().mac(), 0x020000000010u);
  EXPECT_EQ(m.config().ip().ipv4(), 0x0a000010u);
  EXPECT_EQ(m.config().ip().prefix_length(), 24u);
  EXPECT_FALSE(m.config().has_nsg());
  // A change of the binding is pushed as it happens, the removal as the last record.
  Binding(0x020000000011, 0x0a000011);
  ASSERT_TRUE(guest.Next(stream, &m).ok());
  EXPECT_EQ(m.operation(), Op::SET);
  EXPECT_EQ(m.config().ip().ipv4(), 0x0a000011u);
  Apply({Item(Id(kCif), 1, false, VifAttachment(0, ""))});
  ASSERT_TRUE(guest.Next(stream, &m).ok());
  EXPECT_EQ(m.operation(), Op::DELETE);
  EXPECT_EQ(m.config().ip().ipv4(), 0x0a000011u);
}

struct VersionCase {
  const char* name;
  ostrad::xal::ProductVersionMsg peer;
  uint32_t answeredMinor;
  Op::Operation setOperation;
};

class VersionTest : public RpcTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, SetsTakeTheNegotiatedForm) {
  StartService();
  TestGuest guest("127.0.1.10", port_);
  ParentVif(kVm1Port, "vm-1");
  ASSERT_TRUE(guest.Accept().ok());
  lcp::VersionResponseMsg reply;
  ASSERT_TRUE(guest.VersionCheck(GetParam().peer, &reply).ok());
  EXPECT_EQ(reply.version().minor_version(), GetParam().answeredMinor);
  const uint64_t stream = guest.Subscribe("vm-1");
  Cif("vm-1");
  Binding(0x020000000010, 0x0a000010);
  lcp::CifConfigResponseMsg m;
  ASSERT_TRUE(guest.Next(stream, &m).ok());
  EXPECT_EQ(m.operation(), GetParam().setOperation);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTest,
    ::testing::Values(VersionCase{"V10", TestGuest::Version(1, 0), 0, Op::SET},
                      VersionCase{"V11", TestGuest::Version(1, 1), 1, Op::SET_V1_1},
                      // Without the text field nothing matches: the current version comes back,
                      // and the runtime version 0 gives the 1.0 form.
                      VersionCase{"V11WithoutText", TestGuest::Version(1, 1, false), 1, Op::SET}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RpcTest, EchoNeedsTheVersionCheckAndSubscribeTheCallersKey) {
  StartService();
  TestGuest guest("127.0.1.10", port_);
  ParentVif(kVm1Port, "vm-1");
  ASSERT_TRUE(guest.Accept().ok());
  std::string answer;
  auto status = guest.Echo("ping", &answer);
  EXPECT_EQ(status.code, xal::rpc::AppStatus::kFailedPrecondition);
  EXPECT_EQ(status.text, "Version check is not done for the client before keepalive message");
  lcp::VersionResponseMsg reply;
  ASSERT_TRUE(guest.VersionCheck(TestGuest::Version(1, 1), &reply).ok());
  ASSERT_TRUE(guest.Echo("ping", &answer).ok());
  EXPECT_EQ(answer, "ping");
  Havlo::test::LogCapture logs;
  const uint64_t stream = guest.Subscribe("vm-2");
  lcp::CifConfigResponseMsg m;
  status = guest.Next(stream, &m);
  EXPECT_EQ(status.code, xal::rpc::AppStatus::kFailedPrecondition);
  EXPECT_EQ(status.text, "Invalid client key in the subscription request");
  EXPECT_TRUE(logs.HasTag("errorCode:LX00207", "Invalid client key in the subscription request vm-2"));
}

TEST_F(RpcTest, ASecondSubscribeReplacesTheStreamAndResends) {
  StartService();
  TestGuest guest("127.0.1.10", port_);
  const uint64_t first = SubscribedWithACif(guest);
  lcp::CifConfigResponseMsg m;
  // The open stream leaves the guest's other calls free.
  std::string answer, clientKey;
  ASSERT_TRUE(guest.Echo("ping", &answer).ok());
  ASSERT_TRUE(guest.Session(&clientKey).ok());
  const uint64_t second = guest.Subscribe("vm-1");
  ASSERT_TRUE(guest.Next(second, &m).ok());
  EXPECT_EQ(m.operation(), Op::SET_V1_1);
  // Changes now go to the new stream only; the old one was ended when it was replaced.
  Binding(0x020000000011, 0x0a000011);
  ASSERT_TRUE(guest.Next(second, &m).ok());
  EXPECT_EQ(m.config().ip().ipv4(), 0x0a000011u);
  EXPECT_EQ(guest.Next(first, &m).code, xal::rpc::AppStatus::kCancelled);
}

TEST_F(RpcTest, ACifThatMovesToAnotherGuestLeavesTheOldOne) {
  StartService();
  TestGuest a("127.0.1.10", port_), b("127.0.1.11", port_);
  ParentVif(kVm1Port, "vm-1");
  ParentVif(kVm2Port, "vm-2");
  Cif("vm-1");
  Binding(0x020000000010, 0x0a000010);
  const uint64_t sa = Subscribed(a, TestGuest::Version(1, 0), "vm-1");
  const uint64_t sb = Subscribed(b, TestGuest::Version(1, 0), "vm-2");
  lcp::CifConfigResponseMsg m;
  ASSERT_TRUE(a.Next(sa, &m).ok());
  Cif("vm-2");
  ASSERT_TRUE(a.Next(sa, &m).ok());
  EXPECT_EQ(m.operation(), Op::DELETE);
  ASSERT_TRUE(b.Next(sb, &m).ok());
  EXPECT_EQ(m.operation(), Op::SET);
  EXPECT_EQ(m.client_key(), "vm-2");
  EXPECT_TRUE(CifConfigServiceTestPeer(*Parts().CifConfig()).EndpointCifs("vm-1").empty());
  // A later subscription of the old guest receives nothing of it.
  const uint64_t again = a.Subscribe("vm-1");
  EXPECT_EQ(a.Next(again, &m, std::chrono::milliseconds(200)).code, xal::rpc::AppStatus::kDeadlineExceeded);
}

// A router-linked port that names no router port holds no gateway of any CIF: its removal
// pushes nothing, and the guest's next record is the one its CIF's binding completes.
TEST_F(RpcTest, ALinkWithoutRouterPortTakesNoGatewayAway) {
  StartService();
  TestGuest guest("127.0.1.10", port_);
  ParentVif(kVm1Port, "vm-1");
  Cif("vm-1");  // no binding yet: nothing to send
  const uint64_t stream = Subscribed(guest, TestGuest::Version(1, 0), "vm-1");
  ASSERT_NE(stream, 0u);
  const std::string linkPort = Id("11111111-0000-0000-0000-00000000000f");
  Apply({Item(linkPort, UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, true, "")});
  Apply({Item(linkPort, UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT, false, "")});
  Binding(0x020000000010, 0x0a000010);
  lcp::CifConfigResponseMsg m;
  ASSERT_TRUE(guest.Next(stream, &m).ok());
  EXPECT_EQ(m.operation(), Op::SET);
  EXPECT_EQ(m.config().ip().ipv4(), 0x0a000010u);
  EXPECT_EQ(m.config().mac(), 0x020000000010u);
}

// A full sync that no longer holds the router port's subnet takes the gateway from the guest's
// CIF at once: the sweep names the router-linked port, whose router port is the CIF's gateway's.
TEST_F(RpcTest, AFullSyncWithoutTheSubnetTakesTheGatewayFromTheGuest) {
  StartService();
  TestGuest guest("127.0.1.10", port_);
  ParentVif(kVm1Port, "vm-1");
  const ContainerOnSwitch c;
  Apply(c.All());
  const uint64_t stream = Subscribed(guest, TestGuest::Version(1, 0), "vm-1");
  lcp::CifConfigResponseMsg m;
  ASSERT_TRUE(guest.Next(stream, &m).ok());
  ASSERT_EQ(m.config().gateway().ipv4(), c.gateway);

  std::list<CIFConfigUpdateMsg> sync{VifState("lattixPyxnic-1", true, "hs-1", kVifStatePyxnic, kPyxnic, 0xFFFF0000),
                                     Item(Id(kVm1Port), 1, true, VifAttachment(kAttachmentParent, "vm-1")),
                                     Item(Id(kVm1Port), 64, true, "1"), VifState("vm-1", true, "hs-1")};
  sync.splice(sync.end(), c.Attachment());
  sync.splice(sync.end(), c.Address());
  std::list<CIFConfigUpdateMsg> link = c.Gateway();
  link.pop_back();  // the router port's subnet is gone
  sync.splice(sync.end(), link);
  service_.UpdateCache(sync, true);
  ASSERT_TRUE(guest.Next(stream, &m).ok());
  EXPECT_EQ(m.operation(), Op::SET);
  EXPECT_FALSE(m.config().has_gateway());
  EXPECT_EQ(m.config().ip().ipv4(), c.ip);
  // The guest's next record, after a change of the binding, still has no gateway.
  Apply({Item(Id(c.cifLsp), 2, true, test::Binding(c.mac, c.ip + 1, c.prefix))});
  ASSERT_TRUE(guest.Next(stream, &m).ok());
  EXPECT_EQ(m.config().ip().ipv4(), c.ip + 1);
  EXPECT_FALSE(m.config().has_gateway());
}

TEST_F(RpcTest, TakingTheLinkIpBackDropsTheGuest) {
  StartService();
  TestGuest guest("127.0.1.10", port_);
  ParentVif(kVm1Port, "vm-1");
  const uint64_t stream = Subscribed(guest, TestGuest::Version(1, 1), "vm-1");
  ASSERT_NE(stream, 0u);
  Apply({VifState("vm-1", false, "hs-1")});
  lcp::CifConfigResponseMsg m;
  EXPECT_EQ(guest.Next(stream, &m).code, xal::rpc::AppStatus::kUnavailable);
  LattixLock lock(LattixGlobalLock());
  MgmtState state;
  EXPECT_FALSE(Parts().ConnectionMgmt()->GetMgmtState("vm-1", &state));
  EXPECT_FALSE(Parts().CifConfig()->GetCallHandleStatus("vm-1").has_value());
  std::map<std::string, std::string> versions;
  Parts().Rpc()->GetAllValidatedVersions(versions);
  EXPECT_TRUE(versions.empty());
  EXPECT_EQ(RpcServerTestPeer(*Parts().Rpc()).Keeper("vm-1"), nullptr);
}

TEST_F(RpcTest, AGuestThatIsDownIsDialledAgainByTheRetryPolicy) {
  StartService(
      "<initialConnect><retryDelay><initial>20</initial><max>40</max><backOffMultiplier>1.5</backOffMultiplier>"
      "</retryDelay></initialConnect>");
  ParentVif(kVm1Port, "vm-1");
  const auto keeper = KeeperOf("vm-1");
  ASSERT_NE(keeper, nullptr);
  // Nobody listens yet: the keeper retries with 20, 30, 40, 40 ... ms.
  for (int i = 0; i < 1000 && keeper->RetryDelays().size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto delays = keeper->RetryDelays();
  ASSERT_GE(delays.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(delays.begin(), delays.begin() + 4), (std::vector<uint32_t>{20, 30, 40, 40}));
  TestGuest guest("127.0.1.10", port_);
  ASSERT_TRUE(guest.Accept().ok());
  lcp::VersionResponseMsg reply;
  EXPECT_TRUE(guest.VersionCheck(TestGuest::Version(1, 1), &reply).ok());
}

// The guest's connection is lost: the keeper dials again by its reconnect policy, the guest's
// calls are served over the new connection, and its CIFs reach its new subscription; until
// then the lost stream shows as ended.
TEST_F(RpcTest, ALostGuestConnectionIsDialledAgainAndServed) {
  StartService(
      "<reconnectPolicy><retryDelay><initial>20</initial><max>40</max><backOffMultiplier>1.5</backOffMultiplier>"
      "</retryDelay></reconnectPolicy>");
  TestGuest guest("127.0.1.10", port_);
  ASSERT_NE(SubscribedWithACif(guest), 0u);

  // The guest drops the connection and takes the keeper's next one.
  ASSERT_TRUE(guest.Accept().ok());
  EXPECT_EQ(StreamStatus("vm-1"), "UNAVAILABLE (14)");
  {
    Havlo::test::LogCapture logs;
    Parts().Rpc()->CheckCallHandles("vm-1");
    EXPECT_TRUE(logs.HasTag("errorCode:LX00201", "VIF vm-1 call handle not valid anymore, status is set to:14"));
  }
  const auto keeper = KeeperOf("vm-1");
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(keeper->Attempts(), 2u);
  std::string answer;
  ASSERT_TRUE(guest.Echo("again", &answer).ok());  // the version check of the first connection holds
  EXPECT_EQ(answer, "again");
  std::string key;
  ASSERT_TRUE(guest.Session(&key).ok());
  const uint64_t stream = guest.Subscribe(key);
  lcp::CifConfigResponseMsg m;
  ASSERT_TRUE(guest.Next(stream, &m).ok());
  EXPECT_EQ(m.operation(), Op::SET_V1_1);
  EXPECT_EQ(m.config().ip().ipv4(), 0x0a000010u);
  EXPECT_EQ(StreamStatus("vm-1"), "HEALTHY");
}

TEST_F(RpcTest, TimerTicksWarnEveryTenthRoundAndTheCountDecidesTheHealth) {
  StartService();
  ParentVif(kVm1Port, "vm-1");
  Havlo::test::LogCapture logs;
  for (int tick = 1; tick <= 21; ++tick) Parts().Rpc()->CheckCallHandles("vm-1");
  EXPECT_EQ(logs.Count("Version check hasn't been done for client vm-1 LOG COUNT"), 3u);
  for (const char* count : {"LOG COUNT 0,", "LOG COUNT 10,", "LOG COUNT 20,"}) EXPECT_TRUE(logs.Contains(count));
  bool healthy = false;
  for (int tick = 22; tick <= 50; ++tick) Parts().Rpc()->CheckCallHandles("vm-1");
  EXPECT_FALSE(Parts().ConnectionMgmt()->GetConnectionState("vm-1", &healthy));
  EXPECT_TRUE(healthy);  // count 50
  Parts().Rpc()->CheckCallHandles("vm-1");
  Parts().ConnectionMgmt()->GetConnectionState("vm-1", &healthy);
  EXPECT_FALSE(healthy);  // count 51
}

TEST(RpcNames, GuestUriAndKeeperTexts) {
  EXPECT_EQ(RpcServer::GuestUri(0xA9FE0102, 2345), "tcp://169.254.1.2:2345");
  struct Case {
    const char* text;
    const char* endpoint;
  };
  for (const Case& c : {Case{"ConnectionKeeper[tcp://169.254.1.2:2345]", "169.254.1.2:2345"},
                        Case{"keeper tcp://10.0.0.1:7", "10.0.0.1:7"}, Case{"a]b/c", "Fail to get IP and port!"},
                        Case{"x\\10.0.0.2:9]", "10.0.0.2:9"}})
    EXPECT_EQ(RpcServer::EndpointOfKeeperText(c.text), c.endpoint) << c.text;
  xal::RetryPolicy defaults(3000, 6000, 1.5, xal::RetryPolicy::kUnlimited);
  EXPECT_EQ(defaults.Delay(0), 3000u);
  EXPECT_EQ(defaults.Delay(1), 4500u);
  EXPECT_EQ(defaults.Delay(2), 6000u);
  EXPECT_EQ(defaults.Delay(9), 6000u);
  // A status's text up to its first ":", the whole text without one; an open call is healthy.
  struct StatusCase {
    xal::rpc::Status status;
    const char* text;
  };
  for (const StatusCase& c : {StatusCase{xal::rpc::Status::Open(), "HEALTHY"},
                              StatusCase{xal::rpc::Status::Ok(), "OK"},
                              StatusCase{xal::rpc::AppStatus::CANCELLED("gone: for good"), "CANCELLED (1)"},
                              StatusCase{xal::rpc::AppStatus::NOT_FOUND(""), "NOT_FOUND (5)"}}) {
    std::string text = "stale";
    StatusToText(c.status, text);
    EXPECT_EQ(text, c.text) << c.status.ToString();
  }
}

}  // namespace
}  // namespace xal::Lattix
