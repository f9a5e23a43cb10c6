// The config app's road inside one process, for tests: the agent's threads, the datapath
// simulator with the switch module on channel "cfg" (its state text in a file) and a module on
// "swsec", a real database server, the database client with its decoders, the dispatcher with
// the config cache as component 1, and the config app; on request the runtime-state write-back
// (the config cache's runtime observer over an L2 table). The constructor starts them in
// start-up's order (the app, the client's monitors, the channels, the dispatcher), the
// destructor stops them in shutdown's.
//
// Contract: one road per test at a time (DatapathFixture.h's rules); members are public for
// the test to drive and inspect; the config cache is read under the process-wide mutex.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "cairndb/CairndbClient.h"
#include "configapp/ConfigApp.h"
#include "configapp/ConfigAppImpl.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "lattix/LattixService.h"
#include "platform/upm/UPMService.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheL3Table.h"
#include "statecache/StateCacheObserver.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/ModuleState.h"

namespace Havlo::test {

class ConfigAppRoad {
 public:
  enum class Database {
    kNone,    // the app without a database client (no health monitor, no queries)
    kClient,  // the app as start-up builds it, over the database client
  };
  // What roads differ in; the defaults give the plain road.
  struct Options {
    Database database = Database::kNone;
    std::string swsecModule = "raw";  // the simulator's module on the IP-discovery channel
    bool writeBack = false;           // the runtime-state write-back registered with the client
    // The datapath status query period while the road lives (zero: the app's 60 s).
    std::chrono::microseconds statusInterval{0};
    // The container interface service (its file under XAL_ROOT) and the L3 cache (component
    // 3) given to the app, which then keeps its container-interface configuration.
    bool containers = false;
    // With Database::kClient: the database client's profile-update service given to the app
    // and started after the client, as start-up does.
    bool profiles = false;
  };

  explicit ConfigAppRoad(Database database = Database::kNone) : ConfigAppRoad(Options{.database = database}) {}
  explicit ConfigAppRoad(const Options& options) : statusInterval_(options.statusInterval) {
    if (statusInterval_.count() > 0) ConfigAppImpl::SetDpStatusInterval(statusInterval_);
    sim.Serve("cfg", "qvs", "statefile " + StateFile());
    sim.Serve("swsec", options.swsecModule);
    CairndbClientSettings s;
    s.port = db.Port();
    client.reset(new CairndbClient(queue, s, nullptr));
    if (options.writeBack) {
      l2.reset(new StateCacheL2Table());
      observer = std::make_unique<StateCacheObserver>(client, table, l2);
      EXPECT_TRUE(observer->RegisterRuntimeCaches());
    }
    dispatcher->RegisterComponent(CONFIGCACHE, table);
    ConfigAppContainers containers;
    if (options.containers) {
      sim.root().WriteFile("/etc/ostrad/xal/lattix.xml", "<config><lattix/></config>");
      lattix = std::make_unique<xal::Lattix::LattixService>(false);
      EXPECT_EQ(lattix->Init(nullptr), 0);
      l3.reset(new StateCacheL3Table());
      dispatcher->RegisterComponent(L3CACHE, l3);
      containers.service = lattix.get();
      containers.l3Table = l3.get();
    }
    if (options.database == Database::kClient && options.profiles) upm = client->GetUpmService();
    if (options.database == Database::kClient)
      app = ConfigApp::Create(table.get(), dispatcher, client, containers.service, upm, nullptr);
    else
      app = new ConfigAppImpl(table.get(), dispatcher, ConfigAppDatabase(), nullptr, std::move(containers));
    boost::property_tree::ptree cfg;
    cfg.put("pyxlink.path", "cfg");
    cfg.put("features.ipdisc.pyxlink.path", "swsec");
    appStarted = std::chrono::steady_clock::now();
    app->Start(cfg);
    client->Start();
    app->StartDPLink();
    if (upm) upm->Start();
    dispatcher->Start();
  }
  ~ConfigAppRoad() {
    client->Stop();
    if (upm) upm->Stop();
    app->Stop();
    if (observer) observer->UnregisterRuntimeCaches();
    client->StopWriter();
    queue->Stop();
    dispatcher->UnregisterComponent(table);
    if (l3) dispatcher->UnregisterComponent(l3);
    app.reset();
    observer.reset();
    client.reset();
    lattix.reset();
    if (statusInterval_.count() > 0) ConfigAppImpl::SetDpStatusInterval(std::chrono::seconds(60));
  }
  ConfigAppRoad(const ConfigAppRoad&) = delete;
  ConfigAppRoad& operator=(const ConfigAppRoad&) = delete;

