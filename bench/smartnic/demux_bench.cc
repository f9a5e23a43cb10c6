// The fan-out of a full sync on a SmartNIC host: a transport node with two host switches backed
// by card vdbs 2 and 3, 1,000 logical switches (half in each host switch's zone) and 50,000
// ports (50 per switch), handed to the demultiplexer as the update callback hands them, then the
// full-sync barrier that hands the requests over. One thread, no network, logging into a sink
// that drops the lines, at the default level (info, 4) and at warn (3).
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <vector>

#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "tests/support/smartnic/FakeSmartNicPeers.h"

namespace {

namespace db = ostrad::xal::cairndb;
using namespace Havlo;

struct NullSink : Logger::Sink {
  void Syslog(int, const std::string&) override {}
  void Console(const std::string&) override {}
};

// Counts what a barrier hands over; keeps nothing.
class CountingClient : public ICairndbClient {
 public:
  void WriteMessageList(std::list<db::ModifyRequestMsg> msgs) override { requests += msgs.size(); }
  void RegisterLattixVifMonitorCB() override {}
  uint64_t requests = 0;
};

db::UuidMsg Id(uint64_t hi, uint64_t lo) {
  db::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id;
}

struct Delivery {
  uint32_t type;
  db::MonitorUpdateMsg update;
  std::unique_ptr<google::protobuf::Message> object;
  std::unique_ptr<google::protobuf::Message> op;
};

template <class M, class Op>
void Add(std::vector<Delivery>& out, uint32_t type, const M& object) {
  auto op = std::make_unique<Op>();
  op->mutable_op()->set_op(db::OpMsg::SET);
  Delivery& d = out.emplace_back();
  d.type = type;
  d.update.set_object_type(type);
  d.update.set_op_body(op->SerializeAsString());
  d.update.set_object_body(object.SerializeAsString());
  d.object = std::make_unique<M>(object);
  d.op = std::move(op);
}

std::vector<Delivery> FullSync(int switches, int portsPerSwitch) {
  std::vector<Delivery> out;
  db::TransportNodeConfigMsg tn;
  *tn.mutable_id() = Id(0x7a, 1);
  for (int h = 0; h < 2; ++h) {
    db::TransportSwitchMsg* ts = tn.add_transport_switches();
    ts->set_host_switch_id("hs-" + std::to_string(h + 2));
    *ts->add_transport_zone_ids() = Id(0x20, h);
  }
  Add<db::TransportNodeConfigMsg, db::TransportNodeConfigOpMsg>(out, 5, tn);
  for (int s = 0; s < switches; ++s) {
    db::LogSwitchConfigMsg ls;
    *ls.mutable_id() = Id(0x15, s);
    *ls.mutable_transport_zone_id() = Id(0x20, s % 2);
    ls.set_vni(5000 + s);
    Add<db::LogSwitchConfigMsg, db::LogSwitchConfigOpMsg>(out, 1, ls);
  }
  for (int s = 0; s < switches; ++s) {
    for (int p = 0; p < portsPerSwitch; ++p) {
      db::LogSwitchPortConfigMsg port;
      *port.mutable_id() = Id(0x1590 + s, p);
      *port.mutable_switch_id() = Id(0x15, s);
      port.mutable_attachment()->mutable_vif()->set_vif_id("vif-" + std::to_string(s) + "-" + std::to_string(p));
      Add<db::LogSwitchPortConfigMsg, db::LogSwitchPortConfigOpMsg>(out, 2, port);
    }
  }
  return out;
}

void BM_DemuxFullSync(benchmark::State& state) {
  NullSink sink;
  Logger::SetSink(&sink);
  const int32_t savedLevel = Logger::logLevel.exchange(static_cast<int32_t>(state.range(2)));
  const std::vector<Delivery> deliveries = FullSync(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto table = boost::make_shared<test::FakeSNTable>();
  table->Back("hs-2", 2, test::UuidBytes("5e1f0000-0000-4000-8000-0000000000a1"),
              test::UuidBytes("5e1f0000-0000-4000-8000-0000000000b1"));
  table->Back("hs-3", 3, test::UuidBytes("5e1f0000-0000-4000-8000-0000000000c1"),
              test::UuidBytes("5e1f0000-0000-4000-8000-0000000000d1"));
  boost::intrusive_ptr<test::FakeRtf> rtf(new test::FakeRtf);
  uint64_t requests = 0;
  for (auto _ : state) {
    boost::intrusive_ptr<Demux> demux(new Demux(table, rtf));
    CountingClient client;
    demux->ChannelStatusChangeCB(true);
    for (const Delivery& d : deliveries) demux->DemuxTyped(d.type, d.update, *d.object, *d.op, nullptr);
    demux->HandleBarrier(true, &client);
    requests += client.requests;
    state.PauseTiming();
    demux.reset();  // the graph's teardown is not part of the hand-over
    state.ResumeTiming();
  }
  Logger::SetSink(nullptr);
  Logger::logLevel.store(savedLevel);
  state.counters["objects"] = static_cast<double>(deliveries.size());
  state.counters["requests_per_sync"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemuxFullSync)->ArgNames({"switches", "ports", "log"})->Args({1000, 50, 4})->Args({1000, 50, 3})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
