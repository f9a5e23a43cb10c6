// The control socket through ovs-appctl: the server's life, the socket's owner-only mode, the
// command table's argument checks, the level commands and the cache and configuration dumps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "cairndb/CairndbClient.h"
#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "cli/CliCommandTable.h"
#include "cli/CliDumps.h"
#include "smartnic/DemuxNode.h"
#include "cli/CliServerImpl.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/metrics/Metrics.h"
#include "platform/smartnic/SNUtil.h"
#include "platform/upm/UPMService.h"
#include "platform/wft/WorkflowUtil.h"
#include "platform/xallog/Logger.h"
#include "runtime/Logger.h"
#include "runtime/LoggerBridge.h"
#include "runtime/Uuid.h"
#include "siapp/SIAppImpl.h"
#include "statecache/StateCache.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL2Table.h"
#include "tests/cli/CliClient.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/unixctl/SocketProbe.h"

namespace {

// A client that goes away early must not end the process (the daemon ignores SIGPIPE too).
const bool kSigpipeIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

using namespace Havlo;
using Havlo::test::Appctl;
using Havlo::test::AppctlResult;
using Havlo::test::JsonEqual;
namespace cdb = ostrad::xal::cairndb;
using Words = std::vector<std::string>;

// Serialises a UuidMsg, the byte form in which object ids enter the cache. Replies show the same
// id as text, so IdBytes(0x1111, 1) comes back as 00000000-0000-1111-0000-000000000001, which is
// also what Uuid(0x1111, 1).ToString() gives.
std::string IdBytes(uint64_t high, uint64_t low) {
  cdb::UuidMsg id;
  id.set_hi(high);
  id.set_lo(low);
  return id.SerializeAsString();
}

// Gives each test its own root directory, log capture and cache. The server stays unset until a
// test asks for it, so the cache, the directory or the umask can be prepared first.
class CliServerTest : public ::testing::Test {
 protected:
  // Creates the socket's directory because the server does not: when
  // MissingDirectoryIsLoggedAndNoThreadStarts removes it again, the start fails.
  void SetUp() override {
    std::filesystem::create_directories(root_.Under("/var/run/ostrad/xal-havlo"));
    cache_ = new StateCache();
  }
  // The null check covers tests that only read the command table and start no server. A test that
  // stopped the server itself gets a further Stop here, which must be harmless.
  void TearDown() override {
    if (server_) server_->Stop();
  }

