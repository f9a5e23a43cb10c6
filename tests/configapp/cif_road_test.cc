// The container interface road inside one process: a real database server and client, the
// dispatcher with the config and L3 caches, the config app with its container-interface
// configuration, the container interface service, and the datapath simulator's switch module.
// Ports, router ports and VIF states reach the service's cache; the link IP that the service
// gives the channel VIF reaches the datapath as the properties of that VIF's channel port.
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>

#include "lattix/IPManager.h"
#include "lattix/LattixGlobalLock.h"
#include "runtime/GlobalLock.h"
#include "runtime/HostCommand.h"
#include "runtime/Uuid.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/RoadFixture.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime_loops/HostScripts.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
namespace lx = xal::Lattix;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const std::string kLs = "11111111-1111-4111-8111-111111111111";
const std::string kVmPort = "aaaaaaaa-aaaa-4aaa-8aaa-000000000001";
const std::string kCifPort = "aaaaaaaa-aaaa-4aaa-8aaa-000000000002";
const std::string kLinkPort = "aaaaaaaa-aaaa-4aaa-8aaa-000000000003";
const std::string kLrp = "bbbbbbbb-bbbb-4bbb-8bbb-000000000001";

std::string IdBytes(const std::string& text) {
  db::UuidMsg m;
  StringToUuidMsg(text, m);
  return m.SerializeAsString();
}

db::LogSwitchPortConfigMsg Port(const std::string& id) {
  db::LogSwitchPortConfigMsg m;
  StringToUuidMsg(id, *m.mutable_id());
  StringToUuidMsg(kLs, *m.mutable_switch_id());
  return m;
}

db::LogSwitchPortConfigMsg VmPort() {
  db::LogSwitchPortConfigMsg m = Port(kVmPort);
  auto* vif = m.mutable_attachment()->mutable_vif();
  vif->set_vif_id("vm-1");
  vif->set_port_id("7");
  vif->set_vif_type(2);
  auto* kv = m.add_extra_configs();
  kv->set_key("com.ostrad.port.extraConfig.parentVif.lattix");
  kv->set_value("1");
  return m;
}

db::LogSwitchPortConfigMsg CifPort() {
  db::LogSwitchPortConfigMsg m = Port(kCifPort);
  auto* vif = m.mutable_attachment()->mutable_vif();
  vif->set_vif_id("cif-1");
  vif->set_vif_type(3);
  vif->set_parent_vif_id("vm-1");
  vif->set_vlan(10);
  vif->set_app_id("app-1");
  auto* b = m.add_address_bindings();
  b->mutable_mac()->set_mac(0x020000000010);
  b->mutable_ip()->set_ipv4(0x0a000010);
  b->set_prefix_length(24);
  b->set_binding_kind(4);
  return m;
}

db::LogSwitchPortConfigMsg LinkPort() {
  db::LogSwitchPortConfigMsg m = Port(kLinkPort);
  StringToUuidMsg(kLrp, *m.mutable_attachment()->mutable_link()->mutable_link_id());
  return m;
}

db::LogRouterPortConfigMsg RouterPort() {
  db::LogRouterPortConfigMsg m;
  StringToUuidMsg(kLrp, *m.mutable_id());
  auto* s = m.add_subnets();
  s->add_ipv4(0x0a000001);
  s->set_prefix_length(24);
  return m;
}

db::TransportNodeConfigMsg Node(uint32_t type) {
  db::TransportNodeConfigMsg m;
  StringToUuidMsg("cccccccc-cccc-4ccc-8ccc-000000000001", *m.mutable_id());
  m.set_type(type);
  return m;
}

class CifRoadTest : public ::testing::Test {
 protected:
  CifRoadTest() {
    // The host tool that tells the pyxnic's address: port 900 is interface lx0, 169.254.1.1/16.
    WriteScript(road_.sim.root(), "/bin/tessctl",
                "if [ \"$5\" = list ]; then echo '[{\"Name\":\"lx0\",\"QSW Port\":\"900\"}]'; exit 0; fi\n"
                "echo '[{\"IPv4 Address\":\"169.254.1.1\",\"IPv4 Netmask\":\"255.255.0.0\"}]'\n");
  }
  bool Entry(const std::string& lsp, lx::CIFConfigEntry* out) {
    return Parts().Cache()->QueryByLspId(IdBytes(lsp), out);
  }
  uint32_t Lip(const std::string& vif) {
    lx::LattixLock lock(lx::LattixGlobalLock());
    lx::IPManager* m = Parts().RootChannel()->GetIPManager();
    uint32_t lip = 0;
    if (m) m->QueryLipByVif(vif, &lip);
    return lip;
  }
  template <class F>
  static bool Until(F f) {
    return CairnDbTestServer::WaitFor(f, std::chrono::seconds(20));
  }

