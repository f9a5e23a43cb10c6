// Routes and ARP tables of a transaction: added and removed routes, next-hop updates with their
// pruning, the route scope of transit-gateway routes, and ARP tables in records of at most 174
// entries (whole tables and entry updates alike), only for ports that are up.
#include <gtest/gtest.h>

#include "runtime/GlobalLock.h"
#include "tests/support/l3app/L3AppFixture.h"

namespace Havlo::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kFib = "f1b00000-0000-4000-8000-000000000001";
const std::string kTable = "a1b00000-0000-4000-8000-000000000001";

class RoutesTest : public L3TopologyFixture {};

TEST_F(RoutesTest, AddingAndRemovingARoute) {
  Apply(FibRecords(kFib, kLr, "10.1.0.0", 16, {NextHop("10.0.0.1", kLrpA)}));
  auto routes = Items(sent_, qrt::kItemRouteUpdate);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(Hex(routes[0]),
            Hex(Cat({H("00 05 00 65 00 00 10 01 00 00 00 01 59 01 02 01 00 00 10 00 00 00 00 0a 01 00 00 03 4a 00 01"),
                     H("01"), Field(kLrpA, 64), H("04 0a 00 00 01")})));
  Clear();
  Apply(FibRecords(kFib, kLr, "10.1.0.0", 16, {NextHop("10.0.0.1", kLrpA)}, OPERATION_DELETE));
  routes = Items(sent_, qrt::kItemRouteUpdate);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(Hex(routes[0]), "00 05 00 14 00 00 10 01 00 01 00 00 08 02 01 10 0a 01 00 00");
}

TEST_F(RoutesTest, NextHopChangesAlone) {
  Apply(FibRecords(kFib, kLr, "10.1.0.0", 16, {NextHop("10.0.0.1", kLrpA), NextHop("10.0.0.2", kLrpA)}));
  Clear();
  // X (10.0.0.1) moves to port B: removed and added in one transaction, it goes out as added only.
  Apply({PropertyRecord(L3::FIB, kFib, L3::L3_FIB_NEXT_HOP, NextHop("10.0.0.1", kLrpA), OPERATION_REMOVE),
         PropertyRecord(L3::FIB, kFib, L3::L3_FIB_NEXT_HOP, NextHop("10.0.0.1", kLrpB), OPERATION_APPEND),
         PropertyRecord(L3::FIB, kFib, L3::L3_FIB_NEXT_HOP, NextHop("10.0.0.2", kLrpA), OPERATION_REMOVE)});
  EXPECT_EQ(Trace(sent_), Strings{"nh 10.1.0.0/16 +1 -1"});
  const auto nh = Items(sent_, qrt::kItemRouteNextHopUpdate);
  ASSERT_EQ(nh.size(), 1u);
  EXPECT_EQ(Bytes(nh[0].begin() + 25, nh[0].begin() + 89), Field(kLrpB, 64));
  EXPECT_EQ(Hex(Bytes(nh[0].begin() + 90, nh[0].begin() + 94)), "0a 00 00 01");
  EXPECT_EQ(Hex(Bytes(nh[0].begin() + 160, nh[0].begin() + 164)), "0a 00 00 02");
  EXPECT_TRUE(log_.Contains("Prune fib next hop, delete next hop pruned, fib " + kFib));
  // A next hop added alone, then removed alone: one next-hop update each.
  Clear();
  Apply({PropertyRecord(L3::FIB, kFib, L3::L3_FIB_NEXT_HOP, NextHop("10.0.0.3", kLrpB), OPERATION_APPEND)});
  EXPECT_EQ(Trace(sent_), Strings{"nh 10.1.0.0/16 +1 -0"});
  Clear();
  Apply({PropertyRecord(L3::FIB, kFib, L3::L3_FIB_NEXT_HOP, NextHop("10.0.0.3", kLrpB), OPERATION_REMOVE)});
  EXPECT_EQ(Trace(sent_), Strings{"nh 10.1.0.0/16 +0 -1"});
}

TEST_F(RoutesTest, FailuresLeaveTheRouteOut) {
  struct Case {
    const char* name;
    std::list<CairnDBUpdateMsg> records;
    const char* log;
    const char* tag;
  } cases[] = {
      {"an unknown router", FibRecords(kFib, "19999999-1111-4111-8111-111111111111", "10.2.0.0", 16, {}),
       "not found for add fib", "errorCode:LCP00029"},
      {"a router id without prefix",
       {PropertyRecord(L3::FIB, kFib, L3::L3_FIB_ROUTER_ID, Id(kLr))}, "lacks its router id or its prefix",
       "errorCode:LCP00920"},
  };
  for (auto& c : cases) {
    Clear();
    Apply(c.records);
    EXPECT_TRUE(sent_.empty()) << c.name;
    EXPECT_TRUE(log_.HasTag(c.tag, c.log)) << c.name;
  }
}

