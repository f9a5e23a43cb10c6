// The service-insertion app as start-up and the control-socket CLI use it.
//
// Contract: a dispatcher component (component 7, SIAPP), intrusively counted; its
// implementation (SIApp::Create) comes with the app. Start-up calls Create, Start() and, at
// shutdown, Stop(), on the main thread. Start reports its own failures and returns.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>

#include "statecache/Component.h"

namespace Havlo {

class StateCache;
class MsgDispatcher;
class CairndbClient;

class SIApp : public Component {
 public:
  static boost::intrusive_ptr<SIApp> Create(const boost::property_tree::ptree& config,
                                            const boost::intrusive_ptr<StateCache>& stateCache,
                                            const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                            CairndbClient* client);

  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace Havlo
