// The mirror session blob byte by byte: every session kind, appending, filters and the
// port-level assembly.
#include "configapp/propconv/mirror/MirrorBlob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "tests/mirror/BlobFields.h"

namespace Havlo::mirror {
namespace {

constexpr size_t S0 = kHeaderSize;
const std::string kPort = "11111111-2222-3333-4444-555555555555";
const std::string kDst = "aaaaaaaa-2222-3333-4444-555555555555";
const std::string kDst2 = "bbbbbbbb-2222-3333-4444-555555555555";

MirrorContext Ctx(std::set<std::string> known = {}) {
  MirrorContext c;
  c.isKnownPort = [known](const std::string& p) { return known.count(p) != 0; };
  c.mapPnic = [](const std::string& host, std::string& sn) {
    if (host == "pnic0") sn = "snic0";
    else if (host == "pnic1") sn = "snic1";
    else return false;
    return true;
  };
  return c;
}

PortMirrorSession Logical(uint32_t dir, uint32_t snap, bool llspan, std::vector<std::string> dsts,
                          std::vector<Mac> macs = {}) {
  PortMirrorSession m;
  for (const auto& d : dsts) m.logicalPort.push_back({kPort, dir, snap, d, llspan, macs});
  return m;
}

struct BlobCase {
  const char* name;
  std::function<std::string()> build;
  size_t size;
  std::vector<Field> fields;
};

void PrintTo(const BlobCase& c, std::ostream* os) { *os << c.name; }

class MirrorBlobCases : public ::testing::TestWithParam<BlobCase> {};

TEST_P(MirrorBlobCases, BytesAreExact) {
  const auto& c = GetParam();
  const std::string got = c.build();
  ASSERT_EQ(got.size(), c.size);
  const std::string want = Expected(c.size, c.fields);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned>(static_cast<uint8_t>(got[i])), static_cast<unsigned>(static_cast<uint8_t>(want[i])))
        << "byte " << i;
  }
}

const size_t E1 = S0 + kSessionSize;  // entities after one session

