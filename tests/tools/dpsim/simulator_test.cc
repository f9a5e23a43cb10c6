// The datapath simulator core: framing and records, scripts, module handlers by name, and
// the kernel switch module's answers.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/xallog/ThreadAnnotations.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/dpsim/RawClient.h"
#include "tools/dpsim/KcpKernelMessages.h"
#include "tools/dpsim/Module.h"
#include "tools/dpsim/Simulator.h"

namespace xal::dpsim {
namespace {

using namespace std::chrono_literals;
using Havlo::test::H;
using Havlo::test::RawClient;

class SimulatorTest : public ::testing::Test {
 protected:
  // The callback sorts what it gets by whether the record has bytes: one without bytes is a
  // channel event and is stored with its channel name, one with bytes is a message and only its
  // text is kept. The test body reads the same vectors, so both sides take mu.
  void SetUp() override {
    sim.SetRecordCallback([this](const Record& r, const std::string& text) {
      xal::LockGuard lock(mu);
      if (r.bytes.empty()) events.push_back(r.channel + ": " + text);
      else described.push_back(text);
    });
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
  }
  // A failed ASSERT in this helper returns from the helper only, so the test that called it goes
  // on, with the failure recorded.
  void Serve(const std::string& name, const std::string& module = "raw", const std::string& options = "") {
    std::string error;
    ASSERT_TRUE(sim.AddChannel({name, module, options}, &error)) << error;
  }
  std::vector<Bytes> From(const std::string& ch) {
    std::vector<Bytes> out;
    for (const auto& r : sim.Records(ch, Direction::kFromAgent)) out.push_back(r.bytes);
    return out;
  }
  // Counts records of both directions and is content with more than n, so a test that needs an
  // exact number has to check it afterwards.
  bool WaitRecords(size_t n) {
    return sim.WaitFor([n](const std::vector<Record>& rs) { return rs.size() >= n; }, 10s);
  }
  // Polls until the exact text turns up or ten seconds have passed. The inner block releases mu
  // before the sleep; holding it there would keep the callback from adding the event being waited
  // for.
  bool WaitEvent(const std::string& text) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      {
        xal::LockGuard lock(mu);
        if (std::find(events.begin(), events.end(), text) != events.end()) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  Havlo::test::TempRoot root;
  xal::Mutex mu;
  std::vector<std::string> events XAL_GUARDED_BY(mu);
  std::vector<std::string> described XAL_GUARDED_BY(mu);
  Simulator sim;  // stops before what its callback writes to goes
};

TEST_F(SimulatorTest, FramesMessagesHoweverTheBytesArriveAndRecordsBothWays) {
  Serve("ch");
  RawClient c("ch");
  ASSERT_TRUE(c.Connected());
  ASSERT_TRUE(sim.WaitForConnection("ch", 1, 10s));
  const Bytes a = H("00 02 00 06 aa bb");
  const Bytes b = H("00 04 00 08 00 01 00 04");
  // Bytes 2 and 3 hold the length of the whole message, header included: 00 06 means four header
  // bytes and two more. Until the sixth byte is in there is no complete message to record.
  for (uint8_t byte : a) ASSERT_TRUE(c.Write({byte}));  // one byte at a time
  ASSERT_TRUE(c.Write(Havlo::test::Cat({b, b})));        // two messages in one write
  ASSERT_TRUE(WaitRecords(3));
  EXPECT_EQ(From("ch"), (std::vector<Bytes>{a, b, b}));

  const Bytes answer = H("00 03 00 05 02");
  ASSERT_TRUE(sim.Inject("ch", answer));
  EXPECT_EQ(c.ReadFrame(), answer);
  const auto all = sim.Records();
  // Three messages from the client and one injected make four, the injected one last.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].direction, Direction::kToAgent);
  // Neighbouring records may carry the same time, so the check allows equality.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].time, all[i].time);
  EXPECT_FALSE(sim.Inject("other", answer));
  ASSERT_TRUE(sim.InjectAll("ch", {a, answer}));
  EXPECT_EQ(c.ReadFrame(), a);
  EXPECT_EQ(c.ReadFrame(), answer);
}

TEST_F(SimulatorTest, AFrameShorterThanItsHeaderClosesTheConnection) {
  Serve("ch");
  RawClient c("ch");
  ASSERT_TRUE(sim.WaitForConnection("ch", 1, 10s));
  // Length 3 is less than the four header bytes, so no next message could be located in the
  // stream. The connection ends, and the frame shows up as an event and not as a record.
  ASSERT_TRUE(c.Write(H("00 02 00 03 00")));
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(sim.Records().empty());
  EXPECT_TRUE(WaitEvent("ch: malformed frame: length 3"));
  EXPECT_FALSE(sim.Connected("ch"));
}

TEST_F(SimulatorTest, ANewConnectionReplacesTheOldAndDisconnectEndsIt) {
  Serve("ch");
  RawClient first("ch");
  ASSERT_TRUE(sim.WaitForConnection("ch", 1, 10s));
  RawClient second("ch");
  // The count covers connections made so far, not those open now: the second one closes the first,
  // yet 2 is reached.
  ASSERT_TRUE(sim.WaitForConnection("ch", 2, 10s));
  EXPECT_TRUE(first.WaitClosed());
  ASSERT_TRUE(sim.Disconnect("ch"));
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_FALSE(sim.Connected("ch"));
  EXPECT_FALSE(sim.Disconnect("ch"));
}

TEST_F(SimulatorTest, ChannelsComeAndGoWithTheirEndpoints) {
  Serve("ch");
  const std::string path = pyxlink::ChannelPath("ch");
  EXPECT_TRUE(std::filesystem::exists(path));
  std::string error;
  EXPECT_FALSE(sim.AddChannel({"ch", "raw", ""}, &error));
  EXPECT_EQ(error, "channel already served: ch");
  EXPECT_FALSE(sim.AddChannel({"x", "nosuch", ""}, &error));
  EXPECT_EQ(error, "unknown module: nosuch");
  // The options reach the module's own factory, and its error text comes back through AddChannel
  // unchanged.
  EXPECT_FALSE(sim.AddChannel({"y", "kcp", "status=maybe"}, &error));
  EXPECT_EQ(error, "kcp: unknown setting: status=maybe");
  sim.RemoveChannel("ch");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(RawClient("ch").Connected());
}

TEST_F(SimulatorTest, ScriptsAnswerConnectionsAndMessagesAndDisconnect) {
  std::string error;
  auto script = ParseScript(
      "ch connect send 00 01 00 0a 00 01 00 06 28 00\n"
      "ch message 2/3 +20 send 00 03 00 05 01\n"
      "once ch message 4 disconnect\n",
      &error);
  ASSERT_TRUE(script) << error;
  // The script is set before the channel is served, so its connect rule is in place for the very
  // first connection.
  sim.SetScript(*script);
  Serve("ch");
  {
    RawClient c("ch");
    EXPECT_EQ(c.ReadFrame(), H("00 01 00 0a 00 01 00 06 28 00"));
    ASSERT_TRUE(c.Write(H("00 02 00 09 00 00 05 00 04")));  // another data type: no answer
    ASSERT_TRUE(c.Write(H("00 02 00 09 00 00 03 00 04")));
    EXPECT_EQ(c.ReadFrame(), H("00 03 00 05 01"));
    ASSERT_TRUE(c.Write(H("00 04 00 08 00 01 00 04")));
    EXPECT_TRUE(c.WaitClosed());
  }
  RawClient again("ch");
  EXPECT_EQ(again.ReadFrame(), H("00 01 00 0a 00 01 00 06 28 00"));
  // Were the "once" rule to fire again, the connection would close here and the answer to the next
  // message could not be read. A rule thus stays used up across connections of the channel.
  ASSERT_TRUE(again.Write(H("00 04 00 08 00 01 00 04")));  // "once": no second disconnect
  ASSERT_TRUE(again.Write(H("00 02 00 09 00 00 03 00 04")));
  EXPECT_EQ(again.ReadFrame(), H("00 03 00 05 01"));
}

// Modules are found by name; a test may add its own without touching the simulator.
class EchoModule : public Module {
 public:
  void OnMessage(ChannelPort& port, const Bytes& msg) override { port.Send(msg); }
  std::string Describe(const Bytes& msg) const override { return "echo " + std::to_string(msg.size()); }
};

TEST_F(SimulatorTest, ModulesRegisteredByNameHandleTheirChannels) {
  // The factory is given the channel's options and an error string; this module needs neither.
  // Registration has to come before Serve, which looks the name up.
  ModuleRegistry::Register("echo", [](const std::string&, std::string*) { return std::make_unique<EchoModule>(); });
  Serve("e", "echo");
  RawClient c("e");
  const Bytes m = H("00 07 00 05 01");
  ASSERT_TRUE(c.Write(m));
  EXPECT_EQ(c.ReadFrame(), m);
  ASSERT_TRUE(WaitRecords(2));
  xal::LockGuard lock(mu);
  // The message and its echo are separate records, each described by the module, hence the same
  // text twice.
  EXPECT_EQ(described, (std::vector<std::string>{"echo 5", "echo 5"}));
}

// A module that answers a message with many frames made in one go, far more than the socket
// holds: each carries its number.
class BurstModule : public Module {
 public:
  // 40000 frames of 64 bytes are 2,560,000 bytes, all handed over within one OnMessage call before
  // the client reads on.
  static constexpr uint32_t kFrames = 40000;
  static constexpr size_t kSize = 64;
  void OnMessage(ChannelPort& port, const Bytes& /*msg*/) override {
    for (uint32_t i = 0; i < kFrames; ++i) {
      Bytes frame(kSize, 0xab);
      frame[0] = 0x00;
      frame[1] = 0x07;
      frame[2] = 0x00;
      // Only the low length byte is set from kSize, so it must stay below 256. It must also exceed
      // 8, since bytes 4 to 7 hold the number and the test expects filler in the last byte.
      frame[3] = static_cast<uint8_t>(kSize);
      // Writes the number with its high byte first: frame 0x1234 gets 00 00 12 34.
      for (int b = 0; b < 4; ++b) frame[4 + b] = static_cast<uint8_t>(i >> (24 - 8 * b));
      port.Send(std::move(frame));
    }
  }
  std::string Describe(const Bytes&) const override { return {}; }
};

TEST_F(SimulatorTest, AModulesLongRunOfFramesArrivesWholeAndInOrder) {
  ModuleRegistry::Register("burst", [](const std::string&, std::string*) { return std::make_unique<BurstModule>(); });
  sim.SetKeepRecords(false);
  Serve("b", "burst");
  RawClient c("b");
  ASSERT_TRUE(c.Write(H("00 07 00 05 01")));
  for (uint32_t i = 0; i < BurstModule::kFrames; ++i) {
    const auto frame = c.ReadFrame();
    ASSERT_TRUE(frame.has_value()) << "frame " << i;
    ASSERT_EQ(frame->size(), BurstModule::kSize) << "frame " << i;
    const Bytes& f = *frame;
    // Rebuilds the number from bytes 4 to 7. Comparing it with i catches a lost, repeated or
    // swapped frame at the first place it occurs.
    ASSERT_EQ(uint32_t{f[4]} << 24 | uint32_t{f[5]} << 16 | uint32_t{f[6]} << 8 | f[7], i);
    ASSERT_EQ(f[BurstModule::kSize - 1], 0xab) << "frame " << i;
  }
}

// A streaming program keeps no records and asks for no text: the callback still sees every
// message and event, the messages with empty text.
TEST_F(SimulatorTest, StreamingWithoutTextOrKeptRecordsStillReportsEveryMessage) {
  ModuleRegistry::Register("echo", [](const std::string&, std::string*) { return std::make_unique<EchoModule>(); });
  std::vector<size_t> sizes;
  // Replaces the callback from SetUp before any channel is served, so no message reaches the old
  // one. The final false turns the message texts off.
  sim.SetRecordCallback(
      [this, &sizes](const Record& r, const std::string& text) {
        xal::LockGuard lock(mu);
        if (r.bytes.empty()) {
          events.push_back(r.channel + ": " + text);
        } else {
          described.push_back(text);
          sizes.push_back(r.bytes.size());
        }
      },
      false);
  sim.SetKeepRecords(false);
  Serve("e", "echo");
  RawClient c("e");
  ASSERT_TRUE(c.Write(H("00 07 00 05 01 00 07 00 06 01 02")));
  EXPECT_EQ(c.ReadFrame(), H("00 07 00 05 01"));
  EXPECT_EQ(c.ReadFrame(), H("00 07 00 06 01 02"));
  ASSERT_TRUE(c.Write(H("00 02 00 03 00")));  // malformed: the event keeps its text
  // With no records kept, WaitRecords could not reach its count, so the test waits for an event
  // instead.
  EXPECT_TRUE(WaitEvent("e: malformed frame: length 3"));
  EXPECT_TRUE(sim.Records().empty());
  xal::LockGuard lock(mu);
  EXPECT_EQ(described, (std::vector<std::string>(4, "")));
  // Each message is reported before its echo, and the first pair is done before the second message
  // is handled: 5 in, 5 out, 6 in, 6 out.
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 5, 6, 6}));
}

