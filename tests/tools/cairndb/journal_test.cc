// The journal's record of a transaction: written from the requests directly, its bytes are
// those of the record holding them.
#include "tools/cairndb/server/Journal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/cairndb/Requests.h"
#include "tests/support/cairndb/TextMessages.h"

namespace xal::cairndb::server {
namespace {

namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;
using testing::Text;

// Each test works in a new directory of its own, so journals of parallel runs cannot meet.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs the string's own buffer, and dir_ then
    // holds the real name.
    dir_ = (std::filesystem::temp_directory_path() / "cairndb-journal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The journal file after appending with append.
  template <class F>
  std::string Written(const std::string& name, F append) {
    // Rewrite with no records starts the file afresh, so a name can be used again and the result
    // holds only what append wrote. The file is read while the journal is still open, so the
    // record must have reached it when the append returns.
    const std::string path = dir_ + "/" + name;
    Journal j;
    EXPECT_TRUE(j.Rewrite(path, {}).ok());
    EXPECT_TRUE(append(j).ok());
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::string dir_;
};

TEST_F(JournalTest, TransactionRecordFromTheRequestsHasTheRecordsBytes) {
  db::ModifyRequestMsg several;  // more modify messages in one request, two vdbs, a span
  *several.add_modify() = PutRequest(Text<db::VifStateMsg>(R"(id: "a" macs { mac: 1 } vif_kind: 3)"), {1, 4}).modify(0);
  *several.add_modify() = DeleteRequest(Text<db::VifStateMsg>(R"(id: "b")")).modify(0);
  several.mutable_modify(1)->mutable_delete_msg()->mutable_span_context()->set_trace_id_high(7);
  db::ModifyRequestMsg unknown;  // with a field 127 (varint 5) that is kept as received
  // Bytes added to a serialized message parse as more of its fields. The tag f8 07 is the varint
  // 1016, which is 127 * 8 + 0: field 127 of type varint.
  ASSERT_TRUE(unknown.ParseFromString(FlushRequest(225, {2}).SerializeAsString() + "\xf8\x07\x05"));
  db::ModifyRequestMsg empty;

  // From no request at all to a mix. The empty request must still take its place in the record, as
  // leaving it out would shift the ones after it.
  const std::vector<std::vector<db::ModifyRequestMsg>> cases = {
      {},
      {PutRequest(Text<db::VifStateMsg>(R"(id: "x")"))},
      {several, unknown, empty,
       PatchRequest(Text<db::VifStateOpMsg>("macs { op { op: APPEND } }"), Text<db::VifStateMsg>(R"(id: "a" macs { mac: 2 })"))},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    google::protobuf::RepeatedPtrField<db::ModifyRequestMsg> requests;
    for (const auto& r : cases[i]) *requests.Add() = r;
    wire::JournalRecord record;
    // Ids from 300 need two bytes as a varint, so the length is not just that of the simplest
    // case.
    record.set_transaction_id(300 + i);
    *record.mutable_requests() = requests;
    const std::string want = Written("record", [&](Journal& j) { return j.Append(record); });
    const std::string got = Written("requests", [&](Journal& j) { return j.Append(300 + i, requests); });
    EXPECT_EQ(got, want);
    EXPECT_GT(got.size(), 8u);

    std::vector<wire::JournalRecord> loaded;
    // Starts as true, so the check below passes only if Load sets it.
    bool torn = true;
    ASSERT_TRUE(Journal::Load(dir_ + "/requests", &loaded, &torn).ok());
    EXPECT_FALSE(torn);
    ASSERT_EQ(loaded.size(), 1u);
    // Besides matching the other form, the bytes must read back as the record that was meant.
    EXPECT_EQ(loaded[0].SerializeAsString(), record.SerializeAsString());
  }
}

}  // namespace
}  // namespace xal::cairndb::server
