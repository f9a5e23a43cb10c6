// Discovered bindings end as VIF_STATE objects in a real database: IP discovery's runtime
// records go through the database client's write path to the in-process server.
#include <gtest/gtest.h>

#include <cstring>

#include "cairndb/CairndbClient.h"
#include "configapp/ipdisc/IpDiscovery.h"
#include "tests/ipdiscovery/FakeHost.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;

// The runtime half's writer, reduced to what VIF_STATE records need: the binding property puts
// the whole object, the object record creates or deletes it.
db::ModifyRequestMsg ToWrite(const CairnDBUpdateMsg& r) {
  db::ModifyRequestMsg req;
  db::VifStateMsg key;
  key.set_id(r.objectId);
  if (r.propertyType == 0 && r.operation == OPERATION_DELETE) {
    auto* del = req.add_modify()->mutable_delete_msg()->mutable_object();
    del->set_object_type(r.objectType);
    del->set_key(key.SerializeAsString());
  } else {
    auto* put = req.add_modify()->mutable_put_msg()->mutable_object();
    put->set_object_type(r.objectType);
    put->set_object_body(r.propertyType == 0 ? key.SerializeAsString() : r.propertyValue);
  }
  return req;
}

std::vector<uint8_t> Tlv(uint16_t vlan, uint8_t method, uint64_t ts) {
  std::vector<uint8_t> t = {0x00, 0x40, 0x00, 38, 1, 192, 168, 10, 7};
  t.resize(4 + 17, 0);
  for (uint8_t b : {0x00, 0x50, 0x56, 0x01, 0x02, 0x03}) t.push_back(b);
  t.push_back(uint8_t(vlan >> 8));
  t.push_back(uint8_t(vlan));
  t.push_back(method);
  uint8_t raw[8];
  std::memcpy(raw, &ts, 8);
  t.insert(t.end(), raw, raw + 8);
  return t;
}

TEST(VifStateDatabase, DiscoveredBindingsReachTheDatabaseAsVifStateObjects) {
  test::LogCapture log;
  test::ThreadingForTest threads(1, 8);
  CairnDbTestServer server;
  CairndbClientSettings settings;
  settings.port = server.Port();
  // Intrusively counted: the writer loop holds the client too.
  boost::intrusive_ptr<CairndbClient> client(
      new CairndbClient(boost::shared_ptr<DispatchQueue>(new DispatchQueue()), settings, nullptr));
  client->Start();

  test::FakeIpDiscoveryHost host;
  host.ports = {{"vif-vm", "ls", "sw1", "p1", "lsp1", 0}, {"vif-c", "ls", "sw1", "p2", "lsp2", 3}};
  host.onRuntimeWrite = [&](const std::list<CairnDBUpdateMsg>& records) {
    std::list<db::ModifyRequestMsg> writes;
    for (const auto& r : records) writes.push_back(ToWrite(r));
    client->WriteMessageList(writes);
  };
  boost::intrusive_ptr<IpDiscovery> disc(new IpDiscovery(&host));
  disc->ProcessIpDiscList({{"vif-vm", {Tlv(100, 0x20, 1700000000123ull)}, OPERATION_UPDATE},
                           {"vif-c", {Tlv(4094, 0x02, 42)}, OPERATION_UPDATE}},
                          false);

  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return server.List<db::VifStateMsg>().size() == 2; }));
  db::VifStateMsg key;
  key.set_id("vif-vm");
  const auto vm = server.Get(key);
  ASSERT_TRUE(vm);
  ASSERT_EQ(vm->discovered_bindings_size(), 1);
  const auto& b = vm->discovered_bindings(0);
  EXPECT_EQ(b.ip().ipv4(), 0xC0A80A07u);
  EXPECT_EQ(b.mac().mac(), 0x005056010203u);
  EXPECT_EQ(b.vlan(), 100u);  // not 25600: the datapath writes it big-endian
  EXPECT_EQ(b.discovery_method(), 4u);
  EXPECT_EQ(b.timestamp(), 1700000000123ull);
  EXPECT_FALSE(vm->has_vif_kind());
  key.set_id("vif-c");
  const auto container = server.Get(key);
  ASSERT_TRUE(container);
  EXPECT_EQ(container->vif_kind(), 3u);
  ASSERT_EQ(container->discovered_bindings_size(), 1);
  EXPECT_EQ(container->discovered_bindings(0).vlan(), 4094u);
  EXPECT_EQ(container->discovered_bindings(0).discovery_method(), 2u);

  // The container VIF loses its bindings: its VIF_STATE object goes.
  disc->ProcessIpDiscList({{"vif-c", {Tlv(0, 0, 0)}, OPERATION_DELETE}}, false);
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return server.List<db::VifStateMsg>().size() == 1; }));
  EXPECT_FALSE(server.Get(key));

  client->StopWriter();
  client.reset();
}

}  // namespace
}  // namespace Havlo
