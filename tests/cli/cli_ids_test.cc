// The "ids/" commands through ovs-appctl against the intrusion-detection app and the engine
// simulator: the reply forms with their key names, the level tables, the engine's refusals and
// an engine that is down.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "cairndb/CairndbClient.h"
#include "cli/CliServerImpl.h"
#include "ids/IDSApp.h"
#include "ids/IdsLogLevel.h"
#include "platform/pelqfw/PelqDevice.h"
#include "runtime/Uuid.h"
#include "statecache/MsgDispatcher.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/cli/CliClient.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/ids/IDSAppTestPeer.h"
#include "tests/support/ids/IdsRecords.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"
#include "tools/idps-sim/EngineSim.h"

extern "C" {
#include "openvswitch/shash.h"
}

namespace Havlo {
namespace {

// Drives the ids commands from the socket down to an engine simulator and compares the exit status
// and output of the replies. Start brings up the simulator, the app, the cached records and then
// the server; commands go out through Run, and Reply and Expect add the checks on top of it. The
// tests alter the simulator between commands to reach refusals and a stopped engine. IdsLogLevel
// is shared by the whole process, so the fixture saves and restores it. SIGPIPE is ignored during
// static initialization, since a write to a socket closed by its peer would otherwise end the
// process.
const bool kSigpipeIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
// Registered during static initialization because googletest needs its environments before
// RUN_ALL_TESTS. Googletest takes ownership and deletes the object, so the pointer must not be
// freed here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

namespace db = ostrad::xal::cairndb;
namespace idps = ostrad::xal::lcp::idps;
using test::Appctl;
using test::AppctlResult;
using test::JsonEqual;
using xal::idpssim::EngineSim;
using xal::idpssim::ReplyMode;
using Words = std::vector<std::string>;

// Wraps one profile in a cache update. The same id goes into the message and into the record
// around it, so the two agree. The ids text is stored as given under "IDS", next to a fixed
// "IDS_PCAP" text.
CairnDBUpdateMsg ProfileRecord(uint64_t id, const std::string& ids) {
  db::ContextProfileMsg p;
  *p.mutable_id() = test::IdsId(id);
  auto* a = p.add_attributes();
  a->set_key("IDS");
  a->add_values()->set_text(ids);
  auto* pcap = p.add_attributes();
  pcap->set_key("IDS_PCAP");
  pcap->add_values()->set_text("false:0:0");
  return test::IdsRecord(129, id, 1, p);
}

// One command and its expected reply: words[0] is the command name, the rest are its arguments, so
// words must not be empty.
struct Case {
  Words words;
  std::string reply;  // JSON compared by value (arrays in order)
};

// Members are destroyed in reverse order of declaration: the server and the app go before the
// table, dispatcher and queue they were built on, and the temporary root goes last. Keep that
// order when adding members.
class CliIdsTest : public ::testing::Test {
 protected:
  // Prepares the tree but starts nothing. The log directory is where the dump files are looked for
  // later; the simulator gets its socket path under the same root, so tests stay off the real
  // system paths.
  CliIdsTest() {
    std::filesystem::create_directories(root_.Under("/var/run/ostrad/xal-havlo"));
    std::filesystem::create_directories(root_.Under("/var/log/xal-idps"));
    sim_ = std::make_unique<EngineSim>(root_.Under("/var/run/xal-idps/xal-idps-command.socket"));
    PelqFirewall::FwDevice::Instance().Reset();
    // Read before a test can change it, so that the destructor puts back the value the process
    // had.
    level_ = IdsLogLevel.load();
  }
  // Stops from the outside in: the server first, so no command reaches an app that is stopping,
  // then the app, then the simulator. The null checks cover Start(false), which leaves app_ unset,
  // and a Start that returned early on a failed assertion.
  ~CliIdsTest() override {
    if (server_) server_->Stop();
    if (app_) app_->stopApp();
    sim_->Stop();
    IdsLogLevel = level_;
  }
  // The app with IDS enabled, rules 7 (detect) and 3 (prevent) and one profile, all pushed to
  // the engine; then the server.
  void Start(bool withApp = true) {
    // Without the app neither the simulator nor any record is set up, and the server is built with
    // a null app.
    if (withApp) {
      // An ASSERT in this helper leaves Start, not the test that called it; server_ then stays
      // null.
      ASSERT_TRUE(sim_->Start());
      app_ = new IDSApp(table_.get(), dispatcher_.get(), nullptr, test::FastEngineLimits());
      app_->startApp(boost::property_tree::ptree());
      // The records below are handed over once the connection is up, so the push does not race
      // with connecting.
      ASSERT_TRUE(sim_->WaitFor([&] { return IDSAppTestPeer(*app_).Engine().isConnected(); }));
      // Rule 7 comes before rule 3 here, while the replies list 3 first. Arrays are compared in
      // order, so the tests pin the order of the reply and not that of the input.
      std::list<CairnDBUpdateMsg> records{test::IdsHostConfigRecord(1, 1, 2), test::IdsRuleRecord(7, 1, 21),
                                          test::IdsRuleRecord(3, 1, 24), ProfileRecord(60, "[10:1,20:0:drop]")};
      IDSAppTestPeer(*app_).Cache().UpdateDesiredState(records, false);
      // Waits until both rules and the profile have reached the simulator; the engine queries
      // would otherwise race with the push.
      ASSERT_TRUE(sim_->WaitFor([&] { return sim_->Rules().size() == 2 && sim_->Profiles().size() == 1; }));
    }
    // The arguments go by position: the table is first and the app ninth. The others are null, as
    // these tests use no command that needs them.
    server_ = new CliServerImpl(table_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, app_,
                                nullptr);
    server_->Start();
  }
  // Returns the raw result, so a caller can check the status and the exact text for itself.
  AppctlResult Run(const Words& words) const { return Appctl(root_.Under(kCliSocketPath), words); }
  // The reply of a command that must succeed.
  std::string Reply(const Words& words) const {
    const AppctlResult r = Run(words);
    // EXPECT, because an ASSERT cannot be used in a function that returns a value. After a failed
    // status the output is still returned, and the caller's comparison runs on it.
    EXPECT_EQ(r.status, 0) << words[0] << ": " << r.output;
    return r.output;
  }
  // The cases run in order against one server, so a later one sees what an earlier one set, as
  // when a get follows a set.
  void Expect(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      // Adds the first argument to the trace, which tells "ids/get/engine/globalstats flow" from
      // the same command without an argument.
      SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
      const std::string got = Reply(c.words);
      EXPECT_TRUE(JsonEqual(got, c.reply)) << got;
    }
  }

