// The engine client against the engine simulator and a raw peer: the version exchange, the
// type-length-value exchanges and their failures, reconnection after an engine restart, and the
// bounds on a stalled or over-long exchange.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "ids/IDSEngine.h"
#include "ids/IdsLogLevel.h"
#include "ostrad/xal/lcp/idps.pb.h"
#include "tests/support/ids/IDSEngineTestPeer.h"
#include "tests/support/ids/IdsRecords.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/threading/WorkGroupEnvironment.h"
#include "tools/idps-sim/EngineSim.h"

namespace Havlo {
namespace {

using namespace std::chrono_literals;
using xal::idpssim::EngineSim;
using xal::idpssim::ListenMode;
using xal::idpssim::ReplyMode;
namespace idps = ostrad::xal::lcp::idps;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

// The directory carries the process id, so parallel runs stay apart. Within one process the same
// name gives the same path, which is why cases whose engines might overlap use numbered names.
std::string TempSocket(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / ("ids-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// The count is atomic because the engine may notify from a loop of its own while the test thread
// polls. Engines are given a raw pointer to their owner, so each owner is declared before its
// engine and destroyed after it.
struct CountingOwner : IDSEngineOwner {
  void setIdsConnected() override { ++connected; }
  std::atomic<int> connected{0};
};

// Tests the condition before the clock, so a condition already true costs no sleep and each call
// evaluates it at least once. The deadline bounds the polling, not the time spent inside the
// condition itself.
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 10s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}


// Each test starts with both connections up, exactly one notification counted and no command
// record in the simulator. Counts in the tests build on that: two version requests so far, and a
// reconnection makes them four.
class IdsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    engine_->initialize(sim_.Path());
    ASSERT_TRUE(Eventually([&] { return engine_->isConnected() && owner_.connected == 1; }));
  }
  void TearDown() override {
    // The client goes first; with the simulator stopped before it, the closed connections would
    // look like an engine restart and set off reconnection.
    engine_->stop();
    sim_.Stop();
  }

  test::LogCapture logs_;
  EngineSim sim_{TempSocket("engine.socket")};
  CountingOwner owner_;
  boost::intrusive_ptr<IDSEngine> engine_{new IDSEngine(&owner_, test::FastEngineLimits())};
};

// One request comes from the command connection and one from the monitor. The 19 bytes are 18 of
// JSON and the newline, without a terminating NUL; RawPeer below reads exactly that many.
TEST_F(IdsEngineTest, EachConnectionSendsExactlyTheVersionRequest) {
  const auto requests = sim_.VersionRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r, std::string("{\"version\": \"0.3\"}\n"));
    EXPECT_EQ(r.size(), 19u);
  }
}

TEST_F(IdsEngineTest, AnEmptyRequestIsTheBareHeader) {
  sim_.SetUptime(1234);
  uint64_t uptime = 0;
  ASSERT_TRUE(engine_->getUptime(&uptime));
  EXPECT_EQ(uptime, 1234u);
  const auto records = sim_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, 3u);
  EXPECT_TRUE(records[0].value.empty());
}

TEST_F(IdsEngineTest, CommandsCarryTheirRequestsAndWriteTheirOutputs) {
  std::string text;
  ASSERT_TRUE(engine_->dumpCounters(&text, ""));
  EXPECT_EQ(text, "counters: all");
  ASSERT_TRUE(engine_->getProfileStatus(&text, "p1"));
  EXPECT_EQ(text, "profile: p1");
  ASSERT_TRUE(engine_->setLogLevel(6));
  uint32_t level = 0;
  ASSERT_TRUE(engine_->getLogLevel(&level));
  EXPECT_EQ(level, 6u);
  ASSERT_TRUE(engine_->setAlertLog(true));
  EXPECT_EQ(sim_.AlertLogState(), 2);
  bool enabled = false;
  ASSERT_TRUE(engine_->getAlertLog(&enabled));
  EXPECT_TRUE(enabled);
  ASSERT_TRUE(engine_->setAlertLog(false));
  ASSERT_TRUE(engine_->getAlertLog(&enabled));
  EXPECT_FALSE(enabled);
  ASSERT_TRUE(engine_->ReloadSignatures());
  EXPECT_EQ(sim_.Reloads(), 1u);
  idps::RuleUpdateMsg rules;
  rules.set_update_type(2);
  for (uint32_t id : {4u, 9u}) {
    auto* e = rules.add_rules();
    e->set_rule_id(id);
    e->set_action(2);
    e->set_operation(1);
  }
  ASSERT_TRUE(engine_->UpdateRuleMap(rules));
  // Starts with an entry of its own to show that listRules adds to the map and does not clear it:
  // {1,1} is still there beside the engine's rules 4 and 9.
  std::map<uint32_t, uint8_t> listed{{1, 1}};
  ASSERT_TRUE(engine_->listRules(&listed));
  EXPECT_EQ(listed, (std::map<uint32_t, uint8_t>{{1, 1}, {4, 2}, {9, 2}}));
  std::string action;
  ASSERT_TRUE(engine_->getSignAction(1, "x", 2, &action));
  EXPECT_EQ(action, "alert");

  idps::DumpCounterRequestMsg scoped;
  ASSERT_TRUE(engine_->dumpCounters(&text, "cnt"));
  // The latest dump named a counter, so it went out with scope 1 and that name; the first, made
  // with an empty name at the top of the test, went out with scope 2 and no name field.
  ASSERT_TRUE(scoped.ParseFromString(sim_.RecordsOfType(2).back().value));
  EXPECT_EQ(scoped.scope(), 1);
  EXPECT_EQ(scoped.name(), "cnt");
  ASSERT_TRUE(scoped.ParseFromString(sim_.RecordsOfType(2).front().value));
  EXPECT_EQ(scoped.scope(), 2);
  EXPECT_FALSE(scoped.has_name());
}

