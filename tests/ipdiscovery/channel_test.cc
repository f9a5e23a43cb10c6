// IP discovery on its kernel channel, against the datapath simulator's switch-security module.
#include <gtest/gtest.h>

#include "configapp/ipdisc/IpDiscovery.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "tests/ipdiscovery/FakeHost.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/runtime/LogCapture.h"
#include "tools/dpsim/IpDiscoveryModule.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace std::chrono_literals;
using test::H;
using xal::dpsim::Direction;
using xal::dpsim::Record;

// Drives IP discovery from both ends of its kernel channel. Calls on the agent side, such as a
// DHCP config change or a full sync, must come out as exact bytes in the simulator's records, and
// messages injected by the simulator must lead to database queries, log records and replies. The
// fake host supplies ports and desired state, so it has to be filled before the step that reads
// it. Much of the work happens on other threads, so the tests wait for a log record, a message
// count or a connection number before they check results.
constexpr const char* kVif = "11111111-2222-4333-8444-555555555555";
constexpr const char* kLs = "aaaaaaaa-0000-4000-8000-000000000001";

class IpDiscoveryChannel : public ::testing::Test {
 protected:
  // Both ends have to be up before a test starts: the log record shows the agent's side, the
  // connection count the simulator's. Without the waits a test could send while the channel is
  // still down, and such messages are dropped rather than queued. This is connection 1, which is
  // why the reconnecting tests wait for number 2.
  void SetUp() override {
    dp_.Serve("swsec_pyxlink", "swsec");
    disc_ = new IpDiscovery(&host_);
    disc_->Start(boost::property_tree::ptree());
    disc_->StartDPLink();
    ASSERT_TRUE(log_.WaitFor("IpDiscovery: DP link status turns to UP"));
    ASSERT_TRUE(dp_.sim().WaitForConnection("swsec_pyxlink", 1, 10s));
  }
  void TearDown() override { disc_->Stop(); }

  // What the agent sent on the channel, once count messages arrived.
  std::vector<Record> FromAgent(size_t count) {
    // The predicate sees records of both directions, so it counts just those from the agent. A
    // timeout fails the expectation but does not end the test; callers therefore assert the size
    // before they index the result, which also catches surplus messages.
    EXPECT_TRUE(dp_.sim().WaitFor(
        [&](const std::vector<Record>& all) {
          size_t n = 0;
          for (const auto& r : all) n += r.direction == Direction::kFromAgent;
          return n >= count;
        },
        10s));
    return dp_.sim().Records("swsec_pyxlink", Direction::kFromAgent);
  }

  test::LogCapture log_;
  test::ScopedLogLevel debug_{kLogDebug};
  test::ThreadingForTest threads_;
  test::DatapathSim dp_;
  test::FakeIpDiscoveryHost host_;
  // Declared last so that this reference is dropped first: the object holds a plain pointer to
  // host_, which has to outlive it.
  boost::intrusive_ptr<IpDiscovery> disc_;
};

TEST_F(IpDiscoveryChannel, SwitchDeleteReachesTheKernelAsTheDeleteMessage) {
  // The second port has no host switch id, so it yields the log record checked below and no
  // message; that leaves one delete for two ports.
  host_.ports = {{"vif-1", kLs, "sw1", "p1", "lsp-1", 0}, {"vif-2", kLs, "", "p2", "lsp-2", 0}};
  // Seeds an entry for the switch, so that the empty LsOptions() at the end proves that the delete
  // removed it.
  disc_->SetLsOptions(kLs, {});
  {
    // The direct ProcessLSDDHCPConfig calls in these tests are made under the global lock. The
    // scope closes before the wait, so the lock is not held while other threads work.
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    disc_->ProcessLSDDHCPConfig(kLs, std::nullopt, OPERATION_DELETE);
  }
  const auto sent = FromAgent(1);
  ASSERT_EQ(sent.size(), 1u);
  // Lengths include their own four-byte header. The message is 4 + 7 + 8 + 4 = 23 bytes, hence 00
  // 17; "p1" with its terminator takes 4 + 3 = 7, and the last element is a bare header of length
  // 4.
  EXPECT_EQ(sent[0].bytes, H("00 03 00 17  00 01 00 07 70 31 00  00 02 00 08 73 77 31 00  00 05 00 04"));
  EXPECT_TRUE(log_.Contains("DDHCP: either portID/hostSwitchIDis not populated in LogSwitchPortInfo."));
  EXPECT_TRUE(disc_->LsOptions().empty());
  xal::dpsim::IpDiscoveryModule module;
  EXPECT_EQ(module.Describe(sent[0].bytes), "ddhcp delete for p1/sw1");
}

