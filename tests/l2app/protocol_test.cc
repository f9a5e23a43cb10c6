// The overlay message set: the agent's builders and converters against their exact bytes, and
// the dump's text of whole, cut and lying messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "l2app/protocol/VxlanBuilders.h"
#include "l2app/protocol/VxlanDump.h"
#include "l2app/protocol/VxlanMessage.h"
#include "tests/l2app/L2Bytes.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

// Takes over a message that a builder allocated: copies as many bytes as its header claims, then
// releases it with free. The pointer must not be used afterwards.
Bytes Owned(unsigned char* m) {
  Bytes b(m, m + MsgLength(m));
  std::free(m);
  return b;
}
// The same for a single record, whose length is the 16-bit field at offset 2 and includes the four
// header bytes.
Bytes OwnedRecord(unsigned char* r) {
  Bytes b(r, r + GetBe16(r + 2));
  std::free(r);
  return b;
}

// hi holds the first eight bytes of the id on the wire and lo the last eight, each big-endian.
db::UuidMsg Id(uint64_t hi, uint64_t lo) {
  db::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id;
}

// With both flags false no address is set at all, which is the case of the invalid address type
// below.
db::CcpSessionMsg Session(bool v4, bool v6) {
  db::CcpSessionMsg s;
  if (v4) s.mutable_controller_address()->set_ipv4(0x0a000009);
  // The lengths are given explicitly because the address contains zero bytes, at which a plain C
  // string would end: 2 + 13 + 1 = 16 bytes.
  if (v6) s.mutable_controller_address()->set_ipv6(std::string("\xfd\x00", 2) + std::string(13, '\0') + "\x09");
  return s;
}

TEST(VxlanBuilders, MessagesHaveTheirExactBytes) {
  // The session id is a global counter. It is set here so that the session cases have known ids:
  // the first open raises it to 0x11, the close repeats 0x11, and the second open takes 0x12.
  mappingSessionId = 0x10;
  const db::UuidMsg rd = Id(0x0102030405060708ull, 0x090a0b0c0d0e0f10ull);
  const std::string rdHex = "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10";
  const std::string v6Hex = "fd 00 00 00 00 00 00 00 00 00 00 00 00 00 00 09";
  // The messages are built by functions, not stored ready-made, so they are built in table order
  // when the loop runs. The session cases depend on that order. In the link cases the byte after
  // the switch is 00 for up and 01 for down. In the controller cases the address type is 1 for
  // IPv4, 2 for IPv6, 3 for both and 0 for none, in host byte order.
  struct Case {
    const char* name;
    std::function<unsigned char*()> build;
    Bytes want;
  } cases[] = {
      {"configure", [] { return BuildConfigureMsg(DpConfig{}); },
       H("00 02 00 28 00 01 00 06 0f f5 00 03 00 06 03 e8 00 04 00 06 00 64 00 05 00 06 00 14 00 06 00 06 02 d0 "
         "00 07 00 06 02 58")},
      {"open advances the id", [] { return BuildSessionCtrlMsg(1, kSessionOpen); },
       H("00 0d 00 0d 00 01 00 09 01 00 00 00 11")},
      {"another kind keeps it", [] { return BuildSessionCtrlMsg(1, kSessionClose); },
       H("00 0d 00 0d 00 01 00 09 04 00 00 00 11")},
      {"second open", [] { return BuildSessionCtrlMsg(1, kSessionOpen); }, H("00 0d 00 0d 00 01 00 09 01 00 00 00 12")},
      {"out-of-sync query", [] { return BuildOutOfSyncQueryMsg(); }, H("00 0b 00 08 00 01 00 04")},
      {"vni join", [] { return BuildVniMbrChangeMsg(5001, 3); }, H("00 03 00 0d 00 00 00 03 00 00 13 89 01")},
      {"link up", [] { return BuildLinkChangeMsg(5001, 3, true); }, H("00 04 00 0f 00 00 00 03 00 00 00 13 89 01 01")},
      {"link down", [] { return BuildLinkChangeMsg(5001, 3, false); },
       H("00 04 00 0f 00 00 00 03 01 00 00 13 89 01 01")},
      {"routing domain item", [&] { return BuildRoutingDomainItemMsg(5001, 3, rd); },
       H("00 02 00 20 01 03 00 1c 00 00 00 03 00 00 13 89 " + rdHex)},
      {"global replication", [] { return BuildGlobalReplicationChangeMsg(3, 1); }, H("00 10 00 09 00 00 00 03 01")},
      {"routing domain join", [&] { return BuildRoutingDomainMbrChangeMsg(rd, 1, 7, 0); },
       H("00 0e 00 1a 00 00 00 07 01 " + rdHex + " 00")},
      {"global routing domain leave", [&] { return BuildRoutingDomainMbrChangeMsg(rd, 0, 7, 1); },
       H("00 0e 00 1a 00 00 00 07 00 " + rdHex + " 01")},
      {"controller ipv4", [] { return BuildCtlrIPUpdateMsg(5001, 3, Session(true, false)); },
       Cat({H("03 e9 00 24 00 00 00 03 00 00 13 89 0a 00 00 09"), Host32(1), Bytes(16)})},
      {"controller ipv6", [&] { return BuildCtlrIPUpdateMsg(5001, 3, Session(false, true)); },
       Cat({H("03 e9 00 24 00 00 00 03 00 00 13 89 00 00 00 00"), Host32(2), H(v6Hex)})},
      {"controller both", [&] { return BuildCtlrIPUpdateMsg(5001, 3, Session(true, true)); },
       Cat({H("03 e9 00 24 00 00 00 03 00 00 13 89 0a 00 00 09"), Host32(3), H(v6Hex)})},
      {"controller none", [] { return BuildCtlrIPUpdateMsg(5001, 3, Session(false, false)); },
       Cat({H("03 e9 00 24 00 00 00 03 00 00 13 89 00 00 00 00"), Host32(0), Bytes(16)})},
  };
  // Owned releases each message after copying it, so the table leaves no allocation behind.
  for (const auto& c : cases) EXPECT_EQ(Owned(c.build()), c.want) << c.name;
}

