/*
 * Tells an endpoint's subclass when a connection goes up or down, after updating the probe table
 * under the shared mutex; probing is off while the interval is 0.
 */
#include <unistd.h>

#include "link/CommonConnection.h"
#include "link/CommonLogGate.h"
#include "link/CommonSocket.h"

namespace Common {

bool PeerIsRootOrSelf(const PeerCredentials& peer) { return peer.uid == 0 || peer.uid == ::geteuid(); }

TcpEndPoint::TcpEndPoint(boost::asio::io_context& io, EndpointMutex* mutex) : io_(io), mutex_(mutex) {}

TcpEndPoint::~TcpEndPoint() = default;

unsigned long TcpEndPoint::NextConnectionId() { return 0; }

void TcpEndPoint::NotifyConnectionStatus(boost::shared_ptr<TcpConnection> conn, bool up) {
  {
    EndpointLock lock(*mutex_);
    if (IsProbeEnabled()) {
      if (!up) {
        // The entry holds a counted reference, so a connection left in the table would outlive its
        // down event.
        probes_.erase(conn.get());
      } else {
        COMMON_LOG(kLogDebug, "%s send probe conn=%lu", ToString().c_str(), conn->Id());
        conn->SendProbe();
        // ReceiveProbe locks the mutex again, which works because it is recursive.
        ReceiveProbe(conn);
      }
    }
  }
  OnConnectionStatus(conn, up);
}

void TcpEndPoint::ReceiveProbe(boost::shared_ptr<TcpConnection> conn) {
  COMMON_LOG(kLogDebug, "%s receive probe conn=%lu", ToString().c_str(), conn->Id());
  EndpointLock lock(*mutex_);
  ProbeEntry& entry = probes_[conn.get()];
  entry.conn = conn;
  entry.credit = 2;
}

}  // namespace Common
