// The road of switch configuration with the real programs: cairndb-server, xal-dpsim playing
// the switch module, xal-havlo with the config app, and cairndb-ctl writing the desired state
// of examples/desired/. Checks what reaches the datapath, what comes back into the database,
// the session records, ports re-attached to other VIFs, and restarts of the simulator and of
// the database (the VIF state the agent writes anew after each).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/RoadSupport.h"
#include "tests/support/app/Tshark.h"
#include "tests/support/link/AgentLinkClient.h"
#include "tools/dpsim/Hex.h"
#include "tools/dpsim/KcpKernelMessages.h"

namespace {

using namespace std::chrono_literals;
using Havlo::test::Desired;
using Havlo::test::Eventually;
using Havlo::test::SimCommand;
using Havlo::test::Strings;

constexpr const char* kChannel = "xal_cfg_pyxlink";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ConfigAppRoad : public Havlo::test::RoadPrograms {
 protected:
  void SetUp() override {
    const std::string traceApps =
        "<app><name>pathsonde</name><enabled>true</enabled><config><pyxlink><path>pathsonde_xalt_pyxlink</path>"
        "</pyxlink></config></app>";
    configFile_ = WriteAgentConfig(
        "<app><name>config</name><enabled>true</enabled><config>"
        "<pyxlink><path>xal_cfg_pyxlink</path></pyxlink>"
        "<features><ipdisc><pyxlink><path>swsec_pyxlink</path></pyxlink></ipdisc></features>"
        "</config></app>" +
        (trace_ ? traceApps : std::string()));
    root_.WriteFile("/dpsim.script",
                    std::string("module ") + kChannel +
                        " vif vif-demo-1 00000000-0000-4000-8000-00000000b001 hs-demo mac=02:00:00:00:00:01\n" +
                        "module " + kChannel + " vif vif-demo-2 1002 hs-demo mac=02:00:00:00:00:02\n" + "module " +
                        kChannel + " statefile " + StatePath() + "\n");
    EXPECT_TRUE(StartDatabase("0")) << db_->Stderr();
    EXPECT_TRUE(StartSimulator());
    StartAgent(configFile_);
    ASSERT_TRUE(Eventually([&] { return State().find(" open,") != std::string::npos; }))
        << State() << agent_->Stdout().substr(0, 4000);
  }

  std::string StatePath() const { return root_.Under("/datapath.state"); }
  std::string State() const { return ReadFile(StatePath()); }
  bool StateHas(const std::string& text) const { return State().find(text) != std::string::npos; }
  // The state text of one port of the datapath (its lines up to the next entity).
  std::string PortState(const std::string& vif) const {
    const std::string s = State();
    const auto at = s.find("port " + vif + "\n");
    if (at == std::string::npos) return {};
    const auto end = s.find("\nport ", at + 1);
    return s.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  bool StartSimulator() {
    Strings args{"--channel", std::string(kChannel) + "=qvs", "--channel", "swsec_pyxlink=raw", "--script",
                 root_.Under("/dpsim.script"), "--record", root_.Under("/datapath.record")};
    if (trace_) {
      for (const char* c : {"pathsonde_xalt_pyxlink=pathsonde", "livetrace_xalt_pyxlink=livetrace:captures 3 60"})
        args.insert(args.end(), {"--channel", c});
    }
    return RoadPrograms::StartSimulator(args);
  }
  bool DbHas(const std::string& type, const std::string& text) { return Ctl({"dump", type}).find(text) != std::string::npos; }

  bool trace_ = false;  // the pathsonde and live-trace apps and their channels too
  std::string configFile_;
};

TEST_F(ConfigAppRoad, DesiredStateReachesTheDatapathAndVifStateComesBack) {
  Ctl({"apply", Desired("01-segment.txt")});
  ASSERT_TRUE(Eventually([&] {
    const std::string p = PortState("vif-demo-1");
    return p.find("1: vni 5001") != std::string::npos && p.find("101: block \"false\"") != std::string::npos &&
           p.find("7: eip \"203.0.113.5 10.0.0.5\"") != std::string::npos;
  })) << State();
  ASSERT_TRUE(Eventually([&] { return PortState("vif-demo-2").find("101: block \"false\"") != std::string::npos; }))
      << State();
  EXPECT_NE(PortState("vif-demo-1").find("2: replication 0.0.0.1"), std::string::npos);
  ASSERT_TRUE(Eventually([&] { return DbHas("VIF_STATE", "id: \"vif-demo-1\" macs: 02:00:00:00:00:01"); }));
  ASSERT_TRUE(Eventually([&] { return DbHas("VIF_STATE", "id: \"vif-demo-2\""); }));

  // The controller session in use and up: the datapath is told the link is up.
  Ctl({"apply", Desired("02-controller-session.txt")});
  ASSERT_TRUE(Eventually([&] {
    const std::string s = State();
    const size_t line = s.find("link-states (");
    return line != std::string::npos && s.compare(s.find('\n', line) - 3, 3, " up") == 0;
  })) << State();

  // A port change, switch changes and their blocking.
  Ctl({"apply", Desired("03-port-admin-down.txt")});
  ASSERT_TRUE(Eventually([&] { return PortState("vif-demo-2").find("block \"true\"") != std::string::npos; }));
  EXPECT_NE(PortState("vif-demo-1").find("block \"false\""), std::string::npos);
  Ctl({"apply", Desired("04-switch-change.txt")});
  ASSERT_TRUE(Eventually([&] {
    const std::string p = PortState("vif-demo-1");
    return p.find("1: vni 5002") != std::string::npos && p.find("102: vlan 100") != std::string::npos;
  })) << State();
  Ctl({"apply", Desired("05-switch-admin-down.txt")});
  ASSERT_TRUE(Eventually([&] { return PortState("vif-demo-1").find("block \"true\"") != std::string::npos; }));
  Ctl({"apply", Desired("06-switch-admin-up.txt")});
  ASSERT_TRUE(Eventually([&] {
    return PortState("vif-demo-1").find("block \"false\"") != std::string::npos &&
           PortState("vif-demo-2").find("block \"false\"") != std::string::npos;
  })) << State();

  // A delete: the external address leaves the datapath port.
  Ctl({"apply", Desired("07-delete-eip.txt")});
  ASSERT_TRUE(Eventually([&] { return PortState("vif-demo-1").find("eip") == std::string::npos; })) << State();

  // A local mirror session of port 1: its blob reaches port 1 as property 81 (the blob's magic
  // first), and its delete clears the property.
  Ctl({"apply", Desired("08-mirror-session.txt")});
  ASSERT_TRUE(Eventually([&] { return PortState("vif-demo-1").find("81: ef be ce fa") != std::string::npos; }))
      << State();
  // The destination is named inside port 1's blob; it carries no session of its own.
  EXPECT_EQ(PortState("vif-demo-2").find("81: ef"), std::string::npos);
  Ctl({"apply", Desired("09-mirror-session-delete.txt")});
  ASSERT_TRUE(Eventually([&] { return PortState("vif-demo-1").find("81: (empty)") != std::string::npos; }))
      << State();

  // A live migration away: the travant status comes back into the database; the VIF's state
  // leaves it.
  EXPECT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + " disconnect vif-demo-2 travant"), "ok");
  ASSERT_TRUE(Eventually([&] { return DbHas("TRAVANT_STATUS", "vif-demo-2"); }));
  ASSERT_TRUE(Eventually([&] { return !DbHas("VIF_STATE", "vif-demo-2"); }));
  Ctl({"apply", Desired("10-delete-port.txt")});
}

