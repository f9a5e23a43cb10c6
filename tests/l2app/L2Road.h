// The overlay app's road inside one process, for tests: the agent's threads, the datapath
// simulator with the overlay module on channel "vxlan" (its state text in a file), a real
// database server, the database client with its decoders, the dispatcher with the config and L2
// caches as components 1 and 2, the runtime-state write-back, and the overlay app as start-up
// builds it. The constructor starts them in start-up's order (the app, the client's monitors,
// the channel and the query timer, the dispatcher); the destructor stops them in shutdown's.
//
// Contract: one road per test at a time (DatapathFixture.h's rules); members are public for the
// test to drive and inspect; the caches are read under the process-wide mutex.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cairndb/CairndbClient.h"
#include "l2app/L2AlarmReporter.h"
#include "l2app/L2AppImpl.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "statecache/StateCacheObserver.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/ModuleState.h"
#include "tests/support/l2app/L2AlarmReporterTestPeer.h"
#include "tests/support/l2app/L2AppImplTestPeer.h"

namespace Havlo::test {

class L2Road {
 public:
  // Apps built on the overlay app: started after it, before the database client, and stopped
  // before it.
  using Hook = std::function<void(L2Road&)>;

  // moduleOptions: further settings of the overlay module ("vni 5001 3,instance 3").
  explicit L2Road(const std::string& moduleOptions = "",
                  std::chrono::microseconds queryInterval = std::chrono::seconds(60), Hook startApps = {},
                  Hook stopApps = {})
      : queryInterval_(queryInterval), stopApps_(std::move(stopApps)) {
    L2AlarmReporterTestPeer::Reset();  // process-wide: this road's app gets it
    L2AppImplTestPeer::SetQueryInterval(queryInterval_);
    sim.Serve("vxlan", "hlx7", (moduleOptions.empty() ? "" : moduleOptions + ",") + hlx7.StateFileSetting());
    CairndbClientSettings s;
    s.port = db.Port();
    client.reset(new CairndbClient(queue, s, nullptr));
    observer = std::make_unique<StateCacheObserver>(client, caches);
    EXPECT_TRUE(observer->RegisterRuntimeCaches());
    dispatcher->RegisterComponent(CONFIGCACHE, caches->GetConfigTable());
    dispatcher->RegisterComponent(L2CACHE, caches->GetL2Table());
    boost::property_tree::ptree cfg;
    cfg.put("pyxlink.path", "vxlan");
    app = L2App::Create(cfg, caches, dispatcher);
    app->Start();
    if (startApps) startApps(*this);
    client->Start();
    app->StartPeriodicTimer();
    dispatcher->Start();
  }
  ~L2Road() {
    client->Stop();
    if (stopApps_) stopApps_(*this);
    app->Stop();
    observer->UnregisterRuntimeCaches();
    client->StopWriter();
    queue->Stop();
    dispatcher->UnregisterComponent(caches->GetL2Table());
    dispatcher->UnregisterComponent(caches->GetConfigTable());
    L2AlarmReporterTestPeer::Reset();
    app.reset();
    observer.reset();
    client.reset();
    L2AppImplTestPeer::SetQueryInterval(std::chrono::seconds(60));
  }
  L2Road(const L2Road&) = delete;
  L2Road& operator=(const L2Road&) = delete;

  L2AppImplTestPeer Peer() { return L2AppImplTestPeer(static_cast<L2AppImpl&>(*app)); }

  // The overlay module's state text and settings.
  std::string State() const { return hlx7.Text(); }
  bool WaitForState(const std::string& text) const { return hlx7.WaitFor(text); }
  bool Configure(const std::string& line) { return hlx7.Configure(line); }
  // The messages the agent has sent to the module, in order.
  std::vector<xal::dpsim::Bytes> Sent() {
    std::vector<xal::dpsim::Bytes> out;
    for (const auto& r : sim.sim().Records("vxlan", xal::dpsim::Direction::kFromAgent)) out.push_back(r.bytes);
    return out;
  }
  // Waits until the agent has sent `message` at least `count` times.
  bool WaitForSent(const xal::dpsim::Bytes& message, size_t count = 1) {
    return sim.sim().WaitFor(
        [&](const std::vector<xal::dpsim::Record>& records) {
          size_t n = 0;
          for (const auto& r : records)
            n += r.channel == "vxlan" && r.direction == xal::dpsim::Direction::kFromAgent && r.bytes == message;
          return n >= count;
        },
        std::chrono::seconds(20));
  }

  ThreadingForTest threads;
  DatapathSim sim;
  ModuleState hlx7{sim, "vxlan", "/hlx7.state"};
  xal::cairndb::testing::CairnDbTestServer db;
  boost::shared_ptr<DispatchQueue> queue{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher{new MsgDispatcher(queue)};
  boost::intrusive_ptr<StateCache> caches{new StateCache()};
  boost::intrusive_ptr<CairndbClient> client;
  std::unique_ptr<StateCacheObserver> observer;
  boost::intrusive_ptr<L2App> app;

 private:
  std::chrono::microseconds queryInterval_;
  Hook stopApps_;
};

}  // namespace Havlo::test