  ConfigAppImpl& Impl() { return static_cast<ConfigAppImpl&>(*app); }

  // The switch module's state text.
  std::string StateFile() const { return qvs.Path(); }
  std::string State() const { return qvs.Text(); }
  bool WaitForState(const std::string& text) const { return qvs.WaitFor(text); }
  // A line for the switch module ("vif ...", "disconnect ...", "outofsync"); a refusal fails
  // the test with the module's reason.
  bool Configure(const std::string& line) { return qvs.Configure(line); }
  // The switch module's properties of one port entity (type -> its text in the state), empty
  // when the module holds no such entity.
  std::map<uint16_t, std::string> PortProperties(const std::string& entity) const {
    std::map<uint16_t, std::string> out;
    std::istringstream in(State());
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (line.rfind("  ", 0) != 0) {
        inside = line == "port " + entity;
        continue;
      }
      const size_t colon = line.find(": ");
      if (inside && colon != std::string::npos)
        out[static_cast<uint16_t>(std::stoul(line.substr(2, colon - 2)))] = line.substr(colon + 2);
    }
    return out;
  }
  // Waits until the switch module's properties of the port entity satisfy pred.
  template <class Pred>
  bool WaitForPort(const std::string& entity, Pred pred) const {
    return xal::cairndb::testing::CairnDbTestServer::WaitFor([&] { return pred(PortProperties(entity)); });
  }
  // The datapath restarts: the switch module is replaced by a fresh one holding these VIFs
  // ("vif ..." settings) from its first session on.
  void RestartDatapath(const std::vector<std::string>& vifs) {
    sim.sim().RemoveChannel("cfg");
    std::string options;
    for (const auto& v : vifs) options += v + ",";
    sim.Serve("cfg", "qvs", options + "statefile " + StateFile());
  }
  // Whether the agent has sent `message`, byte for byte, to the switch module.
  bool Sent(const std::string& message) {
    for (const auto& r : sim.sim().Records("cfg", xal::dpsim::Direction::kFromAgent))
      if (std::string(r.bytes.begin(), r.bytes.end()) == message) return true;
    return false;
  }

  ThreadingForTest threads;
  DatapathSim sim;
  ModuleState qvs{sim, "cfg", "/qvs.state"};
  xal::cairndb::testing::CairnDbTestServer db;
  boost::shared_ptr<DispatchQueue> queue{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher{new MsgDispatcher(queue)};
  boost::intrusive_ptr<StateCacheConfigTable> table{new StateCacheConfigTable()};
  boost::intrusive_ptr<CairndbClient> client;
  boost::intrusive_ptr<StateCacheL2Table> l2;    // with Options::writeBack only
  std::unique_ptr<StateCacheObserver> observer;  // with Options::writeBack only
  boost::intrusive_ptr<StateCacheL3Table> l3;              // with Options::containers only
  std::unique_ptr<xal::Lattix::LattixService> lattix;     // with Options::containers only
  boost::shared_ptr<xal::upm::UPMService> upm;  // with Options::profiles only
  boost::intrusive_ptr<ConfigApp> app;
  std::chrono::steady_clock::time_point appStarted;  // just before the app's Start

 private:
  std::chrono::microseconds statusInterval_;
};

}  // namespace Havlo::test
