// The service's configuration file: defaults, the validation rules in their order, the
// conversions of the values, and the service root's Init and GetGlobalConfig.
#include <gtest/gtest.h>

#include "lattix/LattixService.h"
#include "lattix/LattixSettings.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime/LogCapture.h"

namespace xal::Lattix {
namespace {

// A "config.lattix" element holding these children.
std::string File(const std::string& inner) { return "<config><lattix>" + inner + "</lattix></config>"; }
// Elements placed directly under lattix, such as security, are passed to File without this
// wrapper.
std::string Channel(const std::string& inner) { return "<channel>" + inner + "</channel>"; }
// Wraps one policy's settings in channel, connection, the policy's element and retryDelay. With
// "initialConnect" as the first argument the values land in connection/initialConnect/retryDelay;
// the other policy used here is "reconnectPolicy". The name is used for both the opening and the
// closing tag, so it must be a bare element name.
std::string Retry(const char* which, const std::string& inner) {
  return Channel("<connection><" + std::string(which) + "><retryDelay>" + inner + "</retryDelay></" + which +
                 "></connection>");
}

// One configuration file and what loading it must give. The xml is the whole document, not a
// fragment, so a case can also hold text that does not parse.
struct Case {
  const char* name;
  std::string xml;
  LoadResult result;
  const char* record;  // a record that must be written
  // Null makes the test look for the record's text alone, as for the successful loads and the
  // address checks.
  const char* tag;     // its error code, or null
};

class SettingsTest : public ::testing::TestWithParam<Case> {};

// Runs one file through the loader and checks its three outputs together: the returned result, the
// log and standard output.
TEST_P(SettingsTest, ValidatesInOrder) {
  Havlo::test::TempRoot root;
  // WriteFile returns the path to load. The same string is needed again below, because the
  // start-up banner quotes it.
  const std::string path = root.WriteFile("/etc/ostrad/xal/lattix.xml", GetParam().xml);
  // Must exist before the load, or the records written during it would be missed.
  Havlo::test::LogCapture logs;
  LattixSettingsRecord record;
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadLattixSettings(path, &record), GetParam().result);
  // Fetching the text also ends the capture, so it is done once, right after the load, and kept
  // for the comparison at the end.
  const std::string out = testing::internal::GetCapturedStdout();
  if (GetParam().tag) {
    EXPECT_TRUE(logs.HasTag(GetParam().tag, GetParam().record)) << GetParam().record;
  } else {
    EXPECT_TRUE(logs.Contains(GetParam().record)) << GetParam().record;
  }
  // A file that parses but breaks a rule logs its specific record and then also this general one.
  if (GetParam().result == LoadResult::kInvalid) {
    EXPECT_TRUE(logs.Contains("Failed to init Lattix channel configuration"));
  }
  // The banner belongs to unreadable files alone. A file rejected by validation must leave
  // standard output empty, so the comparison is exact in both directions.
  const std::string banner = "Error: Lattix failed to start.\nConfiguration file " + path + " is invalid.\n";
  EXPECT_EQ(out, GetParam().result == LoadResult::kUnreadable ? banner : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsTest,
    ::testing::Values(
        Case{"EmptyElement", File(""), LoadResult::kOk, "Network prefix is 16", nullptr},
        Case{"NoLattixElement", "<config><other/></config>", LoadResult::kUnreadable, "Failed loading config file",
             "errorCode:LX00402"},
        Case{"NotXml", "<config><lattix>", LoadResult::kUnreadable, "Failed loading config file", "errorCode:LX00402"},
        Case{"Prefix0", File(Channel("<prefix>0</prefix>")), LoadResult::kInvalid, "IP prefix is not a valid value: 0",
             "errorCode:LX00001"},
        Case{"Prefix33", File(Channel("<prefix>33</prefix>")), LoadResult::kInvalid,
             "IP prefix is not a valid value: 33", "errorCode:LX00001"},
        Case{"Prefix272IsNotCutTo16", File(Channel("<prefix>272</prefix>")), LoadResult::kInvalid,
             "IP prefix is not a valid value: 272", "errorCode:LX00001"},
        Case{"Prefix32SameAddresses", File(Channel("<prefix>32</prefix><CIP>10.0.0.1</CIP><VIP>10.0.0.1</VIP>")),
             LoadResult::kOk, "CIP address is 10.0.0.1, VIP address is 10.0.0.1", nullptr},
        Case{"Prefix32DifferentAddresses", File(Channel("<prefix>32</prefix><CIP>10.0.0.1</CIP><VIP>10.0.0.2</VIP>")),
             LoadResult::kInvalid, "10.0.0.1 and 10.0.0.2 are not in the same subnet with prefix 32", nullptr},
        Case{"Prefix1TopBitOnly", File(Channel("<prefix>1</prefix><CIP>10.0.0.1</CIP><VIP>99.1.2.3</VIP>")),
             LoadResult::kOk, "Network prefix is 1", nullptr},
        Case{"Prefix16OtherSubnetPasses",
             File(Channel("<prefix>16</prefix><CIP>169.254.1.0</CIP><VIP>169.254.2.1</VIP>")), LoadResult::kOk,
             "CIP address is 169.254.1.0, VIP address is 169.254.2.1", nullptr},
        Case{"Prefix24OtherSubnetFails",
             File(Channel("<prefix>24</prefix><CIP>169.254.1.0</CIP><VIP>169.254.2.1</VIP>")), LoadResult::kInvalid,
             "169.254.1.0 and 169.254.2.1 are not in the same subnet with prefix 24", nullptr},
        Case{"BadAddress", File(Channel("<CIP>169.254.1</CIP>")), LoadResult::kInvalid,
             "Invalid IP address 169.254.1:169.254.1.1", nullptr},
        Case{"VlanTextIsAbsent", File(Channel("<vlan>many</vlan>")), LoadResult::kOk, "Vlan is configured as 4094",
             nullptr},
        Case{"Vlan0", File(Channel("<vlan>0</vlan>")), LoadResult::kInvalid, "Vlan is not a valid value: 0",
             "errorCode:LX00004"},
        Case{"Vlan4095", File(Channel("<vlan>4095</vlan>")), LoadResult::kInvalid, "Vlan is not a valid value: 4095",
             "errorCode:LX00004"},
        Case{"Vlan65537IsNotCut", File(Channel("<vlan>65537</vlan>")), LoadResult::kInvalid,
             "Vlan is not a valid value: 65537", "errorCode:LX00004"},
        Case{"BytesRate0", File("<security><bytesRate>0</bytesRate></security>"), LoadResult::kInvalid,
             "Tx bytes rate is not a valid value: 0", "errorCode:LX00005"},
        Case{"BytesRate65536IsNotCutTo0", File("<security><bytesRate>65536</bytesRate></security>"),
             LoadResult::kInvalid, "Tx bytes rate is not a valid value: 65536", "errorCode:LX00005"},
        Case{"ServerPort70000", File(Channel("<serverPort>70000</serverPort>")), LoadResult::kInvalid,
             "Server port is not a valid value: 70000", "errorCode:LX00006"},
        Case{"StackCase", File(Channel("<stack>Lattix</stack>")), LoadResult::kInvalid,
             "IP Stack is not set to the correct value: Lattix, should be lattix", "errorCode:LX00007"},
        Case{"StackEmpty", File(Channel("<stack></stack>")), LoadResult::kInvalid,
             "IP Stack is not set to the correct value: , should be lattix", "errorCode:LX00007"},
        Case{"MaxEqualsInitial", File(Retry("initialConnect", "<initial>4000</initial><max>4000</max>")),
             LoadResult::kOk, "Initial connection retry configurations: [initial delay:4000] [max delay:4000]",
             nullptr},
        Case{"MaxBelowInitial", File(Retry("initialConnect", "<initial>4000</initial><max>3999</max>")),
             LoadResult::kInvalid, "InitialConnection: Max delay 3999 should be greater than the initial delay: 4000",
             "errorCode:LX00203"},
        Case{"MultiplierOne", File(Retry("reconnectPolicy", "<backOffMultiplier>1.0</backOffMultiplier>")),
             LoadResult::kInvalid, "Reconnection: Invalid backoff multiplier:1.000000", "errorCode:LX00204"},
        Case{"TimerFrequency0", File(Channel("<connection><connTimerFrequency>0</connTimerFrequency></connection>")),
             LoadResult::kInvalid, "Connection timer frequency is not a valid value: 0", "errorCode:LX00205"},
        Case{"TimerFrequency65536",
             File(Channel("<connection><connTimerFrequency>65536</connTimerFrequency></connection>")),
             LoadResult::kInvalid, "Connection timer frequency is not a valid value: 65536", "errorCode:LX00205"}),
    [](const auto& info) { return std::string(info.param.name); });

// Loads a file that is expected to be valid and returns the filled record. EXPECT is used because
// gtest's ASSERT macros cannot be used in a function that returns a value; after a failed load the
// caller still gets a record, and its own checks run too.
LattixSettingsRecord Load(const std::string& xml) {
  Havlo::test::TempRoot root;
  LattixSettingsRecord record;
  EXPECT_EQ(LoadLattixSettings(root.WriteFile("/lattix.xml", xml), &record), LoadResult::kOk);
  return record;
}

TEST(Settings, EmptyElementGivesEveryDefault) {
  const LattixSettingsRecord s = Load(File(""));
  EXPECT_EQ(s.prefix, 16);
  EXPECT_EQ(s.cip, 0xA9FE0100u);
  EXPECT_EQ(s.vip, 0xA9FE0101u);
  EXPECT_EQ(s.vlan, 4094);
  EXPECT_EQ(s.txBytesRate, 100);
  EXPECT_EQ(s.serverPort, 2345u);
  EXPECT_EQ(s.connectionOptions.ipStack, "lattix");
  // Both policies share the same defaults but are filled separately, so each is compared.
  EXPECT_EQ(s.initialConnectPolicy, xal::RetryPolicy(3000, 6000, 1.5, xal::RetryPolicy::kUnlimited));
  EXPECT_EQ(s.reconnectPolicy, xal::RetryPolicy(3000, 6000, 1.5, xal::RetryPolicy::kUnlimited));
  EXPECT_EQ(s.connectionOptions.connectTimeoutMs, 120000u);
  EXPECT_TRUE(s.connectionOptions.keepaliveEnable);
  EXPECT_EQ(s.connectionOptions.keepaliveProbes, 3u);
  EXPECT_EQ(s.connectionOptions.keepaliveIdleSec, 6u);
  EXPECT_EQ(s.connectionOptions.keepaliveIntervalSec, 3u);
  EXPECT_EQ(s.connTimerFrequency, 6000);
  EXPECT_EQ(s.connInitialTime, 300000u);
  EXPECT_EQ(s.versionMajor, 1u);
  EXPECT_EQ(s.versionMinor, 1u);
  EXPECT_EQ(s.flowCheckInterval, 3u);
}

struct KeepaliveCase {
  const char* enable;
  bool expected;
};

// Of the words tried, just "false" and "0" switch keepalive off. "off" and "0x" leave it on, so
// neither a negative word nor a leading zero is enough.
TEST(Settings, KeepaliveWordsAndNumbers) {
  for (const KeepaliveCase& c : {KeepaliveCase{"false", false}, KeepaliveCase{"0", false}, KeepaliveCase{"1", true},
                                 KeepaliveCase{"off", true}, KeepaliveCase{"0x", true}, KeepaliveCase{"true", true}}) {
    // Probes and interval are set to values other than their defaults of 3, which shows they are
    // read from the file whatever the enable word is.
    const LattixSettingsRecord s = Load(File(Channel(std::string("<connection><keepalive><enable>") + c.enable +
                                                     "</enable><probes>9</probes><interval>2.9</interval>"
                                                     "</keepalive></connection>")));
    EXPECT_EQ(s.connectionOptions.keepaliveEnable, c.expected) << c.enable;
    EXPECT_EQ(s.connectionOptions.keepaliveProbes, 9u) << c.enable;
    // The fraction is dropped, not rounded: 2.9 gives 2.
    EXPECT_EQ(s.connectionOptions.keepaliveIntervalSec, 2u) << c.enable;
  }
}

// Init receives no path, so the file must already stand at its fixed place under the temporary
// root. The vlan, port and rate all differ from their defaults (4094, 2345, 100), while the
// addresses are left out and must come back as defaults.
TEST(Service, InitFromTheRootedFileAndGlobalConfigOrder) {
  Havlo::test::TempRoot root;
  root.WriteFile("/etc/ostrad/xal/lattix.xml",
                 File(Channel("<vlan>300</vlan><serverPort>4321</serverPort>") +
                      "<security><bytesRate>77</bytesRate></security>"));
  LattixService service(false);
  ASSERT_EQ(service.Init(nullptr), 0);
  uint32_t cip = 0, vip = 0, vlan = 0, fourth = 0, fifth = 0;
  // All five outputs have the same type, so the compiler cannot catch a swapped pair; the distinct
  // values checked below do. They start at zero, which none of the expected values is, so an
  // output left unwritten also fails.
  service.GetGlobalConfig(&cip, &vip, &vlan, &fourth, &fifth);
  EXPECT_EQ(cip, 0xA9FE0100u);
  EXPECT_EQ(vip, 0xA9FE0101u);
  EXPECT_EQ(vlan, 300u);
  EXPECT_EQ(fourth, 4321u);  // the server port
  EXPECT_EQ(fifth, 77u);     // the transmit byte rate
  // ASSERT stops the test here on null, since the next line dereferences the pointer.
  ASSERT_NE(LattixServiceTestPeer(service).Versions(), nullptr);
  EXPECT_EQ(LattixServiceTestPeer(service).Versions()->CurrentVersion().minor_version(), 1u);
}

// No file is written under the root. Init must report this as it does a file that does not parse:
// the same banner and error code, with -1 returned.
TEST(Service, MissingFileFailsInit) {
  Havlo::test::TempRoot root;
  Havlo::test::LogCapture logs;
  LattixService service(false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(service.Init(nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Lattix failed to start.\nConfiguration file " + root.Under("/etc/ostrad/xal/lattix.xml") +
                " is invalid.\n");
  EXPECT_TRUE(logs.HasTag("errorCode:LX00402"));
  // A failed Init must leave the service without a cache.
  EXPECT_EQ(LattixServiceTestPeer(service).Cache(), nullptr);
}

}  // namespace
}  // namespace xal::Lattix
