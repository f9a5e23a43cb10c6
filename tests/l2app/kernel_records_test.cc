// The module's VTEP membership, routing-domain VTEP membership and VM MAC records as runtime
// records: removed entries first, address types, whole entries only.
#include <gtest/gtest.h>

#include "cairndb/decoder/L2Types.h"
#include "l2app/L2KernelRecords.h"
#include "tests/l2app/L2Bytes.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;

// A 57-byte VTEP record of an address type, with IPv4 10.0.0.n and IPv6 fd00::n.
Bytes VtepRecord(uint32_t addrType, uint8_t n, uint32_t label = 0x100) {
  // Offsets within the record: IPv4 address at 0, label at 4, address type at 21, IPv6 address at
  // 25 to 40. Both addresses are filled whatever the type says, so a converter that ignores the
  // type gives itself away.
  Bytes r(57);
  r[0] = 10, r[3] = n;
  r[4] = static_cast<uint8_t>(label >> 24), r[5] = static_cast<uint8_t>(label >> 16);
  r[6] = static_cast<uint8_t>(label >> 8), r[7] = static_cast<uint8_t>(label);
  // The address type is in host byte order, unlike the big-endian label, and starts at the odd
  // offset 21, so it is copied byte by byte.
  const Bytes t = Host32(addrType);
  std::copy(t.begin(), t.end(), r.begin() + 21);
  r[25] = 0xfd, r[40] = n;
  return r;
}

// A VTEP membership record (5) or routing-domain one (9) of R removed and the given entries.
Bytes VtepMbr(uint16_t removed, const std::vector<Bytes>& entries, size_t spare = 0) {
  // The removed count is written as given, even when it is larger than the number of entries. The
  // spare bytes are counted in the record's length, so the converter has to work out for itself
  // how many whole entries there are.
  Bytes body = Cat({H("00 00 00 03 00 00 13 89"), Be16(removed)});
  for (const Bytes& e : entries) body = Cat({body, e});
  return Tlv(5, Cat({body, Bytes(spare)}));
}
// Here the head is 23 bytes: the domain id, switch 7, a flag and the removed count. The entries
// have the same 57-byte form as in a VNI's record.
Bytes RdVtepMbr(uint16_t removed, const std::vector<Bytes>& entries) {
  Bytes body = Cat({Bytes(16), H("00 00 00 07 00"), Be16(removed)});
  for (const Bytes& e : entries) body = Cat({body, e});
  return Tlv(9, body);
}

// What the tests compare of one runtime record. Operation 2 stands for a removed entry and 1 for
// an added one.
struct Got {
  uint32_t op;
  bool v4;
  uint32_t address;  // last byte of the address of its form
};

// Parses the runtime records back and keeps their order, because removed before added is part of
// what is tested.
std::vector<Got> Vteps(const std::list<CairnDBUpdateMsg>& records) {
  std::vector<Got> out;
  for (const auto& r : records) {
    EXPECT_EQ(r.objectType, L2::LOG_SWITCH_STATE);
    EXPECT_EQ(r.propertyType, L2::L2_VTEP);
    db::LogSwitchVtepEntryMsg e;
    EXPECT_TRUE(e.ParseFromString(r.propertyValue));
    // A record holds one address family: an entry of address type 3 comes out as two records, IPv4
    // first.
    const bool v4 = e.vtep_ip().has_ipv4();
    out.push_back({r.operation, v4,
                   v4 ? e.vtep_ip().ipv4() & 0xff : static_cast<uint8_t>(e.vtep_ip().ipv6().back())});
  }
  return out;
}

// EXPECT_EQ on vectors of Got needs this operator. It is found through the namespace of Got, so
// the two must stay together.
bool operator==(const Got& a, const Got& b) { return a.op == b.op && a.v4 == b.v4 && a.address == b.address; }

