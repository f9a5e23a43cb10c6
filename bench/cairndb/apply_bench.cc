// One large transaction through the database server's store, and through its commit (journal
// record and monitors included): the agent's write of its VIF runtime state at a full sync, a
// flush of two types and one put per port, as the road benchmark's journal holds it.
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "bench/cairndb/BenchServer.h"
#include "platform/cairndb/Requests.h"
#include "tools/cairndb/server/Store.h"

namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::server::Store;

// version 0: the VIFs by name alone; version 1: each with a kind and a MAC too.
std::vector<db::ModifyRequestMsg> VifRuntime(int vifs, int version) {
  std::vector<db::ModifyRequestMsg> requests{xal::cairndb::FlushRequest(24, {1}), xal::cairndb::FlushRequest(225, {1})};
  for (int i = 0; i < vifs; ++i) {
    db::VifStateMsg vif;
    vif.set_id("vif-" + std::to_string(i));
    if (version != 0) {
      vif.set_vif_kind(1);
      vif.add_macs()->set_mac(0x020000000000ull + static_cast<uint64_t>(i));
    }
    requests.push_back(xal::cairndb::PutRequest(vif, {1}));
  }
  return requests;
}

Store::Requests AsField(const std::vector<db::ModifyRequestMsg>& requests) {
  Store::Requests out;
  for (const auto& r : requests) *out.Add() = r;
  return out;
}

// Args: objects, whether the store holds an older version of each already, whether a monitor
// watches them (their changes are described).
void BM_StoreApply(benchmark::State& state) {
  const int vifs = static_cast<int>(state.range(0));
  const bool replace = state.range(1) != 0;
  const bool watched = state.range(2) != 0;
  const Store::Describes describes = [watched](uint32_t, uint32_t) { return watched; };
  const Store::Requests older = AsField(VifRuntime(vifs, 1));
  const Store::Requests tx = AsField(VifRuntime(vifs, 0));
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>();
    if (replace) store->Apply(older, nullptr);
    std::vector<xal::cairndb::server::Change> changes;
    state.ResumeTiming();
    if (!store->Apply(tx, &changes, {}, describes).ok()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(changes.data());
    state.PauseTiming();
    changes.clear();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * vifs);
}

// The server's commit of the transaction, journal on: apply, journal record, dispatch. Each
// round alternates the two versions, so that every object changes.
void BM_ServerCommit(benchmark::State& state) {
  const int vifs = static_cast<int>(state.range(0));
  xal::cairndb::bench::BenchServer served(true);
  if (served.Error() != nullptr) {
    state.SkipWithError(served.Error());
    return;
  }
  const std::vector<db::ModifyRequestMsg> versions[2] = {VifRuntime(vifs, 0), VifRuntime(vifs, 1)};
  int round = 0;
  for (auto _ : state) {
    if (!served.Server().Modify(versions[++round % 2]).ok()) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * vifs);
}

BENCHMARK(BM_StoreApply)
    ->ArgNames({"objects", "replace", "watched"})
    ->Args({1000, 0, 1})
    ->Args({100000, 0, 0})
    ->Args({100000, 0, 1})
    ->Args({100000, 1, 0})
    ->Args({100000, 1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerCommit)->ArgNames({"objects"})->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
