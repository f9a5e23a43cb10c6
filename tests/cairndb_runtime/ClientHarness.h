// Shared pieces of the runtime-state, report and SmartNIC card tests: a database server with one
// client of a given persona (optionally through a HoldingRelay), a runtime cache stand-in the
// card rebuilds from, builders of backing objects and one-line texts of requests.
//
// Contract: header-only; one ClientHarness per test at a time. The runtime cache is read by the
// client under the process-wide recursive mutex; tests change it under the same mutex.
#pragma once

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/locks.hpp>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cairndb/CairndbClient.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "tests/cairndb_runtime/HoldingRelay.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/cairndb/RequestText.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using namespace std::chrono_literals;

inline constexpr const char* kLocalSn = "5e1f0000-0000-4000-8000-000000000001";
inline constexpr const char* kPeerSn = "5e1f0000-0000-4000-8000-000000000002";
inline constexpr const char* kOtherSn = "5e1f0000-0000-4000-8000-000000000003";

// The runtime halves of the config and L2 tables, as the card reads them.
struct RuntimeCache {
  std::list<RuntimeEntry> config;
  std::list<RuntimeEntry> l2;
  std::function<void()> onConfigRead;  // runs inside the card's config rebuild

  void Wire(CairndbClient& client) {
    client.SetRuntimeStateSources(
        [this](std::list<RuntimeEntry>& out) {
          if (onConfigRead) onConfigRead();
          out.insert(out.end(), config.begin(), config.end());
        },
        [this](std::list<RuntimeEntry>& out) { out.insert(out.end(), l2.begin(), l2.end()); });
  }
};

inline db::UuidMsg UuidOf(const std::string& text) {
  db::UuidMsg id;
  StringToUuidMsg(text, id);
  return id;
}

inline db::HostSwitchSmartnicBackingMsg Backing(const std::string& hostSwitch, const std::string& active,
                                                const std::string& standby, const std::optional<std::string>& current,
                                                uint32_t vdb, bool failover) {
  db::HostSwitchSmartnicBackingMsg b;
  b.set_host_switch_id(hostSwitch);
  *b.mutable_active_smartnic_id() = UuidOf(active);
  *b.mutable_standby_smartnic_id() = UuidOf(standby);
  if (current) *b.mutable_current_active_smartnic_id() = UuidOf(*current);
  b.set_vdb_id(vdb);
  b.set_failover(failover);
  return b;
}

using xal::cairndb::testing::Describe;
using xal::cairndb::testing::DescribeAll;
using xal::cairndb::testing::ShortText;

// A backing update as the backing monitor delivers it.
inline db::MonitorUpdateMsg BackingUpdate(const db::HostSwitchSmartnicBackingMsg& backing, uint32_t op) {
  db::MonitorUpdateMsg u;
  u.set_object_type(219);
  db::HostSwitchSmartnicBackingOpMsg opMsg;
  opMsg.mutable_op()->set_op(static_cast<db::OpMsg::Type>(op));
  u.set_op_body(opMsg.SerializeAsString());
  u.set_object_body(backing.SerializeAsString());
  return u;
}

// A database server and one client of a persona on it; the card's process exit is recorded.
class ClientHarness {
 public:
  struct Options {
    int32_t persona = kPersonaOther;
    SmartNicFactory factory;
    bool start = true;
    bool relay = false;  // connect through a HoldingRelay
  };
  explicit ClientHarness(Options options) {
    CairndbClientSettings s;
    s.persona = options.persona;
    if (options.relay) relay_ = std::make_unique<HoldingRelay>(db_.Port());
    s.port = relay_ ? relay_->Port() : db_.Port();
    s.hostMgmtIp = "127.0.0.1";
    s.smartnicUuid = kLocalSn;
    s.smartNicFactory = options.factory;
    client_.reset(new CairndbClient(queue_, s, nullptr));
    cache_.Wire(*client_);
    client_->SetProcessExit([this](int status) {
      if (onExit_) onExit_();
      std::lock_guard<std::mutex> lock(mu_);
      exits_.push_back(status);
      cv_.notify_all();
    });
    if (options.start) client_->Start();
  }
  explicit ClientHarness(int32_t persona) : ClientHarness(Options{persona, {}, true, false}) {}
  ~ClientHarness() {
    client_->StopWriter();
    client_.reset();
  }

  CairnDbTestServer& Db() { return db_; }
  HoldingRelay& Relay() { return *relay_; }
  CairndbClient& Client() { return *client_; }
  RuntimeCache& Cache() { return cache_; }
  DispatchQueue& Queue() { return *queue_; }

  // Changes the runtime cache as a cache does: under the process-wide mutex.
  template <class F>
  void ChangeCache(F&& change) {
    GlobalLock lock(*GlobalRecursiveMutex());
    change(cache_);
  }

  // The exit statuses the card asked for, once at least one came (or the deadline passed).
  std::vector<int> WaitForExit(std::chrono::milliseconds deadline = 20s) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, deadline, [this] { return !exits_.empty(); });
    return exits_;
  }
  // Runs inside the exit action, before the status is recorded; set it before the exit.
  void OnExit(std::function<void()> hook) { onExit_ = std::move(hook); }
  std::vector<int> Exits() {
    std::lock_guard<std::mutex> lock(mu_);
    return exits_;
  }

 private:
  CairnDbTestServer db_;
  std::unique_ptr<HoldingRelay> relay_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  RuntimeCache cache_;
  boost::intrusive_ptr<CairndbClient> client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> exits_;
  std::function<void()> onExit_;
};

}  // namespace Havlo::test
