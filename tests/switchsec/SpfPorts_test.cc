// SPF ports: the service-plane switch they are attached to, their configuration and the
// block they get while no switch serves them.
#include "configapp/propconv/switchsec/SpfPorts.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"

namespace Havlo::spf {
namespace {
namespace db = ostrad::xal::cairndb;

// Ids made here all share the high half 7, so the low half alone tells them apart; Find and the
// expectations compare only lo().
db::UuidMsg U(uint64_t lo) {
  db::UuidMsg u;
  u.set_hi(7);
  u.set_lo(lo);
  return u;
}

// An unset type or subtype means the switch lacks that value, which is a different case from
// holding 0.
struct FakeSwitch {
  uint64_t id;
  std::optional<uint32_t> type;
  std::optional<uint32_t> subtype;  // nullopt: no LS_SP_SUBTYPE property
  uint64_t zone;
};

// In-memory environment: a test fills the public fields, then passes the object to the code under
// test. Switches are handed out in vector order, so that order plays the part of the cache order.
class FakeEnv : public ISpfEnv {
 public:
  std::map<std::string, std::vector<uint64_t>> hostZones;
  std::vector<FakeSwitch> switches;
  std::vector<std::string> built;  // BuildLSPropertiesForPort calls "port@switch"
  // What BuildLSPropertiesForPort gives the port; none: the cache holds no property of the switch.
  std::optional<std::list<KCPProperty>> switchProperties = std::list<KCPProperty>{{1, "vni"}};

