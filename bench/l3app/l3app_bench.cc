// The routing app at node scale (scale benchmarks, ScaleReport.h): routers with 10 ports each
// (one per switch port of the router's switch, one IPv4 address, one ARP table of 4 entries) and
// 100 routes each (one next hop through a port), at 30, 300 and 3,000 routers.
//
//   L3FullSync/<routers>: the module's request for everything, from the request until the FULL
//     SYNC END is handed to the channel (here a sink that counts and frees); objects: the
//     routers, ports, ARP tables and routes. Counters: UPDATE messages and bytes per second of
//     that time, and per sync.
//   L3OneChange/<routers>: one route of a router added (or removed again) in one L3 transaction.
//
// Logging at warning level, records into a null sink.
#include <benchmark/benchmark.h>

#include <boost/thread/recursive_mutex.hpp>
#include <chrono>
#include <cstdlib>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L3Types.h"
#include "l3app/L3AppImpl.h"
#include "l3app/QrtMessage.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"
#include "tests/support/l3app/L3AppImplTestPeer.h"
#include "bench/scale/ScaleReport.h"

namespace {

using namespace Havlo;
namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;

constexpr size_t kPortsPerRouter = 10;
constexpr size_t kRoutesPerRouter = 100;
constexpr size_t kArpEntries = 4;

// Ids by kind and number: kind in the high half, number in the low one.
db::UuidMsg Id(uint64_t kind, uint64_t n) {
  db::UuidMsg id;
  id.set_hi(0x1000000000004000ull | kind << 32);
  id.set_lo(0x8000000000000000ull | n);
  return id;
}
std::string Key(uint64_t kind, uint64_t n) { return Id(kind, n).SerializeAsString(); }

enum Kind : uint64_t { kLs = 1, kLsp, kLr, kLrp, kFib, kArp, kZone, kTn, kNdra };

CairnDBUpdateMsg Value(uint32_t type, const std::string& id, uint32_t property, const google::protobuf::Message& m,
                       uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(type, id, op, property, m.SerializeAsString());
}

Records ConfigRecords(size_t routers) {
  Records r;
  db::TransportNodeConfigMsg tn;
  auto* sw = tn.add_transport_switches();
  sw->set_host_switch_id("qvs-1");
  *sw->add_transport_zone_ids() = Id(kZone, 1);
  r.emplace_back(ObjType::TRANSPORT_NODE_CONFIG, Key(kTn, 1), OPERATION_UPDATE, 0, "");
  r.push_back(Value(ObjType::TRANSPORT_NODE_CONFIG, Key(kTn, 1), Prop::TN_TRANSPORT_SWITCHES, tn));
  for (size_t lr = 0; lr < routers; ++lr) {
    const std::string ls = Key(kLs, lr);
    r.emplace_back(ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, 0, "");
    db::LogSwitchConfigMsg v;
    v.set_vni(static_cast<uint32_t>(5000 + lr));
    r.push_back(Value(ObjType::LOG_SWITCH_CONFIG, ls, Prop::LS_VNI, v));
    db::LogSwitchConfigMsg rep;
    rep.set_replication_mode(2);
    r.push_back(Value(ObjType::LOG_SWITCH_CONFIG, ls, Prop::LS_REPLICATION_MODE, rep));
    db::LogSwitchConfigMsg bind;
    bind.set_transport_binding(1);
    r.push_back(Value(ObjType::LOG_SWITCH_CONFIG, ls, Prop::LS_TRANSPORT_BINDING, bind));
    db::LogSwitchConfigMsg zone;
    *zone.mutable_transport_zone_id() = Id(kZone, 1);
    r.push_back(Value(ObjType::LOG_SWITCH_CONFIG, ls, Prop::LS_TRANSPORT_ZONE_ID, zone));
    for (size_t p = 0; p < kPortsPerRouter; ++p) {
      const uint64_t n = lr * kPortsPerRouter + p;
      const std::string lsp = Key(kLsp, n);
      r.emplace_back(ObjType::LOG_SWITCH_PORT_CONFIG, lsp, OPERATION_UPDATE, 0, "");
      db::LogSwitchPortConfigMsg sid;
      *sid.mutable_switch_id() = Id(kLs, lr);
      r.push_back(Value(ObjType::LOG_SWITCH_PORT_CONFIG, lsp, Prop::LSP_SWITCH_ID, sid));
      db::LogSwitchPortConfigMsg link;
      *link.mutable_attachment()->mutable_link()->mutable_link_id() = Id(kLrp, n);
      r.push_back(Value(ObjType::LOG_SWITCH_PORT_CONFIG, lsp, Prop::LSP_ATTACHMENT, link));
    }
  }
  return r;
}

Records L3Records(size_t routers) {
  Records r;
  db::NdraProfileConfigMsg ndra;
  *ndra.mutable_id() = Id(kNdra, 1);
  r.push_back(Value(L3::NDRA_PROFILE_CONFIG, Key(kNdra, 1), 0, ndra));
  for (size_t lr = 0; lr < routers; ++lr) {
    db::LogRouterConfigMsg router;
    *router.mutable_id() = Id(kLr, lr);
    router.set_qrt_id(static_cast<uint32_t>(1000 + lr));
    *router.mutable_ndra_profile_id() = Id(kNdra, 1);
    r.push_back(Value(L3::LOG_ROUTER_CONFIG, Key(kLr, lr), 0, router));
    for (size_t p = 0; p < kPortsPerRouter; ++p) {
      const uint64_t n = lr * kPortsPerRouter + p;
      db::LogRouterPortConfigMsg port;
      *port.mutable_id() = Id(kLrp, n);
      *port.mutable_log_router_id() = Id(kLr, lr);
      port.set_admin_state_up(true);
      port.mutable_attachment()->set_link_type(2);
      port.mutable_attachment()->set_mtu(1500);
      auto* s = port.add_subnets();
      s->add_ipv4(static_cast<uint32_t>(0x0a000001u + (n << 8)));
      s->set_prefix_length(24);
      r.push_back(Value(L3::LOG_ROUTER_PORT_CONFIG, Key(kLrp, n), 0, port));
      r.push_back(Value(L3::ARP_TABLE_CONFIG, Key(kArp, n), L3::L3_ARP_ROUTER_PORT_ID, Id(kLrp, n)));
      for (size_t e = 0; e < kArpEntries; ++e) {
        db::ArpEntryMsg entry;
        entry.mutable_ip()->set_ipv4(static_cast<uint32_t>(0x0a000010u + (n << 8) + e));
        entry.mutable_mac()->set_mac(0x020000000000ull + n * kArpEntries + e);
        r.push_back(Value(L3::ARP_TABLE_CONFIG, Key(kArp, n), L3::L3_ARP_ENTRY, entry, OPERATION_APPEND));
      }
    }
    for (size_t f = 0; f < kRoutesPerRouter; ++f) {
      const uint64_t n = lr * kRoutesPerRouter + f;
      const std::string fib = Key(kFib, n);
      r.push_back(Value(L3::FIB, fib, L3::L3_FIB_ROUTER_ID, Id(kLr, lr)));
      db::IpPrefixMsg prefix;
      prefix.set_ipv4(static_cast<uint32_t>(0x64000000u + (f << 8)));
      prefix.set_prefix_length(24);
      r.push_back(Value(L3::FIB, fib, L3::L3_FIB_IP_PREFIX, prefix));
      db::FibNextHopMsg nh;
      nh.mutable_ip()->set_ipv4(static_cast<uint32_t>(0x0a0000feu + ((lr * kPortsPerRouter) << 8)));
      *nh.mutable_egress_interface() = Id(kLrp, lr * kPortsPerRouter);
      r.push_back(Value(L3::FIB, fib, L3::L3_FIB_NEXT_HOP, nh, OPERATION_APPEND));
    }
  }
  return r;
}

// The app over caches of routers routers, with every change registered and the first full sync done.
class Routing {
 public:
  explicit Routing(int64_t size) : routers(static_cast<size_t>(size)) {
    Logger::SetSink(&logSink_);
    savedLevel_ = Logger::logLevel.exchange(kLogWarn);
    L3AppImplTestPeer(*app_).SetSender([this](const unsigned char* m) {
      const uint16_t type = qrt::GetBe16(m);
      if (type == qrt::kMsgUpdate) {
        ++updates;
        bytes += qrt::GetBe16(m + 2);
      } else if (type == qrt::kMsgFullSyncEnd) {
        fullSyncEnd = std::chrono::steady_clock::now();
      }
      std::free(const_cast<unsigned char*>(m));
    });
    l3_->RegisterDesiredStateObserver(app_.get());
    for (ObjectType t : {ObjType::LOG_SWITCH_CONFIG, ObjType::LOG_SWITCH_PORT_CONFIG, ObjType::TRANSPORT_NODE_CONFIG})
      config_->RegisterDesiredStateObserver(t, app_.get());
    Records c = ConfigRecords(routers);
    config_->UpdateDesiredState(c, true);
    Records l = L3Records(routers);
    l3_->UpdateDesiredState(l, true);  // the first transaction: the first full sync
  }
  ~Routing() {
    l3_->UnregisterDesiredStateObserver(app_.get());
    config_->UnregisterDesiredStateObserver(app_.get());
    Logger::logLevel = savedLevel_;
    Logger::SetSink(nullptr);
  }