TEST_F(ConfigAppRoad, SessionRecordsAndRestarts) {
  Ctl({"apply", Desired("01-segment.txt")});
  ASSERT_TRUE(Eventually([&] { return PortState("vif-demo-1").find("vni 5001") != std::string::npos; }));

  // An Open ACK of another session and an Init message are logged and dropped.
  const std::string out = SimCommand(CtlPath(), std::string("send ") + kChannel + " 00 05 00 0f 00 01 00 0b 02 00 00 00 01 00 00");
  EXPECT_EQ(out, "ok");
  EXPECT_TRUE(agent_->WaitForOutput("ConfigApp: skipped messages with sessionID 1, current sessionID"));
  EXPECT_TRUE(agent_->WaitForOutput("errorCode=\"LCP00504\"") || agent_->WaitForOutput("LCP00504"));
  EXPECT_EQ(SimCommand(CtlPath(), std::string("send ") + kChannel + " 00 01 00 0a 00 01 00 06 28 00"), "ok");
  EXPECT_TRUE(agent_->WaitForOutput("ConfigApp: received unknown KCP msg 1"));
  EXPECT_TRUE(agent_->WaitForOutput("LCP00506"));

  // The simulator restarts: a new session, the ports sent again. The kernel comes back with
  // vif-demo-1 on another MAC and without vif-demo-2: the VIF state the agent writes from the
  // new session replaces what the database held.
  ASSERT_TRUE(Eventually([&] {
    return DbHas("VIF_STATE", "id: \"vif-demo-1\" macs: 02:00:00:00:00:01") && DbHas("VIF_STATE", "vif-demo-2");
  })) << Ctl({"dump", "VIF_STATE"});
  const std::string before = State().substr(0, State().find('\n'));
  sim_->Signal(SIGTERM);
  sim_->Wait(20s);
  ::unlink(StatePath().c_str());
  root_.WriteFile("/dpsim.script",
                  std::string("module ") + kChannel +
                      " vif vif-demo-1 00000000-0000-4000-8000-00000000b001 hs-demo mac=02:00:00:00:00:11\n" +
                      "module " + kChannel + " statefile " + StatePath() + "\n");
  EXPECT_TRUE(StartSimulator());
  ASSERT_TRUE(Eventually([&] {
    const std::string s = State();
    return s.find(" open,") != std::string::npos && s.substr(0, s.find('\n')) != before &&
           PortState("vif-demo-1").find("vni 5001") != std::string::npos;
  })) << State();
  ASSERT_TRUE(Eventually([&] {
    return DbHas("VIF_STATE", "id: \"vif-demo-1\" macs: 02:00:00:00:00:11") && !DbHas("VIF_STATE", "vif-demo-2");
  })) << Ctl({"dump", "VIF_STATE"});

  // The database restarts on its port: a full sync, nothing lost; a VIF that connects after it
  // is written into the restarted database.
  db_->Signal(SIGTERM);
  db_->Wait(20s);
  EXPECT_TRUE(StartDatabase(port_)) << db_->Stderr();
  EXPECT_TRUE(agent_->WaitForOutput("CairndbClient: cairndb channel status turns to UP"));
  ASSERT_TRUE(Eventually([&] { return DbHas("VIF_STATE", "vif-demo-1"); }));
  Ctl({"apply", Desired("04-switch-change.txt")});
  ASSERT_TRUE(Eventually([&] { return PortState("vif-demo-1").find("vni 5002") != std::string::npos; })) << State();
  EXPECT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + " vif vif-demo-2 1002 hs-demo mac=02:00:00:00:00:22"),
            "ok");
  ASSERT_TRUE(Eventually([&] { return DbHas("VIF_STATE", "id: \"vif-demo-2\" macs: 02:00:00:00:00:22"); }))
      << Ctl({"dump", "VIF_STATE"});
}

