// RPC servers, their builder and the RPC facility of the platform provider.
//
// Contract: a server accepts connections on its listening endpoints and dispatches each
// request to the registered service of that name, all on the provider's event loop. Destroy
// (or Stop) a server on that loop's thread or after the loop has stopped; Stop closes the
// listeners and every connection, and open calls answer false from then on. A builder is
// used once, on one thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rpc/ConnectionKeeper.h"
#include "platform/rpc/Endpoint.h"
#include "platform/rpc/Service.h"

namespace xal::rpc {

class Server {
 public:
  virtual ~Server() = default;
  virtual void Stop() = 0;
  // The endpoints actually bound (a configured port 0 shows the port the kernel chose).
  virtual std::vector<net::Endpoint> ListeningEndpoints() const = 0;
};

class Connection;
class RpcFacility;

// What serves the connections that keepers make (a server built without listening endpoint).
class ConnectionServer {
 public:
  virtual ~ConnectionServer() = default;
  // Runs on the loop; onClose runs once when the connection ends.
  virtual void Serve(const std::shared_ptr<Connection>& connection, std::function<void()> onClose) = 0;
};

class ServerBuilder {
 public:
  explicit ServerBuilder(RpcFacility& facility);

  ServerBuilder& AddListeningEndpoint(const std::string& endpoint);
  ServerBuilder& AddLocalEndpointId(const std::string& id);
  ServerBuilder& RegisterService(ServiceBase* service, const RpcServiceOptions& options);

  // Binds every endpoint and starts serving. Null (after an error record) when an endpoint
  // does not parse or cannot be bound, or when no service was given. A server without
  // endpoints is the facility's dial-out server: it serves the connections of its keepers.
  std::unique_ptr<Server> BuildStarted();

 private:
  RpcFacility& facility_;
  std::vector<std::string> endpoints_;
  std::string localEndpointId_;
  std::vector<std::pair<ServiceBase*, RpcServiceOptions>> services_;
};

// The RPC side of the platform provider: everything it builds runs on the provider's loop.
class RpcFacility {
 public:
  explicit RpcFacility(boost::asio::io_context& io) : io_(io) {}
  boost::asio::io_context& io() { return io_; }
  ServerBuilder NewServerBuilder() { return ServerBuilder(*this); }
  ConnectionKeeperBuilder NewConnectionKeeperBuilder(const net::Endpoint& endpoint);

  void SetDialOutServer(std::weak_ptr<ConnectionServer> server) { dialOut_ = std::move(server); }
  std::shared_ptr<ConnectionServer> DialOutServer() const { return dialOut_.lock(); }

 private:
  boost::asio::io_context& io_;
  std::weak_ptr<ConnectionServer> dialOut_;  // set and read on the loop, or before it runs
};

}  // namespace xal::rpc