TEST_F(IdsEngineTest, RefusalsFailTheCommandAndLeaveTheOutputAlone) {
  // Two layers can report a failure: the exchange, which sees the reply's type, and the command,
  // which reads its status. A reply of the right type with an error status passes the first layer,
  // hence the null in the last row.
  struct Case {
    ReplyMode mode;
    const char* exchangeRecord;  // null: none of the exchange layer
    const char* commandRecord;
    const char* tag;
  };
  const Case cases[] = {
      {ReplyMode::kGeneric, "Received error response 7 from IDS engine for 5 message",
       "Failed to send: TLV_GET_LOGLEVEL to IDS engine", "errorCode:IDSERR_INTERNAL"},
      {ReplyMode::kThirdType, "Invalid response of type 99 size 3 for 5 message",
       "Failed to send: TLV_GET_LOGLEVEL to IDS engine", "errorCode:IDSERR_INTERNAL"},
      {ReplyMode::kErrorStatus, nullptr, "Received TLV_GET_LOGLEVEL error from IDS engine",
       "errorCode:IDSERR_INTERNAL"},
  };
  for (const auto& c : cases) {
    logs_.Clear();
    sim_.SetReply(5, c.mode, 1);
    uint32_t level = 99;
    EXPECT_FALSE(engine_->getLogLevel(&level));
    EXPECT_EQ(level, 99u);
    if (c.exchangeRecord) {
      EXPECT_TRUE(logs_.Contains(c.exchangeRecord)) << c.exchangeRecord;
    }
    EXPECT_TRUE(logs_.HasTag(c.tag, c.commandRecord)) << c.commandRecord;
    // The next exchange starts on a record boundary.
    ASSERT_TRUE(engine_->getLogLevel(&level));
    EXPECT_EQ(level, 3u);
  }
  // None of the three refusals cost the connection: a reconnection would have raised this count to
  // 2.
  EXPECT_EQ(owner_.connected.load(), 1);
}

TEST_F(IdsEngineTest, RuleAndProfileMapsAndTheirTags) {
  // An update without rules, like an empty profile list, is turned away before the exchange, which
  // the empty record list confirms.
  idps::RuleUpdateMsg empty;
  EXPECT_FALSE(engine_->UpdateRuleMap(empty));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_SEND_RULE_UPDATE", "no rule data to send"));
  EXPECT_FALSE(engine_->UpdateProfileMap({}));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_SEND_PROFILE_UPDATE", "no profile data to send"));
  EXPECT_TRUE(sim_.Records().empty());

  idps::RuleUpdateMsg one;
  one.add_rules()->set_rule_id(1);
  sim_.SetReply(11, ReplyMode::kErrorStatus, 1);
  EXPECT_FALSE(engine_->UpdateRuleMap(one));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_SEND_PROFILE_UPDATE", "Received TLV_UPDATE_RULE_MAP error"));

  // Three profiles, the second refused: the third is never sent.
  IdsProfileList profiles;
  for (const char* name : {"a", "b", "c"}) {
    auto p = std::make_unique<idps::ProfileInfoMsg>();
    p->set_profile_name(name);
    p->set_operation(1);
    p->set_sync_type(4);
    profiles.push_back(std::move(p));
  }
  // Each profile travels in a record of its own, and the first refusal ends the loop: a is
  // accepted, b refused, c not sent, which makes two records. Once the sequence is used up the
  // simulator accepts again.
  sim_.SetReplySequence(12, {ReplyMode::kAccept, ReplyMode::kErrorStatus});
  sim_.ClearRecords();
  EXPECT_FALSE(engine_->UpdateProfileMap(profiles));
  const auto sent = sim_.RecordsOfType(12);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sim_.Profiles().count("a"), 1u);
  EXPECT_EQ(sim_.Profiles().count("b"), 0u);
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_SEND_PROFILE_UPDATE", "Received TLV_UPDATE_PROFILE_MAP error"));
  // The whole list is sent again, not just the rest. The simulator files profiles by name, so the
  // repeated a adds no entry and the total is 3.
  EXPECT_TRUE(engine_->UpdateProfileMap(profiles));
  EXPECT_EQ(sim_.Profiles().size(), 3u);
}

TEST_F(IdsEngineTest, AfterAnEngineRestartTheClientReconnectsAndTellsTheOwnerOnce) {
  ASSERT_TRUE(sim_.Restart());
  ASSERT_TRUE(Eventually([&] { return owner_.connected == 2 && engine_->isConnected(); }));
  // Whichever of the two connections is seen to end first.
  EXPECT_TRUE(logs_.Contains("Detected IDS Engine restart. Re-establishing communication") ||
              logs_.Contains("IDS Engine closed the command connection. Re-establishing communication"));
  EXPECT_EQ(sim_.VersionRequests().size(), 4u);
  uint64_t uptime = 0;
  EXPECT_TRUE(engine_->getUptime(&uptime));
  std::this_thread::sleep_for(100ms);  // no further notification follows
  EXPECT_EQ(owner_.connected.load(), 2);
}

TEST_F(IdsEngineTest, AStalledOrClosedExchangeFailsInBoundAndTheCommandConnectionIsReopened) {
  // The stall lasts until the exchange deadline of the fast limits. Dropping the connections
  // afterwards keeps a late reply from being read as the answer to the next command.
  sim_.SetReply(3, ReplyMode::kStall, 1);
  uint64_t uptime = 7;
  EXPECT_FALSE(engine_->getUptime(&uptime));
  EXPECT_EQ(uptime, 7u);
  EXPECT_TRUE(logs_.Contains("ERROR receiving tlv"));
  EXPECT_TRUE(logs_.Contains("Closing the connections to IDS engine to reconnect"));
  // Both connections are reopened; the owner pushes again.
  ASSERT_TRUE(Eventually([&] { return owner_.connected == 2 && engine_->isConnected(); }));
  EXPECT_EQ(sim_.VersionRequests().size(), 4u);
  ASSERT_TRUE(engine_->getUptime(&uptime));
  EXPECT_EQ(uptime, 42u);

  // The engine closes in the middle: the exchange fails on the end of stream.
  logs_.Clear();
  sim_.SetReply(3, ReplyMode::kClose, 1);
  EXPECT_FALSE(engine_->getUptime(&uptime));
  EXPECT_TRUE(logs_.Contains("ERROR receiving tlv"));
  EXPECT_TRUE(logs_.HasTag("errorCode:IDSERR_INTERNAL", "Failed to send: TLV_GET_UPTIME to IDS engine"));
}

