// The simulator's switch module (qvs) as the agent meets it: sessions, VIF reports, the state it
// keeps of what it was sent (split updates joined), status queries and out-of-sync reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "link/KCPMsgConvertor.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/dpsim/ModuleState.h"
#include "tests/support/dpsim/RawClient.h"
#include "tests/support/dpsim/RecordingPort.h"
#include "tools/dpsim/KcpKernelMessages.h"
#include "tools/dpsim/QvsModule.h"

namespace Havlo::test {
namespace {

using xal::dpsim::Bytes;

// Collects what an encoder builds, as the agent would send it.
struct Collect : IKCPMsgSink {
  std::vector<Bytes> msgs;
  void SendMsg(const unsigned char* msg) override {
    msgs.emplace_back(msg, msg + kcp::MsgLength(msg));
    std::free(const_cast<unsigned char*>(msg));
  }
};

class QvsModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.Serve("cfg", "qvs",
               "vif vif-1 1234 hs-1 mac=02:00:00:00:00:01,vif vif-2 1235 hs-1 ip=10.0.0.2,split 20,statefile " +
                   StateFile());
  }
  std::string StateFile() const { return state_.Path(); }
  std::string State() const { return state_.Text(); }
  bool WaitForState(const std::string& text) { return state_.WaitFor(text); }
  // Session Open; returns the frames up to the Full Sync End.
  std::vector<Bytes> Open(RawClient& c, uint32_t id) {
    std::vector<Bytes> frames;
    Bytes open = xal::dpsim::kcp::SessionControl(kcp::kSessionOpen, id, 10240);
    EXPECT_TRUE(c.Write(open));
    for (;;) {
      auto f = c.ReadFrame();
      if (!f) break;
      frames.push_back(*f);
      if (kcp::GetBe16(f->data()) == kcp::kMsgSessionControl && (*f)[8] == kcp::kSessionFullSyncEnd) break;
    }
    return frames;
  }

  DatapathSim sim_;
  ModuleState state_{sim_, "cfg", "/qvs.state"};
};

TEST_F(QvsModuleTest, SessionOpenIsAnsweredWithTheVifsItHolds) {
  RawClient c("cfg");
  ASSERT_TRUE(c.Connected());
  const auto frames = Open(c, 77);
  // ACK, vif-1 connected, vif-2 connected, vif-2's 34 bytes of bindings in pieces of 20 (more
  // flag on the first), Full Sync End.
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0], xal::dpsim::kcp::SessionControl(kcp::kSessionOpenAck, 77));
  EXPECT_EQ(kcp::GetBe16(frames[1].data() + 5), kcp::kVifUpdate);
  EXPECT_EQ(frames[3][4] & kcp::kMoreFlag, kcp::kMoreFlag);
  EXPECT_EQ(frames[4][4] & kcp::kMoreFlag, 0);
  EXPECT_EQ(kcp::GetBe16(frames[3].data() + 225), 24);  // 20 bytes of binding data
  EXPECT_EQ(kcp::GetBe16(frames[4].data() + 225), 18);  // the remaining 14
  EXPECT_EQ(frames[5], xal::dpsim::kcp::SessionControl(kcp::kSessionFullSyncEnd, 77));
  EXPECT_TRUE(WaitForState("session 77 open"));
}

TEST_F(QvsModuleTest, KeepsWhatItWasSentAndJoinsSplitUpdates) {
  RawClient c("cfg");
  ASSERT_TRUE(c.Connected());
  Open(c, 1);
  Collect out;
  KCPMsgConvertor enc(&out);
  ASSERT_TRUE(enc.SendPortListFullSync({}, {"vif-1", "vif-2"}, {}));
  QVSEntityUpdate u;
  u.entities["vif-1"].props = {{1, std::string("\x00\x00\x13\x89", 4)}, {101, std::string("false", 6)}};
  u.entities["vif-2"].props = {{900, std::string(15000, 'a') + '\0'}};
  ASSERT_TRUE(enc.SendQVSEntityUpdate(u));
  ASSERT_GT(out.msgs.size(), 3u);  // the long property travels in pieces
  for (const auto& m : out.msgs) ASSERT_TRUE(c.Write(m));
  ASSERT_TRUE(WaitForState("port vif-2\n  900: \"" + std::string(15000, 'a') + "\"\n")) << State().substr(0, 300) << "... " << State().size();
  EXPECT_NE(State().find("port vif-1\n  1: vni 5001\n  101: block \"false\"\n"), std::string::npos);
  EXPECT_NE(State().find("port-list (2): vif-1 vif-2"), std::string::npos);

  // A DELETE removes the properties it names.
  out.msgs.clear();
  QVSEntityUpdate del;
  del.op = kcp::kOpDelete;
  del.entities["vif-1"].props = {{1, std::string("\x00\x00\x13\x89", 4)}};
  ASSERT_TRUE(enc.SendQVSEntityUpdate(del));
  ASSERT_TRUE(c.Write(out.msgs.at(0)));
  ASSERT_TRUE(WaitForState("port vif-1\n  101: block \"false\"\n"));
}