  test::TempRoot root_;
  test::LogCapture log_;
  std::unique_ptr<EngineSim> sim_;
  boost::shared_ptr<DispatchQueue> queue_{new DispatchQueue()};
  boost::intrusive_ptr<MsgDispatcher> dispatcher_{new MsgDispatcher(queue_)};
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  boost::intrusive_ptr<IDSApp> app_;
  boost::intrusive_ptr<CliServerImpl> server_;
  int32_t level_ = 0;
};

// The texts are not uniform: global statistics and profile status answer a bare "unknown", and
// profile statistics answer "not yet implemented". The rules of the cache and of the engine share
// the key "ids_rules".
TEST_F(CliIdsTest, WithoutTheAppEveryCommandAnswersItsInvalidInputText) {
  Start(false);
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"ids/get/status"}, R"({"ids_status" : {"result" : "invalid input"}})"},
      {{"ids/get/engine/status"}, R"({"ids_engine_status" : {"result" : "invalid input"}})"},
      {{"ids/get/profiles"}, R"({"ids_profiles" : {"result" : "invalid input"}})"},
      {{"ids/get/engine/profiles"}, R"({"ids_engine_profiles" : {"result" : "invalid input"}})"},
      {{"ids/get/rules"}, R"({"ids_rules" : {"result" : "invalid input"}})"},
      {{"ids/get/engine/rules"}, R"({"ids_rules" : {"result" : "invalid input"}})"},
      {{"ids/get/loglevel"}, R"({"ids_loglevel" : {"result" : "invalid input"}})"},
      {{"ids/set/loglevel", "debug"}, R"({"ids_setloglevel_status" : {"result" : "invalid input"}})"},
      {{"ids/get/engine/loglevel"}, R"({"ids_engine_loglevel" : {"result" : "invalid input"}})"},
      {{"ids/set/engine/loglevel", "debug"}, R"({"ids_setengineloglevel_status" : {"result" : "invalid input"}})"},
      {{"ids/get/engine/alertlog"}, R"({"ids_engine_alertlog" : {"result" : "invalid input"}})"},
      {{"ids/set/engine/alertlog", "enable"}, R"({"ids_setenginealertlog_status" : {"result" : "invalid input"}})"},
      {{"ids/get/engine/globalstats"}, R"({"ids_engine_globalstats" : "unknown"})"},
      {{"ids/get/engine/profilestatus", "p"}, R"({"ids_engine_profilestatus" : "unknown"})"},
      {{"ids/get/engine/profilestats", "p"}, R"({"ids_getengineprofile_stats" : {"result" : "not yet implemented"}})"},
      {{"ids/get/engine/signaction", "1", "x", "2"}, R"({"sign_action" : {"result" : "invalid input"}})"},
      {{"ids/dump/profiles"}, R"({"ids_dumpprofile_status" : {"result" : "invalid input"}})"},
      {{"ids/dump/signatures"}, R"({"ids_dumpsignatures_status" : {"result" : "invalid input"}})"},
  };
  for (const auto& [words, text] : cases) {
    const AppctlResult r = Run(words);
    // A command that cannot be served still exits with 0; the failure is told in the text alone.
    EXPECT_EQ(r.status, 0) << words[0];
    EXPECT_EQ(r.output, text + "\n") << words[0];  // the fixed texts go out exactly
  }
}