// Any end of either connection, seen while no exchange runs, drops both; the connect loop opens
// them again at once. With the default limits (1 s between connect attempts).
TEST(IdsEngineDefaults, AConnectionTheEngineClosesIsReopenedWithItsPeer) {
  struct Case {
    size_t connection;  // in order of acceptance: the command connection, then the monitor
    const char* record;
  };
  const Case cases[] = {
      {0, "IDS Engine closed the command connection. Re-establishing communication"},
      {1, "Detected IDS Engine restart. Re-establishing communication"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    test::LogCapture logs;
    EngineSim sim(TempSocket("closing.socket"));
    ASSERT_TRUE(sim.Start());
    CountingOwner owner;
    boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, IDSEngineLimits{}));
    engine->initialize(sim.Path());
    ASSERT_TRUE(Eventually([&] { return engine->isConnected() && owner.connected == 1; }));
    ASSERT_TRUE(sim.CloseConnection(c.connection));
    ASSERT_TRUE(Eventually([&] { return owner.connected == 2 && engine->isConnected(); }));
    EXPECT_TRUE(logs.Contains(c.record));
    // Four requests show that the connection left standing was given up as well: closing one led
    // to two new version exchanges, and two connections are open again.
    EXPECT_EQ(sim.VersionRequests().size(), 4u);
    EXPECT_EQ(sim.OpenConnections(), 2u);
    uint64_t uptime = 0;
    EXPECT_TRUE(engine->getUptime(&uptime));
    EXPECT_EQ(IDSEngineTestPeer(*engine).ConnectFailures(), 0);
    engine->stop();
    sim.Stop();
  }
}

// Mended: the version exchange's failed send is logged in its own words, not in those of the
// command layer's doSend.
TEST(IdsEngineDefaults, AFailedSendOfTheVersionExchangeIsLoggedInItsOwnWords) {
  test::LogCapture logs;
  CountingOwner owner;
  // initialize() is not called, so no loop runs: SendRecvMsg is exercised directly on one end of a
  // socket pair. With the other end closed the send fails with EPIPE, and it must do so without
  // raising SIGPIPE, whose default action ends the process.
  boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, test::FastEngineLimits()));
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::close(fds[1]);  // the engine went away
  std::string response;
  EXPECT_FALSE(engine->SendRecvMsg("{\"version\": \"0.3\"}\n", &response, fds[0]));
  ::close(fds[0]);
  EXPECT_TRUE(logs.HasTag("errorCode:IDSERR_INTERNAL",
                          std::string("ids: IDSEngine::SendRecvMsg: Error sending request with IDS Engine ") +
                              std::strerror(EPIPE)));
  EXPECT_FALSE(logs.Contains("toIDS"));
}

// The engine's end of stream ends the wait for a reply: the exchange answers whether what came
// before it is one whole JSON object.
TEST(IdsEngineDefaults, AnEndOfStreamEndsTheExchangeWithWhatCameBeforeIt) {
  struct Case {
    std::string before;
    bool complete;
  };
  const Case cases[] = {{"", false}, {"{\"return\": ", false}, {"{\"return\": \"OK\"} ", true}};
  const int32_t level = IdsLogLevel.exchange(kLogDebug);
  // A shared_ptr runs its deleter even when it holds null, unlike unique_ptr, so this restores the
  // log level on each way out of the test, a failed ASSERT included.
  std::shared_ptr<void> restore(nullptr, [level](void*) { IdsLogLevel = level; });
  CountingOwner owner;
  boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, test::FastEngineLimits()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    test::LogCapture logs;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The reply is placed in the socket's buffer before the request is sent, so the exchange
    // completes on this one thread with no peer reading or answering.
    ASSERT_EQ(::send(fds[1], c.before.data(), c.before.size(), 0), static_cast<ssize_t>(c.before.size()));
    ::shutdown(fds[1], SHUT_WR);  // the engine reads the request, and ends its reply here
    std::string response;
    EXPECT_EQ(engine->SendRecvMsg("{\"version\": \"0.3\"}\n", &response, fds[0]), c.complete);
    EXPECT_EQ(response, c.before);
    // The end-of-stream record appears just for the two incomplete replies. The check after it
    // shows that the exchange ended on the stream's end and not on its deadline.
    EXPECT_EQ(logs.Contains("ids: IDSEngine::SendRecvMsg: Received EOF (ret = 0)"), !c.complete);
    EXPECT_FALSE(logs.Contains("No complete reply"));
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

// A version reply is read up to 64 KiB: one of exactly that size connects, one byte more is
// refused (and retried).
TEST(IdsEngineDefaults, AVersionReplyIsCappedAt64KiB) {
  for (const size_t size : {size_t{64 * 1024}, size_t{64 * 1024 + 1}}) {
    SCOPED_TRACE(size);
    test::LogCapture logs;
    std::string reply = "{\"return\": \"OK\"";
    // The opening text is 15 bytes, so 65536 - 15 - 1 = 65520 spaces and the closing brace give
    // exactly 64 KiB. Spaces inside the object leave it valid JSON, so size alone decides the
    // outcome.
    reply.append(size - reply.size() - 1, ' ');
    reply += "}";
    EngineSim sim(TempSocket("big-version.socket"));
    sim.SetVersionReply(reply);
    ASSERT_TRUE(sim.Start());
    CountingOwner owner;
    boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, IDSEngineLimits{}));
    engine->initialize(sim.Path());
    if (size <= IDSEngineLimits{}.maxVersionReply) {
      EXPECT_TRUE(Eventually([&] { return engine->isConnected() && owner.connected == 1; }));
    } else {
      EXPECT_TRUE(logs.WaitFor("Reply from IDS Engine exceeds 65536 bytes"));
      EXPECT_TRUE(logs.WaitFor("Failed to send version msg to IDS engine"));
      EXPECT_FALSE(engine->isConnected());
      EXPECT_EQ(owner.connected.load(), 0);
    }
    engine->stop();
    sim.Stop();
  }
}

