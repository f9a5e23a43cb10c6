// The extra-config and ignore-bindings rows from database values: what they fill, what they send
// at once, and the switch's value taking a removed port pair's place.
#include <gtest/gtest.h>

#include "configapp/propconv/hostswitch/HostSwitchHandlers.h"
#include "runtime/GlobalLock.h"
#include "tests/hostswitch/FakeHandlerDeps.h"
#include "tests/hostswitch/PortExtras.h"
#include "tests/hostswitch/PropTable.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::B;
using test::Props;
using test::T;

class HostSwitchHandlersTest : public ::testing::Test {
 protected:
  HostSwitchHandlersTest() {
    HostSwitchHandlerDeps d;
    d.extraConfigs = &tables_;
    fake_.Fill(d);
    d.buildPortLatency = [this](const std::string& port, const Operation& op, QVSEntityUpdate& out) {
      latency_.emplace_back(port, op);
      out.entities["dp-" + port].props.push_back({281, ""});
      return true;
    };
    for (auto& [type, h] : MakeHostSwitchHandlerRows(d)) rows_[type] = h;
  }
  bool Run(PropertyType type, Operation op, const db::LogSwitchPortConfigMsg& msg, QVSEntityUpdate& out) {
    return rows_.at(type)(port_, op, type, msg.SerializeAsString(), out);
  }
  static Props Of(const QVSEntityUpdate& u, const std::string& entity) { return test::Flat(u.entities.at(entity).props); }

  Uuid port_{1, 2};
  const std::string portText_ = Uuid(1, 2).ToString();
  const std::string entity_ = "dp-" + Uuid(1, 2).ToString();
  ExtraConfigTables tables_;
  test::FakeHandlerDeps fake_;
  std::map<std::pair<std::string, uint32_t>, std::string>& cache_ = fake_.cache;
  std::vector<QVSEntityUpdate>& sent_ = fake_.sent;
  std::vector<std::pair<std::string, Operation>> latency_;
  std::map<PropertyType, HostSwitchTableHandler> rows_;
  test::LogCapture log_;
};

using test::PortExtras;

TEST_F(HostSwitchHandlersTest, IgnoreBindings) {
  db::LogSwitchPortConfigMsg m;
  auto* b = m.add_ignore_bindings();
  b->mutable_ip()->set_ipv4(0x0A000001);
  b->mutable_mac()->set_mac(0x005056aabbccULL);
  QVSEntityUpdate u;
  ASSERT_TRUE(Run(61, OPERATION_UPDATE, m, u));
  EXPECT_EQ(u.entityType, 1u);
  EXPECT_EQ(u.op, 1);
  const std::string entry = B({9, 0, 0, 0, 0, 0, 0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc, 10, 0, 0, 1}) +
                            std::string(12, '\0') + B({32, 0, 0, 0});
  EXPECT_EQ(Of(u, entity_), (Props{{43, T("true")}, {45, B({1, 0, 0, 0}) + entry}}));

  QVSEntityUpdate del;
  ASSERT_TRUE(Run(61, OPERATION_DELETE, m, del));
  EXPECT_EQ(del.op, 2);
  EXPECT_EQ(Of(del, entity_), (Props{{43, T("true")}, {45, B({0, 0, 0, 0})}}));

  QVSEntityUpdate other;
  EXPECT_FALSE(Run(61, static_cast<Operation>(7), m, other));
  EXPECT_TRUE(log_.Contains("Invalid IpDiscovery ignore bindings update"));
}

