// The road of a switch-port change inside one process: a real database server, the database
// client with the real decoders, the dispatcher, the config cache, the config app with its
// channel, and the datapath simulator's switch module answering on that channel.
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>
#include <cstdio>

#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/GlobalLock.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"
#include "tests/support/configapp/RoadFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const std::string kLsText = "11111111-1111-4111-8111-111111111111";
const std::string kLspText = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

db::LogSwitchConfigMsg Switch(uint32_t vni, bool up) {
  db::LogSwitchConfigMsg m;
  StringToUuidMsg(kLsText, *m.mutable_id());
  m.set_vni(vni);
  m.set_admin_state_up(up);
  m.set_replication_mode(2);
  return m;
}

db::LogSwitchPortConfigMsg Port(bool up) {
  db::LogSwitchPortConfigMsg m;
  StringToUuidMsg(kLspText, *m.mutable_id());
  StringToUuidMsg(kLsText, *m.mutable_switch_id());
  m.mutable_attachment()->mutable_vif()->set_vif_id("vif-1");
  m.set_admin_state_up(up);
  return m;
}

class RoadTest : public ::testing::Test {
 protected:
  bool HasRuntime(const std::string& id, uint32_t property) {
    GlobalLock lock(*GlobalRecursiveMutex());
    std::string value;
    return road_.table->GetRuntimePropertyValue(id, property, &value);
  }

  ConfigAppRoad road_{ConfigAppRoad::Options{.statusInterval = std::chrono::milliseconds(30)}};
};

TEST_F(RoadTest, StatusQueriesAreRepeatedAndAnswered) {
  using xal::dpsim::Direction;
  const xal::dpsim::Bytes query = {0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x04};
  ASSERT_TRUE(road_.sim.sim().WaitFor(
      [&](const std::vector<xal::dpsim::Record>& records) {
        int n = 0;
        for (const auto& r : records) n += r.direction == Direction::kFromAgent && r.bytes == query;
        return n >= 2;
      },
      std::chrono::seconds(20)));
}

TEST_F(RoadTest, SwitchAndPortReachTheDatapathAndTheVifComesBack) {
  ASSERT_TRUE(road_.WaitForState("session")) << road_.State();
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(Switch(5001, true)).Put(Port(true))).ok());
  ASSERT_TRUE(road_.Configure("vif vif-1 " + kLspText + " hs-1 mac=02:00:00:00:00:01"));

  // The VIF connects: its port gets the switch's VNI and replication mode, then the unblock.
  ASSERT_TRUE(road_.WaitForState("port vif-1\n  1: vni 5001\n  2: replication 0.0.0.1\n  101: block \"false\""))
      << road_.State();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return HasRuntime("vif-1", 0) && HasRuntime("vif-1", Prop::VIF_MAC); }));

  // A switch change reaches the port; an admin-down port is blocked.
  ASSERT_TRUE(road_.db.Put(Switch(6002, true)).ok());
  ASSERT_TRUE(road_.WaitForState("  1: vni 6002")) << road_.State();
  ASSERT_TRUE(road_.db.Put(Port(false)).ok());
  ASSERT_TRUE(road_.WaitForState("  101: block \"true\"")) << road_.State();
  ASSERT_TRUE(road_.db.Put(Port(true)).ok());
  ASSERT_TRUE(road_.WaitForState("  101: block \"false\"")) << road_.State();

  // The datapath restarts its session: a new one is opened and the port list is resent.
  const uint32_t before = ConfigAppImpl::vifSessionId.load();
  ASSERT_TRUE(road_.Configure("outofsync"));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return ConfigAppImpl::vifSessionId.load() == before + 1; }));
  ASSERT_TRUE(road_.WaitForState("port-list (1): vif-1")) << road_.State();

  // The VIF leaves: the port leaves the port list and the runtime state loses it.
  ASSERT_TRUE(road_.Configure("disconnect vif-1"));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return !HasRuntime("vif-1", 0); }));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    GlobalLock lock(*GlobalRecursiveMutex());
    return ConfigAppImplTestPeer(road_.Impl()).Convertor()->Ports().empty();
  }));
}

// The end of a full sync with the datapath is told in one line, whose counts are what the
// datapath received after the session's Open: the port list, the switches and the port.
TEST(RoadFullSyncTest, EndsWithOneLineOfItsObjectsMessagesAndTime) {
  using xal::dpsim::Direction;
  LogCapture log;
  ConfigAppRoad road;  // no status queries in between
  ASSERT_TRUE(road.WaitForState("session")) << road.State();
  ASSERT_TRUE(road.db.Commit(Transaction().Put(Switch(5001, true)).Put(Port(true))).ok());
  ASSERT_TRUE(road.Configure("vif vif-1 " + kLspText + " hs-1 mac=02:00:00:00:00:01"));
  ASSERT_TRUE(road.WaitForState("  101: block \"false\"")) << road.State();

  log.Clear();
  road.sim.sim().ClearRecords();
  ASSERT_TRUE(road.Configure("outofsync"));
  const std::string prefix = "ConfigApp: full sync with DP sent ";
  ASSERT_TRUE(log.WaitFor(prefix, std::chrono::seconds(20)));
  EXPECT_EQ(log.Count(prefix), 1u);
  std::string line;
  for (const auto& l : log.Lines())
    if (l.find(prefix) != std::string::npos) line = l;
  EXPECT_NE(line.find("level=\"info\""), std::string::npos) << line;
  unsigned long objects = 0, messages = 0, bytes = 0, ms = 0;
  char end = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + line.find(prefix) + prefix.size(), "%lu objects in %lu messages (%lu bytes) in %lu m%c",
                        &objects, &messages, &bytes, &ms, &end),
            5)
      << line;
  // The switch of the global properties and the port.
  EXPECT_EQ(objects, 2u) << line;

  std::vector<xal::dpsim::Record> sent;
  ASSERT_TRUE(road.sim.sim().WaitFor(
      [&](const std::vector<xal::dpsim::Record>& records) {
        sent.clear();
        bool open = false;
        for (const auto& r : records) {
          if (r.direction != Direction::kFromAgent) continue;
          if (open) sent.push_back(r);
          open = open || (r.bytes.size() > 8 && r.bytes[1] == 0x05 && r.bytes[8] == 0x01);  // Session Open
        }
        return sent.size() >= messages;
      },
      std::chrono::seconds(20)));
  size_t total = 0;
  for (size_t i = 0; i < messages; ++i) total += sent[i].bytes.size();
  EXPECT_EQ(total, bytes);
  EXPECT_GE(messages, 3u);  // the port list, the switch properties, the port
}

}  // namespace
}  // namespace Havlo::test