  bool GetTransportZoneIdsOfHostSwitch(const std::string& hs, std::vector<db::UuidMsg>* zones) override {
    auto it = hostZones.find(hs);
    if (it == hostZones.end()) return false;
    for (auto z : it->second) zones->push_back(U(z));
    return true;
  }
  // Each switch becomes a serialized message, as the real lookup would deliver it; an unset type
  // leaves the field out of the message. An empty switch list returns false, not an empty success.
  bool QueryLogSwitchTypes(std::vector<std::pair<db::UuidMsg, std::string>>* out) override {
    for (const auto& s : switches) {
      db::LogSwitchConfigMsg m;
      if (s.type) m.set_type(*s.type);
      out->push_back({U(s.id), m.SerializeAsString()});
    }
    return !out->empty();
  }
  const FakeSwitch* Find(const db::UuidMsg& id) {
    for (const auto& s : switches) {
      if (s.id == id.lo()) return &s;
    }
    return nullptr;
  }
  bool GetLogSwitchProperty(const db::UuidMsg& id, uint32_t type, std::string* value) override XAL_REQUIRES(processMutex) {
    const auto* s = Find(id);
    // False covers three cases: unknown switch, a property other than 20, and a switch without a
    // subtype.
    if (!s || type != 20 || !s->subtype) return false;
    db::LogSwitchConfigMsg m;
    m.set_sp_subtype(*s->subtype);
    *value = m.SerializeAsString();
    return true;
  }
  bool GetTransportZoneIdOfLogSwitch(const db::UuidMsg& id, db::UuidMsg* zone) override {
    const auto* s = Find(id);
    if (!s) return false;
    *zone = U(s->zone);
    return true;
  }
  bool BuildLSPropertiesForPort(const std::string& port, const db::UuidMsg& sw, uint32_t, QVSEntityUpdate& u) override XAL_REQUIRES(processMutex) {
    // The call is noted before the property check, so built also lists attempts that end in false.
    built.push_back(port + "@" + std::to_string(sw.lo()));
    if (!switchProperties) return false;
    auto& e = u.entities[port].props;
    e.insert(e.end(), switchProperties->begin(), switchProperties->end());
    return true;
  }
  void AppendPortProperties(const std::string& port, const std::list<KCPProperty>& props, QVSEntityUpdate& u) override XAL_REQUIRES(processMutex) {
    auto& e = u.entities[port].props;
    e.insert(e.end(), props.begin(), props.end());
  }
  // Each property goes in behind the entries whose type is not greater, so a sorted list stays
  // sorted and equal types keep their order of arrival. With 1 and 202 present, 141 lands between
  // them; a plain append would put it last.
  void MergePortProperties(const std::string& port, std::list<KCPProperty>& props, QVSEntityUpdate& u) override XAL_REQUIRES(processMutex) {
    auto& e = u.entities[port].props;
    for (auto& p : props) {
      auto at = e.begin();
      while (at != e.end() && at->type <= p.type) ++at;
      e.insert(at, std::move(p));
    }
    // The values were moved out above, so the emptied shells are dropped instead of being left for
    // the caller.
    props.clear();
  }
  void BuildPortBlockUpdate(const std::string& port, const std::string&, QVSEntityUpdate& u) override XAL_REQUIRES(processMutex) {
    // The length 6 keeps the closing NUL as part of the value.
    u.entities[port].props.push_back({101, std::string("false\0", 6)});
  }
};

struct ChoiceCase {
  const char* name;
  std::vector<FakeSwitch> switches;
  // nullopt means that no switch may be found.
  std::optional<uint64_t> chosen;
};
// Makes gtest show the case name in its output instead of the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class SwitchChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SwitchChoice, FirstServicePlaneSwitchInAZoneOfTheHostSwitch) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  FakeEnv env;
  env.hostZones["hs-1"] = {100, 200};
  env.switches = GetParam().switches;
  db::UuidMsg out;
  const bool found = GetLogSwitchForSpfPort(env, "hs-1", &out);
  ASSERT_EQ(found, GetParam().chosen.has_value());
  if (found) {
    EXPECT_EQ(out.lo(), *GetParam().chosen);
  }
}

// Each switch reads id, type, subtype, zone, and the host switch has zones 100 and 200. In the
// first case switch 5 wins over switch 4 although its id is higher and its zone comes second, so
// only the listing order decides. A chosen switch has type 3, a zone of the host switch and a
// subtype other than 1, where an absent subtype also passes.
const ChoiceCase kChoices[] = {
    {"two_in_zones_first_in_cache_order_wins", {{5, 3, 2, 200}, {4, 3, 2, 100}}, 5},
    {"subtype_1_never", {{5, 3, 1, 100}}, std::nullopt},
    {"subtype_absent_is_chosen", {{5, 3, 1, 100}, {6, 3, std::nullopt, 100}}, 6},
    {"other_type_or_no_type", {{5, 1, 2, 100}, {6, std::nullopt, 2, 100}}, std::nullopt},
    {"zone_of_another_host_switch", {{5, 3, 2, 300}}, std::nullopt},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchChoice, ::testing::ValuesIn(kChoices),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SpfPorts, RecordIsAttachedWhenASwitchServesIt) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  FakeEnv env;
  env.hostZones["hs-1"] = {100};
  env.switches = {{5, 3, 2, 100}};
  LogSwitchPortInfo r = MakeSpfPortRecord(env, "spfPort-1", "hs-1", "vif-1", 1);
  EXPECT_EQ(r.lswitchID, Uuid(U(5)).ToString());
  EXPECT_EQ(r.portID, "spfPort-1");
  EXPECT_EQ(r.lspID, "");
  EXPECT_EQ(r.hostSwitchID, "hs-1");
  EXPECT_EQ(r.vifID, "vif-1");
  // hs-9 has no entry in hostZones, so the zone lookup fails and the record comes back with an
  // empty switch id.
  EXPECT_EQ(MakeSpfPortRecord(env, "spfPort-2", "hs-9", "vif-2", 1).lswitchID, "");
}

TEST(SpfPorts, ConfigurationCarriesSwitchPropertiesMacManagementAndBlockState) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  FakeEnv env;
  env.hostZones["hs-1"] = {100};
  env.switches = {{5, 3, std::nullopt, 100}};
  QVSEntityUpdate u;
  EXPECT_TRUE(BuildConfigMsgForSPFPort(env, 1, "hs-1", "spfPort-1", u));
  EXPECT_EQ(u.op, kcp::kOpUpdate);
  const auto& props = u.entities.at("spfPort-1").props;
  // Type 1 comes from the fake switch, 141 is the MAC management record and 101 is the block state
  // from BuildPortBlockUpdate.
  ASSERT_EQ(props.size(), 3u);
  auto it = props.begin();
  EXPECT_EQ(it->type, 1);
  ++it;
  EXPECT_EQ(it->type, 141);
  // The explicit length 11 is needed because a plain C string would end at the first zero byte,
  // after three bytes. The bytes are three flags of 1, then 4096 and 0 as little-endian 32-bit
  // numbers.
  EXPECT_EQ(it->value, std::string("\x01\x01\x01\x00\x10\x00\x00\x00\x00\x00\x00", 11));
  ++it;
  EXPECT_EQ(it->type, 101);
  EXPECT_EQ(env.built, std::vector<std::string>{"spfPort-1@5"});
}