TEST(VxlanBuilders, ControllerAddressesOfBothOrNoFamilyAreLogged) {
  LogCapture logs;
  // The messages themselves are of no interest here, but the caller owns them and has to free
  // them.
  std::free(BuildCtlrIPUpdateMsg(1, 1, Session(true, true)));
  std::free(BuildCtlrIPUpdateMsg(1, 1, Session(false, false)));
  std::free(BuildCtlrIPUpdateMsg(1, 1, Session(true, false)));
  // A count of one for each text shows that the third call, with IPv4 alone, logs neither.
  EXPECT_EQ(logs.Count("BuildCtlrIPUpdateMsg: Controller address type is IPV4_AND_IPV6"), 1u);
  EXPECT_EQ(logs.Count("BuildCtlrIPUpdateMsg: Invalid Controller address type"), 1u);
}

TEST(VxlanBuilders, VmIpRecordsCarryOneEntry) {
  db::LogSwitchIpEntryMsg v4;
  v4.mutable_ip()->set_ipv4(0x0a000005);
  v4.mutable_mac()->set_mac(0x020000000005ull);
  db::LogSwitchIpEntryMsg v6;
  v6.mutable_ip()->set_ipv6(std::string("\xfd\x01", 2) + std::string(13, '\0') + "\x05");
  v6.mutable_mac()->set_mac(0x020000000006ull);
  // The builders append their records to this list, and the test owns what is in it.
  std::list<unsigned char*> out;
  // Operation 1 gives a removed count of 0 and operation 2 a count of 1. The record has the same
  // single entry either way, so the count alone tells an addition from a removal.
  BuildVmIpv4UpdateRecord(v4, 5001, 3, 1, out);
  BuildVmIpv4UpdateRecord(v4, 5001, 3, 2, out);
  BuildVmIpv6UpdateRecord(v6, 5001, 3, 2, out);
  ASSERT_EQ(out.size(), 3u);
  std::vector<Bytes> got;
  for (unsigned char* r : out) got.push_back(OwnedRecord(r));
  // 4 + 8 + 2 + 4 + 6 = 24 bytes (0x18): header, switch and VNI, removed count, IPv4 address, MAC.
  // With an IPv6 address it is 36, or 0x24.
  EXPECT_EQ(got[0], H("00 02 00 18 00 00 00 03 00 00 13 89 00 00 0a 00 00 05 02 00 00 00 00 05"));
  EXPECT_EQ(got[1], H("00 02 00 18 00 00 00 03 00 00 13 89 00 01 0a 00 00 05 02 00 00 00 00 05"));
  EXPECT_EQ(got[2], H("00 03 00 24 00 00 00 03 00 00 13 89 00 01 fd 01 00 00 00 00 00 00 00 00 00 00 00 00 00 05 "
                      "02 00 00 00 00 06"));
}