TEST_F(RoutesTest, TransitGatewayRoutesKeepTheirScope) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const std::string tgw = "13333333-1111-4111-8111-111111111111";
  auto router = Router(tgw, 4099);
  router.set_tag(5);
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, tgw, router)});
  auto records = FibRecords(kFib, tgw, "10.5.0.0", 16, {NextHop("10.0.0.1"), NextHop("10.0.0.2")});
  l3db::RouteScopeMsg scope;
  scope.set_scope(3);
  records.push_back(PropertyRecord(L3::FIB, kFib, L3::L3_FIB_ROUTE_SCOPE, scope));
  Clear();
  Apply(records);
  const auto routes = Items(sent_, qrt::kItemRouteUpdate);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(Hex(Bytes(routes[0].begin() + 19, routes[0].begin() + 23)), "01 80 00 00");
  EXPECT_EQ(routes[0][31], 5);
  EXPECT_EQ(routes[0][101], 5);
  EXPECT_EQ(Peer().FibRouteScopeMap().at(IdBytes(kFib)), 3);

  // A second add with another scope is refused; after the removal it goes through.
  L3AppImpl::FibMap again;
  l3db::FibMsg fib;
  *fib.mutable_id() = Id(kFib);
  *fib.mutable_router_id() = Id(tgw);
  fib.mutable_prefix()->set_ipv4(Ipv4("10.5.0.0"));
  fib.mutable_route_scope()->set_scope(1);
  again[IdBytes(kFib)] = fib;
  QrtMsgBatch batch;
  Clear();
  app_->HandleFibUpdates(again, true, batch);
  EXPECT_EQ(batch.items.size(), 0u);
  EXPECT_TRUE(log_.Contains("route_scope changed from 3 to 1"));
  EXPECT_TRUE(again.empty());
  Apply(FibRecords(kFib, tgw, "10.5.0.0", 16, {NextHop("10.0.0.1"), NextHop("10.0.0.2")}, OPERATION_DELETE));
  EXPECT_EQ(Peer().FibRouteScopeMap().count(IdBytes(kFib)), 0u);
  again[IdBytes(kFib)] = fib;
  app_->HandleFibUpdates(again, true, batch);
  EXPECT_EQ(batch.items.size(), 1u);
}

TEST_F(RoutesTest, ARemovalWithoutTheRoutersInstanceIdKeepsTheScope) {
  const std::string tgw = "13333333-1111-4111-8111-111111111111";
  auto router = Router(tgw, 4099);
  router.set_tag(5);
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, tgw, router)});
  Apply(FibRecords(kFib, tgw, "10.5.0.0", 16, {}));
  ASSERT_EQ(Peer().FibRouteScopeMap().count(IdBytes(kFib)), 1u);
  router.clear_qrt_id();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, tgw, router)});
  Clear();
  Apply(FibRecords(kFib, tgw, "10.5.0.0", 16, {}, OPERATION_DELETE));
  EXPECT_TRUE(Items(sent_, qrt::kItemRouteUpdate).empty());
  EXPECT_TRUE(log_.Contains("not found for delete fib " + kFib));
  EXPECT_EQ(Peer().FibRouteScopeMap().count(IdBytes(kFib)), 1u);
}

TEST_F(RoutesTest, TheRoutesOfARouterByFamily) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  Apply(FibRecords(kFib, kLr, "10.1.0.0", 16, {NextHop("10.0.0.1")}));
  l3db::IpPrefixMsg v6;
  v6.set_ipv6(std::string(16, '\x01'));
  v6.set_prefix_length(64);
  const std::string fib6 = "f1b00000-0000-4000-8000-000000000006";
  Apply({PropertyRecord(L3::FIB, fib6, L3::L3_FIB_ROUTER_ID, Id(kLr)), PropertyRecord(L3::FIB, fib6, L3::L3_FIB_IP_PREFIX, v6)});
  for (const auto& [mask, expected] :
       std::vector<std::pair<uint32_t, Strings>>{{1, {"route+ 10.1.0.0/16 1"}}, {2, {"route6+ 64 0"}},
                                                 {3, {"route+ 10.1.0.0/16 1", "route6+ 64 0"}}}) {
    Clear();
    QrtMsgBatch batch;
    app_->SendFibPerLR(Id(kLr), kQrt, mask, batch);
    app_->SendUpdateMsg(batch, batch.totalLength);
    EXPECT_EQ(Trace(sent_), expected) << mask;
  }
}

class ArpTest : public L3TopologyFixture {
 protected:
  std::vector<size_t> ArpEntryCounts() const {
    std::vector<size_t> out;
    for (const auto& r : Items(sent_, qrt::kItemArpTableUpdate)) out.push_back(qrt::GetBe16(&r[72]) + qrt::GetBe16(&r[74]));
    return out;
  }
};

