// A blocking RPC client: one connection, one call at a time, each with a deadline.
//
// Contract: for tools, tests and short-lived callers that may block; not for the provider's
// loop. Not thread-safe: one thread uses one client. It runs its own private event loop only
// while a call is in progress. A connection that fails or times out is closed; the next call
// connects again. A listening client (Listening) does not dial: it takes the connection a
// peer makes to it (a host that keeps connections to its guests) and calls the peer over it.
// Stream messages of open streams that arrive during another call are kept for
// NextStreamMessage.
#pragma once

#include <google/protobuf/message.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ostrad/xal/rpc.pb.h"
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

  // A client that listens on `listen` (port 0: a free port) instead of dialling; nullptr when
  // the address cannot be bound.
  static std::unique_ptr<BlockingClient> Listening(const net::Endpoint& listen, std::string localEndpointId);
  uint16_t ListeningPort() const { return listenPort_; }
  // Waits for the peer's connection (a listening client only); drops the one it had.
  Status Accept(std::chrono::milliseconds timeout);
  // Opens a streaming call: its id, or 0 when the request could not be sent.
  uint64_t OpenStream(const std::string& service, const std::string& method,
                      const google::protobuf::Message& request, std::chrono::milliseconds timeout);
  // The next message of an open stream. DEADLINE_EXCEEDED when none comes in time; the call's
  // own status when the peer ends it (code 0 included); UNAVAILABLE when the connection drops.
  Status NextStreamMessage(uint64_t callId, google::protobuf::Message* message, std::chrono::milliseconds timeout);

 private:
  struct ListenTag {};
  BlockingClient(ListenTag, std::string localEndpointId);
  Status Connect(std::chrono::steady_clock::time_point deadline);
  Status Send(const std::string& service, const std::string& method, const google::protobuf::Message& request,
              uint64_t callId, std::chrono::steady_clock::time_point deadline);
  // Reads one frame; a failure closes the connection.
  Status ReadFrame(ostrad::xal::rpc::FrameMsg* frame, std::chrono::steady_clock::time_point deadline);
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
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  uint16_t listenPort_ = 0;
  std::map<uint64_t, std::deque<ostrad::xal::rpc::FrameMsg>> pending_;  // frames of open streams
};

}  // namespace xal::rpc
