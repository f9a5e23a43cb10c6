/*
 * Runs a database server inside the test process and turns refused writes into test failures. A
 * Transaction collects requests in call order, and Commit hands them to the server as one Modify;
 * the single-change methods build a transaction of one request. The port and journal path survive
 * Stop, so Start can serve again at the same address. Writes and AddVdb need an existing server,
 * while Dump returns an empty list after Stop.
 */
#include "tests/support/cairndb/CairnDbTestServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

namespace xal::cairndb::testing {

namespace db = ostrad::xal::cairndb;
using xal::rpc::Status;

Transaction& Transaction::Put(const google::protobuf::Message& object, uint32_t vdb) {
  return Add(PutRequest(object, {vdb}));
}

Transaction& Transaction::Delete(const google::protobuf::Message& key, uint32_t vdb) {
  return Add(DeleteRequest(key, {vdb}));
}

Transaction& Transaction::Flush(uint32_t objectType, uint32_t vdb) { return Add(FlushRequest(objectType, {vdb})); }

Transaction& Transaction::Patch(const google::protobuf::Message& op, const google::protobuf::Message& object,
                                uint32_t vdb) {
  return Add(PatchRequest(op, object, {vdb}));
}

Transaction& Transaction::Barrier(uint64_t number, uint32_t vdb) {
  db::BarrierMsg b;
  // The id is the same for each barrier, so successive barriers differ only in their number.
  b.mutable_id()->set_lo(1);
  b.set_barrier_number(number);
  return Put(b, vdb);
}

Transaction& Transaction::Add(db::ModifyRequestMsg request) {
  requests_.push_back(std::move(request));
  return *this;
}

CairnDbTestServer::CairnDbTestServer() : CairnDbTestServer(Options()) {}

CairnDbTestServer::CairnDbTestServer(Options options) : options_(options) {
  const char* root = std::getenv("XAL_ROOT");
  std::string base = (root != nullptr && *root != '\0') ? root : std::filesystem::temp_directory_path().string();
  std::string templ = base + "/cairndb-test-XXXXXX";
  // mkdtemp replaces the X's in place, so templ holds the real directory name afterwards.
  // ADD_FAILURE only records the failure; the constructor carries on.
  if (::mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a directory under " << base;
  }
  dir_ = templ;
  // Must be set before Start, which copies the path into the server's options.
  if (options_.journal) journalPath_ = dir_ + "/journal";
  Start();
}

CairnDbTestServer::~CairnDbTestServer() {
  // The server goes first so that it no longer uses the directory being removed. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string CairnDbTestServer::Endpoint() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

xal::net::Endpoint CairnDbTestServer::NetEndpoint() const { return xal::net::Endpoint("127.0.0.1", port_); }

void CairnDbTestServer::Stop() {
  if (server_) server_->Stop();
  server_.reset();
}

void CairnDbTestServer::Start() {
  server::ServerOptions o;
  o.port = port_;  // 0 the first time: an ephemeral port, kept for restarts
  o.journalPath = journalPath_;
  o.maxFrameBytes = options_.maxFrameBytes;
  server_ = std::make_unique<server::Server>(o);
  Status s = server_->Start();
  // The old port may be held for a moment after a restart; retry briefly.
  for (int i = 0; !s.ok() && port_ != 0 && i < 50; ++i) {
    std::this_thread::sleep_for(100ms);
    server_ = std::make_unique<server::Server>(o);
    s = server_->Start();
  }
  if (!s.ok()) {
    ADD_FAILURE() << "database server did not start: " << s.ToString();
    return;
  }
  port_ = server_->Port();
}

void CairnDbTestServer::Restart() {
  Stop();
  Start();
}

Status CairnDbTestServer::Commit(const Transaction& tx, uint64_t* transactionId) {
  Status s = server_->Modify(tx.Requests(), transactionId);
  if (!s.ok()) ADD_FAILURE() << "transaction refused: " << s.ToString();
  return s;
}

Status CairnDbTestServer::Put(const google::protobuf::Message& object, uint32_t vdb) {
  return Commit(Transaction().Put(object, vdb));
}

Status CairnDbTestServer::Delete(const google::protobuf::Message& key, uint32_t vdb) {
  return Commit(Transaction().Delete(key, vdb));
}

Status CairnDbTestServer::Flush(uint32_t objectType, uint32_t vdb) {
  return Commit(Transaction().Flush(objectType, vdb));
}

Status CairnDbTestServer::Patch(const google::protobuf::Message& op, const google::protobuf::Message& object,
                                uint32_t vdb) {
  return Commit(Transaction().Patch(op, object, vdb));
}

Status CairnDbTestServer::AddVdb(uint32_t vdb) {
  Status s = server_->AddVdb(vdb);
  if (!s.ok()) ADD_FAILURE() << "vdb " << vdb << " refused: " << s.ToString();
  return s;
}

std::vector<db::TypedObjectMsg> CairnDbTestServer::Dump(uint32_t vdb, uint32_t objectType) {
  return server_ ? server_->Dump(vdb, objectType) : std::vector<db::TypedObjectMsg>();
}

bool CairnDbTestServer::WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so it runs at least once even with a zero
  // timeout, and once more after the last sleep.
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool CairnDbTestServer::WaitForClients(std::size_t count, std::chrono::milliseconds timeout) {
  // The count must match exactly. After Stop the condition cannot hold, so even a wait for 0
  // clients runs into the timeout and returns false.
  return WaitFor([&] { return server_ && server_->ClientCount() == count; }, timeout);
}

}  // namespace xal::cairndb::testing
