// The overlay app's heavy paths: the FIB replay when the module joins VNIs (1,000 logical
// switches of 100 VM MACs and 100 VM IPs each, all joined in one session) and the report path
// (10,000 VM MACs the module reports, into the L2 runtime state), with records and messages per
// second as counters; and at 10, 100 and 1,000 joined switches of 100 VM MACs and one VTEP-group
// association each, with a group per two switches, the scale benchmarks (ScaleReport.h):
//
//   OverlayFullSync/<switches>: a database full sync of the L2 table that brings every switch's
//     FIB again and the groups, which the app does not know (the sync before removed them);
//     objects: the records of the sync.
//   OverlayFullSyncKnownGroups/<switches>: the same full sync when the app knows the groups.
//   OverlayOneChange/<switches>: one VM MAC added to (or removed from) one switch.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/L2Types.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanMessage.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "bench/scale/ScaleReport.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "tests/support/l2app/L2AppImplTestPeer.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using namespace vxlan;
using Records = std::list<CairnDBUpdateMsg>;

constexpr uint32_t kSwitches = 1000;
constexpr uint32_t kEntries = 100;  // VM MACs and VM IPs per switch
constexpr uint32_t kFirstVni = 10000;

db::UuidMsg SwitchId(uint32_t n) {
  db::UuidMsg id;
  id.set_hi(0x15000000ull);
  id.set_lo(n);
  return id;
}

// Counts what the app sends and frees it.
struct Sink {
  uint64_t messages = 0;
  uint64_t bytes = 0;
  void Take(const unsigned char* m) {
    ++messages;
    bytes += MsgLength(m);
    std::free(const_cast<unsigned char*>(m));
  }
};

class Overlay {
 public:
  Overlay() {
    Logger::SetSink(&logSink_);
    Logger::logLevel = kLogError;
    app_ = new L2AppImpl("", config_.get(), l2_.get(), nullptr);
    L2AppImplTestPeer(*app_).SetSender([this](const unsigned char* m) { sink.Take(m); });
    app_->Start();
  }
  ~Overlay() {
    app_->Stop();
    Logger::SetSink(nullptr);
  }

  // Switches 0 .. switches - 1 of VNIs from kFirstVni in the config cache, as its full sync.
  void ConfigureSwitches(uint32_t switches) {
    Records config;
    for (uint32_t n = 0; n < switches; ++n) {
      db::LogSwitchConfigMsg ls;
      *ls.mutable_id() = SwitchId(n);
      ls.set_vni(kFirstVni + n);
      config.emplace_back(ObjType::LOG_SWITCH_CONFIG, SwitchId(n).SerializeAsString(), OPERATION_UPDATE, Prop::LS_VNI,
                          ls.SerializeAsString());
    }
    config_->UpdateDesiredState(config, true);
  }

  // The switches' configuration and desired FIBs.
  void FillCaches() {
    ConfigureSwitches(kSwitches);
    Records fib;
    for (uint32_t n = 0; n < kSwitches; ++n) {
      const std::string id = SwitchId(n).SerializeAsString();
      fib.emplace_back(L2::LOG_SWITCH_FIB, id, OPERATION_UPDATE, 0, std::string());
      for (uint32_t e = 0; e < kEntries; ++e) {
        db::LogSwitchMacEntryMsg mac;
        mac.mutable_mac()->set_mac(0x020000000000ull | n << 8 | e);
        mac.mutable_vtep_ip()->set_ipv4(0x0a000000u | e);
        fib.emplace_back(L2::LOG_SWITCH_FIB, id, OPERATION_UPDATE, L2::L2_VM_MAC, mac.SerializeAsString());
        db::LogSwitchIpEntryMsg ip;
        ip.mutable_ip()->set_ipv4(0xc0000000u | n << 8 | e);
        ip.mutable_mac()->set_mac(0x020000000000ull | n << 8 | e);
        fib.emplace_back(L2::LOG_SWITCH_FIB, id, OPERATION_UPDATE, L2::L2_VM_IP, ip.SerializeAsString());
      }
    }
    l2_->UpdateDesiredState(fib, true);
  }

