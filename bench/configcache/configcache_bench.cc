// The config cache's desired half: a full sync of 1,000 logical switches and 100,000 switch
// ports decoded by the real decoders, and one port change against caches of growing size (its
// cost must not grow with the cache).
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <iterator>
#include <list>
#include <map>
#include <memory>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "statecache/StateCacheConfigTable.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;

constexpr int kSwitches = 1000;

db::UuidMsg IdOf(uint64_t kind, uint64_t n) {
  db::UuidMsg id;
  id.set_hi(0x5eed000000000000ull | kind);
  id.set_lo(n);
  return id;
}

db::MonitorUpdateMsg SetUpdate(uint32_t type, const google::protobuf::Message& object) {
  db::MonitorUpdateMsg update;
  update.set_object_type(type);
  db::UuidOpMsg header;
  header.mutable_op()->set_op(db::OpMsg::SET);
  update.set_op_body(header.SerializeAsString());
  update.set_object_body(object.SerializeAsString());
  return update;
}

// A port as the controllers publish one: its switch, a VIF attachment, admin state, address
// bindings, extra configs and tenant.
db::LogSwitchPortConfigMsg PortOf(int n, const char* extraValue) {
  db::LogSwitchPortConfigMsg port;
  *port.mutable_id() = IdOf(2, n);
  *port.mutable_switch_id() = IdOf(1, n % kSwitches);
  auto* vif = port.mutable_attachment()->mutable_vif();
  vif->set_vif_id("vif-" + std::to_string(n));
  vif->set_port_id("qv-" + std::to_string(n));
  port.set_admin_state_up(true);
  auto* binding = port.add_address_bindings();
  binding->mutable_ip()->set_ipv4(0x0a000000u + n);
  binding->mutable_mac()->set_mac(0x005056000000ull + n);
  auto* kv = port.add_extra_configs();
  kv->set_key("com.example.port.mode");
  kv->set_value(extraValue);
  port.mutable_tenant_context()->set_org("org-" + std::to_string(n % 16));
  return port;
}

void DecodePort(const db::LogSwitchPortConfigMsg& port, Records& out) {
  db::LogSwitchPortConfigMsg object;
  db::LogSwitchPortConfigOpMsg op;
  Decoder::DecodeLogSwitchPortConfig(SetUpdate(2, port), object, op, out);
}

// The config cache's list of a full sync: every switch and port through its decoder.
Records FullSyncRecords(int ports) {
  Records out;
  for (int n = 0; n < kSwitches; ++n) {
    db::LogSwitchConfigMsg ls;
    *ls.mutable_id() = IdOf(1, n);
    ls.set_vni(5000 + n);
    *ls.mutable_transport_zone_id() = IdOf(9, 1);
    ls.set_admin_state_up(true);
    db::LogSwitchConfigMsg object;
    db::LogSwitchConfigOpMsg op;
    Decoder::DecodeLogSwitchConfig(SetUpdate(1, ls), object, op, out);
  }
  for (int n = 0; n < ports; ++n) DecodePort(PortOf(n, "a"), out);
  return out;
}

// Hears every switch and port record and counts them, as an app would take them in.
class CountingObserver : public SCConfigTableObserver {
 public:
  void ProcessConfigDesiredStateUpdate(Records& updates, bool) override XAL_REQUIRES(processMutex) { records += updates.size(); }
  void ProcessConfigRuntimeStateUpdate(Records&, bool) override XAL_REQUIRES(processMutex) {}
  size_t records = 0;
};

struct Cache {
  boost::intrusive_ptr<StateCacheConfigTable> table{new StateCacheConfigTable()};
  CountingObserver observer;
  Cache() {
    table->RegisterDesiredStateObserver(1, &observer);
    table->RegisterDesiredStateObserver(2, &observer);
  }
};

void Quiet() { Logger::logLevel.store(kLogError); }

