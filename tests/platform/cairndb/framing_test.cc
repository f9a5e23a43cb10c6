// Frame layout and the object schema read from the message options.
#include "platform/cairndb/Framing.h"

#include <gtest/gtest.h>

#include <set>

#include "ostrad/xal/cairndb/wire.pb.h"
#include "platform/cairndb/ObjectRegistry.h"

namespace xal::cairndb {
namespace {

namespace db = ostrad::xal::cairndb;
namespace wire = ostrad::xal::cairndb::wire;

// Pins the bytes that cross the wire and the schema that describes the objects they carry. The
// framing tests put messages through AppendFrame and SerializeDeterministic, comparing hex dumps
// and string sizes, then feed framed bytes to a FrameDecoder until it refuses a length over its
// limit. The registry tests walk the protobuf descriptors behind ObjectRegistry and look types up
// by number and by name.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Going through unsigned char keeps bytes from 0x80 up non-negative, so both digit indexes stay
  // within 0 to 15: 0xac gives 10 and 12, printed as "ac".
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(FramingTest, FramesHaveABigEndianLengthAndADeterministicBody) {
  wire::Frame echo;
  echo.set_request_id(3);
  echo.mutable_echo()->set_text("hi");
  wire::Frame barrier;
  barrier.mutable_barrier()->set_monitor_id(101);
  barrier.mutable_barrier()->set_vdb_id(1);
  barrier.mutable_barrier()->set_transaction_id(300);
  db::UuidMsg uuid;
  uuid.set_hi(1);
  uuid.set_lo(0x0102030405060708);
  // The four-byte prefix counts the body alone, so an empty message is four zero bytes. In the
  // barrier, transaction 300 is the varint ac 02: 0x2c with the continuation bit, then 2 * 128.
  // The UUID halves are fixed 64-bit fields, little-endian in the body although the prefix is
  // big-endian.
  struct Case {
    const google::protobuf::Message* msg;
    const char* hex;
  } cases[] = {
      {&echo, "00 00 00 08 08 03 42 04 0a 02 68 69"},
      {&barrier, "00 00 00 09 5a 07 08 65 10 01 18 ac 02"},
      {&uuid, "00 00 00 12 09 01 00 00 00 00 00 00 00 11 08 07 06 05 04 03 02 01"},
      {&db::UuidMsg::default_instance(), "00 00 00 00"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendFrame(*c.msg, out);
    EXPECT_EQ(Hex(out), c.hex) << c.msg->ShortDebugString();
  }
}

// Serialisations wait in the client's modify queue: their strings hold no room to grow.
TEST(FramingTest, DeterministicSerialisationTakesExactlyItsSize) {
  wire::Frame f;
  // 300 entries push the result well past any small-string buffer, whose built-in capacity would
  // otherwise break the capacity check below.
  for (int i = 0; i < 300; ++i) f.mutable_modify()->add_requests()->add_modify()->mutable_flush_msg()->set_object_type(24);
  const std::string bytes = SerializeDeterministic(f);
  EXPECT_EQ(bytes.size(), f.ByteSizeLong());
  EXPECT_EQ(bytes.capacity(), bytes.size());
  wire::Frame parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.modify().requests_size(), 300);
}

TEST(FramingTest, DecoderReassemblesSplitInputAndRefusesOversizedFrames) {
  std::string stream;
  AppendFrameBytes("abc", stream);
  AppendFrameBytes("", stream);
  AppendFrameBytes("defgh", stream);
  // The limit of 8 admits the five-byte "defgh" and is exceeded by one with the length 9 sent
  // later.
  FrameDecoder d(8);
  std::string body;
  std::vector<std::string> got;
  for (char c : stream) {  // one byte at a time
    d.Append(&c, 1);
    while (d.Next(body) == FrameDecoder::Result::kFrame) got.push_back(body);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"abc", "", "defgh"}));
  EXPECT_EQ(d.Buffered(), 0u);

  // The explicit count of 4 is needed because the literal starts with a zero byte, where a plain C
  // string would end. No body follows, so the refusal must come from the header alone.
  const std::string tooLong("\x00\x00\x00\x09", 4);
  d.Append(tooLong.data(), tooLong.size());
  EXPECT_EQ(d.Next(body), FrameDecoder::Result::kTooLarge);
  EXPECT_EQ(d.RefusedLength(), 9u);
  AppendFrameBytes("x", body);
  d.Append(body.data(), body.size());
  EXPECT_EQ(d.Next(body), FrameDecoder::Result::kTooLarge);  // the stream stays refused
}

TEST(ObjectRegistryTest, SchemaIsConsistent) {
  const ObjectRegistry& r = ObjectRegistry::Instance();
  // The streamed message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
  for (const ObjectTypeInfo* t : r.All()) {
    ASSERT_FALSE(t->keyFields.empty()) << t->name;
    for (int i = 0; i < t->op->field_count(); ++i) {
      const auto* f = t->op->field(i);
      // Has to stop the test, since message_type() is null for a scalar field and is dereferenced
      // below.
      ASSERT_EQ(f->cpp_type(), google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) << t->name << "." << f->name();
      const bool isOpMsg = f->message_type() == db::OpMsg::descriptor();
      const auto* header = f->message_type()->FindFieldByName("op");
      EXPECT_TRUE(isOpMsg || (header != nullptr && header->message_type() == db::OpMsg::descriptor()))
          << t->op->name() << "." << f->name() << " carries no operation";
      if (f->name() == "op") continue;
      const auto* g = t->object->FindFieldByName(f->name());
      ASSERT_NE(g, nullptr) << t->op->name() << "." << f->name() << " describes no field of " << t->object->name();
      // Repetition is checked one way: a repeated operation field needs a repeated object field,
      // while a singular one may describe either kind.
      EXPECT_TRUE(!f->is_repeated() || g->is_repeated()) << t->op->name() << "." << f->name();
    }
  }
}

TEST(ObjectRegistryTest, KnowsEveryTypeTheAgentMonitorsOrWrites) {
  const std::set<uint32_t> wanted = {1,   2,   3,   4,   5,   6,   12,  22,  23,  24,  25,  26,  27,  28,  29,
                                     30,  31,  32,  49,  52,  53,  56,  63,  64,  68,  69,  72,  82,  105, 108,
                                     109, 110, 112, 125, 128, 129, 130, 136, 140, 141, 142, 150, 151, 153, 154,
                                     162, 174, 176, 179, 189, 195, 200, 214, 219, 221, 225, 236, 239, 241, 251};
  const ObjectRegistry& r = ObjectRegistry::Instance();
  for (uint32_t t : wanted) EXPECT_NE(r.Find(t), nullptr) << "type " << t;
  const ObjectTypeInfo* fib = r.Find("LOG_SWITCH_FIB");
  ASSERT_NE(fib, nullptr);
  EXPECT_EQ(fib->type, 27u);
  EXPECT_EQ(fib->object, db::LogSwitchFibMsg::descriptor());
  EXPECT_EQ(fib->op, db::LogSwitchFibOpMsg::descriptor());
  EXPECT_TRUE(fib->elementUpdates);
  // The decimal number, the type name and the message name must all lead to the same entry, hence
  // the pointer comparison.
  EXPECT_EQ(r.Find("27"), fib);
  EXPECT_EQ(r.Find("LogSwitchFibMsg"), fib);
  EXPECT_FALSE(r.Find(1)->elementUpdates);
  EXPECT_EQ(r.Find(0), nullptr);
  EXPECT_EQ(r.Find("NOT_A_TYPE"), nullptr);
}

}  // namespace
}  // namespace xal::cairndb