// Ports re-attached to other VIFs (vif-demo-2's port to the QVPort VIF vif-demo-3, vif-demo-1's
// port to vif-demo-4, which the datapath names by the same port id): the VIFs they left hold
// nothing of the switch and are blocked, the VIFs they joined carry the switch's VNI unblocked;
// the same after the datapath reports itself out of sync.
TEST_F(ConfigAppRoad, ReattachedPortsLeaveTheirFormerVifsBlocked) {
  Ctl({"apply", Desired("01-segment.txt")});
  for (const char* vif : {"vif-demo-1", "vif-demo-2"})
    ASSERT_TRUE(Eventually([&] {
      const std::string p = PortState(vif);
      return p.find("1: vni 5001") != std::string::npos && p.find("101: block \"false\"") != std::string::npos;
    })) << vif << "\n" << State();
  for (const char* line : {" vif vif-demo-3 1003 hs-demo", " vif vif-demo-4 00000000-0000-4000-8000-00000000b001 hs-demo"})
    EXPECT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + line), "ok");
  ASSERT_TRUE(Eventually([&] { return DbHas("VIF_STATE", "vif-demo-3") && DbHas("VIF_STATE", "vif-demo-4"); }));
  Ctl({"apply", root_.WriteFile("/reattach.txt",
                                "SET LOG_SWITCH_PORT_CONFIG {\n  id: 00000000-0000-4000-8000-00000000b002\n"
                                "  switch_id: 00000000-0000-4000-8000-00000000a001\n"
                                "  attachment { vif { vif_id: \"vif-demo-3\" port_id: \"1003\" } }\n"
                                "  admin_state_up: true\n}\n"
                                "SET LOG_SWITCH_PORT_CONFIG {\n  id: 00000000-0000-4000-8000-00000000b001\n"
                                "  switch_id: 00000000-0000-4000-8000-00000000a001\n"
                                "  attachment { vif { vif_id: \"vif-demo-4\" } }\n  admin_state_up: true\n}\nCOMMIT\n")});
  // Nothing of the switch, and blocked; after a resync the datapath may hold no port for it at
  // all (the agent leaves it out of the port list, and an unconfigured port stays blocked).
  const auto left = [&](const std::string& vif, bool resynced) {
    const std::string p = PortState(vif);
    for (const char* prop : {"\n  1: ", "\n  2: ", "\n  102: ", "\n  202: "})
      if (p.find(prop) != std::string::npos) return false;
    if (p.empty()) return resynced;
    return p.find("101: block \"true\"") != std::string::npos;
  };
  const auto joined = [&](const std::string& vif) {
    const std::string p = PortState(vif);
    return p.find("1: vni 5001") != std::string::npos && p.find("2: replication 0.0.0.1") != std::string::npos &&
           p.find("101: block \"false\"") != std::string::npos;
  };
  ASSERT_TRUE(Eventually([&] {
    return left("vif-demo-1", false) && left("vif-demo-2", false) && joined("vif-demo-3") && joined("vif-demo-4");
  })) << State();

  // The datapath reports itself out of sync: a new session, the whole state sent again, with a
  // port list that names the VIFs holding the ports and not the VIFs they left.
  const auto portList = [&] {
    const std::string s = State();
    const size_t at = s.find("port-list (");
    return at == std::string::npos ? std::string() : s.substr(at, s.find('\n', at) - at) + " ";
  };
  const auto listed = [&](const std::string& vif) { return portList().find(" " + vif + " ") != std::string::npos; };
  ASSERT_FALSE(listed("vif-demo-3")) << portList();
  EXPECT_EQ(SimCommand(CtlPath(), std::string("module ") + kChannel + " outofsync"), "ok");
  ASSERT_TRUE(Eventually([&] {
    return listed("vif-demo-3") && listed("vif-demo-4") && !listed("vif-demo-1") && !listed("vif-demo-2") &&
           left("vif-demo-1", true) && left("vif-demo-2", true) && joined("vif-demo-3") && joined("vif-demo-4");
  })) << State();
}

