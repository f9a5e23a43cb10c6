// The simulator's routing module (qrt): the state it keeps of instances and interfaces, the
// stale interfaces a flush and the closing empty update drop, its reports on command, and its
// reading of malformed messages within their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/dpsim/RecordingPort.h"
#include "tools/dpsim/QrtModule.h"

namespace Havlo::test {
namespace {

using xal::dpsim::QrtModule;

class FakePort : public RecordingPort {
 public:
  explicit FakePort(std::string name = "qrt") : RecordingPort(std::move(name)) {}
};

const std::string kLr = "11111111-1111-4111-8111-111111111111";
const std::string kLif = "aaaaaaaa-1111-4111-8111-111111111111";

Bytes InstanceList(uint16_t op, uint32_t qrtId) {
  Bytes m(409);
  std::memcpy(m.data(), H("00 08 01 99").data(), 4);
  m[5] = static_cast<uint8_t>(op);
  m[6] = 0x01;
  m[7] = 0x91;
  m[10] = static_cast<uint8_t>(qrtId >> 8);
  m[11] = static_cast<uint8_t>(qrtId);
  std::memcpy(m.data() + 12, kLr.data(), kLr.size());
  m[341] = 2;
  return m;
}

// An UPDATE holding one LIF add (291 bytes, VNI 5001) or delete of kLif in instance 0x1001.
Bytes Lif(bool add) {
  Bytes item(add ? 291 : 132);
  item[1] = 4;
  item[2] = static_cast<uint8_t>(item.size() >> 8);
  item[3] = static_cast<uint8_t>(item.size());
  item[6] = 0x10;
  item[7] = 0x01;
  item[add ? 8 : 9] = 1;
  std::memcpy(item.data() + 12, kLif.data(), kLif.size());
  if (add) {
    item[124] = 2;
    item[126] = 0x02;
    item[130] = 0x13;
    item[131] = 0x89;
  }
  return Msg(4, item);
}

class QrtModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = QrtModule::Create("", &error);
    ASSERT_TRUE(module_) << error;
    module_->OnConnect(port_);
  }
  QrtModule& M() { return static_cast<QrtModule&>(*module_); }
  void Send(const Bytes& m) { module_->OnMessage(port_, m); }
  std::string State() { return M().StateText(); }

  FakePort port_{"qrt"};
  std::unique_ptr<xal::dpsim::Module> module_;
};

TEST_F(QrtModuleTest, KeepsInstancesAndInterfaces) {
  Send(H("00 0b 00 05 00"));
  Send(InstanceList(1, 0x1001));
  Send(H("00 0b 00 05 01"));
  Send(Lif(true));
  Send(H("00 0c 00 04"));
  EXPECT_NE(State().find("markers sync-start 1 sync-end 1 full-sync-end 1"), std::string::npos) << State();
  EXPECT_NE(State().find("instance 4097 " + kLr + " role 2"), std::string::npos) << State();
  EXPECT_NE(State().find("lif 4097 " + kLif + " type 2 ip 0 flags 0x0200 id 5001"), std::string::npos) << State();
  Send(Lif(false));
  EXPECT_TRUE(M().Lifs().at(4097).empty());
  Send(Lif(true));
  Send(InstanceList(2, 0x1001));
  EXPECT_TRUE(M().Instances().empty());
  EXPECT_TRUE(M().Lifs().empty());
}

TEST_F(QrtModuleTest, AFlushDropsTheInterfacesNotSentAgainBeforeTheEmptyUpdate) {
  const Bytes flush = H("00 06 00 0e 00 06 00 0a 00 00 10 01 02 01");
  const Bytes closing = H("00 04 00 10 00 04 00 0c 00 00 10 01 00 00 00 00");
  Send(Lif(true));
  Send(flush);
  Send(Lif(true));
  Send(closing);
  EXPECT_EQ(M().Lifs().at(4097).size(), 1u);
  Send(flush);
  Send(closing);
  EXPECT_TRUE(M().Lifs().at(4097).empty());
}

