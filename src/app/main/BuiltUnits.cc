#include "app/main/BuiltUnits.h"

#include "cairndb/CairndbClient.h"
#include "configapp/ConfigApp.h"
#include "l2app/L2App.h"
#include "l3app/L3App.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"

namespace Havlo {

// The apps and the CLI of this program. A unit not listed here is not built yet: its name in
// the app list is skipped with a warning.
BuiltUnits BuiltUnitsOfThisProgram() {
  BuiltUnits units;
  units.apps.config = [](const AppShared& s) {
    return ConfigApp::Create(s.configTable, boost::intrusive_ptr<MsgDispatcher>(s.dispatcher),
                             boost::intrusive_ptr<CairndbClient>(s.client), s.lattixService, s.profileUpdateService,
                             s.provider);
  };
  units.apps.vxlan = [](const ptree& config, const AppShared& s) {
    return L2App::Create(config, boost::intrusive_ptr<StateCache>(s.stateCache),
                         boost::intrusive_ptr<MsgDispatcher>(s.dispatcher));
  };
  units.apps.qrtb = [](const ptree& config, const AppShared& s) {
    return L3App::Create(config, boost::intrusive_ptr<StateCache>(s.stateCache),
                         boost::intrusive_ptr<CairndbClient>(s.client));
  };
  return units;
}

}  // namespace Havlo
