// Live-trace reports to the operations agent: counter results, trace observations, onboarding,
// invalidation reasons, the datapath statistics of a barrier, the app's own invalidation of a
// file that cannot be written, and the whole road from a create on the agent link to the
// simulator's captured packets and barrier.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "platform/obsrvpyx/Obsrvpyx.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/configcache/CacheRecords.h"
#include "tests/l2cache/L2CacheFixture.h"
#include "tests/trace/LivetraceFixture.h"

namespace Havlo {
namespace {

using namespace test;
using xal::dpsim::Bytes;
using Status = lt::LivetraceStatusMsg;

class LivetraceResultsTest : public LivetraceAppFixture {
 protected:
  explicit LivetraceResultsTest(const std::string& options = "") : LivetraceAppFixture(options) {}
  void Deliver(const Bytes& msg) {
    ExactBlock block(msg);
    app_->OnReceive(block.data(), static_cast<int>(block.size()));
  }
  std::string NextText() {
    auto m = Next();
    return m ? m->ShortDebugString() : "(nothing)";
  }
};

// One counter entry: text, checkpoint, hop as the two bytes the kernel writes, count, flags.
Bytes Entry(const std::string& text, uint16_t checkpoint, Bytes hop, uint64_t count, uint8_t flags) {
  Bytes e(97);
  std::copy(text.begin(), text.end(), e.begin());
  PutBE(e, 84, checkpoint, 2);
  e[86] = hop[0];
  e[87] = hop[1];
  PutBE(e, 88, count, 8);
  e[96] = flags;
  return e;
}

Bytes Counter(uint64_t session, const std::vector<Bytes>& entries) {
  Bytes body(10);
  PutBE(body, 0, session, 8);
  PutBE(body, 8, entries.size(), 2);
  for (const auto& e : entries) body.insert(body.end(), e.begin(), e.end());
  return Ltr(20, body);
}

TEST_F(LivetraceResultsTest, CounterResultsAreReportedEntryByEntry) {
  const std::string sixty(60, 'o');
  struct Case {
    const char* name;
    std::vector<Bytes> entries;
    std::string report;
    std::string log;
  };
  const Case cases[] = {
      {"no entries", {}, "response { count_response { metadata { session_id: 9 } } }", ""},
      {"a port entry; the hop is in host order",
       {Entry("qv-11", 2, {0, 1}, 1234, 0x04)},
       "response { count_response { metadata { session_id: 9 } count_results { checkpoint: CHECKPOINT_3 count: 1234 "
       "hop: 256 port_id: \"qv-11\" metadata { is_reverse: true } } } }",
       ""},
      {"an object name of 60 characters at checkpoint 16",
       {Entry(sixty, 16, {0, 0}, 1, 0)},
       "response { count_response { metadata { session_id: 9 } count_results { checkpoint: CHECKPOINT_21 count: 1 "
       "hop: 0 object_name: \"" + sixty + "\" metadata { is_reverse: false } } } }",
       ""},
      {"a port id is cut at 48 characters",
       {Entry(sixty, 2, {0, 0}, 1, 0)},
       "response { count_response { metadata { session_id: 9 } count_results { checkpoint: CHECKPOINT_3 count: 1 "
       "hop: 0 port_id: \"" + std::string(48, 'o') + "\" metadata { is_reverse: false } } } }",
       ""},
      {"checkpoint 21 is outside the table",
       {Entry("", 21, {0, 0}, 5, 0)},
       "response { count_response { metadata { session_id: 9 } count_results { count: 5 hop: 0 "
       "metadata { is_reverse: false } } } }",
       "LivetraceApp: invalid checkpoint type 21"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Deliver(Counter(9, c.entries));
    EXPECT_EQ(NextText(), c.report) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log)) << c.name;
    }
  }
}