TEST(KernelRecords, VtepMembershipRecords) {
  // For the second case: the first entry, n = 1 of type 1, falls under the removed count and gives
  // {2, IPv4, 1}. The second, n = 2 of type 3, gives {1, IPv4, 2} and {1, IPv6, 2}.
  struct Case {
    const char* name;
    Bytes record;
    std::vector<Got> want;
    const char* error;
  } cases[] = {
      {"no entries", VtepMbr(0, {}), {}, nullptr},
      {"one removed, one added of both families", VtepMbr(1, {VtepRecord(1, 1), VtepRecord(3, 2)}),
       {{2, true, 1}, {1, true, 2}, {1, false, 2}}, nullptr},
      {"removed of address type 2", VtepMbr(1, {VtepRecord(2, 4)}), {{2, false, 4}}, nullptr},
      {"an invalid address type is skipped", VtepMbr(0, {VtepRecord(0, 1), VtepRecord(1, 2)}), {{1, true, 2}},
       "VTEPUpdateTLV2PB: Invalid address type 0 for addEntries[0]"},
      {"spare bytes are ignored", VtepMbr(0, {VtepRecord(1, 1)}, 2), {{1, true, 1}}, nullptr},
      {"a removed count beyond the entries", VtepMbr(5, {VtepRecord(1, 1)}), {{2, true, 1}},
       "VTEPUpdateTLV2PB: removed entry count 5 is more than the 1 entries of the record"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    // The converter gets a pointer without a size, so the record's own length is its sole bound.
    // With a block of exactly that size, a read past the end can be noticed. In the spare-bytes
    // case 59 bytes follow the head, which is one entry of 57 and a rest of 2.
    const ExactBlock block(c.record);
    std::list<CairnDBUpdateMsg> out;
    VTEPUpdateTLV2PB(block.data(), "ls-1", out);
    EXPECT_EQ(Vteps(out), c.want) << c.name;
    for (const auto& r : out) EXPECT_EQ(r.objectId, "ls-1") << c.name;
    // A null error means that the log is not looked at, not that it has to be empty.
    if (c.error != nullptr) {
      EXPECT_TRUE(logs.Contains(c.error)) << c.name;
    }
  }
}

TEST(KernelRecords, RoutingDomainVtepRecords) {
  // One of three entries is removed. Type 3 yields an IPv4 and an IPv6 message in the removed
  // list, type 1 yields one in the added list, and type 7 yields none.
  const Bytes record = RdVtepMbr(1, {VtepRecord(3, 1), VtepRecord(1, 2), VtepRecord(7, 3)});
  const ExactBlock block(record);
  std::list<db::LogSwitchVtepEntryMsg> removed, added;
  LogCapture logs;
  RoutingVTEPUpdateTLV2PB(block.data(), removed, added);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed.front().vtep_ip().ipv4(), 0x0a000001u);
  EXPECT_EQ(static_cast<uint8_t>(removed.back().vtep_ip().ipv6().back()), 1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added.front().vtep_ip().ipv4(), 0x0a000002u);
  // The index in the text counts from the first added entry, so the record's third entry is
  // addEntries[1].
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00019", "RoutingVTEPUpdateTLV2PB: Invalid address type 7 for addEntries[1]"));
}

TEST(KernelRecords, VmMacRecords) {
  // Offsets within the 40-byte entry: MAC at 0 to 5, the VTEP's IPv4 address at 12, address type
  // at 20, IPv6 address at 24 to 39.
  Bytes both(40);
  both[5] = 1;
  both[12] = 10, both[15] = 9;
  const Bytes t = Host32(3);
  std::copy(t.begin(), t.end(), both.begin() + 20);
  both[24] = 0xfd, both[39] = 9;
  // Address type 0: an entry without a VTEP address still becomes a record.
  Bytes none(40);
  none[5] = 2;
  struct Case {
    const char* name;
    Bytes record;
    std::vector<uint32_t> ops;
  } cases[] = {
      {"removed then added", Tlv(4, Cat({H("00 00 00 03 00 00 13 89 00 01"), both, none})), {2, 1}},
      {"count beyond the entries", Tlv(4, Cat({H("00 00 00 03 00 00 13 89 00 09"), both})), {2}},
      {"no entries", Tlv(4, H("00 00 00 03 00 00 13 89 00 00")), {}},
  };
  for (const auto& c : cases) {
    const ExactBlock block(c.record);
    std::list<CairnDBUpdateMsg> out;
    VMMACUpdateRecordsTLV2PB(block.data(), std::string(), out);
    std::vector<uint32_t> ops;
    // Two entries give two operations although the first is of type 3: unlike a VTEP, a MAC with
    // both address families stays one record. In the second case the count 9 is cut to the one
    // entry present, which is then a removal.
    for (const auto& r : out) ops.push_back(r.operation);
    EXPECT_EQ(ops, c.ops) << c.name;
  }
  std::list<CairnDBUpdateMsg> out;
  const Bytes record = Tlv(4, Cat({H("00 00 00 03 00 00 13 89 00 00"), both}));
  const ExactBlock block(record);
  VMMACUpdateRecordsTLV2PB(block.data(), std::string(), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out.front().objectId.empty());
  db::LogSwitchMacEntryMsg m;
  ASSERT_TRUE(m.ParseFromString(out.front().propertyValue));
  // The six MAC bytes 00 00 00 00 00 01 are read as one big-endian number.
  EXPECT_EQ(m.mac().mac(), 1u);
  EXPECT_EQ(m.vtep_ip().ipv4(), 0x0a000009u);
  EXPECT_EQ(static_cast<uint8_t>(m.vtep_ip().ipv6().back()), 9);
}

}  // namespace
}  // namespace Havlo::test
