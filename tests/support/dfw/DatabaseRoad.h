// A database server, the database client, the decoders and the dispatcher with a firewall
// message cache registered as component 4 and a recording owner: the road of firewall objects
// from the database into the cache.
//
// Contract: header-only; the test's thread writes to the database and waits on the cache,
// which it reads under the owner's mutex. The work group must exist (WorkGroupEnvironment).
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <functional>

#include "cairndb/CairndbClient.h"
#include "dfw/DfwLspMetrics.h"
#include "dfw/DfwMsgCache.h"
#include "statecache/MsgDispatcher.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dfw/DfwLspMetricsTestPeer.h"
#include "tests/support/dfw/FakeDfwOwner.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {

using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

class DfwDatabaseRoad : public ::testing::Test {
 protected:
  DfwDatabaseRoad() {
    CairndbClientSettings s;
    s.port = db_.Port();
    client_.reset(new CairndbClient(queue_, s, nullptr));
    dispatcher_->RegisterComponent(DFW, cache_);
    DfwLspMetricsTestPeer().Clear();
  }
  ~DfwDatabaseRoad() override {
    client_->Stop();
    client_->StopWriter();
    queue_->Stop();
    CairnDbTestServer::WaitFor([&] { return logs_.Contains("MsgDispatcher: stop"); });
    dispatcher_->UnregisterComponent(cache_);
    client_.reset();
  }
  void Start() {
    client_->Start();
    dispatcher_->Start();
  }
  // Waits until cond holds of the cache, read under the firewall app's mutex.
  bool WaitForCache(const std::function<bool(DfwMsgCache&)>& cond) {
    return CairnDbTestServer::WaitFor([&] {
      xal::LockGuard lock(mutex_);
      return cond(*cache_);
    });
  }
  uint32_t TakeMask() {
    xal::LockGuard lock(mutex_);
    return cache_->TakeUpdateFlags();
  }

  LogCapture logs_;
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<CairndbClient> client_;
  DfwDataMutex mutex_;
  boost::intrusive_ptr<FakeDfwOwner> owner_{new FakeDfwOwner()};
  boost::intrusive_ptr<DfwMsgCache> cache_{new DfwMsgCache(&mutex_, owner_.get())};
};

}  // namespace Havlo::test
