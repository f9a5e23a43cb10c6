// The management interface address: parsing the tool's JSON, and the two tool runs against a
// scripted stand-in of the tool.

#include "runtime/MgmtInterface.h"

#include <gtest/gtest.h>

#include <fstream>

#include "runtime/HostCommand.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/runtime_loops/HostScripts.h"

namespace Havlo {
namespace {

using namespace std::chrono_literals;

// One row of the ParseInterfaceList table. The field expected names only the entries the call must
// add, because the test body puts them behind an entry that was in the list before the call.
struct ListCase {
  const char* name;
  const char* json;
  InterfaceList expected;
  const char* record;  // an error record that must appear, or null
};

class ParseInterfaceListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ParseInterfaceListTest, KeepsCompleteElementsInOrder) {
  test::LogCapture logs;
  // Starting with an entry tells appending from overwriting: a parser that cleared or replaced its
  // output would lose pre, also in the rows where the JSON cannot be used at all.
  InterfaceList list{{"pre", "existing"}};
  ParseInterfaceList(GetParam().json, "QSW Port", &list);
  InterfaceList expected{{"pre", "existing"}};
  expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
  EXPECT_EQ(list, expected);
  // A row with a null record makes no claim about the log; TwoEntries checks the resulting list
  // alone.
  if (GetParam().record) {
    EXPECT_TRUE(logs.HasTag("errorCode:LCP00921", GetParam().record));
  }
}

// Text that does not parse and a top level that is an object instead of an array count as the same
// failure and add nothing. A bad element costs only itself: in NoName the first element is
// reported and skipped, while pyxnic1 with port 11 is still kept. A value of the wrong type gets
// the same record as a missing key, and an unknown key such as MTU does not disqualify its
// element.
INSTANTIATE_TEST_SUITE_P(
    Json, ParseInterfaceListTest,
    ::testing::Values(
        ListCase{"TwoEntries",
                 R"([{"Name":"pyxnic0","QSW Port":"10"},{"Name":"pyxnic1","QSW Port":"11","MTU":1500}])",
                 {{"pyxnic0", "10"}, {"pyxnic1", "11"}},
                 nullptr},
        ListCase{"Unparsable", R"([{"Name":"pyxnic0",)", {}, "Get pyx list parse json fail"},
        ListCase{"Empty", "", {}, "Get pyx list parse json fail"},
        ListCase{"NotAnArray", R"({"Name":"pyxnic0","QSW Port":"10"})", {}, "Get pyx list parse json fail"},
        ListCase{"NoName", R"([{"QSW Port":"10"},{"Name":"pyxnic1","QSW Port":"11"}])", {{"pyxnic1", "11"}},
                 "Get pyx list no pyxname found"},
        ListCase{"NameNotAString", R"([{"Name":7,"QSW Port":"10"}])", {}, "Get pyx list no pyxname found"},
        ListCase{"NoPort", R"([{"Name":"pyxnic0"}])", {}, "Get pyx list no pyxport found"},
        ListCase{"KeyCaseMatters", R"([{"name":"pyxnic0","QSW Port":"10"}])", {}, "Get pyx list no pyxname found"},
        ListCase{"PortNotAString", R"([{"Name":"pyxnic0","QSW Port":null}])", {}, "Get pyx list no pyxport found"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(ParseInterfaceIpv4Address, FirstCompleteElementWins) {
  test::LogCapture logs;
  std::string address = "untouched", mask = "untouched";
  EXPECT_TRUE(ParseInterfaceIpv4Address(
      R"([{"IPv4 Address":"10.0.0.1"},{"IPv4 Address":"10.0.0.2","IPv4 Netmask":"255.255.255.0"},)"
      R"({"IPv4 Address":"10.0.0.3","IPv4 Netmask":"255.0.0.0"}])",
      "IPv4 Address", "IPv4 Netmask", &address, &mask));
  EXPECT_EQ(address, "10.0.0.2");
  EXPECT_EQ(mask, "255.255.255.0");
  EXPECT_EQ(logs.Count("Get mgt pyx ip mask no ipv4 found"), 1u);
}

// The two records differ, so the log tells a missing key from text that is not JSON. The outputs
// are checked after both failures, since neither may leave a partial result behind.
TEST(ParseInterfaceIpv4Address, NothingQualifiesLeavesTheOutputs) {
  test::LogCapture logs;
  std::string address = "a", mask = "m";
  EXPECT_FALSE(ParseInterfaceIpv4Address(R"([{"IPv4 Netmask":"255.0.0.0"}])", "IPv4 Address", "IPv4 Netmask",
                                         &address, &mask));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00921", "Get mgt pyx ip no ipv4 found"));
  EXPECT_FALSE(ParseInterfaceIpv4Address("not json", "IPv4 Address", "IPv4 Netmask", &address, &mask));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00921", "Get mgt pyx ip parse json fail"));
  EXPECT_EQ(address, "a");
  EXPECT_EQ(mask, "m");
}

// The host command tool, played by a script that answers from files below the test root and
// records the arguments of the IPv4 query one per line.
class MgmtIpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCommandTimeouts({10s, 10s});
    const std::string r = root_.path();
    // The list command has list as its fifth argument while the address query has ipv4 there, so
    // $5 is enough to tell the two runs apart. Only the address branch writes ipv4.args, and the
    // redirection replaces the file on each run.
    test::WriteScript(root_, "/bin/tessctl",
                      "if [ \"$5\" = list ]; then cat " + r + "/list.json; cat " + r + "/list.err >&2; exit 0; fi\n"
                      "for a in \"$@\"; do echo \"$a\"; done > " + r + "/ipv4.args\n"
                      "cat " + r + "/ipv4.json\n");
  }
  // Replaces the 10 s values from SetUp with a value-initialized set, so that they do not carry
  // over to later tests.
  void TearDown() override { SetCommandTimeouts({}); }
  // Must be called before GetMgmtPyxnicIp, because the script reads these files when it runs. An
  // empty list.err is written too, so that cat finds the file and puts nothing on stderr.
  void Answers(const std::string& list, const std::string& ipv4, const std::string& listErr = "") {
    root_.WriteFile("/list.json", list);
    root_.WriteFile("/list.err", listErr);
    root_.WriteFile("/ipv4.json", ipv4);
  }
  std::string Ipv4Args() { return test::TempRoot::ReadFile(root_.Under("/ipv4.args")); }

  test::TempRoot root_;
  test::LogCapture logs_;
  std::string address_ = "untouched", mask_ = "untouched";
};

TEST_F(MgmtIpTest, FindsTheInterfaceOnThePortAndReadsItsAddress) {
  Answers(R"([{"Name":"pyxnic0","QSW Port":"7"},{"Name":"pyxnic1","QSW Port":"42"},)"
          R"({"Name":"pyxnic2","QSW Port":"42"}])",
          R"([{"IPv4 Address":"192.168.5.9","IPv4 Netmask":"255.255.255.0"}])");
  EXPECT_TRUE(GetMgmtPyxnicIp("42", &address_, &mask_));
  EXPECT_EQ(address_, "192.168.5.9");
  EXPECT_EQ(mask_, "255.255.255.0");
  // The first interface on the port is asked for.
  EXPECT_EQ(Ipv4Args(), "--formatter=json\nnetwork\nip\ninterface\nipv4\nget\n-i\npyxnic1\n");
  EXPECT_TRUE(logs_.Contains("Get mgmt IP, pyx: pyxnic1, IP: 192.168.5.9, Mask: 255.255.255.0"));
  EXPECT_TRUE(logs_.Contains(
      "Run cmd 'tessctl --formatter=json network ip interface ipv4 get -i pyxnic1' output length[63]"));
}

// 420 begins with 42, and 42 begins with 4, so a prefix comparison in either direction would pick
// one of these interfaces.
TEST_F(MgmtIpTest, PortMatchesExactly) {
  Answers(R"([{"Name":"pyxnic0","QSW Port":"420"},{"Name":"pyxnic1","QSW Port":"4"}])", "[]");
  EXPECT_FALSE(GetMgmtPyxnicIp("42", &address_, &mask_));
  EXPECT_EQ(address_, "untouched");
  EXPECT_EQ(mask_, "untouched");
  // Without a matching port the second tool run must not happen; its command line would show up in
  // the log.
  EXPECT_FALSE(logs_.Contains("ipv4 get"));
}

// The script exits with status 0 after writing to stderr, so the call fails because of the empty
// stdout, which is not valid JSON, and the list parser reports that.
TEST_F(MgmtIpTest, ToolErrorOutputIsLoggedAndEmptyOutputFailsTheParse) {
  Answers("", "[]", "no such namespace");
  EXPECT_FALSE(GetMgmtPyxnicIp("42", &address_, &mask_));
  EXPECT_TRUE(logs_.Contains("Run cmd 'tessctl --formatter=json network ip interface list' returned error no such namespace"));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00921", "Get pyx list parse json fail"));
  EXPECT_EQ(address_, "untouched");
}

// The address is present but its netmask is not; half a result must not reach address_.
TEST_F(MgmtIpTest, IncompleteIpv4AnswerFails) {
  Answers(R"([{"Name":"pyxnic1","QSW Port":"42"}])", R"([{"IPv4 Address":"192.168.5.9"}])");
  EXPECT_FALSE(GetMgmtPyxnicIp("42", &address_, &mask_));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00921", "Get mgt pyx ip mask no ipv4 found"));
  EXPECT_EQ(address_, "untouched");
  EXPECT_EQ(mask_, "untouched");
}

// The name holds spaces, a semicolon and a command substitution, which a shell would split or run.
// The script prints one argument per line, so a name passed whole shows up as a single last line
// after -i.
TEST_F(MgmtIpTest, InterfaceNameFromTheToolIsPassedAsOneArgument) {
  const std::string pwned = root_.Under("/pwned");
  const std::string name = "pyxnic 0; touch " + pwned + " $(touch " + pwned + ")";
  Answers(R"([{"Name":")" + name + R"(","QSW Port":"42"}])",
          R"([{"IPv4 Address":"10.1.1.1","IPv4 Netmask":"255.255.0.0"}])");
  EXPECT_TRUE(GetMgmtPyxnicIp("42", &address_, &mask_));
  EXPECT_EQ(Ipv4Args(), "--formatter=json\nnetwork\nip\ninterface\nipv4\nget\n-i\n" + name + "\n");
  // The file exists only if one of the two touch commands ran.
  EXPECT_FALSE(std::ifstream(pwned).good());
}

// The record names the list command, the first of the two runs, whose result the address query
// depends on.
TEST_F(MgmtIpTest, MissingToolFails) {
  std::filesystem::remove(root_.Under("/bin/tessctl"));
  EXPECT_FALSE(GetMgmtPyxnicIp("42", &address_, &mask_));
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00921", "Run cmd 'tessctl --formatter=json network ip interface list' fail"));
}

}  // namespace
}  // namespace Havlo
