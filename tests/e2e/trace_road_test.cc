// Path trace and live trace with the whole node: the operations agent's requests of
// examples/requests/ (as xala-ctl sends them) start at the trace segment's port of
// examples/desired/21-path-trace.txt. A path-trace request reaches the simulator's path-tracing
// module with the port's switch (the node's second host switch) and QVPort and is answered
// delivered, and the observation the module reports reaches the operations agent; the node's
// INT setting reaches the module. A live-trace session reaches the live-trace module, and the
// packets it captures make a capture file that the barrier report names and tshark reads
// without error (when tshark is installed). A session that asks for the datapath's statistics
// gets a barrier that asks the agent to read them, and the counters the simulator holds for it
// reach the operations agent, one report per direction, before the barrier report. A restarted
// simulator takes the next requests, and the next session's packet makes a capture file of its
// own. (Neither writes database state.)
#include <gtest/gtest.h>

#include <iostream>

#include "ostrad/xal/lcp.pb.h"
#include "tests/e2e/RoadSupport.h"
#include "tests/support/app/Tshark.h"
#include "tests/support/link/AgentLinkClient.h"
#include "tools/xala-ctl/MessageText.h"

namespace {

using namespace std::chrono_literals;
using Havlo::test::Desired;
using Havlo::test::Eventually;
using ostrad::xal::lcp::LcpDpMsg;

// vif-demo-2 on its new port b005, as the kernel connects it.
constexpr const char* kVifTwo =
    "vif vif-demo-2 1002 hs-demo mac=02:00:00:00:00:02 lsp=00000000-0000-4000-8000-00000000b005";
constexpr const char* kRequest =
    "request switch 00 00 00 00 00 00 40 00 80 00 00 00 00 00 d0 02 qvport 1002 packet 42: 02 00 00 00 00 01 02 00 00 00 "
    "00 02 08 00 45 00 00 1c 00 01 00 00 40 01 66 d6 0a 00 00 06 0a 00 00 05 08 00 f7 fd 00 01 00 01\n";
// A forward observation of the request (round id its id): from the local VTEP 192.0.2.1 to the
// remote one 192.0.2.2, label 0x20, out of uplink-1.
constexpr const char* kObservation =
    "module xal_pathsonde_pyxlink emit 2 00 00 00 00 00 00 40 00 80 00 00 00 00 00 51 01 00 00 00 00 00 00 03 e8 00 04 "
    "00 01 c0 00 02 01 00 00 00 00 00 00 00 00 00 00 00 00 c0 00 02 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 "
    "00 00 00 00 00 00 00 00 00 00 75 70 6c 69 6e 6b 2d 31 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
constexpr const char* kSyn =
    "02 00 00 00 00 01 02 00 00 00 00 02 08 00 45 00 00 28 00 02 40 00 40 06 26 65 0a 00 00 06 0a 00 00 64 9c 40 00 50 "
    "00 00 00 01 00 00 00 00 50 02 fa f0 03 f7 00 00";

class TraceRoad : public Havlo::test::NodePrograms {
 protected:
  // The request of one file of examples/requests/.
  static LcpDpMsg Request(const std::string& file) {
    std::vector<LcpDpMsg> messages;
    std::string error;
    EXPECT_TRUE(xal::xalactl::ParseMessages(
        Havlo::test::TempRoot::ReadFile(Havlo::test::Source("examples/requests/" + file)), &messages, &error))
        << error;
    return messages.empty() ? LcpDpMsg() : messages[0];
  }
  void SetUpNode() {
    ASSERT_TRUE(StartNode());
    for (const char* file : {"01-segment.txt", "21-path-trace.txt"}) Ctl({"apply", Desired(file)});
    ASSERT_EQ(SimSet("qvs", kVifTwo), "ok");
    ASSERT_TRUE(Eventually([&] { return PortProperty("vif-demo-2", 1) == "vni 5004"; })) << ModuleState("qvs");
    ASSERT_TRUE(Eventually([&] {
      client_ = std::make_unique<Havlo::test::AgentLinkClient>();
      return client_->Connected();
    }));
  }
  // Sends the path-trace request; its status.
  std::string PathTrace() {
    if (!client_->Send(Request("path-trace.txt"))) return "not sent";
    const auto reply = client_->Receive(10s);
    if (!reply || !reply->pathsonde_msg().has_packet_out_request_status()) return "no status";
    return ostrad::xal::pathsonde::PathsondePacketOutRequestStatusMsg::Status_Name(
        reply->pathsonde_msg().packet_out_request_status().status());
  }