TEST_F(IpDiscoveryChannel, ForeignAndShortKernelMessagesAreDropped) {
  // Well formed, with length 4 for four bytes, so it is the type 5 that gets it rejected.
  ASSERT_TRUE(dp_.sim().Inject("swsec_pyxlink", H("00 05 00 04")));
  EXPECT_TRUE(log_.WaitFor("IpDiscovery: DP MSG type not supported"));
  struct Case {
    const char* name;
    const char* bytes;
    const char* log;
  } cases[] = {
      {"shorter than a header", "00 02 00", "IpDiscovery: DP MSG length shorter than expected."},
      {"a length above the bytes", "00 02 00 20 41 42 00", "IpDiscovery: DP MSG of 7 bytes says length 32, dropped"},
      {"a length below the bytes", "00 02 00 05 41 42 43", "IpDiscovery: DP MSG of 7 bytes says length 5, dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    const test::ExactBlock block(H(c.bytes));
    // Called directly instead of through the simulator, so the result is there on return and no
    // wait is needed. The log was cleared first, or a record of an earlier case could satisfy the
    // check.
    disc_->OnDPMsg(block.data(), static_cast<int>(block.size()));
    EXPECT_TRUE(log_.Contains(c.log));
    EXPECT_FALSE(log_.Contains("binding solicitation"));
    // No query means that the message was dropped before its text was used as a VIF id.
    EXPECT_TRUE(host_.queries.empty());
  }
}

TEST_F(IpDiscoveryChannel, SolicitationTextEndsBeforeTheLastByteAndIsLoggedEscaped) {
  struct Case {
    const char* name;
    const char* bytes;
    std::string logged;  // the VIF id as the record shows it
  } cases[] = {
      {"the last byte is the terminator whatever it holds", "00 02 00 07 41 42 43", "AB"},
      {"no text", "00 02 00 04", ""},
      {"a line break from the datapath", "00 02 00 09 61 0a 58 41 00", "a\\nXA"},
  };
  const std::string record = "IpDiscovery: Received DP g_kit binding solicitation. vif ID: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    host_.queries.clear();
    const test::ExactBlock block(H(c.bytes));
    disc_->OnDPMsg(block.data(), static_cast<int>(block.size()));
    size_t found = 0;
    for (const std::string& line : log_.Lines()) {
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      // Matching the end of the line makes the comparison exact: text left over after the expected
      // id would fail it. A raw line break would split the record, which the check above rules
      // out.
      found += line.ends_with(record + c.logged);
    }
    EXPECT_EQ(found, 1u);
    // One query goes out in each case, the one with empty text included.
    EXPECT_EQ(host_.queries.size(), 1u);
  }
}

// The id is stored as the bytes of a serialized UuidMsg, not as the text form, so comparing it
// with a VIF string needs UuidBytesToString first.
db::DaVifMsg DaVif(const std::string& vif, std::initializer_list<db::DaVifAddressBindingMsg> bindings) {
  db::DaVifMsg m;
  db::UuidMsg id;
  StringToUuidMsg(vif, id);
  m.set_id(id.SerializeAsString());
  for (const auto& b : bindings) *m.add_bindings() = b;
  return m;
}

// An argument of nullopt leaves its field unset in the message, which is how the tests build
// incomplete bindings.
db::DaVifAddressBindingMsg Binding(std::optional<uint32_t> v4, std::optional<std::string> v6,
                                   std::optional<uint64_t> mac, std::optional<uint32_t> family) {
  db::DaVifAddressBindingMsg b;
  if (v4) b.mutable_ip()->set_ipv4(*v4);
  if (v6) b.mutable_ip()->set_ipv6(*v6);
  if (mac) b.mutable_mac()->set_mac(*mac);
  if (family) b.set_address_family(*family);
  return b;
}

// The fake host hands this object to whatever query comes next, without looking at the requested
// key. The type 56 is the one that IP discovery puts in its own request.
void AnswerWith(test::FakeIpDiscoveryHost& host, const db::DaVifMsg& daVif) {
  db::TypedObjectMsg o;
  o.set_object_type(56);
  o.set_object_body(daVif.SerializeAsString());
  host.queryResult = {o};
}

