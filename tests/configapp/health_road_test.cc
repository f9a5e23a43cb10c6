// The database health monitor on the road inside one process: a real database server, the
// database client with its decoders, the dispatcher, the config cache, the config app built as
// start-up builds it (so it owns the monitor) and the simulator's switch module on the
// configuration channel. The monitor runs on a clock the test moves forward; no test waits out
// the 60-second window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "configapp/DaemonHealthMonitor.h"
#include "configapp/KcpReports.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "tests/healthmon/LinkStateBytes.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/DaemonHealthMonitorTestPeer.h"
#include "tests/support/configapp/RoadFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace std::chrono_literals;
using xal::cairndb::testing::CairnDbTestServer;
using xal::dpsim::Direction;

const std::string kSessionText = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
const std::string kOtherSessionText = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

db::CcpSessionMsg Session(const std::string& id, db::CcpSessionMsg::State state, bool inUse = true) {
  db::CcpSessionMsg m;
  StringToUuidMsg(id, *m.mutable_id());
  m.mutable_controller_address()->set_ipv4(0x0a000001);
  m.set_state(state);
  m.set_in_use(inUse);
  return m;
}

db::CcpSessionMsg SessionKey(const std::string& id) {
  db::CcpSessionMsg m;
  StringToUuidMsg(id, *m.mutable_id());
  return m;
}

xal::dpsim::Bytes LinkState(const std::string& text) {
  const std::string m = LinkStateBytes(text);
  return xal::dpsim::Bytes(m.begin(), m.end());
}

// The clock and check interval of every health monitor built while it lives.
class MonitorClock {
 public:
  MonitorClock() {
    DaemonHealthMonitorTestPeer::SetDepsOverride([this](DaemonHealthMonitor::Deps& d) {
      d.now = [this] { return SteadyClock::now() + std::chrono::seconds(offsetSeconds.load()); };
      d.checkInterval = 100ms;
    });
  }
  ~MonitorClock() { DaemonHealthMonitorTestPeer::SetDepsOverride(nullptr); }
  MonitorClock(const MonitorClock&) = delete;
  MonitorClock& operator=(const MonitorClock&) = delete;

  std::atomic<int64_t> offsetSeconds{0};
};

class HealthRoadTest : public ::testing::Test {
 protected:
  // The link state messages that reached the switch module, in order, checked byte for byte.
  std::vector<std::string> LinkStatesAtDatapath() {
    std::vector<std::string> out;
    for (const auto& r : road_.sim.sim().Records("cfg", Direction::kFromAgent)) {
      if (r.bytes == LinkState("up")) out.push_back("up");
      if (r.bytes == LinkState("down")) out.push_back("down");
    }
    return out;
  }
  // The last controller session state the switch module holds ("" before any); a full resync
  // restates it, so only the last one is checked there.
  std::string LastLinkStateAtModule() const {
    const std::string text = road_.State();
    const size_t at = text.find("link-states (");
    if (at == std::string::npos) return "";
    const std::string line = text.substr(at, text.find('\n', at) - at);
    const size_t space = line.rfind(' ');
    return line.back() == ':' ? "" : line.substr(space + 1);
  }
  // The monitor connected and the datapath session open; what the datapath was told so far
  // is kept for Then.
  void WaitForConnectedAndSession() {
    ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb connected", 20s));
    ASSERT_TRUE(road_.WaitForState(" open, sessions 1")) << road_.State();
    before_ = LinkStatesAtDatapath();
  }
  // What the datapath was told by WaitForConnectedAndSession, then `more`.
  std::vector<std::string> Then(std::initializer_list<std::string> more) const {
    std::vector<std::string> v = before_;
    v.insert(v.end(), more);
    return v;
  }
  // The controller session states the agent told the datapath since its last Session Open:
  // switch property 1 of the all-zero switch ID in every Update (alone or within a resync).
  std::vector<std::string> LinkStatesSinceLastOpen() {
    const auto records = road_.sim.sim().Records("cfg", Direction::kFromAgent);
    size_t from = records.size();
    for (size_t i = 0; i < records.size(); ++i) {
      const auto& m = records[i].bytes;
      if (m.size() >= 9 && kcp::GetBe16(m.data()) == kcp::kMsgSessionControl && m[8] == kcp::kSessionOpen) from = i;
    }
    std::vector<std::string> out;
    if (from == records.size()) return out;
    out.push_back("open");
    for (size_t i = from + 1; i < records.size(); ++i) {
      const auto& m = records[i].bytes;
      if (m.size() < 81 || kcp::GetBe16(m.data()) != kcp::kMsgUpdate || kcp::GetBe16(m.data() + 5) != 6 ||
          kcp::GetBe16(m.data() + 76) != 1 || std::any_of(m.begin() + 9, m.begin() + 73, [](uint8_t b) { return b; }))
        continue;
      out.push_back(kcp::FieldText(m.data() + 80, m.size() - 80));
    }
    return out;
  }
  // The datapath restarts: its connection closes and the agent's channel opens a new one.
  void RestartDatapath() {
    const unsigned connections = road_.sim.sim().ConnectionCount("cfg");
    ASSERT_TRUE(road_.sim.sim().Disconnect("cfg"));
    ASSERT_TRUE(road_.sim.sim().WaitForConnection("cfg", connections + 1, 20s));
    ASSERT_TRUE(road_.WaitForState(" open, sessions " + std::to_string(connections + 1))) << road_.State();
  }
  bool WaitForLinkStates(const std::vector<std::string>& expected) {
    return CairnDbTestServer::WaitFor([&] { return LinkStatesAtDatapath() == expected; });
  }

