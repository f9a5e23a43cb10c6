// The configuration database server: objects by vdb, type and key (Store), monitors per client
// connection, the framed protocol of ostrad/xal/cairndb/wire.proto, and the journal.
//
// Contract: Start runs the server on a thread of its own; every connection, request and
// transaction is handled there, one at a time, so transactions are totally ordered and each
// client receives the updates of a transaction together, closed by one barrier per monitor.
// The in-process calls (Modify, AddVdb, Dump, ...) may be made from any other thread; they run
// on the server's thread and wait for it. Stop (or the destructor) closes every connection and
// joins the thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/rpc/Status.h"

namespace xal::cairndb::server {

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 2480;  // 0: an ephemeral port (see Port())
  std::string journalPath;  // empty: no journal
  bool fsync = false;       // sync the journal to disk after every transaction
  std::size_t maxFrameBytes = 64u << 20;
  std::size_t maxQueuedBytesPerClient = 1u << 30;  // a client that falls this far behind is dropped
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Replays the journal, compacts it, binds and starts serving. An error leaves nothing running.
  xal::rpc::Status Start();
  void Stop();
  uint16_t Port() const;
  std::string Endpoint() const;  // "tcp://<address>:<port>"

  // One transaction, as if a client had sent it.
  xal::rpc::Status Modify(const std::vector<ostrad::xal::cairndb::ModifyRequestMsg>& requests,
                          uint64_t* transactionId = nullptr);
  xal::rpc::Status AddVdb(uint32_t vdb);
  // The objects of vdb of one type (0: every type), by type and key.
  std::vector<ostrad::xal::cairndb::TypedObjectMsg> Dump(uint32_t vdb, uint32_t type = 0);
  uint64_t LastTransactionId();
  std::size_t ClientCount();
  // Connections of clients that named themselves so in their hello.
  std::size_t ClientCount(const std::string& name);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace xal::cairndb::server