TEST_F(IpDiscoveryChannel, SolicitationOfAnUnconnectedVifSendsNothing) {
  // The binding is complete, so the only thing that can stop the reply is that host_.ports is
  // empty.
  AnswerWith(host_, DaVif(kVif, {Binding(0x0A000005, std::nullopt, 0x005056000001, 4)}));
  ASSERT_TRUE(dp_.sim().Inject("swsec_pyxlink", xal::dpsim::IpDiscoveryModule::Solicitation(kVif)));
  ASSERT_TRUE(log_.WaitFor(std::string("IpDiscovery: davif contains vif id ") + kVif + " that is not connected"));
  EXPECT_TRUE(log_.Contains(std::string("IpDiscovery: Received DP g_kit binding solicitation. vif ID: ") + kVif));
  ASSERT_EQ(host_.queries.size(), 1u);
  ASSERT_EQ(host_.queries[0].size(), 1u);
  EXPECT_EQ(host_.queries[0].front().object_type(), 56u);
  db::DaVifMsg key;
  ASSERT_TRUE(key.ParseFromString(host_.queries[0].front().key()));
  EXPECT_EQ(UuidBytesToString(key.id()), kVif);
  // The request key is a DaVifMsg that carries the id alone.
  EXPECT_EQ(key.bindings_size(), 0);
  EXPECT_TRUE(dp_.sim().Records("swsec_pyxlink", Direction::kFromAgent).empty());
}

TEST_F(IpDiscoveryChannel, SolicitationOfAConnectedVifSendsItsCompleteBindings) {
  host_.ports = {{kVif, kLs, "sw1", "p1", "lsp-1", 0}};
  const auto v6Bytes = H("fe 80 00 00 00 00 00 00 02 50 56 ff fe 00 00 02");
  const std::string v6(v6Bytes.begin(), v6Bytes.end());
  // Seven bindings go in and five lack a part that their family needs, so two remain: the first
  // and the last. The family decides which address is required; an IPv6 address must have 16
  // bytes, and an unset one is reported as 0 bytes.
  AnswerWith(host_, DaVif(kVif, {Binding(0x0A000005, std::nullopt, 0x005056000001, 4),
                                 Binding(0x0A000006, std::nullopt, std::nullopt, 4),   // no MAC
                                 Binding(0x0A000007, std::nullopt, 0x1, std::nullopt), // no family
                                 Binding(std::nullopt, v6, 0x1, 4),                    // family 4, no IPv4
                                 Binding(0x0A000008, std::nullopt, 0x1, 6),            // family 6, no IPv6
                                 Binding(std::nullopt, std::string(4, 'x'), 0x1, 6),   // IPv6 of 4 bytes
                                 Binding(std::nullopt, v6, 0x005056000002, 6)}));
  ASSERT_TRUE(dp_.sim().Inject("swsec_pyxlink", xal::dpsim::IpDiscoveryModule::Solicitation(kVif)));
  const auto sent = FromAgent(1);
  ASSERT_EQ(sent.size(), 1u);
  // A binding takes 23 bytes: one that is 01 for IPv4 and 00 for IPv6, 16 of address with IPv4
  // padded by zeros, and 6 of MAC. The list is 4 + 2 * 23 = 50 (00 32), the message 4 + 7 + 8 + 50
  // = 69 (00 45).
  EXPECT_EQ(sent[0].bytes, H("00 01 00 45  00 01 00 07 70 31 00  00 02 00 08 73 77 31 00  00 03 00 32"
                             "01 0a 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00  00 50 56 00 00 01"
                             "00 fe 80 00 00 00 00 00 00 02 50 56 ff fe 00 00 02  00 50 56 00 00 02"));
  EXPECT_EQ(log_.Count("IpDiscovery: Skipped davif binding item"), 5u);
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00001", "IPv6 address of 4 bytes"));
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00001", "IPv6 address of 0 bytes"));
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00001", "family 4 without an IPv4 address"));
}

TEST_F(IpDiscoveryChannel, FullSyncClearsGuestToolsBindingsOfVifsItNoLongerNames) {
  const std::string vifB = "22222222-2222-4333-8444-555555555555";
  host_.ports = {{kVif, kLs, "sw1", "p1", "lsp-1", 0}, {vifB, kLs, "sw1", "p2", "lsp-2", 0}};
  // Three VIFs, three outcomes: the first is in the sync and gets its binding, vifB is not and
  // gets an empty list, and the third has no port, so it is only logged.
  host_.guestToolsVifs = {kVif, vifB, "33333333-2222-4333-8444-555555555555"};
  const db::DaVifMsg a = DaVif(kVif, {Binding(0x0A000005, std::nullopt, 0x005056000001, 4)});
  // The second record has an operation that is neither update nor delete; it is logged and adds no
  // message.
  disc_->UpdateDesiredState({CairnDBUpdateMsg(56, a.id(), OPERATION_UPDATE, 0, a.SerializeAsString()),
                             CairnDBUpdateMsg(56, a.id(), 7, 0, a.SerializeAsString())},
                            true);
  const auto sent = FromAgent(2);
  ASSERT_EQ(sent.size(), 2u);
  // Header and the two names take 4 + 7 + 8 = 19 bytes, then come the list header of 4 and one
  // binding of 23.
  EXPECT_EQ(sent[0].bytes.size(), 19u + 4 + 23);
  // A bare list header, length 4, tells the kernel side that the port has no bindings left.
  EXPECT_EQ(sent[1].bytes, H("00 01 00 17  00 01 00 07 70 32 00  00 02 00 08 73 77 31 00  00 03 00 04"));
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00001", "IpDiscovery: DaVif invalid op 7"));
  EXPECT_TRUE(log_.Contains("IpDiscovery: full sync delete VIF 33333333-2222-4333-8444-555555555555 not found"));
}

