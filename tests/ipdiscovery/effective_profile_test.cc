// The effective IP-discovery configuration of a port: its own (LSP_IP_DISCOVERY) against the
// profile that the profile-update service applies to it.
#include <gtest/gtest.h>

#include "configapp/ipdisc/IpDiscovery.h"
#include "platform/upm/UPMService.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "tests/ipdiscovery/FakeHost.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;

// A configuration told apart by its ARP binding limit, with a profile precedence or none.
db::IpDiscoveryConfigMsg Config(uint32_t limit, std::optional<uint32_t> precedence = std::nullopt) {
  db::IpDiscoveryConfigMsg m;
  m.set_arp_snooping(true);
  m.set_arp_binding_limit(limit);
  // An unset precedence and a precedence of 0 are different inputs: a null argument leaves the
  // field absent, while 0 is written and reads back as present.
  if (precedence) m.set_profile_precedence(*precedence);
  return m;
}

// Each row plays both sides of one selection: `given` goes in as the argument and `stored` is put
// where the lookup finds it, so `source` decides which store is filled. A null `stored` means
// nothing is stored at all, which differs from a stored profile that carries no configuration.
struct Case {
  const char* name;
  uint32_t source;                                  // 1 the port's own is given, 2 the profile's
  std::optional<db::IpDiscoveryConfigMsg> given;    // what the caller hands in
  std::optional<db::IpDiscoveryConfigMsg> stored;   // the other side, as the lookup finds it
  bool storedProfileHasConfig = true;               // source 1: the profile carries a configuration
  bool result;
  uint32_t chosen;
  uint32_t effectiveLimit;                          // 0: *effective left untouched
};

class EffectiveProfile : public ::testing::TestWithParam<Case> {
 protected:
  EffectiveProfile() {
    db::UuidMsg id;
    // The id is kept as serialized message bytes, not as text, because the same bytes serve as the
    // host's key, the published entity id and the argument of the selection, and all three have to
    // match.
    StringToUuidMsg("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", id);
    port_ = id.SerializeAsString();
  }
  void StorePortConfig(const db::IpDiscoveryConfigMsg& cfg) {
    db::LogSwitchPortConfigMsg m;
    *m.mutable_ip_discovery() = cfg;
    host_.desired[{2, port_, 52}] = m.SerializeAsString();
  }
  // A null cfg still publishes a profile of type 9, only without its configuration field. The
  // port's own configuration then stands, as in PortGivenProfileWithoutConfig (limit 10, chosen
  // 1).
  void StoreProfile(const std::optional<db::IpDiscoveryConfigMsg>& cfg) {
    db::ProfileMsg p;
    p.set_profile_type(9);
    if (cfg) *p.mutable_ip_discovery_config() = *cfg;
    xal::upm::ProfileUpdate u;
    u.entityType = xal::upm::kEntityLogicalSwitchPort;
    u.entityId = port_;
    u.profileType = 9;
    u.profiles = {p};
    upm_->Publish({u}, false);
  }

  std::string port_;
  test::FakeIpDiscoveryHost host_;
  boost::shared_ptr<xal::upm::UPMService> upm_{new xal::upm::UPMService(nullptr)};
};

TEST_P(EffectiveProfile, ChoosesAsThePrecedenceSays) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const Case& c = GetParam();
  if (c.source == 1) {
    if (c.stored) StoreProfile(c.storedProfileHasConfig ? c.stored : std::nullopt);
  } else if (c.stored) {
    StorePortConfig(*c.stored);
  }
  boost::intrusive_ptr<IpDiscovery> disc(new IpDiscovery(&host_, upm_));
  // Both outputs start from recognisable values, limit 0 and chosen 99. In
  // ProfileGivenPortWithoutProperty the call returns false and chosen must come back as 0, so it
  // is written on failure too, while the limit stays 0.
  db::IpDiscoveryConfigMsg effective = Config(0);
  uint32_t chosen = 99;
  EXPECT_EQ(disc->SelectEffectiveProfile(port_, c.source, c.given.value_or(db::IpDiscoveryConfigMsg()), &effective,
                                         &chosen),
            c.result);
  EXPECT_EQ(chosen, c.chosen);
  EXPECT_EQ(effective.arp_binding_limit(), c.effectiveLimit);
}

// Port configurations carry limits 10 (precedence set), 11 (precedence 0), 12 (none); profiles 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, EffectiveProfile,
    ::testing::Values(
        Case{"PortGivenPrecedenceAndProfile", 1, Config(10, 1), Config(20), true, true, 2, 20},
        Case{"PortGivenPrecedenceZero", 1, Config(11, 0), Config(20), true, true, 1, 11},
        Case{"PortGivenNoPrecedenceField", 1, Config(12), Config(20), true, true, 1, 12},
        Case{"PortGivenPrecedenceNoProfile", 1, Config(10, 1), std::nullopt, true, true, 1, 10},
        Case{"PortGivenProfileWithoutConfig", 1, Config(10, 1), Config(20), false, true, 1, 10},
        Case{"ProfileGivenPortPrecedence", 2, Config(20), Config(10, 1), true, true, 2, 20},
        Case{"ProfileGivenPortPrecedenceZero", 2, Config(20), Config(11, 0), true, true, 1, 11},
        Case{"ProfileGivenPortWithoutPrecedence", 2, Config(20), Config(12), true, true, 1, 12},
        Case{"ProfileGivenPortWithoutProperty", 2, Config(20), std::nullopt, true, false, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(EffectiveProfileLookup, APortPropertyWithoutConfigurationIsTheDefaultOne) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  test::FakeIpDiscoveryHost host;
  host.desired[{2, "port", 52}] = db::LogSwitchPortConfigMsg().SerializeAsString();
  boost::intrusive_ptr<IpDiscovery> disc(new IpDiscovery(&host));  // no profile-update service
  // Limit 7 marks the output: after success the field must be absent, which shows that the message
  // is replaced and not merged into what the caller had.
  db::IpDiscoveryConfigMsg effective = Config(7);
  uint32_t chosen = 99;
  EXPECT_TRUE(disc->SelectEffectiveProfile("port", 2, Config(20), &effective, &chosen));
  EXPECT_EQ(chosen, 1u);
  EXPECT_FALSE(effective.has_arp_binding_limit());

  // The byte 0xff opens a varint that never ends, so protobuf cannot parse it. The selection then
  // fails as if nothing were chosen: chosen drops from 1 to 0 and the caller's limit 7 survives.
  host.desired[{2, "port", 52}] = "\xff";  // not a message
  effective = Config(7);
  EXPECT_FALSE(disc->SelectEffectiveProfile("port", 2, Config(20), &effective, &chosen));
  EXPECT_EQ(chosen, 0u);
  EXPECT_EQ(effective.arp_binding_limit(), 7u);
}

}  // namespace
}  // namespace Havlo
