// The distributed routing (L3) app as start-up uses it.
//
// Contract: intrusively counted, not a dispatcher component; its implementation
// (L3App::Create) comes with the app. Create throws when the subtree lacks "pyxlink.path".
// Start-up calls Create, Start() and, at shutdown, Stop(), on the main thread.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>

#include "runtime/RefCount.h"

namespace Havlo {

class StateCache;
class CairndbClient;

class L3App : public xal::RefCounted<L3App, xal::IRefCountable> {
 public:
  static boost::intrusive_ptr<L3App> Create(const boost::property_tree::ptree& config,
                                            const boost::intrusive_ptr<StateCache>& stateCache,
                                            const boost::intrusive_ptr<CairndbClient>& client);

  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace Havlo