  // Passes the cache and leaves the other seven arguments null, so commands that need an app take
  // their path for an absent one. Tests that need an app call Create themselves, with the BFD app
  // third and the service-insertion app sixth.
  void StartServer() {
    server_ = CliServer::Create(cache_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    server_->Start();
  }
  std::string Socket() const { return root_.Under(kCliSocketPath); }
  // Runs one command against this test's socket. In the tests below status 0 goes with a handler's
  // normal reply, and status 2 with a refused command or an error reply.
  AppctlResult Run(const Words& words) const { return Appctl(Socket(), words); }

  // Feeds the desired half of the configuration table directly, without a database client. Taking
  // the list by value lets a test write it as a braced literal while the table still receives a
  // named list.
  void Desired(std::list<CairnDBUpdateMsg> updates) { cache_->GetConfigTable()->UpdateDesiredState(updates, false); }

  // The order of these members matters: they are destroyed in reverse, so the server goes first,
  // then the cache, then the log capture, and the directory holding the socket last.
  Havlo::test::TempRoot root_;
  Havlo::test::LogCapture log_;
  boost::intrusive_ptr<StateCache> cache_;
  boost::intrusive_ptr<CliServer> server_;
};

// Checks that Stop returns with no client ever connected, and that the loop has ended and the
// socket is gone by then.
TEST_F(CliServerTest, StopWithoutAClientEndsTheLoopAndRemovesTheSocket) {
  StartServer();
  ASSERT_TRUE(std::filesystem::exists(Socket()));
  // The expectations that follow do not wait or poll, so the final log line and the removal of the
  // socket must both be complete when Stop returns.
  server_->Stop();
  EXPECT_TRUE(log_.Contains("Start running cli server"));
  EXPECT_TRUE(log_.Contains("Cli server terminated"));
  EXPECT_FALSE(std::filesystem::exists(Socket()));
  // Nothing but the socket was ever left in its directory.
  EXPECT_TRUE(std::filesystem::is_empty(root_.Under("/var/run/ostrad/xal-havlo")));
  // A second Stop must do nothing more. The count of one would become two if the loop's ending
  // were logged again.
  server_->Stop();
  EXPECT_EQ(log_.Count("Cli server terminated"), 1u);
}

TEST_F(CliServerTest, MissingDirectoryIsLoggedAndNoThreadStarts) {
  // This call removes an empty directory only, which holds here because no server has run yet.
  std::filesystem::remove(root_.Under("/var/run/ostrad/xal-havlo"));
  StartServer();
  // The text after the colon is the system's message for a missing path, so the record tells the
  // maintainer why the socket could not be created.
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00701", "Cannot create xal-havlo unixctl server: No such file or directory"));
  EXPECT_FALSE(log_.Contains("Start running cli server"));
  // Stop must also return when Start failed and there is no loop to end. The missing termination
  // line shows that none was running.
  server_->Stop();
  EXPECT_FALSE(log_.Contains("Cli server terminated"));
}

TEST_F(CliServerTest, StaleSocketIsReplacedAndTheNewOneIsOwnerOnly) {
  // An ordinary file at the socket's path plays the part of one left behind by an earlier process.
  // Binding a Unix socket to an existing path fails, so the server has to clear the path first.
  root_.WriteFile(kCliSocketPath, "stale");
  StartServer();
  struct stat st {};
  ASSERT_EQ(::stat(Socket().c_str(), &st), 0);
  // The file type shows that the old file was replaced; a check for existence alone would pass
  // with the stale one still there.
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A real command proves that the new socket is being served and was not merely created.
  EXPECT_EQ(Run({"havlo/get/loglevel"}).status, 0);
}

// With a umask of 0 nothing is masked off a new file's mode, so the 0600 seen here has to come
// from the server itself.
TEST_F(CliServerTest, AnotherUserCannotConnectWhateverTheUmask) {
  // Connecting as a different user means changing the user id, which an ordinary account may not
  // do.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  {
    // The inner block confines the open umask to the start of the server, which is when the socket
    // is created.
    Havlo::test::ScopedUmask open(0);
    StartServer();
  }
  struct stat st {};
  ASSERT_EQ(::stat(Socket().c_str(), &st), 0);
  // The wider mask 07777 also covers the set-user-id, set-group-id and sticky bits, which the 0777
  // of the stale socket test leaves out.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Every directory on the way is open to the user: only the socket's mode can refuse it.
  Havlo::test::MakeReachable(Socket());
  const Havlo::test::Probe probe = Havlo::test::ConnectAsUser(Socket());
  EXPECT_EQ(probe, Havlo::test::Probe::kRefused) << Havlo::test::ProbeText(probe);
  // The owner still gets an answer, so the refusal above comes from the mode and not from a server
  // that has stopped listening.
  EXPECT_EQ(Run({"havlo/get/loglevel"}).status, 0);
}

// Compares the names in the listing with the command table in both directions, so neither an
// unlisted row nor an extra command passes.
TEST_F(CliServerTest, ListsAndAnswersTheTableOnly) {
  StartServer();
  const AppctlResult listing = Run({"list-commands"});
  ASSERT_EQ(listing.status, 0) << listing.output;
  std::set<std::string> table;
  // A set ignores order and would also hide a repeated name;
  // TableNamesAreUniqueAndEveryFamilyIsKnown covers repeats.
  for (const CliCommand& row : CliCommandTable()) table.insert(row.name);
  EXPECT_EQ(Havlo::test::CommandNames(listing.output), table);
  // The firewall's queries of one VIF name their argument.
  for (const char* line : {"  dfw/rules               <vif>\n", "  dfw/addrsets            <vif>\n",
                           "  dfw/vifcontainers       [all|<vif>]\n"})
    EXPECT_NE(listing.output.find(line), std::string::npos) << line;
  // The library's own commands and the container service's are not served here.
  for (const Words& words : std::vector<Words>{{"vlog/set"}, {"vlog/list"}, {"coverage/show"}, {"version"},
                                               {"cif/table"}, {"lip/pool"}}) {
    // The name is quoted in the refusal, so the match shows that this very command is unknown and
    // did not fail for some other reason.
    const AppctlResult r = Run(words);
    EXPECT_EQ(r.status, 2) << words[0];
    EXPECT_NE(r.output.find("\"" + words[0] + "\" is not a valid command"), std::string::npos) << r.output;
  }
}

// Guards the table's shape. Adding or removing a command means changing the total and its family's
// count together.
TEST_F(CliServerTest, TableNamesAreUniqueAndEveryFamilyIsKnown) {
  std::set<std::string> names;
  size_t havlo = 0, dfw = 0, si = 0, ids = 0;
  for (const CliCommand& row : CliCommandTable()) {
    // insert reports false in second when the name is already present, so a duplicate is named in
    // the failure at once.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    const std::string name = row.name;
    // Keeps the slash, so "dfw/rules" gives "dfw/". For a name without a slash, npos + 1 wraps to
    // 0 and the family is the empty string, which no counter matches.
    const std::string family = name.substr(0, name.find('/') + 1);
    havlo += family == "havlo/";
    dfw += family == "dfw/";
    si += family == "si/";
    ids += family == "ids/";
    // A row whose minimum exceeds its maximum could not be called with any number of arguments.
    EXPECT_LE(row.minArgs, row.maxArgs) << row.name;
  }
  // The four family counts add up to this total, 69 + 26 + 2 + 18 = 115, so no command lies
  // outside the known families.
  EXPECT_EQ(names.size(), 115u);
  EXPECT_EQ(havlo, 69u);
  EXPECT_EQ(dfw, 26u);
  EXPECT_EQ(si, 2u);
  EXPECT_EQ(ids, 18u);
}

// Covers both limits: too few arguments against minimums of 1, 2 and 3, too many against maximums
// of 0 and 1, and one command that is accepted with none.
TEST_F(CliServerTest, ArgumentCountsAreCheckedBeforeTheHandler) {
  StartServer();
  struct Case {
    Words words;
    const char* refusal;  // empty: accepted
  };
  const Case cases[] = {
      {{"havlo/smartnic/demuxbyid", "x"}, "\"havlo/smartnic/demuxbyid\" command requires at least 2 arguments"},
      {{"ids/get/engine/signaction", "1", "2"}, "\"ids/get/engine/signaction\" command requires at least 3 arguments"},
      {{"dfw/rules"}, "\"dfw/rules\" command requires at least 1 arguments"},
      {{"havlo/set/loglevel", "info", "debug"}, "\"havlo/set/loglevel\" command takes at most 1 arguments"},
      {{"havlo/get/loglevel", "x"}, "\"havlo/get/loglevel\" command takes at most 0 arguments"},
      {{"dfw/vif"}, ""},
  };
  for (const auto& c : cases) {
    const AppctlResult r = Run(c.words);
    // An empty refusal marks the accepted case, which is judged by its status alone since its
    // reply is not the subject here.
    if (*c.refusal == '\0') {
      EXPECT_EQ(r.status, 0) << c.words[0] << ": " << r.output;
    } else {
      EXPECT_EQ(r.status, 2) << c.words[0];
      EXPECT_NE(r.output.find(c.refusal), std::string::npos) << r.output;
    }
  }
  // The set handler logs this line when it runs, even for a level it rejects. Its absence shows
  // that the call with two arguments was turned away before the handler.
  EXPECT_FALSE(log_.Contains("CliServer: setting log level"));
}

// Restores every level a test changes.
class LevelCommands : public CliServerTest {
 protected:
  // Stops the server first, so that no command can change a level after it has been put back.
  void TearDown() override {
    CliServerTest::TearDown();
    SetLogLevels(agent_);
    xal::metrics::library_log_level.store(metrics_);
    xal::upm::library_log_level.store(upm_);
    xal::wft::library_log_level.store(wft_);
    xal::wft::WorkflowUtil::SetTraceLevel(trace_);
  }
  // These initialisers run when the fixture is constructed, before SetUp and the test body, so
  // they hold the levels from before the test. The levels are process-wide and would otherwise
  // carry over into later tests.
  int32_t agent_ = Logger::logLevel.load();
  int metrics_ = xal::metrics::library_log_level.load();
  int32_t upm_ = xal::upm::library_log_level.load();
  int wft_ = xal::wft::library_log_level.load();
  xal::wft::TraceLevel trace_ = xal::wft::WorkflowUtil::GetTraceLevel();
};

// Follows the levels through a chain of commands, checking the replies, then the variables behind
// them and finally the log.
TEST_F(LevelCommands, SettersAnswerWithTheSentenceAndGettersWithTheLevel) {
  // Fixes each starting level because the replies name the level being left, as in "from info to
  // debug". The upm level starts at warn, unlike the others, so a reply built from the wrong
  // variable would show.
  SetLogLevels(kLogInfo);
  xal::metrics::library_log_level.store(kLogInfo);
  xal::upm::library_log_level.store(kLogWarn);
  xal::wft::library_log_level.store(kLogInfo);
  xal::wft::WorkflowUtil::SetTraceLevel(2);
  StartServer();
  struct Case {
    Words words;
    const char* reply;
  };
  // The order counts, as each row starts from what the previous ones left. Setting debug succeeds,
  // then DEBUG fails because case matters, and the getter still answers debug. The word error is
  // refused as a trace level but accepted as a workflow log level.
  const Case cases[] = {
      {{"havlo/set/loglevel", "debug"}, "Setting havlo logging level from info to debug successfully"},
      {{"havlo/get/loglevel"}, R"({"level":"debug"})"},
      {{"havlo/set/loglevel", "DEBUG"}, "Setting havlo logging level from debug to DEBUG failed"},
      {{"havlo/get/loglevel"}, R"({"level":"debug"})"},
      {{"havlo/set-metrics/loglevel", "trace"}, "Setting havlo metrics logging level from info to trace successfully"},
      {{"havlo/set-metrics/loglevel", "verbose"}, "Setting havlo metrics logging level from trace to verbose failed"},
      {{"havlo/get-metrics/loglevel"}, R"({"level":"trace"})"},
      {{"havlo/set-upm/loglevel", "off"}, "Setting Havlo upm logging level from warn to off successfully"},
      {{"havlo/get-upm/loglevel"}, R"({"level":"off"})"},
      {{"havlo/set-wft/tracelevel", "error"}, "Setting havlo trace level from info to error failed"},
      {{"havlo/set-wft/loglevel", "error"}, "Setting havlo workflow tracing logging level from info to error successfully"},
      {{"havlo/set-wft/tracelevel", "debug"}, "Setting havlo trace level from info to debug successfully"},
      {{"havlo/get-wft/tracelevel"}, R"({"level":"debug"})"},
  };
  for (const auto& c : cases) {
    const AppctlResult r = Run(c.words);
    EXPECT_EQ(r.status, 0) << c.words[0];
    // A reply that starts with a brace is compared as JSON, so its layout is free. The sentences
    // must match exactly, including the newline at the end.
    if (c.reply[0] == '{') {
      EXPECT_TRUE(JsonEqual(r.output, c.reply)) << c.words[0] << ": " << r.output;
    } else {
      EXPECT_EQ(r.output, std::string(c.reply) + "\n") << c.words[0];
    }
  }
  // One command moves two loggers, the agent's own and the xal library's, and they have to stay in
  // step.
  EXPECT_EQ(Logger::logLevel.load(), kLogDebug);
  EXPECT_EQ(xal::Logger::logLevel.load(), kLogDebug);
  EXPECT_EQ(xal::metrics::library_log_level.load(), kLogTrace);
  EXPECT_EQ(xal::upm::library_log_level.load(), kLogOff);
  EXPECT_EQ(xal::wft::library_log_level.load(), kLogError);
  // The trace level has its own scale: 2 was reported as info above, and debug is stored as 3.
  EXPECT_EQ(xal::wft::WorkflowUtil::GetTraceLevel(), 3);
  // A rejected value is logged as well, together with the level that stays in force.
  EXPECT_TRUE(log_.Contains("CliServer: setting log level from debug to DEBUG"));
  EXPECT_TRUE(log_.Contains("CliServer: setting metrics log level from trace to verbose"));
  EXPECT_TRUE(log_.Contains("CliServer: getting upm log level off"));
}

TEST_F(LevelCommands, OffSilencesTheAgent) {
  StartServer();
  EXPECT_EQ(Run({"havlo/set/loglevel", "off"}).status, 0);
  // Drops the records written up to and including the set command, so that the final check sees
  // only what the next command logs.
  log_.Clear();
  EXPECT_TRUE(JsonEqual(Run({"havlo/get/loglevel"}).output, R"({"level":"off"})"));
  // The getter still answers its client at this level; only the log falls silent.
  EXPECT_TRUE(log_.Lines().empty());
}

// A raw newline in an argument would break one log record into two lines. The reply goes back to
// the caller with the argument unchanged, while the log gets it escaped.
TEST_F(LevelCommands, ArgumentsAreEscapedInTheLog) {
  StartServer();
  const AppctlResult r = Run({"havlo/set-simulate/out-of-sync", "foo\nbar"});
  EXPECT_EQ(r.output, "Setting simulate out of sync for vertical foo\nbar failed\n");
  // The log is searched for the raw form, which must be absent; the next check finds the same
  // record by the part of the name before the newline.
  EXPECT_FALSE(log_.Contains("foo\nbar"));
  EXPECT_TRUE(log_.Contains("CliServer: unknown vertical name foo"));
}

// Builds the expected array from two span kinds and seven suffixes, 2 x 7 = 14 objects, with the
// ChildSpan group first.
TEST_F(LevelCommands, WorkflowStatsAnswerFourteenNamedCounters) {
  StartServer();
  const AppctlResult r = Run({"havlo/get-wft/stats"});
  std::string expected = "[";
  for (const char* half : {"ChildSpan", "RootSpan"}) {
    for (const char* name : {"_Total_Req", "_Start_Span_Err", "_No_Parent_Err", "_Invalid_Trace_Ctx_Err",
                             "_Sample_Out_Span", "_Batch_Span", "_Low_Trace_Lvl_Span"}) {
      // The string holds just the opening bracket before the first object, so the size test puts a
      // comma before each object except that one.
      if (expected.size() > 1) expected += ",";
      expected += std::string(R"({"StatsName":")") + half + name + R"(","Num":0})";
    }
  }
  expected += "]";
  // The counters belong to the process, not to this server, so they are cleared right before the
  // query that is compared with zeros.
  xal::wft::WorkflowUtil::ResetStats();
  EXPECT_TRUE(JsonEqual(Run({"havlo/get-wft/stats"}).output, expected)) << r.output;
}

TEST_F(LevelCommands, SimulateOutOfSyncNamesItsVertical) {
  StartServer();
  struct Case {
    const char* vertical;
    const char* reply;
  };
  // No config or overlay app in this server: nothing can be resynced.
  for (const Case& c : {Case{"foo", "Setting simulate out of sync for vertical foo failed"},
                        Case{"config", "Setting simulate out of sync for vertical config failed"},
                        Case{"l2", "Setting simulate out of sync for vertical l2 failed"}}) {
    EXPECT_EQ(Run({"havlo/set-simulate/out-of-sync", c.vertical}).output, std::string(c.reply) + "\n");
  }
  // The three replies have the same form, so only the log tells a name that is unknown from a
  // known vertical that has nothing to resync. Of the three, foo alone is unknown.
  EXPECT_EQ(log_.Count("CliServer: unknown vertical name"), 1u);
  EXPECT_TRUE(log_.Contains("CliServer: unknown vertical name foo."));
}

// An empty table must still be a valid JSON array, never an empty reply or an error.
TEST_F(CliServerTest, EmptyCachesAnswerEmptyArrays) {
  StartServer();
  for (const char* command : {"havlo/config/local", "havlo/config/remote", "havlo/l2/local", "havlo/l2/remote",
                              "havlo/l3/remote", "havlo/config/lswitch", "havlo/config/mirrorsession"}) {
    const AppctlResult r = Run({command});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "[]\n") << command;
  }
  // The combined dump keeps a key for each of its five caches even when they are empty, so a
  // reader can rely on the keys being there.
  EXPECT_TRUE(JsonEqual(Run({"havlo/cache/table"}).output,
                        R"({"local_config_cache":[],"remote_config_cache":[],"local_l2_cache":[],)"
                        R"("remote_l2_cache":[],"remote_l3_cache":[]})"));
}

// Each command family has its own way of saying that its app is absent, and scripts may depend on
// the exact text, so the replies are compared byte for byte.
TEST_F(CliServerTest, AbsentAppsAnswerAsTheirFamilies) {
  StartServer();
  struct Case {
    Words words;
    int status;
    const char* reply;
  };
  // Status 0 accompanies these replies except in the service-insertion family, which answers with
  // an error. The argument abc for dfw/hostMaxRules makes no difference to its reply when the app
  // is absent.
  const Case cases[] = {
      {{"dfw/getloglevel"}, 0, R"({"result" : "not initialized"})"},
      {{"dfw/hostMaxRules", "abc"}, 0, R"({"result" : "not initialized"})"},
      {{"ids/get/status"}, 0, R"({"ids_status" : {"result" : "invalid input"}})"},
      {{"ids/get/engine/signaction", "1", "x", "2"}, 0, R"({"sign_action" : {"result" : "invalid input"}})"},
      {{"ids/get/engine/profilestats", "p"}, 0, R"({"ids_getengineprofile_stats" : {"result" : "not yet implemented"}})"},
      {{"dfw/intdbgflag", "set"}, 0, "Command is unsupported."},
      {{"si/get-selected-service-paths", "1"}, 2, nullptr},
  };
  for (const auto& c : cases) {
    const AppctlResult r = Run(c.words);
    EXPECT_EQ(r.status, c.status) << c.words[0];
    // A null reply means that only the status is checked for that row.
    if (c.reply != nullptr) {
      EXPECT_EQ(r.output, std::string(c.reply) + "\n") << c.words[0];
    }
  }
}

// A logical switch and its ports as the database delivers them.
class ConfigDumps : public CliServerTest {
 protected:
  // The object types under which the updates below are filed: 1 for a logical switch and 2 for a
  // logical switch port.
  static constexpr uint32_t kLs = 1, kLsp = 2;
  const std::string ls_ = IdBytes(0x1111, 1);
  const std::string downLs_ = IdBytes(0x1111, 2);