TEST(SpfPorts, MacManagementTakesItsPlaceAmongTheSwitchProperties) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  FakeEnv env;
  env.hostZones["hs-1"] = {100};
  env.switches = {{5, 3, std::nullopt, 100}};
  env.switchProperties = std::list<KCPProperty>{{1, "vni"}, {202, "teaming"}};
  QVSEntityUpdate u;
  EXPECT_TRUE(BuildConfigMsgForSPFPort(env, 1, "hs-1", "spfPort-1", u));
  std::vector<uint16_t> types;
  for (const auto& p : u.entities.at("spfPort-1").props) types.push_back(p.type);
  // 141 is merged by type between 1 and 202, while the block state 101 is added at the end, so the
  // whole list is not sorted.
  EXPECT_EQ(types, (std::vector<uint16_t>{1, 141, 202, 101}));
}

TEST(SpfPorts, ASwitchWithoutPropertiesInTheCacheGivesNoConfigurationAndTheResyncBlocks) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  FakeEnv env;
  env.hostZones["hs-1"] = {100};
  env.switches = {{5, 3, std::nullopt, 100}};
  // No value makes BuildLSPropertiesForPort return false; an empty list would still count as
  // success.
  env.switchProperties.reset();
  QVSEntityUpdate config;
  EXPECT_FALSE(BuildConfigMsgForSPFPort(env, 1, "hs-1", "spfPort-1", config));
  // The resync gets a fresh update, so nothing from the failed configuration can count towards its
  // single property.
  QVSEntityUpdate resync;
  EXPECT_TRUE(BuildSpfPortResync(env, 1, "hs-1", "spfPort-1", resync));
  EXPECT_EQ(resync.op, kcp::kOpFullSync);
  ASSERT_EQ(resync.entities.size(), 1u);
  const auto& props = resync.entities.at("spfPort-1").props;
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props.front().type, kPropBlock);
  EXPECT_EQ(props.front().value, std::string("true\0", 5));
}

TEST(SpfPorts, ResyncWithoutSwitchSendsOnlyTheBlockAsFullSync) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  FakeEnv env;
  env.hostZones["hs-1"] = {100};
  QVSEntityUpdate u;
  EXPECT_TRUE(BuildSpfPortResync(env, 1, "hs-1", "spfPort-1", u));
  EXPECT_EQ(u.op, kcp::kOpFullSync);
  EXPECT_EQ(u.entityType, 1u);
  ASSERT_EQ(u.entities.size(), 1u);
  const auto& props = u.entities.at("spfPort-1").props;
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props.front().type, kPropBlock);
  EXPECT_EQ(props.front().value, std::string("true\0", 5));
  // With no switch to attach to, the switch properties are not even asked for.
  EXPECT_TRUE(env.built.empty());
}

TEST(SpfPorts, MacManagementDeleteIsEmptyWithDeleteOperation) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  FakeEnv env;
  QVSEntityUpdate u;
  // Operation 2 is the delete. The environment has no switches or zones here, so the delete works
  // without finding a switch. The property itself stays in the update with an empty value.
  BuildSpfPortMacMgmt(env, "spfPort-1", 2, u);
  EXPECT_EQ(u.op, kcp::kOpDelete);
  ASSERT_EQ(u.entities.at("spfPort-1").props.size(), 1u);
  EXPECT_EQ(u.entities.at("spfPort-1").props.front().value, "");
}

}  // namespace
}  // namespace Havlo::spf
