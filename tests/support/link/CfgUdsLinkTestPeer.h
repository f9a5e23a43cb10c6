// Test access to the agent link's active connection: the id it sends to (0: none).
//
// Contract: any thread; the caller keeps the link alive.
#pragma once

#include "link/CfgUdsLink.h"
#include "link/CommonSocket.h"

namespace Havlo {

class CfgUdsLinkTestPeer {
 public:
  explicit CfgUdsLinkTestPeer(CfgUdsLink& link) : link_(link) {}

  unsigned long ActiveConnectionId() {
    Common::EndpointLock lock(link_.mutex_);
    return link_.activeConnId_;
  }

 private:
  CfgUdsLink& link_;
};

}  // namespace Havlo
