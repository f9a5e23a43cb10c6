// A blocking RPC client: one connection, one call at a time, each with a deadline.
//
// Contract: for tools, tests and short-lived callers that may block; not for the provider's
// loop. Not thread-safe: one thread uses one client. It runs its own private event loop only
// while a call is in progress. A connection that fails or times out is closed; the next call
// connects again.
#pragma once

#include <google/protobuf/message.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "platform/rpc/Endpoint.h"
#include "platform/rpc/Status.h"

namespace xal::rpc {

class BlockingClient {
 public:
  BlockingClient(net::Endpoint endpoint, std::string localEndpointId, net::ConnectionOptions options = {});
  ~BlockingClient();
  BlockingClient(const BlockingClient&) = delete;
  BlockingClient& operator=(const BlockingClient&) = delete;

  // One unary call. Stream messages that precede the answer are appended to `stream` when
  // it is given. UNAVAILABLE when the server cannot be reached or the connection drops,
  // DEADLINE_EXCEEDED when no answer arrives in time, INTERNAL when the answer does not parse.
  Status Call(const std::string& service, const std::string& method, const google::protobuf::Message& request,
              google::protobuf::Message* reply, std::chrono::milliseconds timeout,
              std::vector<std::string>* stream = nullptr);

  bool Connected() const { return socket_.is_open(); }

 private:
  Status Connect(std::chrono::steady_clock::time_point deadline);
  // Runs the private loop until done() or the deadline; false on deadline.
  template <class Done>
  bool RunUntil(Done done, std::chrono::steady_clock::time_point deadline);
  void Disconnect();

  net::Endpoint endpoint_;
  std::string localEndpointId_;
  net::ConnectionOptions options_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  uint64_t nextCallId_ = 1;
};

}  // namespace xal::rpc