TEST_F(LivetraceResultsTest, TraceObservationsInvalidationsAndOnboardingAreReported) {
  Bytes trace(18 + 107);
  PutBE(trace, 0, 2, 2);      // forward observation
  PutBE(trace, 4, 9, 8);      // session
  PutBE(trace, 12, 4, 4);     // packet
  trace[16] = 1;              // backward
  trace[17] = 1;              // observation flag
  PutBE(trace, 18, 777, 8);   // timestamp
  PutBE(trace, 26, 4, 2);     // component code 4
  Deliver(Ltr(21, trace));
  auto report = Next();
  ASSERT_TRUE(report && report->response().has_trace_response());
  ASSERT_EQ(report->response().trace_response().observations_size(), 1);
  const auto& o = report->response().trace_response().observations(0);
  EXPECT_EQ(o.metadata().ShortDebugString(), "session_id: 9 packet_id: 4 is_reverse: true");
  EXPECT_EQ(o.timestamp(), 777u);
  EXPECT_EQ(o.component(), ostrad::xal::pathsonde::COMPONENT_PHYSICAL);
  EXPECT_TRUE(o.observation_flag());
  EXPECT_TRUE(o.has_forwarded());

  {
    LogCapture log;
    Bytes other(18 + 200);
    PutBE(other, 0, 11, 2);
    Deliver(Ltr(21, other));
    EXPECT_TRUE(log.HasTag("errorCode:LCP02101", "LivetraceApp: error livetrace action msg type 11"));
    EXPECT_TRUE(log.Contains("LivetraceApp: failed to build LcpDpMsg"));
    Deliver(Ltr(33, Bytes(4)));
    EXPECT_TRUE(log.HasTag("errorCode:LCP02101", "LivetraceApp: unknown action msg 33"));
    EXPECT_FALSE(Next(std::chrono::milliseconds(100)));
  }

  Bytes onboard(8);
  PutBE(onboard, 0, 12, 8);
  Deliver(Ltr(12, onboard));
  EXPECT_EQ(NextText(), "onboarding { metadata { session_id: 12 } }");

  struct Case {
    uint16_t code;
    uint8_t direction;
    std::string report;
  };
  const Case cases[] = {
      {10, 1, "metadata { session_id: 5 is_reverse: false } reason: INVALIDATE_SESSION_TIMEOUT"},
      {11, 2, "metadata { session_id: 5 is_reverse: true } reason: INVALIDATE_SESSION_REPLACED"},
      {12, 0, "metadata { session_id: 5 } reason: INVALIDATE_DATAPATH_FAILURE"},
      {13, 3, "metadata { session_id: 5 }"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Deliver(Invalidate(5, c.code, c.direction));
    EXPECT_EQ(NextText(), "invalidation { " + c.report + " }") << c.code;
    if (c.code == 13) {
      EXPECT_TRUE(log.Contains("LivetraceApp: unsupported invalidation reason 13"));
    }
  }
}

TEST_F(LivetraceResultsTest, ABarrierAsksForTheDatapathStatisticsOfEachSide) {
  xal::obsrvpyx::Reset();
  xal::obsrvpyx::SetSessionCounters(9, 0, {{"vnic", {{"rx", 10}, {"tx", 11}}}, {"uplink", {}}});
  LogCapture log;
  Deliver(Barrier(9, 0, true));
  EXPECT_EQ(NextText(),
            "response { datapath_stats_response { metadata { session_id: 9 is_reverse: false } "
            "counter_results { name: \"vnic\" module_counters { name: \"rx\" value: 10 } module_counters { name: "
            "\"tx\" value: 11 } } counter_results { name: \"uplink\" } } }");
  EXPECT_TRUE(log.Contains("LivetraceApp: failed to get datapath counters for sessionId: 9,direction: 1; status: 2"));
  EXPECT_EQ(NextText(), "barrier { metadata { session_id: 9 } }");
  EXPECT_FALSE(xal::obsrvpyx::HasSession(9, 0)) << "the statistics session ends once read";
  EXPECT_EQ(xal::obsrvpyx::OpenLists(), 0u);

  xal::obsrvpyx::SetSessionCounters(9, 1, {{"edge", {{"drops", 3}}}});
  Deliver(Barrier(9, 2, true));
  EXPECT_EQ(NextText(),
            "response { datapath_stats_response { metadata { session_id: 9 is_reverse: true } "
            "counter_results { name: \"edge\" module_counters { name: \"drops\" value: 3 } } } }");
  EXPECT_EQ(NextText(), "barrier { metadata { session_id: 9 is_reverse: true } }");
}

// A capture file that can no longer grow: the app invalidates the session itself, its files go.
TEST_F(LivetraceResultsTest, AFailedWriteInvalidatesTheSessionAndRemovesItsFiles) {
  unsigned char* m = app_->BuildLtrMsg(WithPktcap(CreateRequest(9)));
  ASSERT_NE(m, nullptr);
  std::free(m);
  const std::string path = Dir() + app_->FileName(9, true);
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
  rlimit limit{}, before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  limit = before;
  limit.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  LogCapture log;
  Deliver(CaptureMsg(9, 1, false, 60));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &saved, nullptr), 0);
  EXPECT_TRUE(log.Contains("LivetraceApp: Failed to write PCAP file for"));
  EXPECT_EQ(NextText(),
            "invalidation { metadata { session_id: 9 is_reverse: false } reason: INVALIDATE_PCAP_IO_FAILURE }");
  EXPECT_EQ(app_->Sessions(), 0u);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

