// The database health monitor: connection found a second after start, the disconnection after
// 60 s without a sign of life (on a clock the test moves forward), and the link state the
// datapath is told, folded as the converter folds it while the controller session is up.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdlib>
#include <mutex>

#include "cairndb/CairndbClient.h"
#include "configapp/DaemonHealthMonitor.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "platform/metrics/Metrics.h"
#include "runtime/Threading.h"
#include "runtime/WorkGroup.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

using namespace std::chrono_literals;
using xal::cairndb::testing::CairnDbTestServer;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 4));

// The converter's fold of the health sources with the controller session up, recording the
// link-state messages it would send.
class LinkStateRecorder {
 public:
  void Report(uint32_t value, uint32_t source) {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.emplace_back(value, source);
    const bool old = s1_ && s2_;
    if (source == 1) s1_ = value != 0;
    if (source == 2) s2_ = value != 0;
    const bool now = s1_ && s2_;
    if (now == old) return;
    unsigned char* msg = QVSPropConvertor::BuildLinkStateMsg(now);
    const size_t length = (size_t{msg[2]} << 8) | msg[3];
    messages_.emplace_back(reinterpret_cast<char*>(msg), length);
    std::free(msg);
  }
  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  std::vector<std::pair<uint32_t, uint32_t>> Reports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }

 private:
  mutable std::mutex mu_;
  bool s1_ = false, s2_ = false;
  std::vector<std::string> messages_;
  std::vector<std::pair<uint32_t, uint32_t>> reports_;
};

std::string LinkState(const char* text) {
  const std::string value(text, std::strlen(text) + 1);
  const size_t total = 80 + value.size();
  std::string m(total, '\0');
  m[1] = 2;
  m[3] = static_cast<char>(total);
  m[6] = 6;
  m[8] = static_cast<char>(total - 5);
  m[73] = 1;
  m[75] = static_cast<char>(total - 9);
  m[77] = 1;
  m[79] = static_cast<char>(4 + value.size());
  m.replace(80, value.size(), value);
  return m;
}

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

TEST(LinkStateBytes, UpAndDown) {
  LinkStateRecorder rec;
  rec.Report(1, 2);
  rec.Report(1, 1);
  rec.Report(0, 1);
  const auto m = rec.Messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].size(), 83u);
  EXPECT_EQ(m[0], LinkState("up"));
  EXPECT_EQ(m[1].size(), 85u);
  EXPECT_EQ(m[1], LinkState("down"));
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
  LinkStateRecorder rec_;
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
  LinkStateRecorder rec_;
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

}  // namespace
}  // namespace Havlo