// The smallest entry the cases below start from: an address and a label, with everything else left
// to the converter's defaults.
db::LogSwitchVtepEntryMsg Vtep(uint32_t ipv4, uint32_t label) {
  db::LogSwitchVtepEntryMsg e;
  e.mutable_vtep_ip()->set_ipv4(ipv4);
  e.mutable_vtep_label()->set_label(label);
  return e;
}

TEST(VtepRecord, FieldsOfAnIpv4Entry) {
  db::LogSwitchVtepEntryMsg e = Vtep(0x0a000001, 0x1234);
  // Zeroed first, so the bytes that are expected to be zero do not depend on old stack contents.
  unsigned char r[57] = {};
  ASSERT_TRUE(VtepEntryToRecord(r, e));
  EXPECT_EQ(Bytes(r, r + 4), H("0a 00 00 01"));
  EXPECT_EQ(Bytes(r + 4, r + 8), H("00 00 12 34"));
  // Without a binding type in the entry the encapsulation is 2. The MTEP byte defaults to 1 and
  // the node type byte to 0.
  EXPECT_EQ(r[18], 2);  // geneve
  EXPECT_EQ(r[19], 1);
  EXPECT_EQ(r[20], 0);
  // The address type is in host order, while the address and the label before it are big-endian.
  EXPECT_EQ(Bytes(r + 21, r + 25), Host32(1));
  EXPECT_EQ(Bytes(r + 25, r + 57), Bytes(32));

  e.mutable_segment_id()->set_ipv4(0xc0a80001);
  e.mutable_vtep_mac()->set_mac(0x0200000000abull);
  unsigned char full[57] = {};
  ASSERT_TRUE(VtepEntryToRecord(full, e));
  // Bytes 8 to 11 are the segment id and 12 to 17 the low six bytes of the MAC.
  EXPECT_EQ(Bytes(full + 8, full + 18), H("c0 a8 00 01 02 00 00 00 00 ab"));
}

TEST(VtepRecord, Ipv6EntryFillsTheIpv6Fields) {
  db::LogSwitchVtepEntryMsg e;
  const std::string addr = std::string("\xfd\x02", 2) + std::string(13, '\0') + "\x01";
  e.mutable_vtep_ip()->set_ipv6(addr);
  e.mutable_segment_id()->set_ipv6("\xfd\x03");  // shorter than 16: the rest stays zero
  unsigned char r[57] = {};
  ASSERT_TRUE(VtepEntryToRecord(r, e));
  // The IPv4 field stays zero for an IPv6 entry, and address type 2 tells the reader which field
  // counts.
  EXPECT_EQ(Bytes(r, r + 4), Bytes(4));
  EXPECT_EQ(Bytes(r + 21, r + 25), Host32(2));
  EXPECT_EQ(Bytes(r + 25, r + 41), Bytes(addr.begin(), addr.end()));
  // The segment's IPv6 field starts at 41 and ends the record at 57.
  EXPECT_EQ(Bytes(r + 41, r + 57), Cat({H("fd 03"), Bytes(14)}));
}

