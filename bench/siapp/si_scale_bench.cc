// The service-insertion app at scale (scale benchmarks, ScaleReport.h): <policies> redirection
// policies, each with a chain of its own and 4 service paths of 2 hops each way, on the
// service-plane switch of the config table; the kernel and device models of platform/pelqsi
// under a temporary XAL_ROOT; the datapath pass run on the benchmark's thread.
//
//   SiFullSync/<policies>: a database full sync of every policy, chain and path and the pass
//     that programs them, after a full sync without them; objects: policies, chains, paths.
//   SiOneChange/<policies>: one path's forward crossing count changed (and back), and the pass.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <list>

#include "bench/scale/ScaleReport.h"
#include "platform/pelqsi/SiKernel.h"
#include "siapp/SIAlarmReporter.h"
#include "tests/siapp/SiFixture.h"
#include "tests/support/siapp/SIAlarmReporterTestPeer.h"
#include "tests/support/siapp/SIAppImplTestPeer.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using Records = std::list<CairnDBUpdateMsg>;
using test::SiId;

constexpr uint64_t kPathsPerChain = 4;
constexpr uint64_t kChainBase = 0x10000, kPolicyBase = 0x20000;

// The app with no loop of its own: the benchmark runs the passes.
class PassApp : public SIAppImpl {
 public:
  using SIAppImpl::SIAppImpl;
  void NotifyUpdate() override {}
};

CairnDBUpdateMsg Put(uint32_t type, const std::string& id, const google::protobuf::Message& m) {
  return CairnDBUpdateMsg(type, id, OPERATION_UPDATE, 0u, m.SerializeAsString());
}

CairnDBUpdateMsg PathRecord(uint64_t path, uint32_t chainId, uint32_t crossings = 1) {
  test::PathShape shape;
  shape.fwdCross = crossings;
  const db::SiServicePathMsg m = test::Path(path, chainId, shape);
  return Put(141, std::to_string(m.service_path_id()), m);
}

class ServiceInsertion {
 public:
  explicit ServiceInsertion(uint64_t policies) : policies_(policies) {
    Logger::logLevel = kLogError;
    PelqSi::SiKernel::Instance().Reset();
    SIAlarmReporterTestPeer::Reset();
    root_.WriteFile(PelqSi::kOverlayDevice, "");
    root_.WriteFile(PelqSi::kSpfDevice, "");
    SeedServicePlane();
    SiAppDatabase database;
    database.putServiceVmStatus = [](const std::string&, bool) {};
    database.deleteServiceVmStatus = [](const std::string&) {};
    app_.reset(new PassApp(boost::property_tree::ptree(), table_.get(), nullptr, std::move(database)));
    SIAppImplTestPeer(*app_).SetRandomSource([] { return 0; });
    for (uint64_t p = 0; p < policies; ++p) {
      const auto chainId = static_cast<uint32_t>(p + 1);
      const db::SiServiceChainMsg chain = test::Chain(kChainBase + p, chainId);
      sync_.push_back(Put(140, chain.id().SerializeAsString(), chain));
      for (uint64_t k = 0; k < kPathsPerChain; ++k) sync_.push_back(PathRecord(1 + p * kPathsPerChain + k, chainId));
      const db::SiRedirectionPolicyMsg policy = test::Policy(kPolicyBase + p, kChainBase + p);
      sync_.push_back(Put(109, policy.id().SerializeAsString(), policy));
    }
    SyncAll();
  }
  ~ServiceInsertion() {
    app_.reset();
    SIAlarmReporterTestPeer::Reset();
    PelqSi::SiKernel::Instance().Reset();
  }
  void SyncNothing() { Sync(Records()); }
  void SyncAll() { Sync(sync_); }
  bool Change(Records records) {
    app_->UpdateDesiredState(records, false);
    return SIAppImplTestPeer(*app_).RunPass();
  }
  uint64_t Policies() const { return policies_; }
  size_t Objects() const { return sync_.size(); }

 private:
  bool Sync(Records records) {
    app_->UpdateDesiredState(records, true);
    return SIAppImplTestPeer(*app_).RunPass();
  }
  // The service-plane switch (VNI 5001, zone 102) and the transport node's switch serving it.
  void SeedServicePlane() {
    const std::string ls = SiId(1).SerializeAsString();
    const auto value = [](auto fill) {
      db::LogSwitchConfigMsg m;
      fill(m);
      return m.SerializeAsString();
    };
    Records records{
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, 0, ""},
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, Prop::LS_TYPE, value([](auto& m) { m.set_type(3); })},
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, Prop::LS_SP_SUBTYPE, value([](auto& m) { m.set_sp_subtype(2); })},
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, Prop::LS_VNI, value([](auto& m) { m.set_vni(test::kServiceVni); })},
        {ObjType::LOG_SWITCH_CONFIG, ls, OPERATION_UPDATE, Prop::LS_TRANSPORT_ZONE_ID,
         value([](auto& m) { *m.mutable_transport_zone_id() = SiId(102); })},
    };
    db::TransportNodeConfigMsg node;
    auto* hostSwitch = node.add_transport_switches();
    hostSwitch->set_host_switch_id(test::kServiceHostSwitch);
    *hostSwitch->add_transport_zone_ids() = SiId(102);
    const std::string tn = SiId(50).SerializeAsString();
    records.emplace_back(ObjType::TRANSPORT_NODE_CONFIG, tn, OPERATION_UPDATE, 0, "");
    records.emplace_back(ObjType::TRANSPORT_NODE_CONFIG, tn, OPERATION_UPDATE, Prop::TN_TRANSPORT_SWITCHES,
                         node.SerializeAsString());
    table_->UpdateDesiredState(records, true);
  }

  uint64_t policies_;
  test::TempRoot root_;
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  boost::intrusive_ptr<PassApp> app_;
  Records sync_;
};

void SiFullSync(benchmark::State& state) {
  ServiceInsertion si(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    si.SyncNothing();
    state.ResumeTiming();
    si.SyncAll();
  }
  bench::SetScale(state, static_cast<double>(si.Policies()), static_cast<double>(si.Objects()));
}
BENCHMARK(SiFullSync)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void SiOneChange(benchmark::State& state) {
  ServiceInsertion si(static_cast<uint64_t>(state.range(0)));
  const uint64_t p = si.Policies() / 2;
  uint32_t crossings = 1;
  for (auto _ : state) {
    crossings = crossings == 1 ? 2 : 1;
    if (!si.Change({PathRecord(1 + p * kPathsPerChain, static_cast<uint32_t>(p + 1), crossings)}))
      state.SkipWithError("pass did not complete");
  }
  bench::SetScale(state, static_cast<double>(si.Policies()), 1);
}
BENCHMARK(SiOneChange)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace Havlo