const BlobCase kCases[] = {
    {"local_span_direction_3_two_sources",
     [] {
       MirrorBlob b;
       BuildLocalPortSpan(kPort, Logical(3, 128, false, {kDst, kDst, kDst2}), Ctx(), b);
       return b.Serialize();
     },
     E1 + 4 * kEntitySize,
     Cat({Header(1, 4), Session(S0, "LocalPortSpan-" + kPort, "LocalPortSpan-" + kPort, 1, 128, 7, 1, 2, 1, 1, 0),
          PortEntity(E1, kDst), PortEntity(E1 + 52, kDst2), PortEntity(E1 + 104, kPort), PortEntity(E1 + 156, kPort)})},
    {"local_span_direction_1_snap_0",
     [] {
       MirrorBlob b;
       BuildLocalPortSpan(kPort, Logical(1, 0, false, {kDst}), Ctx(), b);
       return b.Serialize();
     },
     E1 + 2 * kEntitySize,
     Cat({Header(1, 2), Session(S0, "LocalPortSpan-" + kPort, "LocalPortSpan-" + kPort, 1, 0xFFFFFFFF, 7, 1, 1, 0, 1, 0),
          PortEntity(E1, kDst), PortEntity(E1 + 52, kPort)})},
    {"logical_local_span_remote_destination_by_mac_then_local_port",
     [] {
       PortMirrorSession m = Logical(2, 64, true, {kDst}, {Mac{0x00, 0x50, 0x56, 0x01, 0x02, 0x03}});
       m.logicalPort.push_back({kPort, 1, 0, kDst2, true, {}});  // known: a local destination
       MirrorBlob b;
       BuildLocalPortSpan(kPort, m, Ctx({kDst2}), b);
       return b.Serialize();
     },
     S0 + 2 * kSessionSize + 4 * kEntitySize,
     Cat({Header(2, 4),
          Session(S0, "LogicalLocalSpan-" + kPort, "LogicalLocalSpan-" + kPort, 5, 64, 7, 1, 1, 1, 0, 0),
          Session(S0 + kSessionSize, "LocalPortSpan-" + kPort, "LocalPortSpan-" + kPort, 1, 64, 7, 1, 1, 1, 0, 2),
          {{S0 + 2 * kSessionSize, 4, 5}, {S0 + 2 * kSessionSize + 4, -1, 0, std::string("\x00\x50\x56\x01\x02\x03", 6)}},
          PortEntity(S0 + 2 * kSessionSize + 52, kPort), PortEntity(S0 + 2 * kSessionSize + 104, kDst2),
          PortEntity(S0 + 2 * kSessionSize + 156, kPort)})},
    {"rspan_src_maps_nics_preserve_vlan",
     [] {
       PortMirrorSession m;
       m.rspanSrc.push_back({kPort, 3, 0, "pnic1", 300, true});
       m.rspanSrc.push_back({kPort, 1, 9, "pnic0", 5, false});
       m.rspanSrc.push_back({kPort, 1, 9, "pnic1", 5, false});
       MirrorBlob b;
       BuildRspanSrcSession(kPort, m, Ctx(), b);
       return b.Serialize();
     },
     E1 + 4 * kEntitySize,
     Cat({Header(1, 4), Session(S0, "RspanSrc-" + kPort, "RspanSrc-" + kPort, 2, 0xFFFFFFFF, 12, 1, 2, 1, 1, 0),
          {{S0 + 128, 2, 300}},
          {{E1, 4, 1}, {E1 + 4, 0, 0, "snic0"}, {E1 + 52, 4, 1}, {E1 + 56, 0, 0, "snic1"}},
          PortEntity(E1 + 104, kPort), PortEntity(E1 + 156, kPort)})},
    {"rspan_src_unmapped_nic_leaves_no_destination",
     [] {
       PortMirrorSession m;
       m.rspanSrc.push_back({kPort, 2, 1500, "hostnic9", 7, false});
       MirrorBlob b;
       BuildRspanSrcSession(kPort, m, Ctx(), b);
       return b.Serialize();
     },
     E1 + kEntitySize,
     Cat({Header(1, 1), Session(S0, "RspanSrc-" + kPort, "RspanSrc-" + kPort, 2, 1500, 8, 1, 0, 1, 0, 0),
          {{S0 + 128, 2, 7}}, PortEntity(E1, kPort)})},
    {"rspan_dst_vlans_all_in_direction_2",
     [] {
       PortMirrorSession m;
       m.rspanDst.push_back({kDst, 1, 20, 0});
       m.rspanDst.push_back({kDst, 1, 10, 0});
       m.rspanDst.push_back({kPort, 1, 20, 0});
       MirrorBlob b;
       BuildRspanDstSession("sess-1", m, b);
       return b.Serialize();
     },
     E1 + 4 * kEntitySize,
     Cat({Header(1, 4), Session(S0, "sess-1", "RspanDst-sess-1", 3, 0xFFFFFFFF, 7, 1, 2, 2, 0, 0),
          PortEntity(E1, kPort), PortEntity(E1 + 52, kDst), {{E1 + 104, 4, 2}, {E1 + 108, 2, 10}},
          {{E1 + 156, 4, 2}, {E1 + 160, 2, 20}}})},
    {"erspan_source_from_l3span",
     [] {
       PortMirrorSession m;
       L3SpanEntry e;
       e.type = 3;
       e.direction = 2;
       e.sourcePortId = kPort;
       e.destination = IpAddress::V4(0x0A000001);
       e.key = 77;
       e.snapLength = 256;
       e.erspanId = 9;
       e.mirrorStack = 1;
       m.l3span.push_back(e);
       e.destination = IpAddress::V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
       m.l3span.push_back(e);
       e.destination = IpAddress::V4(0x0A000001);
       m.l3span.push_back(e);
       MirrorBlob b;
       BuildErspanSourceSession(kPort, m, b);
       return b.Serialize();
     },
     E1 + 3 * kEntitySize,
     Cat({Header(1, 3),
          Session(S0, "ERSpanSource-" + kPort, "ERSpanSource-" + kPort, 4, 256, 7, 0, 2, 1, 0, 0),
          {{S0 + 140, 4, 77}, {S0 + 148, 1, 1}, {S0 + 149, 4, 2}, {S0 + 153, 2, 9}},
          {{E1, 4, 3}, {E1 + 4, 4, 0}, {E1 + 8, -1, 0, std::string("\x0a\x00\x00\x01", 4)}},
          {{E1 + 52, 4, 3}, {E1 + 56, 4, 1}, {E1 + 60, -1, 0, std::string("\x20\x01\x0d\xb8", 4)}, {E1 + 75, 1, 1}},
          PortEntity(E1 + 104, kPort)})},
    {"filters_source_then_destination_addresses",
     [] {
       PortMirrorSession m = Logical(1, 0, false, {kDst});
       MirrorFilterSpec f;
       f.srcIps.push_back({IpAddress::V4(0xC0A80100), 24});
       f.srcIps.push_back({IpAddress::V4(0xC0A80205), std::nullopt});
       f.dstIps.push_back({IpAddress::V6({0xfe, 0x80}), std::nullopt});
       f.srcPorts = PortRange{80, std::nullopt};
       f.dstPorts = PortRange{1000, 2000};
       f.ipProtocol = 6;
       f.filterAction = 1;
       m.filters.push_back(f);
       MirrorFilterSpec g;
       g.dstIps.push_back({IpAddress::V4(0x01020304), 8});
       m.filters.push_back(g);
       MirrorBlob b;
       BuildLocalPortSpan(kPort, m, Ctx(), b);
       return b.Serialize();
     },
     E1 + 2 * kEntitySize + 2 * kFilterSize + 4 * kFilterAddressSize,
     [] {
       const size_t F = E1 + 2 * kEntitySize, A = F + 2 * kFilterSize;
       return Cat({Header(1, 2, 2, 4),
                   Session(S0, "LocalPortSpan-" + kPort, "LocalPortSpan-" + kPort, 1, 0xFFFFFFFF, 7, 1, 1, 0, 1, 0),
                   {{S0 + 157, 2, 2}, {S0 + 159, 2, 0}}, PortEntity(E1, kDst), PortEntity(E1 + 52, kPort),
                   // filter 0: addresses 0.., 2 source, 1 destination, protocol 6, all flags
                   {{F, 2, 0}, {F + 2, 2, 2}, {F + 4, 2, 1}, {F + 6, 2, 6}, {F + 8, 1, 7}, {F + 9, 2, 80},
                    {F + 11, 2, 80}, {F + 13, 2, 1000}, {F + 15, 2, 2000}, {F + 17, 1, 1}},
                   // filter 1: address index 3, destination only, no flags
                   {{F + 21, 2, 3}, {F + 25, 2, 1}},
                   {{A, 1, 0}, {A + 1, 1, 24}, {A + 4, -1, 0, std::string("\xc0\xa8\x01\x00", 4)}},
                   {{A + 20, 1, 0}, {A + 21, 1, 32}, {A + 24, -1, 0, std::string("\xc0\xa8\x02\x05", 4)}},
                   {{A + 40, 1, 1}, {A + 41, 1, 128}, {A + 44, -1, 0, std::string("\xfe\x80", 2)}},
                   {{A + 60, 1, 0}, {A + 61, 1, 8}, {A + 64, -1, 0, std::string("\x01\x02\x03\x04", 4)}}});
     }()},
    {"mirror_targets_same_group_reserve_zero_records",
     [] {
       std::vector<MirrorTarget> t(2);
       t[0] = {2, 1, IpAddress::V4(0x0A000001), 5, 100, 3};
       t[1] = {2, 1, IpAddress::V4(0x0A000002), std::nullopt, std::nullopt, std::nullopt};
       MirrorBlob b;
       BuildMirrorTargetSessions(kPort, t, b);
       return b.Serialize();
     },
     E1 + 4 * kEntitySize,
     Cat({Header(1, 4),
          // the last target gives key 0, no snap length, ERSPAN id 0; type 2 -> ERSPAN type 1
          Session(S0, "ERSpanSource-" + kPort, "ERSpanSource-" + kPort, 4, 0xFFFFFFFF, 7, 0, 2, 0, 1, 0),
          {{S0 + 149, 4, 1}}, {{E1, 4, 3}, {E1 + 8, -1, 0, std::string("\x0a\x00\x00\x01", 4)}},
          {{E1 + 52, 4, 3}, {E1 + 60, -1, 0, std::string("\x0a\x00\x00\x02", 4)}}, PortEntity(E1 + 104, kPort)})},
    {"mirror_targets_two_groups_in_key_order",
     [] {
       std::vector<MirrorTarget> t(2);
       t[0] = {3, 3, IpAddress::V4(0x0A000003), 8, 64, 4};
       t[1] = {10, 2, IpAddress::V4(0x0A000004), std::nullopt, std::nullopt, std::nullopt};
       MirrorBlob b;
       BuildMirrorTargetSessions(kPort, t, b);
       return b.Serialize();
     },
     // reserved 1+2 and 1+1 = 5 records, filled 3 and 2
     S0 + 2 * kSessionSize + 5 * kEntitySize,
     [] {
       const size_t E = S0 + 2 * kSessionSize;
       // "10-2" sorts before "3-3"
       return Cat({Header(2, 5),
                   Session(S0, "ERSpanSource-" + kPort, "ERSpanSource-" + kPort, 4, 0xFFFFFFFF, 7, 0, 1, 1, 0, 0),
                   Session(S0 + kSessionSize, "ERSpanSource-" + kPort, "ERSpanSource-" + kPort, 4, 64, 7, 0, 1,
                           1, 1, 2),
                   {{S0 + kSessionSize + 140, 4, 8}, {S0 + kSessionSize + 149, 4, 2}, {S0 + kSessionSize + 153, 2, 4}},
                   {{E, 4, 3}, {E + 8, -1, 0, std::string("\x0a\x00\x00\x04", 4)}}, PortEntity(E + 52, kPort),
                   {{E + 104, 4, 3}, {E + 112, -1, 0, std::string("\x0a\x00\x00\x03", 4)}}, PortEntity(E + 156, kPort),
                   PortEntity(E + 208, kPort)});
     }()},
};

