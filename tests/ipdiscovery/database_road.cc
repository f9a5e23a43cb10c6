// IP discovery on the real road inside one process: a database server, the database client
// with the real decoders, the dispatcher, the config cache, the config app with both of its
// channels, the runtime-state write-back, and the datapath simulator's switch module (config
// channel) and switch-security module (IP-discovery channel).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "runtime/Uuid.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/RoadFixture.h"
#include "tests/support/configapp/RoadMessages.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;
using xal::dpsim::Direction;

const std::string kLspText = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kLsp2Text = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr uint64_t kVifMac = 0x005056000001;

db::LogSwitchConfigMsg Switch() { return RoadSwitch(kRoadSwitch, 5001); }

void AddOption(db::DdhcpOptionsMsg* options, uint32_t code, const std::string& value) {
  auto* o = options->add_generic_options();
  o->set_code(code);
  o->add_values(value);
}

// Server 10.0.0.1/24 with MAC 00:50:56:ff:ff:ff; options 3, 26, 6 and a classless route; a
// static binding of the VIF's MAC to 10.0.0.100 whose option 6 replaces the switch's.
db::LogSwitchDdhcpConfigMsg Ddhcp() {
  db::LogSwitchDdhcpConfigMsg d;
  d.mutable_server_address()->set_ipv4(0x0A000001);
  d.mutable_server_address()->set_prefix_length(24);
  d.mutable_server_mac()->set_mac(0x005056FFFFFF);
  d.set_enabled(true);
  AddOption(d.mutable_options(), 3, "10.0.0.1");
  AddOption(d.mutable_options(), 26, "1500");
  AddOption(d.mutable_options(), 6, "8.8.8.8");
  auto* route = d.mutable_options()->mutable_option121()->add_routes();
  route->set_subnet("10.1.2.0/24");
  route->set_next_hop("10.0.0.1");
  auto* b = d.add_static_bindings();
  b->mutable_mac()->set_mac(kVifMac);
  b->mutable_ip()->set_ipv4(0x0A000064);
  AddOption(b->mutable_options(), 6, "1.1.1.1");
  return d;
}

// The two text TLVs that open every message for the port: P the port id, S "hs-1".
Bytes PortTlvs(const std::string& port) {
  const Bytes sw = H("00 02 00 09 68 73 2d 31 00");
  Bytes b(port.size() + 5 + sw.size());  // the port's TLV ends in its zero byte
  b[1] = 0x01;
  b[3] = uint8_t(port.size() + 5);
  std::copy(port.begin(), port.end(), b.begin() + 4);
  std::copy(sw.begin(), sw.end(), b.begin() + port.size() + 5);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class DatabaseRoad : public ::testing::Test {
 protected:
  // The DHCP server's config message of Ddhcp() for the port.
  static Bytes ConfigMessage() {
    return Cat({H("00 03 00 49"), PortTlvs(kLspText), H("00 03 00 13 01 0a 00 00 01 ff ff ff 00 00 50 56 ff ff ff")});
  }
  // The binding message of the VIF's MAC with this client address and DNS server: room for
  // 6 + 255 bytes per option, zeros behind the packed options.
  static Bytes BindingMessage(const char* clientIp, const char* dns) {
    Bytes b = Cat({H("00 03 04 59"), PortTlvs(kLspText), H("00 04 00 0f"), H(clientIp), H("00 50 56 00 00 01 04"),
                   H("03 04 08 00 00 00 0a 00 00 01"),              // routers
                   H("06 04 08 00 00 00"), H(dns),                   // DNS server
                   H("1a 02 01 00 00 00 05 dc"),                    // MTU
                   H("79 08 08 00 00 00 18 0a 01 02 0a 00 00 01")});  // classless route
    b.resize(0x459, 0);
    return b;
  }
  // Waits until the last messages on the IP-discovery channel are `expected` (a message for an
  // earlier step may still come in front of them).
  ::testing::AssertionResult SwsecEndsWith(const std::vector<Bytes>& expected) {
    std::vector<Bytes> out;
    const bool ok = CairnDbTestServer::WaitFor([&] {
      out.clear();
      for (const auto& r : road_.sim.sim().Records("swsec", Direction::kFromAgent)) out.push_back(r.bytes);
      return out.size() >= expected.size() && std::equal(expected.begin(), expected.end(), out.end() - expected.size());
    });
    if (ok) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << out.size() << " messages:";
    for (const auto& m : out) failure << "\n  " << ::testing::PrintToString(m);
    return failure;
  }
  std::optional<db::VifStateMsg> Stored(const std::string& vif) {
    db::VifStateMsg key;
    key.set_id(vif);
    return road_.db.Get(key);
  }

  LogCapture log_;
  ConfigAppRoad road_{ConfigAppRoad::Options{.swsecModule = "swsec", .writeBack = true}};
};

TEST_F(DatabaseRoad, SwitchAndPortDdhcpConfigurationReachTheSwitchSecurityModule) {
  ASSERT_TRUE(road_.WaitForState("session")) << road_.State();
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(Switch()).Put(RoadPort(kLspText, "vif-1"))).ok());
  ASSERT_TRUE(road_.Configure("vif vif-1 " + kLspText + " hs-1 mac=00:50:56:00:00:01"));
  ASSERT_TRUE(road_.WaitForState("port vif-1\n  1: vni 5001")) << road_.State();
  road_.sim.sim().ClearRecords();

  db::LogSwitchConfigMsg ls = Switch();
  *ls.mutable_ddhcp_config() = Ddhcp();
  ASSERT_TRUE(road_.db.Put(ls).ok());
  const Bytes head = PortTlvs(kLspText);
  const Bytes config = ConfigMessage();
  const auto binding = [](const char* clientIp, const char* dns) { return BindingMessage(clientIp, dns); };
  // The static binding of the VIF's MAC gives the address and replaces the DNS server.
  const Bytes staticBinding = binding("0a 00 00 64", "01 01 01 01");
  EXPECT_TRUE(SwsecEndsWith({config, staticBinding}));

  // The port's own client address changes: config and binding again; the static binding of
  // its MAC keeps the address.
  road_.sim.sim().ClearRecords();
  db::LogSwitchPortConfigMsg port = RoadPort(kLspText, "vif-1");
  port.mutable_ddhcp_client_ip_addr()->set_ipv4(0x0A000099);
  ASSERT_TRUE(road_.db.Put(port).ok());
  EXPECT_TRUE(SwsecEndsWith({config, staticBinding}));

  // Without the static binding the port gets its own address and the switch's DNS server.
  road_.sim.sim().ClearRecords();
  ls.mutable_ddhcp_config()->clear_static_bindings();
  ASSERT_TRUE(road_.db.Put(ls).ok());
  EXPECT_TRUE(SwsecEndsWith({config, binding("0a 00 00 99", "08 08 08 08")}));

  // The switch loses its DDHCP configuration: the port's DDHCP state is deleted.
  road_.sim.sim().ClearRecords();
  ls.clear_ddhcp_config();
  ASSERT_TRUE(road_.db.Put(ls).ok());
  EXPECT_TRUE(SwsecEndsWith({Cat({H("00 03 00 3a"), head, H("00 05 00 04")})}));
}

