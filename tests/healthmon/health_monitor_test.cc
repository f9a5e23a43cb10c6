// The database health monitor: connection found a second after start, the disconnection after
// 60 s without a sign of life (on a clock the test moves forward), and the link state the
// converter tells the datapath from the monitor's reports and the controller session.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "configapp/DaemonHealthMonitor.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "platform/metrics/Metrics.h"
#include "runtime/EventLoop.h"
#include "runtime/GlobalLock.h"
#include "runtime/Threading.h"
#include "runtime/WorkGroup.h"
#include "tests/healthmon/LinkStateBytes.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/KcpCapture.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

using namespace std::chrono_literals;
using xal::cairndb::testing::CairnDbTestServer;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 4));

std::string SessionId(uint64_t n) {
  ostrad::xal::cairndb::UuidMsg id;
  id.set_hi(n);
  id.set_lo(n);
  return id.SerializeAsString();
}

std::string SessionValue(uint64_t n, ostrad::xal::cairndb::CcpSessionMsg::State state, bool inUse = true) {
  ostrad::xal::cairndb::CcpSessionMsg m;
  m.mutable_id()->set_hi(n);
  m.mutable_id()->set_lo(n);
  m.mutable_controller_address()->set_ipv4(0x0a000001);
  m.set_state(state);
  m.set_in_use(inUse);
  return m.SerializeAsString();
}

// The real converter folding the health reports with the controller session, its KCP
// messages recorded (the reports come from the monitor's thread, the test reads on its own).
class LinkStateRecorder : public IKCPMsgSink {
 public:
  // sessionUp: the controller session in use is up from the start.
  explicit LinkStateRecorder(bool sessionUp = false) {
    QVSPropConvertorDeps deps;
    deps.sink = this;
    deps.timerLoop = loop_.get();
    conv_.reset(new QVSPropConvertor(std::move(deps)));
    if (sessionUp) Session(OPERATION_UPDATE, SessionId(1), SessionValue(1, ostrad::xal::cairndb::CcpSessionMsg::UP));
  }
  ~LinkStateRecorder() {
    conv_->Stop();
    loop_.reset();  // drops the cancelled wait that still holds the resync timer
    conv_.reset();
  }
  void SendMsg(const unsigned char* msg) override {
    std::lock_guard<std::mutex> lock(mu_);
    sink_.SendMsg(msg);
  }
  void Report(uint32_t value, uint32_t source) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      reports_.emplace_back(value, source);
    }
    conv_->UpdateDaemonHealthState(value, source);
  }
  void Session(uint32_t operation, const std::string& id, const std::string& value) {
    conv_->ProcessCcpSessionUpdate({CairnDBUpdateMsg(108, id, operation, 0, value)});
  }
  // The records of a full sync of the database (possibly none).
  void FullSync(const std::list<CairnDBUpdateMsg>& records) { conv_->ProcessCcpSessionUpdate(records, true); }
  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sink_.messages;
  }
  std::vector<std::pair<uint32_t, uint32_t>> Reports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }

 private:
  mutable std::mutex mu_;
  test::RecordingSink sink_;
  std::vector<std::pair<uint32_t, uint32_t>> reports_;
  std::unique_ptr<EventLoop> loop_ = EventLoop::Create();
  boost::intrusive_ptr<QVSPropConvertor> conv_;
};

std::string LinkState(const char* text) { return test::LinkStateBytes(text); }

template <class F>
bool WaitUntil(F f, std::chrono::milliseconds deadline = 20s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Clock {
  std::atomic<int64_t> offsetSeconds{0};
  SteadyClock::time_point Now() const { return SteadyClock::now() + std::chrono::seconds(offsetSeconds.load()); }
};

TEST(LinkStateBytes, UpIs83AndDown85Bytes) {
  const std::string up = {0x00, 0x02, 0x00, 0x53, 0x00, 0x00, 0x06, 0x00, 0x4e};
  const std::string upTail = {0x01, 0x00, 0x4a, 0x00, 0x01, 0x00, 0x07, 'u', 'p', 0};
  const std::string down = {0x00, 0x02, 0x00, 0x55, 0x00, 0x00, 0x06, 0x00, 0x50};
  const std::string downTail = {0x01, 0x00, 0x4c, 0x00, 0x01, 0x00, 0x09, 'd', 'o', 'w', 'n', 0};
  EXPECT_EQ(LinkState("up"), up + std::string(64, '\0') + upTail);
  EXPECT_EQ(LinkState("down"), down + std::string(64, '\0') + downTail);
  for (bool isUp : {true, false}) {
    unsigned char* m = QVSPropConvertor::BuildLinkStateMsg(isUp);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m), isUp ? 83 : 85), LinkState(isUp ? "up" : "down"));
    std::free(m);
  }
}

