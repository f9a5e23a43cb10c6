// Host-switch feature conversion: extra-config tables with a port's own pair taking precedence
// over its switch's (10,000 ports on 100 switches), the QoS and realtime-latency property
// builders (alone and through their handler rows from a database value), and the vtep label
// resync of a transport node.
#include <benchmark/benchmark.h>

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "configapp/propconv/hostswitch/ExtraConfig.h"
#include "configapp/propconv/hostswitch/HostSwitchHandlers.h"
#include "configapp/propconv/hostswitch/QosRealtime.h"
#include "configapp/propconv/hostswitch/VtepLabels.h"
#include "ostrad/xal/cairndb.pb.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "tests/hostswitch/FakeHandlerDeps.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;

void Quiet() { Logger::logLevel.store(kLogError); }

constexpr int kSwitches = 100;
const std::string kTagset = "com.ostrad.port.extraConfig.vm.tagset";
const std::string kTagset3 = "com.ostrad.port.extraConfig.vm.tagset3";
const std::string kGlobalId = "com.ostrad.port.extraConfig.global.id";
const std::string kRarp = "com.ostrad.port.extraConfig.forward.rarp";
const std::string kUdpHash = "com.ostrad.port.extraConfig.hlx7.udpPortsInHash";

std::string PortKey(int n) { return UuidText(0x9000000000000000ull, static_cast<uint64_t>(n)); }
std::string SwitchKey(int n) { return UuidText(0x5000000000000000ull, static_cast<uint64_t>(n)); }

// Every switch sets three keys; every port sets two, one of them (the tag set) also set by its
// switch, so half the port's keys override and half fall through to the switch.
const ExtraConfigPairs kSwitchPairs = {{kTagset, "tier=web"}, {kRarp, "true"}, {kUdpHash, "1"}};
ExtraConfigPairs PortPairs(int n) { return {{kTagset, "app=" + std::to_string(n % 50)}, {kGlobalId, PortKey(n)}}; }

struct Tables {
  ExtraConfigTables t;
  explicit Tables(int ports) {
    for (int s = 0; s < kSwitches; ++s)
      for (const auto& [k, v] : kSwitchPairs) t.AddLSExtraConfig(SwitchKey(s), k, v);
    for (int p = 0; p < ports; ++p)
      for (const auto& [k, v] : PortPairs(p)) t.AddLSPExtraConfig(PortKey(p), k, v);
  }
};

// The effective value of keys for every port: its own pair, else its switch's.
void BM_ExtraConfigEffectiveLookup(benchmark::State& state) {
  Quiet();
  const int ports = static_cast<int>(state.range(0));
  const Tables tables(ports);
  std::vector<std::string> portKeys, switchKeys;
  for (int p = 0; p < ports; ++p) portKeys.push_back(PortKey(p)), switchKeys.push_back(SwitchKey(p % kSwitches));
  const std::string* keys[] = {&kTagset, &kRarp, &kGlobalId, &kTagset3};  // own, switch, own, neither
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (int p = 0; p < ports; ++p) {
      for (const std::string* key : keys) {
        std::string value;
        if (tables.t.FindLSPExtraConfig(portKeys[p], *key, &value) ||
            tables.t.FindLSExtraConfig(switchKeys[p], *key, &value))
          ++found;
        benchmark::DoNotOptimize(value);
      }
    }
  }
  if (found != 3u * ports) state.SkipWithError("precedence lookups found the wrong pairs");
  state.SetItemsProcessed(state.iterations() * ports * 4);
}
BENCHMARK(BM_ExtraConfigEffectiveLookup)->ArgName("ports")->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A switch's extra configs pushed to each of its ports (100 ports a switch at 10,000): keys the
// port sets itself build nothing, the others a property each.
void BM_SwitchExtraConfigForPorts(benchmark::State& state) {
  Quiet();
  const int ports = static_cast<int>(state.range(0));
  Tables tables(ports);
  std::vector<std::string> portKeys;
  for (int p = 0; p < ports; ++p) portKeys.push_back(PortKey(p));
  size_t props = 0;
  for (auto _ : state) {
    props = 0;
    for (int p = 0; p < ports; ++p) {
      std::list<KCPProperty> out;
      tables.t.SwitchForPort(portKeys[p], SwitchKey(p % kSwitches), true, kSwitchPairs, false, out);
      props += out.size();
    }
  }
  if (props != 2u * ports) state.SkipWithError("the port's own tag set did not win");
  state.SetItemsProcessed(state.iterations() * ports);
  state.counters["props_per_port"] = static_cast<double>(props) / ports;
}
BENCHMARK(BM_SwitchExtraConfigForPorts)->ArgName("ports")->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One port's pairs removed (its switch's tag set goes out at once in its place) and set again,
// in a table of 10,000 ports.
void BM_PortExtraConfigDeleteAndSet(benchmark::State& state) {
  Quiet();
  const int ports = static_cast<int>(state.range(0));
  Tables tables(ports);
  int p = 0;
  size_t immediate = 0;
  for (auto _ : state) {
    const std::string port = PortKey(p);
    const ExtraConfigPairs pairs = PortPairs(p);
    auto r = tables.t.PortDelete(port, SwitchKey(p % kSwitches), pairs, false);
    immediate += r.immediate.size();
    std::list<KCPProperty> main;
    tables.t.PortUpdate(port, pairs, false, main);
    benchmark::DoNotOptimize(main);
    p = (p + 7919) % ports;
  }
  if (immediate != static_cast<size_t>(state.iterations())) state.SkipWithError("switch value did not take over");
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PortExtraConfigDeleteAndSet)->ArgName("ports")->Arg(10000);

