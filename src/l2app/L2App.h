// The overlay (L2) app as start-up and the BFD session app use it.
//
// Contract: a dispatcher component (component 6, L2APP), intrusively counted; its
// implementation (L2App::Create) comes with the app. Create throws when the subtree lacks
// "pyxlink.path". Start-up calls Create, Start(), StartPeriodicTimer() once after the
// database client has started, and Stop() at shutdown, all on the main thread.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>

#include "statecache/Component.h"

namespace Havlo {

class StateCache;
class MsgDispatcher;

class L2App : public Component {
 public:
  static boost::intrusive_ptr<L2App> Create(const boost::property_tree::ptree& config,
                                            const boost::intrusive_ptr<StateCache>& stateCache,
                                            const boost::intrusive_ptr<MsgDispatcher>& dispatcher);

  virtual void Start() = 0;
  virtual void StartPeriodicTimer() = 0;
  virtual void Stop() = 0;
};

}  // namespace Havlo
