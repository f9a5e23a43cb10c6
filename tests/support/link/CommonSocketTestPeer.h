// Test access to the stream-socket framework: a connection's receive-buffer capacity and the
// number of connections a server keeps.
//
// Contract: any thread, as the framework's own code; the caller keeps the objects alive.
#pragma once

#include <cstddef>

#include "link/CommonConnection.h"
#include "link/CommonSocket.h"
#include "link/CommonUdsServer.h"

namespace Common {

class TcpConnectionTestPeer {
 public:
  explicit TcpConnectionTestPeer(TcpConnection& conn) : conn_(conn) {}

  size_t BufferCapacity() {
    EndpointLock lock(*conn_.mutex_);
    return conn_.buffer_.Capacity();
  }

 private:
  TcpConnection& conn_;
};

class UdsServerTestPeer {
 public:
  explicit UdsServerTestPeer(UdsServer& server) : server_(server) {}

  size_t ConnectionCount() {
    EndpointLock lock(*server_.mutex_);
    return server_.connections_.size();
  }

 private:
  UdsServer& server_;
};

}  // namespace Common
