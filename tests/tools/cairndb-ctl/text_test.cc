// The text form of transactions read by cairndb-ctl.
#include "tools/cairndb-ctl/TransactionText.h"

#include <gtest/gtest.h>

#include "platform/cairndb/Framing.h"

namespace xal::cairndb::ctl {
namespace {

namespace db = ostrad::xal::cairndb;

std::string Describe(const std::vector<TextTransaction>& txs) {
  std::string out;
  for (const auto& tx : txs) {
    out += "[line " + std::to_string(tx.line) + ":";
    for (const auto& r : tx.requests) {
      // Each statement in these texts becomes a request of its own, so its first modify message is
      // the whole statement.
      const auto& m = r.modify(0);
      switch (m.modify_case()) {
        case db::ModifyMsg::kPutMsg:
          out += " put " + std::to_string(m.put_msg().object().object_type()) + "@" + std::to_string(m.put_msg().vdb_ids(0));
          break;
        case db::ModifyMsg::kDeleteMsg:
          out += " delete " + std::to_string(m.delete_msg().object().object_type());
          break;
        case db::ModifyMsg::kFlushMsg:
          out += " flush " + std::to_string(m.flush_msg().object_type()) + "@" + std::to_string(m.flush_msg().vdb_ids(0));
          break;
        case db::ModifyMsg::kPatchMsg:
          out += " patch " + std::to_string(m.patch_msg().object_type());
          break;
        default:
          // Another kind of modify shows as a question mark, so it fails the comparison instead of
          // vanishing.
          out += " ?";
      }
    }
    out += "]";
  }
  return out;
}

TEST(TransactionTextTest, Statements) {
  // Keywords may be in lower case, and a type may be given by name, number or message name. A
  // transaction's line is that of its first statement: in the third text it is 6, the BARRIER, not
  // 5, the VDB. Braces in comments and strings do not count, and a COMMIT with nothing before it
  // makes no transaction.
  struct Case {
    const char* text;
    const char* parsed;
  } cases[] = {
      {"SET VIF_STATE { id: \"a\" }", "[line 1: put 24@1]"},
      {"put 24 { id: \"a\" } delete VifStateMsg { id: \"a\" }", "[line 1: put 24@1 delete 24]"},
      {"# comment { not a block\nFLUSH VIF_STATE\nCOMMIT\n\nVDB 3\nBARRIER 9\nSET TRAVANT_STATUS {id:\"}{\"}",
       "[line 2: flush 24@1][line 6: put 110@3 put 225@3]"},
      {"PATCH LOG_SWITCH_STATE { id { lo: 1 } vtep_entries { } }\n  OPS { vtep_entries { op { op: APPEND } } }",
       "[line 1: patch 25]"},
      {"COMMIT COMMIT", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::vector<TextTransaction> txs;
    std::string error;
    // The number after the text is the vdb for statements that no VDB statement precedes.
    ASSERT_TRUE(ParseTransactions(c.text, 1, &txs, &error)) << c.text << ": " << error;
    EXPECT_EQ(Describe(txs), c.parsed) << c.text;
  }
}

TEST(TransactionTextTest, ObjectsAreTheParsedMessages) {
  std::vector<TextTransaction> txs;
  std::string error;
  ASSERT_TRUE(ParseTransactions("SET VIF_STATE { id: \"a\" vif_kind: 3 }\nBARRIER 42", 2, &txs, &error)) << error;
  ASSERT_EQ(txs.size(), 1u);
  db::VifStateMsg v;
  v.set_id("a");
  v.set_vif_kind(3);
  // Deterministic serialization gives equal messages equal bytes, so bodies can be compared as
  // strings.
  EXPECT_EQ(txs[0].requests[0].modify(0).put_msg().object().object_body(), SerializeDeterministic(v));
  EXPECT_EQ(txs[0].requests[0].modify(0).put_msg().vdb_ids(0), 2u);
  // A BARRIER statement becomes a put of a barrier object that carries the number.
  db::BarrierMsg b;
  ASSERT_TRUE(b.ParseFromString(txs[0].requests[1].modify(0).put_msg().object().object_body()));
  EXPECT_EQ(b.barrier_number(), 42u);
  // Both requests write to vdb 2, and the set holds it once.
  EXPECT_EQ(txs[0].vdbs, (std::set<uint32_t>{2}));
}

TEST(TransactionTextTest, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"SET NOPE { }", "line 1: unknown object type 'NOPE'"},
      {"\nREPLACE VIF_STATE { }", "line 2: unknown statement 'REPLACE'"},
      {"SET VIF_STATE id: \"a\"", "line 1: SET VIF_STATE needs a { ... } block"},
      {"SET VIF_STATE { id: \"a\" ", "line 1: SET VIF_STATE needs a { ... } block"},
      {"SET VIF_STATE {\n id: \"a\"\n bogus: 1 }",
       "line 3 column 7: Message type \"ostrad.xal.cairndb.VifStateMsg\" has no field named \"bogus\". (in VifStateMsg)"},
      {"PATCH VIF_STATE { id: \"a\" }", "line 1: PATCH VIF_STATE { ... } needs OPS { ... }"},
      {"VDB 0", "line 1: VDB needs a number from 1 to 65535, not '0'"},
      {"VDB 65536", "line 1: VDB needs a number from 1 to 65535, not '65536'"},
      {"BARRIER x", "line 1: BARRIER needs a barrier number, not 'x'"},
      {"BARRIER 18446744073709551616", "line 1: BARRIER needs a barrier number, not '18446744073709551616'"},
  };
  for (const auto& c : cases) {
    std::vector<TextTransaction> txs;
    std::string error;
    EXPECT_FALSE(ParseTransactions(c.text, 1, &txs, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(TransactionTextTest, PrintedObjectsReadBackAsTheSameObjects) {
  db::LogSwitchFibMsg fib;
  fib.mutable_id()->set_lo(7);
  fib.add_vtep_group_labels(3);
  fib.add_mac_entries()->mutable_mac()->set_mac(0xa0b0c0d0e0f0);
  // The number 27 is the object type, which the printed line gives by its name.
  const std::string line = FormatObject(27, SerializeDeterministic(fib));
  // Fields print in the order of the message definition, so mac_entries comes first although the
  // label was added before it.
  EXPECT_EQ(line, "SET LOG_SWITCH_FIB { id { lo: 7 } mac_entries { mac: a0:b0:c0:d0:e0:f0 } vtep_group_labels: 3 }");
  std::vector<TextTransaction> txs;
  std::string error;
  ASSERT_TRUE(ParseTransactions(line, 1, &txs, &error)) << error;
  // Equal bytes after reading the line back show that the shorter MAC form loses nothing.
  EXPECT_EQ(txs[0].requests[0].modify(0).put_msg().object().object_body(), SerializeDeterministic(fib));
}

}  // namespace
}  // namespace xal::cairndb::ctl