// A full sync's pairs: every port's pairs set into fresh tables, then set again unchanged (the
// resync that follows restates every port).
void BM_PortExtraConfigFullSync(benchmark::State& state) {
  Quiet();
  const int ports = static_cast<int>(state.range(0));
  std::vector<std::string> portKeys;
  std::vector<ExtraConfigPairs> pairs;
  for (int p = 0; p < ports; ++p) portKeys.push_back(PortKey(p)), pairs.push_back(PortPairs(p));
  size_t built = 0;
  for (auto _ : state) {
    ExtraConfigTables t;
    built = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (int p = 0; p < ports; ++p) {
        std::list<KCPProperty> main;
        t.PortUpdate(portKeys[p], pairs[p], false, main);
        built += main.size();
      }
    }
    state.PauseTiming();
    t = ExtraConfigTables();
    state.ResumeTiming();
  }
  if (built != 4u * ports) state.SkipWithError("each pass builds both pairs of every port");
  state.SetItemsProcessed(state.iterations() * ports * 2);
}
BENCHMARK(BM_PortExtraConfigFullSync)->ArgName("ports")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The resync's half alone: every port of a full table restates its unchanged pairs, visited in
// a stride order unrelated to the insertion order (each lookup starts cold); the id and pairs
// are made fresh per port, as the handler reads them from the record.
void BM_PortExtraConfigRestate(benchmark::State& state) {
  Quiet();
  const int ports = static_cast<int>(state.range(0));
  Tables tables(ports);
  size_t built = 0;
  for (auto _ : state) {
    built = 0;
    for (int i = 0, p = 0; i < ports; ++i, p = (p + 7919) % ports) {
      std::list<KCPProperty> main;
      tables.t.PortUpdate(PortKey(p), PortPairs(p), false, main);
      built += main.size();
    }
  }
  if (built != 2u * ports) state.SkipWithError("each restated port builds both pairs");
  state.SetItemsProcessed(state.iterations() * ports);
}
BENCHMARK(BM_PortExtraConfigRestate)->ArgName("ports")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- QoS and realtime latency ----

QosConfig FullQos() {
  QosConfig c;
  c.cos = 5;
  c.hasDscp = true;
  c.dscpMode = 2;
  c.dscpPriority = 46;
  c.shapers = {{1u, 100000, 150000, 102400}, {2u, 50000, std::nullopt, 51200}, {3u, 10000, 20000, 1024}};
  return c;
}