INSTANTIATE_TEST_SUITE_P(Kinds, MirrorBlobCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MirrorBlob, LongNamesAreCutAndTerminated) {
  MirrorSession s;
  s.shortName = std::string(40, 'x');
  s.name = std::string(100, 'y');
  MirrorBlob b;
  b.AppendSession(s);
  s.destinations.push_back(MirrorEntity::Port(std::string(60, 'p')));
  s.destinations.push_back(MirrorEntity::Nic(std::string(40, 'n')));
  b.AppendSession(s);
  const std::string out = b.Serialize();
  EXPECT_EQ(out.substr(S0, 32), std::string(31, 'x') + '\0');
  EXPECT_EQ(out.substr(S0 + 32, 84), std::string(80, 'y') + std::string(4, '\0'));
  const size_t E = S0 + 2 * kSessionSize;
  EXPECT_EQ(out.substr(E + 4, 48), std::string(47, 'p') + '\0');
  EXPECT_EQ(out.substr(E + 52 + 4, 48), std::string(31, 'n') + std::string(17, '\0'));
}

TEST(MirrorBlob, FillMirrorEntityRefusesOtherKinds) {
  uint8_t rec[kEntitySize];
  std::memset(rec, 0xAB, sizeof rec);
  FillMirrorEntity("x", rec, kEntityVlan);
  for (uint8_t c : rec) EXPECT_EQ(c, 0xAB);
}