TEST_F(HostSwitchHandlersTest, ExtraConfigsPortOverSwitch) {
  const char* rarp = "com.ostrad.port.extraConfig.forward.rarp";
  db::LogSwitchPortConfigMsg sw;
  *sw.mutable_switch_id() = db::UuidMsg();
  sw.mutable_switch_id()->set_hi(9);
  sw.mutable_switch_id()->set_lo(9);
  cache_[{portText_, 50}] = sw.SerializeAsString();
  tables_.AddLSExtraConfig(Uuid(9, 9).ToString(), rarp, "switch");

  QVSEntityUpdate u;
  ASSERT_TRUE(Run(60, OPERATION_UPDATE, PortExtras({{rarp, "port"}}), u));
  EXPECT_EQ(Of(u, entity_), (Props{{341, T("port")}}));
  EXPECT_TRUE(sent_.empty());

  QVSEntityUpdate del;
  EXPECT_FALSE(Run(60, OPERATION_DELETE, PortExtras({{rarp, "port"}}), del))
      << "nothing left for the main update";
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].op, 1);
  EXPECT_EQ(Of(sent_[0], entity_), (Props{{341, T("switch")}}));
}

TEST_F(HostSwitchHandlersTest, ServiceInsertionKeyClearsAndRestoresLatency) {
  db::LogSwitchPortConfigMsg pyx;
  pyx.set_is_hvx_pyx(true);
  cache_[{portText_, 62}] = pyx.SerializeAsString();
  QVSEntityUpdate u;
  EXPECT_FALSE(Run(60, OPERATION_UPDATE, PortExtras({{kExtraConfigGvmKey, "1"}}), u))
      << "no property on a pyxnic port";
  ASSERT_EQ(latency_.size(), 1u);
  EXPECT_EQ(latency_[0].second, OPERATION_DELETE);
  EXPECT_TRUE(tables_.FindLSPExtraConfig(portText_, kExtraConfigGvmKey, nullptr));

  QVSEntityUpdate del;
  EXPECT_FALSE(Run(60, OPERATION_DELETE, PortExtras({{kExtraConfigGvmKey, "1"}}), del));
  ASSERT_EQ(latency_.size(), 2u);
  EXPECT_EQ(latency_[1].second, OPERATION_UPDATE);
  EXPECT_EQ(sent_.size(), 2u) << "both latency rebuilds went out";
}

// A pyxnic port's service-insertion keys build nothing wherever they stand among its other keys,
// from its own pairs and from its switch's; on any other port they build their properties.
TEST_F(HostSwitchHandlersTest, PyxnicPortDropsOnlyServiceInsertionKeys) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const char* rarp = "com.ostrad.port.extraConfig.forward.rarp";
  db::LogSwitchPortConfigMsg pyx;
  pyx.set_is_hvx_pyx(true);
  HostSwitchHandlerDeps d;
  d.extraConfigs = &tables_;
  fake_.Fill(d);
  for (const bool pyxnic : {false, true}) {
    if (pyxnic) cache_[{portText_, 62}] = pyx.SerializeAsString();
    for (const bool siFirst : {false, true}) {
      const auto pairs =
          siFirst ? PortExtras({{kExtraConfigSvmKey, "s"}, {rarp, "r"}})
                  : PortExtras({{rarp, "r"}, {kExtraConfigSvmKey, "s"}});
      const Props own = pyxnic ? Props{{341, T("r")}} : siFirst ? Props{{262, T("s")}, {341, T("r")}}
                                                                : Props{{341, T("r")}, {262, T("s")}};
      QVSEntityUpdate u;
      ASSERT_TRUE(Run(60, OPERATION_UPDATE, pairs, u));
      EXPECT_EQ(Of(u, entity_), own) << pyxnic << siFirst;
      tables_ = ExtraConfigTables();
      db::LogSwitchConfigMsg ls;
      *ls.mutable_extra_configs() = pairs.extra_configs();
      std::list<KCPProperty> fromSwitch;
      ASSERT_TRUE(BuildLSExtraConfigForPort(d, portText_, Uuid(9, 9).ToString(), OPERATION_UPDATE, ls, fromSwitch));
      EXPECT_EQ(test::Flat(fromSwitch), own) << pyxnic << siFirst;
      tables_ = ExtraConfigTables();
    }
  }
}

}  // namespace
}  // namespace Havlo
