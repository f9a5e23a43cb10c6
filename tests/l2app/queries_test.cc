// The module's queries answered from the L2 state: VM MAC, ARP and neighbour-discovery
// queries, unknown switches and addresses, replies split at their u16 lengths, and queries cut
// short or lying about their lengths.
#include <gtest/gtest.h>

#include "cairndb/decoder/L2Types.h"
#include "tests/l2app/L2AppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;

// The shift binds before the OR, so the value is 0x40000 | 5 = 0x40005. The MAC test expects the
// VTEP fields to survive with this label, while the small label 0x77, with nothing set from bit 17
// up, blanks them.
constexpr uint32_t kTepLabel = 2u << 17 | 5;

const Bytes kV6Vm = H("fd 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05");
const Bytes kV6Tep = H("fd 00 00 00 00 00 00 00 00 00 00 00 00 00 01 01");

std::string MacEntry(uint64_t mac, uint32_t vtep, std::optional<uint32_t> label = std::nullopt, bool v6 = false) {
  db::LogSwitchMacEntryMsg m;
  m.mutable_mac()->set_mac(mac);
  if (vtep != 0) m.mutable_vtep_ip()->set_ipv4(vtep);
  if (v6) m.mutable_vtep_ip()->set_ipv6(std::string(kV6Tep.begin(), kV6Tep.end()));
  m.mutable_vtep_mac()->set_mac(0x0200000000eeull);
  if (label) m.set_vtep_label(*label);
  return m.SerializeAsString();
}
std::string IpEntry(uint32_t ipv4, uint64_t mac) {
  db::LogSwitchIpEntryMsg m;
  m.mutable_ip()->set_ipv4(ipv4);
  m.mutable_mac()->set_mac(mac);
  return m.SerializeAsString();
}
std::string Ip6Entry(const Bytes& ipv6, uint64_t mac) {
  db::LogSwitchIpEntryMsg m;
  m.mutable_ip()->set_ipv6(std::string(ipv6.begin(), ipv6.end()));
  m.mutable_mac()->set_mac(mac);
  return m.SerializeAsString();
}
// Wraps a value as an update of the one switch the tests use; `property` must match the message
// type serialized in `value`, as the bytes themselves do not say which it is.
CairnDBUpdateMsg Fib(uint32_t property, const std::string& value) {
  return CairnDBUpdateMsg(L2::LOG_SWITCH_FIB, IdBytes(kLsText), OPERATION_UPDATE, property, value);
}
// The keys start at byte 16: 4 bytes of message header, 4 of TLV header, then the switch id 3 and
// the VNI. They are 6-byte MACs, 4-byte IPv4 or 16-byte IPv6 addresses, depending on `dataType`.
Bytes Query(uint16_t dataType, uint32_t vni, const Bytes& keys) {
  return Msg(kMsgQuery, Tlv(dataType, Cat({Be32(3), Be32(vni), keys})));
}
// Keeps only the low four bits of `last`, so Mac(9) is 02:00:00:00:00:09 but Mac(0x12) would equal
// Mac(2).
Bytes Mac(uint8_t last) { return H("02 00 00 00 00 0" + std::string(1, "0123456789abcdef"[last & 15])); }

