// Records per second from MonitorUpdateMsg to the components' lists: the database client's
// update callback (decoding and filing), its barrier callback (clean-up, the queue item) and
// the dispatcher's delivery, on one thread, without the network.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <vector>

#include "cairndb/CairndbClient.h"
#include "runtime/Logger.h"
#include "statecache/MsgDispatcher.h"
#include "tests/support/intake/StandInDecoders.h"

namespace {

namespace db = ostrad::xal::cairndb;
using namespace Havlo;

// Takes the list it is given; counts what arrived.
class CountingComponent : public xal::RefCounted<CountingComponent, Component> {
 public:
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>& updates, bool) override { records += updates.size(); }
  uint64_t records = 0;
};

// Logging reaches neither syslog nor the console.
struct NullSink : Logger::Sink {
  void Syslog(int, const std::string&) override {}
  void Console(const std::string&) override {}
};

std::vector<db::MonitorUpdateMsg> PortUpdates(int count) {
  std::vector<db::MonitorUpdateMsg> out;
  db::LogSwitchPortConfigOpMsg op;
  op.mutable_op()->set_op(db::OpMsg::SET);
  const std::string opBody = op.SerializeAsString();
  for (int i = 0; i < count; ++i) {
    db::LogSwitchPortConfigMsg port;
    port.mutable_id()->set_hi(0x5eed);
    port.mutable_id()->set_lo(i + 1);
    db::MonitorUpdateMsg& u = out.emplace_back();
    u.set_object_type(2);
    u.set_op_body(opBody);
    u.set_object_body(port.SerializeAsString());
    u.mutable_span_context()->set_trace_id_low(i + 1);
    u.mutable_span_context()->set_span_id(i + 1);
  }
  return out;
}

void BM_IntakeTransaction(benchmark::State& state) {
  NullSink sink;
  Logger::SetSink(&sink);
  test::ScopedRoutes routes(test::StandInRoutes());
  boost::shared_ptr<DispatchQueue> queue(new DispatchQueue());
  CairndbClientSettings settings;
  settings.port = 1;  // never started: the callbacks are driven directly
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, settings, nullptr));
  boost::intrusive_ptr<MsgDispatcher> dispatcher(new MsgDispatcher(queue));
  boost::intrusive_ptr<CountingComponent> config(new CountingComponent());
  dispatcher->RegisterComponent(CONFIGCACHE, config);
  const std::vector<db::MonitorUpdateMsg> updates = PortUpdates(static_cast<int>(state.range(0)));

  for (auto _ : state) {
    for (const auto& u : updates) client->MonitorUpdateCB(u);
    client->MonitorBarrierCB();
    std::unique_ptr<DispatchQueueItem> item(queue->Pop());
    dispatcher->Dispatch(*item);
  }
  if (config->records != static_cast<uint64_t>(state.iterations()) * updates.size()) {
    state.SkipWithError("records lost on the way");
  }
  state.SetItemsProcessed(static_cast<int64_t>(config->records));
  state.counters["objects"] = static_cast<double>(updates.size());
  client.reset();
  Logger::SetSink(nullptr);
}
BENCHMARK(BM_IntakeTransaction)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
