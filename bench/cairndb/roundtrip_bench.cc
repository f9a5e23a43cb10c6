// Round trip of a transaction through the configuration database: a client's Modify, the
// server (store, journal, monitors), and the updates and barrier back at a monitoring client.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "bench/cairndb/BenchServer.h"
#include "platform/cairndb/CairnDbClient.h"
#include "platform/cairndb/Requests.h"

namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::CairnDbClient;

// Counts barriers as a running total that is never reset, so callers wait for an absolute number.
class Barriers {
 public:
  void Count() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  // Testing the total rather than a signal means a barrier that arrives before the wait is not
  // lost. Returns false if the total is still short after 60 seconds.
  bool WaitFor(uint64_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

// Args: objects per transaction, journal (0/1).
void BM_TransactionRoundTrip(benchmark::State& state) {
  const int objects = static_cast<int>(state.range(0));
  const bool journal = state.range(1) != 0;
  xal::cairndb::bench::BenchServer served(journal);
  if (served.Error() != nullptr) {
    state.SkipWithError(served.Error());
    return;
  }
  xal::cairndb::server::Server& server = served.Server();
  const xal::net::Endpoint endpoint("127.0.0.1", server.Port());
  CairnDbClient writer("bench-writer", endpoint);
  CairnDbClient monitor("bench-monitor", endpoint);
  Barriers barriers;
  // The callbacks and the statement use the same pair, 101 and 1, and both are set before
  // StartAsync, so the first barrier is already counted.
  monitor.RegisterMonitorCallbacks(101, [](const db::MonitorUpdateMsg&) {}, [&] { barriers.Count(); }, 1);
  monitor.ConfigureMonitor({xal::cairndb::WholeTypeStatement(24, true)}, {}, 101, 1);
  monitor.StartAsync();
  writer.StartAsync();
  if (!barriers.WaitFor(1)) {  // the initial (empty) transaction
    state.SkipWithError("monitor not connected");
    return;
  }
  // Two versions of every object, so that each transaction changes all of them.
  std::list<db::ModifyRequestMsg> versions[2];
  for (int v = 0; v < 2; ++v) {
    for (int i = 0; i < objects; ++i) {
      db::VifStateMsg vif;
      vif.set_id("vif-" + std::to_string(i));
      vif.set_vif_kind(static_cast<uint32_t>(v + 1));
      vif.add_macs()->set_mac(0x020000000000ull + static_cast<uint64_t>(i));
      versions[v].push_back(xal::cairndb::PutRequest(vif, {1}));
    }
  }
  // The initial barrier is number 1. The first iteration sends versions[1] and waits for 2, the
  // next sends versions[0] and waits for 3, so consecutive transactions always differ and only one
  // is in flight.
  uint64_t expected = 1;
  for (auto _ : state) {
    writer.Modify(versions[expected % 2], {});
    if (!barriers.WaitFor(++expected)) {
      state.SkipWithError("no barrier");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * objects);
  state.counters["transactions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  writer.Stop();
  monitor.Stop();
  server.Stop();
}

// Real time is needed because this thread mostly sleeps in WaitFor; its CPU time would leave out
// the work done elsewhere. The rate counter follows the same clock.
BENCHMARK(BM_TransactionRoundTrip)
    ->ArgNames({"objects", "journal"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
