// The SmartNIC host's fan-out at scale (scale benchmarks, ScaleReport.h): a transport node with
// four host switches backed by card vdbs 2 to 5, <switches> logical switches spread over their
// zones with 50 ports each, handed to the demultiplexer as the database client's update
// callback hands them; the barrier then hands the card requests over. Logging at warn into a
// sink that drops the lines.
//
//   FanoutFullSync/<switches>: every object and the full-sync barrier, on a new demultiplexer;
//     objects: the objects delivered.
//   FanoutOneChange/<switches>: one port's attachment changed, then its barrier.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <memory>
#include <vector>

#include "bench/scale/ScaleReport.h"
#include "runtime/Logger.h"
#include "smartnic/Demux.h"
#include "tests/support/smartnic/FakeSmartNicPeers.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;

constexpr int kCards = 4;
constexpr int kPortsPerSwitch = 50;

class RequestCounter : public ICairndbClient {
 public:
  void WriteMessageList(std::list<db::ModifyRequestMsg> msgs) override { requests += msgs.size(); }
  void RegisterLattixVifMonitorCB() override {}
  uint64_t requests = 0;
};

db::UuidMsg Uuid(uint64_t hi, uint64_t lo) {
  db::UuidMsg id;
  id.set_hi(hi);
  id.set_lo(lo);
  return id;
}

// One object as the update callback hands it: its monitor update, the object and its op.
struct Object {
  uint32_t type = 0;
  db::MonitorUpdateMsg update;
  std::shared_ptr<google::protobuf::Message> body, op;
};

template <class OpMsg>
Object Set(uint32_t type, std::shared_ptr<google::protobuf::Message> body) {
  auto op = std::make_shared<OpMsg>();
  op->mutable_op()->set_op(db::OpMsg::SET);
  Object o;
  o.type = type;
  o.update.set_object_type(type);
  o.update.set_op_body(op->SerializeAsString());
  o.update.set_object_body(body->SerializeAsString());
  o.body = std::move(body);
  o.op = std::move(op);
  return o;
}

Object Port(int s, int p, const std::string& vif) {
  auto port = std::make_shared<db::LogSwitchPortConfigMsg>();
  *port->mutable_id() = Uuid(0x1590 + static_cast<uint64_t>(s), static_cast<uint64_t>(p));
  *port->mutable_switch_id() = Uuid(0x15, static_cast<uint64_t>(s));
  port->mutable_attachment()->mutable_vif()->set_vif_id(vif);
  return Set<db::LogSwitchPortConfigOpMsg>(2, port);
}

class Fanout {
 public:
  explicit Fanout(int64_t size) : switches_(static_cast<int>(size)) {
    const int switches = switches_;
    Logger::SetSink(&sink_);
    savedLevel_ = Logger::logLevel.exchange(kLogWarn);
    auto node = std::make_shared<db::TransportNodeConfigMsg>();
    *node->mutable_id() = Uuid(0x7a, 1);
    for (int c = 0; c < kCards; ++c) {
      db::TransportSwitchMsg* hostSwitch = node->add_transport_switches();
      hostSwitch->set_host_switch_id("hs-" + std::to_string(c + 2));
      *hostSwitch->add_transport_zone_ids() = Uuid(0x20, static_cast<uint64_t>(c));
      char active[64], standby[64];
      std::snprintf(active, sizeof active, "5e1f0000-0000-4000-8000-0000000000a%d", c);
      std::snprintf(standby, sizeof standby, "5e1f0000-0000-4000-8000-0000000000b%d", c);
      table_->Back("hs-" + std::to_string(c + 2), static_cast<uint32_t>(c + 2), test::UuidBytes(active),
                   test::UuidBytes(standby));
    }
    objects_.push_back(Set<db::TransportNodeConfigOpMsg>(5, node));
    for (int s = 0; s < switches; ++s) {
      auto ls = std::make_shared<db::LogSwitchConfigMsg>();
      *ls->mutable_id() = Uuid(0x15, static_cast<uint64_t>(s));
      *ls->mutable_transport_zone_id() = Uuid(0x20, static_cast<uint64_t>(s % kCards));
      ls->set_vni(static_cast<uint32_t>(5000 + s));
      objects_.push_back(Set<db::LogSwitchConfigOpMsg>(1, ls));
    }
    for (int s = 0; s < switches; ++s)
      for (int p = 0; p < kPortsPerSwitch; ++p) objects_.push_back(Port(s, p, "vif-" + std::to_string(s * 1000 + p)));
  }
  ~Fanout() {
    Logger::SetSink(nullptr);
    Logger::logLevel.store(savedLevel_);
  }
  boost::intrusive_ptr<Demux> NewDemux() const {
    boost::intrusive_ptr<Demux> demux(new Demux(table_, rtf_));
    demux->ChannelStatusChangeCB(true);
    return demux;
  }
  static void Deliver(Demux& demux, const Object& o) { demux.DemuxTyped(o.type, o.update, *o.body, *o.op, nullptr); }
  void FullSync(Demux& demux, RequestCounter& client) const {
    for (const Object& o : objects_) Deliver(demux, o);
    demux.HandleBarrier(true, &client);
  }
  int Switches() const { return switches_; }
  size_t Objects() const { return objects_.size(); }

 private:
  int switches_;
  bench::DroppingLogSink sink_;
  int32_t savedLevel_ = 0;
  boost::shared_ptr<test::FakeSNTable> table_ = boost::make_shared<test::FakeSNTable>();
  boost::intrusive_ptr<test::FakeRtf> rtf_{new test::FakeRtf};
  std::vector<Object> objects_;
};

void FanoutFullSync(benchmark::State& state) {
  const Fanout& fanout = bench::SharedFixture<Fanout>(state.range(0));
  for (auto _ : state) {
    boost::intrusive_ptr<Demux> demux = fanout.NewDemux();
    RequestCounter client;
    fanout.FullSync(*demux, client);
    state.PauseTiming();
    demux.reset();  // the graph's teardown is not part of the fan-out
    state.ResumeTiming();
  }
  bench::SetScale(state, fanout.Switches(), static_cast<double>(fanout.Objects()));
}
BENCHMARK(FanoutFullSync)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void FanoutOneChange(benchmark::State& state) {
  const Fanout& fanout = bench::SharedFixture<Fanout>(state.range(0));
  boost::intrusive_ptr<Demux> demux = fanout.NewDemux();
  RequestCounter client;
  fanout.FullSync(*demux, client);
  const Object changes[2] = {Port(fanout.Switches() / 2, 7, "vif-moved"), Port(fanout.Switches() / 2, 7, "vif-back")};
  uint64_t n = 0;
  for (auto _ : state) {
    Fanout::Deliver(*demux, changes[n++ % 2]);
    demux->HandleBarrier(false, &client);
  }
  bench::SetScale(state, fanout.Switches(), 1);
}
BENCHMARK(FanoutOneChange)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace Havlo