// A receive observation whose VTEP label the kernel left 0 takes the label of the node's VTEP
// with the observation's local address, for a packet received over a tunnel (type 2) only.
TEST_F(LivetraceResultsTest, AReceiveObservationTakesTheLabelOfItsLocalVtep) {
  StateCacheL2Table::Records vteps{ObjectRecord(25, 1), PropertyRecord(25, 1, 302, VtepValue(66, 0x0a000009)),
                                   PropertyRecord(25, 1, 302, VtepValue(77, 0x0a000001))};
  l2_->UpdateRuntimeState(vteps, true);
  struct Case {
    const char* name;
    uint16_t from;
    uint32_t local, label;
    uint32_t reported;
  };
  const Case cases[] = {
      {"over a tunnel: the VTEP's label", 2, 0x0a000001, 0, 77},
      {"a label of its own stays", 2, 0x0a000001, 5, 5},
      {"no VTEP with the address", 2, 0x0a000002, 0, 0},
      {"not over a tunnel: no lookup", 1, 0x0a000001, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes t(18 + 99);
    PutBE(t, 0, 4, 2);
    PutBE(t, 28, c.from, 2);
    PutBE(t, 30, c.local, 4);
    PutBE(t, 62, c.label, 4);
    Deliver(Ltr(21, t));
    auto report = Next();
    ASSERT_TRUE(report && report->response().trace_response().observations_size() == 1) << c.name;
    const auto& received = report->response().trace_response().observations(0).received();
    EXPECT_EQ(received.vtep_label(), c.reported) << c.name << ": " << received.ShortDebugString();
  }
}

class LivetraceRoadTest : public LivetraceResultsTest {
 protected:
  LivetraceRoadTest() : LivetraceResultsTest("captures 3 60") {}
};

// A create from the operations agent reaches the module, whose captured packets and barrier
// give a capture file that the barrier report names.
TEST_F(LivetraceRoadTest, ACreateOnTheAgentLinkGivesTheFileTheBarrierNames) {
  ASSERT_TRUE(client_->Send(OnLink(WithPktcap(CreateRequest(21)))));
  std::optional<lt::LivetraceMsg> status, barrier;
  for (int i = 0; i < 2; ++i) {
    auto m = Next();
    ASSERT_TRUE(m);
    (m->has_status() ? status : barrier) = m;
  }
  ASSERT_TRUE(status && barrier && barrier->has_barrier());
  EXPECT_EQ(status->status().status(), Status::SUCCESS_DELIVERED);
  const std::string path = Dir() + barrier->barrier().pcap_file_name();
  ASSERT_FALSE(barrier->barrier().pcap_file_name().empty());
  // The files are closed once the report is sent.
  EXPECT_TRUE(WaitUntil([&] { return app_->Sessions() == 0; })) << "the barrier closes the session's only file";
  const TsharkReading read = Tshark(path);
  EXPECT_TRUE(read.ok) << read.lines << read.errors;
  EXPECT_EQ(read.lines,
            "60\tPKTID 1 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n"
            "60\tPKTID 2 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n"
            "60\tPKTID 3 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n");
}

class LivetraceFragmentedRoadTest : public LivetraceResultsTest {
 protected:
  LivetraceFragmentedRoadTest() : LivetraceResultsTest("captures 2 3000 fragment 1000") {}
};

TEST_F(LivetraceFragmentedRoadTest, CapturesInFragmentsAreReassembledIntoTheFile) {
  ASSERT_TRUE(client_->Send(OnLink(WithPktcap(CreateRequest(22, true), lt::DIRECTION_BACKWARD))));
  std::optional<lt::LivetraceMsg> barrier;
  for (int i = 0; i < 2 && !barrier; ++i) {
    auto m = Next();
    ASSERT_TRUE(m);
    if (m->has_barrier()) barrier = m;
  }
  ASSERT_TRUE(barrier);
  EXPECT_TRUE(barrier->barrier().metadata().is_reverse());
  const TsharkReading read = Tshark(Dir() + barrier->barrier().pcap_file_name());
  EXPECT_TRUE(read.ok) << read.lines << read.errors;
  EXPECT_EQ(read.lines,
            "3000\tPKTID 1 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n"
            "3000\tPKTID 2 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n");
}

}  // namespace
}  // namespace Havlo
