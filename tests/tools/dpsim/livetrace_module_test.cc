// The simulator's live-trace module: the creates and deletes it records, the captures and
// barrier it answers a capturing create with (whole or in fragments), its settings, and its
// reading of malformed messages within their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/support/dpsim/RecordingPort.h"
#include "tools/dpsim/Hex.h"
#include "tools/dpsim/LivetraceModule.h"

namespace Havlo::test {
namespace {

using xal::dpsim::Bytes;
using xal::dpsim::LivetraceModule;
using xal::dpsim::ParseHex;
using xal::dpsim::ToHex;

class FakePort : public RecordingPort {
 public:
  FakePort() : RecordingPort("livetrace_xalt_pyxlink") {}
};

uint64_t NowMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The time stamp of a captured packet's message (bytes 18 to 25, big-endian).
uint64_t Stamp(const Bytes& capture) {
  uint64_t t = 0;
  for (size_t i = 18; i < 26 && i < capture.size(); ++i) t = t << 8 | capture[i];
  return t;
}

// A create for session 9, direction 2, with a count block and, when asked, a capture block.
Bytes Create(bool capture) {
  std::string hex =
      "00 01 00 00 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 58 03 02 00 01 00 05 00";
  if (capture) hex += " 00 03 00 07 00 0a 01";
  Bytes m = *ParseHex(hex);
  m[3] = static_cast<uint8_t>(m.size());
  return m;
}

TEST(LivetraceModule, RecordsCreatesAndDeletesAndAnswersCapturingCreates) {
  std::string error;
  auto m = LivetraceModule::Create("captures 2 5", &error);
  ASSERT_TRUE(m) << error;
  auto& module = static_cast<LivetraceModule&>(*m);
  FakePort port;
  module.OnConnect(port);
  module.OnMessage(port, Create(false));
  EXPECT_TRUE(port.sent.empty()) << "a create without a capture block is not answered";
  const uint64_t before = NowMicros();
  module.OnMessage(port, Create(true));
  const uint64_t after = NowMicros();
  ASSERT_EQ(port.sent.size(), 3u);
  // Each packet carries the time it was captured (microseconds since 1970), in capture order.
  const uint64_t first = Stamp(port.sent[0]);
  EXPECT_GE(first, before);
  EXPECT_LE(first, after);
  EXPECT_EQ(Stamp(port.sent[1]), first + 1);
  Bytes unstamped = port.sent[0];
  std::fill(unstamped.begin() + 18, unstamped.begin() + 26, 0);
  EXPECT_EQ(ToHex(unstamped),
            "00 16 00 2a 00 00 00 00 00 00 00 09 00 00 00 01 01 00 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 00 00"
            " 00 00 00 01 02 03 04");
  EXPECT_EQ(ToHex(port.sent[2]), "00 0b 00 0e 00 00 00 00 00 00 00 09 02 00");
  module.OnMessage(port, *ParseHex("00 02 00 0d 00 00 00 00 00 00 00 09 03"));
  module.OnMessage(port, *ParseHex("00 02 00 05 01"));
  module.OnMessage(port, *ParseHex("00 01"));
  const std::string zeros = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  EXPECT_EQ(module.StateText(),
            "creates 2\ndeletes 2\n"
            "create session 9 slot 3 direction 2 timeout 600 port " + zeros + " switch " + zeros + " blocks 1:[00]\n"
            "create session 9 slot 3 direction 2 timeout 600 port " + zeros + " switch " + zeros +
                " blocks 1:[00] 3:[00 0a 01]\n"
            "delete session 9 slot 3\n"
            "delete of length 5\n");
  EXPECT_EQ(module.Describe(*ParseHex("00 01 00 30")), "short create, length 4");
  EXPECT_EQ(module.Describe(*ParseHex("00 32 00 0c 05 00 00 16 00 00 00 00")), "fragment, length 12");
}

// A create that asks for datapath statistics (block type 5) is answered by a barrier whose
// datapathStatsEnabled flag (its byte 13) is set, after the captures when it captures too; no
// other barrier has it.
TEST(LivetraceModule, ACreateWithADatapathStatisticsBlockGetsABarrierThatAsksForThem) {
  const std::string count = " 00 01 00 05 00", capture = " 00 03 00 07 00 0a 01", stats = " 00 05 00 07 00 00 00";
  struct Case {
    const char* name;
    std::string blocks;
    const char* setting;
    size_t captures;
    const char* barrier;  // "" when none is sent
  };
  const Case cases[] = {
      {"statistics only", count + stats, "", 0, "00 0b 00 0e 00 00 00 00 00 00 00 09 02 01"},
      {"statistics with captures", count + capture + stats, "captures 2 5", 2,
       "00 0b 00 0e 00 00 00 00 00 00 00 09 02 01"},
      {"captures only", count + capture, "captures 1 5", 1, "00 0b 00 0e 00 00 00 00 00 00 00 09 02 00"},
      {"a capture block without captures set", count + capture, "", 0, ""},
      {"count only", count, "captures 1 5", 0, ""},
  };
  const std::string fixed =
      "00 01 00 00 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 58 03 02";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto m = LivetraceModule::Create(c.setting, &error);
    ASSERT_TRUE(m) << error;
    FakePort port;
    m->OnConnect(port);
    Bytes create = *ParseHex(fixed + c.blocks);
    create[3] = static_cast<uint8_t>(create.size());
    m->OnMessage(port, create);
    if (*c.barrier == '\0') {
      EXPECT_TRUE(port.sent.empty());
      continue;
    }
    ASSERT_EQ(port.sent.size(), c.captures + 1);
    EXPECT_EQ(ToHex(port.sent.back()), c.barrier);
  }
}

// The captured packets carry the frame they were given, cut or padded to the capture length (its
// own length for 0), whole or in fragments.
TEST(LivetraceModule, CapturesCarryTheFrameGiven) {
  struct Case {
    const char* setting;
    const char* packet;  // the packet bytes of the first capture
  };
  const Case cases[] = {
      {"captures 1 0 frame 0a 0b 0c 0d 0e 0f", "0a 0b 0c 0d 0e 0f"},
      {"captures 1 4 frame 0a0b0c0d0e0f", "0a 0b 0c 0d"},
      {"captures 1 4 frame 0a 0b", "0a 0b 00 00"},
      {"captures 1 0 fragment 100 frame 0a 0b 0c", "0a 0b 0c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string error;
    auto m = LivetraceModule::Create(c.setting, &error);
    ASSERT_TRUE(m) << error;
    FakePort port;
    m->OnConnect(port);
    m->OnMessage(port, Create(true));
    ASSERT_EQ(port.sent.size(), 2u);
    const Bytes expected = *ParseHex(c.packet);
    const Bytes& capture = port.sent[0];  // the packet ends the capture, and the one fragment of it
    ASSERT_GE(capture.size(), expected.size());
    EXPECT_EQ(ToHex(Bytes(capture.end() - static_cast<long>(expected.size()), capture.end())), c.packet);
  }
}

TEST(LivetraceModule, FragmentsCarryTheBodyInOrder) {
  const Bytes capture = LivetraceModule::Capture(9, 1, false, 0, Bytes(17, 0xaa));  // body of 50
  const auto pieces = LivetraceModule::Fragments(5, capture, 20);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(ToHex(Bytes(pieces[0].begin(), pieces[0].begin() + 12)), "00 32 00 20 05 00 00 16 00 00 00 1e");
  EXPECT_EQ(ToHex(Bytes(pieces[1].begin(), pieces[1].begin() + 12)), "00 32 00 20 05 01 00 16 00 00 00 0a");
  EXPECT_EQ(ToHex(Bytes(pieces[2].begin(), pieces[2].begin() + 12)), "00 32 00 16 05 01 00 16 00 00 00 00");
  Bytes body;
  for (const auto& p : pieces) body.insert(body.end(), p.begin() + 12, p.end());
  EXPECT_EQ(body, Bytes(capture.begin() + 4, capture.end()));
}

TEST(LivetraceModule, SettingsThatAreNotUnderstoodAreRefused) {
  const char* const bad[] = {"emit", "emit 70000 00", "emit 10 zz", "captures", "captures 2",
                             "captures 1 70000", "captures 1 60 fragment", "captures 1 60 pieces 10", "captures 1 60 frame",
                             "captures 1 60 frame zz", "captures 1 60 fragment 10 frame", "colour blue"};
  for (const char* line : bad) {
    std::string error;
    EXPECT_FALSE(LivetraceModule::Create(line, &error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
  std::string error;
  auto m = LivetraceModule::Create("emit 11 00 00 00 00 00 00 00 01 00 00", &error);
  ASSERT_TRUE(m) << error;
  FakePort port;
  m->OnConnect(port);
  ASSERT_EQ(port.sent.size(), 1u) << "an emit before the connection waits for it";
  EXPECT_EQ(ToHex(port.sent[0]), "00 0b 00 0e 00 00 00 00 00 00 00 01 00 00");
  EXPECT_TRUE(LivetraceModule::Create("captures 1 70000 fragment 4000", &error)) << error;
}

}  // namespace
}  // namespace Havlo::test