  void Deliver(const std::vector<unsigned char>& m) { app_->OnReceive(m.data(), static_cast<int>(m.size())); }
  static std::vector<unsigned char> Message(uint16_t type, std::vector<unsigned char> body) {
    std::vector<unsigned char> m(4 + body.size());
    PutBe16(m.data(), type);
    PutBe16(m.data() + 2, static_cast<uint16_t>(m.size()));
    std::memcpy(m.data() + 4, body.data(), body.size());
    return m;
  }
  void OpenSession() {
    app_->SimulateOutOfSync();
    std::vector<unsigned char> ack(9);
    PutBe16(ack.data(), kSessionCtrlRecord);
    PutBe16(ack.data() + 2, 9);
    ack[4] = kSessionOpenAck;
    PutBe32(ack.data() + 5, mappingSessionId.load());
    Deliver(Message(kMsgSessionCtrl, ack));
  }
  void EndFullSync() {
    std::vector<unsigned char> end(9);
    PutBe16(end.data(), kSessionCtrlRecord);
    PutBe16(end.data() + 2, 9);
    end[4] = kSessionFullSyncEnd;
    PutBe32(end.data() + 5, mappingSessionId.load());
    Deliver(Message(kMsgSessionCtrl, end));
  }
  void Join(uint32_t vni, uint32_t op = 1) {
    std::vector<unsigned char> body(9);
    PutBe32(body.data(), 3);
    PutBe32(body.data() + 4, vni);
    body[8] = static_cast<unsigned char>(op);
    Deliver(Message(kMsgVniMbrChange, body));
  }

  Sink sink;
  bench::DroppingLogSink logSink_;
  boost::intrusive_ptr<StateCacheConfigTable> config_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL2Table> l2_{new StateCacheL2Table()};
  boost::intrusive_ptr<L2AppImpl> app_;
};

