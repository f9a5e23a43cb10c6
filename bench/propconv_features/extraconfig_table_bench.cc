// The port extra-config table as a full sync fills it: room made for every port
// (ReservePorts), then each port's two pairs set by its id's value (PortUpdate), the ports and
// pairs of bench/configapp/road_bench. Reports the table's heap bytes per port (by the linked
// allocator's own count: tcmalloc's when linked, as the agent is, else glibc's), the fill's
// time, 100,000 lookups of a port's pair by its id text, and the resync's restatement of every
// port by its id's value with and without the walk's look-ahead hints.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "configapp/propconv/hostswitch/ExtraConfig.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"

// Defined only when the program links tcmalloc.
extern "C" int MallocExtension_GetNumericProperty(const char* property, size_t* value) __attribute__((weak));

namespace Havlo {
namespace {

const std::string kTagset = "com.ostrad.port.extraConfig.vm.tagset";
const std::string kTagset1 = "com.ostrad.port.extraConfig.vm.tagset1";

size_t HeapInUse() {
  size_t bytes = 0;
  if (MallocExtension_GetNumericProperty != nullptr &&
      MallocExtension_GetNumericProperty("generic.current_allocated_bytes", &bytes) != 0)
    return bytes;
  return mallinfo2().uordblks;
}
const char* Allocator() { return MallocExtension_GetNumericProperty != nullptr ? "tcmalloc" : "glibc"; }

// The ports of a road_bench run: ids 0x4000/0x8000000020nnnnnn, a switch per 100 ports, the
// pairs {tagset: "workload", tagset1: "tier-<port mod switches>"}. A port's id text and pairs are
// at hand when its record is handled: they are made per port here (the pairs of a few tiers,
// the text anew), so that the figures are the table's reads.
struct Ports {
  static constexpr uint64_t kHi = 0x4000;
  size_t n;
  std::vector<ExtraConfigPairs> tiers;
  explicit Ports(int count) : n(static_cast<size_t>(count)) {
    const int switches = count / 100 > 0 ? count / 100 : 1;
    for (int i = 0; i < switches; ++i) {
      std::string tier = "tier-";
      tier += std::to_string(i);
      tiers.push_back({{kTagset, "workload"}, {kTagset1, tier}});
    }
  }
  size_t size() const { return n; }
  static uint64_t Lo(size_t p) { return 0x8000000020000000ull + p; }
  static std::string Text(size_t p) { return UuidText(kHi, Lo(p)); }
  const ExtraConfigPairs& Pairs(size_t p) const { return tiers[p % tiers.size()]; }
  void Update(ExtraConfigTables& t, size_t p, size_t& built) const {
    std::list<KCPProperty> main;
    t.PortUpdate(kHi, Lo(p), Text(p), Pairs(p), false, main);
    built += main.size();
  }
  void Fill(ExtraConfigTables& t) const {
    t.ReservePorts(n);
    size_t built = 0;
    for (size_t p = 0; p < n; ++p) Update(t, p, built);
  }
};

constexpr size_t kStride = 7919;  // visits every port of a table whose size it does not divide

void BM_PortTableFill(benchmark::State& state) {
  Logger::logLevel.store(kLogError);
  const Ports ports(static_cast<int>(state.range(0)));
  size_t heap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<ExtraConfigTables>();
    const size_t before = HeapInUse();
    state.ResumeTiming();
    ports.Fill(*t);
    state.PauseTiming();
    heap = HeapInUse() - before;
    t.reset();
    state.ResumeTiming();
  }
  state.counters["heap_B_per_port"] = static_cast<double>(heap) / ports.size();
  state.SetLabel(Allocator());
  state.SetItemsProcessed(state.iterations() * ports.size());
}
BENCHMARK(BM_PortTableFill)->ArgName("ports")->Arg(1000)->Arg(100000)->Arg(131072)->Unit(benchmark::kMillisecond);

// Each port's tagset1 by its id text, in a stride order (each lookup starts cold).
void BM_PortTableLookup(benchmark::State& state) {
  Logger::logLevel.store(kLogError);
  const Ports ports(static_cast<int>(state.range(0)));
  ExtraConfigTables t;
  ports.Fill(t);
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (size_t i = 0, p = 0; i < ports.size(); ++i, p = (p + kStride) % ports.size()) {
      std::string value;
      found += t.FindLSPExtraConfig(Ports::Text(p), kTagset1, &value) && value == ports.Pairs(p)[1].second;
    }
  }
  if (found != ports.size()) state.SkipWithError("a port's pair was not found");
  state.SetItemsProcessed(state.iterations() * ports.size());
}
BENCHMARK(BM_PortTableLookup)->ArgName("ports")->Arg(100000)->Unit(benchmark::kMillisecond);

// Every port's unchanged pairs restated by its id's value in a stride order, as the resync
// does, with (hints: 1) the walk's hints (the slot two ports ahead, the pairs one ahead) or
// without them.
void BM_PortTableRestate(benchmark::State& state) {
  Logger::logLevel.store(kLogError);
  const Ports ports(static_cast<int>(state.range(0)));
  const bool hints = state.range(1) != 0;
  ExtraConfigTables t;
  ports.Fill(t);
  const size_t n = ports.size();
  const auto at = [n](size_t i) { return i * kStride % n; };
  size_t built = 0;
  for (auto _ : state) {
    built = 0;
    for (size_t i = 0; i < n; ++i) {
      if (hints) {
        if (i + 2 < n) t.PrefetchPort(Ports::kHi, Ports::Lo(at(i + 2)), false);
        if (i + 1 < n) t.PrefetchPort(Ports::kHi, Ports::Lo(at(i + 1)), true);
      }
      ports.Update(t, at(i), built);
    }
  }
  if (built != 2 * n) state.SkipWithError("each restated port builds both pairs");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PortTableRestate)
    ->ArgNames({"ports", "hints"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
