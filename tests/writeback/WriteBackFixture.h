// The write-back observer on a database client of a persona, with the two caches it observes.
// On a SmartNIC host (persona 1) a fan-out stand-in records the request lists exactly as the
// observer handed them over; on another host (persona 3) they reach the database server.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cairndb/CairndbClient.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheObserver.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/cairndb/TextMessages.h"
#include "tests/support/threading/WorkGroupEnvironment.h"  // the client's writer loop needs a worker

namespace Havlo::test {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Show;

// The text of a runtime object of one of the four written types, or of its operation message.
inline std::string RuntimeText(uint32_t type, const std::string& bytes, bool op) {
  switch (type) {
    case 24: return op ? Show<db::VifStateOpMsg>(bytes) : Show<db::VifStateMsg>(bytes);
    case 225: return op ? Show<db::TravantStatusOpMsg>(bytes) : Show<db::TravantStatusMsg>(bytes);
    case 25: return op ? Show<db::LogSwitchStateOpMsg>(bytes) : Show<db::LogSwitchStateMsg>(bytes);
    case 26: return op ? Show<db::RoutingDomainVtepOpMsg>(bytes) : Show<db::RoutingDomainVtepMsg>(bytes);
    default: return "<type " + std::to_string(type) + ">";
  }
}

// One line per request: "Flush 24 [1]", "Put 24 [1] id: \"a\"", "Delete 24 [1] key { ... }",
// "Patch 24 [1] op { ... } object { ... }".
inline std::string Describe(const db::ModifyRequestMsg& request) {
  if (request.modify_size() != 1) return std::to_string(request.modify_size()) + " modify operations";
  const db::ModifyMsg& m = request.modify(0);
  const auto head = [](const char* kind, uint32_t type, const auto& vdbs) {
    std::string out = std::string(kind) + " " + std::to_string(type) + " [";
    for (int i = 0; i < vdbs.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(vdbs.Get(i));
    }
    return out + "]";
  };
  if (m.has_flush_msg()) return head("Flush", m.flush_msg().object_type(), m.flush_msg().vdb_ids());
  if (m.has_put_msg()) {
    const uint32_t type = m.put_msg().object().object_type();
    return head("Put", type, m.put_msg().vdb_ids()) + " " + RuntimeText(type, m.put_msg().object().object_body(), false);
  }
  if (m.has_delete_msg()) {
    const uint32_t type = m.delete_msg().object().object_type();
    return head("Delete", type, m.delete_msg().vdb_ids()) + " key { " +
           RuntimeText(type, m.delete_msg().object().key(), false) + " }";
  }
  const db::PatchMsg& p = m.patch_msg();
  return head("Patch", p.object_type(), p.vdb_ids()) + " op { " + RuntimeText(p.object_type(), p.op_body(), true) +
         " } object { " + RuntimeText(p.object_type(), p.object_body(), false) + " }";
}

template <class List>
std::vector<std::string> DescribeAll(const List& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(Describe(r));
  return out;
}

// One hand-over to the fan-out: kind 1 (config) or 2 (L2), the flag and both lists described.
struct HandOver {
  uint32_t kind;
  bool fullSync;
  std::vector<std::string> msgs;
  std::vector<std::string> more;
  bool operator==(const HandOver&) const = default;
};
inline void PrintTo(const HandOver& h, std::ostream* os) {
  *os << "kind " << h.kind << (h.fullSync ? " full" : " delta") << " msgs [";
  for (const auto& m : h.msgs) *os << m << "; ";
  *os << "] more [";
  for (const auto& m : h.more) *os << m << "; ";
  *os << "]";
}

class HandOverRecorder : public SmartNicFanout {
 public:
  void ChannelStatusChangeCB(bool) override {}
  void SmartnicBackingMonitorUpdateCB(const db::MonitorUpdateMsg&) override {}
  void MonitorBarrierCB(bool) override {}
  void WriteLocalConfig(bool fullSync, std::list<db::ModifyRequestMsg>& msgs) override {
    Add({1, fullSync, DescribeAll(msgs), {}}, msgs);
  }
  void WriteLocalL2(bool fullSync, std::list<db::ModifyRequestMsg>& msgs, std::list<db::ModifyRequestMsg>& more) override {
    Add({2, fullSync, DescribeAll(msgs), DescribeAll(more)}, msgs);
  }
  std::vector<HandOver> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(handOvers_, {});
  }
  // The requests of every hand-over's main list, as built.
  std::vector<db::ModifyRequestMsg> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void Add(HandOver h, const std::list<db::ModifyRequestMsg>& msgs) {
    std::lock_guard<std::mutex> lock(mu_);
    handOvers_.push_back(std::move(h));
    requests_.insert(requests_.end(), msgs.begin(), msgs.end());
  }
  std::mutex mu_;
  std::vector<HandOver> handOvers_;
  std::vector<db::ModifyRequestMsg> requests_;
};

// A database server, a client of a persona on it (started when asked) and the observer on two
// fresh caches, not yet registered.
class WriteBack {
 public:
  explicit WriteBack(int32_t persona, bool start = true) {
    CairndbClientSettings settings;
    settings.persona = persona;
    settings.port = db_.Port();
    settings.hostMgmtIp = "127.0.0.1";
    settings.smartnicUuid = "5e1f0000-0000-4000-8000-000000000001";
    settings.smartNicFactory = [this](const boost::shared_ptr<xal::cairndb::CairnDbClient>&, uint32_t,
                                      CairndbClient&) { return boost::shared_ptr<SmartNicFanout>(recorder_); };
    client_.reset(new CairndbClient(queue_, settings, nullptr));
    observer_ = std::make_unique<StateCacheObserver>(client_, config_, l2_);
    if (start) client_->Start();
  }
  ~WriteBack() {
    observer_.reset();
    client_->StopWriter();
  }

  CairnDbTestServer& Db() { return db_; }
  CairndbClient& Client() { return *client_; }
  StateCacheObserver& Observer() { return *observer_; }
  StateCacheConfigTable& Config() { return *config_; }
  StateCacheL2Table& L2() { return *l2_; }
  HandOverRecorder& Recorder() { return *recorder_; }

 private:
  boost::shared_ptr<HandOverRecorder> recorder_{new HandOverRecorder()};
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<CairndbClient> client_;
  boost::intrusive_ptr<StateCacheConfigTable> config_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL2Table> l2_{new StateCacheL2Table()};
  std::unique_ptr<StateCacheObserver> observer_;
};

inline CairnDBUpdateMsg Rec(uint32_t type, const std::string& id, uint32_t op, uint32_t property = 0,
                            const std::string& value = {}) {
  return CairnDBUpdateMsg(type, id, op, property, value);
}

inline std::string UuidBytes(uint64_t hi, uint64_t lo) {
  db::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id.SerializeAsString();
}

}  // namespace Havlo::test
