// Outgoing RPC connections that are kept up: the host dials the peer, and the peer then calls
// the services of the host's dial-out server over that connection.
//
// Contract: a keeper lives on the provider's loop. Connect may be called from any thread; the
// dialling, retries and reconnections run on the loop. The first connection is tried by the
// retry policy, a lost one is tried again by the reconnect policy (behaviour 1; any other
// behaviour gives up). The services that answer the peer are those of the server that the
// same RPC facility built without a listening endpoint (its dial-out server); without one the
// connection is closed. Releasing the last reference of a keeper closes its connection (on
// the loop) and ends its retries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rpc/Endpoint.h"
#include "platform/rpc/RetryPolicy.h"

namespace xal::rpc {

class RpcFacility;

struct ReconnectPolicy {
  uint32_t behaviour = 1;  // 1: reconnect after the connection is lost
  RetryPolicy retry;
};

class ConnectionKeeper {
 public:
  struct State;
  explicit ConnectionKeeper(std::shared_ptr<State> state);
  ~ConnectionKeeper();
  ConnectionKeeper(const ConnectionKeeper&) = delete;
  ConnectionKeeper& operator=(const ConnectionKeeper&) = delete;

  void Connect();
  bool IsConnected() const;
  // "ConnectionKeeper[<endpoint>]": the peer's address and port stand after the last '/' and
  // before the last ']'.
  std::string ToString() const;
  // The dial attempts made so far and the wait chosen before each retry, in milliseconds.
  uint32_t Attempts() const;
  std::vector<uint32_t> RetryDelays() const;

 private:
  std::shared_ptr<State> state_;
};

class ConnectionKeeperBuilder {
 public:
  ConnectionKeeperBuilder(RpcFacility& facility, net::Endpoint endpoint);
  ConnectionKeeperBuilder& setRetryPolicy(const RetryPolicy& policy);
  ConnectionKeeperBuilder& setReconnectPolicy(const ReconnectPolicy& policy);
  ConnectionKeeperBuilder& setNetConnectionOptions(const net::ConnectionOptions& options);
  std::shared_ptr<ConnectionKeeper> build();

 private:
  RpcFacility& facility_;
  net::Endpoint endpoint_;
  RetryPolicy retry_;
  ReconnectPolicy reconnect_;
  net::ConnectionOptions options_;
};

}  // namespace xal::rpc
