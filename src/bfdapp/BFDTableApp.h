// The BFD session app as start-up and the control-socket CLI use it.
//
// Contract: a dispatcher component (component 11, BFD), intrusively counted; its
// implementation (BFDTableApp::Create) comes with the app and needs a non-empty overlay app.
// Start-up calls Create, Start() and, at shutdown, Stop(), on the main thread.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "l2app/L2App.h"
#include "statecache/Component.h"

namespace Havlo {

class StateCache;
class MsgDispatcher;

class BFDTableApp : public Component {
 public:
  static boost::intrusive_ptr<BFDTableApp> Create(const boost::intrusive_ptr<StateCache>& stateCache,
                                                  const boost::intrusive_ptr<L2App>& l2App,
                                                  const boost::intrusive_ptr<MsgDispatcher>& dispatcher);

  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace Havlo
