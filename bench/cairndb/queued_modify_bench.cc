// What a modify costs the client while the channel is down: the time of Modify and the heap the
// queued request holds until the connection comes up. The requests are runtime-state writes of
// the shape the agent makes for each connected VIF: a VIF_STATE put by key and a patch of its
// discovered binding.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/cairndb/CairnDbClient.h"
#include "platform/cairndb/Requests.h"

namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::CairnDbClient;

constexpr int kVifs = 20000;

std::string VifId(int i) {
  std::string id = "5e1f0000-0000-4000-8000-";
  const std::string n = std::to_string(i);
  id += std::string(12 - n.size(), '0') + n;
  return id;
}

// One list per VIF: its put and the patch of its discovered binding.
std::list<db::ModifyRequestMsg> VifWrites(int i) {
  db::VifStateMsg key;
  key.set_id(VifId(i));
  std::list<db::ModifyRequestMsg> out;
  out.push_back(xal::cairndb::PutRequest(key, {1}));
  db::VifStateOpMsg op;
  op.add_discovered_bindings()->mutable_op()->set_op(db::OpMsg::SET);
  db::VifStateMsg value = key;
  value.add_macs()->set_mac(0x020000000000ull + static_cast<uint64_t>(i));
  out.push_back(xal::cairndb::PatchRequest(op, value, {1}));
  return out;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// Arg: 1 hands each list over by move, 0 by reference.
void BM_ModifyWhileDown(benchmark::State& state) {
  const bool moved = state.range(0) != 0;
  std::size_t held = 0, requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto client = std::make_unique<CairnDbClient>("bench-queued", xal::net::Endpoint("127.0.0.1", 9));
    const std::size_t before = HeapInUse();
    std::vector<std::list<db::ModifyRequestMsg>> lists;
    lists.reserve(kVifs);
    for (int i = 0; i < kVifs; ++i) lists.push_back(VifWrites(i));
    state.ResumeTiming();
    for (auto& list : lists) {
      if (moved) {
        client->Modify(std::move(list), {});
      } else {
        client->Modify(list, {});
      }
    }
    state.PauseTiming();
    lists = {};  // what is left is the client's
    const std::size_t after = HeapInUse();
    held += after > before ? after - before : 0;
    requests += 2 * kVifs;
    client.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(requests));
  state.counters["queued heap bytes/request"] = static_cast<double>(held) / static_cast<double>(requests);
}

BENCHMARK(BM_ModifyWhileDown)->ArgName("moved")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