TEST_F(QvsModuleTest, TakesPortPropertiesOnlyForThePortsOfItsVifs) {
  RawClient c("cfg");
  ASSERT_TRUE(c.Connected());
  Open(c, 1);
  Collect out;
  KCPMsgConvertor enc(&out);
  QVSEntityUpdate u;
  const std::string block(std::string("true", 5));
  for (const char* id : {"vif-1", "1234", "vif-9", "9999"}) u.entities[id].props = {{101, block}};
  ASSERT_TRUE(enc.SendQVSEntityUpdate(u));
  for (const auto& m : out.msgs) ASSERT_TRUE(c.Write(m));
  // By VIF id and by the VIF's port id; a VIF it does not hold and a stray port id are dropped.
  ASSERT_TRUE(WaitForState("port vif-1\n")) << State();
  EXPECT_NE(State().find("port 1234\n  101: block \"true\"\n"), std::string::npos) << State();
  EXPECT_EQ(State().find("port vif-9"), std::string::npos) << State();
  EXPECT_EQ(State().find("port 9999"), std::string::npos) << State();

  // The disconnected VIF's port goes by both names.
  std::string error;
  ASSERT_TRUE(sim_.sim().ConfigureModule("cfg", "disconnect vif-1", &error)) << error;
  ASSERT_TRUE(c.ReadFrame());
  EXPECT_EQ(State().find("port vif-1"), std::string::npos) << State();
  EXPECT_EQ(State().find("port 1234"), std::string::npos) << State();
}

