// The database health monitor on the road inside one process: a real database server, the
// database client with its decoders, the dispatcher, the config cache, the config app built as
// start-up builds it (so it owns the monitor) and the simulator's switch module on the
// configuration channel. The monitor runs on a clock the test moves forward; no test waits out
// the 60-second window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <fstream>
#include <sstream>

#include "cairndb/CairndbClient.h"
#include "configapp/ConfigApp.h"
#include "configapp/DaemonHealthMonitor.h"
#include "runtime/Uuid.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/healthmon/LinkStateBytes.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dpsim/DatapathFixture.h"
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

class HealthRoadTest : public ::testing::Test {
 protected:
  HealthRoadTest() {
    DaemonHealthMonitor::SetDepsOverrideForTesting([this](DaemonHealthMonitor::Deps& d) {
      d.now = [this] { return SteadyClock::now() + std::chrono::seconds(offsetSeconds_.load()); };
      d.checkInterval = 100ms;
    });
    sim_.Serve("cfg", "qvs", "statefile " + StateFile());
    sim_.Serve("swsec", "raw");
    CairndbClientSettings s;
    s.port = db_.Port();
    client_.reset(new CairndbClient(queue_, s, nullptr));
    dispatcher_->RegisterComponent(CONFIGCACHE, table_);
    app_ = ConfigApp::Create(table_.get(), dispatcher_, client_, nullptr, nullptr, nullptr);
    boost::property_tree::ptree cfg;
    cfg.put("pyxlink.path", "cfg");
    cfg.put("features.ipdisc.pyxlink.path", "swsec");
    // Start-up's order: the apps, the database client's monitors, the channels, the dispatcher.
    started_ = std::chrono::steady_clock::now();
    app_->Start(cfg);
    client_->Start();
    app_->StartDPLink();
    dispatcher_->Start();
  }
  ~HealthRoadTest() override {
    client_->Stop();
    app_->Stop();
    client_->StopWriter();
    queue_->Stop();
    dispatcher_->UnregisterComponent(table_);
    app_.reset();
    client_.reset();
    DaemonHealthMonitor::SetDepsOverrideForTesting(nullptr);
  }

  std::string StateFile() const { return sim_.root().Under("/qvs.state"); }
  std::string State() const {
    std::ifstream in(StateFile());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool WaitForState(const std::string& text) {
    return CairnDbTestServer::WaitFor([&] { return State().find(text) != std::string::npos; });
  }
  // The link state messages that reached the switch module, in order, checked byte for byte.
  std::vector<std::string> LinkStatesAtDatapath() {
    std::vector<std::string> out;
    for (const auto& r : sim_.sim().Records("cfg", Direction::kFromAgent)) {
      if (r.bytes == LinkState("up")) out.push_back("up");
      if (r.bytes == LinkState("down")) out.push_back("down");
    }
    return out;
  }
  // The last controller session state the switch module holds ("" before any); a full resync
  // restates it, so only the last one is checked there.
  std::string LastLinkStateAtModule() const {
    const std::string text = State();
    const size_t at = text.find("link-states (");
    if (at == std::string::npos) return "";
    const std::string line = text.substr(at, text.find('\n', at) - at);
    const size_t space = line.rfind(' ');
    return line.back() == ':' ? "" : line.substr(space + 1);
  }
  bool WaitForLinkStates(const std::vector<std::string>& expected) {
    return CairnDbTestServer::WaitFor([&] { return LinkStatesAtDatapath() == expected; });
  }

  ThreadingForTest threads_;
  LogCapture log_;
  std::atomic<int64_t> offsetSeconds_{0};
  DatapathSim sim_;
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  boost::intrusive_ptr<CairndbClient> client_;
  boost::intrusive_ptr<ConfigApp> app_;
  std::chrono::steady_clock::time_point started_;
};

TEST_F(HealthRoadTest, ControllerSessionUpThenDatabaseSilentTellsTheDatapathUpThenDownOnce) {
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb connected", 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - started_, 1s) << "the first check comes a second after start";
  EXPECT_TRUE(app_->IsCairndbConnected());
  ASSERT_TRUE(WaitForState(" open, sessions 1")) << State();
  // Without a controller session the datapath hears nothing up.
  const std::vector<std::string> before = LinkStatesAtDatapath();
  EXPECT_EQ(std::count(before.begin(), before.end(), "up"), 0);
  auto then = [&](std::initializer_list<std::string> more) {
    std::vector<std::string> v = before;
    v.insert(v.end(), more);
    return v;
  };

  // A session that is not the one in use changes nothing; the one in use, up, brings the link
  // up: an 83-byte Update reaches the switch module.
  ASSERT_EQ(LinkState("up").size(), 83u);
  ASSERT_TRUE(db_.Put(Session(kOtherSessionText, db::CcpSessionMsg::UP, false)).ok());
  ASSERT_TRUE(db_.Put(Session(kSessionText, db::CcpSessionMsg::UP)).ok());
  ASSERT_TRUE(WaitForLinkStates(then({"up"}))) << State();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return LastLinkStateAtModule() == "up"; })) << State();

  // The database goes away and nothing is heard for more than 60 s.
  db_.Stop();
  offsetSeconds_ = 61;
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb echo timeout (60 sec)", 20s));
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb disconnected", 20s));
  ASSERT_TRUE(WaitForLinkStates(then({"up", "down"}))) << State();
  // Later silent checks log the timeout each time and tell the datapath nothing more.
  const size_t timeouts = log_.Count("cairndb echo timeout (60 sec)");
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return log_.Count("cairndb echo timeout (60 sec)") >= timeouts + 3; }));
  EXPECT_EQ(log_.Count("DaemonHealthMonitor: cairndb disconnected"), 1u);
  EXPECT_EQ(LinkStatesAtDatapath(), then({"up", "down"}));
  EXPECT_FALSE(app_->IsCairndbConnected());
  EXPECT_EQ(LastLinkStateAtModule(), "down") << State();
}

// The session's delete reaches the converter with the id the decoder gave its record (the key
// alone), and the converter matches it with the stored session: the link goes down.
TEST_F(HealthRoadTest, DeleteOfTheSessionInUseTakesTheLinkDown) {
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb connected", 20s));
  ASSERT_TRUE(WaitForState(" open, sessions 1")) << State();
  const std::vector<std::string> before = LinkStatesAtDatapath();
  auto then = [&](std::initializer_list<std::string> more) {
    std::vector<std::string> v = before;
    v.insert(v.end(), more);
    return v;
  };
  ASSERT_TRUE(db_.Put(Session(kOtherSessionText, db::CcpSessionMsg::UP, false)).ok());
  ASSERT_TRUE(db_.Put(Session(kSessionText, db::CcpSessionMsg::UP)).ok());
  ASSERT_TRUE(WaitForLinkStates(then({"up"}))) << State();

  ASSERT_TRUE(db_.Delete(SessionKey(kSessionText)).ok());
  ASSERT_TRUE(log_.WaitFor("Decoder: Received CCP_SESSION msg (Operation CLEAR)", 20s));
  ASSERT_TRUE(WaitForLinkStates(then({"up", "down"}))) << State();
  // The database is still there: the monitor stays connected.
  EXPECT_TRUE(app_->IsCairndbConnected());
  EXPECT_EQ(log_.Count("DaemonHealthMonitor: cairndb disconnected"), 0u);
}

}  // namespace
}  // namespace Havlo::test
