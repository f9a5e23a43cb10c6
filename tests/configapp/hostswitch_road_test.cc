// Global switch properties on the road inside one process: the hypervisor's global opaque
// configuration put into a real database reaches the switch module as switch property 7.
#include <gtest/gtest.h>

#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/RoadFixture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;

// A QSW Property Update for every host switch (all-zero switch ID) with one property.
std::string QswUpdate(uint8_t op, uint16_t type, const std::string& value) {
  const size_t total = 80 + value.size();
  std::string m(total, '\0');
  auto* p = reinterpret_cast<unsigned char*>(m.data());
  kcp::PutBe16(p, kcp::kMsgUpdate);
  kcp::PutBe16(p + 2, static_cast<uint16_t>(total));
  kcp::PutBe16(p + 5, kcp::kQswPropertyUpdate);
  kcp::PutBe16(p + 7, static_cast<uint16_t>(total - 5));
  p[73] = op;
  kcp::PutBe16(p + 74, static_cast<uint16_t>(total - 9));
  kcp::PutBe16(p + 76, type);
  kcp::PutBe16(p + 78, static_cast<uint16_t>(4 + value.size()));
  m.replace(80, value.size(), value);
  return m;
}

TEST(HostSwitchRoad, GlobalOpaqueKeyFromTheDatabaseReachesTheSwitchModule) {
  ConfigAppRoad road(ConfigAppRoad::Database::kClient);
  ASSERT_TRUE(road.WaitForState(" open, sessions 1")) << road.State();

  db::GlobalConfigMsg global;
  StringToUuidMsg("66666666-6666-4666-8666-666666666666", *global.mutable_id());
  auto* kv = global.mutable_hvx_global_opaque_config()->add_items();
  kv->set_key("com.ostrad.xal.extraConfig.qcldaas.management.clusterMasterIp");
  kv->set_value("10.1.2.3");
  ASSERT_TRUE(road.db.Put(global).ok());

  const std::string want = QswUpdate(kcp::kOpUpdate, 8, std::string("10.1.2.3", 9));
  ASSERT_EQ(want.size(), 89u);
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return road.Sent(want); }));
}

// A transport node put into the database: its decoder, the config cache (and its by-type
// query for the global properties) and the converter turn it into the vtep's pyxnic label and
// the transport switch's forwarding mode.
TEST(HostSwitchRoad, TransportNodeFromTheDatabaseLabelsTheVtepPyxnic) {
  ConfigAppRoad road(ConfigAppRoad::Database::kClient);
  ASSERT_TRUE(road.WaitForState(" open, sessions 1")) << road.State();

  db::TransportNodeConfigMsg tn;
  StringToUuidMsg("55555555-5555-4555-8555-555555555555", *tn.mutable_id());
  auto* ts = tn.add_transport_switches();
  ts->set_host_switch_id("hs-1");
  ts->set_forwarding_mode(3);
  auto* vtep = ts->add_vteps();
  vtep->set_device_name("pyxnic10");
  vtep->set_label(0x01020304);
  ASSERT_TRUE(road.db.Put(tn).ok());

  // Pyxnic Property Update: one entity "pyxnic10" with property 1001 = 01 02 03 04.
  std::string pyxnic(36, '\0');
  auto* p = reinterpret_cast<unsigned char*>(pyxnic.data());
  kcp::PutBe16(p, kcp::kMsgUpdate);
  kcp::PutBe16(p + 2, 36);
  kcp::PutBe16(p + 5, kcp::kPyxnicPropertyUpdate);
  kcp::PutBe16(p + 7, 31);
  p[9] = kcp::kOpUpdate;
  pyxnic.replace(10, 8, "pyxnic10");
  kcp::PutBe16(p + 26, 26);
  kcp::PutBe16(p + 28, 1001);
  kcp::PutBe16(p + 30, 8);
  kcp::PutBe32(p + 32, 0x01020304);
  // The forwarding mode of hs-1.
  std::string mode = QswUpdate(kcp::kOpUpdate, 10, std::string("\0\0\0\3", 4));
  mode.replace(9, 4, "hs-1");
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return road.Sent(pyxnic); }));
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return road.Sent(mode); }));

  // The node goes away: the config cache hands the old value over with the delete, and the
  // label is cleared (empty property 1001, operation DELETE); hs-1 is reset (FULL SYNC, no
  // property).
  db::TransportNodeConfigMsg key;
  *key.mutable_id() = tn.id();
  ASSERT_TRUE(road.db.Delete(key).ok());
  std::string clear = pyxnic.substr(0, 32);
  auto* c = reinterpret_cast<unsigned char*>(clear.data());
  kcp::PutBe16(c + 2, 32);
  kcp::PutBe16(c + 7, 27);
  c[9] = kcp::kOpDelete;
  kcp::PutBe16(c + 26, 22);
  kcp::PutBe16(c + 30, 4);
  std::string reset = QswUpdate(kcp::kOpFullSync, 0, "").substr(0, 76);
  auto* r = reinterpret_cast<unsigned char*>(reset.data());
  kcp::PutBe16(r + 2, 76);
  kcp::PutBe16(r + 7, 71);
  kcp::PutBe16(r + 74, 67);
  reset.replace(9, 4, "hs-1");
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return road.Sent(clear); }));
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return road.Sent(reset); }));
}

}  // namespace
}  // namespace Havlo::test
