// The road of service insertion through the real neighbours: objects from a database server
// through the client, the decoders and the dispatcher into the app, its pass into the kernel
// model; endpoint reports of the simulated kernel module into service-VM status objects.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "cairndb/CairndbClient.h"
#include "platform/pelqsi/SiKernel.h"
#include "siapp/SIAppImpl.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/siapp/SiFixture.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tools/dpsim/Module.h"

namespace Havlo::test {
namespace {

using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

// Joins a test database server, the client, the dispatcher, the app and the simulated kernel
// module. Objects committed to db_ travel through queue_ and the dispatcher to the app; endpoint
// reports travel the other way.
class SiDatabaseRoadTest : public ::testing::Test {
 protected:
  SiDatabaseRoadTest() {
    xal::dpsim::RegisterStandardModules();
    // The kernel model is shared by the whole process, so it is emptied here and again in the
    // destructor, lest chains of one test satisfy the waits of another.
    PelqSi::SiKernel::Instance().Reset();
    dp_.root().WriteFile(PelqSi::kOverlayDevice, "");
    dp_.root().WriteFile(PelqSi::kSpfDevice, "");
    dp_.Serve(kSiChannelName, "si");
    CairndbClientSettings s;
    s.port = db_.Port();
    client_.reset(new CairndbClient(queue_, s, nullptr));
    dispatcher_->RegisterComponent(CONFIGCACHE, state_->GetConfigTable());
    app_ = SIApp::Create(boost::property_tree::ptree(), state_, dispatcher_, client_.get());
    app_->Start();
  }
  ~SiDatabaseRoadTest() override {
    client_->Stop();
    client_->StopWriter();
    queue_->Stop();
    // The queue's stop reaches the dispatcher on its own thread. Waiting for its last log line
    // keeps it from delivering to the app while the app is stopped and released below.
    CairnDbTestServer::WaitFor([&] { return logs_.Contains("MsgDispatcher: stop"); });
    app_->Stop();
    dispatcher_->UnregisterComponent(state_->GetConfigTable());
    app_.reset();
    client_.reset();
    SIAlarmReporterTestPeer::Reset();
    PelqSi::SiKernel::Instance().Reset();
  }
  // Separate from the constructor: the app is registered and started before the first message can
  // flow.
  void Start() {
    client_->Start();
    dispatcher_->Start();
  }
  static PelqSi::SiKernel& Kernel() { return PelqSi::SiKernel::Instance(); }

  // Members are built in this order and destroyed in reverse: the log capture outlives the rest,
  // and queue_ exists before the dispatcher that takes it.
  LogCapture logs_;
  ThreadingForTest threads_;
  DatapathSim dp_;
  CairnDbTestServer db_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<StateCache> state_{new StateCache()};
  boost::intrusive_ptr<CairndbClient> client_;
  boost::intrusive_ptr<SIApp> app_;
};

TEST_F(SiDatabaseRoadTest, PolicyChainAndPathsReachTheKernelAndLeaveWithThePolicy) {
  Start();
  // One transaction carries the whole reference chain: policy 1 names chain object 2, which has
  // number 5, and paths 10 and 11 belong to number 5.
  ASSERT_TRUE(db_.Commit(Transaction().Put(Policy(1, 2)).Put(Chain(2, 5)).Put(Path(10, 5)).Put(Path(11, 5))).ok());
  // The pass runs on other threads, so the state is polled until complete: 7 slots, the failure
  // entry and 8 NSH entries, 4 for each of the two paths.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([] {
    const auto chains = Kernel().Chains();
    auto it = chains.find(SiText(1));
    return it != chains.end() && it->second.withPaths && it->second.withPaths->slotCount == 7 &&
           it->second.failurePolicyEntry && Kernel().Nsh().size() == 8;
  })) << Kernel().Dump();
  // Deletes name an object by its key fields alone; the rest of the message stays unset.
  db::SiRedirectionPolicyMsg key;
  *key.mutable_id() = SiId(1);
  ASSERT_TRUE(db_.Commit(Transaction().Delete(key)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([] { return Kernel().Chains().empty(); })) << Kernel().Dump();
  db::SiServicePathMsg pathKey;
  pathKey.set_service_path_id(10);
  ASSERT_TRUE(db_.Commit(Transaction().Delete(pathKey)).ok());
  // Path 10 takes its 4 entries with it. The 4 of path 11 remain, so path entries do not depend on
  // the deleted policy.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([] { return Kernel().Nsh().size() == 4; })) << Kernel().Dump();
}

TEST_F(SiDatabaseRoadTest, EndpointReportsBecomeServiceVmStatusObjects) {
  Start();
  // A report goes out over the channel, so the app's connection has to stand before the module is
  // told to send one.
  ASSERT_TRUE(dp_.sim().WaitForConnection(kSiChannelName, 1, std::chrono::seconds(20)));
  std::string error;
  ASSERT_TRUE(dp_.sim().ConfigureModule(kSiChannelName, "report up vif-svm-1", &error)) << error;
  ASSERT_TRUE(db_.WaitFor([&] {
    for (const auto& s : db_.List<db::SiServiceVmStatusMsg>())
      if (s.id() == "vif-svm-1" && s.status()) return true;
    return false;
  }));
  ASSERT_TRUE(dp_.sim().ConfigureModule(kSiChannelName, "report delete vif-svm-1", &error)) << error;
  ASSERT_TRUE(db_.WaitFor([&] { return db_.List<db::SiServiceVmStatusMsg>().empty(); }));
}

}  // namespace
}  // namespace Havlo::test
