// The global routing settings and each router's ARP limit, and multicast of routers: the
// configuration records (router-side and configuration-side) and the static multicast routes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "l3app/MulticastRecords.h"
#include "runtime/GlobalLock.h"
#include "tests/support/l3app/L3AppFixture.h"

namespace Havlo::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kGlobal = "60000000-0000-4000-8000-000000000001";
const std::string kGlobal2 = "60000000-0000-4000-8000-000000000002";
const std::string kLr = "11111111-1111-4111-8111-111111111111";
const std::string kLr2 = "12222222-1111-4111-8111-111111111111";
const std::string kMc = "3c000000-0000-4000-8000-000000000001";
const std::string kRoute = "3d000000-0000-4000-8000-000000000001";

// With nothing but the id set, the other settings fall back to their defaults, which the records
// below show as an MTU of 1500 and an ARP limit of 50000.
l3db::GlobalConfigMsg Global(const std::string& id) {
  l3db::GlobalConfigMsg g;
  *g.mutable_id() = Id(id);
  return g;
}

// Either flag leaves its whole block out of the message, which is how a configuration without its
// settings is made.
l3db::MulticastConfigMsg Multicast(bool igmp = true, bool replication = true) {
  l3db::MulticastConfigMsg m;
  *m.mutable_id() = Id(kMc);
  if (igmp) {
    auto* i = m.mutable_igmp();
    i->set_querier_interval(125);
    i->set_query_max_response_time(10);
    i->set_last_member_query_interval(1);
    i->set_robustness_variable(0x10002);  // sent as its low 16 bits
  }
  if (replication) {
    m.mutable_replication()->mutable_range()->set_start_address(Ipv4("239.1.0.0"));
    m.mutable_replication()->mutable_range()->set_prefix_length(16);
  }
  return m;
}

class GlobalTest : public L3AppFixture {
 protected:
  void SetUp() override { Prime(); }
  std::vector<std::string> Globals() const {
    std::vector<std::string> out;
    for (const auto& g : Items(sent_, qrt::kItemGlobalUpdate)) out.push_back(Hex(g));
    return out;
  }
};

TEST_F(GlobalTest, TheGlobalUpdateRecord) {
  auto g = Global(kGlobal);
  g.set_l3_forwarding_mode(2);
  Apply({ObjectRecord(L3::GLOBAL_CONFIG, kGlobal, g)});
  // After type 00 1a and length 15 come the forwarding mode 02, the MTU dc 05 00 00 (1500), the
  // ARP limit 50 c3 00 00 (50000), the ECMP byte and the soft RSS byte. The header is big-endian,
  // but the MTU and the limit are little-endian.
  EXPECT_EQ(Globals(), Strings{"00 1a 00 0f 02 dc 05 00 00 50 c3 00 00 01 02"});

  // The MTU default depends on the L3 block as a whole: once the block is there, a missing MTU is
  // sent as 0 and not as 1500. ECMP switched off gives the same byte 01 as ECMP left unset;
  // switched on gives 02.
  struct Case {
    const char* name;
    std::function<void(l3db::GlobalConfigMsg&)> change;
    std::string record;
  } cases[] = {
      {"MTU and ARP limit", [](auto& c) {
         c.mutable_l3_config()->mutable_switching_config()->set_mtu(9000);
         // 20000 is 0x4e20 and appears in the record as 20 4e 00 00; the MTU 9000 is 0x2328 and
         // appears as 28 23 00 00.
         c.mutable_l3_config()->set_arp_limit(20000);
       }, "00 1a 00 0f 02 28 23 00 00 20 4e 00 00 01 02"},
      {"an L3 block without switching settings reads MTU 0", [](auto& c) { c.mutable_l3_config()->set_arp_limit(7); },
       "00 1a 00 0f 02 00 00 00 00 07 00 00 00 01 02"},
      {"ECMP off", [](auto& c) { c.mutable_ecmp_config()->set_enabled(false); },
       "00 1a 00 0f 02 dc 05 00 00 50 c3 00 00 01 02"},
      {"ECMP on", [](auto& c) { c.mutable_ecmp_config()->set_enabled(true); },
       "00 1a 00 0f 02 dc 05 00 00 50 c3 00 00 02 02"},
  };
  for (const auto& c : cases) {
    Clear();
    // Each case starts from a fresh copy of g, so the changes do not add up and the mode stays 02
    // throughout.
    auto changed = g;
    c.change(changed);
    Apply({ObjectRecord(L3::GLOBAL_CONFIG, kGlobal, changed)});
    EXPECT_EQ(Globals(), Strings{c.record}) << c.name;
  }
}

