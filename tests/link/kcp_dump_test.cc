// KCP message dump: the text of every message of the configuration channel, both directions,
// and bounds: the 1024-byte buffer and messages whose lengths lie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "link/KcpDump.h"
#include "link/KcpMessage.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tools/dpsim/Hex.h"
#include "tools/dpsim/KcpKernelMessages.h"

namespace Havlo {
namespace {

using xal::dpsim::Bytes;
using test::Be16;
using test::Cat;
using test::Field;
using test::H;
using test::Msg;
using test::KcpUpdate;
using test::Tlv;
namespace kk = xal::dpsim::kcp;

// Formats from an exact-size heap copy, so that a read past the message is caught.
std::string Dump(const Bytes& m) {
  auto* copy = static_cast<unsigned char*>(std::malloc(m.size() ? m.size() : 1));
  if (!m.empty()) std::memcpy(copy, m.data(), m.size());
  std::string text = FormatKCPMsg(copy, m.size());
  std::free(copy);
  return text;
}

struct DumpCase {
  const char* name;
  Bytes msg;
  std::string text;  // after "KCP Message\n"
};

kk::Mac M(uint8_t last) { return {0x00, 0x50, 0x56, 0x00, 0x00, last}; }

std::vector<DumpCase> AgentMessages() {
  const Bytes portEntities = Cat({Field("p1", 48), Be16(60), Tlv(5, {'a', 'b'}), Tlv(6, {}), Field("p2", 48), Be16(50)});
  const Bytes container =
      Cat({Field("cif", 48), Field("port", 48), Field("vmport", 48), Field("vmvif", 48), H("00 64 02 00 00 00 00 01 00 02"),
           H("04 0a 01 02 03"), Field("", 12), H("02 00 00 00 00 02"),
           H("00 f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff 02 00 00 00 00 03")});
  return {
      {"DP status query", H("00 04 00 08 00 01 00 04"), "\tDP Status Query: len = 4\n"},
      {"Session Open", H("00 05 00 0f 00 01 00 0b 01 00 00 00 07 28 00"),
       "\tVIF Session control: len = 11\n\tVIF Session control type: Session Open, sessionID: 7\n"},
      {"Port Property Update", KcpUpdate(2, Cat({{1}, portEntities})),
       "\tPort Property Update: len = 115\n\tOperation: UPDATE\n\tVIF ID: p1\n\t\tProperty: len = 6 key = 5\n"
       "\t\tProperty: len = 4 key = 6\n\tVIF ID: p2\n"},
      {"Pyxnic Property Update", KcpUpdate(4, Cat({{2}, Field("pyxnic0", 16), Be16(23), Tlv(3, {'1'})})),
       "\tPyxnic Property Update: len = 28\n\tOperation: DELETE\n\tPyxnic name: pyxnic0\n"
       "\t\tProperty: len = 5 key = 3\n"},
      {"full-sync operation", KcpUpdate(2, Cat({{3}, Field("p", 48), Be16(50)})),
       "\tPort Property Update: len = 55\n\tOperation: FULL SYNC\n\tVIF ID: p\n"},
      {"PortList Update", KcpUpdate(3, Cat({Field("a", 48), Field("b", 48)})),
       "\tPortList Update: num = 2 len = 100\n\t\tVIF ID: a\n\t\tVIF ID: b\n"},
      {"PyxnicList Update", KcpUpdate(5, Field("n1", 16)), "\tPyxnicList Update: num = 1 len = 20\n\t\tPyxnic name: n1\n"},
      {"empty ContainerList Update", H("00 02 00 09 00 00 08 00 04"), "\tContainerList Update: num = 0 len = 4\n"},
      {"QSW List Update", KcpUpdate(10, Field("sw-1", 64)), "\tQSW List Update: num = 1 len = 68\n\tQSW ID: sw-1\n"},
      {"QSW Property Update", KcpUpdate(6, Cat({Field("sw1", 64), {1}, Be16(73), Tlv(2, {'x', 'y'})})),
       "\tQSW Property Update: len = 77\n\tQSW ID: sw1 Operation: UPDATE\n\t\tProperty: len = 6 key = 2\n"},
      {"QSW Property Update without property", KcpUpdate(6, Cat({Field("", 64), {2}, Be16(67)})),
       "\tQSW Property Update: len = 71\n\tQSW ID:  Operation: DELETE\n"},
      {"Container Update", KcpUpdate(7, container),
       "\tContainer Update: len = 252\n\tCIF ID: cif\n\tPort ID: port\n\tVM port ID: vmport\n\tVM VIF ID: vmvif\n"
       "\tVLAN ID: 100\n\tMAC: 02:00:00:00:00:01\n\tIP MAC number: 2\n\tIP: 10.1.2.3\n MAC: 02:00:00:00:00:02\n"
       "\tIP: f0f1:f2f3:f4f5:f6f7:f8f9:fafb:fcfd:feff\t MAC: 02:00:00:00:00:03\n"},
      {"Port ContainerList Update", KcpUpdate(9, Cat({Field("hostvif", 48), Field("c1", 48), Field("c2", 48)})),
       "\tPort ContainerList Update: len = 148\n\tVIF ID: hostvif\n\tContainer VIF ID: c1\n\tContainer VIF ID: c2\n"},
      {"Update of an unknown data type", H("00 02 00 09 00 00 0c 00 04"), "\tUpdate: unsupported data type 12, len 4"},
  };
}

std::vector<DumpCase> KernelMessages() {
  kk::DiscoveredBinding v4;
  v4.address = {10, 0, 0, 5};
  v4.mac = M(1);
  v4.vlan = 10;
  v4.method = 4;
  v4.timestamp = 1234567890123;
  kk::DiscoveredBinding v6;
  v6.kind = 0;
  v6.address = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  v6.mac = M(2);
  v6.vlan = 4095;
  v6.method = 1;
  v6.timestamp = 7;
  kk::VifEntry vnic{"vif-1", "port-1", "sw-1", "ignored", 1, 1, 0,
                    Cat({kk::VifStatusProperty(1, M(1)), kk::VifMacProperty({M(2), M(3)}), kk::VifBindingsProperty({v4, v6})})};
  kk::VifEntry cont{"cvif", "", "", "vif-1", 3, 0, 1, Tlv(9, {})};
  return {
      {"Init", Msg(1, Cat({Tlv(1, Be16(10240)), Tlv(5, {})})), "\tInit: len = 14\n\tMax message length: 10240\n\tInit: unsupported data type 5, len 4"},
      {"Open ACK", kk::SessionControl(2, 7), "\tVIF Session control: len = 11\n\tVIF Session control type: Session Open ACK, sessionID: 7\n"},
      {"Full Sync End", kk::SessionControl(3, 0x01020304),
       "\tVIF Session control: len = 11\n\tVIF Session control type: Session Full Sync End, sessionID: 16909060\n"},
      {"Session Close", kk::SessionControl(4, 1), "\tVIF Session control: len = 11\n\tVIF Session control type: Session Close, sessionID: 1\n"},
      {"session control of an unknown kind", kk::SessionControl(9, 1),
       "\tVIF Session control: len = 11\n\tVIF Session control type: Invalid, sessionID: 1\n"},
      {"session control of an unknown data type", H("00 05 00 0f 00 02 00 0b 01 00 00 00 07 00 00"),
       "\tVIF Session control: unsupported data type 2, len 11\n"},
      {"DP status OutOfSync", H("00 03 00 09 00 01 00 05 01"), "\tDP Status Notification: len = 5\n\tStatus: OutOfSync\n"},
      {"DP status Sync and a port out of sync", Msg(3, Cat({Tlv(1, {0}), Tlv(2, Field("vif-1", 48))})),
       "\tDP Status Notification: len = 5\n\tStatus: Sync\n\tPort Property OutOfSync Notification: len = 52\n\tVIF ID: vif-1\n"},
      {"pyxnic out of sync", kk::PyxnicPropertyOutOfSync("pyxnic0"),
       "\tPyxnic Property OutOfSync Notification: len = 20\n\tPyxnic name: pyxnic0\n"},
      {"travant full sync", kk::PortContainerTravantSync("vif-2", 3),
       "\tPort container Travant fullSync Notification: len = 54\n\tVIF ID: vif-2\n"
       "\tSync type: Sync both port container list and port properties(3)\n"},
      {"travant full sync of an unknown type", kk::PortContainerTravantSync("v", 7),
       "\tPort container Travant fullSync Notification: len = 54\n\tVIF ID: v\n\tSync type: Invalid(7)\n"},
      {"notification of an unknown type", H("00 03 00 08 00 09 00 04"), "\tNotification: unsupported data type 9, len 4"},
      {"query of an unknown type", H("00 04 00 08 00 02 00 04"), "\tQuery: unsupported data type 2, len 4"},
      {"VIF Update", kk::VifUpdate(1, {vnic, cont}),
       "\tVIF Update: len = 534\n\tOperation: UPDATE\n\tVIF ID: vif-1\n\tType: VNIC\n\tSmartNic flag: 1\n\tTravant: 0\n"
       "\tPort ID: port-1\n\tSwitch ID: sw-1\n"
       "\t\tStatus property: len = 11, status = CONNECT, Fixed HW MAC: 00:50:56:00:00:01\n"
       "\t\tMAC property: len = 16, MAC number = 2\n\t\tMAC: 00:50:56:00:00:02\n\t\tMAC: 00:50:56:00:00:03\n"
       "\tDiscovered Bindings property: len = 72, total number = 2\n"
       "\tIP: 10.0.0.5\tMAC: 00:50:56:00:00:01\tVLAN: 10\t, DISCOVERYMETHOD: 4\t,TIMESTAMP: 1234567890123\n"
       "\tIP: fe80:0000:0000:0000:0000:0000:0000:0001\tMAC: 00:50:56:00:00:02\tVLAN: 4095\t, DISCOVERYMETHOD: 1\t,TIMESTAMP: 7\n"
       "\tVIF ID: cvif\n\tType: container\n\tSmartNic flag: 0\n\tTravant: 1\n\tPort ID: \n\tSwitch ID: \n\tParent VIF ID: vif-1\n"
       "\tVIF Update: unsupported property type 9, len 4"},
      {"VIF status DISCONNECT and unknown", kk::VifUpdate(2, {{"v", "", "", "", 7, 0, 0, Cat({kk::VifStatusProperty(2, M(9)), kk::VifStatusProperty(5, M(9))})}}),
       "\tVIF Update: len = 240\n\tOperation: DELETE\n\tVIF ID: v\n\tType: unknown\n\tSmartNic flag: 0\n\tTravant: 0\n"
       "\tPort ID: \n\tSwitch ID: \n"
       "\t\tStatus property: len = 11, status = DISCONNECT, Fixed HW MAC: 00:50:56:00:00:09\n"
       "\t\tStatus property: len = 11, status = Invalid, Fixed HW MAC: 00:50:56:00:00:09\n"},
      {"Uplink Update", kk::UplinkUpdate(2, {{"up1", "sw-1", "cn", "uplink one"}}),
       "\tUplink Update: len = 218\n\tOperation: DELETE\n\tUplink Port ID: up1\n\tSwitch ID sw-1\n\tClient Name cn\n"
       "\tAlias: uplink one\n"},
      {"Uplink Update too short for a record", KcpUpdate(11, Field("", 213)), "\tUplink Update: len = 217\n\tOperation: Invalid\n"},
      {"unknown message type", H("00 09 00 04"), "Unsupported message type 9, len 4"},
  };
}

TEST(KcpDumpTest, MessagesFromTheAgentPrintTheirLines) {
  for (const auto& c : AgentMessages()) EXPECT_EQ(Dump(c.msg), "KCP Message\n" + c.text) << c.name;
}

TEST(KcpDumpTest, MessagesFromTheKernelPrintTheirLines) {
  for (const auto& c : KernelMessages()) EXPECT_EQ(Dump(c.msg), "KCP Message\n" + c.text) << c.name;
}

TEST(KcpDumpTest, TextFieldsStopAtTheirWidth) {
  const Bytes list = KcpUpdate(3, Field(std::string(48, 'a'), 48));
  EXPECT_EQ(Dump(list), "KCP Message\n\tPortList Update: num = 1 len = 52\n\t\tVIF ID: " + std::string(48, 'a') + "\n");
}

TEST(KcpDumpTest, LongMessagesAreCutAt1024Bytes) {
  Bytes ids;
  for (int i = 0; i < 200; ++i) {
    const Bytes f = Field("port-" + std::to_string(100 + i), 48);
    ids.insert(ids.end(), f.begin(), f.end());
  }
  std::string full = "KCP Message\n\tPortList Update: num = 200 len = 9604\n";
  for (int i = 0; i < 200; ++i) full += "\t\tVIF ID: port-" + std::to_string(100 + i) + "\n";
  const std::string text = Dump(KcpUpdate(3, ids));
  EXPECT_EQ(text.size(), kKcpDumpBufferSize - 1);
  EXPECT_EQ(text, full.substr(0, text.size()));
}

// Lengths that lie never make the dump read outside the message.
TEST(KcpDumpTest, LyingLengthsStopTheWalk) {
  const std::vector<DumpCase> cases = {
      {"TLV length below its header", H("00 03 00 0c 00 01 00 02 00 01 00 05"), ""},
      {"TLV past the message", H("00 03 00 09 00 02 00 34 01"), ""},
      {"Update whose first TLV passes the message", H("00 02 00 0a 00 00 03 00 34 00"), ""},
      {"Update too short for a TLV", H("00 02 00 06 00 00"), ""},
      {"entity longer than its TLV", KcpUpdate(2, Cat({{1}, Field("p", 48), Be16(900)})),
       "\tPort Property Update: len = 55\n\tOperation: UPDATE\n"},
      {"property past its entity", KcpUpdate(2, Cat({{1}, Field("p", 48), Be16(54), Tlv(1, {'v', 'w'})})),
       "\tPort Property Update: len = 61\n\tOperation: UPDATE\n\tVIF ID: p\n"},
      {"container entry missing its addresses", KcpUpdate(7, Cat({Field("c", 192), H("00 01 00 00 00 00 00 00 00 05")})),
       "\tContainer Update: len = 206\n"},
      {"VIF entry length below its header", KcpUpdate(1, Cat({{1}, Field("v", 211), Be16(100)})),
       "\tVIF Update: len = 218\n\tOperation: UPDATE\n"},
      {"short session control", H("00 05 00 09 00 01 00 0b 01"),
       "\tVIF Session control: len = 11\n\tVIF Session control type: Session Open, sessionID: 0\n"},
      {"header only", H("00 02 00 04"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(c.msg), "KCP Message\n" + c.text) << c.name;
  // A length field beyond the buffer: only the bytes given are read.
  Bytes cut = KcpUpdate(3, Field("a", 48));
  cut.resize(30);
  EXPECT_EQ(Dump(cut), "KCP Message\n");
}

TEST(KcpDumpTest, DumpLogsOneRecordAtTheGivenLevel) {
  test::LogCapture logs;
  test::ScopedLogLevel level(kLogInfo);
  const Bytes query = H("00 04 00 08 00 01 00 04");
  DumpKCPMsg(kLogDebug, query.data());
  EXPECT_TRUE(logs.Lines().empty());
  DumpKCPMsg(kLogInfo, query.data());
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_TRUE(logs.Contains("KCP Message\n\tDP Status Query: len = 4\n"));
}

}  // namespace
}  // namespace Havlo