// Runs against the state Start pushed. Optional arguments are tried both ways: global statistics
// answer "all" without a name and "flow" when given it, and a profile dump reports success even
// for a name that is not cached.
TEST_F(CliIdsTest, CacheAndEngineQueries) {
  Start();
  // Derived from the same id as the record in Start, since the replies and the name of the dump
  // file both carry this text form.
  const std::string profile = Uuid(test::IdsId(60)).ToString();
  sim_->SetUptime(77);
  Expect(
                {
                    {{"ids/get/engine/status"}, R"({"ids_engine_status":{"status":true,"uptime":77}})"},
                    {{"ids/get/rules"},
                     R"({"ids_rules":[{"rule_id":3,"rule_action":"Prevent"},{"rule_id":7,"rule_action":"Detect"}]})"},
                    {{"ids/get/engine/rules"},
                     R"({"ids_rules":[{"rule_id":3,"rule_action":"Prevent"},{"rule_id":7,"rule_action":"Detect"}]})"},
                    {{"ids/get/profiles"}, R"({"ids_profiles":[{"profile_id":")" + profile + R"("}]})"},
                    {{"ids/get/engine/profiles"}, R"({"ids_engine_profiles":[{"profile_id":")" + profile + R"("}]})"},
                    {{"ids/get/engine/alertlog"}, R"({"ids_engine_alertlog":{"enabled":"false"}})"},
                    {{"ids/get/engine/globalstats"}, R"({"ids_engine_globalstats":"counters: all"})"},
                    {{"ids/get/engine/globalstats", "flow"}, R"({"ids_engine_globalstats":"counters: flow"})"},
                    {{"ids/get/engine/profilestatus", "p1"}, R"({"ids_engine_profilestatus":"profile: p1"})"},
                    {{"ids/get/engine/signaction", " 12x", "sid text", "y"}, R"({"sign_action":{"result":"alert"}})"},
                    {{"ids/dump/profiles"}, R"({"ids_dumpprofile_status":{"result":true}})"},
                    {{"ids/dump/profiles", "not-cached"}, R"({"ids_dumpprofile_status":{"result":true}})"},
                    {{"ids/dump/signatures"}, R"({"ids_dumpsignatures_status":{"result":true}})"},
                });
  // The cache's status: enabled, whole seconds since the start.
  struct json* status = json_from_string(Reply({"ids/get/status"}).c_str());
  // Points into the tree that status owns, so it may be used only until json_destroy below.
  const auto* inner = static_cast<const struct json*>(shash_find_data(json_object(status), "ids_status"));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(static_cast<const struct json*>(shash_find_data(json_object(inner), "status"))->type, JSON_TRUE);
  // Checks the type and not the value, because the uptime depends on how long the test has run.
  EXPECT_EQ(static_cast<const struct json*>(shash_find_data(json_object(inner), "uptime"))->type, JSON_INTEGER);
  json_destroy(status);
  // The signature action's numbers are read as a stream reads them.
  const auto requests = sim_->RecordsOfType(14);
  // back() on an empty list is undefined, so the test must stop here if no request arrived.
  ASSERT_FALSE(requests.empty());
  idps::GetSignActionRequestMsg req;
  ASSERT_TRUE(req.ParseFromString(requests.back().value));
  // The argument was " 12x": the leading space is skipped and reading stops at the x, which gives
  // 12.
  EXPECT_EQ(req.first(), 12u);
  EXPECT_EQ(req.text(), "sid text");
  // The argument was "y", which holds no digits, so the number sent is 0 and the command is not
  // refused.
  EXPECT_EQ(req.second(), 0u);
  // Looked for without waiting: the files must exist by the time the dump commands have answered.
  EXPECT_TRUE(std::filesystem::exists(root_.Under("/var/log/xal-idps/dump_" + profile + ".txt")));
  EXPECT_TRUE(std::filesystem::exists(root_.Under("/var/log/xal-idps/dump_ids_sigs.txt")));
}