  size_t routers;
  bool routeAdded = false;  // the one-change route, across Google Benchmark's calls
  size_t updates = 0, bytes = 0;
  std::chrono::steady_clock::time_point fullSyncEnd;
  boost::intrusive_ptr<StateCacheConfigTable> config_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL3Table> l3_{new StateCacheL3Table()};
  boost::intrusive_ptr<L3AppImpl> app_{new L3AppImpl(boost::property_tree::ptree(), config_.get(), l3_.get(), {})};

 private:
  bench::DroppingLogSink logSink_;
  int32_t savedLevel_ = 0;
};

double RouterObjects(size_t routers) { return static_cast<double>(routers * (1 + 2 * kPortsPerRouter + kRoutesPerRouter)); }

void L3FullSync(benchmark::State& state) {
  Routing& r = bench::SharedFixture<Routing>(state.range(0));
  const size_t routers = r.routers;
  size_t totalUpdates = 0, totalBytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    r.updates = r.bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    r.app_->HandleKernelFullSyncRequest(qrt::kAllInstances, false);
    const double s = std::chrono::duration<double>(r.fullSyncEnd - start).count();
    state.SetIterationTime(s);
    seconds += s;
    totalUpdates += r.updates;
    totalBytes += r.bytes;
  }
  state.counters["updates_per_sync"] = benchmark::Counter(static_cast<double>(r.updates));
  state.counters["bytes_per_sync"] = benchmark::Counter(static_cast<double>(r.bytes));
  state.counters["updates_per_s"] = benchmark::Counter(static_cast<double>(totalUpdates) / seconds);
  state.counters["bytes_per_s"] = benchmark::Counter(static_cast<double>(totalBytes) / seconds);
  bench::SetScale(state, static_cast<double>(routers), RouterObjects(routers));
}
BENCHMARK(L3FullSync)->Arg(30)->Arg(300)->Arg(3000)->UseManualTime()->Unit(benchmark::kMillisecond);

