// Services of the platform's RPC library: what a server dispatches calls to.
//
// Contract: a service is registered with a ServerBuilder and must outlive the server. The
// server calls Dispatch on the provider's event loop, once per request; the service answers
// through the call handle then or later, from any thread. A call ends with Reply or Finish;
// Write sends one message of a stream and leaves the call open. A handle whose connection
// has gone answers false and sends nothing, and its open call reads as ended UNAVAILABLE.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rpc/Status.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace xal::rpc {

class Connection;

// What the server knows about the caller of one call.
struct ServerContext {
  std::string peerAddress;      // dotted IPv4 of the connection's peer, or empty
  std::string peerEndpointId;   // the caller's local endpoint id, when it sent one
  std::string localEndpointId;  // the id of the answering server
};

class Call {
 public:
  Call(std::weak_ptr<Connection> connection, uint64_t callId, std::function<void()> onEnd);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Status status() const;  // code -1 while the call is open (and its connection up)
  bool Reply(const google::protobuf::Message& reply);
  bool Write(const google::protobuf::Message& message);
  bool Finish(const Status& status);

 private:
  bool End(const Status& status, const google::protobuf::Message* reply);

  mutable xal::Mutex mutex_;
  std::weak_ptr<Connection> connection_ XAL_GUARDED_BY(mutex_);
  const uint64_t callId_;
  Status status_ XAL_GUARDED_BY(mutex_) = Status::Open();
  std::function<void()> onEnd_ XAL_GUARDED_BY(mutex_);
};

using CallHandle = std::shared_ptr<Call>;

class ServiceBase {
 public:
  virtual ~ServiceBase() = default;
  // The full service name callers address, e.g. "ostrad.xal.rpc.DaemonHealth".
  virtual const char* service() const = 0;
  virtual void Dispatch(const ServerContext& context, const std::string& method, const std::string& request,
                        const CallHandle& call) = 0;
  // Whether the method is a server stream (as the service's definition declares it): such a
  // call stays open for the messages written on it, for as long as the service keeps it.
  virtual bool IsServerStream(const std::string& method) const {
    (void)method;
    return false;
  }
};

// Per-service settings given at registration.
struct RpcServiceOptions {
  // Unary calls of the service one connection may have open at once (0: no limit); one more is
  // refused RESOURCE_EXHAUSTED. Server streams are not counted: a subscription stays open
  // beside the calls its peer goes on making, and a new one may replace it.
  uint32_t maxOpenCallsPerConnection = 0;
  uint32_t reserved = 0;
};

}  // namespace xal::rpc
