// Test fixture: an in-process configuration database on an ephemeral loopback port, with its
// journal in a fresh temporary directory, and helpers to write transactions and read objects.
//
//   xal::cairndb::testing::CairnDbTestServer db;           // started
//   db.Put(lsMsg);                                          // one transaction
//   db.Commit(Transaction().Put(a).Delete(bKey).Barrier(7)); // several changes, one transaction
//   auto ls = db.Get(keyMsg);                               // std::optional<LogSwitchConfigMsg>
//   auto all = db.List<ostrad::xal::cairndb::VifStateMsg>();
//   db.WaitFor([&] { return db.List<VifStateMsg>().size() == 2; });
//   db.Restart();                                           // same port, state from the journal
//
// Contract: methods may be called from any test thread. Writes fail the current test (through
// ADD_FAILURE) when the server refuses them and return the status.
#pragma once

#include <google/protobuf/message.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/Framing.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "platform/cairndb/Requests.h"
#include "platform/rpc/Endpoint.h"
#include "platform/rpc/Status.h"
#include "tools/cairndb/server/Server.h"

namespace xal::cairndb::testing {

using namespace std::chrono_literals;

// The changes of one transaction, in order.
class Transaction {
 public:
  Transaction& Put(const google::protobuf::Message& object, uint32_t vdb = 1);
  Transaction& Delete(const google::protobuf::Message& key, uint32_t vdb = 1);
  Transaction& Flush(uint32_t objectType, uint32_t vdb = 1);
  Transaction& Patch(const google::protobuf::Message& op, const google::protobuf::Message& object, uint32_t vdb = 1);
  // Puts the BARRIER object (type 110) with this number.
  Transaction& Barrier(uint64_t number, uint32_t vdb = 1);
  Transaction& Add(ostrad::xal::cairndb::ModifyRequestMsg request);

  const std::vector<ostrad::xal::cairndb::ModifyRequestMsg>& Requests() const { return requests_; }

 private:
  std::vector<ostrad::xal::cairndb::ModifyRequestMsg> requests_;
};

class CairnDbTestServer {
 public:
  struct Options {
    bool journal = true;
    std::size_t maxFrameBytes = 64u << 20;
  };
  CairnDbTestServer();
  explicit CairnDbTestServer(Options options);
  ~CairnDbTestServer();
  CairnDbTestServer(const CairnDbTestServer&) = delete;
  CairnDbTestServer& operator=(const CairnDbTestServer&) = delete;

  std::string Endpoint() const;         // "tcp://127.0.0.1:<port>"
  xal::net::Endpoint NetEndpoint() const;
  uint16_t Port() const { return port_; }
  const std::string& JournalPath() const { return journalPath_; }
  const std::string& Directory() const { return dir_; }
  server::Server& Server() { return *server_; }

  // Stop drops every connection; Start serves again on the same port with the state replayed
  // from the journal.
  void Stop();
  void Start();
  void Restart();

  xal::rpc::Status Commit(const Transaction& tx, uint64_t* transactionId = nullptr);
  xal::rpc::Status Put(const google::protobuf::Message& object, uint32_t vdb = 1);
  xal::rpc::Status Delete(const google::protobuf::Message& key, uint32_t vdb = 1);
  xal::rpc::Status Flush(uint32_t objectType, uint32_t vdb = 1);
  xal::rpc::Status Patch(const google::protobuf::Message& op, const google::protobuf::Message& object, uint32_t vdb = 1);
  xal::rpc::Status AddVdb(uint32_t vdb);

  std::vector<ostrad::xal::cairndb::TypedObjectMsg> Dump(uint32_t vdb = 1, uint32_t objectType = 0);

  // Every stored object of M's type, in key order.
  template <class M>
  std::vector<M> List(uint32_t vdb = 1) {
    std::vector<M> out;
    M probe;
    for (const auto& o : Dump(vdb, ObjectTypeOf(probe))) out.emplace_back().ParseFromString(o.object_body());
    return out;
  }

  // The stored object with the key of `key` (any message of the type carrying the key fields).
  template <class M>
  std::optional<M> Get(const M& key, uint32_t vdb = 1) {
    const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(ObjectTypeOf(key));
    if (t == nullptr) return std::nullopt;
    const std::string k = t->KeyOf(key);
    for (const auto& o : Dump(vdb, t->type)) {
      M m;
      m.ParseFromString(o.object_body());
      if (t->KeyOf(m) == k) return m;
    }
    return std::nullopt;
  }

  // Polls cond until it holds or the timeout passes.
  static bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s);
  bool WaitForClients(std::size_t count, std::chrono::milliseconds timeout = 10s);

 private:
  Options options_;
  std::string dir_;
  std::string journalPath_;
  uint16_t port_ = 0;
  std::unique_ptr<server::Server> server_;
};

}  // namespace xal::cairndb::testing
