// The firewall library glue and text helpers: id and MAC texts, component names, the port
// descriptor of a filter, the per-filter settings, the packet-log limit request and the log
// bridge the library reports through.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "dfw/DfwLibrary.h"
#include "dfw/DfwText.h"
#include "platform/pelqfw/PelqDevice.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using PelqFirewall::FwCall;
using PelqFirewall::FwDevice;

// These tests check the thin layer between the firewall code and its library: text conversions,
// the port descriptor built from a filter record, the per-filter and packet-log calls, and the log
// callback. The calls end at one process-wide FwDevice, which records what it received and can be
// told to fail its next call. Results are read from that device, from return values and from
// captured log lines. Two separate log levels, the firewall's and the process's, decide which
// lines appear.
DfwKernelFilterRecord Filter(const std::string& name, const std::string& agent) {
  DfwKernelFilterRecord f;
  std::memset(&f, 0, sizeof f);
  // One byte less than the field is copied at most, so the zero fill above always leaves a
  // terminator. Longer names are cut.
  std::memcpy(f.filterName, name.data(), std::min(name.size(), sizeof f.filterName - 1));
  std::memcpy(f.agentName, agent.data(), std::min(agent.size(), sizeof f.agentName - 1));
  return f;
}

// The callback takes a va_list, so this variadic wrapper lets the tests call it the way printf is
// called.
void LibraryLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DfwLibraryLogCallback(level, format, args);
  va_end(args);
}

TEST(DfwTextTest, IdTextsAndTheirParsing) {
  EXPECT_EQ(DfwUuidToString(0, 1), "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(DfwUuidToString(0x0123456789abcdefull, 0xfedcba9876543210ull), "01234567-89ab-cdef-fedc-ba9876543210");
  // Parsing takes either letter case and ignores text after the 36th character, but needs the
  // dashes and the full length. On failure the output is left alone, which is why the failing rows
  // expect the 7, 7 it started with.
  struct Case {
    const char* text;
    bool ok;
    uint64_t hi, lo;
  } cases[] = {
      {"01234567-89ab-cdef-fedc-ba9876543210", true, 0x0123456789abcdefull, 0xfedcba9876543210ull},
      {"01234567-89AB-CDEF-FEDC-BA9876543210", true, 0x0123456789abcdefull, 0xfedcba9876543210ull},
      {"01234567-89ab-cdef-fedc-ba9876543210 and more", true, 0x0123456789abcdefull, 0xfedcba9876543210ull},
      {"0123456789abcdeffedcba9876543210", false, 7, 7},
      {"01234567-89ab-cdef-fedc-ba98765432", false, 7, 7},
      {"", false, 7, 7},
  };
  for (const Case& c : cases) {
    Uuid out(7, 7);
    EXPECT_EQ(DfwUuidFromText(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, Uuid(c.hi, c.lo)) << c.text;
    Uuid viaString(7, 7);
    DfwUuidFromString(c.text, &viaString);
    EXPECT_EQ(viaString, out) << c.text;
  }
  // A null text is refused before the output pointer is used, so both may be null.
  EXPECT_FALSE(DfwUuidFromText(nullptr, nullptr));
  const uint8_t mac[6] = {0xaa, 0x0b, 0xcc, 0x0d, 0xee, 0x01};
  EXPECT_EQ(DfwMacToString(mac), "aa:0b:cc:0d:ee:01");
}

TEST(DfwTextTest, ComponentTypesAndTheirNames) {
  // The match is exact: another letter case or a trailing space gives the OTHER type.
  struct Case {
    const char* agent;
    RuleComponentType type;
  } agents[] = {{"ostrad-sfw", RULE_COMPONENT_DFW},
                {"ostrad-si", RULE_COMPONENT_SI},
                {"ostrad-SFW", RULE_COMPONENT_OTHER},
                {"ostrad-sfw ", RULE_COMPONENT_OTHER},
                {"", RULE_COMPONENT_OTHER}};
  for (const Case& c : agents) EXPECT_EQ(DfwAgentNameToComponentType(c.agent), c.type) << c.agent;
  EXPECT_EQ(DfwAgentNameToComponentType(nullptr), RULE_COMPONENT_OTHER);
  // The two tables differ for the values 2 and 3: the short name is "invalid", while the agent
  // name falls back to "ostrad-sfw". An agent name therefore does not always lead back to the type
  // it came from.
  const char* names[] = {"dfw", "si", "invalid", "invalid"};
  const char* agentNames[] = {"ostrad-sfw", "ostrad-si", "ostrad-sfw", "ostrad-sfw"};
  for (uint32_t t = 0; t < 4; ++t) {
    EXPECT_STREQ(RuleComponentTypeToString(RuleComponentType(t)), names[t]);
    EXPECT_STREQ(RuleComponentTypeToAgentName(RuleComponentType(t)), agentNames[t]);
  }
  const CInvalidRuleException e(42, 1, 2);
  EXPECT_EQ(e.message, "invaid rule: 42");
  EXPECT_EQ(e.hi, 1u);
  EXPECT_EQ(e.lo, 2u);
}

class DfwLibraryGlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device outlives each test, so it is reset here to keep filters and staged failures from
    // reaching the next one.
    FwDevice::Instance().Reset();
    (void)DfwLibrary::GetHandle();
  }
  test::LogCapture logs_;
};

