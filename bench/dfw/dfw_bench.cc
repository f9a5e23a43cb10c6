// The firewall object cache at scale: 10,000 rules in 500 sections over 5,000 containers and
// 1,000 switch ports with a kernel filter each. Measured: the cache build, one filter's command
// list, the lists of every filter, and a rebuild after one rule change.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <list>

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

constexpr uint64_t kContainers = 5000, kSections = 500, kRules = 10000, kPorts = 1000;
constexpr uint64_t kContainerBase = 0x10000, kSectionBase = 0x20000, kRuleBase = 0x30000, kPortBase = 0x40000;

db::RuleMsg Rule(uint64_t r, uint32_t port) {
  db::RuleMsg rule = test::DbRule(kRuleBase + r, static_cast<uint32_t>(r + 1), kSectionBase + r % kSections);
  rule.set_priority(r);
  *rule.mutable_source()->add_containers() = DbId(kContainerBase + (r * 7) % kContainers);
  *rule.mutable_source()->add_containers() = DbId(kContainerBase + (r * 13 + 1) % kContainers);
  *rule.mutable_destination()->add_containers() = DbId(kContainerBase + (r * 17 + 2) % kContainers);
  auto* service = rule.add_services();
  service->set_protocol(6);
  service->mutable_destination_ports()->add_ranges()->set_start(port);
  return rule;
}

// The message cache, the object cache and the filters, built once.
struct Setup {
  Setup() {
    DfwLogLevel.store(kLogError);
    Logger::logLevel.store(kLogError);
    PelqFirewall::FwDevice::Instance().Reset();
    (void)DfwLibrary::GetHandle();
    std::list<CairnDBUpdateMsg> records;
    for (uint64_t c = 0; c < kContainers; ++c) {
      db::ContainerMsg container = test::DbContainer(kContainerBase + c);
      for (uint32_t a = 0; a < 4; ++a) {
        container.add_ip_addresses()->set_ipv4(0x0a000000u + static_cast<uint32_t>(c * 4 + a));
      }
      records.push_back(FwRecord(31, kContainerBase + c, container));
    }
    for (uint64_t s = 0; s < kSections; ++s) {
      records.push_back(FwRecord(30, kSectionBase + s, test::DbSection(kSectionBase + s, s)));
    }
    for (uint64_t r = 0; r < kRules; ++r) records.push_back(FwRecord(29, kRuleBase + r, Rule(r, 443)));
    for (uint64_t p = 0; p < kPorts; ++p) {
      records.push_back(FwRecord(
          130, kPortBase + p,
          test::DbRelation(kPortBase + p, {kContainerBase + p % kContainers, kContainerBase + (p * 3) % kContainers})));
      filters.push_back(test::KernelFilter("nic-" + std::to_string(p), "ostrad-sfw", DfwUuidToString(0, kPortBase + p)));
      PelqFirewall::FwDevice::Instance().AddFilter(filters.back());
    }
    msgs->UpdateDesiredState(records, true);
    if (!objects->BuildFromMessageCache(*msgs)) std::abort();
  }
  boost::mutex mutex;
  boost::intrusive_ptr<test::FakeDfwOwner> owner{new test::FakeDfwOwner()};
  boost::intrusive_ptr<DfwMsgCache> msgs{new DfwMsgCache(&mutex, owner.get())};
  boost::intrusive_ptr<DfwCache> objects{new DfwCache(owner.get())};
  std::vector<DfwKernelFilterRecord> filters;
};

Setup& Shared() {
  static Setup* setup = new Setup();
  return *setup;
}

void BM_BuildCache(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    if (!s.objects->BuildFromMessageCache(*s.msgs)) state.SkipWithError("build failed");
  }
  state.counters["rules"] = kRules;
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
  for (auto _ : state) {
    for (uint64_t p = 0; p < kPorts; ++p) {
      bool applied = false;
      FW_FreeConfigFile(s.objects->GetFilterConfig("vif-" + std::to_string(p), s.filters[p], &applied, true, nullptr));
    }
  }
  state.counters["filters"] = kPorts;
}
BENCHMARK(BM_AllFilterConfigs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RebuildAfterOneRuleChange(benchmark::State& state) {
  Setup& s = Shared();
  uint32_t port = 1000;
  for (auto _ : state) {
    std::list<CairnDBUpdateMsg> change{FwRecord(29, kRuleBase + 42, Rule(42, ++port))};
    s.msgs->UpdateDesiredState(change, false);
    s.msgs->TakeUpdateFlags();
    if (!s.objects->BuildFromMessageCache(*s.msgs)) state.SkipWithError("build failed");
  }
}
BENCHMARK(BM_RebuildAfterOneRuleChange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
