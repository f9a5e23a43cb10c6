// Initialisation of the firewall library on first use: once per process, with the logger
// bridge registered first; a device that cannot be opened is reported and not retried.
#include <gtest/gtest.h>

#include "dfw/DfwLibrary.h"
#include "platform/pelqfw/PelqDevice.h"
#include "runtime/Paths.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

TEST(DfwLibraryInitTest, AFailedInitialisationIsReportedOnceAndNotRetried) {
  test::LogCapture logs;
  PelqFirewall::FwDevice::Instance().SetPresent(false);
  EXPECT_EQ(DfwLibrary::GetHandle(), 0u);
  const auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("dfw: Register pelqfw library logger\n"), std::string::npos);
  EXPECT_NE(lines[1].find("dfw: Initializing pelq library\n"), std::string::npos);
  // Through the bridge, naming the device under XAL_ROOT.
  EXPECT_NE(lines[2].find("pelqfw: cannot open " + RootedPath("/dev/xal-pelq") + ":"), std::string::npos) << lines[2];
  EXPECT_TRUE(logs.HasTag("errorCode:DFWERR_INIT_IO_FAILED",
                          "dfw: Failed to initialize pelq library: firewall device not available\n"));
  PelqFirewall::FwDevice::Instance().SetPresent(true);
  EXPECT_EQ(DfwLibrary::GetHandle(), 0u);  // the holder stays as it was made
  EXPECT_EQ(logs.Lines().size(), 4u);
}

}  // namespace
}  // namespace Havlo