  LogCapture log_;
  MonitorClock clock_;
  ConfigAppRoad road_{ConfigAppRoad::Database::kClient};
  std::vector<std::string> before_;
};

TEST_F(HealthRoadTest, ControllerSessionUpThenDatabaseSilentTellsTheDatapathUpThenDownOnce) {
  ASSERT_NO_FATAL_FAILURE(WaitForConnectedAndSession());
  EXPECT_GE(std::chrono::steady_clock::now() - road_.appStarted, 1s) << "the first check comes a second after start";
  EXPECT_TRUE(road_.app->IsCairndbConnected());
  // Without a controller session the datapath hears nothing up.
  EXPECT_EQ(std::count(before_.begin(), before_.end(), "up"), 0);

  // A session that is not the one in use changes nothing; the one in use, up, brings the link
  // up: an 83-byte Update reaches the switch module.
  ASSERT_EQ(LinkState("up").size(), 83u);
  ASSERT_TRUE(road_.db.Put(Session(kOtherSessionText, db::CcpSessionMsg::UP, false)).ok());
  ASSERT_TRUE(road_.db.Put(Session(kSessionText, db::CcpSessionMsg::UP)).ok());
  ASSERT_TRUE(WaitForLinkStates(Then({"up"}))) << road_.State();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return LastLinkStateAtModule() == "up"; })) << road_.State();

  // The database goes away and nothing is heard for more than 60 s.
  road_.db.Stop();
  clock_.offsetSeconds = 61;
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb echo timeout (60 sec)", 20s));
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb disconnected", 20s));
  ASSERT_TRUE(WaitForLinkStates(Then({"up", "down"}))) << road_.State();
  // Later silent checks log the timeout each time and tell the datapath nothing more.
  const size_t timeouts = log_.Count("cairndb echo timeout (60 sec)");
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return log_.Count("cairndb echo timeout (60 sec)") >= timeouts + 3; }));
  EXPECT_EQ(log_.Count("DaemonHealthMonitor: cairndb disconnected"), 1u);
  EXPECT_EQ(LinkStatesAtDatapath(), Then({"up", "down"}));
  EXPECT_FALSE(road_.app->IsCairndbConnected());
  EXPECT_EQ(LastLinkStateAtModule(), "down") << road_.State();
}

// The session's delete reaches the converter with the id the decoder gave its record (the key
// alone), and the converter matches it with the stored session: the link goes down.
TEST_F(HealthRoadTest, DeleteOfTheSessionInUseTakesTheLinkDown) {
  ASSERT_NO_FATAL_FAILURE(WaitForConnectedAndSession());
  ASSERT_TRUE(road_.db.Put(Session(kOtherSessionText, db::CcpSessionMsg::UP, false)).ok());
  ASSERT_TRUE(road_.db.Put(Session(kSessionText, db::CcpSessionMsg::UP)).ok());
  ASSERT_TRUE(WaitForLinkStates(Then({"up"}))) << road_.State();

  ASSERT_TRUE(road_.db.Delete(SessionKey(kSessionText)).ok());
  ASSERT_TRUE(log_.WaitFor("Decoder: Received CCP_SESSION msg (Operation CLEAR)", 20s));
  ASSERT_TRUE(WaitForLinkStates(Then({"up", "down"}))) << road_.State();
  // The database is still there: the monitor stays connected.
  EXPECT_TRUE(road_.app->IsCairndbConnected());
  EXPECT_EQ(log_.Count("DaemonHealthMonitor: cairndb disconnected"), 0u);
}

// What the datapath was told before it restarted is gone with it: every new connection hears the
// controller session state again, once and after the Session Open, whether or not the config
// cache holds desired entries (the resync carries it then).
TEST_F(HealthRoadTest, EveryNewDatapathConnectionIsToldTheControllerSessionStateOnce) {
  ASSERT_NO_FATAL_FAILURE(WaitForConnectedAndSession());
  // Start-up's "down", sent before the channel was open, reaches the first connection.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    return LinkStatesSinceLastOpen() == std::vector<std::string>{"open", "down"};
  })) << road_.State();
  ASSERT_TRUE(road_.db.Put(Session(kSessionText, db::CcpSessionMsg::UP)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return LastLinkStateAtModule() == "up"; })) << road_.State();

  // An empty config cache: no resync.
  ASSERT_NO_FATAL_FAILURE(RestartDatapath());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return LinkStatesSinceLastOpen().size() >= 2; })) << road_.State();
  EXPECT_EQ(LinkStatesSinceLastOpen(), (std::vector<std::string>{"open", "up"}));
  EXPECT_EQ(LastLinkStateAtModule(), "up");

  // With a switch in the config cache the resync restates it, and nothing else does.
  db::LogSwitchConfigMsg ls;
  StringToUuidMsg("11111111-1111-4111-8111-111111111111", *ls.mutable_id());
  ls.set_vni(5001);
  ASSERT_TRUE(road_.db.Put(ls).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    GlobalLock lock(*GlobalRecursiveMutex());
    uint32_t runtimeBytes = 0, desiredBytes = 0;
    road_.table->GetCacheSize(&runtimeBytes, &desiredBytes);
    return desiredBytes != 0;
  }));
  ASSERT_NO_FATAL_FAILURE(RestartDatapath());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return LinkStatesSinceLastOpen().size() >= 2; })) << road_.State();
  EXPECT_EQ(LinkStatesSinceLastOpen(), (std::vector<std::string>{"open", "up"}));
  EXPECT_EQ(LastLinkStateAtModule(), "up");
}

}  // namespace
}  // namespace Havlo::test
