// The NTP readiness monitor: what the check script's output means, its failures and time-out,
// the loop's reports to the firewall app and Stop ending its minute wait.
#include <gtest/gtest.h>

#include "platform/hkf/HkfApi.h"
#include "tests/dfw_app/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/dfw/DfwNtpConfigTestPeer.h"
#include "tests/support/runtime_loops/HostScripts.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

using xal::cairndb::testing::CairnDbTestServer;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

class DfwNtpMonitorTest : public test::DfwAppFixture {
 protected:
  // Writes the check script under the test's temporary root, so each test decides what the monitor
  // gets to read.
  void Script(const std::string& body) { test::WriteScript(root_, DfwNtpConfig::kScript, body); }
  test::TempRoot root_;
};

TEST_F(DfwNtpMonitorTest, TheScriptsOutput) {
  struct Case {
    const char* name;
    const char* body;  // nullptr: no script
    bool up;
    const char* log;
  };
  // Three outcomes are told apart: a first character of 1 means ready, a valid 0 means not
  // working, and anything else is invalid output. Five bytes are already too many and count as a
  // failed run, just like a missing script.
  const Case cases[] = {
      {"one and a newline", "printf '1\\n'", true, nullptr},
      {"ten: only the first character counts", "printf 10", true, nullptr},
      {"zero", "printf 0", false, "dfw: ntp is not cofigured/working\n"},
      {"a letter", "printf x", false, "dfw: Invalid ntp config command output x err:22\n"},
      {"no output", "true", false, "dfw: Invalid ntp config command output  err:22\n"},
      {"a control character is escaped", "printf '\\033'", false, "dfw: Invalid ntp config command output \\033 err:"},
      {"five bytes", "printf 12345", false, "dfw: failed to run the ntp config command\n"},
      {"no script", nullptr, false, "dfw: failed to run the ntp config command\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the "no script" row would run the script of the row before. Removing a file
    // that does not exist is not an error, which the first row relies on.
    std::filesystem::remove(root_.Under(DfwNtpConfig::kScript));
    if (c.body != nullptr) Script(c.body);
    logs_.Clear();
    EXPECT_EQ(DfwMainImplTestPeer(*app_).Ntp().CheckNtpConfig(), c.up);
    if (c.log != nullptr) {
      EXPECT_TRUE(logs_.Contains(c.log));
    }
    if (std::string(c.name) == "a letter") {
      EXPECT_TRUE(logs_.HasTag("errorCode:LCP01163", c.log));
    }
  }
}

TEST(Str2Uint, WholeUnsignedTextsOnly) {
  struct Case {
    const char* text;
    int base;
    int result;
    uint32_t value;
    int error;
  };
  // The whole text must be digits of the base. The strtoul family would accept a sign or leading
  // blanks, so these rows pin the stricter rule. 4294967295 is the largest value that fits; one
  // more gives ERANGE rather than EINVAL.
  const Case cases[] = {
      {"0", 10, 1, 0, 0},          {"7", 10, 1, 7, 0},           {"4294967295", 10, 1, 4294967295u, 0},
      {"ff", 16, 1, 255, 0},       {"4294967296", 10, 0, 0, ERANGE}, {"-1", 10, 0, 0, EINVAL},
      {"+1", 10, 0, 0, EINVAL},    {" 1", 10, 0, 0, EINVAL},     {"1 ", 10, 0, 0, EINVAL},
      {"x", 10, 0, 0, EINVAL},     {"", 10, 0, 0, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t value = 0;
    // Library calls do not reset errno on success, so it is cleared here to keep one row's error
    // out of the next.
    errno = 0;
    EXPECT_EQ(Str2Uint(c.text, c.base, &value), c.result);
    EXPECT_EQ(value, c.value);
    // errno means something only after a failure, so rows that succeed do not check it.
    if (c.result == 0) {
      EXPECT_EQ(errno, c.error);
    }
  }
}

TEST_F(DfwNtpMonitorTest, AHangingScriptIsCutAtItsTimeOut) {
  Script("sleep 30");
  // Far below the script's 30 seconds, so only the time-out can end the run this early. The record
  // is that of a failed run, not of empty output.
  DfwNtpConfigTestPeer(DfwMainImplTestPeer(*app_).Ntp()).SetScriptTimeout(std::chrono::milliseconds(200));
  EXPECT_FALSE(DfwMainImplTestPeer(*app_).Ntp().CheckNtpConfig());
  EXPECT_TRUE(logs_.Contains("dfw: failed to run the ntp config command\n"));
}

// Mended: the bound is that of the whole run: a script that trickles a byte at a time, each
// well within the bound of one read, is cut off (killed) once the bound has passed since its
// start. The script would end by itself after about two seconds.
TEST_F(DfwNtpMonitorTest, ATricklingScriptIsCutAtTheBoundOfTheWholeRun) {
  Script("i=0; while [ $i -lt 40 ]; do printf 1; sleep 0.05; i=$((i+1)); done");
  DfwNtpConfigTestPeer(DfwMainImplTestPeer(*app_).Ntp()).SetScriptTimeout(std::chrono::milliseconds(300));
  EXPECT_FALSE(DfwMainImplTestPeer(*app_).Ntp().CheckNtpConfig());
  // Output of five bytes also ends in the failure record below, and at one byte every 0.05 s this
  // script has written about that much by 300 ms. This record is what shows that the script was
  // killed.
  EXPECT_TRUE(logs_.Contains("Killed command " + root_.Under(DfwNtpConfig::kScript)));
  EXPECT_TRUE(logs_.Contains("dfw: failed to run the ntp config command\n"));
}

TEST_F(DfwNtpMonitorTest, TheLoopReportsEachCheckAndStopEndsItsWait) {
  Script("printf 1");
  EXPECT_FALSE(app_->IsNtpReady());
  // Starts the monitor alone; the app's own loop is not needed for the report to reach IsNtpReady.
  DfwMainImplTestPeer(*app_).Ntp().Start();
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return app_->IsNtpReady(); }));
  // The loop now waits a minute; Stop ends the wait.
  DfwMainImplTestPeer(*app_).Ntp().Stop();
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app_).Ntp().LoopActive(); }));
  EXPECT_TRUE(logs_.Contains("dfw: Exiting from Ntp query loop\n"));
}

TEST_F(DfwNtpMonitorTest, EveryMinuteAnAnswerAndSkippingTheCheckMakesNtpReady) {
  Script("printf 0");
  // Shrinks the wait between two checks to 1 ms, so that three answers arrive quickly.
  DfwNtpConfigTestPeer(DfwMainImplTestPeer(*app_).Ntp()).SetMinute(std::chrono::milliseconds(1));
  DfwMainImplTestPeer(*app_).Ntp().Start();
  // At least three, since the loop keeps checking while the test polls.
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return logs_.Count("dfw: ntp is not cofigured/working\n") >= 3; }));
  EXPECT_FALSE(app_->IsNtpReady());
  boost::property_tree::ptree config;
  config.put("default.skip_ntp_check", true);
  (void)app_->ApplySettings(config);
  // The script still prints 0 and the monitor has not been stopped, so this readiness comes from
  // the setting and not from a check.
  EXPECT_TRUE(app_->IsNtpReady());
  DfwMainImplTestPeer(*app_).Ntp().Stop();
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !DfwMainImplTestPeer(*app_).Ntp().LoopActive(); }));
}

}  // namespace
}  // namespace Havlo
