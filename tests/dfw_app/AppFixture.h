// The firewall app against a real database server and the firewall device model: the test
// drives the process loop pass by pass on its own thread and reads what the device holds and
// what reached the database.
//
// Contract: header-only; the work group must exist (WorkGroupEnvironment). The app is not
// started (its loop does not run) unless a test starts it.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <list>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/DispatchQueue.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwAlarmReporter.h"
#include "dfw/realize/DfwMainImpl.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"
#include "tests/support/dfw/DfwLspMetricsTestPeer.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/dfw/KernelFilters.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;

inline const std::string kLspA = DfwUuidToString(0, 6);

class DfwAppFixture : public ::testing::Test {
 protected:
  DfwAppFixture() {
    CairndbClientSettings s;
    s.port = db_.Port();
    client_.reset(new CairndbClient(queue_, s, nullptr));
    client_->Start();
    app_ = new DfwMainImpl(configTable_.get(), dispatcher_.get(), client_.get(), client_->GetUpmService());
    DfwMainImplTestPeer(*app_).SetClock([this] { return now_.load(); });
    DfwAlarmReporterTestPeer::Reset();
    DfwLspMetricsTestPeer().Clear();
  }
  ~DfwAppFixture() override {
    StopApp();
    client_->Stop();
    client_->StopWriter();
    queue_->Stop();
    if (dispatcherStarted_) {
      EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return logs_.Contains("MsgDispatcher: stop"); }));
    }
  }
  // Stops the app once, waiting for its loop; fixtures that reset process-wide objects the
  // loops use call it first.
  void StopApp() {
    if (DfwMainImplTestPeer(*app_).Started() && !appStopped_) {
      app_->Stop();
      EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app_).LoopActive(); }));
      appStopped_ = true;
    }
  }
  bool appStopped_ = false;
  void StartDispatcher() {
    dispatcher_->Start();
    dispatcherStarted_ = true;
  }

  // A dfw (or si) filter the kernel holds and the repository files for the vif.
  DfwFilterRecord Filter(const std::string& vif, const std::string& lsp, const std::string& agent = "ostrad-sfw",
                         uint32_t flags = 0) {
    DfwFilterRecord r;
    r.info = KernelFilter("nic-" + vif, agent, lsp, vif);
    r.info.flags = flags;
    device_->AddFilter(r.info);
    EXPECT_TRUE(DfwMainImplTestPeer(*app_).Repo().PutFilter(r, now_.load()));
    return r;
  }
  // What the message cache would have collected: mask bits, barrier and generation numbers.
  void Change(uint32_t mask, uint64_t barrier = 0) {
    {
      xal::LockGuard lock(DfwMainImplTestPeer(*app_).ProcessMutex());
      DfwMainImplTestPeer(*app_).MsgCache().changeMask |= mask;
      if (barrier != 0) DfwMainImplTestPeer(*app_).MsgCache().barrierNumber = barrier;
    }
    app_->NotifyUpdate();
  }
  // Delivers one firewall transaction as the dispatcher does (it wakes the loop).
  void Deliver(std::list<CairnDBUpdateMsg> records) {
    DfwMainImplTestPeer(*app_).MsgCache().UpdateDesiredState(records, false);
  }
  // A section (id 3) with one layer-3 rule (id 1, rule id 7), applied to the LSPs given.
  void DeliverRule(std::initializer_list<uint64_t> appliedToLsps = {}) {
    db::RuleMsg rule = DbRule(1, 7, 3);
    for (uint64_t lsp : appliedToLsps) *rule.mutable_applied_to()->add_lsps() = DbId(lsp);
    Deliver({FwRecord(30, 3, DbSection(3, 10)), FwRecord(29, 1, rule)});
  }
  void Pass() { app_->ProcessOnePass(); }

  PelqFirewall::FwPortState Port(const DfwFilterRecord& r) { return device_->Port(PortKey(r.info)); }
  uint64_t Evaluations(const DfwFilterRecord& r) { return Port(r).evaluations; }

  std::optional<db::ProcessedBarrierMsg> WaitForBarrier(uint64_t number) {
    std::optional<db::ProcessedBarrierMsg> found;
    CairnDbTestServer::WaitFor([&] {
      for (const auto& b : db_.List<db::ProcessedBarrierMsg>())
        if (b.vertical_id() == 1 && b.barrier_number() == number) found = b;
      return found.has_value();
    });
    return found;
  }
  // The firewall's runtime status once the database holds one whose first code is `code` (0:
  // no error).
  std::optional<db::RuntimeStatusMsg> WaitForStatus(uint32_t code) {
    std::optional<db::RuntimeStatusMsg> found;
    CairnDbTestServer::WaitFor([&] {
      for (const auto& s : db_.List<db::RuntimeStatusMsg>()) {
        if (s.component_id() != 1) continue;
        if ((code == 0 && s.errors_size() == 0) || (s.errors_size() > 0 && s.errors(0).error_code() == code)) found = s;
      }
      return found.has_value();
    });
    return found;
  }

  LogCapture logs_;
  ScopedDfwLogLevel level_{kLogTrace};
  FreshDevice device_;
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<StateCacheConfigTable> configTable_{new StateCacheConfigTable()};
  boost::intrusive_ptr<CairndbClient> client_;
  std::atomic<int64_t> now_{1000000};
  bool dispatcherStarted_ = false;
  boost::intrusive_ptr<DfwMainImpl> app_;
};

}  // namespace Havlo::test
