// The pod-agent adapter with many requests waiting for containers the cache does not know (as a
// pod agent that asks for unknown AppIDs makes them): what one more request costs (taken, looked
// at, gone with its connection), what the 2-second check costs while the cache stays as it is,
// and what looking at every waiting request again after a change of the cache costs per request.
// Each from 1,000 to 100,000 waiting; the adapter runs without its threads, its rounds called here.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/LattixLogLevel.h"
#include "lattix/TarvelMessage.h"
#include "ostrad/xal/lcp/container.pb.h"
#include "tests/support/lattix/TestPeers.h"

namespace xal::Lattix {
namespace {

std::string Request(uint64_t n) {
  ostrad::xal::lcp::container::CifConfigRequestMsg m;
  m.mutable_version()->set_version("1.0.0");
  m.set_app_id("ns.pod-" + std::to_string(n));
  return m.SerializeAsString();
}

struct Waiting {
  explicit Waiting(size_t n) : cache(new CacheCIFConfigTable()), adapter(nullptr, cache, nullptr) {
    library_log_level.store(2);  // errors only: the records of each request would be most of the cost
    TarvelMessageTestPeer(adapter).SetPendingBound(n + 1);
    for (uint64_t i = 0; i < n; ++i) {
      const std::string r = Request(i);
      adapter.OnMessage(i, r.data(), r.size());
    }
    adapter.RequestRound();
    next = n;
  }
  ~Waiting() { library_log_level.store(4); }

  boost::intrusive_ptr<CacheCIFConfigTable> cache;
  TarvelMessage adapter;
  uint64_t next = 0;
};

void BM_OneMoreRequest(benchmark::State& state) {
  Waiting w(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const uint64_t conn = w.next++;
    const std::string r = Request(conn);
    benchmark::DoNotOptimize(w.adapter.OnMessage(conn, r.data(), r.size()));
    w.adapter.RequestRound();
    w.adapter.ClearConnection(conn);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneMoreRequest)->RangeMultiplier(10)->Range(1000, 100000);

void BM_TimeoutCheck(benchmark::State& state) {
  Waiting w(static_cast<size_t>(state.range(0)));
  w.cache->UpdateCache({}, false);
  w.adapter.CheckTimeouts();
  w.adapter.RequestRound();  // has looked at every request since the change
  for (auto _ : state) w.adapter.CheckTimeouts();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimeoutCheck)->RangeMultiplier(10)->Range(1000, 100000);

void BM_LookAgainAfterACacheChange(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  Waiting w(n);
  for (auto _ : state) {
    w.cache->UpdateCache({}, false);
    w.adapter.CheckTimeouts();
    w.adapter.RequestRound();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));  // per waiting request
}
BENCHMARK(BM_LookAgainAfterACacheChange)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace xal::Lattix

BENCHMARK_MAIN();
