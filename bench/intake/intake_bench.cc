// Records per second from MonitorUpdateMsg to the components' lists: the database client's
// update callback (decoding and filing), its barrier callback (clean-up, the queue item) and
// the dispatcher's delivery, on one thread, without the network. BM_DecodeFullPorts: the
// callbacks alone with the built-in decoders over full ports (19 records each), the callback
// thread's share of a full sync.
#include <benchmark/benchmark.h>
#include <google/protobuf/text_format.h>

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

// The SET update of one port.
db::MonitorUpdateMsg& AddPortUpdate(std::vector<db::MonitorUpdateMsg>& out, const db::LogSwitchPortConfigMsg& port) {
  db::LogSwitchPortConfigOpMsg op;
  op.mutable_op()->set_op(db::OpMsg::SET);
  db::MonitorUpdateMsg& u = out.emplace_back();
  u.set_object_type(2);
  u.set_op_body(op.SerializeAsString());
  u.set_object_body(port.SerializeAsString());
  return u;
}

std::vector<db::MonitorUpdateMsg> PortUpdates(int count) {
  std::vector<db::MonitorUpdateMsg> out;
  for (int i = 0; i < count; ++i) {
    db::LogSwitchPortConfigMsg port;
    port.mutable_id()->set_hi(0x5eed);
    port.mutable_id()->set_lo(i + 1);
    db::MonitorUpdateMsg& u = AddPortUpdate(out, port);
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

// Full ports as the node's database holds them, for the built-in decoders.
std::vector<db::MonitorUpdateMsg> FullPortUpdates(int count) {
  std::vector<db::MonitorUpdateMsg> out;
  for (int i = 0; i < count; ++i) {
    db::LogSwitchPortConfigMsg port;
    const std::string text =
        "id { hi: 16384 lo: " + std::to_string(0x800000002000000ull + i) + " } switch_id { hi: 16384 lo: " +
        std::to_string(0x800000001000000ull + i % 100) + " } attachment { vif { vif_id: \"vif-" + std::to_string(i) +
        "\" } } admin_state_up: true mac_management { mac_learning: true mac_change_allowed: false mac_limit: 4096 "
        "mac_limit_policy: 1 unknown_unicast_flooding: true } address_bindings { ip { ipv4: " +
        std::to_string(0x0a000000 + i) + " } mac { mac: " + std::to_string(0x020000000000ull + i) +
        " } vlan: 0 } address_bindings { ip { ipv6: \"\\x20\\x01\\x0d\\xb8\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\1\" } "
        "mac { mac: " + std::to_string(0x020000000000ull + i) + " } vlan: 0 } extra_configs { key: "
        "\"com.ostrad.port.extraConfig.vm.tagset\" value: \"workload\" } extra_configs { key: "
        "\"com.ostrad.port.extraConfig.vm.tagset1\" value: \"tier-" + std::to_string(i % 3) +
        "\" } tenant_context { org: \"org-" + std::to_string(i % 7) + "\" project: \"project-" +
        std::to_string(i % 50) + "\" vpc: \"vpc-" + std::to_string(i % 100) + "\" }";
    if (!google::protobuf::TextFormat::ParseFromString(text, &port)) return {};
    AddPortUpdate(out, port);
  }
  return out;
}

// The update callback alone with the built-in decoders: decoding and staging a full sync's ports.
void BM_DecodeFullPorts(benchmark::State& state) {
  NullSink sink;
  Logger::SetSink(&sink);
  const int32_t level = Logger::logLevel.exchange(kLogError);  // the agent's default level
  boost::shared_ptr<DispatchQueue> queue(new DispatchQueue());
  CairndbClientSettings settings;
  settings.port = 1;
  settings.allocatorPad = nullptr;
  boost::intrusive_ptr<CairndbClient> client(new CairndbClient(queue, settings, nullptr));
  const std::vector<db::MonitorUpdateMsg> updates = FullPortUpdates(static_cast<int>(state.range(0)));
  if (updates.empty()) state.SkipWithError("port text does not parse");
  uint64_t records = 0;
  for (auto _ : state) {
    for (const auto& u : updates) client->MonitorUpdateCB(u);
    client->MonitorBarrierCB();
    state.PauseTiming();
    std::unique_ptr<DispatchQueueItem> item(queue->Pop());
    for (const auto& [type, list] : item->first) records += list.size();
    item.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(updates.size()));
  state.counters["records"] = static_cast<double>(records) / static_cast<double>(state.iterations());
  client.reset();
  Logger::logLevel = level;
  Logger::SetSink(nullptr);
}
BENCHMARK(BM_DecodeFullPorts)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
