// A port's serialised extra configs read in place give protobuf's answer and pairs, for the
// database's form and for every other form (other fields, repeated and reordered fields, unknown
// fields, groups, truncated and lying lengths), each in a heap block of exactly its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configapp/propconv/hostswitch/ExtraConfigBytes.h"
#include "ostrad/xal/cairndb.pb.h"
#include "tests/hostswitch/PortExtras.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;

constexpr int kElement = db::LogSwitchPortConfigMsg::kExtraConfigsFieldNumber;

std::string Varint(uint64_t v) {
  std::string s;
  for (; v >= 0x80; v >>= 7) s.push_back(static_cast<char>(v | 0x80));
  s.push_back(static_cast<char>(v));
  return s;
}
std::string Tag(int field, int wireType) { return Varint(static_cast<uint64_t>(field) << 3 | wireType); }
std::string Field(int field, std::string_view contents) {
  return Tag(field, 2) + Varint(contents.size()) + std::string(contents);
}
std::string Key(std::string_view k) { return Field(1, k); }
std::string Value(std::string_view v) { return Field(2, v); }
std::string Element(std::string_view contents) { return Field(kElement, contents); }
// A one-byte tag of wire type 2 spelled in two bytes.
std::string LongTag(int field) { return {static_cast<char>(Tag(field, 2)[0] | 0x80), '\0'}; }

// The database's form: protobuf's serialisation of a message holding these pairs only.
std::string Form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  return test::PortExtras(pairs).SerializeAsString();
}

const std::string kTagset = "com.ostrad.port.extraConfig.vm.tagset";

struct Case {
  std::string name;
  std::string bytes;
};