TEST_F(IpDiscoveryChannel, TheModuleSolicitsItsVifsOnEveryConnect) {
  std::string error;
  // The setting takes effect on a connect, and connection 1 already exists, so the link has to be
  // cut afterwards. That is also why just one message to the agent is expected at the end.
  ASSERT_TRUE(dp_.sim().ConfigureModule("swsec_pyxlink", std::string("solicit ") + kVif, &error)) << error;
  EXPECT_FALSE(dp_.sim().ConfigureModule("swsec_pyxlink", "solicit", &error));
  EXPECT_EQ(error, "swsec: unknown setting: solicit");
  ASSERT_TRUE(dp_.sim().Disconnect("swsec_pyxlink"));
  ASSERT_TRUE(dp_.sim().WaitForConnection("swsec_pyxlink", 2, 10s));
  ASSERT_TRUE(log_.WaitFor(std::string("IpDiscovery: Received DP g_kit binding solicitation. vif ID: ") + kVif));
  EXPECT_TRUE(log_.WaitFor("IpDiscovery: No da_vif found."));  // the fake database holds none
  const auto toAgent = dp_.sim().Records("swsec_pyxlink", Direction::kToAgent);
  ASSERT_EQ(toAgent.size(), 1u);
  xal::dpsim::IpDiscoveryModule module;
  EXPECT_EQ(module.Describe(toAgent[0].bytes), std::string("binding solicitation vif ") + kVif);
}

TEST_F(IpDiscoveryChannel, ChannelDownSendsNothing) {
  // TearDown stops the object again, so Stop has to tolerate a second call.
  disc_->Stop();
  ASSERT_TRUE(log_.WaitFor("IpDiscovery: DP link status turns to DOWN"));
  // With a matching port in place, the closed channel is the only reason left for sending nothing.
  host_.ports = {{kVif, kLs, "sw1", "p1", "lsp-1", 0}};
  disc_->SendDaVifBindings(DaVif(kVif, {}));
  disc_->SendDdhcpDelete("p1", "sw1");
  EXPECT_TRUE(log_.Contains("IpDiscovery: DAVIF_MSG received. Swsec pyxlink not ready."));
  EXPECT_TRUE(log_.Contains("DDHCP: Swsec pyxlink not ready to send DDHCP DELETE msg."));
}

TEST_F(IpDiscoveryChannel, ANewConnectionGetsEveryPortsDhcpStateAgain) {
  const uint64_t mac = 0x005056000001;
  host_.ports = {{kVif, kLs, "sw1", "p1", "lsp-1", 0}};
  // The static binding is found by the VIF's MAC, so the same value is used here and in the
  // binding below.
  disc_->SetVifMac(kVif, mac);
  db::LogSwitchConfigMsg ls;
  auto* d = ls.mutable_ddhcp_config();
  d->mutable_server_address()->set_ipv4(0x0A000001);
  d->mutable_server_address()->set_prefix_length(24);
  d->mutable_server_mac()->set_mac(0x005056FFFFFF);
  d->set_enabled(true);
  auto* b = d->add_static_bindings();
  b->mutable_mac()->set_mac(mac);
  b->mutable_ip()->set_ipv4(0x0A000064);
  // The direct call below is handed the config, but a reconnect has no caller to pass it; the same
  // config is therefore available as the switch's desired property.
  host_.desired[{ObjType::LOG_SWITCH_CONFIG, kLs, Prop::LS_DDHCP_CONFIG}] = ls.SerializeAsString();
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    disc_->ProcessLSDDHCPConfig(kLs, DdhcpConfigFromMsg(*d), OPERATION_UPDATE);
  }
  const auto first = FromAgent(2);
  ASSERT_EQ(first.size(), 2u);

  // The module goes and a new one connects: it holds nothing, so both messages go again.
  dp_.sim().ClearRecords();
  // The records are cleared before the cut. Uncleared, FromAgent(2) would return at once with the
  // first two messages; cleared after the reconnect, the new ones could be lost.
  ASSERT_TRUE(dp_.sim().Disconnect("swsec_pyxlink"));
  ASSERT_TRUE(dp_.sim().WaitForConnection("swsec_pyxlink", 2, 10s));
  const auto again = FromAgent(2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].bytes, first[0].bytes);
  EXPECT_EQ(again[1].bytes, first[1].bytes);
  xal::dpsim::IpDiscoveryModule module;
  EXPECT_EQ(module.Describe(again[1].bytes), "ddhcp binding for p1/sw1: client 10.0.0.100 mac 00:50:56:00:00:01 options 0");
}

