// The handler rows of the neighbouring conversion units, bound into the converter by the
// config app: a connecting port carries its switch-security and MAC management properties.
#include <gtest/gtest.h>

#include <algorithm>

#include "cairndb/decoder/ConfigTypes.h"
#include "tests/configapp/AppFixture.h"
#include "tests/support/propconv/QVSPropConvertorTestPeer.h"

namespace Havlo::test {
namespace {

class BoundHandlersTest : public AppFixture {};

TEST_F(BoundHandlersTest, ConnectingPortCarriesSecurityAndMacManagement) {
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  ostrad::xal::cairndb::LogSwitchPortConfigMsg sec;
  sec.mutable_switch_security()->set_bpdu_filter(true);
  table_.Set(kLsp, Prop::LSP_SWITCH_SECURITY, sec);
  ostrad::xal::cairndb::LogSwitchPortConfigMsg mac;
  mac.mutable_mac_management()->set_mac_learning(true);
  table_.Set(kLsp, Prop::LSP_MAC_MANAGEMENT, mac);
  EXPECT_TRUE(QVSPropConvertorTestPeer(*Peer().Convertor()).HasHandler(Prop::LSP_SWITCH_SECURITY));
  EXPECT_TRUE(QVSPropConvertorTestPeer(*Peer().Convertor()).HasHandler(Prop::LSP_EXTRA_CONFIGS));

  OpenSession(false);
  sink_.Clear();
  Deliver(Connected(Vif("vif-1", kLsp)));
  const auto ports = sink_.PortUpdates();
  ASSERT_EQ(ports.size(), 1u);
  std::vector<uint16_t> types;
  for (const auto& [type, value] : ports[0].entities.at(0).second) types.push_back(type);
  for (uint16_t want : {43, 41, 141, 1, 101})
    EXPECT_NE(std::find(types.begin(), types.end(), want), types.end()) << "property " << want;
}

}  // namespace
}  // namespace Havlo::test
