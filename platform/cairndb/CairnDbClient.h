// Client of the configuration database (cairndb-server, tools/cairndb).
//
// Contract:
// - Every operation may be called from any thread, also from inside a callback of this client.
//   The client connects, sends and receives on an I/O thread of its own and calls back on a
//   callback thread of its own: one callback at a time, in the order in which the server's frames
//   and the channel changes happened. Callbacks of one client never run concurrently; when a
//   callback mutex is given, it is held around each callback.
// - StartAsync returns at once. The channel-status callback reports true when a connection is
//   up and false when it is lost; the client reconnects with a growing back-off (when enabled)
//   and reports true again. On every connection it first restores the vdbs added and the monitor
//   statements configured so far; the server then sends each monitor's current objects as one
//   transaction closed by a barrier, so the first barrier after "up" carries the full state.
// - Monitor callbacks are registered per (monitor id, vdb). Updates arrive as MonitorUpdateMsg,
//   each transaction closed by one barrier callback.
// - Calls made before the channel is up are kept: vdbs and statements are sent when it comes up,
//   modify requests are queued (up to maxPendingBytes). Query and Echo need a live channel.
// - Stop (also run by the destructor) ends both threads; no callback runs after it returned.
//   Stop must not be called from a callback of the same client.
// - The client copies what it is given; callers keep ownership of their arguments. Modify's
//   rvalue form takes the requests' contents instead and leaves the list empty.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "ostrad/xal/cairndb.pb.h"
#include "platform/cairndb/ModifyBody.h"
#include "platform/rpc/Endpoint.h"
#include "platform/rpc/Status.h"

namespace xal {
class AsioXalProvider;
}

namespace xal::cairndb {

// Outcomes are xal::rpc::Status values: OK (0); AppStatus INVALID_ARGUMENT (a malformed request or an
// unknown object type), NOT_FOUND (an unknown vdb, or a patch naming a field or element that does
// not exist), RESOURCE_EXHAUSTED (too large, or too much queued), INTERNAL (the server could not
// journal), UNAVAILABLE (no connection, or it was lost before the answer), DEADLINE_EXCEEDED.
using Status = xal::rpc::Status;

class CairnDbClientInterface {
 public:
  using ChannelStatusCallback = std::function<void(bool up)>;
  // The update is the client's own copy: the callback may take its contents.
  using UpdateCallback = std::function<void(ostrad::xal::cairndb::MonitorUpdateMsg& update)>;
  using BarrierCallback = std::function<void()>;
  using ModifyCallback = std::function<void(const Status& status)>;
  using QueryCallback =
      std::function<void(const std::list<ostrad::xal::cairndb::TypedObjectMsg>& objects, const Status& status)>;
  using EchoCallback = std::function<void(const std::string& reply, const Status& status)>;
  using StatementList = std::list<ostrad::xal::cairndb::MonitorStatementMsg>;

  virtual ~CairnDbClientInterface() = default;

  virtual void StartAsync() = 0;
  virtual void Stop() = 0;
  virtual bool IsConnected() const = 0;

  virtual void RegisterChannelStatusCallback(ChannelStatusCallback callback) = 0;
  // Replaces the callbacks of (monitorId, vdb). Returns false for vdb 0.
  virtual bool RegisterMonitorCallbacks(uint32_t monitorId, UpdateCallback onUpdate, BarrierCallback onBarrier,
                                        uint16_t vdb) = 0;

  // Vdb 1 is always there. AddVdb creates a vdb at the server (if new) and keeps it for this
  // client; RemoveVdb drops this client's monitors of the vdb (the vdb and its objects stay).
  // Both return false for vdb 0 and, while connected, when the server refuses.
  virtual bool AddVdb(uint16_t vdb) = 0;
  virtual bool RemoveVdb(uint16_t vdb) = 0;

