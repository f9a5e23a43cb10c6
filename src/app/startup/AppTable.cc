/*
 * Creates, starts, stops and releases the agent's apps from the configured list. StartApps walks
 * the list in order, and StartEntry maps each enabled name to a factory and keeps the result in
 * refs_, which later entries, StopApps and ReleaseApps read. List order therefore matters: config
 * must precede pathsonde, vxlan must precede bfd, and pathsonde must precede livetrace.
 */
#include "app/startup/AppTable.h"

#include "runtime/ConfigKeys.h"
#include "runtime/Logger.h"

namespace Havlo {

namespace {

// An enabled entry of a kind already running would register its components and open its
// kernel channels a second time, so only the first entry of a kind runs.
template <class T>
bool AlreadyStarted(const boost::intrusive_ptr<T>& ref, const std::string& name) {
  if (!ref) return false;
  HAVLO_LOG(kLogWarn, "App %1 is already started; the later entry is ignored", Outside(name));
  return true;
}

}  // namespace

// Reached from a livetrace entry and from the end of StartApps. A missing factory returns
// silently, as the entry path logs its own warning before it would call this.
void StartLivetraceApp(const ptree& config, const AppShared& shared, const AppFactories& factories,
                       const boost::intrusive_ptr<PathsondeApp>& pathsondeApp,
                       boost::intrusive_ptr<LivetraceApp>& livetraceApp) {
  if (!factories.livetrace) return;
  if (!pathsondeApp) {
    HAVLO_LOG(kLogError, "pathsondeApp is not initialized").AddTag("errorCode:LCP02104");
    return;
  }
  livetraceApp = factories.livetrace(config, shared, pathsondeApp);
  livetraceApp->Start();
  HAVLO_LOG(kLogInfo, "Livetrace application starts");
}

AppTable::AppTable(AppFactories factories, AppShared shared)
    : factories_(std::move(factories)), shared_(std::move(shared)) {}

void AppTable::StartApps(const ptree& appList) {
  if (appList.empty()) return;
  for (const auto& [tag, entry] : appList) {
    const std::string name = GetTextKey(entry, "name");
    const bool enabled = GetBoolKey(entry, "enabled", false);
    // Read before the enabled test, so even a disabled entry without this child ends the walk;
    // apps started earlier stay in refs_.
    const ptree& config = entry.get_child("config");  // required in every entry: throws
    if (!enabled) continue;
    StartEntry(name, config);
  }
  // Livetrace does not need an enabled entry: a list of just config and pathsonde also gets it
  // here, with an empty configuration, after the loop has had its chance to create the pathsonde
  // app.
  if (!refs_.livetraceApp) StartLivetraceApp(ptree(), shared_, factories_, refs_.pathsondeApp, refs_.livetraceApp);
}

// A name that matches no branch is passed over without a log record.
void AppTable::StartEntry(const std::string& name, const ptree& config) {
  // One row: create the app into ref (main holds it before the start), start it, log record.
  const auto notBuilt = [&name]() {
    HAVLO_LOG(kLogWarn, "App %1 is enabled but not part of this build; skipped", Outside(name));
  };
  // Both checks return before create runs, so a skipped entry has no side effects beyond its
  // warning. If start throws, ref is already set and StopApps still reaches the app.
  const auto row = [&](auto& ref, bool built, auto create, auto start, const char* record) {
    if (!built) return notBuilt();
    if (AlreadyStarted(ref, name)) return;
    ref = create();
    start(*ref);
    HAVLO_LOG(kLogInfo, "%1", record);
  };
  const AppShared& s = shared_;
  AppFactories& f = factories_;
  AppRefs& r = refs_;
  if (name == "config") {
    row(r.configApp, bool(f.config), [&] { return f.config(s); }, [&](ConfigApp& a) { a.Start(config); },
        "Config application starts");
  } else if (name == "vxlan") {
    row(r.l2App, bool(f.vxlan), [&] { return f.vxlan(config, s); }, [](L2App& a) { a.Start(); },
        "L2 application starts");
  } else if (name == "qrtb") {
    row(r.l3App, bool(f.qrtb), [&] { return f.qrtb(config, s); }, [](L3App& a) { a.Start(); },
        "L3 application starts");
  } else if (name == "dfw") {
    // Taken before the row fills dfwMain, so a repeated dfw entry does not try the load balancer
    // again or add a second comeback listener.
    const bool fresh = !r.dfwMain;
    row(r.dfwMain, bool(f.dfw), [&] { return f.dfw(s); }, [&](DfwMain& a) { a.Start(config); },
        "DFW application starts");
    // The listener added below copies the load balancer's reference, so that app lives at least as
    // long as the listener, even after lbApp is reset.
    if (fresh && r.dfwMain && f.lb) {
      row(r.lbApp, true, [&] { return f.lb(s); }, [](LbApp& a) { a.Start(); }, "LB application starts");
      // The load balancer's configuration lives in the firewall device.
      if (r.lbApp) r.dfwMain->AddComebackListener([lb = r.lbApp] { lb->FirewallDeviceBack(); });
    }
  } else if (name == "pathsonde") {
    // Testing the factory and the existing app first leaves an unbuilt or repeated pathsonde to
    // the row's own warnings; this error is for a missing config app alone.
    if (f.pathsonde && !r.pathsondeApp && !r.configApp) {
      HAVLO_LOG(kLogError, "Cannot start pathsondeApp as the configApp is NULL");
      return;
    }
    row(r.pathsondeApp, bool(f.pathsonde), [&] { return f.pathsonde(config, s, r.configApp); },
        [](PathsondeApp& a) { a.Start(); }, "Pathsonde application starts");
  } else if (name == "bfd" && r.l2App) {
    // Without an overlay app earlier in the list no row matches "bfd".
    row(r.bfdApp, bool(f.bfd), [&] { return f.bfd(s, r.l2App); }, [](BFDTableApp& a) { a.Start(); },
        "BFD application starts");
  } else if (name == "si") {
    row(r.siApp, bool(f.si), [&] { return f.si(config, s); }, [](SIApp& a) { a.Start(); },
        "Service insertion application starts");
  } else if (name == "ids") {
    row(r.idsApp, bool(f.ids), [&] { return f.ids(s); }, [&](IDSApp& a) { a.startApp(config); },
        "Intrusion Detection Service application starts");
  } else if (name == "livetrace") {
    // StartLivetraceApp creates, starts and logs itself.
    if (!f.livetrace) return notBuilt();
    if (!AlreadyStarted(r.livetraceApp, name)) StartLivetraceApp(config, s, f, r.pathsondeApp, r.livetraceApp);
  }
}

void AppTable::StopApps() {
  if (refs_.configApp) refs_.configApp->Stop();
  if (refs_.l2App) refs_.l2App->Stop();
  if (refs_.l3App) refs_.l3App->Stop();
  if (refs_.dfwMain) refs_.dfwMain->Stop();
  if (refs_.livetraceApp) refs_.livetraceApp->Stop();
  if (refs_.pathsondeApp) refs_.pathsondeApp->Stop();
  if (refs_.bfdApp) refs_.bfdApp->Stop();
  if (refs_.siApp) refs_.siApp->Stop();
  if (refs_.idsApp) refs_.idsApp->stopApp();
}

// Dependents go before what they were created with: livetrace before pathsonde, bfd before the L2
// app, pathsonde before config. A reset drops just this table's reference, so an app held
// elsewhere lives on.
void AppTable::ReleaseApps() {
  refs_.livetraceApp.reset();
  refs_.idsApp.reset();
  refs_.lbApp.reset();
  refs_.siApp.reset();
  refs_.bfdApp.reset();
  refs_.pathsondeApp.reset();
  refs_.dfwMain.reset();
  refs_.l3App.reset();
  refs_.l2App.reset();
  refs_.configApp.reset();
}

}  // namespace Havlo