std::vector<Case> Cases() {
  const std::string two = Form({{kTagset, "workload"}, {kTagset + "1", "tier-7"}});
  // Lengths of two bytes, then of three.
  const std::string longTexts = Form({{std::string(300, 'k'), std::string(200, 'v')}, {"a", std::string(130, 'b')}});
  const std::string longer = Form({{std::string(300, 'k'), std::string(20000, 'v')}});
  const std::string kv = Key("k") + Value("v");
  db::LogSwitchPortConfigMsg withSwitch;
  withSwitch.mutable_switch_id()->set_hi(5);
  withSwitch.add_extra_configs()->set_key("k");
  db::LogSwitchPortConfigMsg keyOnly, valueOnly, bare;
  keyOnly.add_extra_configs()->set_key(kTagset);
  valueOnly.add_extra_configs()->set_value("v");
  bare.add_extra_configs();
  const std::string otherField = Field(1, "");  // an empty id
  std::vector<Case> cases = {
      {"no pairs", Form({})},
      {"one pair", Form({{kTagset, "workload"}})},
      {"two pairs", two},
      {"several pairs", Form({{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", ""}, {"", "d"}})},
      {"empty value", Form({{kTagset, ""}})},
      {"empty key and value", Form({{"", ""}})},
      {"key only", keyOnly.SerializeAsString()},
      {"value only", valueOnly.SerializeAsString()},
      {"element with no field", bare.SerializeAsString()},
      {"long texts", longTexts},
      {"longer texts", longer},
      {"bytes above 0x7f", Form({{"k\xc3\xa9", "\xff\xfe\x80"}, {"\xe2\x82\xac", "v"}})},
      {"other field before", withSwitch.SerializeAsString()},
      {"other field after", two + otherField},
      {"other field between", Element(kv) + otherField + Element(kv)},
      {"key twice", Element(Key("a") + Key("b") + Value("v"))},
      {"value twice", Element(Key("k") + Value("a") + Value("b"))},
      {"value before key", Element(Value("v") + Key("k"))},
      {"element split in two", Element(Key("k")) + Element(Value("v"))},
      {"unknown field in element", Element(kv + Field(3, "x"))},
      {"element inside an element", Element(kv + Element(kv))},
      {"varint field in element", Element(Key("k") + Tag(3, 0) + "\x01" + Value("v"))},
      {"group in element", Element(kv + Tag(4, 3) + Tag(4, 4))},
      {"unknown field", two + Tag(100, 0) + "\x01"},
      {"element as a varint", Tag(kElement, 0) + "\x05" + two},
      {"key as a varint", Element(Tag(1, 0) + "\x05" + Value("v"))},
      {"element as a group", Tag(kElement, 3) + kv + Tag(kElement, 4)},
      {"end group", two + Tag(kElement, 4)},
      {"zero tag", two + std::string(1, '\0')},
      {"long tag for the element", LongTag(kElement) + Varint(kv.size()) + kv},
      {"long element length", Tag(kElement, 2) + std::string("\x86\x00", 2) + kv},
      {"long key length", Element(std::string("\x0a\x81\x00k", 4) + Value("v"))},
      {"long value length", Element(Key("k") + std::string("\x12\x81\x80\x00v", 5))},
      {"length of six bytes", Tag(kElement, 2) + std::string("\x86\x80\x80\x80\x80\x00", 6) + kv},
      {"element past the end", Tag(kElement, 2) + Varint(kv.size() + 1) + kv},
      {"key past its element", Tag(kElement, 2) + Varint(3) + "\x0a\x05k" + Value("v")},
      {"value past its element", Tag(kElement, 2) + Varint(kv.size() - 1) + kv},
      {"key past the end", Tag(kElement, 2) + Varint(3) + "\x0a\x7fk"},
      {"length past any size", Tag(kElement, 2) + std::string("\xff\xff\xff\xff\x0f", 5) + kv},
  };
  // Cut at every byte (the longer form up to its value's first bytes).
  for (const std::string* whole : {&two, &longTexts, &longer}) {
    for (size_t cut = 0; cut < (whole == &longer ? 320 : whole->size()); ++cut)
      cases.push_back({"cut at " + std::to_string(cut) + " of " + std::to_string(whole->size()),
                       whole->substr(0, cut)});
  }
  return cases;
}

// The bytes alone in a heap block: a read past them is caught by the sanitiser.
std::unique_ptr<char[]> Block(const std::string& bytes) {
  std::unique_ptr<char[]> block(new char[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), block.get());
  return block;
}

TEST(ExtraConfigBytes, GivesProtobufsAnswerAndPairs) {
  for (const Case& c : Cases()) {
    db::LogSwitchPortConfigMsg want;
    const bool wantOk = want.ParseFromString(c.bytes);
    ExtraConfigPairs wantPairs;
    for (const auto& kv : want.extra_configs()) wantPairs.emplace_back(kv.key(), kv.value());
    const auto block = Block(c.bytes);
    // What the pairs held before (none, fewer or more than the bytes give) is replaced.
    const ExtraConfigPairs one = {{"held", "before"}};
    const ExtraConfigPairs many(5, {std::string(40, 'k'), std::string(20, 'v')});
    for (const ExtraConfigPairs& held : {ExtraConfigPairs(), one, many}) {
      ExtraConfigPairs pairs = held;
      EXPECT_EQ(ParsePortExtraConfigs(std::string_view(block.get(), c.bytes.size()), pairs), wantOk) << c.name;
      EXPECT_EQ(pairs, wantPairs) << c.name << " after " << held.size();
    }
  }
}

// In builds that check a string field's UTF-8, protobuf's complaint on stderr is part of its
// answer. (Apart from the test above: a sanitiser's report must not go into a capture.)
TEST(ExtraConfigBytes, LogsAsProtobuf) {
  for (const Case& c : Cases()) {
    db::LogSwitchPortConfigMsg want;
    testing::internal::CaptureStderr();
    want.ParseFromString(c.bytes);
    const std::string wantLog = testing::internal::GetCapturedStderr();
    const auto block = Block(c.bytes);
    ExtraConfigPairs pairs;
    testing::internal::CaptureStderr();
    ParsePortExtraConfigs(std::string_view(block.get(), c.bytes.size()), pairs);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), wantLog) << c.name;
  }
}

}  // namespace
}  // namespace Havlo
