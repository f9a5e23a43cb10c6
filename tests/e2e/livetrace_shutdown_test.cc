// Live-trace creates whose filters would take the compiler minutes, with the real programs:
// cairndb-server, xal-dpsim playing the switch, pathsonde and live-trace modules, and xal-havlo
// with the three apps. The agent link keeps answering, SIGTERM ends the agent within 10 s while
// such creates and the slowest filter it compiles are under way, and no line of the agent's log
// grows past a few KiB.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "ostrad/xal/lcp.pb.h"
#include "ostrad/xal/livetrace.pb.h"
#include "tests/e2e/RoadSupport.h"
#include "tests/support/link/AgentLinkClient.h"
#include "tests/trace/FilterTexts.h"

namespace {

using namespace std::chrono_literals;
using Havlo::test::Eventually;
namespace lt = ostrad::xal::livetrace;

class LivetraceShutdown : public Havlo::test::RoadPrograms {
 protected:
  void SetUp() override {
    const std::string file = WriteAgentConfig(
        "<app><name>config</name><enabled>true</enabled><config><pyxlink><path>xal_cfg_pyxlink</path></pyxlink>"
        "</config></app>"
        "<app><name>pathsonde</name><enabled>true</enabled><config><pyxlink><path>pathsonde_xalt_pyxlink</path>"
        "</pyxlink></config></app>"
        "<app><name>livetrace</name><enabled>true</enabled><config/></app>");
    ASSERT_TRUE(StartDatabase("0")) << db_->Stderr();
    ASSERT_TRUE(StartSimulator({"--channel", "xal_cfg_pyxlink=qvs", "--channel", "pathsonde_xalt_pyxlink=pathsonde",
                                "--channel", "livetrace_xalt_pyxlink=livetrace"}));
    StartAgent(file);
    // The app takes requests once its start has registered its handler with the agent link.
    ASSERT_TRUE(agent_->WaitForOutput("Livetrace application starts", 30s)) << agent_->Stdout().substr(0, 4000);
    ASSERT_TRUE(Eventually([&] {
      client_ = std::make_unique<Havlo::test::AgentLinkClient>();
      return client_->Connected();
    }));
  }

  // A create of session `session` with a packet capture and this rule, from a port the agent
  // does not know.
  static ostrad::xal::lcp::LcpDpMsg Create(uint64_t session, const std::string& rule) {
    ostrad::xal::lcp::LcpDpMsg msg;
    auto* r = msg.mutable_livetrace_msg()->mutable_request();
    r->set_slot(1);
    r->mutable_metadata()->set_session_id(session);
    r->set_timeout(60);
    r->mutable_src_port()->set_hi(0x4000);
    r->mutable_src_port()->set_lo(0x8000000000000001);
    auto* p = r->mutable_action_config()->mutable_pktcap_action_config();
    p->set_direction(lt::DIRECTION_FORWARD);
    p->mutable_sampling_config()->set_sampling_type(lt::SAMPLING_FIRST_N);
    p->mutable_sampling_config()->mutable_first_n_args()->set_number(3);
    if (!rule.empty()) r->mutable_rule()->set_text(rule);
    return msg;
  }
  // The status of the next reply (session and status), or "none".
  std::string NextStatus() {
    const auto reply = client_->Receive(10s);
    if (!reply || !reply->livetrace_msg().has_status()) return "none";
    const auto& s = reply->livetrace_msg().status();
    return std::to_string(s.metadata().session_id()) + " " + lt::LivetraceStatusMsg::Status_Name(s.status());
  }

  std::unique_ptr<Havlo::test::AgentLinkClient> client_;
};

TEST_F(LivetraceShutdown, SigtermEndsTheAgentWhileFiltersThatWouldTakeMinutesArrive) {
  // 3,500 host terms (about 60 KB) once kept the link for minutes: refused at once, and the next
  // request is answered right behind it.
  const std::string hosts = Havlo::test::OredFilters("host 1.%d.0.1", 3500);
  ASSERT_TRUE(client_->Send(Create(1, hosts)));
  ASSERT_TRUE(client_->Send(Create(2, "")));
  EXPECT_EQ(NextStatus(), "1 INVALID_FILTER") << agent_->Stdout().substr(0, 8000);
  EXPECT_EQ(NextStatus(), "2 LCP_FAILURE") << "the port is unknown";
  EXPECT_TRUE(agent_->WaitForOutput("LivetraceApp: rcf filter rule of 10499 terms is longer than 256, not compiled"));

  // The same again, and the slowest filter the agent compiles, with SIGTERM right behind them.
  ASSERT_TRUE(client_->Send(Create(3, hosts)));
  ASSERT_TRUE(client_->Send(Create(4, Havlo::test::OredFilters("portrange %d-%d", 51))));
  ASSERT_TRUE(client_->Send(Create(5, hosts)));
  ASSERT_TRUE(agent_->Signal(SIGTERM));
  const auto status = agent_->Wait(10s);
  ASSERT_TRUE(status.has_value()) << "no exit within 10 s of SIGTERM\n" << agent_->HangReport();
  EXPECT_EQ(*status, 0) << agent_->Stderr();

  std::istringstream out(agent_->Stdout());
  size_t longest = 0;
  for (std::string line; std::getline(out, line);) longest = std::max(longest, line.size());
  EXPECT_LE(longest, 8192u) << "no log line longer than a few KiB";
}

}  // namespace