TEST(VtepRecord, EncapsulationMtepAndNodeType) {
  // Each case changes one field and looks at the one byte it controls: 18 for encapsulation, 19
  // for MTEP, 20 for node type. Binding 3 gives 2, binding 1 gives 1, and 4 and 5 give 0. Node
  // types 4 and 10 give 1. For the refused values the expected 0 is the byte the zeroed buffer
  // already had.
  struct Case {
    const char* name;
    std::function<void(db::LogSwitchVtepEntryMsg&)> set;
    bool ok;
    int byte;
    uint8_t value;
    const char* error;
  } cases[] = {
      {"binding 3", [](auto& e) { e.set_tn_binding_type(3); }, true, 18, 2, nullptr},
      {"binding 1", [](auto& e) { e.set_tn_binding_type(1); }, true, 18, 1, nullptr},
      {"binding 4", [](auto& e) { e.set_tn_binding_type(4); }, true, 18, 0, nullptr},
      {"binding 5", [](auto& e) { e.set_tn_binding_type(5); }, true, 18, 0, nullptr},
      {"binding 2", [](auto& e) { e.set_tn_binding_type(2); }, false, 18, 0,
       "Invalid VTEP encap type 2, IP: 167772161, label: 4660"},
      {"mtep 2", [](auto& e) { e.set_mtep_capability(2); }, true, 19, 2, nullptr},
      {"mtep 3", [](auto& e) { e.set_mtep_capability(3); }, true, 19, 3, nullptr},
      {"mtep 0", [](auto& e) { e.set_mtep_capability(0); }, false, 19, 0,
       "Invalid MTEP Capability 0, IP: 167772161, label: 4660"},
      {"node type 4", [](auto& e) { e.set_node_type(4); }, true, 20, 1, nullptr},
      {"node type 10", [](auto& e) { e.set_node_type(10); }, true, 20, 1, nullptr},
      {"node type 5", [](auto& e) { e.set_node_type(5); }, true, 20, 0, nullptr},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    // The address and the label reappear in decimal in the error texts: 0x0a000001 is 167772161
    // and 0x1234 is 4660.
    db::LogSwitchVtepEntryMsg e = Vtep(0x0a000001, 0x1234);
    c.set(e);
    unsigned char r[57] = {};
    // False means that the record must not be used, although part of it is already filled.
    EXPECT_EQ(VtepEntryToRecord(r, e), c.ok) << c.name;
    EXPECT_EQ(r[c.byte], c.value) << c.name;
    if (c.error != nullptr) {
      EXPECT_TRUE(logs.HasTag("errorCode:LCP00019", c.error)) << c.name;
      EXPECT_EQ(Bytes(r, r + 4), H("0a 00 00 01")) << c.name;  // what was written stays
    }
  }
}

TEST(VtepRecord, KernelRecordsBackToEntries) {
  Bytes r(57);
  // The first 18 bytes: IPv4 address, label 0x5678, IPv4 segment and MAC.
  const Bytes head = H("0a 00 00 02 00 00 56 78 c0 a8 00 02 02 00 00 00 00 cd");
  std::copy(head.begin(), head.end(), r.begin());
  // Two different patterns, a0 to af and b0 to bf, so that an address and a segment read from each
  // other's place would be noticed.
  for (int i = 0; i < 16; ++i) r[25 + i] = static_cast<uint8_t>(0xa0 + i), r[41 + i] = static_cast<uint8_t>(0xb0 + i);
  db::LogSwitchVtepEntryMsg v4, v6;
  // The caller's flag picks the address family. The address type at offset 21 is left zero here,
  // so the converter cannot be going by it.
  VTEPEntryTLV2PB(&v4, r.data(), true);
  VTEPEntryTLV2PB(&v6, r.data(), false);
  EXPECT_EQ(v4.vtep_ip().ipv4(), 0x0a000002u);
  EXPECT_FALSE(v4.vtep_ip().has_ipv6());
  EXPECT_EQ(v4.segment_id().ipv4(), 0xc0a80002u);
  EXPECT_EQ(v4.vtep_label().label(), 0x5678u);
  EXPECT_EQ(v4.vtep_mac().mac(), 0x0200000000cdull);
  EXPECT_FALSE(v6.vtep_ip().has_ipv4());
  EXPECT_EQ(v6.vtep_ip().ipv6(), std::string(r.begin() + 25, r.begin() + 41));
  EXPECT_EQ(v6.segment_id().ipv6(), std::string(r.begin() + 41, r.begin() + 57));
  // Label and MAC do not depend on the family and have to appear in both entries.
  EXPECT_EQ(v6.vtep_label().label(), 0x5678u);
}