void L3OneChange(benchmark::State& state) {
  Routing& r = bench::SharedFixture<Routing>(state.range(0));
  const size_t routers = r.routers;
  const size_t lr = routers / 2;
  const std::string fib = Key(kFib, routers * kRoutesPerRouter + 1);
  db::IpPrefixMsg prefix;
  prefix.set_ipv4(0x65000000u);
  prefix.set_prefix_length(24);
  db::FibNextHopMsg nh;
  nh.mutable_ip()->set_ipv4(static_cast<uint32_t>(0x0a0000feu + ((lr * kPortsPerRouter) << 8)));
  *nh.mutable_egress_interface() = Id(kLrp, lr * kPortsPerRouter);
  r.updates = 0;
  for (auto _ : state) {
    const bool adding = !r.routeAdded;
    const uint32_t op = adding ? OPERATION_UPDATE : OPERATION_DELETE;
    Records change;
    change.push_back(Value(L3::FIB, fib, L3::L3_FIB_ROUTER_ID, Id(kLr, lr), op));
    change.push_back(Value(L3::FIB, fib, L3::L3_FIB_IP_PREFIX, prefix, op));
    change.push_back(Value(L3::FIB, fib, L3::L3_FIB_NEXT_HOP, nh, adding ? OPERATION_APPEND : OPERATION_REMOVE));
    r.l3_->UpdateDesiredState(change, false);
    r.routeAdded = adding;
  }
  if (r.updates != static_cast<size_t>(state.iterations())) state.SkipWithError("one UPDATE per change");
  bench::SetScale(state, static_cast<double>(routers), 1);
}
BENCHMARK(L3OneChange)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