// The combined controller session state: the session record of the database (source 0), the
// monitor's echo logic (1) and its start (2); the datapath hears each change once.
TEST(CombinedSessionState, ReportsAndSessionRecordsFold) {
  using State = ostrad::xal::cairndb::CcpSessionMsg;
  struct Step {
    enum Kind { kReport, kUpdate, kDelete, kRawUpdate, kFullSync } kind;
    uint32_t a = 0;  // report value, or session number
    uint32_t b = 0;  // report source, or session state
    bool inUse = true;
  };
  auto report = [](uint32_t v, uint32_t s) { return Step{Step::kReport, v, s}; };
  auto update = [](uint32_t n, State::State st, bool inUse = true) { return Step{Step::kUpdate, n, static_cast<uint32_t>(st), inUse}; };
  auto remove = [](uint32_t n) { return Step{Step::kDelete, n}; };
  const Step garbage{Step::kRawUpdate};
  // A full sync carrying session n up (0: no session at all).
  auto fullSync = [](uint32_t n) { return Step{Step::kFullSync, n}; };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"the monitor's start while the session is down sends nothing", {report(1, 2)}, {}},
      {"session up with both sources up: one up; the same record again sends nothing",
       {report(1, 2), report(1, 1), update(1, State::UP), update(1, State::UP)},
       {"up"}},
      {"session up before the monitor: up comes with the last source",
       {update(1, State::UP), report(1, 2), report(1, 1)},
       {"up"}},
      {"a session not in use is ignored", {report(1, 2), report(1, 1), update(1, State::UP, false)}, {}},
      {"the session in use going down", {report(1, 2), report(1, 1), update(1, State::UP), update(1, State::DOWN)},
       {"up", "down"}},
      {"a delete of another session changes nothing, of the stored one goes down",
       {report(1, 2), report(1, 1), update(1, State::UP), remove(2), remove(1)},
       {"up", "down"}},
      {"a value that does not parse leaves the session as it was",
       {report(1, 2), report(1, 1), update(1, State::UP), garbage, report(0, 1), report(1, 1)},
       {"up", "down", "up"}},
      {"a full sync without the stored session takes the link down",
       {report(1, 2), report(1, 1), update(1, State::UP), fullSync(0), fullSync(0)},
       {"up", "down"}},
      {"a full sync that restates the session keeps it", {report(1, 2), report(1, 1), update(1, State::UP), fullSync(1)},
       {"up"}},
      {"a full sync with another session in use keeps the link with that one",
       {report(1, 2), report(1, 1), update(1, State::UP), fullSync(2), remove(1), remove(2)},
       {"up", "down"}},
      {"the monitor's disconnection and reconnection while the session is up",
       {update(1, State::UP), report(1, 2), report(1, 1), report(0, 1), report(0, 1), report(1, 1)},
       {"up", "down", "up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkStateRecorder rec;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kReport: rec.Report(step.a, step.b); break;
        case Step::kUpdate:
          rec.Session(OPERATION_UPDATE, SessionId(step.a), SessionValue(step.a, State::State(step.b), step.inUse));
          break;
        case Step::kDelete: rec.Session(OPERATION_DELETE, SessionId(step.a), ""); break;
        case Step::kRawUpdate: rec.Session(OPERATION_UPDATE, SessionId(1), "\xff"); break;
        case Step::kFullSync: {
          std::list<CairnDBUpdateMsg> records;
          if (step.a != 0)
            records.emplace_back(108, SessionId(step.a), OPERATION_UPDATE, 0, SessionValue(step.a, State::UP));
          rec.FullSync(records);
          break;
        }
      }
    }
    std::vector<std::string> expected;
    for (const auto& text : c.sent) expected.push_back(LinkState(text.c_str()));
    EXPECT_EQ(rec.Messages(), expected);
  }
}

class HealthMonitorDbTest : public ::testing::Test {
 protected:
  HealthMonitorDbTest() {
    CairndbClientSettings settings;
    settings.persona = kPersonaOther;
    settings.port = db_.Port();
    client_.reset(new CairndbClient(queue_, settings, nullptr));
    client_->Start();
  }
  ~HealthMonitorDbTest() override {
    if (monitor_) monitor_->Stop();
    client_->Stop();
    client_->StopWriter();
    queue_->Stop();
  }