TEST(MirrorBlob, AppendShiftsIndexesOfTheSecondBlob) {
  PortMirrorSession m = Logical(1, 0, false, {kDst});
  MirrorFilterSpec f;
  f.srcIps.push_back({IpAddress::V4(1), std::nullopt});
  m.filters.push_back(f);
  MirrorBlob a, b;
  BuildLocalPortSpan(kPort, m, Ctx(), a);
  BuildLocalPortSpan(kPort, m, Ctx(), b);
  MirrorBlob direct = a;
  BuildLocalPortSpan(kPort, m, Ctx(), direct);
  a.Append(b);
  EXPECT_EQ(a.Serialize(), direct.Serialize());
  const std::string out = direct.Serialize();
  uint32_t first;
  uint16_t filterIdx, addrIdx;
  std::memcpy(&first, &out[S0 + kSessionSize + 228], 4);
  std::memcpy(&filterIdx, &out[S0 + kSessionSize + 159], 2);
  std::memcpy(&addrIdx, &out[S0 + 2 * kSessionSize + 4 * kEntitySize + kFilterSize], 2);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(filterIdx, 1u);
  EXPECT_EQ(addrIdx, 1u);
}

uint32_t U32(const std::string& s, size_t off) {
  uint32_t v;
  std::memcpy(&v, &s[off], 4);
  return v;
}

