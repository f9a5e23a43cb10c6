// The service-insertion app as start-up and the control-socket CLI use it.
//
// Contract: a dispatcher component (component 7, SIAPP), intrusively counted, implemented by
// SIAppImpl. Start-up calls Create, Start() and, at shutdown, Stop(), on the main thread. Start
// reports its own failures and returns. The path queries run on the CLI thread: they take the
// app mutex, then the process-wide recursive mutex, and hand out copies.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <vector>

#include "siapp/SiPathEntry.h"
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

  // The usable, selected paths of a chain in cache order; false when there is none.
  virtual bool GetSelectedServicePaths(std::vector<SiPathEntry>* out, uint32_t chainId) = 0;
  // The paths of a chain in selection order, filtered (0 all, 1 active, 2 maintenance mode);
  // false, out untouched, when no chain has that id.
  virtual bool GetOrderedServicePaths(std::vector<SiPathEntry>* out, uint32_t chainId, uint32_t filter) = 0;
};

}  // namespace Havlo