void BM_FibReplayOnJoin(benchmark::State& state) {
  Overlay o;
  o.FillCaches();
  for (auto _ : state) {
    state.PauseTiming();
    o.OpenSession();
    o.sink = Sink();
    state.ResumeTiming();
    for (uint32_t n = 0; n < kSwitches; ++n) o.Join(kFirstVni + n);
    state.PauseTiming();
    o.EndFullSync();
    for (uint32_t n = 0; n < kSwitches; ++n) o.Join(kFirstVni + n, 0);
    state.ResumeTiming();
  }
  // Per switch: its join, link, controller and the 2 x 100 FIB records.
  const double records = static_cast<double>(kSwitches) * 2 * kEntries;
  state.counters["records/s"] = benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(o.sink.messages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes/msg"] = static_cast<double>(o.sink.bytes) / static_cast<double>(o.sink.messages);
}
BENCHMARK(BM_FibReplayOnJoin)->Unit(benchmark::kMillisecond);

// 10,000 VM MACs over 100 switches, 100 per Update message (4,018 bytes each); every other
// iteration removes them again, so each one changes the runtime half.
void BM_ReportPath(benchmark::State& state) {
  constexpr uint32_t kReportSwitches = 100;
  constexpr uint32_t kPerMessage = 100;
  Overlay o;
  o.FillCaches();
  o.OpenSession();
  o.EndFullSync();
  for (uint32_t n = 0; n < kReportSwitches; ++n) o.Join(kFirstVni + n);
  std::vector<std::vector<unsigned char>> add, remove;
  for (uint32_t n = 0; n < kReportSwitches; ++n) {
    for (bool removed : {false, true}) {
      std::vector<unsigned char> record(14 + kPerMessage * kVmMacEntrySize);
      PutBe16(record.data(), kDataVmMac);
      PutBe16(record.data() + 2, static_cast<uint16_t>(record.size()));
      PutBe32(record.data() + 4, 3);
      PutBe32(record.data() + 8, kFirstVni + n);
      PutBe16(record.data() + 12, removed ? kPerMessage : 0);
      for (uint32_t e = 0; e < kPerMessage; ++e) {
        unsigned char* entry = record.data() + 14 + e * kVmMacEntrySize;
        PutMac(entry, 0x060000000000ull | n << 8 | e);
        PutBe32(entry + 12, 0x0a000001);
        PutHost32(entry + 20, kAddrIpv4);
      }
      (removed ? remove : add).push_back(Overlay::Message(kMsgUpdate, record));
    }
  }
  bool adding = true;
  for (auto _ : state) {
    for (const auto& m : adding ? add : remove) o.Deliver(m);
    adding = !adding;
  }
  const double records = static_cast<double>(kReportSwitches) * kPerMessage;
  state.counters["records/s"] = benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["messages/s"] = benchmark::Counter(kReportSwitches, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReportPath)->Unit(benchmark::kMillisecond);

// ---- Scale ----

constexpr uint32_t kScaleMacs = 100;
constexpr uint32_t kFirstLabel = 0x4000;

std::string LabelValue(uint32_t label) {
  db::VtepLabelMsg m;
  m.set_label(label);
  return m.SerializeAsString();
}

// switches joined switches, each with its FIB object, kScaleMacs VM MACs and the label of group
// n % groups; the desired full syncs with and without the groups.
class ScaleOverlay : public Overlay {
 public:
  explicit ScaleOverlay(int64_t size) : switches_(static_cast<uint32_t>(size)) {
    const uint32_t switches = switches_, groups = switches / 2;
    ConfigureSwitches(switches);
    OpenSession();
    EndFullSync();
    for (uint32_t n = 0; n < switches; ++n) Join(kFirstVni + n);
    for (uint32_t n = 0; n < switches; ++n) {
      const std::string id = SwitchId(n).SerializeAsString();
      fibs_.emplace_back(L2::LOG_SWITCH_FIB, id, OPERATION_UPDATE, 0, std::string());
      for (uint32_t e = 0; e < kScaleMacs; ++e) {
        db::LogSwitchMacEntryMsg mac;
        mac.mutable_mac()->set_mac(0x020000000000ull | uint64_t{n} << 8 | e);
        mac.mutable_vtep_ip()->set_ipv4(0x0a000000u | e);
        fibs_.emplace_back(L2::LOG_SWITCH_FIB, id, OPERATION_UPDATE, L2::L2_VM_MAC, mac.SerializeAsString());
      }
      fibs_.emplace_back(L2::LOG_SWITCH_FIB, id, OPERATION_UPDATE, L2::L2_VTEP_GROUP_LABEL,
                         LabelValue(kFirstLabel + n % groups));
    }
    withGroups_ = fibs_;
    for (uint32_t g = 0; g < groups; ++g) {
      db::VtepGroupMsg group;
      group.set_label(kFirstLabel + g);
      group.set_group_type(1);
      auto* member = group.add_vtep_entries();
      member->mutable_vtep_ip()->set_ipv4(0x0a100000u + g);
      member->mutable_vtep_label()->set_label(kFirstLabel + 0x1000 + g);
      withGroups_.emplace_back(L2::L2_VTEP_GROUP_OBJECT, std::to_string(kFirstLabel + g), OPERATION_UPDATE,
                               L2::L2_VTEP_GROUP, group.SerializeAsString());
    }
    SyncWithGroups();
  }
  void SyncWithGroups() { Sync(withGroups_); }
  void SyncWithoutGroups() { Sync(fibs_); }
  size_t RecordCount() const { return withGroups_.size(); }
  uint32_t Switches() const { return switches_; }

  bool macAdded = false;  // the one-change MAC, across Google Benchmark's calls

 private:
  void Sync(const Records& records) {
    Records copy = records;  // the table consumes its list
    l2_->UpdateDesiredState(copy, true);
    sink = Sink();
  }
  uint32_t switches_;
  Records fibs_, withGroups_;
};

void OverlayFullSync(benchmark::State& state) {
  ScaleOverlay& o = bench::SharedFixture<ScaleOverlay>(state.range(0));
  const uint32_t switches = o.Switches();
  for (auto _ : state) {
    state.PauseTiming();
    o.SyncWithoutGroups();
    state.ResumeTiming();
    o.SyncWithGroups();
  }
  bench::SetScale(state, switches, static_cast<double>(o.RecordCount()));
}
BENCHMARK(OverlayFullSync)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void OverlayFullSyncKnownGroups(benchmark::State& state) {
  ScaleOverlay& o = bench::SharedFixture<ScaleOverlay>(state.range(0));
  const uint32_t switches = o.Switches();
  for (auto _ : state) o.SyncWithGroups();
  bench::SetScale(state, switches, static_cast<double>(o.RecordCount()));
}
BENCHMARK(OverlayFullSyncKnownGroups)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void OverlayOneChange(benchmark::State& state) {
  ScaleOverlay& o = bench::SharedFixture<ScaleOverlay>(state.range(0));
  const uint32_t switches = o.Switches();
  db::LogSwitchMacEntryMsg mac;
  mac.mutable_mac()->set_mac(0x060000000001ull);
  mac.mutable_vtep_ip()->set_ipv4(0x0a0000ffu);
  const std::string id = SwitchId(switches / 2).SerializeAsString();
  o.sink = Sink();
  for (auto _ : state) {
    Records change;
    change.emplace_back(L2::LOG_SWITCH_FIB, id, o.macAdded ? OPERATION_DELETE : OPERATION_UPDATE, L2::L2_VM_MAC,
                        mac.SerializeAsString());
    o.l2_->UpdateDesiredState(change, false);
    o.macAdded = !o.macAdded;
  }
  if (o.sink.messages != static_cast<uint64_t>(state.iterations())) state.SkipWithError("one message per change");
  bench::SetScale(state, switches, 1);
}
BENCHMARK(OverlayOneChange)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace Havlo