// A datapath message that lies about its length, and outside text with a line break, sent
// through the simulator's control socket to the running agent: the first is logged and dropped,
// the second reaches the records escaped, and the agent goes on serving.
TEST_F(ConfigAppRoad, MalformedAndForgingReportsFromTheDatapathAreLoggedAndTheAgentGoesOn) {
  // Updates are read once the session's Full Sync End is handled.
  ASSERT_TRUE(agent_->WaitForOutput("ConfigApp: finished write to ConfigCache on IP Discovery ready (FullSync)"))
      << agent_->Stdout().substr(0, 4000);
  // The VIF Update whose TLV has length 4 and ends the message: no operation byte.
  EXPECT_EQ(SimCommand(CtlPath(), std::string("send ") + kChannel + " 00 02 00 09 00 00 01 00 04"), "ok");
  EXPECT_TRUE(agent_->WaitForOutput(
      "ConfigApp: KCP msg type 2 of 9 bytes dropped: TLV at byte 5: VIF update of 4 bytes without its operation"))
      << agent_->Stdout().substr(0, 4000);

  // A VIF whose ID carries a line break and the start of a forged record.
  xal::dpsim::kcp::VifEntry forged;
  forged.vifId = "vif-x\nXAL 1 - forged";
  forged.portId = "1009";
  forged.switchId = "hs-demo";
  forged.properties = xal::dpsim::kcp::VifStatusProperty(1, {});
  const std::string hex = xal::dpsim::ToHex(xal::dpsim::kcp::VifUpdate(1, {forged}));
  EXPECT_EQ(SimCommand(CtlPath(), std::string("send ") + kChannel + " " + hex), "ok");
  EXPECT_TRUE(agent_->WaitForOutput("ConfigApp: update VIF vif-x\\nXAL 1 - forged, op UPDATE"))
      << agent_->Stdout().substr(0, 4000);
  std::istringstream lines(agent_->Stdout());
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("XAL 1 - forged", 0), 0u) << line;

  // Still serving: desired state reaches the datapath.
  Ctl({"apply", Desired("01-segment.txt")});
  ASSERT_TRUE(Eventually([&] { return PortState("vif-demo-1").find("1: vni 5001") != std::string::npos; }))
      << State();
  EXPECT_FALSE(agent_->Wait(std::chrono::milliseconds(0)).has_value());
}

}  // namespace