TEST_F(GlobalTest, ARemovalSendsTheDefaultsWhileAConfigIsLeftAndNothingOtherwise) {
  auto g = Global(kGlobal);
  g.set_l3_forwarding_mode(2);
  auto g2 = Global(kGlobal2);
  g2.mutable_ecmp_config()->set_enabled(true);
  Apply({ObjectRecord(L3::GLOBAL_CONFIG, kGlobal, g)});
  Apply({ObjectRecord(L3::GLOBAL_CONFIG, kGlobal2, g2)});
  Clear();
  Apply({ObjectRecord(L3::GLOBAL_CONFIG, kGlobal2, g2, OPERATION_DELETE)});
  // The record holds defaults and not the values of the configuration that is left: kGlobal has
  // mode 2, yet mode 01 is sent. The last byte is 01 too, where the updates above have 02.
  EXPECT_EQ(Globals(), Strings{"00 1a 00 0f 01 dc 05 00 00 50 c3 00 00 01 01"});
  Clear();
  Apply({ObjectRecord(L3::GLOBAL_CONFIG, kGlobal, g, OPERATION_DELETE)});
  // With the last configuration gone there is no message at all, not even one with the defaults.
  EXPECT_TRUE(sent_.empty());
}

// The switch is read from the configuration handed to the constructor, so this test builds its own
// application instead of using the fixture's.
TEST(GlobalSoftRss, OffSendsOne) {
  boost::property_tree::ptree config;
  config.put("pyxlink.path", "qrt-x");
  config.put("features.softRSS.enabled", "false");
  boost::intrusive_ptr<L3AppImpl> app(new L3AppImpl(config, nullptr, nullptr, {}));
  std::vector<Bytes> sent;
  L3AppImplTestPeer(*app).SetSender([&](const unsigned char* m) {
    // Bytes 2 and 3 of a message hold its length, big-endian, and that many bytes are copied. The
    // sender owns the buffer it is given, so the copy has to be made before the free.
    sent.emplace_back(m, m + qrt::GetBe16(m + 2));
    std::free(const_cast<unsigned char*>(m));
  });
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  QrtMsgBatch batch;
  app->QRTGlobalUpdatePB2TLV(l3db::GlobalConfigMsg(), true, batch);
  // Building the record just adds it to the batch; the sender sees nothing until the batch is
  // sent.
  app->SendUpdateMsg(batch, batch.totalLength);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].back(), 1);
}

TEST_F(GlobalTest, TheArpLimitOfARouter) {
  auto g = Global(kGlobal);
  g.mutable_l3_config()->set_arp_limit(20000);
  Apply({ObjectRecord(L3::GLOBAL_CONFIG, kGlobal, g)});
  struct Case {
    const char* name;
    bool own;
    // The two values are kept as hex text, 11 characters each with " | " between them, so the
    // second starts at index 14. They are big-endian, unlike in the global record: 20000 is 00 00
    // 4e 20 and 1000 is 00 00 03 e8.
    std::string values;  // isArpLimitOverridden, maxArpEntries
  } cases[] = {{"the global limit", false, "00 00 00 00 | 00 00 4e 20"}, {"its own limit", true, "00 00 00 01 | 00 00 03 e8"}};
  for (const auto& c : cases) {
    Clear();
    auto r = Router(kLr, 4097);
    if (c.own) r.set_arp_limit(1000);
    Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, r)});
    const auto tunables = Items(sent_, qrt::kItemTunableUpdate);
    ASSERT_EQ(tunables.size(), 1u) << c.name;
    const std::string v = c.values;
    // The length 00 90 is 144: 8 bytes of header and instance id, then two pairs of a 64-byte name
    // and a 4-byte value.
    EXPECT_EQ(Hex(tunables[0]), Hex(Cat({H("00 12 00 90 00 00 10 01"), Field("isArpLimitOverridden", 64),
                                         H(v.substr(0, 11)), Field("maxArpEntries", 64), H(v.substr(14))})))
        << c.name;
  }
  // A removal sends no limit.
  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, Router(kLr, 4097), OPERATION_DELETE)});
  EXPECT_TRUE(Items(sent_, qrt::kItemTunableUpdate).empty());
  // Without a global limit: 50000.
  Apply({ObjectRecord(L3::GLOBAL_CONFIG, kGlobal, g, OPERATION_DELETE)});
  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, Router(kLr, 4097))});
  const auto tunables = Items(sent_, qrt::kItemTunableUpdate);
  ASSERT_EQ(tunables.size(), 1u);
  // The last four bytes are the value of maxArpEntries, 0xc350 for 50000.
  EXPECT_EQ(Hex(Bytes(tunables[0].end() - 4, tunables[0].end())), "00 00 c3 50");
}