  std::unique_ptr<Havlo::test::AgentLinkClient> client_;
};

TEST_F(TraceRoad, APathTraceRequestIsInjectedAndItsObservationReachesTheOperationsAgent) {
  SetUpNode();
  ASSERT_TRUE(Eventually([&] { return ModuleHas("pathsonde", "int mode 2 bit 0 value 46\n"); }))
      << ModuleState("pathsonde");
  ASSERT_EQ(PathTrace(), "SUCCESS_DELIVERED");
  ASSERT_TRUE(Eventually([&] { return ModuleHasAll("pathsonde", {"requests 1\n", kRequest}); }))
      << ModuleState("pathsonde");
  ASSERT_EQ(Havlo::test::SimCommand(CtlPath(), kObservation), "ok");
  const auto observation = client_->Receive(10s);
  ASSERT_TRUE(observation.has_value());
  const auto& in = observation->pathsonde_msg().packet_in_request();
  EXPECT_EQ(in.metadata().round_id().lo(), 0x8000000000005101u);
  EXPECT_EQ(in.observation().timestamp(), 1000u);
  EXPECT_EQ(in.observation().component(), ostrad::xal::pathsonde::COMPONENT_PHYSICAL);
  EXPECT_EQ(in.observation().forwarded().uplink_name(), "uplink-1");
  EXPECT_EQ(in.observation().forwarded().remote_ip().ipv4(), 0xc0000202u);
  EXPECT_EQ(in.observation().forwarded().vtep_label(), 0x20u);

  // A new path-tracing module takes the next request.
  ASSERT_TRUE(RestartSimulator({std::string("module xal_cfg_pyxlink ") + kVifTwo}));
  ASSERT_TRUE(Eventually([&] { return ModuleHas("pathsonde", "requests 0"); }));
  ASSERT_TRUE(Eventually([&] { return PathTrace() == "SUCCESS_DELIVERED"; }));
  EXPECT_TRUE(Eventually([&] { return ModuleHasAll("pathsonde", {"requests 1\n", kRequest}); }))
      << ModuleState("pathsonde");
}

TEST_F(TraceRoad, ALiveTraceSessionsCapturesMakeAFileThatTsharkReads) {
  SetUpNode();
  ASSERT_EQ(SimSet("livetrace", std::string("captures 3 0 frame ") + kSyn), "ok");
  ASSERT_TRUE(client_->Send(Request("live-trace.txt")));
  const auto status = client_->Receive(10s);
  ASSERT_TRUE(status && status->livetrace_msg().has_status()) << agent_->Stdout().substr(0, 4000);
  EXPECT_EQ(status->livetrace_msg().status().status(), ostrad::xal::livetrace::LivetraceStatusMsg::SUCCESS_DELIVERED);
  const auto barrier = client_->Receive(10s);
  ASSERT_TRUE(barrier && barrier->livetrace_msg().has_barrier());
  EXPECT_EQ(barrier->livetrace_msg().barrier().metadata().session_id(), 77u);
  const std::string name = barrier->livetrace_msg().barrier().pcap_file_name();
  EXPECT_TRUE(ModuleHas("livetrace",
                        "create session 77 slot 1 direction 0 timeout 60 port 00 00 00 00 00 00 40 00 80 00 00 00 00 00 "
                        "b0 05 switch 00 00 00 00 00 00 40 00 80 00 00 00 00 00 d0 02 blocks 1:[00] 3:[00 03 00]\n"))
      << ModuleState("livetrace");
  const std::string file = root_.Under("/tmp/livetrace/pktcap/" + name);
  ASSERT_EQ(name.rfind("ltr_pcap.", 0), 0u) << name;
  ASSERT_TRUE(std::filesystem::exists(file));
  if (::system("command -v tshark >/dev/null 2>&1") != 0) {
    std::cout << "tshark is not installed: the capture file is not read\n";
  } else {
    const Havlo::test::TsharkReading read = Havlo::test::Tshark(file);
    EXPECT_TRUE(read.ok) << read.lines << read.errors;
    EXPECT_EQ(read.lines,
              "54\tPKTID 1 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n"
              "54\tPKTID 2 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n"
              "54\tPKTID 3 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n");
  }

  // A new live-trace module takes the next session.
  ASSERT_TRUE(RestartSimulator({std::string("module xal_cfg_pyxlink ") + kVifTwo,
                                std::string("module livetrace_xalt_pyxlink captures 1 0 frame ") + kSyn}));
  // A session sent while the channel is not up again stays the agent's (its files made, the
  // create refused): each try is a session of its own.
  LcpDpMsg again = Request("live-trace.txt");
  uint64_t session = 78;
  ASSERT_TRUE(Eventually([&] {
    again.mutable_livetrace_msg()->mutable_request()->mutable_metadata()->set_session_id(++session);
    if (!client_->Send(again)) return false;
    const auto reply = client_->Receive(5s);
    return reply && reply->livetrace_msg().has_status() &&
           reply->livetrace_msg().status().status() == ostrad::xal::livetrace::LivetraceStatusMsg::SUCCESS_DELIVERED;
  }));
  EXPECT_TRUE(Eventually([&] { return ModuleHas("livetrace", "create session " + std::to_string(session) + " slot 1"); }))
      << ModuleState("livetrace");
  // Its packet makes a capture file of its own, named in its barrier report.
  const auto next = client_->Receive(10s);
  ASSERT_TRUE(next && next->livetrace_msg().has_barrier());
  EXPECT_EQ(next->livetrace_msg().barrier().metadata().session_id(), session);
  const std::string nextName = next->livetrace_msg().barrier().pcap_file_name();
  EXPECT_NE(nextName, name);
  EXPECT_TRUE(std::filesystem::exists(root_.Under("/tmp/livetrace/pktcap/" + nextName))) << nextName;
}

// One report's counters: "group: name=value ..." per group.
std::string Counters(const ostrad::xal::livetrace::LivetraceDatapathStatsActionResponseMsg& stats) {
  std::string out;
  for (const auto& group : stats.counter_results()) {
    out += group.name() + ":";
    for (const auto& c : group.module_counters()) out += " " + c.name() + "=" + std::to_string(c.value());
    out += "\n";
  }
  return out;
}

TEST_F(TraceRoad, ASessionsDatapathStatisticsReachTheOperationsAgentBeforeItsBarrier) {
  SetUpNode();
  for (const char* setting : {"counters 78 0 vnic rx_packets=3 rx_bytes=162", "counters 78 0 uplink tx_packets=3",
                              "counters 78 1 vnic tx_packets=1"})
    ASSERT_EQ(SimSet("livetrace", setting), "ok");
  ASSERT_TRUE(Eventually([&] { return ModuleHas("livetrace", "statistics 78 side 1 vnic: tx_packets=1\n"); }))
      << ModuleState("livetrace");
  ASSERT_TRUE(client_->Send(Request("live-trace-stats.txt")));
  const auto status = client_->Receive(10s);
  ASSERT_TRUE(status && status->livetrace_msg().has_status()) << agent_->Stdout().substr(0, 4000);
  EXPECT_EQ(status->livetrace_msg().status().status(), ostrad::xal::livetrace::LivetraceStatusMsg::SUCCESS_DELIVERED);
  // The create asks for the statistics (its block 5); the session's barrier asks the agent to
  // read them: both directions, forward first.
  const struct {
    bool backward;
    const char* counters;
  } sides[] = {{false, "vnic: rx_packets=3 rx_bytes=162\nuplink: tx_packets=3\n"}, {true, "vnic: tx_packets=1\n"}};
  for (const auto& side : sides) {
    SCOPED_TRACE(side.backward ? "backward" : "forward");
    const auto report = client_->Receive(10s);
    ASSERT_TRUE(report && report->livetrace_msg().response().has_datapath_stats_response())
        << (report ? report->DebugString() : "nothing") << agent_->Stdout().substr(0, 4000);
    const auto& stats = report->livetrace_msg().response().datapath_stats_response();
    EXPECT_EQ(stats.metadata().session_id(), 78u);
    EXPECT_EQ(stats.metadata().is_reverse(), side.backward);
    EXPECT_EQ(Counters(stats), side.counters);
  }
  const auto barrier = client_->Receive(10s);
  ASSERT_TRUE(barrier && barrier->livetrace_msg().has_barrier()) << (barrier ? barrier->DebugString() : "nothing");
  EXPECT_EQ(barrier->livetrace_msg().barrier().metadata().session_id(), 78u);
  EXPECT_TRUE(ModuleHas("livetrace", " blocks 1:[00] 5:[00 00 00]\n")) << ModuleState("livetrace");
  // Read once, each direction's statistics session is ended.
  EXPECT_TRUE(Eventually([&] { return !ModuleHas("livetrace", "statistics 78 "); })) << ModuleState("livetrace");
}

}  // namespace