TEST_F(DfwLibraryGlueTest, PortDescriptorCutsTheNamesToTheirFields) {
  // Both names are longer than their fields, which hold 63 and 31 characters plus a terminator.
  const std::string name(70, 'n'), agent(40, 'a');
  qvs_port_ port;
  // Filled with 0xff so that each zero checked below must have been written by the call, not left
  // over.
  std::memset(&port, 0xff, sizeof port);
  test::ScopedDfwLogLevel trace(kLogTrace);
  DfwFillFilterPort(Filter(name, agent), &port);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&port);
  for (int i = 0; i < 63; ++i) ASSERT_EQ(bytes[i], 'n') << i;
  EXPECT_EQ(bytes[63], 0);
  for (int i = 64; i < 95; ++i) ASSERT_EQ(bytes[i], 'a') << i;
  EXPECT_EQ(bytes[95], 0);
  // After the two names, bytes 0 to 63 and 64 to 95, come three zero bytes and then 0x07 at offset
  // 99.
  EXPECT_EQ(bytes[96], 0);
  EXPECT_EQ(bytes[97], 0);
  EXPECT_EQ(bytes[98], 0);
  EXPECT_EQ(bytes[99], 0x07);
  // The trace line carries the cut names, not the 70 and 40 characters passed in.
  EXPECT_TRUE(logs_.Contains("dfw: qvsport: " + agent.substr(0, 31) + " filter " + name.substr(0, 63) + "\n"));
}

TEST_F(DfwLibraryGlueTest, FilterSettingsReachTheFilterAndReportTheLibrarysStatus) {
  FwDevice::Instance().AddFilter(Filter("nic-1", "ostrad-sfw"));
  EXPECT_TRUE(DfwSetExportVersion(Filter("nic-1", "ostrad-sfw"), 4));
  EXPECT_TRUE(DfwSetFastPathFlag(Filter("nic-1", "ostrad-sfw"), 1));
  const auto state = FwDevice::Instance().Port({"nic-1", "ostrad-sfw"});
  EXPECT_EQ(state.exportVersion, 4u);
  EXPECT_EQ(state.fastPathFlag, 1u);
  EXPECT_FALSE(DfwSetExportVersion(Filter("nic-2", "ostrad-sfw"), 4));  // no such filter
  // The staged status replaces the result of a call that succeeded a moment ago on the same
  // filter, so the false comes from the library's answer and not from a missing filter.
  FwDevice::Instance().FailNext(FwCall::kFastPath, FW_STATUS_PORT_BUSY);
  EXPECT_FALSE(DfwSetFastPathFlag(Filter("nic-1", "ostrad-sfw"), 0));
  EXPECT_TRUE(logs_.Lines().empty());  // nothing is logged here
}

