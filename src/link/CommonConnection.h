// Connections of the stream-socket framework: each reads frames in two phases (a fixed-size
// header, then the payload length the header gives) and writes queued messages one at a time.
//
// Contract: subclasses define HeaderLength() (fixed, non-zero) and PayloadLength(); both run on
// the event-loop thread with the shared mutex held. A connection must be owned by a
// boost::shared_ptr before Start or Send: every outstanding read or write holds a reference, so
// a connection lives until its last completion has run. A payload longer than
// MaxPayloadLength() closes the connection. A connection reports at most one down event.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/enable_shared_from_this.hpp>

#include "link/CommonSocket.h"

namespace Common {

// The receive buffer of one connection: at least 1024 bytes once used, grown by doubling and
// shrunk back when it is far larger than the frame at hand. Not locked: its connection's mutex
// guards it.
class ReceiveBuffer {
 public:
  static constexpr size_t kMinCapacity = 1024;

  // Makes room for `needed` bytes keeping the first `keep` ones; returns the buffer plus keep.
  char* Ensure(size_t keep, size_t needed);
  char* Data() { return data_.get(); }
  size_t Capacity() const { return capacity_; }

 private:
  void Resize(size_t capacity, size_t keep);

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

class TcpConnection : public boost::enable_shared_from_this<TcpConnection> {
 public:
  // Payload bound of a connection unless its subclass sets another.
  static constexpr size_t kDefaultMaxPayloadLength = 16u << 20;

  TcpConnection(boost::asio::io_context& io, TcpEndPoint* endpoint, EndpointMutex* mutex);
  virtual ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  virtual int NativeHandle();
  virtual void Start();
  virtual boost::asio::ip::tcp::endpoint RemoteEndpoint();
  virtual bool Available();
  virtual bool IsOpen();
  virtual void Bind(const boost::asio::ip::tcp::endpoint& local, boost::system::error_code& ec);
  virtual void Open(boost::system::error_code& ec);
  virtual void SendProbe() {}
  virtual std::string ToString();
  virtual size_t HeaderLength() XAL_REQUIRES(mutex_) = 0;
  virtual size_t PayloadLength(const char* header, size_t headerLen) XAL_REQUIRES(mutex_) = 0;
  virtual bool IsProbe(const char* /*header*/, size_t /*headerLen*/) { return false; }
  virtual void Close();
  // Start the write of msg (the front of the send queue), the read into the buffer.
  virtual void DoWrite(const std::string& msg) XAL_REQUIRES(mutex_);
  virtual void DoRead(size_t offset, size_t len) XAL_REQUIRES(mutex_);
  virtual size_t MaxPayloadLength() { return kDefaultMaxPayloadLength; }

  // Closes the socket; outstanding operations complete with an error and produce the down event.
  void Stop();
  // Queues a message for writing; a connection that is not open drops it.
  void Send(std::string msg);

  unsigned long Id() const { return connId_; }
  TcpEndPoint* EndPoint() const { return endpoint_; }

 protected:
  friend class TcpConnectionTestPeer;

  // Starts the asynchronous operations on the subclass's socket.
  template <class Socket>
  void StartRead(Socket& socket, size_t offset, size_t len) XAL_REQUIRES(mutex_);
  template <class Socket>
  void StartWrite(Socket& socket, const std::string& msg) XAL_REQUIRES(mutex_);

  void ReadCallback(const boost::system::error_code& ec, size_t bytes);
  void WriteCallback(const boost::system::error_code& ec, size_t bytes);
  // Down event for this connection, when it has an endpoint.
  void NotifyDown();

  EndpointMutex* const mutex_;
  TcpEndPoint* endpoint_;
  // The sockets are touched under the mutex, but for their descriptor (NativeHandle), which
  // the server reads from a connection it has not started yet.
  boost::asio::ip::tcp::socket socket_;
  std::deque<std::string> sendQueue_ XAL_GUARDED_BY(mutex_);  // front: the message being written
  bool readingHeader_ XAL_GUARDED_BY(mutex_) = false;
  ReceiveBuffer buffer_ XAL_GUARDED_BY(mutex_);
  unsigned long connId_;
};

class UdsConnection : public TcpConnection {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  UdsConnection(boost::asio::io_context& io, TcpEndPoint* endpoint, EndpointMutex* mutex);
  ~UdsConnection() override;

  int NativeHandle() override;
  boost::asio::ip::tcp::endpoint RemoteEndpoint() override { return {}; }
  bool Available() override { return false; }
  bool IsOpen() override;
  void Bind(const boost::asio::ip::tcp::endpoint&, boost::system::error_code&) override {}
  void Open(boost::system::error_code&) override {}
  std::string ToString() override;
  void Close() override;
  void DoWrite(const std::string& msg) override XAL_REQUIRES(mutex_);
  void DoRead(size_t offset, size_t len) override XAL_REQUIRES(mutex_);

  // The socket the server accepts into; touch it only under the mutex.
  Socket& UdsSocket() { return udsSocket_; }

 private:
  Socket udsSocket_;
};

}  // namespace Common