TEST(VmMacEntry, AddressTypesSelectTheVtepAddresses) {
  Bytes e(40);
  const Bytes head = H("02 00 00 00 00 01 02 00 00 00 00 02 0a 00 00 03 00 00 00 07");
  std::copy(head.begin(), head.end(), e.begin());
  for (int i = 0; i < 16; ++i) e[24 + i] = static_cast<uint8_t>(0xc0 + i);
  // Type 3 sets both addresses in one entry. 0 and the unknown 9 set none, but the two MACs are
  // still taken.
  for (uint32_t type : {0u, 1u, 2u, 3u, 9u}) {
    const Bytes t = Host32(type);
    std::copy(t.begin(), t.end(), e.begin() + 20);
    db::LogSwitchMacEntryMsg m;
    VMMACEntryTLV2PB(&m, e.data());
    EXPECT_EQ(m.mac().mac(), 0x020000000001ull) << type;
    EXPECT_EQ(m.vtep_mac().mac(), 0x020000000002ull) << type;
    EXPECT_EQ(m.vtep_ip().has_ipv4(), type == 1 || type == 3) << type;
    EXPECT_EQ(m.vtep_ip().has_ipv6(), type == 2 || type == 3) << type;
    // A field that is not set reads as 0 or as an empty string, so the two lines also prove that
    // nothing was stored for the other family.
    EXPECT_EQ(m.vtep_ip().ipv4(), m.vtep_ip().has_ipv4() ? 0x0a000003u : 0u);
    EXPECT_EQ(m.vtep_ip().ipv6(), m.vtep_ip().has_ipv6() ? std::string(e.begin() + 24, e.end()) : std::string());
    // The bytes hold a label of 7, but this conversion does not pass it on.
    EXPECT_FALSE(m.has_vtep_label());
  }
}

TEST(VtepAddress, SameAddressAndSegmentOnly) {
  db::LogSwitchVtepEntryMsg a = Vtep(0x0a000001, 1);
  db::LogSwitchVtepEntryMsg otherLabel = Vtep(0x0a000001, 2);
  // Label and MAC differ from a, yet the two count as the same VTEP: address and segment alone
  // decide.
  otherLabel.mutable_vtep_mac()->set_mac(5);
  db::LogSwitchVtepEntryMsg otherIp = Vtep(0x0a000002, 1);
  db::LogSwitchVtepEntryMsg withSegment = a;
  withSegment.mutable_segment_id()->set_ipv4(1);
  db::LogSwitchVtepEntryMsg none, noneToo;
  EXPECT_TRUE(IsSameVtepAddress(a, otherLabel));
  EXPECT_FALSE(IsSameVtepAddress(a, otherIp));
  // A segment on one side and none on the other makes two different VTEPs, even with the same
  // address.
  EXPECT_FALSE(IsSameVtepAddress(a, withSegment));
  // Two entries without any address compare equal.
  EXPECT_TRUE(IsSameVtepAddress(none, noneToo));
  EXPECT_FALSE(IsSameVtepAddress(none, a));
}

// ---- Dump ----

std::string Dump(const Bytes& m) { return FormatVxlanMsg(m.data(), m.size()); }

