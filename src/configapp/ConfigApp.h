// The switch configuration app as start-up, the health client and the other apps use it.
//
// Contract: the app is a dispatcher component (component 5, CONFIGAPP) and intrusively
// counted; its implementation (ConfigApp::Create) comes with the app itself. Start-up calls,
// on the main thread and in this order: Create, Start(config), StartDPLink() once after the
// database client has started, and Stop() at shutdown. Start throws when the subtree lacks
// "pyxlink.path". IsCairndbConnected may be called from any thread (the health client's) and
// reads the database health monitor's state without a lock.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <memory>

#include "statecache/Component.h"

namespace xal {
class AsioXalProvider;
}
namespace xal::Lattix {
class LattixService;
}
namespace xal::upm {
class UPMService;
}

namespace Havlo {

class StateCache;
class StateCacheConfigTable;
class MsgDispatcher;
class CairndbClient;
class ICIFConfig;

class ConfigApp : public Component {
 public:
  static boost::intrusive_ptr<ConfigApp> Create(const boost::intrusive_ptr<StateCache>& stateCache,
                                                const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                                const boost::intrusive_ptr<CairndbClient>& client,
                                                xal::Lattix::LattixService* lattixService,
                                                const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                                                xal::AsioXalProvider* provider);
  // The same over the state cache's config table (start-up's AppShared::configTable).
  static boost::intrusive_ptr<ConfigApp> Create(StateCacheConfigTable* configTable,
                                                const boost::intrusive_ptr<MsgDispatcher>& dispatcher,
                                                const boost::intrusive_ptr<CairndbClient>& client,
                                                xal::Lattix::LattixService* lattixService,
                                                const boost::shared_ptr<xal::upm::UPMService>& profileUpdateService,
                                                xal::AsioXalProvider* provider);

  virtual void Start(const boost::property_tree::ptree& config) = 0;
  virtual void StartDPLink() = 0;
  virtual void Stop() = 0;
  virtual bool IsCairndbConnected() = 0;
  // The container-interface configuration of the property converter; empty when there is none.
  virtual std::shared_ptr<ICIFConfig> GetCIFConfig() { return nullptr; }
};

}  // namespace Havlo
