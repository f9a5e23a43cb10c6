// Uplink mirror sessions of host switches (switch property 2), the other mirroring switch
// properties, and the database message taken apart by role.
#include "configapp/propconv/mirror/UplinkSessions.h"

#include <gtest/gtest.h>

#include "tests/switchsec/HexText.h"

#include <cstdlib>
#include <cstring>

#include "runtime/Uuid.h"

namespace Havlo::mirror {
namespace {

using test::Hex;

std::string TakeTlv(QSWPropertyItem& item) {
  std::string s(reinterpret_cast<const char*>(item.tlv), item.tlvLength);
  std::free(item.tlv);
  item.tlv = nullptr;
  return s;
}

uint32_t U32(const std::string& s, size_t off) {
  uint32_t v;
  std::memcpy(&v, &s[off], 4);
  return v;
}

MirrorContext Ctx() {
  MirrorContext c;
  c.mapPnic = [](const std::string& host, std::string& sn) {
    if (host.rfind("pnic", 0) != 0) return false;
    sn = "sn" + host;
    return true;
  };
  return c;
}

const std::string kSession = "00000000-0000-0000-0000-0000000000a1";
const std::string kDst = "aaaaaaaa-2222-3333-4444-555555555555";

UplinkTable Uplinks() {
  return {{"snpnic0", {"p0", "hs-1", "snpnic0", "uplink-1"}}, {"snpnic1", {"p1", "hs-1", "snpnic1", "uplink-2"}}};
}

PortMirrorSession TwoUplinks(uint32_t dir) {
  PortMirrorSession m;
  m.uplinkPort.push_back({"pnic0", dir, 0, kDst, false});
  m.uplinkPort.push_back({"pnic1", dir, 96, kDst, true});
  return m;
}

TEST(UplinkSessions, DirectionThreeCarriesDestinationThenAliasesTwice) {
  UplinkMirrorSessions t;
  const UplinkTable up = Uplinks();
  EXPECT_EQ(t.HandleUpdate(kSession, 1, TwoUplinks(3), up, Ctx()), "hs-1");
  const std::string blob = t.BuildUplinkSpanBlob("hs-1", up);
  const size_t S = kHeaderSize, E = S + kSessionSize;
  ASSERT_EQ(blob.size(), E + 5 * kEntitySize);
  EXPECT_EQ(U32(blob, 8), 1u);
  EXPECT_EQ(U32(blob, 12), 5u);
  EXPECT_EQ(blob.substr(S, 32), kSession.substr(0, 31) + '\0');
  EXPECT_EQ(blob.substr(S + 32, 53), "LocalUplinkSpan-" + kSession + '\0');
  EXPECT_EQ(U32(blob, S + 116), 1u);
  EXPECT_EQ(U32(blob, S + 120), 96u);  // the last mapped entry's values
  EXPECT_EQ(U32(blob, S + 124), 7u);
  EXPECT_EQ(U32(blob, S + 144), 5u);  // encapsulated
  EXPECT_EQ(U32(blob, S + 216), 1u);
  EXPECT_EQ(U32(blob, S + 220), 2u);
  EXPECT_EQ(U32(blob, S + 224), 2u);
  const char* names[] = {kDst.c_str(), "uplink-1", "uplink-2", "uplink-1", "uplink-2"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(U32(blob, E + 52 * i), 0u);
    EXPECT_STREQ(blob.c_str() + E + 52 * i + 4, names[i]) << i;
  }
}

TEST(UplinkSessions, FiltersAreCopiedWithRunningAddressIndexes) {
  UplinkMirrorSessions t;
  const UplinkTable up = Uplinks();
  PortMirrorSession a = TwoUplinks(1), b = TwoUplinks(2);
  MirrorFilterSpec f;
  f.srcIps.push_back({IpAddress::V4(0x0A000000), 8});
  f.dstIps.push_back({IpAddress::V4(0x0B000000), std::nullopt});
  a.filters = {f};
  b.filters = {f, f};
  t.HandleUpdate("00000000-0000-0000-0000-000000000001", 1, a, up, Ctx());
  t.HandleUpdate("00000000-0000-0000-0000-000000000002", 1, b, up, Ctx());
  const std::string blob = t.BuildUplinkSpanBlob("hs-1", up);
  const size_t S = kHeaderSize, S2 = S + kSessionSize;
  const size_t F = S + 2 * kSessionSize + 6 * kEntitySize;  // 1+2 and 1+2 entities
  ASSERT_EQ(blob.size(), F + 3 * kFilterSize + 6 * kFilterAddressSize);
  uint16_t v;
  std::memcpy(&v, &blob[S2 + 157], 2);
  EXPECT_EQ(v, 2);
  std::memcpy(&v, &blob[S2 + 159], 2);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(U32(blob, S2 + 228), 3u);
  for (int i = 0; i < 3; ++i) {
    std::memcpy(&v, &blob[F + kFilterSize * i], 2);
    EXPECT_EQ(v, 2 * i) << i;
  }
}

TEST(UplinkSessions, DeletingTheLastSessionSendsAnEmptyProperty) {
  UplinkMirrorSessions t;
  const UplinkTable up = Uplinks();
  t.HandleUpdate(kSession, 1, TwoUplinks(1), up, Ctx());
  EXPECT_EQ(t.HandleUpdate(kSession, 2, TwoUplinks(1), up, Ctx()), "hs-1");
  EXPECT_TRUE(t.Sessions().empty());
  std::list<QSWPropertyItem> items;
  t.BuildUplinkSpanProperty("hs-1", up, items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.front().switchId, "hs-1");
  EXPECT_EQ(Hex(TakeTlv(items.front())), "00020004");
  // A second delete finds nothing and sends nothing.
  EXPECT_EQ(t.HandleUpdate(kSession, 2, TwoUplinks(1), up, Ctx()), "");
}

TEST(UplinkSessions, UnmappedOrUnknownNicsStoreNothing) {
  UplinkMirrorSessions t;
  PortMirrorSession m;
  m.uplinkPort.push_back({"hostnic0", 3, 0, kDst, false});
  m.uplinkPort.push_back({"hostnic1", 3, 0, kDst, false});
  EXPECT_EQ(t.HandleUpdate(kSession, 1, m, Uplinks(), Ctx()), "");
  m.uplinkPort.push_back({"pnic7", 3, 0, kDst, false});  // maps, but is no uplink
  EXPECT_EQ(t.HandleUpdate(kSession, 1, m, Uplinks(), Ctx()), "");
  EXPECT_TRUE(t.Sessions().empty());
}

TEST(UplinkSessions, UplinkChangesFollowTheUplinkTable) {
  UplinkMirrorSessions t;
  UplinkTable up = Uplinks();
  const std::vector<std::pair<std::string, PortMirrorSession>> all = {{kSession, TwoUplinks(3)}};
  EXPECT_TRUE(t.UpdateForUplink(up.at("snpnic0"), 1, all, up, Ctx()));
  ASSERT_EQ(t.Sessions().count("hs-1"), 1u);
  // snpnic0 goes away while snpnic1 is still an uplink: the session stays, without its alias.
  const UplinkRecord gone = up.at("snpnic0");
  up.erase("snpnic0");
  EXPECT_TRUE(t.UpdateForUplink(gone, 2, all, up, Ctx()));
  ASSERT_EQ(t.Sessions().count("hs-1"), 1u);
  EXPECT_EQ(U32(t.BuildUplinkSpanBlob("hs-1", up), 12), 3u);
  // Then snpnic1 goes too: the session and its host switch are gone.
  const UplinkRecord gone2 = up.at("snpnic1");
  up.erase("snpnic1");
  EXPECT_TRUE(t.UpdateForUplink(gone2, 2, all, up, Ctx()));
  EXPECT_TRUE(t.Sessions().empty());
  EXPECT_FALSE(t.UpdateForUplink({"p9", "hs-9", "snpnic9", "a"}, 1, all, up, Ctx()));
}

TEST(SwitchMirrorProperties, DispatchAndLinkStateTlvs) {
  auto on = MakeMirrorDispatchItem("hs-1", true);
  auto off = MakeMirrorDispatchItem("hs-1", false);
  auto up = MakeLinkStateItem(true);
  auto down = MakeLinkStateItem(false);
  EXPECT_EQ(Hex(TakeTlv(on)), "0004000501");
  EXPECT_EQ(Hex(TakeTlv(off)), "0004000500");
  EXPECT_EQ(up.switchId, "");
  EXPECT_EQ(Hex(TakeTlv(up)), "00010007757000");
  EXPECT_EQ(Hex(TakeTlv(down)), "00010009646f776e00");
}

TEST(MessageByRole, PairsSourcesWithDestinations) {
  ostrad::xal::cairndb::PortMirrorSessionMsg msg;
  auto* l = msg.add_logical_port_sessions();
  StringToUuidMsg("11111111-0000-0000-0000-000000000001", *l->add_src_port_ids());
  StringToUuidMsg("22222222-0000-0000-0000-000000000001", *l->add_dst_port_ids());
  StringToUuidMsg("22222222-0000-0000-0000-000000000002", *l->add_dst_port_ids());
  l->set_direction(1);
  auto* r = msg.add_rspan_dst_sessions();
  r->set_encap_vlan(300);
  StringToUuidMsg("33333333-0000-0000-0000-000000000001", *r->add_dst_port_ids());
  auto* s = msg.add_l3span_sessions();
  s->add_dst_ips()->set_ipv4(0x0A000001);
  s->set_encap_type(2);
  s->set_gre_key(5);
  auto* f = msg.add_filters();
  f->mutable_src_prefix()->set_ipv4(0x0A000000);
  f->mutable_src_prefix()->set_prefix_length(8);
  f->set_dst_port(443);
  const PortMirrorSession m = FromMessage(msg);
  ASSERT_EQ(m.logicalPort.size(), 2u);
  EXPECT_EQ(m.logicalPort[1].sourcePortId, "11111111-0000-0000-0000-000000000001");
  EXPECT_EQ(m.logicalPort[1].destinationPortId, "22222222-0000-0000-0000-000000000002");
  EXPECT_EQ(m.logicalPort[1].direction, 1u);
  ASSERT_EQ(m.rspanDst.size(), 1u);
  EXPECT_EQ(m.rspanDst[0].sourceVlan, 300);
  ASSERT_EQ(m.l3span.size(), 1u);
  EXPECT_FALSE(m.l3span[0].sourcePortId.has_value());
  EXPECT_EQ(m.l3span[0].key, 5u);
  EXPECT_EQ(m.l3span[0].destination, IpAddress::V4(0x0A000001));
  ASSERT_EQ(m.filters.size(), 1u);
  ASSERT_EQ(m.filters[0].srcIps.size(), 1u);
  EXPECT_EQ(m.filters[0].srcIps[0].prefixLength, 8);
  EXPECT_EQ(m.filters[0].dstPorts->start, 443);
}

}  // namespace
}  // namespace Havlo::mirror