// The app's level and the engine's level are separate. Both are checked after each command, so a
// set that reached the wrong one would fail. Names are matched by case, and an unknown name leaves
// both levels as they were.
TEST_F(CliIdsTest, LevelsByTheirTables) {
  Start();
  struct LevelCase {
    Words words;
    std::string reply;
    int32_t appLevel;      // -1: unchanged
    // Wider than the engine's unsigned 32-bit level, so that -1 cannot collide with a real one.
    int64_t engineLevel;   // -1: unchanged
  };
  // The order matters: each successful get reads what the set before it left. "notice" takes the
  // engine to 6, the refused names before it change nothing, and "debug" then takes it to 10.
  const LevelCase cases[] = {
      {{"ids/set/loglevel", "debug"}, R"({"ids_setloglevel_status":{"result":true}})", kLogDebug, -1},
      {{"ids/get/loglevel"}, R"({"ids_loglevel":{"level":"debug"}})", -1, -1},
      {{"ids/set/loglevel", "DEBUG"}, R"({"ids_setloglevel_status" : {"result" : "invalid input"}})", -1, -1},
      {{"ids/set/loglevel", "warning"}, R"({"ids_setloglevel_status" : {"result" : "invalid input"}})", -1, -1},
      {{"ids/set/engine/loglevel", "warn"}, R"({"ids_setengineloglevel_status" : {"result" : "invalid input"}})", -1,
       -1},
      {{"ids/set/engine/loglevel", "trace"}, R"({"ids_setengineloglevel_status" : {"result" : "invalid input"}})", -1,
       -1},
      {{"ids/set/engine/loglevel", "notice"}, R"({"ids_setengineloglevel_status":{"result":true}})", -1, 6},
      {{"ids/get/engine/loglevel"}, R"({"ids_engine_loglevel":{"level":"notice"}})", -1, -1},
      {{"ids/set/engine/loglevel", "debug"}, R"({"ids_setengineloglevel_status":{"result":true}})", -1, 10},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    // Both levels are read before the command, as the expected value wherever the case says -1.
    const int32_t app = IdsLogLevel.load();
    const uint32_t engine = sim_->LogLevel();
    const std::string got = Reply(c.words);
    EXPECT_TRUE(JsonEqual(got, c.reply)) << got;
    EXPECT_EQ(IdsLogLevel.load(), c.appLevel < 0 ? app : c.appLevel);
    EXPECT_EQ(sim_->LogLevel(), c.engineLevel < 0 ? engine : static_cast<uint32_t>(c.engineLevel));
  }
  IdsLogLevel = 9;  // a level without a name
  EXPECT_TRUE(JsonEqual(Reply({"ids/get/loglevel"}), R"({"ids_loglevel":{"level":"unknown"}})"));
}