  // Adds and removes statements of (monitorId, vdb); a statement replaces one of the same object
  // type. While connected, waits for the server and returns false when it refused the change
  // (nothing changed then). While not connected, checks the statements, keeps them for the next
  // connection and returns true. The added statements' current objects follow as one transaction.
  virtual bool ConfigureMonitor(const StatementList& add, const StatementList& remove, uint32_t monitorId,
                                uint16_t vdb) = 0;

  // One call is one transaction at the server: all requests are applied or none. `done` may be
  // empty; otherwise it is called on the callback thread with the outcome.
  virtual void Modify(const std::list<ostrad::xal::cairndb::ModifyRequestMsg>& requests, ModifyCallback done) = 0;

  // Objects of `vdb` by key; a request without a key asks for every object of its type.
  virtual void Query(const std::list<ostrad::xal::cairndb::ObjectRequestMsg>& requests, QueryCallback done,
                     uint16_t vdb) = 0;

  // Sends `request`; the server answers with the same text. Returns false (and does not call
  // back) when the channel is not up.
  virtual bool Echo(const std::string& request, EchoCallback done) = 0;
};

struct ClientOptions {
  bool reconnect = true;        // reconnect after a lost or failed connection
  bool restoreMonitors = true;  // resend vdbs and statements on every connection
  bool waitForModify = false;   // Modify returns only once the server answered
  std::recursive_mutex* callbackMutex = nullptr;  // held around every callback when given
  std::chrono::milliseconds minBackoff{100};
  std::chrono::milliseconds maxBackoff{5000};
  std::chrono::milliseconds requestTimeout{10000};  // ConfigureMonitor, AddVdb, RemoveVdb, Query, Echo
  std::size_t maxFrameBytes = 64u << 20;
  std::size_t maxPendingBytes = 256u << 20;  // modify requests queued while the channel is down
};

class CairnDbClient : public CairnDbClientInterface {
 public:
  static constexpr const char* kDefaultEndpoint = "tcp://127.0.0.1:2480";

  // The provider is not used (the client runs its own I/O); the flags are ClientOptions'
  // reconnect, restoreMonitors and waitForModify.
  CairnDbClient(const std::string& name, const xal::net::Endpoint& endpoint, xal::AsioXalProvider* provider,
                std::recursive_mutex* callbackMutex, bool reconnect, bool restoreMonitors, bool waitForModify);
  CairnDbClient(const std::string& name, const xal::net::Endpoint& endpoint, const ClientOptions& options = {});
  ~CairnDbClient() override;
  CairnDbClient(const CairnDbClient&) = delete;
  CairnDbClient& operator=(const CairnDbClient&) = delete;

  void StartAsync() override;
  void Stop() override;
  bool IsConnected() const override;

  void RegisterChannelStatusCallback(ChannelStatusCallback callback) override;
  bool RegisterMonitorCallbacks(uint32_t monitorId, UpdateCallback onUpdate, BarrierCallback onBarrier,
                                uint16_t vdb) override;
  bool AddVdb(uint16_t vdb) override;
  bool RemoveVdb(uint16_t vdb) override;
  bool ConfigureMonitor(const StatementList& add, const StatementList& remove, uint32_t monitorId,
                        uint16_t vdb) override;
  void Modify(const std::list<ostrad::xal::cairndb::ModifyRequestMsg>& requests, ModifyCallback done) override;
  // The same, taking the requests (the list is left empty).
  void Modify(std::list<ostrad::xal::cairndb::ModifyRequestMsg>&& requests, ModifyCallback done);
  // The same, of requests already made bytes (the body is left empty).
  void Modify(ModifyBody&& body, ModifyCallback done);
  void Query(const std::list<ostrad::xal::cairndb::ObjectRequestMsg>& requests, QueryCallback done,
             uint16_t vdb) override;
  bool Echo(const std::string& request, EchoCallback done) override;

  const std::string& Name() const;
  const xal::net::Endpoint& GetEndpoint() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace xal::cairndb