class MulticastTest : public L3AppFixture {
 protected:
  void SetUp() override {
    Prime();
    // The configuration is in place before any router names it, so a router's record can be built
    // as soon as the router arrives.
    Apply({ObjectRecord(L3::MULTICAST_CONFIG, kMc, Multicast())});
    Clear();
  }
  // The status and the configuration id are set independently, because the tests need a router
  // that names a configuration while switched off and one that is switched on without naming any.
  static l3db::LogRouterConfigMsg On(const std::string& id, uint32_t qrtId, bool status = true, bool names = true) {
    auto r = Router(id, qrtId);
    r.set_multicast_status(status);
    if (names) *r.mutable_multicast_config_id() = Id(kMc);
    return r;
  }
  std::vector<Bytes> Configs() const { return Items(sent_, qrt::kItemMulticastUpdate); }
};

TEST_F(MulticastTest, ARoutersConfigurationRecord) {
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, On(kLr, 4097))});
  auto configs = Configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(Hex(configs[0]), Hex(Cat({H("00 1d 00 46"), Field(kLr, 48),
                                      H("00 00 10 01 01 ef 01 00 00 10 00 7d 00 0a 00 01 00 02")})));
  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, On(kLr, 4097, false))});
  configs = Configs();
  ASSERT_EQ(configs.size(), 1u);
  // A disabled record keeps its full length: the 13 bytes of range, prefix and timers are sent as
  // zeros.
  EXPECT_EQ(Hex(configs[0]), Hex(Cat({H("00 1d 00 46"), Field(kLr, 48), H("00 00 10 01 00"), Field("", 13)})));
}

TEST_F(MulticastTest, AConfigurationWithoutItsSettingsSendsNothing) {
  // This replaces the configuration from SetUp() with one that has its replication range but no
  // IGMP block.
  Apply({ObjectRecord(L3::MULTICAST_CONFIG, kMc, Multicast(false))});
  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, On(kLr, 4097))});
  EXPECT_TRUE(Configs().empty());
  EXPECT_TRUE(log_.Contains("multicast config update " + kMc + " without igmp config"));
}

TEST_F(MulticastTest, ConfigurationChangesReachTheRoutersNamingIt) {
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, On(kLr, 4097)), ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr2, On(kLr2, 4098))});
  Clear();
  Apply({ObjectRecord(L3::MULTICAST_CONFIG, kMc, Multicast(), OPERATION_DELETE)});
  // The last number of the trace is the enabled flag. Removing the configuration switches
  // multicast off on both routers that named it, although their own status is unchanged.
  EXPECT_EQ(Trace(sent_), (Strings{"mcast-config 4097 0", "mcast-config 4098 0"}));
  // A router that stops naming its configuration while keeping its status.
  Apply({ObjectRecord(L3::MULTICAST_CONFIG, kMc, Multicast())});
  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr2, On(kLr2, 4098, true, false))});
  // The router's update sends its tunables as well. Its multicast record is a disabled one, since
  // the status alone gives it no configuration to use.
  EXPECT_EQ(Trace(sent_), (Strings{"tunables 4098", "mcast-config 4098 0"}));
  // Keys and members of this map are ids in the form IdBytes() gives, not their text.
  EXPECT_EQ(Peer().MulticastConfigLrMap().at(IdBytes(kMc)), std::set<std::string>{IdBytes(kLr)});
  // Deleting a router sends no multicast record and leaves the set.
  Clear();
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, On(kLr, 4097), OPERATION_DELETE)});
  EXPECT_TRUE(Configs().empty());
  // The entry itself disappears with its last router; no empty set is left under the
  // configuration's id.
  EXPECT_EQ(Peer().MulticastConfigLrMap().count(IdBytes(kMc)), 0u);
  // A status without a configuration id is refused.
  Clear();
  // This router names a configuration, while no multicast status is set on it here.
  auto bad = Router(kLr2, 4098);
  *bad.mutable_multicast_config_id() = Id(kMc);
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr2, bad)});
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00920", "has multicast config without multicast status"));
}