class QueriesTest : public L2AppFixture {
 protected:
  void SetUp() override {
    L2AppFixture::SetUp();
    ConfigureSwitch(kLsText, 5001);
    DesiredL2({CairnDBUpdateMsg(L2::LOG_SWITCH_FIB, IdBytes(kLsText), OPERATION_UPDATE, 0, std::string()),
               Fib(L2::L2_VM_MAC, MacEntry(0x020000000002ull, 0x0a010101)),
               Fib(L2::L2_VM_MAC, MacEntry(0x020000000003ull, 0x0a010102, 0x77)),
               Fib(L2::L2_VM_MAC, MacEntry(0x020000000004ull, 0, kTepLabel, true)),
               Fib(L2::L2_VM_IP, IpEntry(0x0a000002, 0x020000000002ull)),
               Fib(L2::L2_VM_IP, IpEntry(0x0a000003, 0x020000000003ull)),
               Fib(L2::L2_VM_IP, IpEntry(0x0a000009, 0x020000000009ull)),  // its MAC is the datapath's own
               Fib(L2::L2_VM_IP, Ip6Entry(kV6Vm, 0x020000000002ull))});
    std::list<CairnDBUpdateMsg> runtime = {
        CairnDBUpdateMsg(L2::LOG_SWITCH_STATE, IdBytes(kLsText), OPERATION_UPDATE, 0, std::string()),
        CairnDBUpdateMsg(L2::LOG_SWITCH_STATE, IdBytes(kLsText), OPERATION_UPDATE, L2::L2_VM_MAC,
                         MacEntry(0x020000000009ull, 0x0a000001))};
    l2Table_->UpdateRuntimeState(runtime, false);
    sent_.Clear();
  }
  // Clears first, so the result holds just what this query caused; an empty vector means no reply.
  // The messages are read as soon as Deliver returns, so a reply has to be sent before then.
  std::vector<Bytes> Ask(const Bytes& query) {
    sent_.Clear();
    Deliver(query);
    return sent_.All();
  }
};

// The 40 bytes that follow the queried address in an unknown ARP record: VTEP IP, VM MAC and VTEP
// MAC all ones, then 24 zero bytes covering the host-order word, the IPv6 address and the label.
// With the address the record is 44 bytes.
const Bytes kUnknownArp = Cat({H("ff ff ff ff"), Bytes(6, 0xff), Bytes(6, 0xff), Bytes(24)});

TEST_F(QueriesTest, VmMacQueries) {
  // Three MACs, the last two known: one Update of two records, in query order.
  const auto sent = Ask(Query(kDataVmMac, 5001, Cat({Mac(1), Mac(2), Mac(3)})));
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& m = sent[0];
  // 18 bytes of headers and fixed fields plus two 40-byte records. The message length is thus 0x62
  // = 98, and the TLV length 0x5e = 94, as it leaves out the 4-byte message header.
  ASSERT_EQ(m.size(), 98u);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 18), H("00 05 00 62 00 04 00 5e 00 00 00 03 00 00 13 89 00 00"));
  EXPECT_EQ(Bytes(m.begin() + 18, m.begin() + 58),
            Cat({Mac(2), H("02 00 00 00 00 ee 0a 01 01 01 00 00 00 00"), Host32(1), Bytes(16)}));
  // A label that names no TEP group: the label alone, with an all-ones VTEP MAC.
  EXPECT_EQ(Bytes(m.begin() + 58, m.end()), Cat({Mac(3), Bytes(6, 0xff), H("00 00 00 00 00 00 00 77"), Host32(0), Bytes(16)}));

  // A TEP-group label keeps the VTEP fields; no IPv4 address reads as all ones.
  const auto tep = Ask(Query(kDataVmMac, 5001, Mac(4)));
  ASSERT_EQ(tep.size(), 1u);
  EXPECT_EQ(Bytes(tep[0].begin() + 18, tep[0].end()),
            Cat({Mac(4), H("02 00 00 00 00 ee ff ff ff ff"), Be32(kTepLabel), Host32(2), kV6Tep}));

  // Nothing known, no switch for the VNI, no MAC at all: no reply.
  EXPECT_TRUE(Ask(Query(kDataVmMac, 5001, Mac(1))).empty());
  LogCapture logs;
  EXPECT_TRUE(Ask(Query(kDataVmMac, 7001, Mac(2))).empty());
  EXPECT_TRUE(logs.Contains("l2: MAC query, LSID can't be found for VNI 7001"));
  EXPECT_TRUE(Ask(Query(kDataVmMac, 5001, {})).empty());
  // Only the desired half answers a MAC query: the datapath's own MAC is not known here.
  EXPECT_TRUE(Ask(Query(kDataVmMac, 5001, Mac(9))).empty());
}