TEST_F(QrtModuleTest, ReportsOnCommand) {
  std::string error;
  ASSERT_TRUE(module_->Configure("report all 2", &error)) << error;
  ASSERT_TRUE(module_->Configure("report 4097 3", &error)) << error;
  ASSERT_TRUE(module_->Configure("dad " + kLif + " fe80::1 2 dadddddd-0000-4000-8000-000000000001", &error)) << error;
  ASSERT_TRUE(module_->Configure("dad " + kLif + " fe80::1 1 -", &error)) << error;
  ASSERT_EQ(port_.sent.size(), 4u);
  EXPECT_EQ(Hex(port_.sent[0]), Hex(H("00 04 00 1d 00 03 00 19 00000000000000000000000000000000 ff ff ff ff 02")));
  EXPECT_EQ(Hex(port_.sent[1]), Hex(H("00 04 00 1d 00 03 00 19 00000000000000000000000000000000 00 00 10 01 03")));
  const Bytes& dad = port_.sent[2];
  ASSERT_EQ(dad.size(), 90u + 36);
  EXPECT_EQ(Hex(Bytes(dad.begin(), dad.begin() + 8)), "00 04 00 7e 00 1c 00 7a");
  EXPECT_EQ(Bytes(dad.begin() + 8, dad.begin() + 72), Field(kLif, 64));
  EXPECT_EQ(Hex(Bytes(dad.begin() + 72, dad.begin() + 89)), "fe 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01 02");
  EXPECT_EQ(Bytes(dad.begin() + 89, dad.end()), Field("dadddddd-0000-4000-8000-000000000001", 37));
  EXPECT_EQ(port_.sent[3].size(), 90u);
  for (const char* bad : {"report", "report x 2", "report 1 300", "dad a b c d", "frob"})
    EXPECT_FALSE(module_->Configure(bad, &error)) << bad;
}

TEST_F(QrtModuleTest, AskingForAFullSyncOnConnect) {
  std::string error;
  auto m = QrtModule::Create("sync-on-connect", &error);
  ASSERT_TRUE(m) << error;
  FakePort port;
  m->OnConnect(port);
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_EQ(port.sent[0], QrtModule::InstanceReport(0xFFFFFFFF, 2));
}

TEST_F(QrtModuleTest, MalformedMessagesAreCountedNotRead) {
  const Bytes lif = Lif(true);
  const Bytes cases[] = {
      Bytes(lif.begin(), lif.begin() + 100),  // cut inside the item
      H("00 04 00 0c 00 04 00 02 00 00 00 00"),  // an item shorter than its header
      H("00 04 00 10 00 04 00 0c 00 00 10 01 02 00 00 00"),  // two interfaces added: not a record it knows
      H("00 08 00 10 00 01"),                               // a cut instance list
      H("00 06 00 08 00 06 00 04"),                         // a flush without its body
  };
  for (const auto& m : cases) Send(m);
  EXPECT_NE(State().find("malformed 5"), std::string::npos) << State();
  EXPECT_TRUE(M().Instances().empty());
}

// A ROUTE UPDATE adding 10.1.0.0/16 with next hops at 10.0.0.<last>, or removing it.
Bytes RouteAdd(std::vector<uint8_t> lasts) {
  Bytes item(31 + 70 * lasts.size());
  item[1] = 5;
  item[2] = static_cast<uint8_t>(item.size() >> 8);
  item[3] = static_cast<uint8_t>(item.size());
  item[7] = 7;
  item[11] = 1;
  item[14] = 2;
  item[18] = 16;
  item[23] = 10;
  item[24] = 1;
  item[30] = static_cast<uint8_t>(lasts.size());
  for (size_t i = 0; i < lasts.size(); ++i) {
    uint8_t* e = &item[31 + 70 * i];
    e[0] = 1;
    e[65] = 4;
    e[66] = 10;
    e[69] = lasts[i];
  }
  return Msg(4, item);
}
const Bytes kRouteDel = H("00 04 00 18 00 05 00 14 00 00 00 07 00 01 00 00 08 02 01 10 0a 01 00 00");