TEST(VxlanDump, TextsOfMessages) {
  const std::string t = "VXLAN Message\n";
  // A whole 57-byte entry with label 0x1234 and encapsulation 2. The dump prints the label in
  // hexadecimal and the encapsulation as geneve.
  const Bytes vtep = Cat({H("0a 00 00 01 00 00 12 34 00 00 00 00 02 00 00 00 00 01 02 01 00"), Host32(1), Bytes(32)});
  // The case with an unknown item shows how items are walked: the first starts at 4 and is 16
  // bytes long, so the next starts at 20. Its type 0x0106 = 262 is named together with its length
  // instead of ending the dump. The text for an unknown message type has neither a leading tab nor
  // a line break at the end.
  struct Case {
    const char* name;
    Bytes msg;
    std::string text;
  } cases[] = {
      {"init", H("00 01 00 06 00 00"), t + "\tInit: len = 6\n"},
      {"configure",
       H("00 02 00 28 00 01 00 06 0f f5 00 03 00 06 03 e8 00 04 00 06 00 64 00 05 00 06 00 14 00 06 00 06 02 d0 "
         "00 07 00 06 02 58"),
       t + "\tConfigure max message length: len = 6\n\tMax length: 4085 bytes\n"
           "\tConfigure freq control period: len = 6\n\tFreq control period: 1000 ms\n"
           "\tConfigure freq control query: len = 6\n\tQuery limitation: 100 times\n"
           "\tConfigure freq control update: len = 6\n\tUpdate limitation: 20 times\n"
           "\tConfigure BTE ageing time: len = 6\n\tBTE ageing time: 720 s\n"
           "\tConfigure ARP ageing time: len = 6\n\tARP ageing time: 600s\n"},
      {"mac limit and unknown item", H("00 02 00 1a 01 05 00 10 00 00 00 03 00 00 13 89 00 00 08 00 01 06 00 06 00 00"),
       t + "\tConfigure MacLimit: len = 16\n\tSwitchID:3, VNI:5001, MacLimit:2048\n"
           "\tConfigure: unsupported item type 262, len 6\n"},
      {"vni join", H("00 03 00 0d 00 00 00 03 00 00 13 89 01"),
       t + "\tVNI membership change: len = 13\n\tSwitchID:3, VNI:5001, OP:join\n"},
      {"link up", H("00 04 00 0f 00 00 00 03 00 00 00 13 89 01 00"),
       t + "\tLink change: len = 15\n\tSwitchID:3, OP:up\n\tNumber of VNIs: 1\n"
           "\tVNI: 5001 (McastProxy: Enabled, ArpProxy: Disabled)\n"},
      {"link down lists the vnis", H("00 04 00 15 00 00 00 03 01 00 00 13 89 01 01 00 00 13 8a 01 01"),
       t + "\tLink change: len = 21\n\tSwitchID:3, OP:down\n\tNumber of VNIs: 2\n\tVNIs:5001,5002\n"},
      {"notification", H("00 07 00 08 00 02 00 05"), t + "\tNotification: len = 8\n\tErr Code:2, Err Sub Code:5\n"},
      {"out-of-sync query", H("00 0b 00 08 00 01 00 04"), t + "\tOutOfSync Query: len = 4\n"},
      {"out-of-sync report", H("00 0c 00 09 00 01 00 05 01"),
       t + "\tOutOfSync Report: len = 5\n\tControl plane OutOfSync:True\n"},
      {"report of another type", H("00 0c 00 09 00 02 00 05 00"), t + "\tState report: unsupported data type 2, len 5\n"},
      {"open ack", H("00 0d 00 0d 00 01 00 09 02 00 00 00 07"),
       t + "\tL2 Mapping Session control: len = 9\n\tL2 Mapping Session control type: Session Open ACK\n"},
      {"session kind 9", H("00 0d 00 0d 00 01 00 09 09 00 00 00 07"),
       t + "\tL2 Mapping Session control: len = 9\n\tL2 Mapping Session control type: Invalid\n"},
      {"instance leave", H("00 0f 00 09 00 00 00 04 00"), t + "\tInstance change: len = 9\n\tSwitchID:4, OP:leave\n"},
      {"global replication", H("00 10 00 09 00 00 00 04 01"),
       t + "\tGlobal replication change: len = 9\n\tSwitchID:4, OP:enable\n"},
      {"routing domain join",
       H("00 0e 00 1a 00 00 00 07 01 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 00"),
       t + "\tRouting domain membership change: len = 26\n"
           "\tSwitchID:7, RoutingDomain:01020304-0506-0708-090a-0b0c0d0e0f10, OP:join, Global routing domain:false\n"},
      {"vtep update",
       Cat({H("00 05 00 4b 00 05 00 47 00 00 00 03 00 00 13 89 00 00"), vtep}),
       t + "\tVTEP Membership Update: len = 71\n\tSwitchID:3, VNI:5001\n\tNum of removed entries: 0\n"
           "\tNum of added entries: 1\n"
           "\t\t#0\tVTEP address type: 1 \tVTEP IP:10.0.0.1\tVTEP IPv6:0000:0000:0000:0000:0000:0000:0000:0000"
           "\tVTEP label:1234\tSegment ID:0.0.0.0\tSegment IDv6:0000:0000:0000:0000:0000:0000:0000:0000"
           "\tVTEP MAC:02:00:00:00:00:01\tEncap type: geneve\n"},
      {"routing domain list",
       H("00 05 00 1d 00 0a 00 19 00 00 00 02 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"),
       t + "\tRouting Domain List Update: num = 1 len = 25\n\tSwitchID: 2\n"
           "\t\tDomain ID: 01020304-0506-0708-090a-0b0c0d0e0f10\n"},
      {"arp query", H("00 06 00 18 00 06 00 14 00 00 00 03 00 00 13 89 0a 00 00 01 0a 00 00 02"),
       t + "\tARP (v4) Query: len = 20\n\tSwitchID:3, VNI:5001\n\tNum of entries: 2\n"
           "\t\t#0\tVM IP:10.0.0.1\n\t\t#1\tVM IP:10.0.0.2\n"},
      {"update of another type", H("00 05 00 0a 00 0c 00 06 00 00"), t + "\tUpdate: unsupported data type 12, len 6\n"},
      {"controller ip",
       Cat({H("03 e9 00 24 00 00 00 03 00 00 13 89 0a 00 00 09"), Host32(1), Bytes(16)}),
       t + "\tController IP Update: len = 36\n\tSwitchID:3 VNI:5001 controller address type: 1 \n"
           "\tcontroller IP:10.0.0.9\n\tcontroller IPv6:0000:0000:0000:0000:0000:0000:0000:0000\n"},
      {"unknown type", H("00 63 00 04"), t + "Unsupported message type 99, len 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(c.msg), c.text) << c.name;
}

TEST(VxlanDump, EveryRecordOfAnUpdateAndOnlyWholeEntries) {
  // Two records: an ARP update of one entry and two spare bytes, then a VIF update.
  Bytes arp = Cat({H("00 06"), Be16(4 + 8 + 44 + 2), H("00 00 00 03 00 00 13 89"), Bytes(44 + 2)});
  // Length 165 is 4 + 1 + 160: header, status byte and one id field. The id contains quotes and a
  // line break on purpose.
  Bytes vif = Cat({H("00 08"), Be16(5 + 160), H("01"), Field("vif-\"1\"\n", 160)});
  // The second record can be found just by stepping over all 58 bytes of the first, the two spare
  // ones included.
  const std::string text = Dump(Msg(5, Cat({arp, vif})));
  EXPECT_NE(text.find("\tARP (v4) Update: len = 58\n\tSwitchID:3, VNI:5001\n\tNum of entries: 1\n\t\t#0\tVM IP:0.0.0.0"),
            std::string::npos)
      << text;
  // After the eight bytes of switch and VNI there are 46 left: one entry of 44 bytes, and the rest
  // must not be shown as a second one.
  EXPECT_EQ(text.find("\t\t#1"), std::string::npos);
  EXPECT_NE(text.find("\tVIF Update: len = 165\n\tVIF status: Connected\n\tNum of entries: 1\n"), std::string::npos)
      << text;
  // The kernel's text is escaped: a quote or a line break cannot end or forge a log line.
  EXPECT_NE(text.find("VIF ID: vif-\\\"1\\\"\\n"), std::string::npos) << text;

  // 8 + 44 * 3 bytes and two more: three entries.
  const Bytes three = Msg(5, Tlv(6, Cat({H("00 00 00 03 00 00 13 89"), Bytes(44 * 3 + 2)})));
  // 134 bytes divided by 44 give 3 whole entries.
  EXPECT_NE(Dump(three).find("\tNum of entries: 3\n"), std::string::npos);
}

TEST(VxlanDump, LongTextIsCutAtTheBuffer) {
  // Five VTEP records make far more than 498 bytes of text.
  Bytes body = H("00 00 00 03 00 00 13 89 00 00");
  // 10 + 5 * 57 = 295 bytes of body, and 299 with the record header, which is the length in the
  // expected text.
  for (int i = 0; i < 5; ++i) body = Cat({body, Bytes(57)});
  const std::string text = Dump(Msg(5, Tlv(5, body)));
  // The text fills the buffer up to the last byte, which is left for the terminating zero.
  EXPECT_EQ(text.size(), kDumpBufferSize - 1);
  // The cut takes the end of the text, and the beginning stays as it is in a short dump.
  EXPECT_EQ(text.rfind("VXLAN Message\n\tVTEP Membership Update: len = 299\n", 0), 0u);
}

TEST(VxlanDump, RemovedCountBeyondTheRecordShowsWholeEntriesOnly) {
  // A VM MAC record that claims 5 removed entries but holds one.
  const Bytes m = Msg(5, Tlv(4, Cat({H("00 00 00 03 00 00 13 89 00 05"), Bytes(40)})));
  const std::string text = Dump(m);
  // The claimed count is printed as it stands, but the entries listed are those the record really
  // has room for: 40 bytes make one.
  EXPECT_NE(text.find("\tNum of removed entries: 5\n\t\t#0\tVM MAC:"), std::string::npos) << text;
  // The number of added entries has to stop at 0. Taking 5 from 1 would otherwise give a negative
  // or a huge number.
  EXPECT_NE(text.find("\tNum of added entries: 0\n"), std::string::npos) << text;
}

// Every message cut short, and lying about its own length, is dumped from exactly the bytes
// given (AddressSanitizer sees a read past the heap block).
TEST(VxlanDump, CutAndLyingMessagesStayInsideTheirBytes) {
  const std::vector<Bytes> messages = {
      H("00 02 00 1a 01 05 00 10 00 00 00 03 00 00 13 89 00 00 08 00 01 06 00 06 00 00"),
      Cat({H("00 02 00 49 00 08 00 45"), Bytes(65)}),
      Cat({H("00 02 00 18 00 09 00 14"), Bytes(16)}),
      H("00 03 00 0d 00 00 00 03 00 00 13 89 01"),
      H("00 04 00 15 00 00 00 03 01 00 00 13 89 01 01 00 00 13 8a 01 01"),
      Msg(5, Tlv(4, Cat({H("00 00 00 03 00 00 13 89 00 01"), Bytes(80)}))),
      Msg(5, Tlv(9, Cat({Bytes(21), H("00 01"), Bytes(57 * 2)}))),
      Msg(5, Tlv(11, Cat({H("00 00 00 03 00 01"), Bytes(57)}))),
      Msg(5, Tlv(10, Cat({H("00 00 00 02 00"), Bytes(32)}))),
      Msg(5, Tlv(8, Cat({H("01"), Bytes(160, 'x')}))),
      Msg(6, Tlv(7, Cat({H("00 00 00 03 00 00 13 89"), Bytes(32)}))),
      Msg(6, Tlv(4, Cat({H("00 00 00 03 00 00 13 89"), Bytes(12)}))),
      H("00 07 00 08 00 02 00 05"),
      H("00 0c 00 09 00 01 00 05 01"),
      H("00 0d 00 0d 00 01 00 09 02 00 00 00 07"),
      H("00 0e 00 1a 00 00 00 07 01 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 00"),
      H("00 0f 00 09 00 00 00 04 00"),
      H("00 10 00 09 00 00 00 04 01"),
      Cat({H("03 e9 00 24"), Bytes(32)}),
  };
  for (const Bytes& m : messages) {
    // Runs from no bytes at all to the whole message. The header keeps claiming the full length,
    // so the size passed to the dump has to win over it.
    for (size_t cut = 0; cut <= m.size(); ++cut) {
      const ExactBlock block(Bytes(m.begin(), m.begin() + static_cast<long>(cut)));
      // The first line is written before anything is read, so it is there even for an empty block.
      EXPECT_EQ(FormatVxlanMsg(block.data(), block.size()).rfind("VXLAN Message\n", 0), 0u);
    }
    // Sub-record lengths that lie: too short, and past the message.
    for (uint16_t lie : {0, 3, 0xffff}) {
      Bytes l = m;
      // Offset 6 is the length of the first sub-record in messages that have one. In the others it
      // falls into the body and is simply an odd value there.
      if (l.size() >= 8) PutBe16(l.data() + 6, lie);
      // The text is not compared: the call has to return, and to do so without reading outside the
      // block.
      const ExactBlock block(l);
      (void)FormatVxlanMsg(block.data(), block.size());
    }
  }
}

TEST(VxlanDump, LoggedOnlyAtAnAdmittedLevel) {
  LogCapture logs;
  const Bytes m = H("00 0f 00 09 00 00 00 04 01");
  {
    // Admits info but not debug, so the same message is dropped by the first call and logged by
    // the second. The scope puts the old level back at its end.
    ScopedLogLevel level(kLogInfo);
    // This form gets no size, so it relies on the length in the message's header and must be given
    // a whole message.
    DumpVxlanMsg(kLogDebug, m.data());
    EXPECT_FALSE(logs.Contains("Instance change"));
    DumpVxlanMsg(kLogInfo, m.data());
    EXPECT_TRUE(logs.Contains("VXLAN Message"));
  }
}

}  // namespace
}  // namespace Havlo::test