// Unlike a MAC query, an ARP query is answered even when nothing is found. One record makes 16 +
// 44 = 60 = 0x3c bytes, with a TLV length of 56 = 0x38; comparing whole messages checks the
// lengths too.
TEST_F(QueriesTest, ArpQueries) {
  const Bytes head = H("00 00 00 03 00 00 13 89");
  struct Case {
    const char* name;
    Bytes query;
    Bytes reply;
  } cases[] = {
      {"a VNI without a switch: unknown records with the queried address", Query(kDataArpv4, 7001, H("0a 00 00 01")),
       Cat({H("00 05 00 3c 00 06 00 38 00 00 00 03 00 00 1b 59 0a 00 00 01"), kUnknownArp})},
      {"known address and MAC",
       Query(kDataArpv4, 5001, H("0a 00 00 02")),
       Cat({H("00 05 00 3c 00 06 00 38"), head, H("0a 00 00 02 0a 01 01 01"), Mac(2), H("02 00 00 00 00 ee"),
            Host32(1), Bytes(16), Be32(0)})},
      // The label-kind rule is the MAC query's only: the VTEP fields are kept, with the label.
      {"a VTEP label that names no group",
       Query(kDataArpv4, 5001, H("0a 00 00 03")),
       Cat({H("00 05 00 3c 00 06 00 38"), head, H("0a 00 00 03 0a 01 01 02"), Mac(3), H("02 00 00 00 00 ee"),
            Host32(1), Bytes(16), H("00 00 00 77")})},
      {"a MAC only the datapath knows: the MAC, unknown VTEP",
       Query(kDataArpv4, 5001, H("0a 00 00 09")),
       Cat({H("00 05 00 3c 00 06 00 38"), head, H("0a 00 00 09 ff ff ff ff"), Mac(9), Bytes(6, 0xff), Bytes(24)})},
      {"an unknown address", Query(kDataArpv4, 5001, H("0a 00 00 07")),
       Cat({H("00 05 00 3c 00 06 00 38"), head, H("0a 00 00 07"), kUnknownArp})},
      {"no address: an empty reply", Query(kDataArpv4, 5001, {}), Cat({H("00 05 00 10 00 06 00 0c"), head})},
      {"spare bytes are ignored", Query(kDataArpv4, 5001, H("0a 00 00 07 01 02")),
       Cat({H("00 05 00 3c 00 06 00 38"), head, H("0a 00 00 07"), kUnknownArp})},
  };
  for (const auto& c : cases) {
    const auto sent = Ask(c.query);
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0], c.reply) << c.name;
  }
}

// A record here is 56 bytes, since the VM address takes 16 bytes instead of 4: 16 + 56 = 72 =
// 0x48.
TEST_F(QueriesTest, NeighbourDiscoveryQueries) {
  const auto known = Ask(Query(kDataNdv6, 5001, kV6Vm));
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0], Cat({H("00 05 00 48 00 07 00 44 00 00 00 03 00 00 13 89"), kV6Vm, H("0a 01 01 01"), Mac(2),
                           H("02 00 00 00 00 ee"), Host32(1), Bytes(16), Be32(0)}));
  // Without a switch for the VNI the VM IP is zero too.
  const auto none = Ask(Query(kDataNdv6, 7001, kV6Vm));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(Bytes(none[0].begin() + 16, none[0].end()),
            Cat({Bytes(16), H("ff ff ff ff"), Bytes(6, 0xff), Bytes(6, 0xff), Bytes(24)}));
}