// What a stalled engine keeps the client waiting on: stop() ends each wait, whatever the time
// left before its deadline (an hour here), and both loops end.
TEST(IdsEngineStalled, StopEndsAConnectAVersionExchangeOrACommandInProgress) {
  enum class Wait { kConnect, kVersionReply, kCommandReply };
  for (const Wait wait : {Wait::kConnect, Wait::kVersionReply, Wait::kCommandReply}) {
    SCOPED_TRACE(static_cast<int>(wait));
    test::LogCapture logs;
    const int32_t level = IdsLogLevel.exchange(kLogDebug);
    EngineSim sim(TempSocket("stalled.socket"));
    if (wait == Wait::kConnect) sim.SetListenMode(ListenMode::kStallAccept);
    if (wait == Wait::kVersionReply) sim.SetListenMode(ListenMode::kStallAnswer);
    ASSERT_TRUE(sim.Start());
    IDSEngineLimits limits;  // 1 s between connect attempts
    // With an hour to go, a wait that ends within the test can have been ended only by stop().
    limits.exchangeTimeout = std::chrono::hours(1);
    CountingOwner owner;
    boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, limits));
    engine->initialize(sim.Path());
    std::future<bool> command;
    switch (wait) {
      case Wait::kConnect:
        // Nothing reaches an engine that never accepts: the attempt has begun.
        ASSERT_TRUE(logs.WaitFor("IDSEngine::setupSocket: Invoked"));
        // The record is written before the connect itself, and the simulator cannot show when the
        // client is inside it; the pause gives it time to get there.
        std::this_thread::sleep_for(50ms);
        break;
      case Wait::kVersionReply:
        ASSERT_TRUE(sim.WaitFor([&] { return sim.VersionRequests().size() == 1; }));
        break;
      case Wait::kCommandReply:
        ASSERT_TRUE(Eventually([&] { return engine->isConnected(); }));
        sim.SetReply(3, ReplyMode::kStall);
        // getUptime blocks its caller, and the test thread is needed for stop(). The record seen
        // by the simulator then shows that the request was sent and the command is waiting on its
        // reply.
        command = std::async(std::launch::async, [&] {
          uint64_t uptime = 0;
          return engine->getUptime(&uptime);
        });
        ASSERT_TRUE(sim.WaitFor([&] { return sim.RecordsOfType(3).size() == 1; }));
        break;
    }
    IdsLogLevel = level;
    engine->stop();
    // Only the command case filled the future. Its command must come back with false, not merely
    // return.
    if (command.valid()) {
      ASSERT_EQ(command.wait_for(10s), std::future_status::ready);
      EXPECT_FALSE(command.get());
    }
    // The two loops' work items let go of the engine.
    EXPECT_TRUE(Eventually([&] { return engine->RefCount() == 1; })) << engine->RefCount();
    // Being stopped in mid-wait is not a failed connect: it is neither counted nor logged.
    EXPECT_EQ(IDSEngineTestPeer(*engine).ConnectFailures(), 0);
    EXPECT_EQ(logs.Count("Could not connect to IDS engine"), 0u);
    sim.Stop();
  }
}

// An engine whose backlog is full: each connect gives up at the exchange deadline and is tried
// again; once the engine accepts, the client connects.
TEST(IdsEngineStalled, AConnectToAFullBacklogEndsAtTheDeadline) {
  test::LogCapture logs;
  EngineSim sim(TempSocket("backlog.socket"));
  sim.SetListenMode(ListenMode::kStallAccept);
  ASSERT_TRUE(sim.Start());
  IDSEngineLimits limits = test::FastEngineLimits();
  limits.exchangeTimeout = 100ms;
  CountingOwner owner;
  boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, limits));
  engine->initialize(sim.Path());
  ASSERT_TRUE(Eventually([&] { return IDSEngineTestPeer(*engine).ConnectFailures() >= 2; }));
  // At least two attempts have timed out by now, but only the first was logged. The record ends
  // with the system's text for the timeout error.
  EXPECT_EQ(logs.Count("Could not connect to IDS engine Connection timed out"), 1u);
  EXPECT_TRUE(sim.VersionRequests().empty());
  ASSERT_TRUE(sim.SetListenMode(ListenMode::kServe));
  ASSERT_TRUE(Eventually([&] { return engine->isConnected() && owner.connected == 1; }));
  engine->stop();
  sim.Stop();
}

