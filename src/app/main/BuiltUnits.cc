/*
 * Fills a table of factories through which the start-up code creates the apps and the CLI. Nothing
 * is created here: the lambdas capture nothing and work from what they are handed when called,
 * namely the shared services, the entry's configuration and the apps they depend on. Wrapping a
 * service in an intrusive_ptr gives the receiver a counted reference.
 */
#include "app/main/BuiltUnits.h"

#include "bfdapp/BFDTableApp.h"
#include "cairndb/CairndbClient.h"
#include "cli/CliServer.h"
#include "configapp/ConfigApp.h"
#include "dfw/realize/DfwMain.h"
#include "ids/IDSApp.h"
#include "l2app/L2App.h"
#include "lbapp/LbApp.h"
#include "siapp/SIApp.h"
#include "l3app/L3App.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"
#include "trace/LivetraceApp.h"
#include "trace/PathsondeApp.h"

namespace Havlo {

// The apps and the CLI of this program. A unit not listed here is not built yet: its name in
// the app list is skipped with a warning.
BuiltUnits BuiltUnitsOfThisProgram() {
  BuiltUnits units;
  units.apps.config = [](const AppShared& s) {
    // With a state cache the config app is built on it; without one the config table takes its
    // place, the other arguments staying the same.
    if (s.stateCache != nullptr)
      return ConfigApp::Create(boost::intrusive_ptr<StateCache>(s.stateCache),
                               boost::intrusive_ptr<MsgDispatcher>(s.dispatcher),
                               boost::intrusive_ptr<CairndbClient>(s.client), s.lattixService,
                               s.profileUpdateService, s.provider);
    return ConfigApp::Create(s.configTable, boost::intrusive_ptr<MsgDispatcher>(s.dispatcher),
                             boost::intrusive_ptr<CairndbClient>(s.client), s.lattixService, s.profileUpdateService,
                             s.provider);
  };
  units.apps.vxlan = [](const ptree& config, const AppShared& s) {
    return L2App::Create(config, boost::intrusive_ptr<StateCache>(s.stateCache),
                         boost::intrusive_ptr<MsgDispatcher>(s.dispatcher));
  };
  // AppTable considers a "bfd" entry only once the L2 app exists, so l2App is not empty when
  // called from there.
  units.apps.bfd = [](const AppShared& s, const boost::intrusive_ptr<L2App>& l2App) {
    return BFDTableApp::Create(boost::intrusive_ptr<StateCache>(s.stateCache), l2App,
                               boost::intrusive_ptr<MsgDispatcher>(s.dispatcher));
  };
  // The app references are read when this runs, so an app not created by then reaches the CLI as
  // an empty pointer.
  units.cli = [](const AppShared& s, const AppRefs& apps) {
    return CliServer::Create(boost::intrusive_ptr<StateCache>(s.stateCache), apps.l2App, apps.bfdApp, apps.dfwMain,
                             apps.configApp, apps.siApp, apps.idsApp, boost::intrusive_ptr<CairndbClient>(s.client));
  };
  // Takes no configuration: AppTable passes the entry's to Start instead, as it does for the
  // config and ids apps.
  units.apps.dfw = [](const AppShared& s) {
    return DfwMain::Create(s.configTable, s.dispatcher, s.client, s.profileUpdateService);
  };
  units.apps.pathsonde = [](const ptree& config, const AppShared& s, const boost::intrusive_ptr<ConfigApp>& configApp) {
    return PathsondeApp::Create(config, boost::intrusive_ptr<StateCache>(s.stateCache), s.agentLink,
                                boost::intrusive_ptr<MsgDispatcher>(s.dispatcher), configApp);
  };
  // StartLivetraceApp checks pathsondeApp before it calls this factory.
  units.apps.livetrace = [](const ptree& config, const AppShared& s,
                            const boost::intrusive_ptr<PathsondeApp>& pathsondeApp) {
    return LivetraceApp::Create(config, boost::intrusive_ptr<StateCache>(s.stateCache), s.agentLink, pathsondeApp,
                                s.provider);
  };
  units.apps.ids = [](const AppShared& s) {
    return boost::intrusive_ptr<IDSApp>(new IDSApp(s.configTable, s.dispatcher, s.client));
  };
  // The load balancer has no list entry of its own; AppTable calls this after starting the
  // firewall app.
  units.apps.lb = [](const AppShared& s) {
    return LbApp::Create(boost::intrusive_ptr<MsgDispatcher>(s.dispatcher), s.client, s.configTable);
  };
  units.apps.si = [](const ptree& config, const AppShared& s) {
    return SIApp::Create(config, boost::intrusive_ptr<StateCache>(s.stateCache),
                         boost::intrusive_ptr<MsgDispatcher>(s.dispatcher), s.client);
  };
  units.apps.qrtb = [](const ptree& config, const AppShared& s) {
    return L3App::Create(config, boost::intrusive_ptr<StateCache>(s.stateCache),
                         boost::intrusive_ptr<CairndbClient>(s.client));
  };
  return units;
}

}  // namespace Havlo