TEST_F(QrtModuleTest, KeepsRoutesAndTheirNextHops) {
  Send(RouteAdd({1, 2}));
  EXPECT_NE(State().find("route 7 10.1.0.0/16 flag 0 nh 1:-@10.0.0.1 1:-@10.0.0.2"), std::string::npos) << State();
  // Next-hop update: 10.0.0.3 added, 10.0.0.1 removed.
  Bytes nh(24 + 140);
  nh[1] = 20;
  nh[3] = static_cast<uint8_t>(nh.size());
  nh[7] = 7;
  nh[13] = 2;
  nh[15] = 16;
  nh[16] = 1;
  nh[17] = 1;
  nh[20] = 10;
  nh[21] = 1;
  for (int i = 0; i < 2; ++i) {
    nh[24 + 70 * i + 65] = 4;
    nh[24 + 70 * i + 66] = 10;
    nh[24 + 70 * i + 69] = i == 0 ? 3 : 1;
  }
  Send(Msg(4, nh));
  EXPECT_NE(State().find("nh 1:-@10.0.0.2 0:-@10.0.0.3"), std::string::npos) << State();
  Send(kRouteDel);
  EXPECT_TRUE(M().Routes().at(7).empty());
  // A flush of the routes and the closing empty update drop what was not sent again.
  Send(RouteAdd({1}));
  Send(H("00 06 00 0e 00 06 00 0a 00 00 00 07 01 01"));
  Send(H("00 04 00 10 00 05 00 0c 00 00 00 07 00 00 00 00"));
  EXPECT_TRUE(M().Routes().at(7).empty());
}

TEST_F(QrtModuleTest, KeepsArpEntriesAndPrefixLists) {
  Bytes arp(76 + 46);
  arp[1] = 25;
  arp[3] = static_cast<uint8_t>(arp.size());
  arp[7] = 7;
  std::memcpy(&arp[8], kLif.data(), kLif.size());
  arp[75] = 2;
  for (int i = 0; i < 2; ++i) {
    uint8_t* e = &arp[76 + 23 * i];
    e[0] = 2;
    e[1] = 10;
    e[4] = static_cast<uint8_t>(i + 1);
    e[17] = 2;
    e[22] = static_cast<uint8_t>(i + 1);
  }
  Send(Msg(4, arp));
  EXPECT_NE(State().find("arp 7 " + kLif + " 10.0.0.1 02:00:00:00:00:01"), std::string::npos) << State();
  arp[73] = 1;  // the first entry removed, the second added again
  arp[75] = 1;
  Send(Msg(4, arp));
  EXPECT_EQ(M().Arp().at(7).at(kLif).size(), 1u);
  Bytes list(74 + 19);
  list[1] = 30;
  list[3] = static_cast<uint8_t>(list.size());
  std::memcpy(&list[4], kLr.data(), kLr.size());
  list[71] = 9;
  list[73] = 1;
  Send(Msg(4, list));
  EXPECT_NE(State().find("prefix-list " + kLr + " index 9 entries 1"), std::string::npos) << State();
  // Counts beyond the item are malformed.
  list[73] = 2;
  Send(Msg(4, list));
  arp[75] = 9;
  Send(Msg(4, arp));
  const Bytes route = RouteAdd({1});
  Send(Msg(4, Bytes(route.begin() + 4, route.begin() + 30)));
  EXPECT_NE(State().find("malformed 3"), std::string::npos) << State();
}

// An item of `type` and `size` bytes, its header filled in (the caller writes the rest).
Bytes Item(uint16_t type, size_t size) {
  Bytes item(size);
  item[0] = static_cast<uint8_t>(type >> 8);
  item[1] = static_cast<uint8_t>(type);
  item[2] = static_cast<uint8_t>(size >> 8);
  item[3] = static_cast<uint8_t>(size);
  return item;
}

void PutText(Bytes& b, size_t at, const std::string& text) { std::memcpy(&b[at], text.data(), text.size()); }

void PutBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A DAD status update of kLif in instance 7 with one entry per (last address byte, state, version).
Bytes DadUpdate(std::vector<std::tuple<uint8_t, uint8_t, std::string>> entries) {
  Bytes item = Item(27, 73 + 81 * entries.size());
  PutBe32(item, 4, 7);
  PutText(item, 8, kLif);
  item[72] = static_cast<uint8_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = &item[73 + 81 * i];
    e[0] = 0xfe;
    e[1] = 0x80;
    e[15] = std::get<0>(entries[i]);
    e[16] = std::get<1>(entries[i]);
    std::memcpy(e + 17, std::get<2>(entries[i]).data(), std::get<2>(entries[i]).size());
  }
  return Msg(4, item);
}

const std::string kLsp2 = "bbbbbbbb-1111-4111-8111-111111111111";

Bytes BridgeAdd(const std::string& lsp, uint16_t vlan) {
  Bytes item = Item(32, 338);
  PutText(item, 4, lsp);
  PutText(item, 68, "cccccccc-1111-4111-8111-111111111111");
  PutText(item, 132, "dddddddd-1111-4111-8111-111111111111");
  PutText(item, 196, "eeeeeeee-1111-4111-8111-111111111111");
  PutText(item, 260, "ffffffff-1111-4111-8111-111111111111");
  item[324] = static_cast<uint8_t>(vlan >> 8);
  item[325] = static_cast<uint8_t>(vlan);
  PutBe32(item, 326, 2);
  PutBe32(item, 330, 5001);
  item[335] = 1;
  return Msg(4, item);
}

TEST_F(QrtModuleTest, KeepsTunablesAndTheGlobalSettings) {
  Bytes tunables = Item(18, 8 + 2 * 68);
  PutBe32(tunables, 4, 7);
  PutText(tunables, 8, "isArpLimitOverridden");
  PutBe32(tunables, 8 + 64, 1);
  PutText(tunables, 8 + 68, "maxArpEntries");
  PutBe32(tunables, 8 + 68 + 64, 1000);
  Send(Msg(4, tunables));
  EXPECT_EQ(M().Tunables().at(7).at("maxArpEntries"), 1000u);
  EXPECT_NE(State().find("tunable 7 isArpLimitOverridden 1\ntunable 7 maxArpEntries 1000"), std::string::npos)
      << State();
  // Mode 2, the router-port MTU 1500 and the ARP limit 50000 in the host's order, ECMP 1, soft RSS 2.
  Send(Msg(4, H("00 1a 00 0f 02 dc 05 00 00 50 c3 00 00 01 02")));
  ASSERT_TRUE(M().GlobalSettings().has_value());
  EXPECT_EQ(M().GlobalSettings()->arpLimit, 50000u);
  EXPECT_NE(State().find("global forwarding-mode 2 lrp-mtu 1500 arp-limit 50000 ecmp 1 soft-rss 2"),
            std::string::npos)
      << State();
  // A removed global configuration sends the defaults, which replace what was there.
  Send(Msg(4, H("00 1a 00 0f 01 dc 05 00 00 50 c3 00 00 01 01")));
  EXPECT_EQ(M().GlobalSettings()->forwardingMode, 1u);
  EXPECT_EQ(M().GlobalSettings()->softRss, 1u);
}

TEST_F(QrtModuleTest, KeepsTheDuplicateAddressStatesOfEachInterface) {
  const std::string v1 = "dadddddd-0000-4000-8000-000000000001", v2 = "dadddddd-0000-4000-8000-000000000002";
  Send(DadUpdate({{1, 2, v1}, {2, 1, v2}}));
  EXPECT_NE(State().find("dad 7 " + kLif + " fe80::1 state 2 version " + v1), std::string::npos) << State();
  EXPECT_NE(State().find("dad 7 " + kLif + " fe80::2 state 1 version " + v2), std::string::npos) << State();
  // The interface's next update holds all of its entries: what it leaves out goes.
  Send(DadUpdate({{2, 3, v2}}));
  const auto& entries = M().DadStates().at(7).at(kLif);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at(v2).state, 3u);
}

