// The "dfw/" commands through ovs-appctl against a firewall app: state queries, rule limits,
// alarm tables and metrics, settings, bad numbers, and the address-set reply that goes to a
// file created anew once it passes 1,000,000 bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/CliFirewall.h"
#include "cli/CliServer.h"
#include "cli/CliServerImpl.h"
#include "statecache/StateCache.h"
#include "tests/cli/CliClient.h"
#include "tests/dfw_app/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

// The firewall commands are sent by ovs-appctl to a CliServer over the fixture's app, and their
// replies are compared with expected text or JSON. A test builds state through the fixture, the
// app's repository and the alarm and metrics singletons, calls Start, and then goes through Run
// for one command or Check for a table of them. The last two tests need no server and call the
// address-set reply and the time formatter directly. SIGPIPE is ignored during static
// initialisation, so a client that hangs up early cannot end the test process.
const bool kSigpipeIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
// Registration has to happen before the tests are run, hence a static initialiser; GoogleTest
// takes ownership of the environment and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

using test::Appctl;
using test::JsonEqual;
using Words = std::vector<std::string>;
namespace db = ostrad::xal::cairndb;

// One command with its expected reply: words[0] is the command and the rest are its arguments.
struct Case {
  Words words;
  std::string reply;  // JSON compared by value; other texts exactly
};

class CliFirewallTest : public test::DfwAppFixture {
 protected:
  // The second directory receives the file for oversized address-set replies, whose path lies
  // under this root.
  CliFirewallTest() {
    std::filesystem::create_directories(root_.Under("/var/run/ostrad/xal-havlo"));
    std::filesystem::create_directories(root_.Under("/tmp"));
  }
  // This body runs before the members and the base fixture are destroyed, so the server has
  // stopped answering by the time the app goes away. server_ is null if a test never created it.
  ~CliFirewallTest() override {
    if (server_) server_->Stop();
  }
  void Start() {
    server_ = CliServer::Create(cache_, nullptr, nullptr, app_, nullptr, nullptr, nullptr, nullptr);
    server_->Start();
  }
  // Refusals such as "invalid input" are ordinary replies with exit status 0, so they pass through
  // here too. Exactly one trailing newline is removed, the one the client side adds, which lets
  // callers compare exact texts and byte counts.
  std::string Run(const Words& words) {
    auto r = Appctl(root_.Under(kCliSocketPath), words);
    EXPECT_EQ(r.status, 0) << words[0] << ": " << r.output;
    if (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
  }
  // The cases run in order against one server, so a row sees the settings left by the rows before
  // it.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const std::string reply = Run(c.words);
      // The first character of the expected text picks the comparison: with '{' or '[' spacing and
      // member order do not matter, otherwise each byte does.
      if (!c.reply.empty() && (c.reply[0] == '{' || c.reply[0] == '['))
        EXPECT_TRUE(JsonEqual(reply, c.reply)) << c.words[0] << (c.words.size() > 1 ? " " + c.words[1] : "")
                                               << "\n got: " << reply << "\nwant: " << c.reply;
      else
        EXPECT_EQ(reply, c.reply) << c.words[0];
    }
  }

  // A rule whose source makes one address set of n addresses (all of one text length).
  void DeliverAddresses(uint32_t n) {
    db::RuleMsg rule = test::DbRule(1, 7, 3);
    // The last three octets each stay within 100 to 199 for n up to 1,000,000, so every address is
    // distinct and 14 characters long. For example, i = 12345 gives 10.101.123.145. The
    // reply-limit test relies on this equal length.
    for (uint32_t i = 0; i < n; ++i)
      rule.mutable_source()->add_ip_addresses()->set_ipv4(0x0a000000u | (100 + i / 10000) << 16 |
                                                           (100 + i / 100 % 100) << 8 | (100 + i % 100));
    Deliver({test::FwRecord(30, 3, test::DbSection(3, 10)), test::FwRecord(29, 1, rule)});
  }

  test::TempRoot root_;
  boost::intrusive_ptr<StateCache> cache_{new StateCache()};
  boost::intrusive_ptr<CliServer> server_;
};