  // Sets a single field, because each update carries one property of its object as a partly filled
  // message.
  static std::string LsValue(bool up) {
    cdb::LogSwitchConfigMsg m;
    m.set_admin_state_up(up);
    return m.SerializeAsString();
  }
  // Parses the id bytes back into a message, so the port refers to exactly the id under which the
  // switch was stored.
  static std::string PortSwitch(const std::string& lsBytes) {
    cdb::LogSwitchPortConfigMsg m;
    m.mutable_switch_id()->ParseFromString(lsBytes);
    return m.SerializeAsString();
  }
  static std::string PortUp(bool up) {
    cdb::LogSwitchPortConfigMsg m;
    m.set_admin_state_up(up);
    return m.SerializeAsString();
  }
  // Stores two switches and three ports, each opened by an entry with property 0 and no value and
  // followed by its properties. A port counts as up when its own flag and its switch's flag are
  // both true, so only the first of the three is up.
  void Fill() {
    Desired({{kLs, ls_, OPERATION_UPDATE, 0, ""},
             {kLs, ls_, OPERATION_UPDATE, 14, LsValue(true)},
             {kLs, downLs_, OPERATION_UPDATE, 0, ""},
             {kLs, downLs_, OPERATION_UPDATE, 14, LsValue(false)},
             // up: both flags true
             {kLsp, IdBytes(0x2222, 1), OPERATION_UPDATE, 0, ""},
             {kLsp, IdBytes(0x2222, 1), OPERATION_UPDATE, 50, PortSwitch(ls_)},
             {kLsp, IdBytes(0x2222, 1), OPERATION_UPDATE, 57, PortUp(true)},
             // down: its switch is down
             {kLsp, IdBytes(0x2222, 2), OPERATION_UPDATE, 0, ""},
             {kLsp, IdBytes(0x2222, 2), OPERATION_UPDATE, 50, PortSwitch(downLs_)},
             {kLsp, IdBytes(0x2222, 2), OPERATION_UPDATE, 57, PortUp(true)},
             // down: no switch
             {kLsp, IdBytes(0x2222, 3), OPERATION_UPDATE, 0, ""},
             {kLsp, IdBytes(0x2222, 3), OPERATION_UPDATE, 57, PortUp(true)}});
  }
};

// The table is read by column position: the port id starts at 0, the status at 40, the switch at
// 100 and the QVPort id at 140, in lines of 180 characters.
TEST_F(ConfigDumps, LportStatusIsAFixedWidthTable) {
  Fill();
  StartServer();
  const AppctlResult r = Run({"havlo/lport/status"});
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> lines;
  std::string rest = r.output;
  // Moves one line at a time out of the reply. Text after the last newline would stay in rest, so
  // the empty check below shows that the final line is terminated too.
  for (size_t nl; (nl = rest.find('\n')) != std::string::npos; rest.erase(0, nl + 1)) lines.push_back(rest.substr(0, nl));
  EXPECT_TRUE(rest.empty());
  // One heading and one line for each of the three ports.
  ASSERT_EQ(lines.size(), 4u) << r.output;
  for (const auto& line : lines) EXPECT_EQ(line.size(), 180u) << line;
  EXPECT_EQ(lines[0].substr(0, 48), "Logical Port UUID                       Status  ");
  EXPECT_EQ(lines[0].substr(100, 14), "Logical Switch");
  EXPECT_EQ(lines[0].substr(140, 9), "QVPort ID");
  struct Row {
    const char* port;
    const char* status;
    std::string ls;
  };
  // The second port's own flag is up, but it follows its switch down. The third has no switch, so
  // its switch column is expected to be blank.
  const Row rows[] = {{"00000000-0000-2222-0000-000000000001", "up", Uuid(0x1111, 1).ToString()},
                      {"00000000-0000-2222-0000-000000000002", "down", Uuid(0x1111, 2).ToString()},
                      {"00000000-0000-2222-0000-000000000003", "down", ""}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i + 1].substr(0, 40).find(rows[i].port), 0u) << lines[i + 1];
    // The expected text is padded to the full column, so "up" is followed by six spaces. This
    // catches a value that spills into the next column as well as a wrong one.
    EXPECT_EQ(lines[i + 1].substr(40, 8), std::string(rows[i].status) + std::string(8 - strlen(rows[i].status), ' '));
    // A port without a switch yields 40 spaces here, which keeps the later columns in place.
    EXPECT_EQ(lines[i + 1].substr(100, 40), rows[i].ls + std::string(40 - rows[i].ls.size(), ' '));
  }
}