TEST_F(SimulatorTest, KcpModuleAnswersSessionsAndStatusQueries) {
  std::string error;
  auto script = ParseScript("module cfg report 00 03 00 09 00 01 00 05 02\n", &error);
  ASSERT_TRUE(script) << error;
  sim.SetScript(*script);
  Serve("cfg", "kcp");
  RawClient c("cfg");
  ASSERT_TRUE(c.Write(kcp::SessionControl(1, 0x01020304, 10240)));
  // The session id 0x01020304 comes back in the answer. Two such frames follow one request,
  // differing in the byte before the id, 02 and then 03, and the report set by the script goes out
  // between them.
  EXPECT_EQ(c.ReadFrame(), H("00 05 00 0f 00 01 00 0b 02 01 02 03 04 00 00"));
  EXPECT_EQ(c.ReadFrame(), H("00 03 00 09 00 01 00 05 02"));
  EXPECT_EQ(c.ReadFrame(), H("00 05 00 0f 00 01 00 0b 03 01 02 03 04 00 00"));
  ASSERT_TRUE(c.Write(H("00 04 00 08 00 01 00 04")));
  EXPECT_EQ(c.ReadFrame(), H("00 03 00 09 00 01 00 05 02"));

  // The setting takes effect on the open connection: the same query now ends in 01 where it ended
  // in 02.
  ASSERT_TRUE(sim.ConfigureModule("cfg", "status outofsync", &error)) << error;
  ASSERT_TRUE(c.Write(H("00 04 00 08 00 01 00 04")));
  EXPECT_EQ(c.ReadFrame(), H("00 03 00 09 00 01 00 05 01"));

  ASSERT_TRUE(sim.ConfigureModule("cfg", "answer off", &error)) << error;
  ASSERT_TRUE(c.Write(kcp::SessionControl(1, 5, 10240)));  // recorded, not answered
  // Nine records: the first session message and its three frames make 4, two queries with one
  // answer each bring 8, and the unanswered session message is the ninth. The short read after it
  // would catch a late answer.
  ASSERT_TRUE(sim.WaitFor([](const std::vector<Record>& rs) { return rs.size() == 9; }, 10s));
  EXPECT_FALSE(c.ReadFrame(100ms).has_value());
  EXPECT_FALSE(sim.ConfigureModule("cfg", "report 00", &error));

  xal::LockGuard lock(mu);
  ASSERT_FALSE(described.empty());
  // The first text belongs to the client's session message, recorded ahead of its answers. The id
  // is printed in decimal: 0x01020304 is 16909060.
  EXPECT_EQ(described[0],
            "KCP Message\n\tVIF Session control: len = 11\n\tVIF Session control type: Session Open, sessionID: 16909060\n");
}

}  // namespace
}  // namespace xal::dpsim
