// One RPC connection: framed FrameMsg messages over a TCP socket, on an asio event loop.
//
// Contract: the connection lives on its socket's executor (the provider's loop). Start, the
// frame and close handlers and Close run there; Send may be called from any thread (it posts
// to the loop). A frame that cannot be read (bad length, not a FrameMsg) closes the
// connection; the close handler then runs once. Both the server side and the client side
// of the library use it, so either side may send requests and answers on it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrad/xal/rpc.pb.h"

namespace xal::rpc {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using FrameHandler = std::function<void(const std::shared_ptr<Connection>&, ostrad::xal::rpc::FrameMsg&)>;
  using CloseHandler = std::function<void(const std::shared_ptr<Connection>&)>;

  explicit Connection(boost::asio::ip::tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start(FrameHandler onFrame, CloseHandler onClose);
  // Queues one frame; false when it is too large or the connection has closed.
  bool Send(const ostrad::xal::rpc::FrameMsg& frame);
  void Close();

  bool IsOpen() const { return open_; }
  const std::string& PeerAddress() const { return peerAddress_; }  // dotted IPv4, or empty
  uint16_t PeerPort() const { return peerPort_; }

 private:
  void ReadHeader();
  void ReadBody(uint32_t length);
  void QueueWrite(std::string bytes);
  void WriteNext();
  void ReadFailed(const boost::system::error_code& ec);
  void Fail(const char* what, const std::string& detail);

  boost::asio::ip::tcp::socket socket_;
  FrameHandler onFrame_;
  CloseHandler onClose_;
  std::atomic<bool> open_{false};
  bool closeReported_ = false;
  unsigned char header_[4] = {};
  std::vector<char> body_;
  std::deque<std::string> writes_;
  std::string peerAddress_;
  uint16_t peerPort_ = 0;
};

}  // namespace xal::rpc