void BM_QosProperties(benchmark::State& state) {
  Quiet();
  const QosConfig cfg = FullQos();
  for (auto _ : state) {
    auto props = BuildQosProperties(false, cfg, false);
    if (!props) state.SkipWithError("QoS refused");
    benchmark::DoNotOptimize(props);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QosProperties);

void BM_RealtimeLatencyUpdate(benchmark::State& state) {
  Quiet();
  const std::optional<RealtimeLatencyConfig> cfg = RealtimeLatencyConfig{true, uint8_t{1}, uint16_t{250}};
  for (auto _ : state) {
    RealtimeUpdate u = BuildRealtimeLatencyUpdate(false, cfg);
    benchmark::DoNotOptimize(u);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealtimeLatencyUpdate);

// The converter's rows 54 (QoS) and 65 (latency): the database value parsed, the port's switch
// and its type read from the cache, the properties put on the port's entity.
class HandlerRows {
 public:
  HandlerRows() {
    db::LogSwitchPortConfigMsg withSwitch;
    withSwitch.mutable_switch_id()->set_hi(0x5000000000000000ull);
    withSwitch.mutable_switch_id()->set_lo(1);
    db::LogSwitchConfigMsg ls;
    ls.set_type(1);
    fake_.cache[{port_.ToString(), 50}] = withSwitch.SerializeAsString();
    fake_.cache[{SwitchKey(1), 19}] = ls.SerializeAsString();
    HostSwitchHandlerDeps d;
    d.extraConfigs = &tables_;
    fake_.Fill(d);
    for (auto& [type, h] : MakeHostSwitchHandlerRows(d)) rows_[type] = h;
  }
  bool Run(PropertyType type, const std::string& value, QVSEntityUpdate& out) {
    return rows_.at(type)(port_, OPERATION_UPDATE, type, value, out);
  }

 private:
  Uuid port_{0x9000000000000000ull, 1};
  ExtraConfigTables tables_;
  test::FakeHandlerDeps fake_;  // the cache reads and the port entity ("dp-<port>")
  std::map<PropertyType, HostSwitchTableHandler> rows_;
};

void RunRow(benchmark::State& state, PropertyType type, const db::LogSwitchPortConfigMsg& msg) {
  Quiet();
  HandlerRows rows;
  const std::string value = msg.SerializeAsString();
  size_t props = 0;
  for (auto _ : state) {
    QVSEntityUpdate u;
    if (!rows.Run(type, value, u)) state.SkipWithError("row refused the update");
    props = u.entities.empty() ? 0 : u.entities.begin()->second.props.size();
    benchmark::DoNotOptimize(u);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["props"] = static_cast<double>(props);
}

void BM_QosRow(benchmark::State& state) {
  db::LogSwitchPortConfigMsg m;
  auto* q = m.mutable_qos();
  q->set_class_of_service(5);
  q->set_dscp(46);
  q->set_dscp_trusted(false);
  const QosConfig cfg = FullQos();
  for (const QosShaper& s : cfg.shapers) {
    auto* sh = q->add_shapers();
    sh->set_shaper_type(*s.type);
    sh->set_average_bandwidth(s.average);
    if (s.peak) sh->set_peak_bandwidth(*s.peak);
    sh->set_burst_size(s.burst);
  }
  RunRow(state, 54, m);
}
BENCHMARK(BM_QosRow);

void BM_RealtimeLatencyRow(benchmark::State& state) {
  db::LogSwitchPortConfigMsg m;
  m.mutable_realtime_latency()->set_enabled(true);
  m.mutable_realtime_latency()->set_interval_ms(250);
  m.mutable_realtime_latency()->set_flags(1);
  RunRow(state, 65, m);
}
BENCHMARK(BM_RealtimeLatencyRow);

// ---- Vtep labels ----

// A transport node of `switches` host switches with `vteps` vteps each.
db::TransportNodeConfigMsg TransportNode(int switches, int vteps) {
  db::TransportNodeConfigMsg tn;
  for (int s = 0; s < switches; ++s) {
    auto* ts = tn.add_transport_switches();
    ts->set_host_switch_id(SwitchKey(s));
    for (int v = 0; v < vteps; ++v) {
      auto* vt = ts->add_vteps();
      vt->set_device_name("pyxnic" + std::to_string(s * vteps + v));
      vt->set_label(static_cast<uint32_t>(0x10000 + s * vteps + v));
    }
  }
  return tn;
}

// The resync of a reconnected datapath: every vtep's label from the cached record.
void BM_VtepLabelResync(benchmark::State& state) {
  Quiet();
  const int switches = static_cast<int>(state.range(0)), vteps = static_cast<int>(state.range(1));
  const db::TransportNodeConfigMsg tn = TransportNode(switches, vteps);
  for (auto _ : state) {
    auto props = VtepLabelMap::BuildResync(VtepSwitchesFromMessage(tn));
    if (!props || props->size() != static_cast<size_t>(switches * vteps)) state.SkipWithError("labels missing");
    benchmark::DoNotOptimize(props);
  }
  state.SetItemsProcessed(state.iterations() * switches * vteps);
}
BENCHMARK(BM_VtepLabelResync)->ArgNames({"switches", "vteps"})->Args({1, 2})->Args({4, 8})->Args({16, 16});

// The same record again through the map (a re-sent transport node): nothing changes, nothing
// is sent, but every switch's vteps are checked against the map.
void BM_VtepLabelUnchangedUpdate(benchmark::State& state) {
  Quiet();
  const int switches = static_cast<int>(state.range(0)), vteps = static_cast<int>(state.range(1));
  const std::vector<VtepSwitch> parsed = VtepSwitchesFromMessage(TransportNode(switches, vteps));
  const std::string tnId = UuidText(0x7000000000000000ull, 1);
  VtepLabelMap map;
  map.HandleUpdate(tnId, false, parsed, {});
  for (auto _ : state) {
    VtepLabelMap::Result r = map.HandleUpdate(tnId, false, parsed, {});
    if (!r.main.empty() || !r.stale.empty()) state.SkipWithError("an unchanged label was sent");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * switches * vteps);
}
BENCHMARK(BM_VtepLabelUnchangedUpdate)->ArgNames({"switches", "vteps"})->Args({1, 2})->Args({4, 8})->Args({16, 16});

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
