// Realisation reports and app writes: the exact requests of the builders, the routing of the
// reports by persona, and what the database holds after the app writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "cairndb/ReportBuilders.h"
#include "platform/cairndb/Requests.h"
#include "tests/cairndb_runtime/ClientHarness.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using Lines = std::vector<std::string>;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WorkGroupEnvironment(1, 8));

std::string Hex(const std::string& bytes) {
  std::ostringstream out;
  for (unsigned char c : bytes) out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c);
  return out.str();
}

db::RealizationErrorMsg Error(uint32_t code, const std::string& text) {
  db::RealizationErrorMsg e;
  e.set_error_code(code);
  e.set_error_message(text);
  return e;
}

db::LogRouterPortDadStateMsg DadState(uint64_t port, const std::vector<uint32_t>& ips) {
  db::LogRouterPortDadStateMsg m;
  m.mutable_id()->set_lo(port);
  for (uint32_t ip : ips) {
    auto* e = m.add_entries();
    e->mutable_ip()->set_ipv4(ip);
    e->set_state(1);
  }
  return m;
}

TEST(ReportBuilders, ExactRequests) {
  struct Case {
    const char* name;
    std::function<void(db::ModifyRequestMsg&)> build;
    const char* hex;
  };
  const Case cases[] = {
      {"processed barrier {3, 42} on vdb 1", [](auto& out) { BuildProcessedBarrierPut(out, 3, 42, 1); },
       "0a0e0a0c0a08087012040803102a1001"},
      {"processed barrier on vdb 0: no vdb list", [](auto& out) { BuildProcessedBarrierPut(out, 3, 42, 0); },
       "0a0c0a0a0a08087012040803102a"},
      {"runtime status without errors", [](auto& out) { BuildRuntimeStatusPut(out, 13, {}, 0); },
       "0a0a0a080a06087d1202080d"},
      {"L7 value 7", [](auto& out) { BuildLcpL7Put(out, 7); },
       "0a1f0a1d0a1b08fb0112160a12090000000000000000110100000000000000" "1007"},
      {"service-VM status delete", [](auto& out) { BuildSiServiceVmStatusDelete(out, "X"); },
       "0a0e120c0a0a088e0112050a01581000"},
      {"DAD entry removal", [](auto& out) { BuildDadStateRemovePatch(out, DadState(2, {0})); },
       "0a222220089901" "1206" "1a040a02080b" "1a13" "0a09110200000000000000" "12060a0208001001"},
  };
  for (const Case& c : cases) {
    db::ModifyRequestMsg out;
    out.add_modify();  // the builders replace what the message held
    c.build(out);
    EXPECT_EQ(Hex(out.SerializeAsString()), c.hex) << c.name;
  }
}

TEST(ReportBuilders, ObjectsAndOperations) {
  db::ModifyRequestMsg r;
  BuildRuntimeStatusPut(r, 1, {Error(5, "a"), Error(6, "b")}, 5);
  EXPECT_EQ(Describe(r),
            "Put 125 [5] component_id: 1 errors { error_code: 5 error_message: \"a\" } errors { error_code: 6 "
            "error_message: \"b\" }");
  BuildSiServiceVmStatusPut(r, "svm-1", true);
  EXPECT_EQ(Describe(r), "Put 142 [] id: \"svm-1\" status: true");
  const db::LogRouterPortDadStateMsg dad = DadState(2, {0x0a000001, 0x0a000002});
  BuildDadStatePut(r, dad);
  EXPECT_EQ(Describe(r), "Put 153 [] " + ShortText(dad));
  BuildDadStateDelete(r, DadState(2, {}));
  EXPECT_EQ(Describe(r), "Delete 153 [] key { id { lo: 2 } }");
  // One REMOVE per entry: the database pairs the n-th operation with the n-th entry.
  BuildDadStateRemovePatch(r, dad);
  EXPECT_EQ(Describe(r), "Patch 153 [] op { entries { op { op: REMOVE } } entries { op { op: REMOVE } } } object { " +
                             ShortText(dad) + " }");
}