TEST_F(DatabaseRoad, AVifThatConnectsOnASwitchWithDdhcpGetsItsPortsDhcpState) {
  ASSERT_TRUE(road_.WaitForState("session")) << road_.State();
  db::LogSwitchConfigMsg ls = Switch();
  *ls.mutable_ddhcp_config() = Ddhcp();
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(ls).Put(RoadPort(kLspText, "vif-1"))).ok());
  ASSERT_TRUE(log_.WaitFor("DDHCP: could not find any LSPs for LS"));
  // The VM powers on: its VIF connects with its MAC in one record.
  ASSERT_TRUE(road_.Configure("vif vif-1 " + kLspText + " hs-1 mac=00:50:56:00:00:01"));
  EXPECT_TRUE(SwsecEndsWith({ConfigMessage(), BindingMessage("0a 00 00 64", "01 01 01 01")}));
}

TEST_F(DatabaseRoad, DiscoveredBindingsReachTheDatabaseAsVifStateObjects) {
  ASSERT_TRUE(road_.WaitForState("session")) << road_.State();
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(Switch()).Put(RoadPort(kLspText, "vif-vm")).Put(RoadPort(kLsp2Text, "vif-c"))).ok());
  ASSERT_TRUE(road_.Configure("vif vif-vm " + kLspText + " hs-1 mac=00:50:56:01:02:03 ip=192.168.10.7 vlan=100"));
  ASSERT_TRUE(road_.Configure("vif vif-c " + kLsp2Text + " hs-1 type=3 mac=00:50:56:01:02:04 ip=192.168.10.8 vlan=4094"));

  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    const auto vm = Stored("vif-vm"), c = Stored("vif-c");
    return vm && vm->discovered_bindings_size() == 1 && c && c->discovered_bindings_size() == 1;
  }));
  const auto vm = Stored("vif-vm");
  const auto& b = vm->discovered_bindings(0);
  EXPECT_EQ(b.ip().ipv4(), 0xC0A80A07u);
  EXPECT_EQ(b.mac().mac(), 0x005056010203u);
  EXPECT_EQ(b.vlan(), 100u);  // not 25600: the datapath writes it big-endian
  EXPECT_EQ(b.discovery_method(), 4u);
  EXPECT_FALSE(vm->has_vif_kind());
  const auto container = Stored("vif-c");
  EXPECT_EQ(container->vif_kind(), 3u);
  EXPECT_EQ(container->discovered_bindings(0).vlan(), 4094u);
  EXPECT_EQ(container->discovered_bindings(0).ip().ipv4(), 0xC0A80A08u);

  // The VM VIF leaves: its VIF_STATE object goes with it.
  ASSERT_TRUE(road_.Configure("disconnect vif-vm"));
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !Stored("vif-vm"); }));
  EXPECT_TRUE(Stored("vif-c"));
}

}  // namespace
}  // namespace Havlo::test