  DaemonHealthMonitor::Deps Deps() {
    DaemonHealthMonitor::Deps d;
    auto* client = client_.get();
    d.echo = [client](const std::string& r, const DaemonHealthMonitor::EchoCallback& cb) { return client->Echo(r, cb); };
    d.lastBarrierTime = [client] { return client->GetLastBarrierTime(); };
    d.report = [this](uint32_t v, uint32_t s) { rec_.Report(v, s); };
    d.now = [this] { return clock_.Now(); };
    d.checkInterval = 50ms;
    return d;
  }

  test::ScopedLogLevel level_{kLogDebug};  // the check records are debug records
  test::LogCapture log_;
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<CairndbClient> client_;
  LinkStateRecorder rec_{/*sessionUp=*/true};
  Clock clock_;
  boost::intrusive_ptr<DaemonHealthMonitor> monitor_;
};

TEST_F(HealthMonitorDbTest, ConnectedThenDisconnectedAfterSilence) {
  ASSERT_TRUE(WaitUntil([&] { return client_->Echo("probe", nullptr); })) << "client never connected";
  monitor_ = new DaemonHealthMonitor(Deps());
  const auto started = std::chrono::steady_clock::now();
  monitor_->Start();
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb connected"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(monitor_->GetState(), 1u);
  // The report follows the record on the check's thread.
  ASSERT_TRUE(WaitUntil([&] { return !rec_.Messages().empty(); }));
  ASSERT_EQ(rec_.Messages(), std::vector<std::string>{LinkState("up")});
  EXPECT_EQ(rec_.Messages()[0].size(), 83u);
  // Later checks keep one echo per answered echo.
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("DaemonHealthMonitor: reschedule") + 1 >= 4; }));

  db_.Stop();
  // The client's callbacks run in order: once it reports the channel down, every echo reply
  // from before has reached the monitor and none can come any more. Only then does the clock
  // move, so no reply can count as a sign of life after the jump.
  ASSERT_TRUE(WaitUntil([&] { return !client_->IsChannelUp(); }));
  clock_.offsetSeconds = 61;
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb echo timeout (60 sec)"));
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb disconnected"));
  // Several silent checks more: the timeout is logged each time, the state reported once.
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("cairndb echo timeout (60 sec)") >= 3; }));
  EXPECT_EQ(monitor_->GetState(), 0u);
  EXPECT_EQ(log_.Count("DaemonHealthMonitor: cairndb disconnected"), 1u);
  EXPECT_EQ(rec_.Messages(), (std::vector<std::string>{LinkState("up"), LinkState("down")}));
  monitor_->Stop();
  const size_t checks = log_.Count("DaemonHealthMonitor: reschedule");
  std::this_thread::sleep_for(200ms);  // no assertion on time: checks simply must not resume
  EXPECT_EQ(log_.Count("DaemonHealthMonitor: reschedule"), checks);
}

// A scripted echo: answers only when the test says so.
class HealthMonitorScriptTest : public ::testing::Test {
 protected:
  DaemonHealthMonitor::Deps Deps() {
    DaemonHealthMonitor::Deps d;
    d.echo = [this](const std::string& r, const DaemonHealthMonitor::EchoCallback& cb) {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
      if (refuse_) return false;
      pending_ = cb;
      return true;
    };
    d.lastBarrierTime = [this] { return barrier_.load(); };
    d.report = [this](uint32_t v, uint32_t s) { rec_.Report(v, s); };
    d.now = [this] { return clock_.Now(); };
    d.firstCheck = 10ms;
    d.checkInterval = 10ms;
    return d;
  }
  void Answer(const xal::rpc::Status& status) {
    DaemonHealthMonitor::EchoCallback cb;
    {
      std::lock_guard<std::mutex> lock(mu_);
      cb.swap(pending_);
    }
    ASSERT_TRUE(cb);
    cb("ping", status);
  }
  size_t Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
  }
  ~HealthMonitorScriptTest() override {
    if (monitor_) monitor_->Stop();
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = nullptr;
  }

  test::ScopedLogLevel level_{kLogDebug};  // the check records are debug records
  test::LogCapture log_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  DaemonHealthMonitor::EchoCallback pending_;
  bool refuse_ = false;
  std::atomic<uint64_t> barrier_{0};
  LinkStateRecorder rec_{/*sessionUp=*/true};
  Clock clock_;
  boost::intrusive_ptr<DaemonHealthMonitor> monitor_;
};