// A SmartNIC host's fan-out with a realisation tracker.
class TrackingFanout : public SmartNicFanout, public RealisationSink {
 public:
  void ChannelStatusChangeCB(bool) override {}
  void SmartnicBackingMonitorUpdateCB(const db::MonitorUpdateMsg&) override {}
  void MonitorBarrierCB(bool) override {}
  void WriteLocalConfig(bool, std::list<db::ModifyRequestMsg>&) override {}
  void WriteLocalL2(bool, std::list<db::ModifyRequestMsg>&, std::list<db::ModifyRequestMsg>&) override {}
  void HandleLocalProcessedBarrierMsg(uint32_t vertical, uint64_t barrier) override {
    events.push_back("barrier " + std::to_string(vertical) + " " + std::to_string(barrier));
  }
  void HandleLocalRuntimeErrorMsg(uint32_t component, const std::vector<db::RealizationErrorMsg>& errors) override {
    events.push_back("status " + std::to_string(component) + " " + std::to_string(errors.size()));
  }
  Lines events;
};

class PlainFanout : public SmartNicFanout {
 public:
  void ChannelStatusChangeCB(bool) override {}
  void SmartnicBackingMonitorUpdateCB(const db::MonitorUpdateMsg&) override {}
  void MonitorBarrierCB(bool) override {}
  void WriteLocalConfig(bool, std::list<db::ModifyRequestMsg>&) override {}
  void WriteLocalL2(bool, std::list<db::ModifyRequestMsg>&, std::list<db::ModifyRequestMsg>&) override {}
};

// Waits until the database holds the marker written after everything else.
void Settle(ClientHarness& h) {
  h.Client().PutSiServiceVmStatus("marker", true);
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    for (const auto& vm : h.Db().List<db::SiServiceVmStatusMsg>())
      if (vm.id() == "marker") return true;
    return false;
  }));
}

TEST(Reports, OtherHostWritesAtOnceToVdbOneUnderTheCachingRecord) {
  test::LogCapture log;
  ClientHarness h(kPersonaOther);
  h.Client().UpdateProcessedBarrier(3, 42);
  h.Client().UpdateRuntimeStatus(13, {Error(1, "x"), Error(2, "y")});
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Db().List<db::RuntimeStatusMsg>().size() == 1; }));
  const auto barriers = h.Db().List<db::ProcessedBarrierMsg>();
  ASSERT_EQ(barriers.size(), 1u);
  EXPECT_EQ(barriers[0].vertical_id(), 3u);
  EXPECT_EQ(barriers[0].barrier_number(), 42u);
  EXPECT_EQ(h.Db().List<db::RuntimeStatusMsg>()[0].errors_size(), 2);
  EXPECT_TRUE(log.Contains(
      "CairndbClient: Get processed barrier update when main vdb is 1, caching for verticalId 3, barrierNum 42."));
  EXPECT_TRUE(log.Contains(
      "CairndbClient: Get runtime status update when main vdb is 1, caching for componentId 13, error size 2."));
}

TEST(Reports, CardWithoutVdbWritesAndLogsNothing) {
  test::LogCapture log;
  ClientHarness h(kPersonaSmartnic);
  h.Client().UpdateRuntimeStatus(13, {Error(1, "x"), Error(2, "y")});
  h.Client().UpdateProcessedBarrier(10, 7);
  Settle(h);
  EXPECT_TRUE(h.Db().List<db::RuntimeStatusMsg>().empty());
  EXPECT_TRUE(h.Db().List<db::ProcessedBarrierMsg>().empty());
  EXPECT_EQ(log.Count("runtime status"), 0u);
  EXPECT_EQ(log.Count("processed barrier"), 0u);
}

