// The BFD session app at scale (scale benchmarks, ScaleReport.h): <switches> switches with
// known VNIs, one local VTEP each (the L2 cache's runtime half) and 10 remote VTEPs each (its
// desired half), so 10 sessions a switch; the overlay app (not started) carries the records.
//
//   BfdFullSync/<switches>: a desired full sync that brings every remote VTEP, after one that
//     took them all away; objects: the sessions formed.
//   BfdOneChange/<switches>: one remote VTEP of one switch added (or removed again).
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdlib>
#include <list>

#include "bench/scale/ScaleReport.h"
#include "bfdapp/BFDTableAppImpl.h"
#include "cairndb/decoder/L2Types.h"
#include "l2app/L2AppImpl.h"
#include "l2app/protocol/VxlanMessage.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "tests/support/l2app/L2AppImplTestPeer.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;

constexpr uint32_t kRemotesPerSwitch = 10;

// The serialized id is the key that ties a switch's records together: the VNI map, the runtime
// half and the desired half must all be given the same bytes for n, so each caller builds its key
// here.
std::string SwitchId(uint32_t n) {
  db::UuidMsg id;
  id.set_hi(0x15000000ull);
  id.set_lo(n);
  return id.SerializeAsString();
}

std::string Vtep(uint32_t ipv4, uint32_t label) {
  db::LogSwitchVtepEntryMsg e;
  e.mutable_vtep_ip()->set_ipv4(ipv4);
  e.mutable_vtep_label()->set_label(label);
  return e.SerializeAsString();
}

CairnDBUpdateMsg RemoteVtep(uint32_t n, uint32_t r, uint32_t op = OPERATION_UPDATE) {
  return CairnDBUpdateMsg(L2::LOG_SWITCH_FIB, SwitchId(n), op, L2::L2_VTEP, Vtep(0x0b000000u + n * 64 + r, 100 + r));
}

class Sessions {
 public:
  explicit Sessions(int64_t size) : switches_(static_cast<uint32_t>(size)) {
    const uint32_t switches = switches_;
    Logger::logLevel = kLogError;
    // The sender owns the message it is handed, so it frees it after counting. BfdOneChange relies
    // on this count.
    L2AppImplTestPeer(*l2app_).SetSender([this](const unsigned char* m) {
      ++messages;
      std::free(const_cast<unsigned char*>(m));
    });
    bfd_->Start();
    {
      GlobalLock lock(*GlobalRecursiveMutex());
      for (uint32_t n = 0; n < switches; ++n) bfd_->UpdateLSVNIMap(SwitchId(n), 5000 + n, true);
    }
    Records local;
    for (uint32_t n = 0; n < switches; ++n) {
      local.emplace_back(L2::LOG_SWITCH_STATE, SwitchId(n), OPERATION_UPDATE, 0, std::string());
      local.emplace_back(L2::LOG_SWITCH_STATE, SwitchId(n), OPERATION_UPDATE, L2::L2_VTEP, Vtep(0x0a000001u, 16));
    }
    l2_->UpdateRuntimeState(local, true);
    for (uint32_t n = 0; n < switches; ++n) {
      objects_.emplace_back(L2::LOG_SWITCH_FIB, SwitchId(n), OPERATION_UPDATE, 0, std::string());
      // The list repeats the switch's own record because a full sync has to carry the whole state.
      // For 10 switches objects_ holds 10 records and remotes_ holds 110.
      remotes_.push_back(objects_.back());
      for (uint32_t r = 0; r < kRemotesPerSwitch; ++r) remotes_.push_back(RemoteVtep(n, r));
    }
    SyncRemotes();
  }
  ~Sessions() { bfd_->Stop(); }
  void SyncObjectsOnly() { Sync(objects_); }
  void SyncRemotes() { Sync(remotes_); }
  void Change(Records& records) { l2_->UpdateDesiredState(records, false); }
  uint32_t Switches() const { return switches_; }
  // The table is read under the global mutex, as the VNI map is filled under it in the
  // constructor.
  size_t Table() const {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    return bfd_->Table().size();
  }

  uint64_t messages = 0;
  bool vtepAdded = false;  // the one-change VTEP, across Google Benchmark's calls

 private:
  // UpdateDesiredState takes a list it may modify, so the stored lists are copied to stay usable
  // for the next sync. The copy is part of the time BfdFullSync measures.
  void Sync(const Records& records) {
    Records copy = records;
    l2_->UpdateDesiredState(copy, true);
  }
  uint32_t switches_;
  // Declaration order matters: members are initialized from top to bottom, and both apps take the
  // tables, and bfd_ also l2app_, in their initializers.
  boost::intrusive_ptr<StateCacheConfigTable> config_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL2Table> l2_{new StateCacheL2Table()};
  boost::intrusive_ptr<L2AppImpl> l2app_{new L2AppImpl("", config_.get(), l2_.get(), nullptr)};
  boost::intrusive_ptr<BFDTableAppImpl> bfd_{new BFDTableAppImpl(config_.get(), l2_.get(), l2app_, nullptr)};
  Records objects_, remotes_;
};

void BfdFullSync(benchmark::State& state) {
  Sessions& s = bench::SharedFixture<Sessions>(state.range(0));
  const size_t sessions = s.Table();
  // With 1000 switches this expects 10000 sessions. An error set before the loop keeps it from
  // running. Every iteration ends with the remotes synced again, so a later call on the same
  // fixture finds them in place.
  if (sessions != size_t{s.Switches()} * kRemotesPerSwitch) state.SkipWithError("sessions not formed");
  for (auto _ : state) {
    state.PauseTiming();
    s.SyncObjectsOnly();
    state.ResumeTiming();
    s.SyncRemotes();
  }
  bench::SetScale(state, s.Switches(), static_cast<double>(sessions));
}
BENCHMARK(BfdFullSync)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BfdOneChange(benchmark::State& state) {
  Sessions& s = bench::SharedFixture<Sessions>(state.range(0));
  const uint32_t n = s.Switches() / 2;
  const uint64_t before = s.messages;
  for (auto _ : state) {
    // Index kRemotesPerSwitch is one past the synced remotes 0 to 9, so the change never touches
    // one of them. The flag lives in the fixture: after a call of 3 iterations the VTEP is
    // present, and the next call starts with the delete.
    Records change{RemoteVtep(n, kRemotesPerSwitch, s.vtepAdded ? OPERATION_DELETE : OPERATION_UPDATE)};
    s.Change(change);
    s.vtepAdded = !s.vtepAdded;
  }
  // Exactly one message must go out per add or delete; a missing one and an extra one both fail
  // the run.
  if (s.messages - before != static_cast<uint64_t>(state.iterations())) state.SkipWithError("one record per change");
  bench::SetScale(state, s.Switches(), 1);
}
BENCHMARK(BfdOneChange)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace Havlo
