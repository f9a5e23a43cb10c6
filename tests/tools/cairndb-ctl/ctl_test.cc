// cairndb-ctl, the program, against an in-process server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sys/wait.h>

#include "tests/support/cairndb/CairnDbTestServer.h"

namespace xal::cairndb::testing {
namespace {

namespace db = ostrad::xal::cairndb;

struct Result {
  int status = -1;
  std::string output;  // standard output and error
};

Result RunCtl(const std::string& args) {
  const char* bin = std::getenv("XAL_BIN_DIR");
  const std::string cmd = std::string(bin ? bin : "build/bin") + "/cairndb-ctl " + args + " 2>&1";
  Result r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class CtlTest : public ::testing::Test {
 protected:
  std::string Server() { return "--server " + db.Endpoint() + " --timeout 10 "; }
  std::string File(const std::string& text) {
    const std::string path = db.Directory() + "/tx" + std::to_string(++files_);
    std::ofstream(path) << text;
    return path;
  }
  CairnDbTestServer db;
  int files_ = 0;
};

TEST_F(CtlTest, ApplyWritesEachTransactionAndDumpPrintsThemBack) {
  const std::string tx =
      "SET VIF_STATE { id: \"b\" }\nSET VIF_STATE { id: \"a\" vif_kind: 3 }\nBARRIER 1\nCOMMIT\n"
      "VDB 2\nSET TRAVANT_STATUS { id: \"t\" status: 4 }\n";
  Result r = RunCtl(Server() + "apply " + File(tx));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(db.Server().LastTransactionId(), 2u);
  r = RunCtl(Server() + "dump");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "SET VIF_STATE { id: \"a\" vif_kind: 3 }\n"
            "SET VIF_STATE { id: \"b\" }\n"
            "SET BARRIER { id { lo: 1 } barrier_number: 1 }\n");
  r = RunCtl(Server() + "--vdb 2 dump TRAVANT_STATUS VIF_STATE");
  EXPECT_EQ(r.output, "SET TRAVANT_STATUS { id: \"t\" status: 4 }\n");
  // A dump is a transaction file: applied to another vdb it gives the same objects.
  Result dump = RunCtl(Server() + "dump");
  r = RunCtl(Server() + "--vdb 5 apply " + File(dump.output));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(RunCtl(Server() + "--vdb 5 dump").output, dump.output);
}

TEST_F(CtlTest, RefusedInputChangesNothing) {
  Result r = RunCtl(Server() + "apply " + File("SET VIF_STATE { id: \"a\" }\nFLUSH NOPE\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "cairndb-ctl: line 2: unknown object type 'NOPE'\n");
  r = RunCtl(Server() + "patch LOG_SWITCH_FIB 'id { lo: 1 } mac_entries { }' 'mac_entries { op { op: UPDATE } }'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "cairndb-ctl: transaction of line 1 refused: request 0 modify 0: LOG_SWITCH_FIB: UPDATE of field "
            "mac_entries: no element has the key of element 0\n");
  EXPECT_TRUE(db.Dump(1).empty());
  EXPECT_EQ(RunCtl("--server tcp://127.0.0.1:1 --timeout 1 dump").status, 1);
  EXPECT_EQ(RunCtl("frobnicate").status, 2);
}

TEST_F(CtlTest, WatchPrintsTheStateThenEveryTransaction) {
  db::VifStateMsg first;
  first.set_id("first");
  db.Put(first);
  auto watch = std::async(std::launch::async, [&] { return RunCtl(Server() + "watch --count 3 --old VIF_STATE"); });
  ASSERT_TRUE(db.WaitForClients(1));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return db.Server().ClientCount("cairndb-ctl") == 1; }));
  ASSERT_EQ(RunCtl(Server() + "put VIF_STATE 'id: \"w\"'").status, 0);
  ASSERT_EQ(RunCtl(Server() + "patch VIF_STATE 'id: \"w\" macs { mac: 1 }' 'macs { op { op: APPEND } }'").status, 0);
  const Result r = watch.get();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "SET VIF_STATE { id: \"first\" } OPS { op { op: SET } id { op: SET } }\n"
            "COMMIT\n"
            "SET VIF_STATE { id: \"w\" } OPS { op { op: SET } id { op: SET } }\n"
            "COMMIT\n"
            "SET VIF_STATE { id: \"w\" macs { mac: 1 } } OPS { op { op: SET } macs { op { op: SET } } } OLD { id: \"w\" }\n"
            "COMMIT\n");
}

}  // namespace
}  // namespace xal::cairndb::testing
