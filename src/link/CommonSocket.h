// Message-framed stream-socket framework (namespace Common): endpoints, connections and the
// listener interface shared by the agent link and the container interface service.
//
// Contract: an endpoint's owner supplies one recursive mutex (EndpointMutex) that the endpoint
// and every connection it creates share; every table, queue and buffer of the framework is
// touched only under it, so AsyncSend, Send, Stop and Close may be called from any thread, and a
// listener may call back into its server. Completion handlers run on the threads that run the
// endpoint's io_context. Listeners are called without the mutex held, on a copy of the listener
// list. The owner holds a server by boost::shared_ptr; the server owns its connections and
// listeners; a connection points back to its endpoint without owning it. Socket set-up failures are thrown
// as boost::system::system_error named after the failing step ("open", "bind", "chmod",
// "listen", "close", "write"); connection read and write failures become one down event.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "platform/xallog/ThreadAnnotations.h"

namespace Common {

// The mutex an endpoint and its connections share (a boost recursive mutex), and its lock.
using EndpointMutex = xal::BasicMutex<boost::recursive_mutex>;
using EndpointLock = xal::LockGuard<EndpointMutex>;

class TcpConnection;

// Framework log levels, as the log sink understands them.
enum : int { kLogError = 2, kLogWarn = 3, kLogDebug = 5 };

class TcpConnectionListener {
 public:
  virtual void OnConnectionStatus(const unsigned long& connId, bool up) = 0;
  virtual void OnMessage(const unsigned long& connId, const char* data, size_t len) = 0;
  virtual ~TcpConnectionListener() = default;
};

class UdsConnectionListener : public TcpConnectionListener {};

// Credentials of the process at the other end of a Unix-domain connection (SO_PEERCRED).
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Decides whether a peer may stay connected; a refused peer is closed before it is started.
using PeerFilter = boost::function<bool(const PeerCredentials&)>;

// The standard filter: root, or the user this process runs as.
bool PeerIsRootOrSelf(const PeerCredentials& peer);

class TcpEndPoint {
 public:
  TcpEndPoint(boost::asio::io_context& io, EndpointMutex* mutex);
  virtual ~TcpEndPoint();
  TcpEndPoint(const TcpEndPoint&) = delete;
  TcpEndPoint& operator=(const TcpEndPoint&) = delete;

  virtual void OnMessage(const unsigned long& connId, const char* data, size_t len) = 0;
  virtual void OnConnectionStatus(boost::shared_ptr<TcpConnection> conn, bool up) = 0;
  virtual unsigned long NextConnectionId();
  virtual bool IsServer() = 0;
  virtual boost::shared_ptr<TcpEndPoint> GetShared() = 0;
  virtual std::string ToString() = 0;

  // Probe bookkeeping, then OnConnectionStatus (without the mutex).
  void NotifyConnectionStatus(boost::shared_ptr<TcpConnection> conn, bool up);
  void ReceiveProbe(boost::shared_ptr<TcpConnection> conn);
  bool IsProbeEnabled() const { return probeInterval_ != 0; }

 protected:
  struct ProbeEntry {
    boost::shared_ptr<TcpConnection> conn;
    uint32_t credit = 0;
  };

  boost::asio::io_context& io_;
  uint32_t probeInterval_ = 0;  // 0: probing off, the only value in use
  EndpointMutex* const mutex_;
  std::unordered_map<TcpConnection*, ProbeEntry> probes_ XAL_GUARDED_BY(mutex_);
};

class UdsEndPoint : public TcpEndPoint {
 public:
  using TcpEndPoint::TcpEndPoint;
};

}  // namespace Common
