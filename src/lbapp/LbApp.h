// The load-balancer app as start-up uses it.
//
// Contract: a dispatcher component (component 8, LB), intrusively counted; its
// implementation (LbApp::Create) comes with the app. Start-up creates and starts it right
// after the firewall app, on the main thread. It has no stop operation: it is only released.
// FirewallDeviceBack (any thread) says that the firewall device came back after its side
// restarted, without the configuration: the app then sends the whole of it, once, on the
// dispatcher thread in the order of the transactions.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "statecache/Component.h"

namespace Havlo {

class MsgDispatcher;
class CairndbClient;
class StateCacheConfigTable;

class LbApp : public Component {
 public:
  static boost::intrusive_ptr<LbApp> Create(const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                            CairndbClient* client, StateCacheConfigTable* configTable);

  virtual void Start() = 0;
  virtual void FirewallDeviceBack() = 0;
};

}  // namespace Havlo