TEST_F(ArpTest, WholeTablesInChunksOf174) {
  struct Case {
    size_t entries;
    std::vector<size_t> records;
  } cases[] = {{400, {174, 174, 52}}, {174, {174}}, {175, {174, 1}}, {0, {}}};
  for (const auto& c : cases) {
    Clear();
    Apply(ArpTableRecords(kTable, kLrpA, c.entries));
    EXPECT_EQ(ArpEntryCounts(), c.records) << c.entries;
    const auto records = Items(sent_, qrt::kItemArpTableUpdate);
    if (!records.empty()) {
      EXPECT_EQ(records[0].size(), 76 + 23 * c.records[0]) << c.entries;
    }
    if (c.entries == 400) {
      EXPECT_EQ(records[0].size(), 4078u);
      EXPECT_EQ(Hex(Bytes(records[1].begin() + 76, records[1].begin() + 81)), "02 0a 00 00 af");  // entry 174
    }
    if (c.entries == 0) {
      EXPECT_TRUE(log_.Contains("has no entry, LRP " + kLrpA));
    }
    Clear();
    Apply(ArpTableRecords(kTable, kLrpA, c.entries, Ipv4("10.0.0.1"), OPERATION_DELETE));
    EXPECT_EQ(ArpEntryCounts(), c.records) << c.entries << " removed";
  }
}

TEST_F(ArpTest, EntryUpdatesInChunksOf174) {
  Apply(ArpTableRecords(kTable, kLrpA, 1));
  struct Case {
    const char* name;
    size_t added, removed;
    std::vector<std::pair<size_t, size_t>> records;  // (removed, added)
  } cases[] = {
      {"300 added", 300, 0, {{0, 174}, {0, 126}}},
      {"300 removed", 0, 300, {{174, 0}, {126, 0}}},
      {"200 removed and 300 added", 300, 200, {{174, 0}, {26, 148}, {0, 152}}},
      {"one of each", 1, 1, {{1, 1}}},
  };
  for (const auto& c : cases) {
    Clear();
    std::list<CairnDBUpdateMsg> records;
    for (size_t i = 0; i < c.removed; ++i)
      records.push_back(PropertyRecord(L3::ARP_TABLE_CONFIG, kTable, L3::L3_ARP_ENTRY,
                                       ArpEntry(Ipv4("10.1.0.0") + static_cast<uint32_t>(i), 1), OPERATION_REMOVE));
    for (size_t i = 0; i < c.added; ++i)
      records.push_back(PropertyRecord(L3::ARP_TABLE_CONFIG, kTable, L3::L3_ARP_ENTRY,
                                       ArpEntry(Ipv4("10.2.0.0") + static_cast<uint32_t>(i), 2), OPERATION_APPEND));
    // Removals of entries the cache holds: put them in first.
    if (c.removed) {
      std::list<CairnDBUpdateMsg> put;
      for (auto r : records)
        if (r.operation == OPERATION_REMOVE) {
          r.operation = OPERATION_APPEND;
          put.push_back(r);
        }
      Apply(put);
      Clear();
    }
    Apply(records);
    std::vector<std::pair<size_t, size_t>> got;
    for (const auto& r : Items(sent_, qrt::kItemArpTableUpdate)) {
      got.emplace_back(qrt::GetBe16(&r[72]), qrt::GetBe16(&r[74]));
      EXPECT_EQ(r.size(), 76 + 23 * (got.back().first + got.back().second)) << c.name;
    }
    EXPECT_EQ(got, c.records) << c.name;
    // Leave the table as it was for the next case.
    std::list<CairnDBUpdateMsg> undo;
    for (auto r : records)
      if (r.operation == OPERATION_APPEND) {
        r.operation = OPERATION_REMOVE;
        undo.push_back(r);
      }
    Apply(undo);
  }
}

TEST_F(ArpTest, ANewMacForAnEntry) {
  Apply(ArpTableRecords(kTable, kLrpA, 1));
  Clear();
  Apply({PropertyRecord(L3::ARP_TABLE_CONFIG, kTable, L3::L3_ARP_ENTRY, ArpEntry(Ipv4("10.0.0.1"), 0x020000000000ull),
                        OPERATION_REMOVE),
         PropertyRecord(L3::ARP_TABLE_CONFIG, kTable, L3::L3_ARP_ENTRY, ArpEntry(Ipv4("10.0.0.1"), 0x021122aabbccull),
                        OPERATION_APPEND)});
  const auto records = Items(sent_, qrt::kItemArpTableUpdate);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Hex(Bytes(records[0].begin() + 72, records[0].end())),
            Hex(Cat({H("00 01 00 01 02 0a 00 00 01"), Field("", 18), H("02 0a 00 00 01"), Field("", 12),
                     H("02 11 22 aa bb cc")})));
}

TEST_F(ArpTest, NothingForAPortThatIsDown) {
  Apply(ArpTableRecords(kTable, kLrpA, 3));
  auto down = PortA();
  down.set_admin_state_up(false);
  Apply({PutPort(down)});
  Clear();
  Apply({PropertyRecord(L3::ARP_TABLE_CONFIG, kTable, L3::L3_ARP_ENTRY, ArpEntry(Ipv4("10.0.0.9"), 9),
                        OPERATION_APPEND)});
  Apply(ArpTableRecords(kTable, kLrpA, 3, Ipv4("10.0.0.1"), OPERATION_DELETE));
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(log_.Contains("admin down for add arp table config entry " + kTable));
  EXPECT_TRUE(log_.Contains("admin down for arp table config " + kTable + ", op 0"));
}

}  // namespace
}  // namespace Havlo::test
