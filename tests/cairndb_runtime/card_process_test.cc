// The xal-havlo program as a SmartNIC card: it follows its backing in the host's database, and
// once its host switch goes away the process ends with status 0 after its last writes landed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "platform/cairndb/Requests.h"
#include "tests/cairndb_runtime/ClientHarness.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/process/ChildProcess.h"
#include "tools/cairndb/server/Server.h"

namespace Havlo::test {
namespace {

// The card reaches its host's database on port 2480 of the host's management address: the
// server listens there on a loopback address of its own, so that tests side by side never meet.
std::unique_ptr<xal::cairndb::server::Server> StartHostDatabase(std::string& address) {
  std::mt19937 random(static_cast<uint32_t>(::getpid()) ^ std::random_device()());
  for (int attempt = 0; attempt < 20; ++attempt) {
    address = "127." + std::to_string(1 + random() % 254) + "." + std::to_string(random() % 256) + "." +
              std::to_string(1 + random() % 254);
    xal::cairndb::server::ServerOptions options;
    options.address = address;
    options.port = 2480;
    auto server = std::make_unique<xal::cairndb::server::Server>(options);
    if (server->Start().ok()) return server;
  }
  return nullptr;
}

TEST(CardProcess, EndsWithStatusZeroAfterItsLastWritesWhenItsHostSwitchGoes) {
  const std::string program = BinDir() + "/xal-havlo";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built";
  std::string address;
  auto db = StartHostDatabase(address);
  ASSERT_NE(db, nullptr) << "no loopback address with port 2480 free";

  TempRoot root;
  const std::string config = root.WriteFile("/etc/ostrad/xal/xal-havlo.xml", "<config><havlo><apps/></havlo></config>");
  root.WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix/></config>");
  root.WriteFile("/etc/ostrad/smartnic/settings", "persona = 2\nhost_mgmt_ip = " + address +
                                                      "\nmgmt_ip = 127.0.0.2\nsn_uuid.127.0.0.2 = " + kLocalSn + "\n");
  ChildProcess card(program, {program, "-c", config},
                    {{"XAL_ROOT", root.path()}, {"XAL_HEALTH_ENDPOINT", "tcp://127.0.0.1:0"}}, root.path());
  ASSERT_TRUE(card.Started());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return db->ClientCount("sn-havlo") == 1; }, 20s)) << card.Stdout();

  auto put = [&](const db::HostSwitchSmartnicBackingMsg& backing) {
    ASSERT_TRUE(db->Modify({xal::cairndb::PutRequest(backing)}).ok());
  };
  put(Backing("hs-1", kLocalSn, kPeerSn, std::nullopt, 5, false));
  ASSERT_TRUE(card.WaitForOutput("CairndbClient: Change smartnic status from standby to active for switch hs-1"))
      << card.Stdout();

  // A failover, at once followed by the end of the backing: the acknowledgement still lands.
  put(Backing("hs-1", kLocalSn, kPeerSn, kPeerSn, 5, true));
  db::HostSwitchSmartnicBackingMsg key;
  key.set_host_switch_id("hs-1");
  ASSERT_TRUE(db->Modify({xal::cairndb::DeleteRequest(key)}).ok());

  const auto status = card.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "the card did not end\n" << card.Stdout();
  EXPECT_EQ(*status, 0) << card.Stdout() << card.Stderr();
  const auto acks = db->Dump(5, 236);
  ASSERT_EQ(acks.size(), 1u) << card.Stdout();
  db::HavloFailoverAckMsg ack;
  ASSERT_TRUE(ack.ParseFromString(acks[0].object_body()));
  EXPECT_EQ(ShortText(ack), ShortText([] {
              db::HavloFailoverAckMsg a;
              a.mutable_key()->set_host_switch_id("hs-1");
              *a.mutable_key()->mutable_smartnic_id() = UuidOf(kLocalSn);
              *a.mutable_active_smartnic_id() = UuidOf(kLocalSn);
              *a.mutable_standby_smartnic_id() = UuidOf(kPeerSn);
              a.set_vdb_id(5);
              return a;
            }()));
  const std::vector<std::string> records{"Node type is smartnic",
                                         "Register Hvxio smartnic monitor callbacks",
                                         "Change smartnic status from standby to active for switch hs-1",
                                         "Change smartnic status from active to standby for switch hs-1",
                                         "Put failover ACK message with hostswitch id hs-1",
                                         "Unregister vdb id 5",
                                         "Handing the queued cairndb writes over before the process ends",
                                         "process exits with status 0"};
  EXPECT_EQ(NeedlesInOrder(card.Stdout(), records), records);
}

}  // namespace
}  // namespace Havlo::test
