// The live-trace app as start-up uses it.
//
// Contract: intrusively counted, not a dispatcher component; Create needs a non-empty
// pathsonde app and accepts an empty subtree ("pyxlink.path" defaults to
// "livetrace_xalt_pyxlink"); a null provider runs no fragment expiry. Start-up calls Create,
// Start() and, at shutdown, Stop(), on the main thread; the app must outlive the agent link's
// deliveries (its handler stays registered).
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>

#include "runtime/RefCount.h"
#include "trace/PathsondeApp.h"

namespace xal {
class AsioXalProvider;
}

namespace Havlo {

class StateCache;
class CfgUdsLink;

class LivetraceApp : public xal::RefCounted<LivetraceApp, xal::IRefCountable> {
 public:
  static boost::intrusive_ptr<LivetraceApp> Create(const boost::property_tree::ptree& config,
                                                   const boost::intrusive_ptr<StateCache>& stateCache,
                                                   const boost::shared_ptr<CfgUdsLink>& agentLink,
                                                   const boost::intrusive_ptr<PathsondeApp>& pathsondeApp,
                                                   xal::AsioXalProvider* provider);

  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace Havlo
