// The IP-discovery, QoS and realtime rows, the switch's extra configs for a port and the
// profile-update service's IP-discovery changes, from database values to property bytes.
#include <gtest/gtest.h>

#include <optional>

#include "configapp/propconv/hostswitch/HostSwitchHandlers.h"
#include "runtime/GlobalLock.h"
#include "tests/hostswitch/FakeHandlerDeps.h"
#include "tests/hostswitch/PropTable.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::B;
using test::Props;
using test::T;

const Uuid kPort{1, 2};
const Uuid kSwitch{9, 9};

std::string IdBytes(const Uuid& id) {
  db::UuidMsg m;
  m.set_hi(id.high);
  m.set_lo(id.low);
  return m.SerializeAsString();
}

db::IpDiscoveryConfigMsg IpDisc(bool arp, bool dhcp) {
  db::IpDiscoveryConfigMsg m;
  m.set_arp_snooping(arp);
  m.set_dhcp_snooping(dhcp);
  return m;
}

class PortFeatureHandlersTest : public ::testing::Test {
 protected:
  PortFeatureHandlersTest() {
    d_.extraConfigs = &tables_;
    fake_.Fill(d_);
    d_.selectEffectiveProfile = [this](const std::string& portId, uint32_t source,
                                       const db::IpDiscoveryConfigMsg& given, db::IpDiscoveryConfigMsg* effective,
                                       uint32_t* chosen) {
      selections_.push_back({portId, source, given});
      if (!profileWins_) return false;
      *effective = profileWins_->second;
      *chosen = profileWins_->first;
      return true;
    };
    d_.portProfile = [this](const std::string& portId, uint32_t type, db::ProfileMsg* out) {
      if (!portProfile_ || portId != IdBytes(kPort) || type != 9) return false;
      *out = *portProfile_;
      return true;
    };
    for (auto& [type, h] : MakeHostSwitchHandlerRows(d_)) rows_[type] = h;
    StringToUuidMsg(kSwitch.ToString(), *switchOf_.mutable_switch_id());
  }
  bool Run(PropertyType type, Operation op, const std::string& value, QVSEntityUpdate& out) {
    return rows_.at(type)(kPort, op, type, value, out);
  }
  bool Run(PropertyType type, Operation op, const db::LogSwitchPortConfigMsg& msg, QVSEntityUpdate& out) {
    return Run(type, op, msg.SerializeAsString(), out);
  }
  static Props Of(const QVSEntityUpdate& u) { return test::Flat(u.entities.at(kEntity).props); }
  void PutSwitchType(std::optional<uint32_t> lsType) {
    cache_[{port_, 50}] = switchOf_.SerializeAsString();
    if (lsType) {
      db::LogSwitchConfigMsg ls;
      ls.set_type(*lsType);
      cache_[{kSwitch.ToString(), 19}] = ls.SerializeAsString();
    }
  }

  struct Selection {
    std::string portId;
    uint32_t source;
    db::IpDiscoveryConfigMsg given;
  };
  static inline const std::string kEntity = test::FakeHandlerDeps::Entity(kPort.ToString());
  const std::string port_ = kPort.ToString();
  HostSwitchHandlerDeps d_;
  ExtraConfigTables tables_;
  test::FakeHandlerDeps fake_;
  std::map<std::pair<std::string, uint32_t>, std::string>& cache_ = fake_.cache;
  db::LogSwitchPortConfigMsg switchOf_;
  std::vector<QVSEntityUpdate>& sent_ = fake_.sent;
  std::vector<Selection> selections_;
  std::optional<std::pair<uint32_t, db::IpDiscoveryConfigMsg>> profileWins_;
  std::optional<db::ProfileMsg> portProfile_;
  std::map<PropertyType, HostSwitchTableHandler> rows_;
  test::LogCapture log_;
};

// 8-byte little-endian spellings of the rate records.
std::string U64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

