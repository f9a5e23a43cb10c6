// The property converter under a full sync, against a fake config cache (its lookups cost a
// map of texts, so the figures weigh each read of the cache more than the agent's own cache
// does): VIFs connected before their ports' configuration (100 ports a switch); then the
// restated batch of the ports' switch ID, attachment and admin state records with the unblock
// pass, and the full resync that restates every port; and the port list alone as a full
// sync's VIFs connect and their ports join their switches.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "runtime/EventLoop.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "tests/support/configapp/FakeConfigTable.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::FakeConfigTable;

constexpr int kPortsPerSwitch = 100;

std::string PortText(int n) { return UuidText(0x0000000000004000ull, 0x8000000020000000ull + static_cast<uint64_t>(n)); }
std::string SwitchText(int n) { return UuidText(0x0000000000004000ull, 0x8000000010000000ull + static_cast<uint64_t>(n)); }
std::string Vif(int n) { return "vif-" + std::to_string(n); }

// Counts what reaches the datapath and frees it.
class CountingSink : public IKCPMsgSink {
 public:
  void SendMsg(const unsigned char* msg) override {
    ++messages;
    std::free(const_cast<unsigned char*>(msg));
  }
  size_t messages = 0;
};

struct FullSync {
  FakeConfigTable table;
  CountingSink sink;
  std::unique_ptr<EventLoop> loop = EventLoop::Create();
  boost::intrusive_ptr<QVSPropConvertor> conv;
  SeenIds portIds, switchIds;
  const int ports;

  explicit FullSync(int n) : ports(n) {
    QVSPropConvertorDeps deps;
    deps.configTable = &table;
    deps.sink = &sink;
    deps.timerLoop = loop.get();
    conv.reset(new QVSPropConvertor(std::move(deps)));
    for (int p = 0; p < ports; ++p)
      conv->ProcessVifInfoUpdate({Vif(p), PortText(p), "hs-1", "", kVifVnic}, OPERATION_UPDATE, true);
    for (int s = 0; s * kPortsPerSwitch < ports; ++s) {
      table.AddSwitch(SwitchText(s), 5000 + s, true);
      switchIds.Insert(FakeConfigTable::IdBytes(SwitchText(s)));
    }
    for (int p = 0; p < ports; ++p) {
      table.AddPort(PortText(p), SwitchText(p / kPortsPerSwitch), Vif(p), true);
      portIds.Insert(FakeConfigTable::IdBytes(PortText(p)));
    }
  }
  ~FullSync() {
    conv->Stop();
    loop.reset();
  }

  void Record(int p, uint32_t prop) XAL_REQUIRES(processMutex) {
    std::string value;
    db::UuidMsg id;
    StringToUuidMsg(PortText(p), id);
    table.GetPropertyValue(id, prop, &value);
    conv->ProcessConfigPropertyUpdate(ObjType::LOG_SWITCH_PORT_CONFIG, id.SerializeAsString(), OPERATION_UPDATE, prop,
                                      value);
  }
  void Batch() XAL_REQUIRES(processMutex) {
    conv->BeginRestatedBatch();
    for (int p = 0; p < ports; ++p) {
      Record(p, Prop::LSP_SWITCH_ID);
      Record(p, Prop::LSP_ATTACHMENT);
      Record(p, Prop::LSP_ADMIN_STATE_UP);
    }
    conv->EndRestatedBatch(portIds, switchIds);
  }
};

void Quiet() { Logger::logLevel.store(kLogError); }

// The batch's records and unblock pass, then the resync, as the config app runs them.
void BM_RestatedBatchAndResync(benchmark::State& state) {
  Quiet();
  // Held across the loop, as the config app holds it around a database batch and its resync.
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const int ports = static_cast<int>(state.range(0));
  size_t restated = 0, messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sync = std::make_unique<FullSync>(ports);
    const size_t before = sync->sink.messages;
    state.ResumeTiming();
    sync->Batch();
    restated = sync->conv->ResyncWithDP(true);
    messages = sync->sink.messages - before;
    state.PauseTiming();
    sync.reset();
    state.ResumeTiming();
  }
  if (restated < static_cast<size_t>(ports)) state.SkipWithError("the resync did not restate every port");
  state.counters["restated"] = static_cast<double>(restated);
  state.counters["messages"] = static_cast<double>(messages);
  state.SetItemsProcessed(state.iterations() * ports);
}
BENCHMARK(BM_RestatedBatchAndResync)->ArgName("ports")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The full resync alone, over ports that joined their switches.
void BM_FullResync(benchmark::State& state) {
  Quiet();
  // Held across the loop, as the config app holds it around a resync.
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const int ports = static_cast<int>(state.range(0));
  FullSync sync(ports);
  sync.Batch();
  size_t restated = 0;
  for (auto _ : state) restated = sync.conv->ResyncWithDP(true);
  if (restated < static_cast<size_t>(ports)) state.SkipWithError("the resync did not restate every port");
  state.counters["restated"] = static_cast<double>(restated);
  state.SetItemsProcessed(state.iterations() * ports);
}
BENCHMARK(BM_FullResync)->ArgName("ports")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The port list alone: records of connected VIFs (no switch yet) take their switches, in a
// spread order, as a full sync's switch ID records do; then each switch's ports are walked.
void BM_PortListJoin(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  std::vector<std::string> switches;
  for (int s = 0; s * kPortsPerSwitch < ports; ++s) switches.push_back(SwitchText(s));
  size_t walked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<PortList>();
    for (int p = 0; p < ports; ++p) {
      LogSwitchPortInfo r;
      r.vifID = Vif(p);
      r.portID = r.lspID = PortText(p);
      r.hostSwitchID = "hs-1";
      r.vifType = kVifVnic;
      list->insert(std::move(r));
    }
    state.ResumeTiming();
    auto& byLsp = list->get<portlist::ByLsp>();
    for (int i = 0; i < ports; ++i) {
      const int p = static_cast<int>((static_cast<int64_t>(i) * 7919) % ports);
      auto it = byLsp.find(PortText(p));
      const std::string& sw = switches[p / kPortsPerSwitch];
      byLsp.SetSwitch(it, sw);
    }
    walked = 0;
    const auto& bySwitch = list->get<portlist::BySwitch>();
    for (const std::string& sw : switches) {
      auto range = bySwitch.equal_range(sw);
      walked += static_cast<size_t>(std::distance(range.first, range.second));
    }
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
  if (walked != static_cast<size_t>(ports)) state.SkipWithError("a port is not under its switch");
  state.SetItemsProcessed(state.iterations() * ports);
}
BENCHMARK(BM_PortListJoin)->ArgName("ports")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The port list alone: connected VIFs' records come to the list, as the datapath's VIF reports
// of a full sync bring them.
void BM_PortListConnect(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<LogSwitchPortInfo> records(static_cast<size_t>(ports));
    for (int p = 0; p < ports; ++p) {
      LogSwitchPortInfo& r = records[static_cast<size_t>(p)];
      r.vifID = Vif(p);
      r.portID = r.lspID = PortText(p);
      r.hostSwitchID = "hs-1";
      r.vifType = kVifVnic;
    }
    auto list = std::make_unique<PortList>();
    state.ResumeTiming();
    for (LogSwitchPortInfo& r : records) list->insert(std::move(r));
    state.PauseTiming();
    if (list->size() != static_cast<size_t>(ports)) state.SkipWithError("a record is missing");
    list.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ports);
}
BENCHMARK(BM_PortListConnect)->ArgName("ports")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