  lx::LattixServiceTestPeer Parts() { return lx::LattixServiceTestPeer(*road_.lattix); }
  ConfigAppRoad road_{ConfigAppRoad::Options{.containers = true}};
};

TEST_F(CifRoadTest, DatabaseFillsTheServiceCacheAndTheLinkIpReachesTheDatapath) {
  ASSERT_TRUE(road_.Configure("vif lattixPyxnic-1 900 hs-1"));
  ASSERT_TRUE(road_.Configure("vif vm-1 7 hs-1"));
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(VmPort()).Put(CifPort()).Put(LinkPort()).Put(RouterPort())).ok());
  // Nothing reaches the service before the transport node turns the channel on.
  ASSERT_TRUE(road_.WaitForState("port 7"));
  EXPECT_EQ(lx::CacheCIFConfigTableTestPeer(*Parts().Cache()).EntryCount(), 0u);

  ASSERT_TRUE(road_.db.Put(Node(1)).ok());
  lx::CIFConfigEntry e;
  ASSERT_TRUE(Until([&] { return Entry(kLinkPort, &e) && e.gateway.has_ipv4(); }));
  EXPECT_EQ(e.lrpId, IdBytes(kLrp));
  EXPECT_EQ(e.gateway.ipv4(), 0x0a000001u);
  EXPECT_EQ(e.lsId, IdBytes(kLs));
  ASSERT_TRUE(Entry(kCifPort, &e));
  EXPECT_EQ(e.type, lx::kEntryChildCif);
  EXPECT_EQ(e.vifId, "vm-1");
  EXPECT_EQ(e.appId, "app-1");
  EXPECT_EQ(e.vlan, 10u);
  EXPECT_EQ(e.ip.ipv4(), 0x0a000010u);
  EXPECT_EQ(e.ip.prefix_length(), 24u);
  ASSERT_TRUE(Entry(kVmPort, &e));
  EXPECT_EQ(e.type, lx::kEntryParentVif);
  EXPECT_EQ(e.lattixEnable, "1");

  // The three facts of vm-1 are known: it gets the first address of the pyxnic's pool.
  ASSERT_TRUE(Until([&] { return Lip("vm-1") == 0xA9FE010A; }));
  // The datapath makes the VIF's channel port; the port gets the channel's address and the LIP.
  ASSERT_TRUE(road_.Configure("vif lx-vm-1 lx-" + kVmPort + " hs-1"));
  ASSERT_TRUE(Until([&] { return road_.PortProperties("lx-" + kVmPort).count(161) != 0; })) << road_.State();
  EXPECT_EQ(road_.PortProperties("lx-" + kVmPort)[161], "channel 169.254.1.0 peer 169.254.1.10 guest");
  EXPECT_EQ(road_.PortProperties("900")[161], "channel 169.254.1.1 peer 169.254.1.1") << road_.State();

  // A deleted port leaves the cache; the VIF's disconnection releases its LIP.
  ASSERT_TRUE(road_.db.Delete(CifPort()).ok());
  ASSERT_TRUE(Until([&] { return !Entry(kCifPort, &e); }));
  ASSERT_TRUE(road_.Configure("disconnect vm-1"));
  ASSERT_TRUE(Until([&] { return Lip("vm-1") == 0; }));

  // The transport node goes: the channel is off and its implementations are gone.
  ASSERT_TRUE(road_.db.Delete(Node(1)).ok());
  ASSERT_TRUE(Until([&] { return Parts().RootChannel()->GetNodeType() == 0; }));
}

TEST_F(CifRoadTest, TransportNodeOfType7TurnsTheChannelOnAndType2DoesNot) {
  ASSERT_TRUE(road_.db.Put(Node(2)).ok());
  ASSERT_TRUE(road_.db.Put(VmPort()).ok());
  ASSERT_TRUE(Until([&] {
    GlobalLock lock(*GlobalRecursiveMutex());
    std::string value;
    db::UuidMsg id;
    StringToUuidMsg(kVmPort, id);
    return road_.table->GetPropertyValue(id, 51, &value);
  }));
  EXPECT_EQ(Parts().RootChannel()->GetNodeType(), 0u);
  ASSERT_TRUE(road_.db.Put(Node(7)).ok());
  ASSERT_TRUE(Until([&] { return Parts().RootChannel()->GetNodeType() == 1; }));
  lx::CIFConfigEntry e;
  ASSERT_TRUE(Until([&] { return Entry(kVmPort, &e); }));
}

}  // namespace
}  // namespace Havlo::test