TEST_F(CliFirewallTest, SettingsAndTheirBadInput) {
  Start();
  // Order matters here, as the getters check what earlier setters left. An unknown component is
  // reported even when the level is bad as well. Setting "all" and then "rules" changes only the
  // latter, so "general" still reads verbose. Flag values are matched loosely but with case:
  // "trueish" switches the flag on, "TRUE" switches it off, and the confirmation echoes the
  // argument either way.
  Check({
      {{"dfw/getloglevel"}, R"({"dfwLogLevel":"trace"})"},
      {{"dfw/setloglevel", "Info"}, R"({"result":"valid log levels: fatal, error, warn, info, debug, trace"})"},
      {{"dfw/setloglevel", "off"}, R"({"result":"success"})"},
      {{"dfw/getloglevel"}, R"({"dfwLogLevel":"off"})"},
      {{"dfw/setloglevel", "trace"}, R"({"result":"success"})"},
      {{"dfw/getlibloglevel", "nosuch"}, R"({"result" : "unknown component"})"},
      {{"dfw/setlibloglevel", "nosuch", "nolevel"}, R"({"result" : "unknown component"})"},
      {{"dfw/setlibloglevel", "rules", "nolevel"}, R"({"result":"valid lib log levels: off, debug, verbose, noise, trace"})"},
      {{"dfw/setlibloglevel", "all", "verbose"}, R"({"result":"success"})"},
      {{"dfw/setlibloglevel", "rules", "noise"}, R"({"result":"success"})"},
      {{"dfw/getlibloglevel", "rules"}, R"({"libLogLevel":[{"rules":"noise"}]})"},
      {{"dfw/getlibloglevel", "general"}, R"({"libLogLevel":[{"general":"verbose"}]})"},
      {{"dfw/getL2MacOptFlag"}, R"({"L2 MAC Address optimization flag":false})"},
      {{"dfw/setL2MacOptFlag", "trueish"}, R"({"result":"Successfully configured L2 MAC Address optimization: trueish"})"},
      {{"dfw/getL2MacOptFlag"}, R"({"L2 MAC Address optimization flag":true})"},
      {{"dfw/setL2MacOptFlag", "TRUE"}, R"({"result":"Successfully configured L2 MAC Address optimization: TRUE"})"},
      {{"dfw/getL2MacOptFlag"}, R"({"L2 MAC Address optimization flag":false})"},
      {{"dfw/setFeature", "idsx", "true"}, R"({"result":"Successfully configured DFW feature idsx to true"})"},
      {{"dfw/getFeature"}, R"({"Features":"dfw,ids"})"},
      {{"dfw/setFeature", "other", "true"}, R"({"result":"Successfully configured DFW feature other to true"})"},
      {{"dfw/setFeature", "idfw", "truex"}, R"({"result":"Successfully configured DFW feature idfw to truex"})"},
      {{"dfw/setFeature", "ids", "false"}, R"({"result":"Successfully configured DFW feature ids to false"})"},
      {{"dfw/getFeature"}, R"({"Features":"dfw,idfw"})"},
      {{"dfw/intdbgflag", "unset"}, "Command is unsupported."},
  });
  // The confirmation is cut to 63 characters.
  const std::string longName(80, 'x');
  // The fixed text takes 36 characters, which leaves 27 of the 80 in the name; the rest of the
  // name and the " to true" ending are lost. The JSON around the message is not counted in the 63.
  EXPECT_EQ(Run({"dfw/setFeature", longName, "true"}),
            "{\"result\":\"" + std::string("Successfully configured DFW feature ") + std::string(27, 'x') + "\"}");
  const std::string all = Run({"dfw/getlibloglevel", "all"});
  EXPECT_NE(all.find("{\"kernel\":\"verbose\"}"), std::string::npos) << all;
  // The library levels must reach the device too, not just be repeated by the getter.
  EXPECT_EQ(device_->LibVerboseLevels()[2], 3u);
}

