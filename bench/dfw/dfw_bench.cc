// The firewall object cache at scale: rules in sections of 20 over half as many containers of
// four addresses, and 1,000 switch ports with a kernel filter each. Measured at 10,000 rules:
// the cache build, one filter's command list, the lists of every filter, and a rebuild after
// one rule change; at 1,000, 10,000 and 100,000 rules: the build and the lists of every filter
// that follow it, side by side, with their costs per rule and per filter and rule.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <chrono>
#include <list>
#include <map>
#include <memory>

#include "dfw/DfwCache.h"
#include "dfw/DfwLibrary.h"
#include "dfw/DfwText.h"
#include "platform/pelqfw/PelqDevice.h"
#include "tests/support/dfw/FakeDfwOwner.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/dfw/KernelFilters.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::DbId;
using test::FwRecord;

constexpr uint64_t kPorts = 1000;
constexpr uint64_t kContainerBase = 0x100000, kSectionBase = 0x200000, kRuleBase = 0x300000, kPortBase = 0x400000;

// The message cache, the object cache and the filters of one size, built once.
struct Setup {
  explicit Setup(uint64_t rules) : rules(rules), containers(rules / 2), sections(rules / 20) {
    DfwLogLevel.store(kLogError);
    Logger::logLevel.store(kLogError);
    PelqFirewall::FwDevice::Instance().Reset();
    (void)DfwLibrary::GetHandle();
    std::list<CairnDBUpdateMsg> records;
    for (uint64_t c = 0; c < containers; ++c) {
      db::ContainerMsg container = test::DbContainer(kContainerBase + c);
      for (uint32_t a = 0; a < 4; ++a) {
        container.add_ip_addresses()->set_ipv4(0x0a000000u + static_cast<uint32_t>(c * 4 + a));
      }
      records.push_back(FwRecord(31, kContainerBase + c, container));
    }
    for (uint64_t s = 0; s < sections; ++s) {
      records.push_back(FwRecord(30, kSectionBase + s, test::DbSection(kSectionBase + s, s)));
    }
    for (uint64_t r = 0; r < rules; ++r) records.push_back(FwRecord(29, kRuleBase + r, Rule(r, 443)));
    for (uint64_t p = 0; p < kPorts; ++p) {
      records.push_back(FwRecord(
          130, kPortBase + p,
          test::DbRelation(kPortBase + p, {kContainerBase + p % containers, kContainerBase + (p * 3) % containers})));
      filters.push_back(test::KernelFilter("nic-" + std::to_string(p), "ostrad-sfw", DfwUuidToString(0, kPortBase + p)));
      PelqFirewall::FwDevice::Instance().AddFilter(filters.back());
    }
    msgs->UpdateDesiredState(records, true);
    if (!objects->BuildFromMessageCache(*msgs)) std::abort();
  }

  db::RuleMsg Rule(uint64_t r, uint32_t port) const {
    db::RuleMsg rule = test::DbRule(kRuleBase + r, static_cast<uint32_t>(r + 1), kSectionBase + r % sections);
    rule.set_priority(r);
    *rule.mutable_source()->add_containers() = DbId(kContainerBase + (r * 7) % containers);
    *rule.mutable_source()->add_containers() = DbId(kContainerBase + (r * 13 + 1) % containers);
    *rule.mutable_destination()->add_containers() = DbId(kContainerBase + (r * 17 + 2) % containers);
    auto* service = rule.add_services();
    service->set_protocol(6);
    service->mutable_destination_ports()->add_ranges()->set_start(port);
    return rule;
  }

  // The lists of every filter, as the loop asks for them after a build (shared address sets).
  void AllFilterConfigs() {
    for (uint64_t p = 0; p < kPorts; ++p) {
      bool applied = false;
      FW_FreeConfigFile(objects->GetFilterConfig("vif-" + std::to_string(p), filters[p], &applied, true, nullptr));
    }
  }

  const uint64_t rules, containers, sections;
  DfwDataMutex mutex;
  boost::intrusive_ptr<test::FakeDfwOwner> owner{new test::FakeDfwOwner()};
  boost::intrusive_ptr<DfwMsgCache> msgs{new DfwMsgCache(&mutex, owner.get())};
  boost::intrusive_ptr<DfwCache> objects{new DfwCache(owner.get())};
  std::vector<DfwKernelFilterRecord> filters;
};

// One size at a time: the device model and the library handle are process-wide.
Setup& Shared(uint64_t rules = 10000) {
  static std::unique_ptr<Setup> setup;
  if (setup == nullptr || setup->rules != rules) {
    setup.reset();
    setup = std::make_unique<Setup>(rules);
  }
  return *setup;
}

void BM_BuildCache(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    if (!s.objects->BuildFromMessageCache(*s.msgs)) state.SkipWithError("build failed");
  }
  state.counters["rules"] = static_cast<double>(s.rules);
}
BENCHMARK(BM_BuildCache)->Unit(benchmark::kMillisecond);

void BM_OneFilterConfig(benchmark::State& state) {
  Setup& s = Shared();
  std::size_t commands = 0;
  for (auto _ : state) {
    bool applied = false;
    PelqFirewall::CPelqFWCmdList* list = s.objects->GetFilterConfig("vif-0", s.filters[0], &applied, false, nullptr);
    commands = list->size();
    FW_FreeConfigFile(list);
  }
  state.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_OneFilterConfig)->Unit(benchmark::kMillisecond);

void BM_AllFilterConfigs(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) s.AllFilterConfigs();
  state.counters["filters"] = kPorts;
}
BENCHMARK(BM_AllFilterConfigs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RebuildAfterOneRuleChange(benchmark::State& state) {
  Setup& s = Shared();
  uint32_t port = 1000;
  for (auto _ : state) {
    std::list<CairnDBUpdateMsg> change{FwRecord(29, kRuleBase + 42, s.Rule(42, ++port))};
    s.msgs->UpdateDesiredState(change, false);
    s.msgs->TakeUpdateFlags();
    if (!s.objects->BuildFromMessageCache(*s.msgs)) state.SkipWithError("build failed");
  }
}
BENCHMARK(BM_RebuildAfterOneRuleChange)->Unit(benchmark::kMillisecond);

// A pass of the loop at each size: the build, then the lists of every filter (the first
// gather after a build indexes the sections). The time is that of the lists; the counters put
// the build beside them.
void BM_BuildThenAllFilterConfigs(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Setup& s = Shared(static_cast<uint64_t>(state.range(0)));
  double build = 0, lists = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!s.objects->BuildFromMessageCache(*s.msgs)) state.SkipWithError("build failed");
    const auto built = Clock::now();
    s.AllFilterConfigs();
    const auto done = Clock::now();
    build += std::chrono::duration<double>(built - start).count();
    lists += std::chrono::duration<double>(done - built).count();
    state.SetIterationTime(std::chrono::duration<double>(done - built).count());
  }
  const double n = static_cast<double>(state.iterations());
  const double rules = static_cast<double>(s.rules);
  state.counters["build_ms"] = 1e3 * build / n;
  state.counters["lists_ms"] = 1e3 * lists / n;
  state.counters["lists_per_build"] = lists / build;
  state.counters["build_us_per_rule"] = 1e6 * build / n / rules;
  state.counters["lists_ns_per_rule_filter"] = 1e9 * lists / n / (rules * kPorts);
}
BENCHMARK(BM_BuildThenAllFilterConfigs)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