TEST_F(HealthMonitorScriptTest, OutstandingEchoTimesOutAndAReplyReconnects) {
  monitor_ = new DaemonHealthMonitor(Deps());
  monitor_->Start();
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb connected"));
  EXPECT_EQ(Requests(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("reschedule") >= 5; }));
  EXPECT_EQ(Requests(), 1u) << "no second echo while one is outstanding";

  clock_.offsetSeconds = 61;
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb disconnected"));
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("cairndb echo timeout (60 sec)") >= 3; }));
  EXPECT_EQ(log_.Count("cairndb disconnected"), 1u);
  EXPECT_EQ(Requests(), 1u);

  // A late reply is a sign of life: the next check sends an echo and reconnects.
  Answer(xal::rpc::Status{});
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("DaemonHealthMonitor: cairndb connected") == 2; }));
  EXPECT_EQ(Requests(), 2u);
  monitor_->Stop();
  const auto reports = rec_.Reports();
  EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {1, 1}, {0, 1}, {1, 1}}));
  EXPECT_EQ(rec_.Messages(), (std::vector<std::string>{LinkState("up"), LinkState("down"), LinkState("up")}));
}

TEST_F(HealthMonitorScriptTest, BarriersKeepTheConnectionAndErrorRepliesDoNot) {
  monitor_ = new DaemonHealthMonitor(Deps());
  monitor_->Start();
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb connected"));
  // An error reply allows the next echo but is no sign of life.
  xal::rpc::Status error;
  error.code = 14;
  Answer(error);
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor::CairndbEchoCB: status"));
  ASSERT_TRUE(WaitUntil([&] { return Requests() == 2; }));
  // A barrier 61 s on moves the last sign of life with the clock: no timeout.
  barrier_ = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>((SteadyClock::now() + 61s).time_since_epoch()).count());
  clock_.offsetSeconds = 61;
  const size_t checks = log_.Count("reschedule");
  ASSERT_TRUE(WaitUntil([&] { return log_.Count("reschedule") >= checks + 3; }));
  EXPECT_FALSE(log_.Contains("echo timeout"));
  EXPECT_EQ(monitor_->GetState(), 1u);
}

TEST_F(HealthMonitorScriptTest, RefusedEchoDisconnectsAtOnce) {
  monitor_ = new DaemonHealthMonitor(Deps());
  monitor_->Start();
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb connected"));
  {
    std::lock_guard<std::mutex> lock(mu_);
    refuse_ = true;
  }
  Answer(xal::rpc::Status{});
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb disconnected"));
  EXPECT_TRUE(log_.Contains("DaemonHealthMonitor: ping cairndb failed"));
  EXPECT_FALSE(log_.Contains("echo timeout"));
  EXPECT_EQ(monitor_->GetState(), 0u);
}

// Shutdown while a check waits for the process-wide mutex inside its report (the dispatcher
// holds it): Stop waits for the check on the monitor's own mutex, and no check follows.
TEST_F(HealthMonitorScriptTest, StopWaitsForACheckHeldUpByTheProcessWideMutex) {
  monitor_ = new DaemonHealthMonitor(Deps());
  monitor_->Start();
  ASSERT_TRUE(log_.WaitFor("DaemonHealthMonitor: cairndb connected"));
  ASSERT_TRUE(WaitUntil([&] { return rec_.Messages().size() == 1; }));
  std::thread stopper;
  {
    GlobalLock global(*GlobalRecursiveMutex());
    {
      std::lock_guard<std::mutex> lock(mu_);
      refuse_ = true;
    }
    // The reply comes on a thread of its own, as the database client's does: not under the
    // process-wide mutex.
    std::thread([&] { Answer(xal::rpc::Status{}); }).join();
    ASSERT_TRUE(WaitUntil([&] { return rec_.Reports().size() == 3; })) << "the disconnection report is under way";
    stopper = std::thread([&] { monitor_->Stop(); });
  }
  stopper.join();
  EXPECT_EQ(rec_.Messages(), (std::vector<std::string>{LinkState("up"), LinkState("down")}));
  EXPECT_EQ(monitor_->GetState(), 0u);
  const size_t checks = log_.Count("DaemonHealthMonitor: reschedule");
  std::this_thread::sleep_for(100ms);  // no assertion on time: checks simply must not resume
  EXPECT_EQ(log_.Count("DaemonHealthMonitor: reschedule"), checks);
}

}  // namespace
}  // namespace Havlo
