// The simulator's routing module (qrt): the state it keeps of instances and interfaces, the
// stale interfaces a flush and the closing empty update drop, its reports on command, and its
// reading of malformed messages within their bytes.
#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
}  // namespace Havlo::test
