// The path-tracing (pathsonde) app as start-up and the live-trace app use it.
//
// Contract: a dispatcher component (component 10, PS), intrusively counted; its
// implementation (PathsondeApp::Create) comes with the app, needs a non-empty config app and
// throws when the subtree lacks "pyxlink.path". Start-up calls Create, Start() and, at
// shutdown, Stop(), on the main thread.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>

#include "configapp/ConfigApp.h"
#include "statecache/Component.h"

namespace Havlo {

class StateCache;
class MsgDispatcher;
class CfgUdsLink;

class PathsondeApp : public Component {
 public:
  static boost::intrusive_ptr<PathsondeApp> Create(const boost::property_tree::ptree& config,
                                                   const boost::intrusive_ptr<StateCache>& stateCache,
                                                   const boost::shared_ptr<CfgUdsLink>& agentLink,
                                                   const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                                   const boost::intrusive_ptr<ConfigApp>& configApp);

  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace Havlo
