// The BFD session app as start-up and the control-socket CLI use it.
//
// Contract: a dispatcher component (component 11, BFD), intrusively counted; its
// implementation (BFDTableApp::Create, src/bfdapp/BFDTableAppImpl.h) needs a non-empty overlay
// app. Start-up calls Create, Start() and, at shutdown, Stop(), on the main thread, without the
// process-wide mutex. The CLI calls GetBFDTable with the process-wide mutex held.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "l2app/L2App.h"
#include "runtime/GlobalLock.h"
#include "statecache/Component.h"

namespace Havlo {

class StateCache;
class MsgDispatcher;

// One row of the BFD table for the CLI: the entry's addresses, its VTEP-group label and one
// (local id text, remote id text) pair per reference.
struct BFDSessionInfo {
  boost::asio::ip::address localIP;
  boost::asio::ip::address remoteIP;
  uint32_t remoteGroupLabel = 0;
  std::list<std::pair<std::string, std::string>> sessions;
};

class BFDTableApp : public Component {
 public:
  static boost::intrusive_ptr<BFDTableApp> Create(const boost::intrusive_ptr<StateCache>& stateCache,
                                                  const boost::intrusive_ptr<L2App>& l2App,
                                                  const boost::intrusive_ptr<MsgDispatcher>& dispatcher);

  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Rows in the table's key order.
  virtual void GetBFDTable(std::list<BFDSessionInfo>* out) const XAL_REQUIRES(processMutex) = 0;
};

}  // namespace Havlo