void BM_FullSync(benchmark::State& state) {
  Quiet();
  const int ports = static_cast<int>(state.range(0));
  Records records = FullSyncRecords(ports);
  size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = std::make_unique<Cache>();
    Records input = records;  // the update takes the records it passes on
    state.ResumeTiming();
    cache->table->UpdateDesiredState(input, true);
    state.PauseTiming();
    std::list<StateCacheEntry> dump;
    {
      GlobalLockGuard lock(*GlobalRecursiveMutex());
      cache->table->GetDesiredStateEntries(&dump);
    }
    entries = dump.size();
    benchmark::DoNotOptimize(cache->observer.records);
    cache.reset();
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(records.size());
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_FullSync)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One port's new extra config (two values in turn, so every change is real) against a cache
// that holds the full sync of `ports` ports.
void BM_OnePortChange(benchmark::State& state) {
  Quiet();
  const int ports = static_cast<int>(state.range(0));
  static std::map<int, std::unique_ptr<Cache>> caches;  // built once per size
  auto& cache = caches[ports];
  if (!cache) {
    cache = std::make_unique<Cache>();
    Records records = FullSyncRecords(ports);
    cache->table->UpdateDesiredState(records, true);
  }
  Records change[2];
  DecodePort(PortOf(ports / 2, "b"), change[0]);
  DecodePort(PortOf(ports / 2, "a"), change[1]);
  const size_t before = cache->observer.records;
  size_t turn = 0;
  for (auto _ : state) {
    cache->table->UpdateDesiredState(change[turn], false);
    turn ^= 1;
  }
  state.counters["told"] =
      benchmark::Counter(static_cast<double>(cache->observer.records - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OnePortChange)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The lookups the config app makes for each port while it builds the port's datapath record:
// every property of the port (most of them absent), then its switch's, against a cache holding
// the full sync of `ports` ports; by id message (second argument 0), by the id's halves (1),
// in place by the halves (2). Items are lookups.
void BM_PortLookups(benchmark::State& state) {
  Quiet();
  const int ports = static_cast<int>(state.range(0));
  const int64_t form = state.range(1);
  Cache cache;
  Records records = FullSyncRecords(ports);
  cache.table->UpdateDesiredState(records, true);
  constexpr uint32_t kPortProperties[] = {
      Prop::LSP_SWITCH_ID,       Prop::LSP_IP_DISCOVERY,      Prop::LSP_SWITCH_SECURITY, Prop::LSP_QOS,
      Prop::LSP_ADMIN_STATE_UP,  Prop::LSP_MAC_MANAGEMENT,    Prop::LSP_ATTACHMENT,      Prop::LSP_EXTRA_CONFIGS,
      Prop::LSP_IGNORE_BINDINGS, Prop::LSP_REALTIME_PROFINET, Prop::LSP_REALTIME_LATENCY, Prop::LSP_REALTIME_PRP,
      Prop::LSP_EIP_BINDING};
  constexpr uint32_t kSwitchProperties[] = {Prop::LS_VNI,          Prop::LS_REPLICATION_MODE,      Prop::LS_VLAN,
                                            Prop::LS_VLAN_TRUNK,   Prop::LS_ADMIN_STATE_UP,
                                            Prop::LS_UPLINK_TEAMING_POLICY, Prop::LS_EXTRA_CONFIGS};
  std::string value;
  size_t found = 0;
  int n = 0;
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // the config app holds it over its lookups
  for (auto _ : state) {
    const db::UuidMsg port = IdOf(2, n), sw = IdOf(1, n % kSwitches);
    const auto lookup = [&](const db::UuidMsg& id, uint32_t p) XAL_REQUIRES(processMutex) -> size_t {
      if (form == 0) return cache.table->GetPropertyValue(id, p, &value);
      if (form == 1) return cache.table->GetPropertyValue(id.hi(), id.lo(), p, &value);
      const std::string* in = cache.table->FindPropertyValue(id.hi(), id.lo(), p);
      benchmark::DoNotOptimize(in);
      return in != nullptr;
    };
    for (uint32_t p : kPortProperties) found += lookup(port, p);
    for (uint32_t p : kSwitchProperties) found += lookup(sw, p);
    n = (n + 7919) % ports;  // a stride that visits every port, not in cache order
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() *
                                               (std::size(kPortProperties) + std::size(kSwitchProperties))));
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PortLookups)->ArgsProduct({{10000, 100000}, {0, 1, 2}})->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