TEST_F(DfwLibraryGlueTest, PacketLogLimitRequestForms) {
  // A limit of 0 is sent as it is, with the second field still 1. The value 0xFFFFFF turns that
  // field to 0 and sends 0xFFFFFFFF as the limit. One below it, 0xFFFFFE, goes out as 0 with the
  // second field at 1.
  struct Case {
    uint32_t limit;
    std::array<uint32_t, 5> fields;
  } cases[] = {
      {0, {1, 1, 0, 0xFFFFFFFF, 0xFFFFFFFF}},
      {250, {1, 1, 250, 0xFFFFFFFF, 0xFFFFFFFF}},
      {0xFFFFFF, {1, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
      {0xFFFFFE, {1, 1, 0, 0xFFFFFFFF, 0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(DfwSetPacketLogLimit(c.limit));
    EXPECT_EQ(FwDevice::Instance().PacketLog(), c.fields) << c.limit;
  }
  // Four requests since the reset, so each call reached the device, even where the fields equal an
  // earlier request's.
  EXPECT_EQ(FwDevice::Instance().PacketLogUpdates(), 4u);
}

TEST_F(DfwLibraryGlueTest, PacketLogLimitFailuresFollowTheProcessLevel) {
  // A failed ioctl is logged with its errno text, while a status from the device itself, as below,
  // is logged as a number.
  FwDevice::Instance().FailNext(FwCall::kIoctl, EIO);
  EXPECT_FALSE(DfwSetPacketLogLimit(5));
  EXPECT_TRUE(logs_.Contains("Unable to set log limit: " + std::string(std::strerror(EIO)) + "\n"));
  FwDevice::Instance().SetPresent(false);  // the device answers with its own status
  EXPECT_FALSE(DfwSetPacketLogLimit(5));
  EXPECT_TRUE(logs_.Contains("Unable to set log limit: " + std::to_string(FW_STATUS_NO_DEVICE) + "\n"));
  logs_.Clear();
  test::ScopedDfwLogLevel off(kLogOff);  // the firewall level does not gate these
  EXPECT_FALSE(DfwSetPacketLogLimit(5));
  EXPECT_EQ(logs_.Count("Unable to set log limit"), 1u);
  // With the process level off the call still returns false, but the count stays at 1.
  test::ScopedLogLevel processOff(kLogOff);
  EXPECT_FALSE(DfwSetPacketLogLimit(5));
  EXPECT_EQ(logs_.Count("Unable to set log limit"), 1u);
}

TEST_F(DfwLibraryGlueTest, LogBridgeKeepsMessagesUpTo1023Characters) {
  // The longest text that is kept and the first that is not: 1023 characters and a terminator fill
  // 1024 bytes.
  const std::string fits(1023, 'x'), tooLong(1024, 'y');
  LibraryLog(kLogInfo, "%s", fits.c_str());
  EXPECT_TRUE(logs_.Contains(fits));
  LibraryLog(kLogInfo, "%s", tooLong.c_str());
  // An overlong message is dropped whole, not cut. The record in its place gives the length and
  // the raw format, here %s, but none of the text.
  EXPECT_FALSE(logs_.Contains(std::string(1023, 'y')));
  EXPECT_TRUE(logs_.Contains("dfw: bad length (1024) of log message, format is %s"));
  // A library record follows the firewall level, the bad-length record the process level.
  logs_.Clear();
  test::ScopedDfwLogLevel warn(kLogWarn);
  LibraryLog(kLogInfo, "pelqfw: %d filters", 3);
  LibraryLog(kLogWarn, "pelqfw: %d filters", 4);
  LibraryLog(kLogError, "%s", tooLong.c_str());
  EXPECT_FALSE(logs_.Contains("pelqfw: 3 filters"));
  EXPECT_TRUE(logs_.Contains("pelqfw: 4 filters"));
  EXPECT_TRUE(logs_.Contains("dfw: bad length (1024)"));
  // The count stays at 1 from the call before, so turning the process level off silences the
  // bad-length record.
  test::ScopedLogLevel processOff(kLogOff);
  LibraryLog(kLogError, "%s", tooLong.c_str());
  EXPECT_EQ(logs_.Count("dfw: bad length"), 1u);
  // A filter name from the kernel cannot break the line.
  LibraryLog(kLogWarn, "pelqfw: %s gone", "nic\n1");
  EXPECT_TRUE(logs_.Contains("pelqfw: nic\\n1 gone"));
}

TEST_F(DfwLibraryGlueTest, TheLibraryReportsThroughTheBridge) {
  FwDevice::Instance().AddFilter(Filter("nic-1", "ostrad-sfw"));
  auto* list = new PelqFirewall::CPelqFWCmdList();
  // Destroying a ruleset that was never created makes the library fail on its own, without a
  // staged error. The log counts commands from 1, so this one is command 1.
  list->addCmd(new PelqFirewall::CPelqFWCmdDestroyRuleSet(nullptr, PelqFirewall::MakeRuleSetID("missing")));
  qvs_port_ port;
  DfwFillFilterPort(Filter("nic-1", "ostrad-sfw"), &port);
  EXPECT_EQ(FW_EvaluateConfigFile(DfwLibrary::GetHandle(), list, &port, 0), FW_STATUS_NOT_FOUND);
  // The evaluation does not free the list, even when it fails, so the caller does so through the
  // library.
  FW_FreeConfigFile(list);
  EXPECT_TRUE(logs_.Contains("pelqfw: nic-1/ostrad-sfw: command 1 (destroy ruleset) failed: no ruleset missing"));
}

}  // namespace
}  // namespace Havlo