TEST_F(PortFeatureHandlersTest, QosProperties) {
  struct Case {
    const char* name;
    std::function<void(db::LogSwitchPortQosConfigMsg&)> fill;
    std::optional<uint32_t> lsType;  // nullopt: the switch has no LS_TYPE
    bool withSwitch;
    Operation op;
    std::optional<Props> want;  // nullopt: nothing to send
  };
  auto shaper = [](db::LogSwitchPortQosConfigMsg& q, uint32_t type, uint32_t avg, std::optional<uint32_t> peak,
                   uint32_t burst) {
    auto* s = q.add_shapers();
    s->set_shaper_type(type);
    s->set_average_bandwidth(avg);
    if (peak) s->set_peak_bandwidth(*peak);
    s->set_burst_size(burst);
  };
  const std::string shaper1 = U64(10 * 125000) + U64(20 * 125000) + U64(1000);
  const std::string shaper3 = U64(8 * 125) + U64(8 * 125) + U64(64);
  const Case cases[] = {
      {"shapers 1 and 3",
       [&](auto& q) {
         shaper(q, 1, 10, 20, 1000);
         shaper(q, 3, 8, std::nullopt, 64);
       },
       1, true, OPERATION_UPDATE,
       Props{{62, shaper1}, {63, ""}, {61, shaper3}, {3, ""}, {181, B({2, 0, 0, 0})}}},
      {"marking only",
       [](auto& q) {
         q.set_class_of_service(5);
         q.set_dscp_trusted(false);
         q.set_dscp(10);
       },
       1, true, OPERATION_UPDATE, Props{{62, ""}, {63, ""}, {61, ""}, {3, B({0, 10, 5, 0})}, {181, B({3, 0, 0, 0})}}},
      {"legacy shaper and a type-2 entry",
       [&](auto& q) {
         q.mutable_legacy_shaper()->set_average_bandwidth(10);
         q.mutable_legacy_shaper()->set_burst_size(1000);
         shaper(q, 2, 10, 20, 1000);
       },
       1, true, OPERATION_UPDATE,
       Props{{62, U64(10 * 125000) + U64(10 * 125000) + U64(1000)},
             {63, shaper1},
             {61, ""},
             {3, ""},
             {181, B({2, 0, 0, 0})}}},
      {"service-plane switch", [&](auto& q) { shaper(q, 1, 10, 20, 1000); }, 3, true, OPERATION_UPDATE,
       Props{{62, shaper1}, {63, ""}, {61, ""}, {3, ""}, {181, B({0, 0, 0, 0})}}},
      {"switch without type", [&](auto& q) { shaper(q, 1, 10, 20, 1000); }, std::nullopt, true, OPERATION_UPDATE,
       Props{{62, shaper1}, {63, ""}, {61, ""}, {3, ""}, {181, B({0, 0, 0, 0})}}},
      {"port without switch", [](auto&) {}, 1, false, OPERATION_UPDATE,
       Props{{62, ""}, {63, ""}, {61, ""}, {3, ""}, {181, B({0, 0, 0, 0})}}},
      {"COS 8", [](auto& q) { q.set_class_of_service(8); }, 1, true, OPERATION_UPDATE, std::nullopt},
      {"same shaper type twice",
       [&](auto& q) {
         shaper(q, 1, 10, 20, 1000);
         shaper(q, 1, 10, 20, 1000);
       },
       1, true, OPERATION_UPDATE, std::nullopt},
      {"delete ignores an invalid content", [](auto& q) { q.set_class_of_service(8); }, 1, true, OPERATION_DELETE,
       Props{{62, ""}, {63, ""}, {61, ""}, {3, ""}, {181, B({3, 0, 0, 0})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.clear();
    if (c.withSwitch) PutSwitchType(c.lsType);
    db::LogSwitchPortConfigMsg m;
    c.fill(*m.mutable_qos());
    QVSEntityUpdate u;
    const bool sent = Run(54, c.op, m, u);
    ASSERT_EQ(sent, c.want.has_value());
    if (!sent) continue;
    EXPECT_EQ(u.entityType, 1u);
    EXPECT_EQ(u.op, c.op == OPERATION_DELETE ? 2 : 1);
    EXPECT_EQ(Of(u), *c.want);
  }
  QVSEntityUpdate empty;
  EXPECT_FALSE(Run(54, OPERATION_UPDATE, std::string(), empty));
  EXPECT_TRUE(log_.Contains("QoS Config is required for this request"));
}

TEST_F(PortFeatureHandlersTest, RealtimeProperties) {
  struct Case {
    const char* name;
    PropertyType type;
    std::function<void(db::LogSwitchPortConfigMsg&)> fill;
    Operation op;
    std::optional<std::pair<uint8_t, Props>> want;  // KCP operation and properties
  };
  const Case cases[] = {
      {"PROFINET on",
       64,
       [](auto& m) {
         auto* p = m.mutable_realtime_profinet();
         p->set_enabled(true);
         p->set_keep_vlan_priority(true);
         p->add_dcp_multicast_macs(0x010ecf000000ULL);
         p->add_dcp_multicast_macs(0x010ecf000001ULL);
       },
       OPERATION_UPDATE,
       std::pair<uint8_t, Props>{
           1, {{361, T("true")}, {362, T("true")}, {363, B({2, 1, 0x0e, 0xcf, 0, 0, 0, 1, 0x0e, 0xcf, 0, 0, 1})}}}},
      {"PROFINET delete", 64, [](auto& m) { m.mutable_realtime_profinet()->set_enabled(true); }, OPERATION_DELETE,
       std::pair<uint8_t, Props>{2, {{361, ""}, {362, ""}, {363, ""}}}},
      {"PROFINET with 26 addresses", 64,
       [](auto& m) {
         m.mutable_realtime_profinet()->set_enabled(true);
         for (int i = 0; i < 26; ++i) m.mutable_realtime_profinet()->add_dcp_multicast_macs(i);
       },
       OPERATION_UPDATE, std::nullopt},
      {"latency on", 65,
       [](auto& m) {
         auto* l = m.mutable_realtime_latency();
         l->set_enabled(true);
         l->set_interval_ms(500);
         l->set_flags(3);
       },
       OPERATION_UPDATE, std::pair<uint8_t, Props>{1, {{365, B({0xf4, 0x01, 0, 0, 3})}}}},
      {"latency off", 65, [](auto& m) { m.mutable_realtime_latency()->set_enabled(false); }, OPERATION_UPDATE,
       std::pair<uint8_t, Props>{2, {{365, ""}}}},
      {"latency value wider than 16 bits", 65,
       [](auto& m) {
         m.mutable_realtime_latency()->set_enabled(true);
         m.mutable_realtime_latency()->set_interval_ms(70000);
       },
       OPERATION_UPDATE, std::nullopt},
      {"PRP delete of an enabled PRP", 66, [](auto& m) { m.mutable_realtime_prp()->set_enabled(true); },
       OPERATION_DELETE, std::pair<uint8_t, Props>{2, {{364, T("true")}}}},
      {"PRP without its part", 66, [](auto&) {}, OPERATION_UPDATE, std::pair<uint8_t, Props>{1, {{364, T("false")}}}},
      {"unsupported operation", 66, [](auto&) {}, static_cast<Operation>(7), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::LogSwitchPortConfigMsg m;
    c.fill(m);
    QVSEntityUpdate u;
    const bool sent = Run(c.type, c.op, m, u);
    ASSERT_EQ(sent, c.want.has_value());
    if (!sent) continue;
    EXPECT_EQ(u.entityType, 1u);
    EXPECT_EQ(u.op, c.want->first);
    EXPECT_EQ(Of(u), c.want->second);
  }
}

TEST_F(PortFeatureHandlersTest, IpDiscoveryUpdateSendsTheEffectiveConfiguration) {
  db::LogSwitchPortConfigMsg m;
  *m.mutable_ip_discovery() = IpDisc(true, false);
  m.mutable_ip_discovery()->set_profile_precedence(1);

  // No answer of the selection: the port's own configuration.
  QVSEntityUpdate own;
  ASSERT_TRUE(Run(52, OPERATION_UPDATE, m, own));
  EXPECT_EQ(Of(own), (Props{{43, T("true")}, {42, B({1, 0})}}));
  ASSERT_EQ(selections_.size(), 1u);
  EXPECT_EQ(selections_[0].portId, IdBytes(kPort));
  EXPECT_EQ(selections_[0].source, 1u);
  EXPECT_EQ(selections_[0].given.profile_precedence(), 1u) << "the precedence reaches the selection";
  EXPECT_TRUE(log_.Contains("eff_profile (L2MP)"));

  // The profile wins: every complete group of it goes out.
  db::IpDiscoveryConfigMsg profile = IpDisc(false, true);
  profile.set_nd_snooping(true);
  profile.set_dhcpv6_snooping(false);
  profile.set_arp_binding_limit(1);
  profile.set_nd_binding_limit(2);
  profile.set_binding_timeout(0x01020304);
  profile.set_guest_tools_snooping(true);
  profile.set_guest_tools_v6_snooping(true);
  profileWins_ = {2, profile};
  QVSEntityUpdate eff;
  ASSERT_TRUE(Run(52, OPERATION_UPDATE, m, eff));
  EXPECT_EQ(eff.op, 1);
  EXPECT_EQ(Of(eff), (Props{{43, T("true")},
                            {42, B({0, 1})},
                            {44, B({1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1})},
                            {46, B({1, 1})}}));
  EXPECT_TRUE(log_.Contains("eff_profile (UPM)"));

  QVSEntityUpdate other;
  EXPECT_FALSE(Run(52, static_cast<Operation>(7), m, other));
  EXPECT_TRUE(log_.Contains("unsupported operation input"));
}

TEST_F(PortFeatureHandlersTest, IpDiscoveryDeleteFallsBackToTheProfile) {
  db::LogSwitchPortConfigMsg m;
  *m.mutable_ip_discovery() = IpDisc(true, true);
  QVSEntityUpdate none;
  EXPECT_FALSE(Run(52, OPERATION_DELETE, m, none)) << "no profile: the datapath keeps its settings";

  portProfile_.emplace();
  portProfile_->set_profile_type(9);
  QVSEntityUpdate noConfig;
  EXPECT_FALSE(Run(52, OPERATION_DELETE, m, noConfig)) << "a profile without IP-discovery configuration";

  *portProfile_->mutable_ip_discovery_config() = IpDisc(false, true);
  QVSEntityUpdate u;
  ASSERT_TRUE(Run(52, OPERATION_DELETE, m, u));
  EXPECT_EQ(u.op, 1) << "the profile's settings go out as an UPDATE";
  EXPECT_EQ(Of(u), (Props{{43, T("true")}, {42, B({0, 1})}}));
}

TEST_F(PortFeatureHandlersTest, ProfileChangesOfPorts) {
  db::LogSwitchPortConfigMsg own;
  *own.mutable_ip_discovery() = IpDisc(true, false);
  db::ProfileMsg profile;
  profile.set_profile_type(9);
  *profile.mutable_ip_discovery_config() = IpDisc(false, true);

  xal::upm::ProfileUpdate removed;
  removed.entityType = 1;
  removed.entityId = IdBytes(kPort);
  removed.oldProfiles = {profile};

  GlobalLock lock(*GlobalRecursiveMutex());  // as the converter's profile callback holds it
  // Removed without an own configuration: nothing; with one: it goes back.
  HandlePortIpDiscoveryProfiles(d_, {removed}, false);
  EXPECT_TRUE(sent_.empty());
  cache_[{port_, 52}] = own.SerializeAsString();
  HandlePortIpDiscoveryProfiles(d_, {removed}, false);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].op, 1);
  EXPECT_EQ(Of(sent_[0]), (Props{{43, T("true")}, {42, B({1, 0})}}));
  EXPECT_TRUE(selections_.empty());

  // Applied: the selection decides with the profile as given (source 2).
  xal::upm::ProfileUpdate applied = removed;
  applied.oldProfiles.clear();
  applied.profiles = {profile};
  sent_.clear();
  HandlePortIpDiscoveryProfiles(d_, {applied}, true);
  EXPECT_TRUE(sent_.empty()) << "the selection did not answer";
  ASSERT_EQ(selections_.size(), 1u);
  EXPECT_EQ(selections_[0].source, 2u);
  EXPECT_EQ(selections_[0].given.dhcp_snooping(), true);
  profileWins_ = {2, profile.ip_discovery_config()};
  HandlePortIpDiscoveryProfiles(d_, {applied}, false);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Of(sent_[0]), (Props{{43, T("true")}, {42, B({0, 1})}}));
}

TEST_F(PortFeatureHandlersTest, SwitchExtraConfigsForAPort) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const char* rarp = "com.ostrad.port.extraConfig.forward.rarp";
  const char* globalId = "com.ostrad.port.extraConfig.global.id";
  db::LogSwitchConfigMsg ls;
  for (auto [k, v] : {std::pair{rarp, "sw"}, std::pair{globalId, "g"}}) {
    auto* kv = ls.add_extra_configs();
    kv->set_key(k);
    kv->set_value(v);
  }
  const std::string sw = kSwitch.ToString();
  tables_.AddLSPExtraConfig(port_, rarp, "own");
  std::list<KCPProperty> out;
  ASSERT_TRUE(BuildLSExtraConfigForPort(d_, port_, sw, OPERATION_UPDATE, ls, out));
  EXPECT_EQ(test::Flat(out), (Props{{321, T("g")}})) << "the port's own key builds nothing";
  std::string v;
  ASSERT_TRUE(tables_.FindLSExtraConfig(sw, rarp, &v)) << "the switch table follows all the same";
  EXPECT_EQ(v, "sw");

  out.clear();
  ASSERT_TRUE(BuildLSExtraConfigForPort(d_, port_, sw, OPERATION_DELETE, ls, out));
  EXPECT_EQ(test::Flat(out), (Props{{321, ""}}));
  EXPECT_FALSE(tables_.FindLSExtraConfig(sw, rarp, nullptr));
}

}  // namespace
}  // namespace Havlo
