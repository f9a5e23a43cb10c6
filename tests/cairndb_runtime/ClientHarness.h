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
  std::list<StateCacheEntry> config;
  std::list<StateCacheEntry> l2;
  std::function<void()> onConfigRead;  // runs inside the card's config rebuild

  void Wire(CairndbClient& client) {
    client.SetRuntimeStateSources(
        [this](std::list<StateCacheEntry>& out) {
          if (onConfigRead) onConfigRead();
          out.insert(out.end(), config.begin(), config.end());
        },
        [this](std::list<StateCacheEntry>& out) { out.insert(out.end(), l2.begin(), l2.end()); });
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

// The protobuf text of a message on one line, without a trailing blank.
inline std::string ShortText(const google::protobuf::Message& m) {
  std::string out;
  google::protobuf::TextFormat::Printer p;
  p.SetSingleLineMode(true);
  p.PrintToString(m, &out);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// One line per request: "Flush 24 [5]", "Put 24 [5] id: \"a\"", "Delete 236 [] key { ... }",
// "Patch 24 [5] op { macs { op { op: SET } } } object { ... }"; bodies in protobuf text.
inline std::string Describe(const db::ModifyRequestMsg& request) {
  if (request.modify_size() != 1) return std::to_string(request.modify_size()) + " modify operations";
  const auto& registry = xal::cairndb::ObjectRegistry::Instance();
  auto text = [](std::unique_ptr<google::protobuf::Message> m, const std::string& bytes) {
    if (!m || !m->ParseFromString(bytes)) return std::string("<unparsable>");
    return ShortText(*m);
  };
  auto vdbs = [](const auto& ids) {
    std::string out = "[";
    for (int i = 0; i < ids.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(ids.Get(i));
    }
    return out + "]";
  };
  const db::ModifyMsg& m = request.modify(0);
  auto objectOf = [&](uint32_t type) {
    const auto* t = registry.Find(type);
    return t ? t->NewObject() : nullptr;
  };
  auto opOf = [&](uint32_t type) {
    const auto* t = registry.Find(type);
    return t ? t->NewOp() : nullptr;
  };
  switch (m.modify_case()) {
    case db::ModifyMsg::kFlushMsg:
      return "Flush " + std::to_string(m.flush_msg().object_type()) + " " + vdbs(m.flush_msg().vdb_ids());
    case db::ModifyMsg::kPutMsg: {
      const uint32_t type = m.put_msg().object().object_type();
      return "Put " + std::to_string(type) + " " + vdbs(m.put_msg().vdb_ids()) + " " +
             text(objectOf(type), m.put_msg().object().object_body());
    }
    case db::ModifyMsg::kDeleteMsg: {
      const uint32_t type = m.delete_msg().object().object_type();
      return "Delete " + std::to_string(type) + " " + vdbs(m.delete_msg().vdb_ids()) + " key { " +
             text(objectOf(type), m.delete_msg().object().key()) + " }";
    }
    case db::ModifyMsg::kPatchMsg: {
      const uint32_t type = m.patch_msg().object_type();
      return "Patch " + std::to_string(type) + " " + vdbs(m.patch_msg().vdb_ids()) + " op { " +
             text(opOf(type), m.patch_msg().op_body()) + " } object { " +
             text(objectOf(type), m.patch_msg().object_body()) + " }";
    }
    default:
      return "empty modify operation";
  }
}

template <class List>
std::vector<std::string> DescribeAll(const List& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(Describe(r));
  return out;
}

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
    boost::unique_lock<boost::recursive_mutex> lock(*GlobalRecursiveMutex());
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