TEST_F(MulticastTest, AConfigurationNamingItsRouter) {
  // The router does not name the configuration; in this test the link runs the other way, from the
  // configuration to the router.
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, Router(kLr, 4097))});
  auto mc = Multicast();
  *mc.mutable_router_id() = Id(kLr);
  mc.set_enabled(true);
  Clear();
  Apply({ObjectRecord(L3::MULTICAST_CONFIG, kMc, mc)});
  auto configs = Configs();
  ASSERT_EQ(configs.size(), 1u);
  // Offset 56 is the enabled byte, behind 4 bytes of header, 48 of name and 4 of instance id.
  EXPECT_EQ(configs[0][56], 1);
  EXPECT_TRUE(log_.Contains("multicast config " + kMc + " GC update, op 1, LR " + kLr));
  Clear();
  Apply({ObjectRecord(L3::MULTICAST_CONFIG, kMc, mc, OPERATION_DELETE)});
  configs = Configs();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0][56], 0);
  // The full sync: the configuration's record for its router, a disabled one for the others.
  Apply({ObjectRecord(L3::MULTICAST_CONFIG, kMc, mc), ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr2, Router(kLr2, 4098))});
  Clear();
  // The instance id ff ff ff ff asks for every router, so the one without a configuration gets a
  // record as well.
  Deliver(H("00 04 00 1d 00 03 00 19 00000000000000000000000000000000 ff ff ff ff 02"));
  Strings configsSent;
  for (const auto& t : Trace(sent_))
    if (t.rfind("mcast-config", 0) == 0) configsSent.push_back(t);
  EXPECT_EQ(configsSent, (Strings{"mcast-config 4097 1", "mcast-config 4098 0"}));
}

TEST_F(MulticastTest, StaticRoutes) {
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kLr, Router(kLr, 4097))});
  const auto route = [](uint32_t dest, size_t hops) {
    l3db::MulticastStaticRouteMsg r;
    *r.mutable_id() = Id(kRoute);
    *r.mutable_log_router_id() = Id(kLr);
    r.mutable_prefix()->set_address(dest);
    for (size_t i = 0; i < hops; ++i) r.add_next_hops()->set_address(Ipv4("10.0.0.1") + static_cast<uint32_t>(i));
    return r;
  };
  Clear();
  Apply({ObjectRecord(L3::MULTICAST_STATIC_ROUTE, kRoute, route(0, 3))});
  auto items = Items(sent_, qrt::kItemMulticastRoute);
  ASSERT_EQ(items.size(), 1u);
  // The length 00 17 is 23: 8 bytes of header and instance id, 2 of hop count, 1 more byte, and
  // three addresses of 4 bytes.
  EXPECT_EQ(Hex(items[0]), "00 1f 00 17 00 00 10 01 00 03 02 0a 00 00 01 0a 00 00 02 0a 00 00 03");
  // A router's re-sync sends its static route again.
  Clear();
  // This is the request for everything with the instance id replaced by 00 00 10 01, which is
  // 4097.
  Deliver(H("00 04 00 1d 00 03 00 19 00000000000000000000000000000000 00 00 10 01 02"));
  EXPECT_EQ(Trace(sent_).back(), "mcast-route 4097 3");
  Clear();
  Apply({ObjectRecord(L3::MULTICAST_STATIC_ROUTE, kRoute, route(Ipv4("239.0.0.0"), 3))});
  // The same route with a destination other than 0 is not sent as an update.
  EXPECT_TRUE(Items(sent_, qrt::kItemMulticastRoute).empty());
  Clear();
  Apply({ObjectRecord(L3::MULTICAST_STATIC_ROUTE, kRoute, route(Ipv4("239.0.0.0"), 3), OPERATION_DELETE)});
  items = Items(sent_, qrt::kItemMulticastRoute);
  ASSERT_EQ(items.size(), 1u);
  // A removal is the same item with a hop count of 0 and no addresses, which leaves 11 bytes. It
  // goes out although the route's destination is no longer 0.
  EXPECT_EQ(Hex(items[0]), "00 1f 00 0b 00 00 10 01 00 00 02");
  // A router's re-sync without a static route removes it.
  Clear();
  Deliver(H("00 04 00 1d 00 03 00 19 00000000000000000000000000000000 00 00 10 01 02"));
  EXPECT_EQ(Trace(sent_).back(), "mcast-route 4097 0");
  // A route whose length does not fit its field.
  for (const auto& [hops, built] : std::vector<std::pair<size_t, bool>>{{16380, true}, {16381, false}}) {
    unsigned char* r = QRTMulticastRouteAddPB2TLV(1, route(0, hops));
    EXPECT_EQ(r != nullptr, built) << hops;
    // The caller owns the returned item. The refused case returns null, which free() accepts.
    std::free(r);
  }
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00913", "multicast route " + kRoute + " length 65535"));
}

}  // namespace
}  // namespace Havlo::test
