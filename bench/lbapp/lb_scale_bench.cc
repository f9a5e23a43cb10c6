// The load-balancer app at 100, 1,000 and 10,000 virtual servers (scale benchmarks,
// ScaleReport.h): services of 100 servers each, one pool per 10 servers with 10 IPv4 members
// each, through the component's own entry (the firewall device model takes the update).
//
//   LbFullSync/<servers>: a database full sync of every service, server and pool; objects: the
//     services, servers, pools and pool members.
//   LbOneChange/<servers>: one server's port changed (and back) in one transaction.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <list>

#include "bench/scale/ScaleReport.h"
#include "lbapp/LbAppImpl.h"
#include "platform/pelqfw/PelqDevice.h"
#include "runtime/Logger.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;

// The divisions by these counts truncate, so a size should be a multiple of 100: 105 servers would
// give 10 pools, and server 100 would name pool 10, which is never made.
constexpr uint64_t kServersPerService = 100, kServersPerPool = 10, kMembers = 10;
// 0x100000 apart, room for 1,048,576 servers before their ids reach the pools'.
constexpr uint64_t kServiceBase = 0x100000, kServerBase = 0x200000, kPoolBase = 0x300000;

db::UuidMsg Id(uint64_t n) {
  db::UuidMsg id;
  id.set_hi(0x0a0b0c0d0e0f1011ull);
  id.set_lo(n);
  return id;
}

// The serialized bytes don't say which message they hold, so type must match the message passed
// in.
CairnDBUpdateMsg Put(uint32_t type, const google::protobuf::Message& m) {
  return CairnDBUpdateMsg(type, std::string(), OPERATION_UPDATE, 0u, m.SerializeAsString());
}

// Only the port varies for a given v, so sending the record again with another port changes
// nothing else. Server 57 names pool 57 / 10 = 5.
db::LbVirtualServerMsg Server(uint64_t v, const char* port) {
  db::LbVirtualServerMsg server;
  *server.mutable_id() = Id(kServerBase + v);
  server.mutable_ip_address()->set_ipv4(static_cast<uint32_t>(0xc0a80000 + v));
  server.set_port(port);
  server.set_ip_protocol(1);
  *server.mutable_pool_id() = Id(kPoolBase + v / kServersPerPool);
  return server;
}

// The app with one full sync already applied. Members are initialized before the constructor's
// body, so app exists when FullSync runs. The device is one instance shared by the process, so it
// is reset at both ends to keep one run's state out of the next.
struct Loaded {
  explicit Loaded(int64_t size) : servers(static_cast<uint64_t>(size)) {
    Logger::logLevel = kLogWarn;
    PelqFirewall::FwDevice::Instance().Reset();
    for (uint64_t p = 0; p < servers / kServersPerPool; ++p) {
      db::LbPoolMsg pool;
      *pool.mutable_id() = Id(kPoolBase + p);
      for (uint64_t m = 0; m < kMembers; ++m) {
        auto* member = pool.add_members();
        member->mutable_ip_address()->set_ipv4(static_cast<uint32_t>(0x0a000000 + p * kMembers + m));
        member->set_port("8080");
      }
      sync.push_back(Put(69, pool));
    }
    for (uint64_t v = 0; v < servers; ++v) sync.push_back(Put(63, Server(v, "80")));
    for (uint64_t s = 0; s < servers / kServersPerService; ++s) {
      db::LbServiceMsg service;
      *service.mutable_id() = Id(kServiceBase + s);
      service.set_log_level(1);
      for (uint64_t v = 0; v < kServersPerService; ++v)
        *service.add_virtual_server_ids() = Id(kServerBase + s * kServersPerService + v);
      sync.push_back(Put(72, service));
    }
    FullSync();
  }
  ~Loaded() { PelqFirewall::FwDevice::Instance().Reset(); }
  void FullSync() {
    // The app gets a copy, so sync keeps its records whatever the call does with its list.
    Records copy = sync;
    app->UpdateDesiredState(copy, true);
  }
  // For 1,000 servers: 10 services + 1,000 servers + 100 pools + 1,000 members = 2,110.
  double Objects() const {
    const uint64_t pools = servers / kServersPerPool;
    return static_cast<double>(servers / kServersPerService + servers + pools + pools * kMembers);
  }

  uint64_t servers;
  Records sync;
  boost::intrusive_ptr<LbAppImpl> app{new LbAppImpl(nullptr, nullptr, nullptr)};
};

void LbFullSync(benchmark::State& state) {
  Loaded lb(state.range(0));
  for (auto _ : state) {
    // The constructor has already synced these records, so a round measures restating the same
    // configuration, not a first load. Copying the list is kept out of the time.
    state.PauseTiming();
    Records copy = lb.sync;
    state.ResumeTiming();
    lb.app->UpdateDesiredState(copy, true);
  }
  bench::SetScale(state, static_cast<double>(lb.servers), lb.Objects());
}
BENCHMARK(LbFullSync)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void LbOneChange(benchmark::State& state) {
  Loaded lb(state.range(0));
  const uint64_t changed = lb.servers / 2;
  // The server was loaded with port 80, so starting at 81 and alternating makes each round a real
  // change, not a restatement.
  bool other = true;
  for (auto _ : state) {
    Records change{Put(63, Server(changed, other ? "81" : "80"))};
    lb.app->UpdateDesiredState(change, false);
    other = !other;
  }
  bench::SetScale(state, static_cast<double>(lb.servers), 1);
}
BENCHMARK(LbOneChange)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace Havlo
