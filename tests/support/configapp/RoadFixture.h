// The config app's road inside one process, for tests: the agent's threads, the datapath
// simulator with the switch module on channel "cfg" (its state text in a file) and a raw
// module on "swsec", a real database server, the database client with its decoders, the
// dispatcher with the config cache as component 1, and the config app. The constructor starts
// them in start-up's order (the app, the client's monitors, the channels, the dispatcher), the
// destructor stops them in shutdown's.
//
// Contract: one road per test at a time (DatapathFixture.h's rules); members are public for
// the test to drive and inspect; the config cache is read under the process-wide mutex.
// Header-only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "cairndb/CairndbClient.h"
#include "configapp/ConfigApp.h"
#include "configapp/ConfigAppImpl.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dpsim/DatapathFixture.h"

namespace Havlo::test {

class ConfigAppRoad {
 public:
  enum class Database {
    kNone,    // the app without a database client (no health monitor, no queries)
    kClient,  // the app as start-up builds it, over the database client
  };

  explicit ConfigAppRoad(Database database = Database::kNone) {
    sim.Serve("cfg", "qvs", "statefile " + StateFile());
    sim.Serve("swsec", "raw");
    CairndbClientSettings s;
    s.port = db.Port();
    client.reset(new CairndbClient(queue, s, nullptr));
    dispatcher->RegisterComponent(CONFIGCACHE, table);
    if (database == Database::kClient)
      app = ConfigApp::Create(table.get(), dispatcher, client, nullptr, nullptr, nullptr);
    else
      app = new ConfigAppImpl(table.get(), dispatcher, ConfigAppDatabase(), nullptr);
    boost::property_tree::ptree cfg;
    cfg.put("pyxlink.path", "cfg");
    cfg.put("features.ipdisc.pyxlink.path", "swsec");
    appStarted = std::chrono::steady_clock::now();
    app->Start(cfg);
    client->Start();
    app->StartDPLink();
    dispatcher->Start();
  }
  ~ConfigAppRoad() {
    client->Stop();
    app->Stop();
    client->StopWriter();
    queue->Stop();
    dispatcher->UnregisterComponent(table);
    app.reset();
    client.reset();
  }
  ConfigAppRoad(const ConfigAppRoad&) = delete;
  ConfigAppRoad& operator=(const ConfigAppRoad&) = delete;

  ConfigAppImpl& Impl() { return static_cast<ConfigAppImpl&>(*app); }

  // The switch module's state text.
  std::string StateFile() const { return sim.root().Under("/qvs.state"); }
  std::string State() const {
    std::ifstream in(StateFile());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool WaitForState(const std::string& text) const {
    return xal::cairndb::testing::CairnDbTestServer::WaitFor(
        [&] { return State().find(text) != std::string::npos; });
  }

  ThreadingForTest threads;
  DatapathSim sim;
  xal::cairndb::testing::CairnDbTestServer db;
  boost::shared_ptr<DispatchQueue> queue{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher{new MsgDispatcher(queue)};
  boost::intrusive_ptr<StateCacheConfigTable> table{new StateCacheConfigTable()};
  boost::intrusive_ptr<CairndbClient> client;
  boost::intrusive_ptr<ConfigApp> app;
  std::chrono::steady_clock::time_point appStarted;  // just before the app's Start
};

}  // namespace Havlo::test