// The progress file counts the messages and bytes of the current wave, the held ports a full
// sync restated in it and those any entity wrote in it: a container list that starts an update (the first message of a full
// sync) begins a new one, everything else, the port list's later pieces too, adds to it; the
// line ends with the number of waves begun.
TEST_F(QvsModuleTest, ProgressCountsTheWaveFromTheLastContainerList) {
  const std::string progress = sim_.root().Under("/progress");
  std::string error;
  ASSERT_TRUE(sim_.sim().ConfigureModule("cfg", "progress " + progress, &error)) << error;
  RawClient c("cfg");
  ASSERT_TRUE(c.Connected());
  Open(c, 1);
  const auto wave = [&] {
    EXPECT_TRUE(sim_.sim().ConfigureModule("cfg", "progress-now", &error)) << error;
    std::ifstream f(progress);
    std::string line;
    std::getline(f, line);
    const auto at = line.find(" wave-messages ");
    return at == std::string::npos ? line : line.substr(at + 1);
  };
  const auto write = [&](const std::vector<Bytes>& msgs) {
    size_t bytes = 0;
    for (const auto& m : msgs) {
      EXPECT_TRUE(c.Write(m));
      bytes += m.size();
    }
    return bytes;
  };
  Collect out;
  KCPMsgConvertor enc(&out);
  std::list<std::string> many;  // a port list that travels in pieces
  for (int i = 0; i < 1000; ++i) many.push_back("vif-" + std::to_string(i));
  ASSERT_TRUE(enc.SendPortListFullSync({}, many, {}));
  ASSERT_GT(out.msgs.size(), 3u);
  ASSERT_EQ(kcp::GetBe16(out.msgs[0].data() + 5), kcp::kContainerListUpdate);
  ASSERT_NE(out.msgs[1][4] & kcp::kMoreFlag, 0);
  QVSEntityUpdate u;
  u.op = kcp::kOpFullSync;
  u.entities["vif-1"].props = {{101, std::string("false", 6)}};
  u.entities["vif-9"].props = {{101, std::string("false", 6)}};  // no VIF of the module
  ASSERT_TRUE(enc.SendQVSEntityUpdate(u));
  u.op = kcp::kOpUpdate;
  u.entities.erase("vif-9");
  u.entities["vif-2"].props = {{101, std::string("true", 5)}};  // not a full sync
  ASSERT_TRUE(enc.SendQVSEntityUpdate(u));
  size_t bytes = write(out.msgs);
  ASSERT_TRUE(WaitForState("port vif-2\n  101: block \"true\"\n")) << State();
  EXPECT_EQ(wave(), "wave-messages " + std::to_string(out.msgs.size()) + " wave-bytes " + std::to_string(bytes) +
                        " wave-restated 1 wave-written 2 waves 2");

  // A status query adds to the wave; the next full sync starts another.
  const Bytes query{0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x04};
  ASSERT_TRUE(c.Write(query));
  ASSERT_TRUE(c.ReadFrame());
  EXPECT_EQ(wave(), "wave-messages " + std::to_string(out.msgs.size() + 1) + " wave-bytes " +
                        std::to_string(bytes + query.size()) + " wave-restated 1 wave-written 2 waves 2");
  out.msgs.clear();
  ASSERT_TRUE(enc.SendPortListFullSync({}, {"vif-1"}, {}));
  out.msgs.push_back(query);
  bytes = write(out.msgs);
  ASSERT_TRUE(c.ReadFrame());
  EXPECT_EQ(wave(), "wave-messages " + std::to_string(out.msgs.size()) + " wave-bytes " + std::to_string(bytes) +
                        " wave-restated 0 wave-written 0 waves 3");
}

TEST_F(QvsModuleTest, OutOfSyncIsRefusedWhileNoAgentIsConnected) {
  std::string error;
  EXPECT_FALSE(sim_.sim().ConfigureModule("cfg", "outofsync", &error));
  EXPECT_EQ(error, "qvs: no agent connected");
}

TEST_F(QvsModuleTest, StatusQueriesDisconnectsAndOutOfSync) {
  RawClient c("cfg");
  ASSERT_TRUE(c.Connected());
  Open(c, 5);
  ASSERT_TRUE(c.Write({0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x04}));
  auto f = c.ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, xal::dpsim::kcp::DpStatusNotification(kcp::kDpStatusSync));

  std::string error;
  ASSERT_TRUE(sim_.sim().ConfigureModule("cfg", "outofsync", &error)) << error;
  f = c.ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, xal::dpsim::kcp::DpStatusNotification(kcp::kDpStatusOutOfSync));

  ASSERT_TRUE(sim_.sim().ConfigureModule("cfg", "disconnect vif-1 travant", &error)) << error;
  f = c.ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[9], kcp::kOpDelete);
  EXPECT_EQ((*f)[10 + 210], 1);  // the travant flag
  EXPECT_FALSE(sim_.sim().ConfigureModule("cfg", "disconnect vif-1", &error));
  EXPECT_FALSE(sim_.sim().ConfigureModule("cfg", "split many", &error));
}


// One change the agent makes to a port, or a setting: a port entity of op with properties, a
// port list (ids), or a module setting line.
struct PortStep {
  enum { kEntity, kPortList, kSetting } kind = kEntity;
  uint8_t op = kcp::kOpUpdate;
  std::string id;
  std::list<KCPProperty> props;
  std::string setting;
};

PortStep Entity(uint8_t op, const std::string& id, std::list<KCPProperty> props) {
  return {PortStep::kEntity, op, id, std::move(props), {}};
}
PortStep PortList(const std::string& id) { return {PortStep::kPortList, 0, id, {}, {}}; }
PortStep Setting(const std::string& line) { return {PortStep::kSetting, 0, {}, {}, line}; }

const KCPProperty kVni{1, std::string("\x00\x00\x13\x89", 4)};
const KCPProperty kVni7{1, std::string("\x00\x00\x00\x07", 4)};
const KCPProperty kBlocked{101, std::string("true", 5)};
const KCPProperty kOpen{101, std::string("false", 6)};
const KCPProperty kLong{900, std::string(40, 'b') + '\0'};