TEST(PortMirrorAssembly, NothingMirrorsGivesEmptyBlob) {
  PortMirrorInputs in;
  in.portId = kPort;
  EXPECT_TRUE(AssemblePortMirrorBlob(in, Ctx()).Empty());
  in.mirrorTargets.emplace();  // property 55 without targets
  EXPECT_TRUE(AssemblePortMirrorBlob(in, Ctx()).Empty());
}

TEST(PortMirrorAssembly, RspanDestinationAndSwitchL3SpanBothReachThePort) {
  PortMirrorSession dst;
  dst.rspanDst.push_back({kPort, 3, 42, 0});
  PortMirrorSession l3;
  L3SpanEntry e;
  e.sourceSwitchId = "ls-1";
  e.destination = IpAddress::V4(0x0A0A0A0A);
  l3.l3span.push_back(e);
  PortMirrorInputs in;
  in.portId = kPort;
  in.rspanDstSessions.push_back({"s-dst", &dst});
  in.l3spanBySwitch = &l3;
  const std::string out = AssemblePortMirrorBlob(in, Ctx()).Serialize();
  ASSERT_EQ(U32(out, 8), 2u);
  EXPECT_EQ(U32(out, S0 + 116), uint32_t{kSessionRspanDst});
  EXPECT_EQ(U32(out, S0 + kSessionSize + 116), uint32_t{kSessionErspanSrc});
  EXPECT_EQ(U32(out, S0 + kSessionSize + 228), 2u);  // after the destination's port and VLAN
  EXPECT_EQ(U32(out, 12), 5u);                       // 2 + 1 address + 2 port sources
}

TEST(PortMirrorAssembly, LaterSessionPropertyReplacesEarlierAndTargetsAppend) {
  PortMirrorSession logical = Logical(1, 0, false, {kDst});
  PortMirrorSession l3;
  L3SpanEntry e;
  e.direction = 1;
  e.destination = IpAddress::V4(1);
  l3.l3span.push_back(e);
  PortMirrorInputs in;
  in.portId = kPort;
  in.logicalPortSession = &logical;
  in.l3spanSession = &l3;
  in.mirrorTargets = std::vector<MirrorTarget>{{2, 2, IpAddress::V4(2), std::nullopt, std::nullopt, std::nullopt}};
  const std::string out = AssemblePortMirrorBlob(in, Ctx()).Serialize();
  ASSERT_EQ(U32(out, 8), 2u);
  EXPECT_EQ(out.substr(S0, 13), "ERSpanSource-");
  EXPECT_EQ(U32(out, S0 + kSessionSize + 228), 2u);
  EXPECT_EQ(U32(out, S0 + kSessionSize + 220), 1u);
}

}  // namespace
}  // namespace Havlo::mirror
