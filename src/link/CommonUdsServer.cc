/*
 * Accepts peers on a Unix-domain socket path, checks their credentials, and relays connection
 * events and messages to listeners. Listen opens the acceptor and StartAccept issues one accept;
 * HandleAccept starts or refuses the peer and asks for the next, or waits on a timer after an
 * error. Started connections enter the id table on their up event and leave it on their down
 * event, and the send and stop calls look them up there. The shared mutex is recursive, so methods
 * that hold it can call others that lock it again.
 */
#include "link/CommonUdsServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "link/CommonLogGate.h"

namespace Common {

namespace {

using Lock = EndpointLock;

// Pause before accepting again after an accept error, so that a lasting one (no descriptors
// left) does not spin the event loop.
constexpr std::chrono::milliseconds kAcceptRetryDelay(100);

void ThrowIf(const boost::system::error_code& ec, const char* step) {
  if (ec) throw boost::system::system_error(ec, step);
}

}  // namespace

UdsServer::UdsServer(boost::asio::io_context& io, const Endpoint& endpoint, const unsigned long& firstConnId,
                     EndpointMutex* mutex, Factory factory)
    : UdsEndPoint(io, mutex),
      acceptor_(io),
      acceptRetry_(io),
      nextConnId_(firstConnId),
      factory_(std::move(factory)),
      endpoint_(endpoint) {}

UdsServer::~UdsServer() = default;

boost::shared_ptr<TcpEndPoint> UdsServer::GetShared() { return shared_from_this(); }

std::string UdsServer::ToString() { return "UdsServer(" + endpoint_.path() + "):"; }

unsigned long UdsServer::NextConnectionId() {
  Lock lock(*mutex_);
  return nextConnId_++;
}

void UdsServer::SetSocketMode(mode_t mode) {
  Lock lock(*mutex_);
  socketMode_ = mode;
}

void UdsServer::SetPeerFilter(PeerFilter filter) {
  Lock lock(*mutex_);
  peerFilter_ = std::move(filter);
}

void UdsServer::AddListener(boost::shared_ptr<UdsConnectionListener> listener) {
  Lock lock(*mutex_);
  listeners_.push_back(std::move(listener));
}

void UdsServer::Listen() {
  Lock lock(*mutex_);
  // A second call skips the set-up, and StartAccept returns at once if an accept is already
  // pending.
  if (!acceptor_.is_open()) {
    ::unlink(endpoint_.path().c_str());
    boost::system::error_code ec;
    acceptor_.open(endpoint_.protocol(), ec);
    ThrowIf(ec, "open");
    try {
      acceptor_.bind(endpoint_, ec);
      ThrowIf(ec, "bind");
      // The mode is set before listen, so no peer can connect while the file is still open to all.
      if (socketMode_ != 0 && ::chmod(endpoint_.path().c_str(), socketMode_) != 0) {
        ThrowIf(boost::system::error_code(errno, boost::system::system_category()), "chmod");
      }
      acceptor_.listen(kBacklog, ec);
      ThrowIf(ec, "listen");
    } catch (...) {
      // Leaves the acceptor closed after a failed step, so a later Listen runs the whole set-up
      // again instead of accepting on a half-made socket.
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      throw;
    }
  }
  StartAccept();
}

void UdsServer::StartAccept() {
  Lock lock(*mutex_);
  if (acceptPending_) return;
  boost::shared_ptr<UdsConnection> conn(factory_(io_, this, mutex_));
  COMMON_LOG(kLogDebug, "%s started to accept connections", ToString().c_str());
  // The handler holds the server and the new connection, so both outlive the accept. Asio does not
  // run it inside this call, and on another thread it waits for the mutex, so acceptPending_ is
  // set before HandleAccept clears it.
  acceptor_.async_accept(conn->UdsSocket(), [self = shared_from_this(), conn](const boost::system::error_code& ec) {
    self->HandleAccept(conn, ec);
  });
  acceptPending_ = true;
}

void UdsServer::HandleAccept(boost::shared_ptr<UdsConnection> conn, const boost::system::error_code& ec) {
  COMMON_LOG(kLogDebug, "%s connection request received", ToString().c_str());
  {
    Lock lock(*mutex_);
    // Cleared before the other checks, or a later StartAccept would return early for good.
    acceptPending_ = false;
    if (!acceptor_.is_open()) return;  // closed by Close(true): accepting ends here
    if (ec) {
      COMMON_LOG(kLogWarn, "%s accept error %s, accepting again", ToString().c_str(), ec.message().c_str());
      acceptRetry_.expires_after(kAcceptRetryDelay);
      acceptRetry_.async_wait(
          [self = shared_from_this()](const boost::system::error_code& e) { self->RetryAccept(e); });
      return;
    }
  }
  if (PeerAllowed(*conn)) {
    conn->Start();
  } else {
    conn->Stop();
  }
  // If the acceptor was closed meanwhile, this accept completes with an error and HandleAccept
  // ends there.
  StartAccept();
}

void UdsServer::RetryAccept(const boost::system::error_code& ec) {
  Lock lock(*mutex_);
  // The error covers a cancelled wait; the second test covers a wait that had already expired when
  // Close ran.
  if (ec || !acceptor_.is_open()) return;
  StartAccept();
}

bool UdsServer::PeerAllowed(UdsConnection& conn) {
  PeerFilter filter;
  {
    Lock lock(*mutex_);
    // Copied so that the filter runs without the mutex; with no filter set, every peer is
    // admitted.
    filter = peerFilter_;
  }
  if (!filter) return true;
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (::getsockopt(conn.NativeHandle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    const int err = errno;
    COMMON_LOG(kLogError, "%s refused connection %lu: peer credentials unreadable: %s", ToString().c_str(),
               conn.Id(), std::strerror(err));
    return false;
  }
  PeerCredentials peer;
  peer.pid = cred.pid;
  peer.uid = cred.uid;
  peer.gid = cred.gid;
  if (filter(peer)) return true;
  COMMON_LOG(kLogError, "%s refused connection %lu from pid %d uid %u gid %u", ToString().c_str(), conn.Id(),
             static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid), static_cast<unsigned>(peer.gid));
  return false;
}

void UdsServer::OnMessage(const unsigned long& connId, const char* data, size_t len) {
  std::vector<boost::shared_ptr<UdsConnectionListener>> listeners;
  {
    Lock lock(*mutex_);
    // The copy lets a listener call back into the server, or add listeners, without disturbing the
    // loop below.
    listeners = listeners_;
  }
  for (auto& l : listeners) l->OnMessage(connId, data, len);
}

void UdsServer::OnConnectionStatus(boost::shared_ptr<TcpConnection> conn, bool up) {
  DoUdsConnectionNotify(boost::static_pointer_cast<UdsConnection>(conn), up);
}

void UdsServer::DoUdsConnectionNotify(boost::shared_ptr<UdsConnection> conn, bool up) {
  const unsigned long connId = conn->Id();
  COMMON_LOG(kLogDebug, "%s%s conn %d status %d", ToString().c_str(), "DoUdsConnectionNotify",
             static_cast<int>(connId), up ? 1 : 0);
  std::vector<boost::shared_ptr<UdsConnectionListener>> listeners;
  {
    Lock lock(*mutex_);
    if (up) {
      if (!acceptor_.is_open()) {
        COMMON_LOG(kLogError, "%s acceptor closed on new conn", ToString().c_str());
        // The connection is still entered in the table below, so that its down event finds it
        // there and the listeners hear of both events.
        conn->Stop();
      }
      connections_[connId] = conn;
    } else {
      conn->Stop();
      // Erasing is the test for a first report: a second down event finds no entry and ends here,
      // as does one for a connection that never came up.
      if (connections_.erase(connId) == 0) return;  // already reported down
    }
    listeners = listeners_;
  }
  for (auto& l : listeners) l->OnConnectionStatus(connId, up);
}

void UdsServer::Close(bool closeAcceptor) {
  // Declared before the lock, so these references are dropped after the mutex is released. The
  // table itself is emptied by the down events, not here.
  std::vector<boost::shared_ptr<UdsConnection>> conns;
  Lock lock(*mutex_);
  if (closeAcceptor) {
    acceptRetry_.cancel();
    boost::system::error_code ec;
    acceptor_.close(ec);
    ThrowIf(ec, "close");
  }
  conns.reserve(connections_.size());
  for (auto& [id, conn] : connections_) conns.push_back(conn);
  for (auto& conn : conns) conn->Stop();
}

// Returns null for an unknown id; the counted reference keeps the connection alive even after its
// entry is erased.
boost::shared_ptr<UdsConnection> UdsServer::Find(unsigned long connId) {
  Lock lock(*mutex_);
  auto it = connections_.find(connId);
  return it == connections_.end() ? nullptr : it->second;
}

void UdsServer::Stop(unsigned long connId) {
  Lock lock(*mutex_);
  if (auto conn = Find(connId)) {
    // Closed on the event loop: a close on the caller's thread could free the socket's reactor
    // state while the loop starts the next read of a frame on it.
    boost::asio::post(acceptor_.get_executor(), [conn] { conn->Stop(); });
  } else {
    COMMON_LOG(kLogWarn, "%s%s, cannot find %d", ToString().c_str(), "Stop", static_cast<int>(connId));
  }
}

void UdsServer::AsyncSend(unsigned long connId, const char* data, size_t len) {
  Lock lock(*mutex_);
  if (auto conn = Find(connId)) conn->Send(std::string(data, len));
}

void UdsServer::Send(unsigned long connId, const char* data, size_t len) {
  Lock lock(*mutex_);
  auto conn = Find(connId);
  if (!conn) return;
  // Each pass writes a full chunk or throws: 150000 bytes go out as 65536, 65536 and 18928. The
  // mutex is held throughout, so other users of it wait until the last byte is written.
  for (size_t done = 0; done < len;) {
    const size_t chunk = std::min(kDirectWriteChunk, len - done);
    boost::system::error_code ec;
    done += boost::asio::write(conn->UdsSocket(), boost::asio::buffer(data + done, chunk), ec);
    ThrowIf(ec, "write");
  }
}

}  // namespace Common