// The dump lists one row per stored property, including the entry with property 0, which is named
// INVALID_PROPERTY and has an empty value.
TEST_F(ConfigDumps, ObjectRowsOfOneTypeCarryTheirObjectEntry) {
  Fill();
  StartServer();
  const AppctlResult r = Run({"havlo/config/lswitch"});
  const std::string up = Uuid(0x1111, 1).ToString();
  const std::string down = Uuid(0x1111, 2).ToString();
  // Builds one expected row. The value is the message in protobuf text form, whose closing newline
  // appears in JSON as a backslash and an n; the callers therefore pass a doubled backslash.
  const auto row = [](const std::string& id, const char* property, const std::string& value) {
    return R"({"ObjectID":")" + id + R"(","ObjectType":"LOG_SWITCH_CONFIG","FullSyncVersion":0,"PropertyType":")" +
           property + R"(","PropertyValue":")" + value + R"("})";
  };
  const std::string expected = "[" + row(up, "INVALID_PROPERTY", "") + "," + row(up, "LS_ADMIN_STATE_UP", "admin_state_up: true\\n") +
                               "," + row(down, "INVALID_PROPERTY", "") + "," +
                               row(down, "LS_ADMIN_STATE_UP", "admin_state_up: false\\n") + "]";
  EXPECT_TRUE(JsonEqual(r.output, expected)) << r.output;
  // Switch rows must not turn up in the port listing, although one of the ports refers to this
  // switch.
  EXPECT_EQ(Run({"havlo/config/lport"}).output.find(up), std::string::npos);
}

// Port mirror sessions decoded field by field, the host uplinks mapped through the SmartNIC
// settings' NIC map.
class MirrorSessionDump : public CliServerTest {
 protected:
  // Writes a settings file that maps one uplink name and has SNUtil load it before any server
  // starts.
  void SetUp() override {
    CliServerTest::SetUp();
    const std::filesystem::path settings = SNUtil::SettingsPath();
    std::filesystem::create_directories(settings.parent_path());
    // The stream is a temporary that is destroyed at the end of this statement, so the line is
    // flushed and the file closed before Init reads it.
    std::ofstream(settings) << "pnic.uplink1 = cardlink1\n";
    SNUtil::Init();
  }
  // Loads the settings again once the file is gone, so that the mapping does not stay in SNUtil's
  // shared state for later tests.
  void TearDown() override {
    CliServerTest::TearDown();
    std::filesystem::remove(SNUtil::SettingsPath());
    SNUtil::Init();
  }
  // The fixed high half 0x3333 must match the one in the test's uuid helper; only the low half
  // tells the ports and switches apart.
  static void SetId(cdb::UuidMsg* id, uint64_t low) {
    id->set_hi(0x3333);
    id->set_lo(low);
  }
};