// A version exchange that keeps failing is logged at its first failure and then every 300th,
// the records of the exchange itself included.
TEST(IdsEngineVersion, RepeatedFailuresAreLoggedOnce) {
  struct Case {
    const char* what;
    std::function<void(EngineSim&)> setUp;
    std::vector<const char*> records;
  };
  const Case cases[] = {
      {"refused", [](EngineSim& s) { s.SetVersionReply("{\"return\": \"nope\"}"); },
       {"Received error from IDS engine"}},
      {"unanswered", [](EngineSim& s) { s.SetListenMode(ListenMode::kStallAnswer); },
       {"No complete reply from IDS Engine within 20 ms", "Failed to send version msg to IDS engine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture logs;
    EngineSim sim(TempSocket("failing.socket"));
    c.setUp(sim);
    ASSERT_TRUE(sim.Start());
    IDSEngineLimits limits = test::FastEngineLimits();
    limits.exchangeTimeout = 20ms;
    limits.reconnectInterval = 1ms;
    CountingOwner owner;
    boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, limits));
    engine->initialize(sim.Path());
    // Six requests mean several failed exchanges, well short of the 300th that would log again. A
    // count of 1 for each record therefore shows that the repeats were silent.
    ASSERT_TRUE(Eventually([&] { return sim.VersionRequests().size() >= 6; }));
    engine->stop();
    for (const char* r : c.records) EXPECT_EQ(logs.Count(r), 1u) << r;
    sim.Stop();
  }
}

TEST(IdsEngineVersion, RepliesAsATable) {
  // The complete flag tells the reader to stop waiting for bytes, accepted whether the engine
  // agreed. An object without return, or with one that is not a string, is accepted; the string
  // busy is not. An array or bare string, though valid JSON, counts as incomplete.
  struct Case {
    const char* reply;
    bool complete;
    bool accepted;
  };
  const Case cases[] = {
      {"{\"return\": \"OK\"}", true, true},
      {"{\"return\": \"busy\"}", true, false},
      {"{}", true, true},
      {"{\"return\": 3}", true, true},
      {"[1, 2]", false, false},
      {"\"OK\"", false, false},
      {"{\"return\": \"OK\"", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(IDSEngine::ResponseComplete(c.reply), c.complete);
    EXPECT_EQ(IDSEngine::ParseResponse(c.reply), c.accepted);
  }
  // A NUL ends the wait for more bytes and is refused.
  const std::string withNul("{}\0{", 4);
  // The string has four bytes, thanks to the explicit length; built from the literal alone it
  // would stop at {} and be accepted. Reporting it complete keeps the reader from waiting for
  // bytes that cannot mend the reply.
  EXPECT_TRUE(IDSEngine::ResponseComplete(withNul));
  EXPECT_FALSE(IDSEngine::ParseResponse(withNul));
}

TEST(IdsEngineVersion, RefusedOrUnansweredVersionExchangesAreRetried) {
  test::LogCapture logs;
  EngineSim sim(TempSocket("refusing.socket"));
  sim.SetVersionReply("{\"return\": \"nope\"}");
  ASSERT_TRUE(sim.Start());
  CountingOwner owner;
  boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, test::FastEngineLimits()));
  engine->initialize(sim.Path());
  ASSERT_TRUE(Eventually([&] { return sim.VersionRequests().size() >= 2; }));
  EXPECT_TRUE(logs.WaitFor("Received error from IDS engine"));
  EXPECT_FALSE(engine->isConnected());
  EXPECT_EQ(owner.connected.load(), 0);
  std::string out;
  EXPECT_FALSE(engine->dumpCounters(&out, ""));
  EXPECT_TRUE(logs.Contains("Connection with IDS Engine not yet established"));
  // The reply is changed under a running client: its next retry is accepted, and the owner hears
  // of the engine for the first time.
  sim.SetVersionReply("{\"return\": \"OK\"}");
  ASSERT_TRUE(Eventually([&] { return engine->isConnected() && owner.connected == 1; }));
  engine->stop();
  sim.Stop();
}

TEST(IdsEngineVersion, NoEngineListeningLogsTheFirstFailureOnly) {
  test::LogCapture logs;
  CountingOwner owner;
  boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, test::FastEngineLimits()));
  engine->initialize(TempSocket("nobody.socket"));
  ASSERT_TRUE(Eventually([&] { return IDSEngineTestPeer(*engine).ConnectFailures() >= 3; }));
  engine->stop();
  EXPECT_EQ(logs.Count("Could not connect to IDS engine"), 1u);
}