TEST_F(CliFirewallTest, RuleLimitsAlarmTablesAndMetrics) {
  Start();
  // Leading digits are enough for a limit, so "12abc" sets 12. Text without digits is refused, and
  // so is 2147483648, one more than a signed 32-bit integer holds.
  Check({
      {{"dfw/vnicRuleCountTable"}, R"({"dfw_vnic_rule_count":[{}]})"},
      {{"dfw/vnicRuleAlarmState", "x"}, R"({"dfw_vnic_rule_alarm_data":[[]]})"},
      {{"dfw/hostRuleAlarmState"},
       R"({"dfw_host_rule_alarm_data":[{"approaching_state:":false,"Approaching last sent:":"1970-01-01T00:00:00.000Z",)"
       R"("exceeded_state:":false,"Exceeded last sent:":"1970-01-01T00:00:00.000Z"}]})"},
      {{"dfw/hostMaxRules", "5000"}, "Host Max rule count successfully set"},
      {{"dfw/vnicMaxRules", "12abc"}, "Vnic Max rule count successfully set"},
      {{"dfw/ruleAlarmConfigData"},
       R"({"dfw_rule_alarm_config_data":[{"RulesPerHostExceededThreshold:":98,"RulesPerHostApproachingThreshold:":80,)"
       R"("RulesPerVnicExceededThreshold:":98,"RulesPerVnicApproachingThreshold:":80,"hostMaxCount:":5000,"vnicMaxCount:":12}]})"},
      {{"dfw/vnicMaxRules", "-1"}, "Vnic Max rule count successfully set"},
      {{"dfw/vnicMaxRules", "abc"}, R"({"result" : "invalid input"})"},
      {{"dfw/hostMaxRules", "2147483648"}, R"({"result" : "invalid input"})"},
      {{"dfw/hostMaxRules", " -"}, R"({"result" : "invalid input"})"},
      {{"dfw/tnMetrics"}, "{}"},
      {{"dfw/lspMetrics"}, R"({"lsp_metrics_list":[]})"},
  });
  // The accepted "-1" is stored as an unsigned 32-bit value, 4294967295, and the refused "abc"
  // after it changed nothing. Likewise the host limit is still 5000 after two refused values.
  EXPECT_EQ(DfwAlarmReporter::GetInstance()->RuleLimits().GetRuleAlarmConfigData().vnicMaxCount, 4294967295u);
  EXPECT_EQ(DfwAlarmReporter::GetInstance()->RuleLimits().GetRuleAlarmConfigData().hostMaxCount, 5000u);

  // Counts, a raised state and metrics of an active vif.
  const DfwFilterRecord f = Filter("vif1", test::kLspA);
  DfwAlarmReporter::GetInstance()->Source().SetFilterList({{"vif1", f}});
  DfwAlarmReporter::GetInstance()->RuleLimits().DfwSetRuleAlarmCounts(3300, "vif1");
  // With this limit the 3300 rules are 82.5 percent, above the approaching threshold of 80 and
  // below the exceeded one of 98. Under the previous limit of 4294967295 they would be far from
  // either, so the limit has to be lowered before the poll.
  DfwAlarmReporter::GetInstance()->RuleLimits().DfwVnicMaxRuleCnt(4000);
  const uint16_t ids[] = {15};
  DfwAlarmReporter::GetInstance()->PollingCb(ids, 1);
  DfwLspMetrics::GetInstance()->SetTnUuid("tn-1");
  // The metrics singleton is given the vif separately from the alarm source above; the lsp_uuid in
  // its reply is the port of this filter.
  DfwLspMetrics::GetInstance()->DfwSyncVifTable({{"vif1", f}});
  DfwLspMetricsData d;
  d.rule_cnt = 3;
  d.update_time = 77;
  DfwLspMetrics::GetInstance()->DfwSetLspMetrics("vif1", d);
  EXPECT_TRUE(JsonEqual(Run({"dfw/vnicRuleCountTable"}), R"({"dfw_vnic_rule_count":[{"vif1":3300}]})"));
  const std::string states = Run({"dfw/vnicRuleAlarmState"});
  EXPECT_NE(states.find(R"("vifid":"vif1")"), std::string::npos) << states;
  EXPECT_NE(states.find(R"("approaching_state:":true)"), std::string::npos) << states;
  EXPECT_TRUE(JsonEqual(Run({"dfw/lspMetrics"}),
                        R"({"lsp_metrics_list":[{"tn_uuid":"tn-1","lsp_uuid":")" + test::kLspA +
                            R"(","vm_uuid":"","rule_cnt":3,"url_rule_cnt":0,"ids_rule_cnt":0,"idfw_rule_cnt":0,)"
                            R"("appid_rule_cnt":0,"is_all_dfw":false,"update_time":77}]})"));
  // The totals are checked by fragments: for update_time only the member's presence counts, not
  // its value.
  const std::string tn = Run({"dfw/tnMetrics"});
  for (const char* member : {R"("tn_uuid":"tn-1")", R"("rule_cnt":3)", R"("lsp_w_rule_cnt":1)", R"("update_time":)"})
    EXPECT_NE(tn.find(member), std::string::npos) << tn;
}

