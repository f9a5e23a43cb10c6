// The firewall at scale (scale benchmarks, ScaleReport.h), through its public entries: the
// message cache (component 4), the object cache's build and command lists, and the filter
// repository as the VIF_STATE runtime observer of the config table.
//
//   DfwBuild/<rules>: a database full sync of <rules> rules in rules / 20 sections over rules / 2
//     containers, and the object cache built from it; objects: rules, sections, containers.
//   DfwFilterLists/<rules>: the command list of every filter (rules / 10 switch ports with a
//     kernel filter each, every rule applied everywhere); objects: rules x filters.
//   DfwOneRuleChange/<rules>: one rule changed, and the object cache built again.
//   DfwVifEvents/<filters>: one VIF added (or removed again) with <filters> filters and VIFs
//     in the repository's picture; objects: 1.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <list>
#include <vector>

#include "bench/scale/ScaleReport.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "dfw/DfwCache.h"
#include "dfw/DfwLibrary.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwFilterRepoImpl.h"
#include "dfw/realize/DfwSpanConfigImpl.h"
#include "platform/pelqfw/PelqDevice.h"
#include "runtime/GlobalLock.h"
#include "tests/support/dfw/DfwSpanConfigImplTestPeer.h"
#include "tests/support/dfw/FakeDfwOwner.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/dfw/KernelFilters.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;
using test::DbId;
using test::FwRecord;

constexpr uint64_t kContainerBase = 0x10000, kSectionBase = 0x20000, kRuleBase = 0x30000, kPortBase = 0x40000;

void Quiet() {
  DfwLogLevel.store(kLogError);
  Logger::logLevel.store(kLogError);
}

// rules rules over rules / 2 containers of 4 addresses, rules / 20 sections, rules / 10 ports
// with their container relations and kernel filters.
struct Firewall {
  explicit Firewall(int64_t size)
      : rules(static_cast<uint64_t>(size)), containers(rules / 2), sections(rules / 20), ports(rules / 10) {
    Quiet();
    PelqFirewall::FwDevice::Instance().Reset();
    (void)DfwLibrary::GetHandle();
    for (uint64_t c = 0; c < containers; ++c) {
      db::ContainerMsg container = test::DbContainer(kContainerBase + c);
      for (uint32_t a = 0; a < 4; ++a) container.add_ip_addresses()->set_ipv4(0x0a000000u + static_cast<uint32_t>(c * 4 + a));
      sync.push_back(FwRecord(31, kContainerBase + c, container));
    }
    for (uint64_t s = 0; s < sections; ++s) sync.push_back(FwRecord(30, kSectionBase + s, test::DbSection(kSectionBase + s, s)));
    for (uint64_t r = 0; r < rules; ++r) sync.push_back(FwRecord(29, kRuleBase + r, Rule(r, 443)));
    for (uint64_t p = 0; p < ports; ++p) {
      sync.push_back(FwRecord(130, kPortBase + p,
                              test::DbRelation(kPortBase + p, {kContainerBase + p % containers,
                                                               kContainerBase + (p * 3) % containers})));
      filters.push_back(test::KernelFilter("nic-" + std::to_string(p), "ostrad-sfw", DfwUuidToString(0, kPortBase + p)));
      PelqFirewall::FwDevice::Instance().AddFilter(filters.back());
    }
    FullSync();
  }
  db::RuleMsg Rule(uint64_t r, uint32_t port) const {
    db::RuleMsg rule = test::DbRule(kRuleBase + r, static_cast<uint32_t>(r + 1), kSectionBase + r % sections);
    *rule.mutable_source()->add_containers() = DbId(kContainerBase + (r * 7) % containers);
    *rule.mutable_source()->add_containers() = DbId(kContainerBase + (r * 13 + 1) % containers);
    *rule.mutable_destination()->add_containers() = DbId(kContainerBase + (r * 17 + 2) % containers);
    auto* service = rule.add_services();
    service->set_protocol(6);
    service->mutable_destination_ports()->add_ranges()->set_start(port);
    return rule;
  }
  bool FullSync() {
    Records copy = sync;
    msgs->UpdateDesiredState(copy, true);
    msgs->TakeUpdateFlags();
    return objects->BuildFromMessageCache(*msgs);
  }

  uint64_t rules, containers, sections, ports;
  Records sync;
  DfwDataMutex mutex;
  boost::intrusive_ptr<test::FakeDfwOwner> owner{new test::FakeDfwOwner()};
  boost::intrusive_ptr<DfwMsgCache> msgs{new DfwMsgCache(&mutex, owner.get())};
  boost::intrusive_ptr<DfwCache> objects{new DfwCache(owner.get())};
  std::vector<DfwKernelFilterRecord> filters;
};