TEST_F(IpDiscoveryChannel, StaticBindingsWithoutAMacAreSkipped) {
  DdhcpServerConfig config;
  config.staticBindings = {{std::nullopt, 0x0A000064, std::nullopt},
                           {0x005056000001, 0x0A000065, std::nullopt},
                           {std::nullopt, 0x0A000066, std::nullopt}};
  const auto bindings = disc_->BuildStaticBindings(config);
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings.begin()->first, 0x005056000001u);
  EXPECT_EQ(bindings.begin()->second.ip, 0x0A000065u);
  EXPECT_EQ(log_.Count("DDHCP: static binding without a MAC address skipped"), 2u);
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00001", "static binding without a MAC address"));
}

TEST_F(IpDiscoveryChannel, PortBindingUsesTheStaticBindingAndRejectsABadPrefix) {
  const uint64_t mac = 0x005056000001;
  host_.ports = {{kVif, kLs, "sw1", "p1", "lsp-1", 0}};
  disc_->SetVifMac(kVif, mac);
  DdhcpServerConfig config;
  config.serverIp = 0x0A000001;
  config.prefixLen = 24;
  config.serverMac = 0x005056FFFFFF;
  config.enabled = true;
  config.options = DdhcpOptions{{{6u, {"8.8.8.8"}}, {26u, {"1500"}}}, std::nullopt, std::nullopt};
  // Shares option 6 with the switch's options but lacks 26. The merged binding thus holds two
  // options, 6 from here and 26 from the switch.
  config.staticBindings = {{mac, 0x0A000064, DdhcpOptions{{{6u, {"1.1.1.1"}}}, std::nullopt, std::nullopt}}};
  host_.desired[{2, "lsp-1", 67}] = [] {
    db::LogSwitchPortConfigMsg m;
    m.mutable_ddhcp_client_ip_addr()->set_ipv4(0x0A000099);
    return m.SerializeAsString();
  }();
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    disc_->ProcessLSDDHCPConfig(kLs, config, OPERATION_UPDATE);
  }
  const auto sent = FromAgent(2);
  ASSERT_EQ(sent.size(), 2u);
  xal::dpsim::IpDiscoveryModule module;
  EXPECT_EQ(module.Describe(sent[0].bytes),
            "ddhcp config for p1/sw1: enabled 1 server 10.0.0.1 mask 255.255.255.0 mac 00:50:56:ff:ff:ff");
  EXPECT_EQ(module.Describe(sent[1].bytes), "ddhcp binding for p1/sw1: client 10.0.0.100 mac 00:50:56:00:00:01 options 2");
  // Option 6 of the static binding replaced the switch's.
  const auto& b = sent[1].bytes;
  EXPECT_EQ(test::Bytes(b.begin() + 34, b.begin() + 44), H("06 04 08 00 00 00 01 01 01 01"));

  // Beyond the 32 bits of an IPv4 mask, so the config is refused instead of being turned into a
  // mask. The earlier 24 gave 255.255.255.0.
  config.prefixLen = 40;
  dp_.sim().ClearRecords();
  disc_->SendDdhcpConfig("p1", "sw1", config);
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00001", "prefix length 40 is out of range"));
  // The prefix is still 40 here, and the missing MAC is reported all the same.
  config.serverMac.reset();
  disc_->SendDdhcpConfig("p1", "sw1", config);
  EXPECT_TRUE(log_.Contains("DDHCP: DDHCP server config (enable/server_ip/server_mac) is missing."));
  // Gives FromAgent something to wait for: the absence of the two refused configs cannot be
  // awaited, but a count of one after this delete shows it.
  disc_->SendDdhcpDelete("p1", "sw1");
  EXPECT_EQ(FromAgent(1).size(), 1u);  // only the delete went out
}

}  // namespace
}  // namespace Havlo