// A peer that answers the version exchange and then the command connection's records with the
// given reply bytes, one a record in order, so that replies can lie about their length or stop
// short; after the last it closes the command connection. It keeps the records it was sent.
class RawPeer {
 public:
  // Listens from the constructor on, so an engine can connect before Serve() accepts: the backlog
  // holds it. A socket file left at the path would make bind fail, hence the unlink. The zeroed
  // address supplies the NUL after the copied path.
  explicit RawPeer(const std::string& path) : path_(path) {
    ::unlink(path.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    ::listen(listener_, 4);
  }
  // The serving thread may be blocked in accept or recv; shutting the sockets down wakes it, and
  // only then can join() return. An entry of -1 is a connection that was not accepted yet.
  ~RawPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    for (auto& fd : fds_) {
      const int f = fd.load();
      if (f >= 0) ::shutdown(f, SHUT_RDWR);
    }
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
  }
  // Serves two connections (command, monitor).
  void Serve(std::vector<std::string> replies) {
    // The replies move into the thread, so the caller's vector need not live on. The first
    // connection accepted is taken for the command connection and gets all scripted replies; the
    // monitor gets only its version reply.
    thread_ = std::thread([this, replies = std::move(replies)] {
      int fds[2];
      for (int i = 0; i < 2; ++i) {
        int& fd = fds[i];
        fd = ::accept(listener_, nullptr, nullptr);
        fds_[i] = fd;
        // The whole version request is 19 bytes, so the next byte on the command connection begins
        // a record header. The empty object sent back counts as an accepted version reply.
        char buf[64];
        ::recv(fd, buf, 19, MSG_WAITALL);
        ::send(fd, "{}", 2, MSG_NOSIGNAL);
      }
      for (const std::string& reply : replies) {
        xal::idpssim::ReceivedRecord record;
        uint32_t length = 0;
        char header[8];
        if (::recv(fds[0], header, 8, MSG_WAITALL) != 8) break;
        // A header is the type and then the value's length, four bytes each in the host's byte
        // order.
        std::memcpy(&record.type, header, 4);
        std::memcpy(&length, header + 4, 4);
        record.value.resize(length);
        if (length != 0 && ::recv(fds[0], record.value.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length))
          break;
        {
          // The record is stored before its reply goes out, so a test that has its command's
          // result finds the request in Records(). The lock covers just the append, not the send.
          std::lock_guard<std::mutex> lock(mu_);
          records_.push_back(std::move(record));
        }
        ::send(fds[0], reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::shutdown(fds[0], SHUT_WR);
      // The write side is already shut, which the engine reads as end of stream. Reading on until
      // the engine closes its end keeps both connections open till then, so the monitor does not
      // end first.
      char rest[16];
      while (::recv(fds[0], rest, sizeof rest, 0) > 0) {
      }
      ::close(fds[0]);
      ::close(fds[1]);
    });
  }
  std::vector<xal::idpssim::ReceivedRecord> Records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }

 private:
  std::string path_;
  int listener_ = -1;
  std::atomic<int> fds_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<xal::idpssim::ReceivedRecord> records_;
};

// The length is whatever the caller announces and is not tied to the bytes that follow, which lets
// a reply lie about its size: Header(3, 10) + "ab" promises ten bytes and delivers two.
std::string Header(uint32_t type, uint32_t length) {
  std::string h(8, '\0');
  std::memcpy(h.data(), &type, 4);
  std::memcpy(h.data() + 4, &length, 4);
  return h;
}

TEST(IdsEngineLyingReplies, TruncatedAndLyingRecordsFailTheExchange) {
  struct Case {
    const char* what;
    std::string reply;
    std::vector<const char*> records;
  };
  // The first reply has 3 of the header's 8 bytes, and the peer's end of stream stops the wait for
  // more. The third announces nearly 4 GiB, which must be refused from the header alone. In the
  // last two the framing is right but the payload is not: \xff is a varint that announces another
  // byte, \x08 a field tag with no value.
  const Case cases[] = {
      {"header cut short", std::string("\x03\0\0", 3), {"ERROR receiving tlv"}},
      {"value shorter than announced", Header(3, 10) + "ab", {"ERROR receiving value", "ERROR receiving tlv"}},
      {"length over the bound", Header(3, 0xfffffff0u), {"exceeds", "ERROR receiving tlv"}},
      {"generic response that does not parse", Header(1, 1) + "\xff", {"Received invalid response from IDS engine for 3"}},
      {"typed response that does not parse", Header(3, 1) + "\x08", {"Received invalid response from IDS engine for TLV_GET_UPTIME"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture logs;
    // A socket of its own: a stopped engine of an earlier case may still finish an attempt.
    const std::string path = TempSocket(("raw-" + std::to_string(index++) + ".socket").c_str());
    RawPeer peer(path);
    peer.Serve({c.reply});
    CountingOwner owner;
    boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, test::FastEngineLimits()));
    engine->initialize(path);
    // Stops the engine even if an ASSERT leaves the loop body early; declared after the objects it
    // works on, it runs before the engine pointer, owner and peer go. On the normal path stop() is
    // thus called twice.
    std::shared_ptr<void> stopAtEnd(nullptr, [&](void*) { engine->stop(); });
    ASSERT_TRUE(Eventually([&] { return owner.connected == 1; }));
    uint64_t uptime = 5;
    EXPECT_FALSE(engine->getUptime(&uptime));
    EXPECT_EQ(uptime, 5u);
    for (const char* r : c.records) EXPECT_TRUE(logs.Contains(r)) << r;
    engine->stop();
  }
}

// A command's output as text: numbers and flags as such, sets and maps element by element.
template <class T>
std::string Shown(const T& v) {
  // bool is itself an arithmetic type, so it has to be tested first or it would show as 1 or 0.
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else {
    std::string out;
    for (const auto& e : v) {
      // The string set's elements are shown directly; any other container is taken for a map of
      // numbers. A uint8_t is widened for std::to_string, so the entry {9, 130} shows as 9=130,
      // with the number and not a character.
      if constexpr (std::is_same_v<T, std::set<std::string>>) {
        out += e + ",";
      } else {
        out += std::to_string(e.first) + "=" + std::to_string(e.second) + ",";
      }
    }
    return out;
  }
}

// Every command against scripted replies: the bytes of its request, what it makes of the
// engine's answer, and the records and error codes of each way it fails (an error status, a
// reply that does not parse, a failed exchange: the engine's generic error response), each
// failure leaving the output as it was.
TEST(IdsEngineCommands, RequestsRepliesAndRecordsOfEachCommand) {
  constexpr const char* kInternal = "errorCode:IDSERR_INTERNAL";
  constexpr const char* kRuleTag = "errorCode:IDSERR_SEND_RULE_UPDATE";
  constexpr const char* kProfileTag = "errorCode:IDSERR_SEND_PROFILE_UPDATE";
  // One row describes one command over four calls. The members with defaults give the usual error
  // tags and wording. Rows are filled by position, so one that sets a later member must give those
  // before it too, as getSignAction does to reach invalid.
  struct Case {
    const char* op;
    uint32_t type;
    const char* name;
    std::string request;   // the value every call sends
    std::string accepted;  // the value of the success reply
    // Runs the command on outputs that start as `untouched` shows them, and shows them.
    std::function<bool(IDSEngine&, std::string* shown)> call;
    std::string output;     // shown after success
    std::string untouched;  // shown after a failure
    std::string sending;    // the request's debug record
    const char* done;       // the debug record of success, or null
    const char* sendTag = kInternal;
    const char* invalidTag = kRuleTag;
    const char* statusTag = kInternal;
    const char* invalid = nullptr;  // null: "Received invalid response from IDS engine for <name> message"
  };
  // A command that writes one output, starting from `initial`.
  const auto writes = [](auto initial, auto command) {
    // The initial value is captured by value and copied afresh on each call, so a failure is
    // checked against the same starting output as the success. The output is shown whatever the
    // command returns, which lets the test see that a failed command left it alone.
    return [initial, command](IDSEngine& e, std::string* shown) {
      auto output = initial;
      const bool ok = command(e, &output);
      *shown = Shown(output);
      return ok;
    };
  };
  const auto none = [](auto command) {
    return [command](IDSEngine& e, std::string*) { return command(e); };
  };
  idps::RuleUpdateMsg rules;
  rules.set_update_type(2);
  auto* rule = rules.add_rules();
  rule->set_rule_id(4);
  rule->set_action(2);
  rule->set_operation(1);
  // An IdsProfileList holds unique_ptrs and cannot be copied, while std::function needs a copyable
  // callable; sharing the list settles that. The rules message is captured by reference and
  // therefore has to outlive the table.
  auto profiles = std::make_shared<IdsProfileList>();
  profiles->push_back(std::make_unique<idps::ProfileInfoMsg>());
  profiles->back()->set_profile_name("a");
  profiles->back()->set_operation(1);
  profiles->back()->set_sync_type(4);

  // The values are protobuf bytes. In the uptime reply, \x08\x01 is the status 1 and \x10 the tag
  // of field 2, whose varint \xd2\x09 is 0x52 + 9 * 128 = 1234. Literals are split, as in "\x03"
  // "cnt", because a hex escape takes every hex digit after it and would swallow the c. None of
  // the values holds a zero byte, which would end the string early.
  const Case cases[] = {
      {"dumpCounters", 2, "TLV_DUMP_COUNTERS", "\x08\x01\x12\x03" "cnt", "\x08\x01\x12\x0d" "counters: cnt",
       writes(std::string("old"), [](IDSEngine& e, std::string* out) { return e.dumpCounters(out, "cnt"); }),
       "counters: cnt", "old",
       "ids: IDSEngine::dumpCounters sending TLV_DUMP_COUNTERS to idps, size: 7",
       "ids: IDSEngine::dumpCounters: TLV_DUMP_COUNTERS response: 1"},
      {"getUptime", 3, "TLV_GET_UPTIME", "", "\x08\x01\x10\xd2\x09",
       writes(uint64_t{5}, [](IDSEngine& e, uint64_t* out) { return e.getUptime(out); }),
       "1234", "5", "ids: IDSEngine::getUptime sending TLV_GET_UPTIME to idps, size: 0",
       "ids: IDSEngine::getUptime: TLV_GET_UPTIME response: 1"},
      {"listProfiles", 4, "TLV_LIST_TENANTS", "", "\x08\x01\x12\x01" "a" "\x12\x01" "b",
       writes(std::set<std::string>{"z"},
              [](IDSEngine& e, std::set<std::string>* out) { return e.listProfiles(out); }),
       "a,b,z,", "z,", "ids: IDSEngine::listProfiles sending TLV_LIST_TENANTS to idps, size: 0",
       "ids: IDSEngine::listProfiles: TLV_LIST_TENANTS response: 1"},
      {"getLogLevel", 5, "TLV_GET_LOGLEVEL", "", "\x08\x01\x10\x06",
       writes(uint32_t{99}, [](IDSEngine& e, uint32_t* out) { return e.getLogLevel(out); }),
       "6", "99", "ids: IDSEngine::getLogLevel sending TLV_GET_LOGLEVEL to idps, size: 0",
       "ids: IDSEngine::getLogLevel: TLV_GET_LOGLEVEL response: 1"},
      {"setLogLevel", 6, "TLV_SET_LOGLEVEL", "\x08\x06", "\x08\x01",
       none([](IDSEngine& e) { return e.setLogLevel(6); }), "", "",
       "ids: IDSEngine::setLogLevel sending TLV_SET_LOGLEVEL to idps, size: 2",
       "ids: IDSEngine::setLogLevel: TLV_SET_LOGLEVEL response: 1"},
      {"getAlertLog", 7, "TLV_GET_ALERTLOG", "", "\x08\x01\x10\x02",
       writes(false, [](IDSEngine& e, bool* out) { return e.getAlertLog(out); }),
       "true", "false", "ids: IDSEngine::getAlertLog sending TLV_GET_ALERTLOG to idps, size: 0",
       "ids: IDSEngine::getAlertLog: TLV_GET_ALERTLOG response: 1"},
      {"setAlertLog", 8, "TLV_SET_ALERTLOG", "\x08\x02", "\x08\x01",
       none([](IDSEngine& e) { return e.setAlertLog(true); }), "", "",
       "ids: IDSEngine::setAlertLog sending TLV_SET_ALERTLOG to idps, size: 2",
       "ids: IDSEngine::setAlertLog: TLV_SET_ALERTLOG response: 1"},
      {"UpdateRuleMap", 11, "TLV_UPDATE_RULE_MAP", "\x08\x02\x12\x06\x08\x04\x10\x02\x18\x01", "\x08\x01",
       none([&rules](IDSEngine& e) { return e.UpdateRuleMap(rules); }), "", "",
       "ids: IDSEngine::UpdateRuleMap sending TLV_UPDATE_RULE_MAP to idps, size: 10", nullptr, kRuleTag, kRuleTag,
       kProfileTag},
      {"UpdateProfileMap", 12, "TLV_UPDATE_PROFILE_MAP", "\x0a\x01" "a" "\x10\x01\x20\x04", "\x08\x01",
       none([profiles](IDSEngine& e) { return e.UpdateProfileMap(*profiles); }), "", "",
       "ids: IDSEngine::UpdateProfileMap sending TLV_UPDATE_PROFILE_MAP to idps, size: 7, sync type: 4", nullptr,
       kProfileTag, kProfileTag, kProfileTag},
      {"ReloadSignatures", 13, "TLV_RELOAD_SIGNATURES", "\x08\x02", "\x08\x01",
       none([](IDSEngine& e) { return e.ReloadSignatures(); }), "", "",
       "ids: IDSEngine::ReloadSignatures sending TLV_RELOAD_SIGNATURES to idps, size: 2",
       "ids: IDSEngine::ReloadSignatures response TLV_RELOAD_SIGNATURES to idps OK"},
      {"getSignAction", 14, "TLV_GET_SIGN_ACTION", "\x08\x01\x12\x01" "x" "\x18\x02", "\x08\x01\x12\x05" "alert",
       writes(std::string("old"), [](IDSEngine& e, std::string* out) { return e.getSignAction(1, "x", 2, out); }),
       "alert", "old",
       "ids: IDSEngine::getSignAction sending TLV_GET_SIGN_ACTION to idps, size: 7",
       "ids: IDSEngine::getSignAction: TLV_GET_SIGN_ACTION response: 1, action: alert", kInternal, kRuleTag, kInternal,
       "ids: IDSEngine::getSignAction: Invalid resp from IDPS for TLV_GET_SIGN_ACTION msg"},
      // An action is kept to its low byte (386 -> 130); listed rules join those the map held.
      {"listRules", 15, "TLV_GET_RULES", "",
       "\x08\x01" "\x12\x04\x08\x04\x10\x02" "\x12\x05\x08\x09\x10\x82\x03",
       writes(std::map<uint32_t, uint8_t>{{1, 1}},
              [](IDSEngine& e, std::map<uint32_t, uint8_t>* out) { return e.listRules(out); }),
       "1=1,4=2,9=130,", "1=1,", "ids: IDSEngine::listRules sending TLV_GET_RULES to idps, size: 0",
       "ids: IDSEngine::listRules: TLV_GET_RULES response: 1"},
      {"getProfileStatus", 16, "TLV_GET_PROFILE_STATUS", "\x08\x02", "\x08\x01\x12\x0c" "profile: all",
       writes(std::string("old"), [](IDSEngine& e, std::string* out) { return e.getProfileStatus(out, ""); }),
       "profile: all", "old",
       "ids: IDSEngine::getProfileStatus sending TLV_GET_PROFILE_STATUS to idps, size: 2",
       "ids: IDSEngine::getProfileStatus: TLV_GET_PROFILE_STATUS response: 1"},
  };
  const int32_t savedLevel = IdsLogLevel.load();
  std::shared_ptr<void> restoreLevel(nullptr, [&](void*) { IdsLogLevel = savedLevel; });
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    const std::string prefix = std::string("ids: IDSEngine::") + c.op + ": ";
    // The order matches the four calls below: success, error status, unparsable value, generic
    // error. The second and third keep the command's own type, so the command has to judge them;
    // the fourth's type makes the exchange itself fail.
    const std::string replies[] = {
        Header(c.type, static_cast<uint32_t>(c.accepted.size())) + c.accepted,
        Header(c.type, 2) + "\x08\x02",  // status 2
        Header(c.type, 1) + "\x08",      // a varint cut short
        Header(kTlvGenericResponse, 2) + "\x08\x07",  // status 7
    };
    const std::string path = TempSocket(("commands-" + std::to_string(index++) + ".socket").c_str());
    RawPeer peer(path);
    peer.Serve({std::begin(replies), std::end(replies)});
    CountingOwner owner;
    boost::intrusive_ptr<IDSEngine> engine(new IDSEngine(&owner, test::FastEngineLimits()));
    engine->initialize(path);
    std::shared_ptr<void> stopAtEnd(nullptr, [&](void*) { engine->stop(); });
    ASSERT_TRUE(Eventually([&] { return owner.connected == 1; }));

    test::LogCapture logs;
    std::string shown;
    IdsLogLevel = kLogDebug;  // the request's and the success's records
    const bool accepted = c.call(*engine, &shown);
    IdsLogLevel = savedLevel;
    ASSERT_TRUE(accepted);
    EXPECT_EQ(shown, c.output);
    EXPECT_TRUE(logs.Contains(c.sending)) << c.sending;
    if (c.done) {
      EXPECT_TRUE(logs.Contains(c.done)) << c.done;
    }

    // Cleared before each failing call so that a record can be credited to that call and no other.
    logs.Clear();
    EXPECT_FALSE(c.call(*engine, &shown));
    EXPECT_EQ(shown, c.untouched);
    EXPECT_TRUE(logs.HasTag(c.statusTag, prefix + "Received " + c.name + " error from IDS engine"));

    logs.Clear();
    EXPECT_FALSE(c.call(*engine, &shown));
    EXPECT_EQ(shown, c.untouched);
    std::string invalid = prefix + "Received invalid response from IDS engine for " + c.name + " message";
    if (c.invalid) invalid = c.invalid;
    EXPECT_TRUE(logs.HasTag(c.invalidTag, invalid)) << invalid;

    logs.Clear();
    EXPECT_FALSE(c.call(*engine, &shown));
    EXPECT_EQ(shown, c.untouched);
    // Two records are expected: the exchange names the request by its number under the internal
    // code, the command by its name under the row's sendTag.
    EXPECT_TRUE(logs.HasTag(kInternal, "Received error response 7 from IDS engine for " + std::to_string(c.type) +
                                           " message"));
    EXPECT_TRUE(logs.HasTag(c.sendTag, prefix + "Failed to send: " + c.name + " to IDS engine"));

    const auto records = peer.Records();
    // Four records show that each failing call did send its request and that the first three
    // replies cost no reconnection, since the peer serves just one command connection. Each has to
    // carry the same bytes.
    ASSERT_EQ(records.size(), 4u);
    for (const auto& r : records) {
      EXPECT_EQ(r.type, c.type);
      EXPECT_EQ(r.value, c.request);
    }
    engine->stop();
  }
}

}  // namespace
}  // namespace Havlo