void DfwBuild(benchmark::State& state) {
  Firewall fw(state.range(0));
  for (auto _ : state) {
    if (!fw.FullSync()) state.SkipWithError("build failed");
  }
  bench::SetScale(state, static_cast<double>(fw.rules), static_cast<double>(fw.rules + fw.sections + fw.containers));
}
BENCHMARK(DfwBuild)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

void DfwFilterLists(benchmark::State& state) {
  Firewall fw(state.range(0));
  for (auto _ : state) {
    for (uint64_t p = 0; p < fw.ports; ++p) {
      bool applied = false;
      FW_FreeConfigFile(fw.objects->GetFilterConfig("vif-" + std::to_string(p), fw.filters[p], &applied, true, nullptr));
    }
  }
  bench::SetScale(state, static_cast<double>(fw.rules), static_cast<double>(fw.rules * fw.ports));
}
BENCHMARK(DfwFilterLists)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

void DfwOneRuleChange(benchmark::State& state) {
  Firewall fw(state.range(0));
  uint32_t port = 1000;
  for (auto _ : state) {
    Records change{FwRecord(29, kRuleBase + fw.rules / 2, fw.Rule(fw.rules / 2, ++port))};
    fw.msgs->UpdateDesiredState(change, false);
    fw.msgs->TakeUpdateFlags();
    if (!fw.objects->BuildFromMessageCache(*fw.msgs)) state.SkipWithError("build failed");
  }
  bench::SetScale(state, static_cast<double>(fw.rules), 1);
}
BENCHMARK(DfwOneRuleChange)->Arg(30)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

// The repository's owner: spans from the repository, nothing else asked for.
class RepoOwner : public DfwRepoOwner {
 public:
  RepoOwner() : spans_(new DfwSpanConfigImpl([this](RuleComponentType t, DfwFilterMap& out) {
                  if (repo) repo->GetVifs(t, out);
                })) {
    DfwSpanConfigImplTestPeer(*spans_).SetPause([] {});
  }
  void RequestVifConfig(const std::string&, const DfwFilterRecord&, bool, RuleComponentType) override {}
  bool CleanupFilter(const DfwFilterRecord&) override { return true; }
  void NotifyFilterUpdate() override {}
  bool SetVifMac(const std::string&, const DfwFilterRecord&) override { return true; }
  void UpdateVifList(const std::string&, const DfwFilterRecord&, bool) override {}
  DfwSpanConfigImpl& Spans() override { return *spans_; }
  int64_t Now() const override { return 1000000; }

  DfwFilterRepoImpl* repo = nullptr;

 private:
  boost::intrusive_ptr<DfwSpanConfigImpl> spans_;
};

CairnDBUpdateMsg Vif(const std::string& vif, uint32_t op) {
  return CairnDBUpdateMsg(ObjType::VIF_STATE, vif, op, Prop::INVALID_PROPERTY, std::string());
}

void DfwVifEvents(benchmark::State& state) {
  Quiet();
  const auto filters = static_cast<uint64_t>(state.range(0));
  const test::FreshDevice device;
  RepoOwner owner;
  boost::intrusive_ptr<DfwFilterRepoImpl> repo(new DfwFilterRepoImpl(&owner));
  owner.repo = repo.get();
  Records vifs;
  for (uint64_t f = 0; f < filters; ++f) {
    const std::string vif = "vif-" + std::to_string(f);
    DfwFilterRecord r;
    r.info = test::KernelFilter("nic-" + std::to_string(f), "ostrad-sfw", DfwUuidToString(0, kPortBase + f), vif);
    device->AddFilter(r.info);
    if (!repo->PutFilter(r, owner.Now())) state.SkipWithError("filter refused");
    vifs.push_back(Vif(vif, OPERATION_UPDATE));
  }
  GlobalLockGuard lock(*GlobalRecursiveMutex());  // the config cache holds it over each update it hands on
  repo->ProcessConfigRuntimeStateUpdate(vifs, true);
  bool adding = true;
  for (auto _ : state) {
    Records change{Vif("vif-extra", adding ? OPERATION_UPDATE : OPERATION_DELETE)};
    repo->ProcessConfigRuntimeStateUpdate(change, false);
    adding = !adding;
  }
  bench::SetScale(state, static_cast<double>(filters), 1);
}
BENCHMARK(DfwVifEvents)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace Havlo
