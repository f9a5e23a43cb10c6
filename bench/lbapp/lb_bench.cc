// The load-balancer config update at scale: 100 services of 100 virtual servers each (10,000),
// 1,000 pools of 100 IPv4 members, each pool named by 10 servers of one service. Measured: one
// transaction's size pass and write pass over the full update (every service, pool and server).
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <cstdlib>
#include <list>

#include "lbapp/LbAppImpl.h"
#include "runtime/Logger.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;

// Servers come to 100 x 100 = 10,000, ten for each of the 1,000 pools. The v / 10 in Loaded relies
// on that ratio, so these counts must change together.
constexpr uint64_t kServices = 100, kServersPerService = 100, kPools = 1000, kMembers = 100;
// Low halves of the ids, 0x10000 apart: the last server is 0x20000 + 9,999 = 0x2270f, still below
// the pools. More than 65,536 servers would run into the pool ids.
constexpr uint64_t kServiceBase = 0x10000, kServerBase = 0x20000, kPoolBase = 0x30000;

db::UuidMsg Id(uint64_t n) {
  db::UuidMsg id;
  id.set_hi(0x0a0b0c0d0e0f1011ull);
  id.set_lo(n);
  return id;
}

// Queues pools, then servers, then services, so an object comes before a record that names it, and
// passes the bytes straight to the app's handlers. The type given to put must be one the last loop
// tests for; a record of another type would be skipped silently.
boost::intrusive_ptr<LbAppImpl> Loaded() {
  boost::intrusive_ptr<LbAppImpl> app(new LbAppImpl(nullptr, nullptr, nullptr));
  std::list<CairnDBUpdateMsg> updates;
  auto put = [&](uint32_t type, const google::protobuf::Message& m) {
    updates.emplace_back(type, std::string(), OPERATION_UPDATE, 0u, m.SerializeAsString());
  };
  for (uint64_t p = 0; p < kPools; ++p) {
    db::LbPoolMsg pool;
    *pool.mutable_id() = Id(kPoolBase + p);
    pool.set_display_name("pool");
    for (uint64_t m = 0; m < kMembers; ++m) {
      auto* member = pool.add_members();
      // Pool 2, member 5 gets offset 2 * 100 + 5 = 205, so no two pools share a member address.
      member->mutable_ip_address()->set_ipv4(static_cast<uint32_t>(0x0a000000 + p * kMembers + m));
      member->set_port("8080");
    }
    put(69, pool);
  }
  for (uint64_t v = 0; v < kServices * kServersPerService; ++v) {
    db::LbVirtualServerMsg server;
    *server.mutable_id() = Id(kServerBase + v);
    server.mutable_ip_address()->set_ipv4(static_cast<uint32_t>(0xc0a80000 + v));
    server.set_port("80");
    server.set_ip_protocol(1);
    *server.mutable_pool_id() = Id(kPoolBase + v / 10);
    put(63, server);
  }
  for (uint64_t s = 0; s < kServices; ++s) {
    db::LbServiceMsg service;
    *service.mutable_id() = Id(kServiceBase + s);
    service.set_log_level(1);
    // Service 3 lists servers 300 to 399, so each server belongs to one service.
    for (uint64_t v = 0; v < kServersPerService; ++v) *service.add_virtual_server_ids() = Id(kServerBase + s * 100 + v);
    put(72, service);
  }
  // Loaded without a send: the update list is filled again for each measured transaction.
  for (const CairnDBUpdateMsg& r : updates) {
    if (r.objectType == 69) app->HandlePoolUpdate(r.propertyValue, r.operation);
    if (r.objectType == 63) app->HandleVirtualServerUpdate(r.propertyValue, r.operation);
    if (r.objectType == 72) app->HandleServiceUpdate(r.propertyValue, r.operation);
  }
  return app;
}

void BM_FullUpdatePasses(benchmark::State& state) {
  Logger::logLevel = kLogWarn;
  boost::intrusive_ptr<LbAppImpl> app = Loaded();
  uint32_t size = 0;
  for (auto _ : state) {
    // Timed along with the two passes, as are the allocation and the free. The size is read after
    // the list is built, since the buffer gets exactly that many bytes.
    app->_updateCache.BuildFullUpdate();
    size = app->_updateCache.GetTotalSize();
    auto* buffer = static_cast<uint8_t*>(std::calloc(1, size));
    app->_updateCache.WriteEntries(buffer, size, true);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
  app->_updateCache.Clear();
  state.counters["message_bytes"] = size;
  // 100 + 1,000 + 10,000 = 11,100; pool members are not counted.
  state.counters["entries"] = static_cast<double>(kServices + kPools + kServices * kServersPerService);
}
BENCHMARK(BM_FullUpdatePasses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Havlo

BENCHMARK_MAIN();
