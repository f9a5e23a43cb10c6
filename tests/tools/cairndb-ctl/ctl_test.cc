// cairndb-ctl, the program, against an in-process server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/wait.h>

#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/cairndb/HangUpListener.h"

namespace xal::cairndb::testing {
namespace {

namespace db = ostrad::xal::cairndb;

// A status of -1 means that no exit code was obtained: the program could not be started through
// popen or did not end by a normal exit. It equals none of the codes 0, 1 and 2 the tests compare
// with.
struct Result {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs the program to its end and collects what it prints. The command goes through the shell, so
// args must quote object text: without the single quotes the shell would split it at spaces and
// eat its double quotes. The call blocks until the program closes its output.
Result RunCtl(const std::string& args) {
  const char* bin = std::getenv("XAL_BIN_DIR");
  // With 2>&1 both streams arrive in the one pipe popen gives, so error messages can be compared
  // like normal output.
  const std::string cmd = std::string(bin ? bin : "build/bin") + "/cairndb-ctl " + args + " 2>&1";
  Result r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  // The pipe is read to its end before pclose, since a child that prints more than the pipe holds
  // would otherwise block while being waited for.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = ::pclose(p);
  // pclose returns a wait status, not an exit code. A program the shell cannot find shows up here
  // as the shell's own exit code 127.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// GoogleTest builds a new fixture for each test, so each one has its own server and transaction
// numbers and file names start over.
class CtlTest : public ::testing::Test {
 protected:
  // The options come before the command, and the string ends in a space so that a command can be
  // appended as it is.
  std::string Server() { return "--server " + db.Endpoint() + " --timeout 10 "; }
  // Stores text under a new numbered name, so several files of one test do not overwrite each
  // other. The temporary stream is destroyed at the end of its statement, which flushes the text
  // before the path is handed to the program.
  std::string File(const std::string& text) {
    const std::string path = db.Directory() + "/tx" + std::to_string(++files_);
    std::ofstream(path) << text;
    return path;
  }
  CairnDbTestServer db;
  int files_ = 0;
};

TEST_F(CtlTest, ApplyWritesEachTransactionAndDumpPrintsThemBack) {
  // Two transactions: COMMIT ends the first, the end of the text ends the second. VDB 2 applies to
  // what follows it, so only the TRAVANT_STATUS goes to vdb 2.
  const std::string tx =
      "SET VIF_STATE { id: \"b\" }\nSET VIF_STATE { id: \"a\" vif_kind: 3 }\nBARRIER 1\nCOMMIT\n"
      "VDB 2\nSET TRAVANT_STATUS { id: \"t\" status: 4 }\n";
  Result r = RunCtl(Server() + "apply " + File(tx));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(db.Server().LastTransactionId(), 2u);
  r = RunCtl(Server() + "dump");
  ASSERT_EQ(r.status, 0) << r.output;
  // Objects come out by key, a before b, though b was written first. The BARRIER statement is
  // stored as an object of its own, and the object of vdb 2 is absent.
  EXPECT_EQ(r.output,
            "SET VIF_STATE { id: \"a\" vif_kind: 3 }\n"
            "SET VIF_STATE { id: \"b\" }\n"
            "SET BARRIER { id { lo: 1 } barrier_number: 1 }\n");
  // Types named after dump limit it to these; vdb 2 has no VIF_STATE, so one line remains.
  r = RunCtl(Server() + "--vdb 2 dump TRAVANT_STATUS VIF_STATE");
  EXPECT_EQ(r.output, "SET TRAVANT_STATUS { id: \"t\" status: 4 }\n");
  // A dump is a transaction file: applied to another vdb it gives the same objects.
  Result dump = RunCtl(Server() + "dump");
  r = RunCtl(Server() + "--vdb 5 apply " + File(dump.output));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(RunCtl(Server() + "--vdb 5 dump").output, dump.output);
}

// Exit code 1 stands for a refused transaction or an unreachable server, 2 for a command line that
// is not understood.
TEST_F(CtlTest, RefusedInputChangesNothing) {
  Result r = RunCtl(Server() + "apply " + File("SET VIF_STATE { id: \"a\" }\nFLUSH NOPE\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "cairndb-ctl: line 2: unknown object type 'NOPE'\n");
  // This text parses, and it is the server that refuses it: UPDATE needs a stored element with the
  // same key, and there is none. In the message lines count from 1, but requests, modifies and
  // elements from 0.
  r = RunCtl(Server() + "patch LOG_SWITCH_FIB 'id { lo: 1 } mac_entries { }' 'mac_entries { op { op: UPDATE } }'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "cairndb-ctl: transaction of line 1 refused: request 0 modify 0: LOG_SWITCH_FIB: UPDATE of field "
            "mac_entries: no element has the key of element 0\n");
  // Asks the in-process server directly, so the check does not depend on the program's own dump.
  EXPECT_TRUE(db.Dump(1).empty());
  EXPECT_EQ(RunCtl("--server tcp://127.0.0.1:1 --timeout 1 dump").status, 1);
  EXPECT_EQ(RunCtl("frobnicate").status, 2);
}

TEST(CtlHelpTest, HelpGoesToStandardOutputAndSucceeds) {
  // The last entry names a port where no server is expected; its success shows that help is
  // printed without needing a connection.
  for (const char* args : {"--help", "-h", "help", "--server tcp://127.0.0.1:1 --help"}) {
    const Result r = RunCtl(args);
    EXPECT_EQ(r.status, 0) << args;
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(r.output.rfind("Usage: cairndb-ctl [--server", 0), 0u) << args << ": " << r.output;
    EXPECT_NE(r.output.find("watch [--count N]"), std::string::npos) << args;
  }
  // Without a command the usage is an error.
  const Result r = RunCtl("--vdb 2");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output.rfind("Usage: cairndb-ctl", 0), 0u) << r.output;
}

TEST_F(CtlTest, ObjectTextMayComeWithItsBracesAndValuesInTheirUsualText) {
  // The elements of a braced list are evaluated from left to right, so the runs happen in this
  // order: a is put before it is patched, and c before it is deleted.
  const Result steps[] = {
      RunCtl(Server() + "put VIF_STATE '{ id: \"a\" macs: 02:00:00:00:00:0a }'"),
      RunCtl(Server() + "put VIF_STATE 'id: \"b\" fixed_hw_mac { mac: 11 }'"),
      RunCtl(Server() + "put VIF_STATE '  {\n id: \"c\" }\n'"),
      RunCtl(Server() + "patch VIF_STATE '{ id: \"a\" macs: 02:00:00:00:00:0b }' '{ macs { op { op: APPEND } } }'"),
      RunCtl(Server() + "delete VIF_STATE '{ id: \"c\" }'"),
      RunCtl(Server() + "put LOG_SWITCH_PORT_EIP_BINDING "
                        "'{ id: 00000000-0000-4000-8000-00000000b001 external_address: 203.0.113.5 }'"),
  };
  for (const auto& r : steps) EXPECT_EQ(r.status, 0) << r.output;
  const Result r = RunCtl(Server() + "dump VIF_STATE LOG_SWITCH_PORT_EIP_BINDING");
  // The number 11 comes back as the MAC 00:00:00:00:00:0b, the appended MAC follows the one
  // already there, and the deleted c is gone.
  EXPECT_EQ(r.output,
            "SET VIF_STATE { id: \"a\" macs: 02:00:00:00:00:0a macs: 02:00:00:00:00:0b }\n"
            "SET VIF_STATE { id: \"b\" fixed_hw_mac: 00:00:00:00:00:0b }\n"
            "SET LOG_SWITCH_PORT_EIP_BINDING { id: 00000000-0000-4000-8000-00000000b001 "
            "external_address: 203.0.113.5 }\n");
  // Two blocks are not one object.
  EXPECT_EQ(RunCtl(Server() + "put VIF_STATE '{ id: \"d\" } { }'").status, 1);
}

TEST_F(CtlTest, AServerStartedLateIsWaitedFor) {
  // The server has to give up its port before the listener can take it.
  db.Stop();
  // The port is taken by a listener that hangs up on every connection until the server is up.
  HangUpListener early(db.Port());
  // The long timeout is only an upper bound: the program must still be retrying when the server
  // comes up, however slow the machine is.
  const std::string args = "--server " + db.Endpoint() + " --timeout 120 put VIF_STATE 'id: \"late\"'";
  auto put = std::async(std::launch::async, [&] { return RunCtl(args); });
  // The first connection was hung up on, so a second one proves that the program tries again. Only
  // then is the server started.
  ASSERT_TRUE(early.WaitForConnections(2));
  // The listener must free the port before the server binds it again.
  early.Close();
  db.Start();
  const Result r = put.get();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(db.Dump(1).size(), 1u);
}

TEST(CtlReachTest, AnUnreachableServerIsNamedWithTheReason) {
  const Result r = RunCtl("--server tcp://127.0.0.1:1 --timeout 1 dump");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "cairndb-ctl: cannot reach the database at tcp://127.0.0.1:1 within 1 s: cannot connect to "
            "tcp://127.0.0.1:1: Connection refused\n");
}

TEST(CtlRefusalTest, TheServersReasonIsPrinted) {
  CairnDbTestServer::Options small;
  small.maxFrameBytes = 1024;
  CairnDbTestServer db(small);
  const std::string server = "--server " + db.Endpoint() + " --timeout 10 ";
  // The id alone has 1200 characters, and the messages around it add 27 bytes: 1227 is over the
  // limit of 1024. The query is small enough and fails only because vdb 7 does not exist.
  struct Case {
    std::string args;
    const char* output;
  } cases[] = {
      // The server closes the connection after an oversized request and says why.
      {"put VIF_STATE 'id: \"" + std::string(1200, 'x') + "\"'",
       "cairndb-ctl: transaction of line 1 refused: the database closed the connection: frame of 1227 bytes is "
       "larger than the limit of 1024\n"},
      {"--vdb 7 dump VIF_STATE", "cairndb-ctl: query refused: unknown vdb 7\n"},
  };
  for (const auto& c : cases) {
    const Result r = RunCtl(server + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.output, c.output) << c.args;
  }
  EXPECT_TRUE(db.Dump(1).empty());
}

TEST_F(CtlTest, WatchPrintsTheStateThenEveryTransaction) {
  db::VifStateMsg first;
  first.set_id("first");
  // Stored before the watch starts, so it belongs to the state that is printed first.
  db.Put(first);
  // The state counts as one of the three transactions, so the program ends by itself after the two
  // writes below. It runs in another thread because RunCtl returns only when the program has
  // ended.
  auto watch = std::async(std::launch::async, [&] { return RunCtl(Server() + "watch --count 3 --old VIF_STATE"); });
  ASSERT_TRUE(db.WaitForClients(1));
  // The writes wait until the watcher is connected under its client name; made earlier, they could
  // become part of the state it prints first.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return db.Server().ClientCount("cairndb-ctl") == 1; }));
  ASSERT_EQ(RunCtl(Server() + "put VIF_STATE 'id: \"w\"'").status, 0);
  ASSERT_EQ(RunCtl(Server() + "patch VIF_STATE 'id: \"w\" macs { mac: 1 }' 'macs { op { op: APPEND } }'").status, 0);
  const Result r = watch.get();
  EXPECT_EQ(r.status, 0);
  // OLD appears only in the third transaction, as no object existed before the others. The OPS of
  // the patch name only the changed macs, and its APPEND arrives as a SET of the field.
  EXPECT_EQ(r.output,
            "SET VIF_STATE { id: \"first\" } OPS { op { op: SET } id { op: SET } }\n"
            "COMMIT\n"
            "SET VIF_STATE { id: \"w\" } OPS { op { op: SET } id { op: SET } }\n"
            "COMMIT\n"
            "SET VIF_STATE { id: \"w\" macs: 00:00:00:00:00:01 } OPS { op { op: SET } macs { op { op: SET } } } "
            "OLD { id: \"w\" }\n"
            "COMMIT\n");
}

// --tally counts each transaction's changes instead of printing them, with the time it ended.
TEST_F(CtlTest, WatchTallyCountsTheChangesOfEachTransaction) {
  for (const char* id : {"a", "b"}) {
    db::VifStateMsg v;
    v.set_id(id);
    db.Put(v);
  }
  // Taken in microseconds of the system clock before the watch starts, as a lower bound for the
  // times it prints.
  const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto watch = std::async(std::launch::async, [&] { return RunCtl(Server() + "watch --tally --count 2 VIF_STATE"); });
  ASSERT_TRUE(db.WaitForClients(1));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return db.Server().ClientCount("cairndb-ctl") == 1; }));
  ASSERT_EQ(RunCtl(Server() + "put VIF_STATE 'id: \"c\"'").status, 0);
  const Result r = watch.get();
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.output);
  std::vector<unsigned long> counts;
  std::string word;
  long long us = 0, last = before;
  // Each pass reads one line of word, count and time. emplace_back adds the element to read into
  // even when the word before it could not be read, so the end of the output leaves one surplus
  // count.
  while (lines >> word >> counts.emplace_back() >> us) {
    EXPECT_EQ(word, "COMMIT");
    // Starting from the time taken above, this checks that the first time lies after it and that
    // no later time goes back.
    EXPECT_GE(us, last);
    last = us;
  }
  counts.pop_back();  // the read that failed at the end
  // The two objects stored beforehand arrive together as one transaction of 2 changes, then the
  // put of c as one of 1.
  EXPECT_EQ(counts, (std::vector<unsigned long>{2, 1})) << r.output;
}

}  // namespace
}  // namespace xal::cairndb::testing