// The note goes by the exact word "enable": it is there even when the engine refuses, while
// "disable" and "Enable" have none.
TEST_F(CliIdsTest, TheAlertLogNoteAndTheEnginesRefusals) {
  Start();
  Expect(
                {
                    {{"ids/set/engine/alertlog", "enable"},
                     R"({"ids_setenginealertlog_status":{"result":true},"NOTE":"This feature to write IDS events to )"
                     R"(fast.log has a heavy memory consumption, must be used solely for debugging!"})"},
                    {{"ids/get/engine/alertlog"}, R"({"ids_engine_alertlog":{"enabled":"true"}})"},
                    {{"ids/set/engine/alertlog", "disable"}, R"({"ids_setenginealertlog_status":{"result":true}})"},
                });
  EXPECT_EQ(sim_->AlertLogState(), 1);  // disabled
  // Refusals read as the member's own failure form.
  for (uint32_t type : {2u, 5u, 6u, 7u, 8u, 14u, 16u}) sim_->SetReply(type, ReplyMode::kErrorStatus);
  // A refused read of the alert log gives "false", the same text as for a disabled log, whereas
  // the other refused reads say "unknown" or report an error.
  Expect(
                {
                    {{"ids/set/engine/alertlog", "enable"},
                     R"({"ids_setenginealertlog_status":{"result":false},"NOTE":"This feature to write IDS events to )"
                     R"(fast.log has a heavy memory consumption, must be used solely for debugging!"})"},
                    {{"ids/set/engine/alertlog", "Enable"}, R"({"ids_setenginealertlog_status":{"result":false}})"},
                    {{"ids/get/engine/alertlog"}, R"({"ids_engine_alertlog":{"enabled":"false"}})"},
                    {{"ids/get/engine/globalstats"}, R"({"ids_engine_globalstats":"unknown"})"},
                    {{"ids/get/engine/profilestatus", "p1"}, R"({"ids_engine_profilestatus":"unknown"})"},
                    {{"ids/get/engine/loglevel"}, R"({"ids_engine_loglevel":{"level":"unknown"}})"},
                    {{"ids/set/engine/loglevel", "info"}, R"({"ids_setengineloglevel_status":{"result":false}})"},
                    {{"ids/get/engine/signaction", "1", "x", "2"},
                     R"({"sign_action":{"result":"Error during signature action retrieval"}})"},
                });
  // The reply gives a general error text; the log names the call that failed.
  EXPECT_TRUE(log_.Contains("GetEngineSignAction: getSignAction returned failure"));
}

TEST_F(CliIdsTest, AnEngineThatIsDown) {
  Start();
  sim_->Stop();
  // The app notices the lost connection some time after the stop, so the commands wait until it
  // has.
  ASSERT_TRUE(sim_->WaitFor([&] { return !IDSAppTestPeer(*app_).Engine().isConnected(); }));
  // Engine lists come back empty and not as errors, and the uptime falls to 0. The rules read from
  // the cache keep both entries, which shows that the two queries have different sources.
  Expect(
                {
                    {{"ids/get/engine/status"}, R"({"ids_engine_status":{"status":false,"uptime":0}})"},
                    {{"ids/get/engine/globalstats"}, R"({"ids_engine_globalstats":"unknown"})"},
                    {{"ids/get/engine/alertlog"}, R"({"ids_engine_alertlog":{"enabled":"false"}})"},
                    {{"ids/get/engine/rules"}, R"({"ids_rules":[]})"},
                    {{"ids/get/engine/profiles"}, R"({"ids_engine_profiles":[]})"},
                    {{"ids/set/engine/loglevel", "info"}, R"({"ids_setengineloglevel_status":{"result":false}})"},
                    {{"ids/get/engine/signaction", "1", "x", "2"},
                     R"({"sign_action":{"result":"Error during signature action retrieval"}})"},
                    // The cache still answers.
                    {{"ids/get/rules"},
                     R"({"ids_rules":[{"rule_id":3,"rule_action":"Prevent"},{"rule_id":7,"rule_action":"Detect"}]})"},
                });
}

}  // namespace
}  // namespace Havlo