// The ports of the state text: from the first port to the switches.
std::string PortsOf(const std::string& state) {
  const size_t from = state.find("\nport ");
  if (from == std::string::npos) return {};
  return state.substr(from + 1, state.find("\nswitch ", from) - from);
}

// What a port holds after properties come and go: a value that went leaves nothing for the
// next one of its type, and a port that went comes back empty.
TEST(QvsModulePorts, APropertyOrPortThatWentLeavesNothingBehind) {
  const std::string whole(15000, 'a');
  const struct {
    const char* what;
    std::vector<PortStep> steps;
    std::string ports;
  } kCases[] = {
      {"a full sync drops the types it leaves out; one set again holds its new value",
       {Entity(kcp::kOpUpdate, "vif-1", {kVni, kOpen}), Entity(kcp::kOpFullSync, "vif-1", {kBlocked}),
        Entity(kcp::kOpUpdate, "vif-1", {kVni7})},
       "port vif-1\n  1: vni 7\n  101: block \"true\"\n"},
      {"a deleted value, set again shorter, is only the new value",
       {Entity(kcp::kOpUpdate, "vif-1", {kLong, kVni}), Entity(kcp::kOpDelete, "vif-1", {kLong}),
        Entity(kcp::kOpUpdate, "vif-1", {{900, std::string("x", 2)}})},
       "port vif-1\n  1: vni 5001\n  900: \"x\"\n"},
      {"a delete that empties a port removes it",
       {Entity(kcp::kOpUpdate, "vif-2", {kVni}), Entity(kcp::kOpUpdate, "vif-1", {kOpen}),
        Entity(kcp::kOpDelete, "vif-2", {kVni})},
       "port vif-1\n  101: block \"false\"\n"},
      {"a port the port list leaves out goes and comes back with what is written then",
       {Entity(kcp::kOpUpdate, "vif-1", {kVni, kOpen}), Entity(kcp::kOpUpdate, "vif-2", {kVni}), PortList("vif-2"),
        Entity(kcp::kOpUpdate, "vif-1", {kBlocked})},
       "port vif-1\n  101: block \"true\"\nport vif-2\n  1: vni 5001\n"},
      {"a VIF disconnected and held again has an empty port, named in order by either name",
       {Entity(kcp::kOpUpdate, "1234", {kVni, kOpen}), Entity(kcp::kOpUpdate, "vif-2", {kOpen}),
        Setting("disconnect vif-1"), Setting("vif vif-1 1234 hs-1"), Entity(kcp::kOpUpdate, "1234", {kBlocked})},
       "port 1234\n  101: block \"true\"\nport vif-2\n  101: block \"false\"\n"},
      {"a full sync of a value in pieces restates the port once",
       {Entity(kcp::kOpUpdate, "vif-1", {kVni}), Entity(kcp::kOpFullSync, "vif-1", {{900, whole + '\0'}})},
       "port vif-1\n  900: \"" + whole + "\"\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto module = xal::dpsim::QvsModule::Create("vif vif-1 1234 hs-1,vif vif-2 1235 hs-1", &error);
    ASSERT_TRUE(module) << error;
    RecordingPort port("cfg");
    module->OnConnect(port);
    Collect out;
    KCPMsgConvertor enc(&out);
    for (const PortStep& step : c.steps) {
      out.msgs.clear();
      if (step.kind == PortStep::kSetting) {
        ASSERT_TRUE(module->Configure(step.setting, &error)) << error;
        continue;
      }
      if (step.kind == PortStep::kPortList) {
        ASSERT_TRUE(enc.SendPortListFullSync({}, {step.id}, {}));
      } else {
        QVSEntityUpdate u;
        u.op = step.op;
        u.entities[step.id].props = step.props;
        ASSERT_TRUE(enc.SendQVSEntityUpdate(u));
      }
      for (const Bytes& m : out.msgs) module->OnMessage(port, m);
    }
    EXPECT_EQ(PortsOf(static_cast<xal::dpsim::QvsModule&>(*module).StateText()), c.ports);
  }
}

}  // namespace
}  // namespace Havlo::test
