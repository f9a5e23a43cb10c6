// The service-insertion module: its reports, sent now or at the next connection, its settings
// and its dump text.
#include <gtest/gtest.h>

#include "tests/support/dpsim/RecordingPort.h"
#include "tools/dpsim/Hex.h"
#include "tools/dpsim/SiModule.h"

namespace {

using Havlo::test::RecordingPort;
using xal::dpsim::Bytes;
using xal::dpsim::SiModule;

Bytes H(const std::string& hex) { return *xal::dpsim::ParseHex(hex); }

// Follows one module through its connection states. The report given to Create and the one
// configured before OnConnect are both held, then sent in the order they were given; the third
// goes out at once because the port is connected.
TEST(SiModuleTest, ReportsGoNowOrAtTheNextConnection) {
  std::string error;
  auto module = SiModule::Create("report up vif-a", &error);
  ASSERT_TRUE(module) << error;
  RecordingPort port("xal_pelq_si_pyxlink");
  ASSERT_TRUE(module->Configure("report down vif-b", &error)) << error;
  module->OnConnect(port);
  ASSERT_TRUE(module->Configure("report delete vif-c", &error)) << error;
  // Length 0x0a is 10: four header bytes, the five characters of "vif-a" and a closing zero. The
  // word picks the type: up is 3, down is 2, delete is 4.
  const std::vector<Bytes> expected{H("00 03 00 0a 76 69 66 2d 61 00"), H("00 02 00 0a 76 69 66 2d 62 00"),
                                    H("00 04 00 0a 76 69 66 2d 63 00")};
  EXPECT_EQ(port.sent, expected);
  module->OnDisconnect(port);
  ASSERT_TRUE(module->Configure("report up vif-d", &error));
  EXPECT_EQ(port.sent.size(), 3u);  // held for the next connection
}

TEST(SiModuleTest, SettingsAndDumpText) {
  std::string error;
  auto module = SiModule::Create("", &error);
  ASSERT_TRUE(module) << error;
  // "report up " with a trailing space has an empty name and is refused like the form with no name
  // at all.
  for (const char* bad : {"report", "report up", "report sideways vif-a", "emit 3 00", "report up " }) {
    EXPECT_FALSE(module->Configure(bad, &error)) << bad;
    EXPECT_NE(error.find("si: expected"), std::string::npos);
  }
  // Create checks its options too: a bad report yields no module.
  EXPECT_FALSE(SiModule::Create("report left vif", &error));
  const struct {
    Bytes msg;
    const char* text;
  } cases[] = {
      {H("00 03 00 09 76 69 66 2d 61"), "endpoint up vif vif-a"},
      {H("00 02 00 0a 76 69 66 2d 62 00"), "endpoint down vif vif-b"},
      {H("00 04 00 06 76 00"), "endpoint deleted vif v"},
      {H("00 07 00 04"), "type 7 length 4"},
      {H("00 03"), "short message"},
  };
  for (const auto& c : cases) EXPECT_EQ(module->Describe(c.msg), c.text);
}

}  // namespace
