// The accepting server of the stream-socket framework over a Unix-domain stream socket.
//
// Contract: see link/CommonSocket.h. The server must be owned by a boost::shared_ptr before
// Listen. It keeps exactly one accept outstanding while it listens; an accept error is logged
// and accepting resumes shortly after. Each accepted peer passes the peer filter (when one is
// set) before it is started; connection ids come from a counter that never reuses an id.
// Listeners are told up once and down once per started connection, in the order added.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>

#include "link/CommonConnection.h"
#include "link/CommonSocket.h"

namespace Common {

class UdsServer : public UdsEndPoint, public boost::enable_shared_from_this<UdsServer> {
 public:
  using Endpoint = boost::asio::local::stream_protocol::endpoint;
  using Factory =
      boost::function<UdsConnection*(boost::asio::io_context&, UdsEndPoint*, EndpointMutex*)>;

  static constexpr int kBacklog = 128;
  static constexpr size_t kDirectWriteChunk = 65536;

  UdsServer(boost::asio::io_context& io, const Endpoint& endpoint, const unsigned long& firstConnId,
            EndpointMutex* mutex, Factory factory);
  ~UdsServer() override;

  void OnMessage(const unsigned long& connId, const char* data, size_t len) override;
  void OnConnectionStatus(boost::shared_ptr<TcpConnection> conn, bool up) override;
  unsigned long NextConnectionId() override;
  bool IsServer() override { return true; }
  boost::shared_ptr<TcpEndPoint> GetShared() override;
  std::string ToString() override;
  virtual void DoUdsConnectionNotify(boost::shared_ptr<UdsConnection> conn, bool up);

  // Set-up before Listen: file mode of the socket (0: left as created) and the peer filter.
  void SetSocketMode(mode_t mode);
  void SetPeerFilter(PeerFilter filter);

  void AddListener(boost::shared_ptr<UdsConnectionListener> listener);
  // Removes a stale socket file, opens, binds and listens when not yet open; then accepts.
  void Listen();
  // Closes the acceptor when closeAcceptor is true, then stops every connection.
  void Close(bool closeAcceptor);
  void Stop(unsigned long connId);
  // Queues a copy of the bytes on that connection.
  void AsyncSend(unsigned long connId, const char* data, size_t len);
  // Writes the bytes at once, blocking, bypassing the send queue.
  void Send(unsigned long connId, const char* data, size_t len);

 private:
  friend class UdsServerTestPeer;

  void StartAccept();
  void HandleAccept(boost::shared_ptr<UdsConnection> conn, const boost::system::error_code& ec);
  void RetryAccept(const boost::system::error_code& ec);
  bool PeerAllowed(UdsConnection& conn);
  boost::shared_ptr<UdsConnection> Find(unsigned long connId);

  boost::asio::local::stream_protocol::acceptor acceptor_ XAL_GUARDED_BY(mutex_);
  boost::asio::steady_timer acceptRetry_ XAL_GUARDED_BY(mutex_);
  bool acceptPending_ XAL_GUARDED_BY(mutex_) = false;
  std::unordered_map<unsigned long, boost::shared_ptr<UdsConnection>> connections_ XAL_GUARDED_BY(mutex_);
  std::vector<boost::shared_ptr<UdsConnectionListener>> listeners_ XAL_GUARDED_BY(mutex_);
  unsigned long nextConnId_ XAL_GUARDED_BY(mutex_);
  const Factory factory_;
  const Endpoint endpoint_;
  mode_t socketMode_ XAL_GUARDED_BY(mutex_) = 0;
  PeerFilter peerFilter_ XAL_GUARDED_BY(mutex_);
};

}  // namespace Common