TEST_F(QueriesTest, RepliesBeyondOneUpdateAreSplit) {
  // 10,000 ARP keys: 1489 records fit one Update.
  Bytes keys;
  for (uint32_t i = 0; i < 10000; ++i) keys = Cat({keys, Be32(0x0b000000 + i)});
  const auto sent = Ask(Query(kDataArpv4, 5001, keys));
  // (65535 - 16) / 44 rounds down to 1489, giving messages of at most 65532 bytes. Six full ones
  // carry 8934 records and the seventh the remaining 1066.
  ASSERT_EQ(sent.size(), 7u);
  size_t records = 0;
  for (const Bytes& m : sent) {
    ASSERT_EQ(m.size(), MsgLength(m.data()));
    EXPECT_EQ(GetBe16(m.data() + 6), m.size() - 4);
    records += (m.size() - 16) / kArpEntrySize;
  }
  EXPECT_EQ(records, 10000u);
  EXPECT_EQ(sent[0].size(), 16u + 1489u * kArpEntrySize);
  // The seventh message must open with key 8934 and close with key 9999, which would shift if a
  // record were lost or repeated at a split.
  EXPECT_EQ(Bytes(sent[6].begin() + 16, sent[6].begin() + 20), Be32(0x0b000000 + 6 * 1489));
  EXPECT_EQ(Bytes(sent[6].end() - kArpEntrySize, sent[6].end() - kArpEntrySize + 4), Be32(0x0b000000 + 9999));

  // The same for VM MACs: 1637 records at most.
  std::list<CairnDBUpdateMsg> macs;
  Bytes macKeys;
  for (uint32_t i = 0; i < 2000; ++i) {
    macs.push_back(Fib(L2::L2_VM_MAC, MacEntry(0x060000000000ull + i, 0x0a010101)));
    Bytes k(6);
    PutMac(k.data(), 0x060000000000ull + i);
    macKeys = Cat({macKeys, k});
  }
  {
    ScopedLogLevel quiet(kLogError);
    DesiredL2(macs);
  }
  const auto macReplies = Ask(Query(kDataVmMac, 5001, macKeys));
  ASSERT_EQ(macReplies.size(), 2u);
  // (65535 - 18) / 40 rounds down to 1637, which leaves 363 of the 2000 for the second message.
  EXPECT_EQ(macReplies[0].size(), 18u + 1637u * kVmMacEntrySize);
  EXPECT_EQ(macReplies[1].size(), 18u + 363u * kVmMacEntrySize);
}

TEST_F(QueriesTest, QueriesCutShortOrLyingAreDropped) {
  LogCapture logs;
  struct Case {
    const char* name;
    Bytes query;
    const char* log;
  } cases[] = {
      {"a TLV past the message", Cat({H("00 06 00 10 00 06 00 40"), Be32(3), Be32(5001)}),
       "l2: TLV message validation failed at line"},
      {"no TLV", H("00 06 00 06 00 06"), "l2: TLV message validation failed at line"},
      {"an unknown data type", Query(5, 5001, {}), "l2: Unknown internal data type in query message: 5"},
      {"a MAC query without its fixed fields", Msg(kMsgQuery, Tlv(kDataVmMac, Be32(3))),
       "l2: invalid VXLAN_DATATYPE_VMMAC  message length 4"},
      {"an ARP query without its fixed fields", Msg(kMsgQuery, Tlv(kDataArpv4, Bytes(7))),
       "l2: invalid VXLAN_DATATYPE_ARPv4 message length 7"},
      {"an ND query without its fixed fields", Msg(kMsgQuery, Tlv(kDataNdv6, {})),
       "l2: invalid VXLAN_DATATYPE_NDv6  message length 0"},
  };
  // The fixed fields take 8 bytes, so payloads of 4, 7 and 0 are refused, and the logged length is
  // the payload without its TLV header.
  for (const auto& c : cases) {
    EXPECT_TRUE(Ask(c.query).empty()) << c.name;
    EXPECT_TRUE(logs.HasTag("errorCode:LCP00407", c.log)) << c.name;
  }
  // Every cut of good queries, the header telling the truth about the cut.
  for (const Bytes& q : {Query(kDataVmMac, 5001, Cat({Mac(2), Mac(3)})), Query(kDataArpv4, 5001, H("0a 00 00 02")),
                         Query(kDataNdv6, 5001, kV6Vm)}) {
    // Starts at 4 because the length written below occupies bytes 2 and 3 of the message header.
    for (size_t cut = 4; cut < q.size(); ++cut) {
      Bytes honest(q.begin(), q.begin() + static_cast<long>(cut));
      PutBe16(honest.data() + 2, static_cast<uint16_t>(cut));
      Deliver(honest);
      // First the TLV still claims its full length and runs past the cut. From 8 bytes on its
      // header is whole, so its length can be corrected as well, and the cut falls inside the
      // fixed fields or keys instead: an ARP query cut at 18 has a TLV length of 14 and half an
      // address. Replies are not checked, since a cut after a whole key can still be answered.
      if (cut >= 8) {
        PutBe16(honest.data() + 6, static_cast<uint16_t>(cut - 4));
        Deliver(honest);
      }
    }
  }
}

}  // namespace
}  // namespace Havlo::test