TEST_F(CliFirewallTest, StateQueries) {
  DfwFilterRecord r;
  r.info = test::KernelFilter("nic-vif1", "ostrad-sfw", test::kLspA, "vif1");
  // The vif list shows this port as "7": the high byte 0x12 does not appear in the reply.
  r.info.portNumber = 0x12000007;
  // The bytes are copied without a terminator, so the rest of each array has to be zero already.
  // With org and project set, the reply also carries an empty vpc; vif2 has none of the three set
  // and its entry omits all of them.
  std::memcpy(r.info.org, "org", 3);
  std::memcpy(r.info.project, "p", 1);
  device_->AddFilter(r.info);
  ASSERT_TRUE(DfwMainImplTestPeer(*app_).Repo().PutFilter(r, now_.load()));
  // The address is passed as a number whose highest byte is printed first. The array is a
  // temporary that ends with this statement, so the pointer is good only during the call.
  DfwMainImplTestPeer(*app_).Repo().UpdateFilterMac("vif1", std::array<uint64_t, 1>{0x0a0b0c0d0e0fULL}.data());
  Filter("vif2", test::kLspA);
  app_->Spans().UpdateExcludedVifs({"vif9", "vif8"}, RULE_COMPONENT_DFW);
  DeliverRule();
  Pass();
  Start();
  // An unknown vif gets "{}" from rules, addrsets and profiles but an empty list from
  // vifcontainers. A known vif without address sets still gets an entry with an empty list. The
  // extra argument to dfw/exclude is accepted.
  Check({
      {{"dfw/vif"},
       R"({"dfw_vif_list":[{"vif_id":"vif1","mac":"0a:0b:0c:0d:0e:0f","port_number":"7","import_time":0,)"
       R"("org":"org","project":"p","vpc":""},{"vif_id":"vif2","mac":"00:00:00:00:00:00","port_number":"0","import_time":0}]})"},
      {{"dfw/exclude", "x"}, R"({"dfw_vif_exclude":{"exclude_list":["vif8","vif9"]}})"},
      {{"dfw/switch"}, R"({"dfw_switch":{"fw_status":"disabled"}})"},
      {{"dfw/rules", "vif7"}, "{}"},
      {{"dfw/addrsets", "vif7"}, "{}"},
      {{"dfw/profiles", "vif7"}, "{}"},
      {{"dfw/vifcontainers", "vif7"}, R"({"dfw_vif_containers":[]})"},
      {{"dfw/vifcontainers", "all"},
       R"({"dfw_vif_containers":[{"vif_uuid":"vif1","containers":[]},{"vif_uuid":"vif2","containers":[]}]})"},
      {{"dfw/containers"}, R"({"dfw_containers":[]})"},
      {{"dfw/addrsets", "vif1"}, R"({"dfw_vif_addrsets":[{"uuid":"vif1","addrsets":[]}]})"},
  });
  const std::string rules = Run({"dfw/rules", "vif1"});
  EXPECT_NE(rules.find(R"({"dfw_vif_rules":[{)"), std::string::npos) << rules;
  EXPECT_NE(rules.find(R"("uuid":"vif1")"), std::string::npos) << rules;
  EXPECT_NE(rules.find(R"("rules":[")"), std::string::npos) << rules;
  const std::string counters = Run({"dfw/counters"});
  // The raw string needs the delimiter x because its text contains a parenthesis followed by a
  // quote, which would end a plain one.
  EXPECT_EQ(counters.find(R"x({"DFW counters":[{"last update process time (ms)":)x"), 0u) << counters;
  EXPECT_NE(counters.find(R"({"ids update counter":0},{"macset optimization mode update counter":0},)"
                          R"({"packet log rate limit update counter":0}]})"),
            std::string::npos)
      << counters;
}

// Through the socket: a reply of exactly 1,000,000 bytes comes as it is, one byte more goes to
// the file. The reply's length is tuned by the number of addresses and the vif id's length.
TEST_F(CliFirewallTest, AnAddressSetReplyOfTheLimitComesOverTheSocketOneByteMoreGoesToTheFile) {
  Start();
  const std::string file = CliAddrSetOutputPath();
  // Gives the full reply's length on either side of the limit: the size of the reply itself, or of
  // the file when the reply only names it.
  auto length = [&](const std::string& vif) -> size_t {
    const std::string reply = Run({"dfw/addrsets", vif});
    if (reply.find("Resulting address set info is written to: ") == std::string::npos) return reply.size();
    return std::filesystem::file_size(file);
  };
  auto measure = [&](uint32_t n) {
    DeliverAddresses(n);
    Pass();
    return length("v");
  };
  Filter("v", test::kLspA);
  // Two measurements describe the length as a straight line, base + perAddress * n. The remainder
  // check below confirms that each address costs the same whole number of bytes.
  const size_t l1 = measure(60000), l2 = measure(70000);
  ASSERT_GT(l2, l1);
  ASSERT_EQ((l2 - l1) % 10000, 0u);
  const size_t perAddress = (l2 - l1) / 10000;
  const size_t base = l1 - perAddress * 60000;
  // The largest count that fits, with the remaining bytes filled by the vif id. As an example, a
  // base of 50 and 17 bytes per address would give n = 58820 and rest = 10, so the id would be "v"
  // and ten x. The base already includes the "v".
  const uint32_t n = static_cast<uint32_t>((kCliAddrSetReplyLimit - base) / perAddress);
  const size_t rest = kCliAddrSetReplyLimit - base - perAddress * n;
  DeliverAddresses(n);
  Pass();
  const std::string exactVif = "v" + std::string(rest, 'x'), overVif = exactVif + "y";
  // Both ids use the port that "v" was measured with, as the sum holds only if the replies differ
  // in nothing but the id.
  Filter(exactVif, test::kLspA);
  Filter(overVif, test::kLspA);
  // The measurements may have left a file behind; without this removal the check that the exact
  // reply creates none would prove nothing. Removing an absent file is no error.
  std::filesystem::remove(file);
  const std::string exact = Run({"dfw/addrsets", exactVif});
  EXPECT_EQ(exact.size(), kCliAddrSetReplyLimit);
  EXPECT_EQ(exact.find(R"({"dfw_vif_addrsets":[)"), 0u);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(Run({"dfw/addrsets", overVif}),
            "{\"dfw_vif_addrsets\":\"Resulting address set info is written to: " + file + "\"}");
  EXPECT_EQ(std::filesystem::file_size(file), kCliAddrSetReplyLimit + 1);
}

// Without the app every command still answers.
TEST_F(CliFirewallTest, WithoutTheAppEveryCommandAnswers) {
  // Start would pass the fixture's app, so the server is created here with a null one.
  server_ = CliServer::Create(cache_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  server_->Start();
  const std::string notInitialized = R"({"result" : "not initialized"})";
  const std::string invalid = R"({"result" : "invalid input"})";
  std::vector<Case> cases;
  // The limit commands belong to this group, and "x" shows that the missing app is reported before
  // the number is looked at.
  for (const Words& w : std::vector<Words>{{"dfw/vif"}, {"dfw/exclude"}, {"dfw/switch"}, {"dfw/rules", "v"},
                                           {"dfw/addrsets", "v"}, {"dfw/profiles", "v"}, {"dfw/vifcontainers", "all"},
                                           {"dfw/containers"}, {"dfw/counters"}, {"dfw/hostMaxRules", "1"},
                                           {"dfw/vnicMaxRules", "x"}, {"dfw/vnicRuleCountTable"},
                                           {"dfw/vnicRuleAlarmState"}, {"dfw/hostRuleAlarmState"},
                                           {"dfw/ruleAlarmConfigData"}, {"dfw/tnMetrics"}, {"dfw/lspMetrics"},
                                           {"dfw/getloglevel"}, {"dfw/getlibloglevel", "all"}, {"dfw/getL2MacOptFlag"},
                                           {"dfw/getFeature"}})
    cases.push_back({w, notInitialized});
  // These setters answer a missing app with "invalid input", although their arguments are valid.
  for (const Words& w : std::vector<Words>{{"dfw/setloglevel", "info"}, {"dfw/setlibloglevel", "all", "off"},
                                           {"dfw/setL2MacOptFlag", "true"}, {"dfw/setFeature", "ids", "true"}})
    cases.push_back({w, invalid});
  cases.push_back({{"dfw/intdbgflag", "set"}, "Command is unsupported."});
  Check(cases);
}

// ---- the address-set reply ----

TEST(CliAddrSetReply, TheLimitAndTheFile) {
  test::TempRoot root;
  std::filesystem::create_directories(root.Under("/tmp"));
  const std::string path = CliAddrSetOutputPath();
  EXPECT_EQ(path, root.Under("/tmp/addrset_out.txt"));
  const std::string exact(kCliAddrSetReplyLimit, 'a');
  // The limit is inclusive: a reply of exactly this size is returned unchanged.
  EXPECT_EQ(CliAddrSetReply(exact), exact);
  EXPECT_FALSE(std::filesystem::exists(path));
  // One byte more goes to the file, created anew and owner-only, never through a planted link.
  const std::string target = root.Under("/tmp/target");
  { std::ofstream(target) << "keep"; }
  std::filesystem::create_symlink(target, path);
  const std::string more = exact + "b";
  EXPECT_EQ(CliAddrSetReply(more), "{\"dfw_vif_addrsets\":\"Resulting address set info is written to: " + path + "\"}");
  struct stat st {};
  // lstat looks at the path itself; stat would follow a link to the target, which is also a
  // regular file, and the check below would pass wrongly.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::stringstream written;
  written << std::ifstream(path).rdbuf();
  EXPECT_EQ(written.str(), more);
  std::stringstream kept;
  kept << std::ifstream(target).rdbuf();
  // Had the write gone through the link, the target would now hold the long reply.
  EXPECT_EQ(kept.str(), "keep");
  // A path that cannot be replaced: the reply says so.
  std::filesystem::remove(path);
  // A directory with something in it cannot be unlinked like a file, which forces the failure
  // branch. The regular file had to go first, or the directory could not be created in its place.
  std::filesystem::create_directories(path + "/inside");
  EXPECT_EQ(CliAddrSetReply(more),
            "{\"dfw_vif_addrsets\":\"Resulting address set was too large to be written, Operation failed\"}");
}

TEST(CliFormatAlarmTime, Texts) {
  struct Case {
    int64_t seconds, micros;
    const char* text;
  };
  // Microseconds are cut to milliseconds, not rounded: 999999 gives .999. A full million carries
  // over, so 59 seconds and 1000001 microseconds become 00:01:00.000.
  for (const Case& c : {Case{0, 0, "1970-01-01T00:00:00.000Z"}, Case{1, 999999, "1970-01-01T00:00:01.999Z"},
                        Case{1588328430, 123456, "2020-05-01T10:20:30.123Z"}, Case{59, 1000001, "1970-01-01T00:01:00.000Z"}})
    EXPECT_EQ(CliFormatAlarmTime(c.seconds, c.micros), c.text) << c.seconds << "." << c.micros;
}

}  // namespace
}  // namespace Havlo