// Fills two session messages with distinct numbers, so that a field printed under the wrong name
// changes the result, then compares the whole dump.
TEST_F(MirrorSessionDump, EveryPropertyEntryIsOneDecodedSession) {
  constexpr uint32_t kSession = 22;
  const std::string id = IdBytes(0x4444, 1);
  cdb::PortMirrorSessionMsg local;  // logical port, uplink and L3 span sessions and a filter
  auto* lp = local.add_logical_port_sessions();
  lp->set_direction(1);
  SetId(lp->mutable_source_port_id(), 1);
  SetId(lp->mutable_destination_port_id(), 2);
  lp->set_snap_length(128);
  lp->set_logical_lspan(true);
  // Only uplink1 is in the settings' map and is printed as cardlink1. The unmapped uplink9 has to
  // come out under its own name.
  for (const char* pnic : {"uplink1", "uplink9"}) {
    auto* up = local.add_uplink_port_sessions();
    up->set_direction(2);
    up->set_source_pnic(pnic);
    SetId(up->mutable_destination_port_id(), 3);
    up->set_encapsulated(false);
  }
  auto* v4 = local.add_l3span_sessions();
  v4->set_type(2);
  v4->set_direction(3);
  SetId(v4->mutable_source_port_id(), 4);
  // The dump prints an IPv4 address as a plain number: 0x0a000001 is 10 x 16777216 + 1 =
  // 167772161.
  v4->mutable_destination()->set_ipv4(0x0a000001);
  v4->set_key(9);
  v4->set_snap_length(64);
  // Leaves direction and snap_length unset. The dump still prints both as 0, whereas an unset key
  // is left out.
  auto* v6 = local.add_l3span_sessions();
  v6->set_type(3);
  SetId(v6->mutable_source_switch_id(), 5);
  // Sixteen raw bytes with 0x20, 0x01 at the front and 0x01 at the end, printed in full as
  // 2001:0000:0000:0000:0000:0000:0000:0001 without shortening the zeros.
  std::string bytes(16, '\0');
  bytes[0] = '\x20';
  bytes[1] = '\x01';
  bytes[15] = '\x01';
  v6->mutable_destination()->set_ipv6(bytes);
  v6->set_erspan_id(7);
  v6->set_mirror_stack(5);
  auto* filter = local.add_filters();
  auto* prefix = filter->mutable_src_ips()->add_ip_address();
  prefix->set_ipv4(0xc0a80000);
  prefix->set_prefix_length(16);
  // This address has no prefix length and the destination ports below have no end. The dump omits
  // both keys instead of printing zeros.
  filter->mutable_dst_ips()->add_ip_address()->set_ipv6(bytes);
  filter->mutable_dst_ports()->set_start(80);
  filter->mutable_src_ports()->set_start(1000);
  filter->mutable_src_ports()->set_end(2000);
  filter->set_ip_protocol(6);
  filter->set_filter_action(1);
  cdb::PortMirrorSessionMsg remote;  // RSPAN sessions only
  auto* src = remote.add_rspan_src_sessions();
  src->set_direction(1);
  SetId(src->mutable_source_port_id(), 6);
  src->set_destination_pnic("uplink1");
  src->set_snap_length(256);
  src->set_encapsulation_vlan(100);
  src->set_preserve_original_vlan(true);
  auto* dst = remote.add_rspan_dst_sessions();
  dst->set_direction(2);
  SetId(dst->mutable_destination_port_id(), 7);
  dst->set_source_vlan(200);
  // Three entries for one object give two array elements: properties 150 and 152 each become a
  // session with the same id, and the entry with property 0 adds nothing.
  Desired({{kSession, id, OPERATION_UPDATE, 0, ""},
           {kSession, id, OPERATION_UPDATE, 150, local.SerializeAsString()},
           {kSession, id, OPERATION_UPDATE, 152, remote.SerializeAsString()}});
  StartServer();
  // Quotes the id as it stands in the reply, so it can be placed directly into the raw strings
  // below.
  const auto uuid = [](uint64_t low) {
    std::string quoted = "\"";
    quoted.append(Uuid(0x3333, low).ToString()).append("\"");
    return quoted;
  };
  const std::string session = "\"" + Uuid(0x4444, 1).ToString() + "\"";
  const std::string v6Text = R"("2001:0000:0000:0000:0000:0000:0000:0001")";
  // Flags are expected as the numbers 1 and 0. A kind of session that a message does not hold has
  // no key at all, so the first element has no RSPAN part and the second has nothing else besides
  // its id.
  const std::string expected =
      "[{\"id\":" + session + R"(,"logical_port_mirror_session":[{"direction":1,"source_port_id":)" + uuid(1) +
      R"(,"destination_port_id":)" + uuid(2) + R"(,"snap_length":128,"logical_lspan":1}],)" +
      R"("uplink_port_mirror_session":[{"direction":2,"source_pnic":"cardlink1","destination_port_id":)" + uuid(3) +
      R"(,"snap_length":0,"encapsulated":0},{"direction":2,"source_pnic":"uplink9","destination_port_id":)" + uuid(3) +
      R"(,"snap_length":0,"encapsulated":0}],)" +
      R"("l3span_mirror_session":[{"type":2,"direction":3,"source_port_id":)" + uuid(4) +
      R"(,"destination":{"ipv4":167772161},"key":9,"snap_length":64},)" +
      R"({"type":3,"direction":0,"source_switch_id":)" + uuid(5) + R"(,"destination":{"ipv6":)" + v6Text +
      R"(},"erspan_id":7,"snap_length":0,"mirror_stack":1}],)" +
      R"("mirror_filter":[{"src_ips":{"ip_address":[{"ipv4":3232235520,"prefix_length":16}]},)" +
      R"("dst_ips":{"ip_address":[{"ipv6":)" + v6Text + R"(}]},"src_ports":{"start":1000,"end":2000},)" +
      R"("dst_ports":{"start":80},"ip_protocol":6,"filter_action":1}]},)" +
      "{\"id\":" + session + R"(,"rspan_src_mirror_session":[{"direction":1,"source_port_id":)" + uuid(6) +
      R"(,"destination_pnic":"cardlink1","snap_length":256,"encapsulation_vlan":100,"preserve_original_vlan":1}],)" +
      R"("rspan_dest_mirror_session":[{"direction":2,"destination_port_id":)" + uuid(7) +
      R"(,"source_vlan":200,"snap_length":0}]}])";
  const AppctlResult r = Run({"havlo/config/mirrorsession"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(JsonEqual(r.output, expected)) << r.output << "\nwant " << expected;
}

// Tries the cap at its edge: 60000 entries are shown in full with no warning, while 60001 give
// 60000 rows and a warning that names the real count.
TEST(CliDisplayCap, DesiredConfigRowsStopAtTheCapWithOneWarning) {
  Havlo::test::LogCapture log;
  struct Case {
    size_t entries;
    size_t rows;
    bool warned;
  };
  for (const Case c : {Case{60000, 60000, false}, Case{60001, 60000, true}}) {
    // Both rounds share one capture, so it is emptied to keep a record of one round from counting
    // in the next.
    log.Clear();
    // Fills the list with copies of one entry. They are not merged, so the cap counts rows and not
    // distinct objects.
    std::list<StateCacheEntry> entries(c.entries, StateCacheEntry(IdBytes(1, 2), 1, 0, "", 3));
    EXPECT_EQ(ConfigEntriesToJsonCapped(entries).Size(), c.rows);
    EXPECT_EQ(log.Contains("CliServer: config cache number " + std::to_string(c.entries) +
                           " exceeds the maximum number 60000 displayed by havlo cli"),
              c.warned)
        << c.entries;
  }
  // The runtime half has no cap.
  std::list<StateCacheEntry> runtime(70000, StateCacheEntry("vif-1", 24, 0, "", 3));
  // The cap belongs to the capped function alone; this one returns 70000 rows, which is 10000
  // above it.
  EXPECT_EQ(ConfigEntriesToJson(runtime, true).Size(), 70000u);
}

// Covers how a row shows its id and value: decoded from bytes, kept as text, or left with an empty
// value when the bytes have no message class to decode them.
TEST(CliRows, IdsAndValuesFollowTheirHalf) {
  struct Case {
    StateCacheEntry entry;
    // Tells the converter to take the id as text as it stands. With false it tries to decode the
    // bytes as a UUID, and backing-1, which is no such id, is still shown unchanged.
    bool idIsText;
    const char* id;
    const char* value;
  };
  cdb::LogSwitchConfigMsg ls;
  ls.set_vni(5001);
  const Case cases[] = {
      {StateCacheEntry(IdBytes(0xa, 0xb), 1, 10, ls.SerializeAsString(), 7), false,
       "00000000-0000-000a-0000-00000000000b", "vni: 5001\n"},
      {StateCacheEntry("backing-1", 219, 0, "", 7), false, "backing-1", ""},
      {StateCacheEntry("vif-7", 24, 0, "", 7), true, "vif-7", ""},
      // An object type without a message class.
      {StateCacheEntry("vif-7", 9999, 3, "xyz", 7), true, "vif-7", ""},
  };
  for (const auto& c : cases) {
    // Lets the JSON class do the escaping of the value. An array holding one string reads ["..."];
    // substr(1) drops the opening bracket and leaves the quoted string with a closing bracket to
    // be cut off below.
    const std::string expected = std::string(R"([{"ObjectID":")") + c.id + R"(","ObjectType":")" +
                                 ObjTypeToString(c.entry.objectType) + R"(","FullSyncVersion":7,"PropertyType":")" +
                                 PropertyTypeToString(c.entry.propertyType) + R"(","PropertyValue":)" +
                                 Json::Array().AddString(c.value).Text().substr(1);
    const std::string text = ConfigEntriesToJson({c.entry}, c.idIsText).Text();
    // Cuts that spare bracket and closes the object and the array. For an empty value the text
    // goes from [""] to ""] and ends as ""}].
    EXPECT_TRUE(JsonEqual(text, expected.substr(0, expected.size() - 1) + "}]")) << text;
  }
}

// The property number decides how the value bytes are parsed and which members are printed.
// Numbers such as the label 7 and the node type 4 come out as JSON strings here.
TEST(CliL2Values, MembersFollowThePropertyType) {
  cdb::LogSwitchIpEntryMsg ip;
  ip.mutable_ip()->set_ipv4(0x0a000001);
  ip.mutable_mac()->set_mac(0x0050569a0b0cULL);
  cdb::LogSwitchVtepEntryMsg v6;
  // The length is given because the bytes contain zeros; without it the string would end at the
  // first one, after a single byte.
  v6.mutable_vtep_ip()->set_ipv6(std::string("\xfd\x00\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
  cdb::VtepGroupMsg emptyGroup;
  emptyGroup.set_label(7);
  // Sets no address, so the expected objects contain just the binding's name and the node type.
  const auto bound = [](uint32_t binding) {
    cdb::LogSwitchVtepEntryMsg v;
    v.set_tn_binding_type(binding);
    v.set_node_type(4);
    return v.SerializeAsString();
  };
  struct Case {
    uint32_t property;
    std::string value;
    const char* json;
  };
  // Property 300 prints ipv6 as an empty string when it is unset, while the rows for property 302
  // leave out what is unset. A binding number without a name, such as 9, becomes INVALID, and a
  // property without a decoder gives the value None.
  const Case cases[] = {
      {300, ip.SerializeAsString(), R"({"mac":"00:50:56:9a:0b:0c","ip":"10.0.0.1","ipv6":""})"},
      {302, v6.SerializeAsString(), R"({"vtep_ipv6":"fd00:0000:0000:0000:0000:0000:0000:0001"})"},
      // The binding type by its name.
      {302, bound(3), R"({"tn_binding_type":"GENEVE","node_type":"4"})"},
      {302, bound(5), R"({"tn_binding_type":"VXLAN","node_type":"4"})"},
      {302, bound(9), R"({"tn_binding_type":"INVALID","node_type":"4"})"},
      {304, emptyGroup.SerializeAsString(), R"({"id":"7","vtep":"[]"})"},
      {0, "", R"({"value":"None"})"},
  };
  for (const auto& c : cases) {
    const std::string text = L2ValueToJsonText(c.value, c.property);
    EXPECT_TRUE(JsonEqual(text, c.json)) << c.property << ": " << text;
  }
}

// A BFD app whose table holds fixed rows.
class RowsBfdApp : public BFDTableApp {
 public:
  void Start() override {}
  void Stop() override {}
  void UpdateDesiredState(std::list<CairnDBUpdateMsg>&, bool) override {}
  // Replaces the caller's list with a copy, so the server can work on the result without touching
  // the fixed rows.
  void GetBFDTable(std::list<BFDSessionInfo>* out) const override { *out = rows; }
  std::list<BFDSessionInfo> rows;
};

// Passes a real BFD app to the server and checks that both address families and each session pair
// reach the reply.
TEST_F(CliServerTest, BfdRowsListEveryReference) {
  boost::intrusive_ptr<RowsBfdApp> bfd(new RowsBfdApp());
  BFDSessionInfo row;
  row.localIP = boost::asio::ip::make_address("10.0.0.1");
  row.remoteIP = boost::asio::ip::make_address("2001:db8::2");
  row.remoteGroupLabel = 262145;
  // Two pairs of local and remote ids. The row sets no count itself, and the refCount of 2
  // expected below matches the number of pairs.
  row.sessions = {{"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"}, {"a", "77"}};
  bfd->rows = {row};
  // Stored in the fixture's member so that TearDown stops it like any other server.
  server_ = CliServer::Create(cache_, nullptr, bfd, nullptr, nullptr, nullptr, nullptr, nullptr);
  server_->Start();
  EXPECT_TRUE(JsonEqual(Run({"havlo/bfd"}).output,
                        R"([{"localIP":"10.0.0.1","remoteIP":"2001:db8::2","remoteGroupLabel":262145,)"
                        R"("sessionTypeList":[{"localID":"11111111-1111-4111-8111-111111111111",)"
                        R"("remoteID":"22222222-2222-4222-8222-222222222222"},{"localID":"a","remoteID":"77"}],)"
                        R"("refCount":2}])"));
}

// Without the apps and the SmartNIC state these commands have nothing to report, and they answer
// with an empty array and status 0, not with an error.
TEST_F(CliServerTest, SmartnicCommandsAnswerEmptyOffASmartnicHost) {
  StartServer();
  const Words commands[] = {{"havlo/smartnic/demuxbyid", "00000000-0000-0000-0000-000000000001", "LOG_SWITCH_CONFIG"},
                            {"havlo/smartnic/demuxbytype", "LOG_SWITCH"},
                            {"havlo/smartnic/demuxbytype", "HOST_SWITCH"},
                            {"havlo/smartnic/demuxinfo"},
                            {"havlo/smartnic/muxconfig"},
                            {"havlo/smartnic/muxl2"},
                            {"havlo/smartnic/muxglobalvtep"},
                            {"havlo/smartnic/hostswitch"},
                            {"havlo/smartnic/rtf"},
                            {"havlo/l2/routingdomain"},
                            {"havlo/bfd"},
                            {"havlo/config/uplink"},
                            {"havlo/config/lsportlist"},
                            {"havlo/config/ciflist"},
                            {"havlo/config/lattixpyx"},
                            {"havlo/ipfix-switch/profile/all"}};
  for (const auto& words : commands) {
    const AppctlResult r = Run(words);
    EXPECT_EQ(r.status, 0) << words[0];
    EXPECT_EQ(r.output, "[]\n") << words[0];
  }
  // The profile query for one port differs from the rest: it answers with a row marked N/A instead
  // of an empty array.
  EXPECT_TRUE(JsonEqual(Run({"havlo/ipfix-switch/profile/lport", "x"}).output, R"([{"ProfileUuid":"N/A"}])"));
  // Exactly one type name fails the lookup. LOG_SWITCH is not a node type's name, whereas
  // HOST_SWITCH and LOG_SWITCH_CONFIG are; since the replies are equally empty, the log is what
  // tells them apart.
  EXPECT_EQ(log_.Count("Failed to find demux node type by cli type"), 1u);
  EXPECT_TRUE(log_.Contains("Failed to find demux node type by cli type LOG_SWITCH."));
}

// The sizes come in a fixed order, runtime before desired. L3 has a desired half only, which makes
// five rows and not six.
TEST_F(CliServerTest, CacheSizesNameTheFiveHalves) {
  StartServer();
  EXPECT_TRUE(JsonEqual(Run({"havlo/cache/size"}).output,
                        R"([{"TableName":"RuntimeConfigCache","Size":0},{"TableName":"DesiredConfigCache","Size":0},)"
                        R"({"TableName":"RuntimeL2Cache","Size":0},{"TableName":"DesiredL2Cache","Size":0},)"
                        R"({"TableName":"DesiredL3Cache","Size":0}])"));
  const std::string id = IdBytes(1, 2);
  Desired({{1, id, OPERATION_UPDATE, 0, ""}});
  uint32_t runtime = 0, desired = 0;
  // Asks the table for its own figure, so the test does not depend on how an entry's size is
  // counted.
  cache_->GetConfigTable()->GetCacheSize(&runtime, &desired);
  // A size of 0 would match an untouched cache and prove nothing, so the test stops here in that
  // case.
  ASSERT_NE(desired, 0u);
  const std::string reply = Run({"havlo/cache/size"}).output;
  // The closing brace ends the number, so an expected 1 cannot match the beginning of 12.
  EXPECT_NE(reply.find(R"("TableName":"DesiredConfigCache","Size":)" + std::to_string(desired) + "}"),
            std::string::npos)
      << reply;
}

// Prints a node that has relations and a protobuf value, then one that has neither, and checks
// each column.
TEST(CliDemuxNodes, PrintingFollowsTheNodeType) {
  cdb::LogSwitchPortConfigMsg port;
  port.mutable_switch_id()->set_lo(9);
  DemuxNode lsp(NODE_LOG_SWITCH_PORT_CONFIG, IdBytes(0, 5), port.SerializeAsString(), 4);
  // The VDB column joins the keys of this map, giving "12"; the values a and b do not appear.
  lsp.vdbs[1] = {"a"};
  lsp.vdbs[2] = {"b"};
  lsp.parents[NODE_LOG_SWITCH_CONFIG] = {IdBytes(0, 9)};
  lsp.children[NODE_DA_VIF] = {"vif-1", "vif-2"};
  lsp.ckeys[NODE_DA_VIF] = {"vif-1"};
  lsp.pkeys[NODE_LOG_SWITCH_CONFIG] = IdBytes(0, 9);
  const DemuxNodeInfo info = PrintDemuxNode(lsp, "LOG_SWITCH_PORT_CONFIG");
  EXPECT_EQ(info.ID, "00000000-0000-0000-0000-000000000005");
  EXPECT_EQ(info.VDB, "12");
  EXPECT_EQ(info.Version, "4");
  EXPECT_EQ(info.Message, port.DebugString());
  // An id held as bytes is turned into UUID text, whereas names such as vif-1 are kept. Each
  // relation ends in a space, also when it is the last one.
  EXPECT_EQ(info.Parents, "<LOG_SWITCH_CONFIG, <00000000-0000-0000-0000-000000000009>> ");
  EXPECT_EQ(info.Children, "<DA_VIF, <vif-1,vif-2>> ");
  EXPECT_EQ(info.ParentsKey, "<LOG_SWITCH_CONFIG, 00000000-0000-0000-0000-000000000009> ");
  // The key columns come from ckeys and pkeys, not from the relations, so vif-2 is listed as a
  // child above but not here.
  EXPECT_EQ(info.ChildrenKey, "<DA_VIF, <vif-1>> ");

  // This type's value is plain text and not a message, so it must be shown as it is, without
  // parsing.
  DemuxNode hostSwitch(NODE_HOST_SWITCH, "hs-1", "raw value", 1);
  const DemuxNodeInfo hs = PrintDemuxNode(hostSwitch, "HOST_SWITCH");
  EXPECT_EQ(hs.ID, "hs-1");
  EXPECT_EQ(hs.Message, "raw value");
  EXPECT_EQ(hs.VDB, "");
  EXPECT_EQ(hs.Parents, "");
}

class LogicalSwitchQueries : public CliServerTest {
 protected:
  // Lets the caller set one field on an empty message, in keeping with updates that carry one
  // property each.
  static std::string Ls(const std::function<void(cdb::LogSwitchConfigMsg&)>& set) {
    cdb::LogSwitchConfigMsg m;
    set(m);
    return m.SerializeAsString();
  }
  static std::string PortUp() {
    cdb::LogSwitchPortConfigMsg m;
    m.set_admin_state_up(true);
    return m.SerializeAsString();
  }
  // Fills the cache before it starts the server, so the tests of this class begin with their first
  // query. Switch A is spread over several properties, switch B has nothing but a VNI, and the
  // last object is a port.
  void SetUp() override {
    CliServerTest::SetUp();
    const std::string a = IdBytes(0xa, 1);
    const std::string b = IdBytes(0xa, 2);
    Desired({{1, a, OPERATION_UPDATE, 0, ""},
             {1, a, OPERATION_UPDATE, 10, Ls([](auto& m) { m.set_vni(5000); })},
             {1, a, OPERATION_UPDATE, 11, Ls([](auto& m) { m.set_replication_mode(2); })},
             {1, a, OPERATION_UPDATE, 12, Ls([](auto& m) { m.set_transport_binding(7); })},
             {1, a, OPERATION_UPDATE, 14, Ls([](auto& m) { m.set_admin_state_up(true); })},
             {1, a, OPERATION_UPDATE, 16, Ls([](auto& m) { m.mutable_routing_domain_id()->set_hi(3); })},
             {1, a, OPERATION_UPDATE, 17, Ls([](auto& m) {
                // One trunk range from 1 to 10, which the reply shows as the pair [1,10].
                auto* r = m.mutable_vlan_trunk()->add_ranges();
                r->set_start(1);
                r->set_end(10);
              })},
             {1, b, OPERATION_UPDATE, 0, ""},
             {1, b, OPERATION_UPDATE, 10, Ls([](auto& m) { m.set_vni(4294967295u); })},
             {2, IdBytes(0xb, 1), OPERATION_UPDATE, 0, ""},
             {2, IdBytes(0xb, 1), OPERATION_UPDATE, 57, PortUp()}});
    StartServer();
  }
  // The reply expected for switch A once its separate properties are merged. Replication mode 2 is
  // shown by name, and neither the transport binding nor the incomplete routing domain id appears.
  const std::string switchA_ =
      R"({"uuid":"00000000-0000-000a-0000-000000000001","vni":5000,"replication_mode":"unicast mtep",)"
      R"("ls_admin_state_up":true,"trunk_vlan_ranges":[[1,10]]})";
  const std::string switchB_ = R"({"uuid":"00000000-0000-000a-0000-000000000002","vni":4294967295})";
};

TEST_F(LogicalSwitchQueries, EverySwitchIsPutBackTogether) {
  const AppctlResult r = Run({"havlo/statecache/logicalswitches"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(JsonEqual(r.output, "[" + switchA_ + "," + switchB_ + "]")) << r.output;
  // The id was stored with its high half only. That counts as no value: it is logged and left out,
  // and the rest of the switch is still reported.
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00704", "CLI: logical switch routing domain id has no value"));
}

// Looks a switch up by each kind of id and tries the limits of the number parser. The kind itself
// is case-sensitive, but the digits of a UUID are not.
TEST_F(LogicalSwitchQueries, OneSwitchByUuidVniOrVlan) {
  struct Case {
    Words args;
    std::string reply;  // empty: the error reply
    const char* record;
  };
  // A leading plus is accepted, and -1 wraps to 4294967295, the VNI of switch B. The value
  // 4294967296 is one more than 32 bits can hold and is refused, not wrapped to 0. VLAN 5 finds
  // nothing although it lies in switch A's trunk range of 1 to 10.
  const Case cases[] = {
      {{"vni", "+5000"}, switchA_, nullptr},
      {{"vni", "-1"}, switchB_, nullptr},
      {{"uuid", "00000000-0000-000A-0000-000000000001"}, switchA_, nullptr},
      // A switch port: held, but no switch.
      {{"uuid", "00000000-0000-000b-0000-000000000001"}, "{}", nullptr},
      {{"uuid", "00000000-0000-000c-0000-000000000001"}, "", "CLI: Get logical switch fail for 00000000-0000-000c"},
      {{"uuid", "nope"}, "", "CLI: LS UUID invalid nope"},
      {{"vni", "5000x"}, "", "CLI: Bad vni value 5000x"},
      {{"vni", "4294967296"}, "", "CLI: Bad vni value 4294967296"},
      {{"vni", ""}, "", "CLI: Bad vni value "},
      {{"vni", "77"}, "", "CLI: Get LS UUID for vni 77 fail"},
      {{"vlan", "5"}, "", "CLI: Get LS UUID for vlan 5 fail"},
      {{"VNI", "5000"}, "", "CLI: Unknown LS id type VNI"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that a record left by an earlier one cannot satisfy the check.
    log_.Clear();
    const AppctlResult r = Run({"havlo/statecache/logicalswitch", c.args[0], c.args[1]});
    // An empty reply selects the error branch, and only those rows have a record to look for; the
    // others hold a null pointer there.
    if (c.reply.empty()) {
      EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1];
      EXPECT_NE(r.output.find("Query logical switch fail"), std::string::npos) << r.output;
      EXPECT_TRUE(log_.Contains(c.record)) << c.record;
    } else {
      EXPECT_TRUE(JsonEqual(r.output, c.reply)) << c.args[0] << " " << c.args[1] << ": " << r.output;
    }
  }
}

// The L2 cache of one logical switch and one routing domain, desired and runtime.
class L2Queries : public CliServerTest {
 protected:
  using Records = std::list<CairnDBUpdateMsg>;
  // A zero IPv4 address or an empty IPv6 string leaves that family unset, which is how the tests
  // make entries of a single family.
  static std::string IpEntry(uint32_t v4, const std::string& v6, uint64_t mac) {
    cdb::LogSwitchIpEntryMsg m;
    if (v4 != 0) m.mutable_ip()->set_ipv4(v4);
    if (!v6.empty()) m.mutable_ip()->set_ipv6(v6);
    m.mutable_mac()->set_mac(mac);
    return m.SerializeAsString();
  }
  // A negative argument leaves the field unset, which differs from setting it to 0: the node type
  // filter treats the two differently.
  static std::string Vtep(uint32_t ip, int nodeType, int binding) {
    cdb::LogSwitchVtepEntryMsg m;
    m.mutable_vtep_ip()->set_ipv4(ip);
    if (nodeType >= 0) m.set_node_type(nodeType);
    if (binding >= 0) m.set_tn_binding_type(binding);
    return m.SerializeAsString();
  }
  static std::string Label(uint32_t label) {
    cdb::VtepLabelMsg m;
    m.set_label(label);
    return m.SerializeAsString();
  }
  // Stores several values under one property, such as three VTEPs under 302, so the replies have
  // more than one row to render and filter. The server starts once the table is filled.
  void SetUp() override {
    CliServerTest::SetUp();
    // Builds 2 + 13 + 1 = 16 bytes. The explicit length keeps the zero after 0xfd, which a plain
    // literal would lose.
    const std::string v6(std::string("\xfd\x00", 2) + std::string(13, '\0') + "\x02");
    Records desired = {
        {27, ls_, OPERATION_UPDATE, 0, ""},
        {27, ls_, OPERATION_UPDATE, 300, IpEntry(0x0a000001, "", 0x020000000001)},
        {27, ls_, OPERATION_UPDATE, 300, IpEntry(0, v6, 0x020000000002)},
        {27, ls_, OPERATION_UPDATE, 302, Vtep(0x0a000101, 4, -1)},
        {27, ls_, OPERATION_UPDATE, 302, Vtep(0x0a000102, 0, -1)},
        {27, ls_, OPERATION_UPDATE, 302, Vtep(0x0a000103, -1, -1)},
        {28, rd_, OPERATION_UPDATE, 0, ""},
        {28, rd_, OPERATION_UPDATE, 302, Vtep(0x0a000201, -1, 5)},
        {28, rd_, OPERATION_UPDATE, 303, Label(9)},
    };
    cache_->GetL2Table()->UpdateDesiredState(desired, false);
    StartServer();
  }
  const std::string ls_ = IdBytes(0xc, 1);
  const std::string rd_ = IdBytes(0xd, 1);
  const std::string lsText_ = Uuid(0xc, 1).ToString();
  const std::string rdText_ = Uuid(0xd, 1).ToString();
};

// Checks that the ARP and ND queries each show their own address family, and how the third
// argument of the VTEP query selects by node type.
TEST_F(L2Queries, SwitchTablesRenderTheirFamilyAndFilterByNodeType) {
  struct Case {
    Words words;
    std::string reply;
  };
  // ARP and ND read the same two entries, and the one of the other family stays as an empty
  // object. For the VTEPs, True keeps node type 4 and true keeps node type 0, so the exact
  // spelling counts. Entries without a node type are kept in both cases.
  const Case cases[] = {
      {{"havlo/statecache/L2arp", lsText_}, R"({"remote_cache":[{"ip":"10.0.0.1","mac":"02:00:00:00:00:01"},{}]})"},
      {{"havlo/statecache/L2ND", lsText_},
       R"({"remote_cache":[{},{"ip":"fd00:0000:0000:0000:0000:0000:0000:0002","mac":"02:00:00:00:00:02"}]})"},
      {{"havlo/statecache/L2vtep", lsText_, "True"},
       R"({"remote_cache":[{"vtep_ip":"10.0.1.1"},{"vtep_ip":"10.0.1.3"}]})"},
      {{"havlo/statecache/L2vtep", lsText_, "true"},
       R"({"remote_cache":[{"vtep_ip":"10.0.1.2"},{"vtep_ip":"10.0.1.3"}]})"},
      {{"havlo/statecache/L2vtep", rdText_, "False"},
       R"({"remote_cache":[{"vtep_ip":"10.0.2.1"}],"remote_tn_tep_group_cache":[{"tep_group_label":9}]})"},
      {{"havlo/statecache/L2mac", Uuid(0xe, 1).ToString()}, "{}"},
  };
  for (const auto& c : cases) {
    const AppctlResult r = Run(c.words);
    EXPECT_EQ(r.status, 0) << c.words[0];
    EXPECT_TRUE(JsonEqual(r.output, c.reply)) << c.words[0] << " " << c.words[1] << ": " << r.output;
  }
  // The L2mac query named a well-formed id that is not cached. It answers with an empty object,
  // and the miss is logged for the remote and the local cache.
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00704", "CLI: Get L2 property 301 from remote cache fail for objectID"));
  EXPECT_TRUE(log_.Contains("CLI: Get L2 property 301 from local cache fail for objectID"));
  // Text that is no UUID is an error with status 2, unlike a valid id that is merely not found.
  const AppctlResult bad = Run({"havlo/statecache/L2ND", "x"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.output.find("Query logical switch ARP Table fail"), std::string::npos);
}

// A reply holds database values: its debug record carries it escaped and bounded, the reply whole.
TEST_F(L2Queries, RepliesEnterTheLogEscapedAndBounded) {
  const std::string big = IdBytes(0xc, 2);
  Records desired = {{27, big, OPERATION_UPDATE, 0, ""}};
  for (uint32_t i = 0; i < 100; ++i)
    desired.push_back({27, big, OPERATION_UPDATE, 300, IpEntry(0x0a000100 + i, "", 0x020000000100ull + i)});
  cache_->GetL2Table()->UpdateDesiredState(desired, false);
  // The level is raised for this one query and put back before the first assertion, which may
  // leave the test early. This fixture's TearDown does not restore levels.
  const int32_t level = Logger::logLevel.load();
  SetLogLevels(kLogDebug);
  const AppctlResult r = Run({"havlo/statecache/L2arp", Uuid(0xc, 2).ToString()});
  SetLogLevels(level);
  ASSERT_EQ(r.status, 0) << r.output;
  // The last entry is in the reply, so the shortening affects the log record and not what the
  // client receives.
  EXPECT_NE(r.output.find("\"ip\":\"10.0.1.99\""), std::string::npos);
  std::vector<std::string> records;
  for (const std::string& line : log_.Lines())
    if (line.find("CLI: arp table json") != std::string::npos) records.push_back(line);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("{\\\"remote_cache\\\":"), std::string::npos) << records[0];
  // The mark is computed from the length of the logged text. The reply has one more character, the
  // newline at its end, hence the minus one.
  EXPECT_NE(records[0].find(LogCutMark(r.output.size() - 1)), std::string::npos) << records[0];
  // Escaping, the cut mark and the record's own heading add to the text, so the bound is twice the
  // limit and not the limit itself.
  EXPECT_LT(records[0].size(), 2 * kLogTextLimit);
}

// Covers the listing of routing domains, the query for one of them, and the failures, which are
// errors here and not empty objects.
TEST_F(L2Queries, RoutingDomainsAndTheirErrors) {
  struct Case {
    Words words;
    std::string reply;  // JSON, or the error reply
  };
  // The full listing puts a uuid into each row, and the query for one domain leaves it out. That
  // query goes by id and not by object type, so a logical switch's id returns its three VTEPs. An
  // id that is not cached is an error, unlike in the L2mac query.
  const Case cases[] = {
      {{"havlo/statecache/routing-domains"},
       R"({"remote_vteps":[{"uuid":")" + rdText_ + R"(","vtep_ip":"10.0.2.1","encap_type":"VXLAN"}],)"
       R"("remote_tep_groups":[{"uuid":")" + rdText_ + R"(","tep_group_label":9}]})"},
      {{"havlo/statecache/routing-domain-uuid", rdText_},
       R"({"remote_vteps":[{"vtep_ip":"10.0.2.1","encap_type":"VXLAN"}],"remote_tep_groups":[{"tep_group_label":9}]})"},
      {{"havlo/statecache/routing-domain-uuid", lsText_}, "{\"remote_vteps\":[{\"vtep_ip\":\"10.0.1.1\"},{\"vtep_ip\":\"10.0.1.2\"},{\"vtep_ip\":\"10.0.1.3\"}],\"remote_tep_groups\":[]}"},
      {{"havlo/statecache/routing-domain-uuid", Uuid(0xe, 1).ToString()}, "Query RD VTEPs uuid fail"},
      {{"havlo/statecache/routing-domain-uuid", "x"}, "Query Routing Domain fail"},
      {{"havlo/statecache/dr-vtep"}, "Query Local DR VTEP fail"},
      {{"havlo/statecache/tn-tep-group"}, "Query VTEP GROUP fail"},
  };
  for (const auto& c : cases) {
    const AppctlResult r = Run(c.words);
    if (c.reply[0] == '{') {
      EXPECT_EQ(r.status, 0) << c.words[0];
      EXPECT_TRUE(JsonEqual(r.output, c.reply)) << c.words[0] << ": " << r.output;
    } else {
      EXPECT_EQ(r.status, 2) << c.words[0];
      EXPECT_NE(r.output.find(c.reply), std::string::npos) << r.output;
    }
  }
}

// The service-insertion app's paths of chain 5: path 10 usable and selected (slots 0-6),
// path 11 with its forward half in maintenance mode, and chain 6 with no path.
class ServiceInsertionPaths : public CliServerTest {
 protected:
  // Builds the app without configuration and writes its caches by hand, so the paths do not depend
  // on the app's own processing of updates.
  void StartWithApp() {
    app_ = new SIAppImpl(boost::property_tree::ptree(), cache_->GetConfigTable(), nullptr, {});
    {
      // The caches are filled under the global lock, and the block releases it before the server
      // starts to take commands.
      const GlobalLockGuard lock(*GlobalRecursiveMutex());
      SiChainEntry chain;
      chain.chain_id = "5";
      chain.path_selection_policy = 1;
      // The map stores a copy, so the same variable can be given a new id and stored again as
      // chain 6.
      app_->SiChainCache["c5"] = chain;
      chain.chain_id = "6";
      app_->SiChainCache["c6"] = chain;
      SiPathEntry p;
      p.ccp_path_id = "0a0b0c0d-0e0f-1011-0000-00000000000a";
      p.path_id = 10;
      p.chain_id = 5;
      p.is_selected = true;
      p.slot_picked.fill(1);
      // The count is a separate field and has to be set to match the seven slots by hand; nothing
      // here derives it.
      p.num_slot_picked = 7;
      // One forward hop is in use, so the dump stops after the first element of hops. The reverse
      // length stays 0 and gives an empty list.
      p.fwd_len = 1;
      p.fwd.path_id = 110;
      p.fwd.is_active = true;
      p.fwd.hops[0].mac = 0x0200000000aaull;
      p.fwd.hops[0].vif = "vif-a";
      p.fwd.hops[0].svm_action = 2;
      p.rev.is_active = true;
      app_->SiPathCache[p.ccp_path_id] = p;
      // Starts as a copy of path 10 and keeps its active flags. What sets it apart is the id, the
      // lost selection and slots, and the maintenance flag on the forward half.
      SiPathEntry m = p;
      m.ccp_path_id = "0a0b0c0d-0e0f-1011-0000-00000000000b";
      m.path_id = 11;
      m.is_selected = false;
      m.slot_picked.fill(0);
      m.num_slot_picked = 0;
      m.fwd.in_maintenance_mode = true;
      app_->SiPathCache[m.ccp_path_id] = m;
    }
    server_ = CliServer::Create(cache_, nullptr, nullptr, nullptr, nullptr, app_, nullptr, nullptr);
    server_->Start();
  }
  boost::intrusive_ptr<SIAppImpl> app_;
};

TEST_F(ServiceInsertionPaths, RepliesInTheFamilysForms) {
  StartWithApp();
  // Flags and slots are printed as 1 or 0 and the MAC address as text. The hop's action value 2 is
  // shown as "unknown", and the mode, which the setup leaves alone, as "native".
  const std::string path10 =
      R"({"ccp_path_id":"0a0b0c0d-0e0f-1011-0000-00000000000a","path_id":10,"chain_id":5,"is_selected":1,)"
      R"("is_updated":0,"del_entry":0,"slot_picked":[{"index":1},{"index":1},{"index":1},{"index":1},)"
      R"({"index":1},{"index":1},{"index":1}],"num_slot_picked":7,"fwd_len":1,"fwd_path_id":110,)"
      R"("fwd_host_cross_count":0,"fwd_host_local_count":0,"fwd_is_active":1,"fwd_in_maintenance_mode":0,)"
      R"("fwd_hop_list":[{"mac":"02:00:00:00:00:aa","vif":"vif-a","is_liveness_support":0,"can_decrement_si":0,)"
      R"("is_active_from_ccp":0,"is_active_from_dp":0,"svm_action":"unknown","svm_mode":"native"}],)"
      R"("rev_len":0,"rev_path_id":0,"rev_host_cross_count":0,"rev_host_local_count":0,"rev_is_active":1,)"
      R"("rev_in_maintenance_mode":0,"rev_hop_list":[]})";
  // Both paths belong to chain 5, but only path 10 is selected, so it must be the sole element.
  EXPECT_TRUE(JsonEqual(Run({"si/get-selected-service-paths", "5"}).output,
                        R"({"si_selected_service_paths":[)" + path10 + "]}"));
  // The option acts as a filter: path 11 is in maintenance mode on its forward half, and path 10
  // is not.
  const AppctlResult maintenance = Run({"si/get-ordered-service-paths", "5", "maintenance-mode"});
  EXPECT_EQ(maintenance.status, 0);
  EXPECT_NE(maintenance.output.find("\"path_id\":11"), std::string::npos);
  EXPECT_EQ(maintenance.output.find("\"path_id\":10"), std::string::npos);
  // A chain that exists but has no path gives an empty list in the ordered query. The selected
  // query treats the same chain 6 as an error, as the next test shows.
  EXPECT_TRUE(JsonEqual(Run({"si/get-ordered-service-paths", "6", "active"}).output,
                        R"({"si_ordered_service_paths":[]})"));
  EXPECT_TRUE(log_.Contains("GetOrderedServicePaths: paths json"));
}

// Pairs each bad call with its reply and its log record. The reply is mostly the same short
// sentence, so the record is what gives the reason.
TEST_F(ServiceInsertionPaths, FailuresAnswerWithTheErrorReply) {
  StartWithApp();
  struct Case {
    Words words;
    const char* reply;
    const char* log;
  };
  // The whole argument must be a number, so a trailing space, a fraction or a letter is refused.
  // The value 4294967296 exceeds 32 bits and is refused as well, while -1 passes the parser and
  // fails later because there is no such chain. The option active has to be in lower case.
  const Case cases[] = {
      {{"si/get-ordered-service-paths", "0"}, "Query Service Path fail", "CLI: chain ID cannot be 0."},
      {{"si/get-ordered-service-paths", "5 "}, "Query Service Path fail", "CLI: Bad chain id 5 "},
      {{"si/get-ordered-service-paths", "5.0"}, "Query Service Path fail", "CLI: Bad chain id 5.0"},
      {{"si/get-ordered-service-paths", "5x"}, "Query Service Path fail", "CLI: Bad chain id 5x"},
      {{"si/get-ordered-service-paths", "4294967296"}, "Query Service Path fail", "CLI: Bad chain id 4294967296"},
      {{"si/get-ordered-service-paths", "-1"}, "Query Service Path fail", "CLI: chain ID -1 does not exist."},
      {{"si/get-ordered-service-paths", "5", "Active"}, "Query Service Path: invalid option", "CLI: Bad option"},
      {{"si/get-selected-service-paths", "abc"}, "Query Service Path fail", "CLI: Bad chain ID abc"},
      {{"si/get-selected-service-paths", "6"}, "Query Service Path fail", "CLI: chain ID 6 does not exist."},
  };
  for (const Case& c : cases) {
    // Adds the argument to any failure message, since the rows share one loop and most share one
    // command.
    SCOPED_TRACE(c.words[1]);
    // Without this, the record of an earlier row could satisfy a later one: "Bad chain id 5" is
    // the beginning of several of them.
    log_.Clear();
    const AppctlResult r = Run(c.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find(c.reply), std::string::npos) << r.output;
    EXPECT_TRUE(log_.HasTag("errorCode:LCP00703", c.log)) << c.log;
  }
}

}  // namespace