namespace {

// The live trace with the real programs: a create from the operations agent reaches the
// simulator's live-trace module, whose captured packets and barrier give a capture file that
// the barrier report names.
class LiveTraceRoad : public ConfigAppRoad {
 protected:
  LiveTraceRoad() { trace_ = true; }
};

TEST_F(LiveTraceRoad, ACreateFromTheOperationsAgentGivesTheCaptureFileTheBarrierNames) {
  namespace lt = ostrad::xal::livetrace;
  // Port b001 on switch a001, whose transport zone c001 a host switch of this node carries.
  const std::string desired = root_.WriteFile(
      "/trace-desired.txt",
      "SET LOG_SWITCH_CONFIG {\n  id: 00000000-0000-4000-8000-00000000a001\n  vni: 5001 replication_mode: 2 "
      "admin_state_up: true transport_zone_id: 00000000-0000-4000-8000-00000000c001\n}\n"
      "SET LOG_SWITCH_PORT_CONFIG {\n  id: 00000000-0000-4000-8000-00000000b001\n  switch_id: "
      "00000000-0000-4000-8000-00000000a001\n  attachment { vif { vif_id: \"vif-demo-1\" } }\n  admin_state_up: "
      "true\n}\n"
      "SET TRANSPORT_NODE_CONFIG {\n  id: 00000000-0000-4000-8000-00000000d001\n  transport_switches { "
      "host_switch_id: \"50 2c 7b 1d 9f 3e 4a 21-8e 3c 2b 4f 6a 7d 8e 9f\" transport_zone_ids: "
      "00000000-0000-4000-8000-00000000c001 }\n}\nCOMMIT\n");
  Ctl({"apply", desired});
  ostrad::xal::lcp::LcpDpMsg create;
  auto* r = create.mutable_livetrace_msg()->mutable_request();
  r->set_slot(1);
  r->mutable_metadata()->set_session_id(31);
  r->set_timeout(60);
  r->mutable_src_port()->set_hi(0x0000000000004000);
  r->mutable_src_port()->set_lo(0x800000000000b001);
  auto* p = r->mutable_action_config()->mutable_pktcap_action_config();
  p->set_direction(lt::DIRECTION_FORWARD);
  p->mutable_sampling_config()->set_sampling_type(lt::SAMPLING_FIRST_N);
  p->mutable_sampling_config()->mutable_first_n_args()->set_number(3);
  // Until the agent has the port in its cache, a create fails.
  std::unique_ptr<Havlo::test::AgentLinkClient> client;
  std::optional<lt::LivetraceMsg> status, barrier;
  ASSERT_TRUE(Eventually([&] {
    client = std::make_unique<Havlo::test::AgentLinkClient>();
    if (!client->Connected() || !client->Send(create)) return false;
    auto reply = client->Receive(5s);
    if (!reply || !reply->livetrace_msg().has_status()) return false;
    if (reply->livetrace_msg().status().status() != lt::LivetraceStatusMsg::SUCCESS_DELIVERED) return false;
    status = reply->livetrace_msg();
    return true;
  })) << agent_->Stdout().substr(0, 4000);
  auto reply = client->Receive(10s);
  ASSERT_TRUE(reply && reply->livetrace_msg().has_barrier());
  const std::string name = reply->livetrace_msg().barrier().pcap_file_name();
  ASSERT_EQ(name.rfind("ltr_pcap.", 0), 0u) << name;
  const Havlo::test::TsharkReading read = Havlo::test::Tshark(root_.Under("/tmp/livetrace/pktcap/" + name));
  EXPECT_TRUE(read.ok) << read.lines << read.errors;
  EXPECT_EQ(read.lines,
            "60\tPKTID 1 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n"
            "60\tPKTID 2 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n"
            "60\tPKTID 3 TSO 0 CSUM 0 CSUMVFD 0 ENCAP 0 ENCAPCSUMVFD 0\n");
}

}  // namespace
