// The app table: which apps the app list may start, how each is created and started, and
// the order in which start-up stops and releases them.
//
// Contract: used by start-up on the main thread only. An app kind is in the table when its
// factory is set (BuiltUnits); a name whose kind is not in the table is skipped like an
// unknown name. StartApps walks config.havlo.apps once, in document order, and throws what a
// missing `config` element, a factory or a start operation throws; apps started before stay
// as they are. The references are the ones the rest of start-up hands to the CLI and the
// health client; each is empty until its app is created.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <functional>

#include "bfdapp/BFDTableApp.h"
#include "configapp/ConfigApp.h"
#include "dfw/realize/DfwMain.h"
#include "ids/IDSApp.h"
#include "l2app/L2App.h"
#include "l3app/L3App.h"
#include "lbapp/LbApp.h"
#include "siapp/SIApp.h"
#include "trace/LivetraceApp.h"
#include "trace/PathsondeApp.h"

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
class CfgUdsLink;

// The shared objects apps receive; start-up owns them for as long as any app exists.
struct AppShared {
  StateCache* stateCache = nullptr;
  StateCacheConfigTable* configTable = nullptr;
  MsgDispatcher* dispatcher = nullptr;
  CairndbClient* client = nullptr;
  boost::shared_ptr<CfgUdsLink> agentLink;
  xal::Lattix::LattixService* lattixService = nullptr;
  boost::shared_ptr<xal::upm::UPMService> profileUpdateService;
  xal::AsioXalProvider* provider = nullptr;
};

using boost::property_tree::ptree;

// How each kind is created; an empty factory keeps the kind out of the table.
struct AppFactories {
  std::function<boost::intrusive_ptr<ConfigApp>(const AppShared&)> config;
  std::function<boost::intrusive_ptr<L2App>(const ptree&, const AppShared&)> vxlan;
  std::function<boost::intrusive_ptr<L3App>(const ptree&, const AppShared&)> qrtb;
  std::function<boost::intrusive_ptr<DfwMain>(const AppShared&)> dfw;
  std::function<boost::intrusive_ptr<LbApp>(const AppShared&)> lb;
  std::function<boost::intrusive_ptr<PathsondeApp>(const ptree&, const AppShared&,
                                                   const boost::intrusive_ptr<ConfigApp>&)>
      pathsonde;
  std::function<boost::intrusive_ptr<BFDTableApp>(const AppShared&, const boost::intrusive_ptr<L2App>&)> bfd;
  std::function<boost::intrusive_ptr<SIApp>(const ptree&, const AppShared&)> si;
  std::function<boost::intrusive_ptr<LivetraceApp>(const ptree&, const AppShared&,
                                                   const boost::intrusive_ptr<PathsondeApp>&)>
      livetrace;
  std::function<boost::intrusive_ptr<IDSApp>(const AppShared&)> ids;
};

struct AppRefs {
  boost::intrusive_ptr<ConfigApp> configApp;
  boost::intrusive_ptr<L2App> l2App;
  boost::intrusive_ptr<L3App> l3App;
  boost::intrusive_ptr<DfwMain> dfwMain;
  boost::intrusive_ptr<LbApp> lbApp;
  boost::intrusive_ptr<PathsondeApp> pathsondeApp;
  boost::intrusive_ptr<BFDTableApp> bfdApp;
  boost::intrusive_ptr<SIApp> siApp;
  boost::intrusive_ptr<LivetraceApp> livetraceApp;
  boost::intrusive_ptr<IDSApp> idsApp;
};

// Creates and starts the live-trace app into livetraceApp when pathsondeApp is not empty;
// otherwise logs "pathsondeApp is not initialized" (LCP02104). Without a live-trace factory
// it does nothing.
void StartLivetraceApp(const ptree& config, const AppShared& shared, const AppFactories& factories,
                       const boost::intrusive_ptr<PathsondeApp>& pathsondeApp,
                       boost::intrusive_ptr<LivetraceApp>& livetraceApp);

class AppTable {
 public:
  AppTable(AppFactories factories, AppShared shared);

  // The app loop, then the default start of the live-trace app. Only for a non-empty list.
  void StartApps(const ptree& appList);
  // config, vxlan, qrtb, dfw, livetrace, pathsonde, bfd, si, ids: each only when created.
  void StopApps();
  // Drops the references in the order livetrace, ids, lb, si, bfd, pathsonde, dfw, qrtb, vxlan,
  // config.
  void ReleaseApps();

  const AppRefs& refs() const { return refs_; }
  // main's reference to the config app: the health client's collection context.
  boost::intrusive_ptr<ConfigApp>* ConfigAppRef() { return &refs_.configApp; }

 private:
  void StartEntry(const std::string& name, const ptree& config);

  AppFactories factories_;
  AppShared shared_;
  AppRefs refs_;
};

}  // namespace Havlo