TEST_F(QrtModuleTest, KeepsTheMulticastConfigurationAndRouteOfEachInstance) {
  Bytes config = Item(29, 70);
  PutText(config, 4, kLr);
  PutBe32(config, 52, 7);
  config[56] = 1;
  config[57] = 239;
  config[61] = 8;
  config[63] = 125;
  config[65] = 10;
  config[67] = 1;
  config[69] = 2;
  Send(Msg(4, config));
  EXPECT_NE(State().find("multicast 7 " + kLr +
                         " enabled 1 group 239.0.0.0/8 querier 125 max-response 10 last-member 1 robustness 2"),
            std::string::npos)
      << State();
  Bytes route = Item(31, 11 + 8);
  PutBe32(route, 4, 7);
  route[9] = 2;
  route[10] = 2;
  PutBe32(route, 11, 0x0a000001);
  PutBe32(route, 15, 0x0a000002);
  Send(Msg(4, route));
  EXPECT_EQ(M().MulticastRoutes().at(7), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_NE(State().find("multicast-route 7 nh 10.0.0.1 10.0.0.2"), std::string::npos) << State();
  Bytes none = Item(31, 11);  // no next hop: the route goes
  PutBe32(none, 4, 7);
  none[10] = 2;
  Send(Msg(4, none));
  EXPECT_TRUE(M().MulticastRoutes().empty());
  // Deleting the instance drops its multicast configuration, tunables and DAD states with it.
  Send(DadUpdate({{1, 2, "v"}}));
  Send(InstanceList(2, 7));
  EXPECT_TRUE(M().MulticastConfigs().empty());
  EXPECT_TRUE(M().DadStates().empty());
}

TEST_F(QrtModuleTest, KeepsBridgeEndpointsAndTheirFullSync) {
  Send(BridgeAdd(kLif, 100));
  Send(BridgeAdd(kLsp2, 200));
  EXPECT_NE(State().find("bridge-endpoint " + kLif +
                         " ls cccccccc-1111-4111-8111-111111111111 qvs dddddddd-1111-4111-8111-111111111111 be "
                         "eeeeeeee-1111-4111-8111-111111111111 cluster ffffffff-1111-4111-8111-111111111111 vlan "
                         "100 vni-type 2 vni 5001 guest-vlan 1 ha 0"),
            std::string::npos)
      << State();
  Bytes del = Item(33, 132);
  PutText(del, 4, kLsp2);
  Send(Msg(4, del));
  EXPECT_EQ(M().BridgeEndpoints().count(kLsp2), 0u);
  // A full sync between the two markers: what is not added again in between goes at its end.
  Send(BridgeAdd(kLsp2, 200));
  Send(H("00 0d 00 05 00"));
  Send(BridgeAdd(kLif, 101));
  Send(H("00 0d 00 05 01"));
  ASSERT_EQ(M().BridgeEndpoints().size(), 1u);
  EXPECT_EQ(M().BridgeEndpoints().at(kLif).vlan, 101u);
  EXPECT_NE(State().find("bridge-sync-start 1 bridge-sync-end 1"), std::string::npos) << State();
  EXPECT_EQ(module_->Describe(H("00 0d 00 05 00")), "bridge endpoint sync start");
}

TEST_F(QrtModuleTest, RecordsCutShortAreMalformed) {
  const Bytes cases[] = {
      Item(18, 8 + 67),       // a tunable cut inside its value
      Item(26, 14),           // a global update a byte short
      Item(29, 69),           // a multicast configuration a byte short
      Item(33, 131),          // a bridge-endpoint delete a byte short
      Item(32, 337),          // a bridge-endpoint add a byte short
  };
  for (const Bytes& item : cases) Send(Msg(4, item));
  Bytes dad = Item(27, 73 + 80);  // one entry announced, 80 of its 81 bytes there
  dad[72] = 1;
  Send(Msg(4, dad));
  Bytes route = Item(31, 11 + 4);  // two next hops announced, one there
  route[9] = 2;
  Send(Msg(4, route));
  Send(H("00 0d 00 04"));  // a bridge marker without its phase
  EXPECT_NE(State().find("malformed 8"), std::string::npos) << State();
  EXPECT_TRUE(M().Tunables().empty());
  EXPECT_FALSE(M().GlobalSettings().has_value());
  EXPECT_TRUE(M().DadStates().empty());
  EXPECT_TRUE(M().BridgeEndpoints().empty());
}

}  // namespace
}  // namespace Havlo::test
