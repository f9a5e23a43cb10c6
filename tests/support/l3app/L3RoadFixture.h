// The routing app's road inside one process, for tests: the agent's threads, the datapath
// simulator with the routing module on channel "qrt" (its state text in a file), a real
// database server, the database client with its decoders, the dispatcher with the config and
// L3 caches as components 1 and 3, and the routing app as start-up builds it. The constructor
// starts them in start-up's order (the app, the client's monitors, the dispatcher), the
// destructor stops them in shutdown's.
//
// Contract: one road per test at a time (DatapathFixture.h's rules); members are public for the
// test to drive and inspect. Header-only; its tests link xal_l3app, xal_dpsim and the database
// and datapath test support.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include "cairndb/CairndbClient.h"
#include "l3app/L3App.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/ModuleState.h"

namespace Havlo::test {

class L3Road {
 public:
  L3Road() {
    sim.Serve("qrt", "qrt", "sync-on-connect,statefile " + StateFile());
    CairndbClientSettings s;
    s.port = db.Port();
    client.reset(new CairndbClient(queue, s, nullptr));
    dispatcher->RegisterComponent(CONFIGCACHE, stateCache->GetConfigTable());
    dispatcher->RegisterComponent(L3CACHE, stateCache->GetL3Table());
    boost::property_tree::ptree cfg;
    cfg.put("pyxlink.path", "qrt");
    app = L3App::Create(cfg, stateCache, client);
    app->Start();
    client->Start();
    dispatcher->Start();
  }
  ~L3Road() {
    client->Stop();
    app->Stop();
    client->StopWriter();
    queue->Stop();
    dispatcher->UnregisterComponent(stateCache->GetL3Table());
    dispatcher->UnregisterComponent(stateCache->GetConfigTable());
    app.reset();
    client.reset();
  }
  L3Road(const L3Road&) = delete;
  L3Road& operator=(const L3Road&) = delete;

  // The routing module's state text.
  std::string StateFile() const { return qrt.Path(); }
  std::string State() const { return qrt.Text(); }
  bool WaitForState(const std::string& text) const { return qrt.WaitFor(text); }
  // A line for the routing module ("report ...", "dad ..."); a refusal fails the test.
  bool Configure(const std::string& line) { return qrt.Configure(line); }
  // The FULL SYNC END messages the module has received.
  unsigned FullSyncEnds() const {
    const std::string state = State();
    const auto at = state.find("full-sync-end ");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(state.substr(at + 14)));
  }
  // The processed barrier of the routing vertical the database holds, 0 when none.
  uint64_t ProcessedBarrier() {
    for (const auto& b : db.List<ostrad::xal::cairndb::ProcessedBarrierMsg>())
      if (b.vertical_id() == 3) return b.barrier_number();
    return 0;
  }

  ThreadingForTest threads;
  DatapathSim sim;
  ModuleState qrt{sim, "qrt", "/qrt.state"};
  xal::cairndb::testing::CairnDbTestServer db;
  boost::shared_ptr<DispatchQueue> queue{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher{new MsgDispatcher(queue)};
  boost::intrusive_ptr<StateCache> stateCache{new StateCache()};
  boost::intrusive_ptr<CairndbClient> client;
  boost::intrusive_ptr<L3App> app;
};

}  // namespace Havlo::test