TEST(Reports, SmartnicHostHandsReportsToItsTrackerOnly) {
  for (bool withTracker : {true, false}) {
    TrackingFanout* tracker = nullptr;
    ClientHarness::Options o;
    o.persona = kPersonaSmartnicHost;
    o.factory = [&](const boost::shared_ptr<xal::cairndb::CairnDbClient>&, uint32_t,
                    CairndbClient&) -> boost::shared_ptr<SmartNicFanout> {
      if (!withTracker) return boost::shared_ptr<SmartNicFanout>(new PlainFanout);
      auto f = boost::shared_ptr<TrackingFanout>(new TrackingFanout);
      tracker = f.get();
      return f;
    };
    ClientHarness h(o);
    h.Client().UpdateProcessedBarrier(1, 9);
    h.Client().UpdateRuntimeStatus(1, {Error(3, "z")});
    // The tracker writes the merged result itself.
    h.Client().WriteProcessedBarrier(1, 8);
    Settle(h);
    if (withTracker) {
      EXPECT_EQ(tracker->events, (Lines{"barrier 1 9", "status 1 1"}));
    }
    const auto barriers = h.Db().List<db::ProcessedBarrierMsg>();
    ASSERT_EQ(barriers.size(), 1u) << withTracker;
    EXPECT_EQ(barriers[0].barrier_number(), 8u);
    EXPECT_TRUE(h.Db().List<db::RuntimeStatusMsg>().empty());
  }
}

TEST(AppWrites, ReachTheDatabaseOnEveryHostAndDadStateOnlyOnAnActiveCard) {
  for (int32_t persona : {kPersonaOther, kPersonaSmartnicHost, kPersonaSmartnic}) {
    ClientHarness h(persona);
    h.Client().PutLcpL7(7);
    h.Client().PutSiServiceVmStatus("svm-1", true);
    h.Client().PutSiServiceVmStatus("svm-2", false);
    h.Client().DeleteSiServiceVmStatus("svm-2");
    h.Client().PutLogRouterPortDadState(DadState(2, {1, 2, 3}));
    h.Client().RemoveDadStateEntries(DadState(2, {1, 3}));
    h.Client().PutLogRouterPortDadState(DadState(4, {1}));
    h.Client().DeleteLogRouterPortDadState(DadState(4, {}));
    Settle(h);

    const auto l7 = h.Db().List<db::LcpL7Msg>();
    ASSERT_EQ(l7.size(), 1u);
    EXPECT_EQ(UuidBytesToString(l7[0].id().SerializeAsString()), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(l7[0].value(), 7u);
    Lines vms;
    for (const auto& vm : h.Db().List<db::SiServiceVmStatusMsg>()) vms.push_back(vm.id());
    std::sort(vms.begin(), vms.end());
    EXPECT_EQ(vms, (Lines{"marker", "svm-1"})) << persona;

    const auto dad = h.Db().List<db::LogRouterPortDadStateMsg>();
    if (persona == kPersonaSmartnic) {
      EXPECT_TRUE(dad.empty());  // no vdb, not active
      continue;
    }
    ASSERT_EQ(dad.size(), 1u) << persona;
    EXPECT_EQ(ShortText(dad[0]), ShortText(DadState(2, {2}))) << persona;
  }
}

TEST(Forwarders, QueryUsesTheMainVdbAndEchoAnswers) {
  ClientHarness h(kPersonaOther);
  h.Client().UpdateProcessedBarrier(3, 1);
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Db().List<db::ProcessedBarrierMsg>().size() == 1; }));
  // Writes queued before the channel came up go out behind the hello, before its answer brings
  // the channel up; an echo needs the channel up.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return h.Client().IsChannelUp(); }));
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::size_t> found;
  std::optional<std::string> echoed;
  db::ProcessedBarrierMsg any;
  h.Client().QueryObjects({xal::cairndb::ObjectRequest(any, false)},
                          [&](const std::list<db::TypedObjectMsg>& objects, const xal::cairndb::Status& s) {
                            std::lock_guard<std::mutex> g(mu);
                            found = s.ok() ? objects.size() : 1000;
                            cv.notify_all();
                          });
  EXPECT_TRUE(h.Client().Echo("ping", [&](const std::string& reply, const xal::cairndb::Status&) {
    std::lock_guard<std::mutex> g(mu);
    echoed = reply;
    cv.notify_all();
  }));
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return found && echoed; }));
  EXPECT_EQ(*found, 1u);
  EXPECT_EQ(*echoed, "ping");
  EXPECT_GT(h.Client().GetLastBarrierTime(), 0u);
}

}  // namespace
}  // namespace Havlo::test
