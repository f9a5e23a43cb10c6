// The filter repository at scale, at 100, 1,000 and 10,000 (or 600, 6,000 and 60,000) filters:
// a flood of VIF_STATE updates (one vif each, as the config table hands them on) over as many
// filters, and the import's reconcile of kernel records that all lost their vif id, each
// matched to its filter by name. Each reports its cost per update or per record.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <cstring>
#include <list>

#include "cairndb/decoder/ConfigTypes.h"
#include "dfw/DfwLog.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwFilterRepoImpl.h"
#include "runtime/GlobalLock.h"
#include "tests/support/dfw/DfwFilterRepoImplTestPeer.h"
#include "tests/support/dfw/KernelFilters.h"

namespace Havlo {
namespace {

using Clock = std::chrono::steady_clock;

// What the repository asks of the app: nothing is done with it.
class QuietOwner : public DfwRepoOwner {
 public:
  void RequestVifConfig(const std::string&, const DfwFilterRecord&, bool, RuleComponentType) override {}
  bool CleanupFilter(const DfwFilterRecord&) override { return true; }
  void NotifyFilterUpdate() override {}
  bool SetVifMac(const std::string&, const DfwFilterRecord&) override { return true; }
  void UpdateVifList(const std::string&, const DfwFilterRecord&, bool) override {}
  DfwSpanConfigImpl& Spans() override { return *spans; }
  int64_t Now() const override { return 1000; }
  boost::intrusive_ptr<DfwSpanConfigImpl> spans{new DfwSpanConfigImpl()};
};

std::string VifOf(int64_t i) { return DfwUuidToString(0x5646, static_cast<uint64_t>(i)); }

DfwFilterRecord FilterOf(int64_t i) {
  DfwFilterRecord r;
  r.info = test::KernelFilter("nic-" + std::to_string(i), "ostrad-sfw", DfwUuidToString(1, static_cast<uint64_t>(i)),
                              VifOf(i));
  return r;
}

// After a full sync without vifs, every vif of the filters arrives in an update of its own.
void BM_VifStateFlood(benchmark::State& state) {
  DfwLogLevel.store(kLogError);
  Logger::logLevel.store(kLogError);
  const int64_t n = state.range(0);
  std::list<CairnDBUpdateMsg> none;
  double seconds = 0;
  for (auto _ : state) {
    QuietOwner owner;
    boost::intrusive_ptr<DfwFilterRepoImpl> repo(new DfwFilterRepoImpl(&owner));
    for (int64_t i = 0; i < n; ++i) (void)repo->PutFilter(FilterOf(i), 0);
    GlobalLockGuard lock(*GlobalRecursiveMutex());  // the config cache holds it over each update it hands on
    repo->ProcessConfigRuntimeStateUpdate(none, true);
    const auto start = Clock::now();
    for (int64_t i = 0; i < n; ++i) {
      std::list<CairnDBUpdateMsg> one{
          CairnDBUpdateMsg(ObjType::VIF_STATE, VifOf(i), OPERATION_UPDATE, Prop::INVALID_PROPERTY, "")};
      repo->ProcessConfigRuntimeStateUpdate(one, false);
    }
    const double run = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(run);
    seconds += run;
    if (!DfwFilterRepoImplTestPeer(*repo).FiltersWithoutVif().empty()) {
      state.SkipWithError("filters left without their vif");
    }
  }
  state.counters["updates"] = static_cast<double>(n);
  state.counters["us_per_update"] = 1e6 * seconds / static_cast<double>(state.iterations()) / static_cast<double>(n);
}
BENCHMARK(BM_VifStateFlood)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every kernel record has lost its vif id: each is matched to the filter of its name, filed
// under a made-up key, and every filter is erased as stale.
void BM_ReconcileFiltersThatLostTheirVif(benchmark::State& state) {
  DfwLogLevel.store(kLogError);
  Logger::logLevel.store(kLogError);
  const int64_t n = state.range(0);
  DfwFilterMap held;
  std::vector<KernelFilterInfo> records;
  for (int64_t i = 0; i < n; ++i) {
    const DfwFilterRecord r = FilterOf(i);
    held[VifOf(i)] = r;
    KernelFilterInfo lost = r.info;
    std::memset(lost.vifId, 0, sizeof lost.vifId);
    lost.vifRef = 1;
    records.push_back(lost);
  }
  QuietOwner owner;
  boost::intrusive_ptr<DfwFilterRepoImpl> repo(new DfwFilterRepoImpl(&owner));
  double seconds = 0;
  for (auto _ : state) {
    DfwFilterMap filters = held, fresh;
    bool removed = false;
    const auto start = Clock::now();
    DfwFilterRepoImplTestPeer(*repo).UpdateFilterMap("ostrad-sfw", records, filters, fresh, &removed);
    const double run = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(run);
    seconds += run;
    if (fresh.size() != static_cast<std::size_t>(n)) state.SkipWithError("a lost filter was not matched");
  }
  state.counters["records"] = static_cast<double>(n);
  state.counters["us_per_record"] = 1e6 * seconds / static_cast<double>(state.iterations()) / static_cast<double>(n);
}
BENCHMARK(BM_ReconcileFiltersThatLostTheirVif)
    ->Arg(600)
    ->Arg(6000)
    ->Arg(60000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
