// Protobuf text printer: one line per message, field by field, with the compact MAC and IP
// forms of the platform's address messages.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <memory>

#include "link/PBMsgToString.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {
namespace {

namespace pb = google::protobuf;

// Test types, over the generated pool so that they may use the platform's messages. The
// ostrad.xal address messages are declared here the way the platform lays them out.
constexpr const char* kAddressFile = R"(
  name: "test/ostrad_xal_address.proto" package: "ostrad.xal" syntax: "proto2"
  message_type { name: "MacAddressMsg" field { name: "mac" number: 1 label: LABEL_OPTIONAL type: TYPE_UINT64 } }
  message_type { name: "IpAddressMsg"
    field { name: "ipv4" number: 1 label: LABEL_OPTIONAL type: TYPE_UINT32 }
    field { name: "ipv6" number: 2 label: LABEL_OPTIONAL type: TYPE_BYTES } }
)";

constexpr const char* kSampleFile = R"(
  name: "test/printer_sample.proto" package: "t" syntax: "proto2"
  dependency: "ostrad/xal/cairndb.proto" dependency: "test/ostrad_xal_address.proto"
  enum_type { name: "Color" value { name: "RED" number: 1 } value { name: "BLUE" number: 2 } }
  message_type { name: "Sub"
    field { name: "c" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
    field { name: "inner" number: 2 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".t.Sub" } }
  message_type { name: "Sample"
    field { name: "a" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
    field { name: "b" number: 2 label: LABEL_OPTIONAL type: TYPE_STRING }
    field { name: "r" number: 3 label: LABEL_REPEATED type: TYPE_INT32 }
    field { name: "y" number: 4 label: LABEL_OPTIONAL type: TYPE_BYTES }
    field { name: "sub" number: 5 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".t.Sub" }
    field { name: "f" number: 6 label: LABEL_OPTIONAL type: TYPE_BOOL }
    field { name: "e" number: 7 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".t.Color" }
    field { name: "d" number: 8 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
    field { name: "fl" number: 9 label: LABEL_OPTIONAL type: TYPE_FLOAT }
    field { name: "u" number: 10 label: LABEL_OPTIONAL type: TYPE_UINT64 }
    field { name: "s" number: 11 label: LABEL_OPTIONAL type: TYPE_SINT64 }
    field { name: "subs" number: 12 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".t.Sub" }
    field { name: "prefix" number: 13 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".ostrad.xal.cairndb.IpPrefixMsg" }
    field { name: "vmac" number: 14 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".ostrad.xal.MacAddressMsg" }
    field { name: "ip" number: 15 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".ostrad.xal.IpAddressMsg" }
    field { name: "fx" number: 16 label: LABEL_OPTIONAL type: TYPE_FIXED32 }
    field { name: "password" number: 17 label: LABEL_OPTIONAL type: TYPE_STRING }
    field { name: "private_key" number: 18 label: LABEL_REPEATED type: TYPE_BYTES }
    field { name: "grp" number: 20 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".t.Sample.Grp" }
    nested_type { name: "Grp" field { name: "g" number: 21 label: LABEL_OPTIONAL type: TYPE_INT32 } } }
)";

class PBPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrad::xal::cairndb::IpPrefixMsg link;  // makes the generated file known to the pool
    (void)link;
    for (const char* text : {kAddressFile, kSampleFile}) {
      pb::FileDescriptorProto file;
      ASSERT_TRUE(pb::TextFormat::ParseFromString(text, &file));
      ASSERT_NE(pool_.BuildFile(file), nullptr);
    }
    factory_.SetDelegateToGeneratedFactory(true);
  }

  // A message of type `name` from its text form.
  std::unique_ptr<pb::Message> Make(const std::string& name, const std::string& text) {
    const pb::Descriptor* d = pool_.FindMessageTypeByName(name);
    EXPECT_NE(d, nullptr) << name;
    std::unique_ptr<pb::Message> m(factory_.GetPrototype(d)->New());
    EXPECT_TRUE(pb::TextFormat::ParseFromString(text, m.get())) << text;
    return m;
  }

  std::string Print(const std::string& text) { return PBMsgToString(*Make("t.Sample", text), 2, 0); }

  pb::DescriptorPool pool_{pb::DescriptorPool::generated_pool()};
  pb::DynamicMessageFactory factory_{&pool_};
};

TEST_F(PBPrinterTest, PrintsEachSetFieldOnOneLineInFieldNumberOrder) {
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"", ""},
      {"a: 5 b: 'x'", "a: 5 b: x "},
      {"b: 'x' a: 5", "a: 5 b: x "},
      {"r: 1 r: 2", "r: 1 r: 2 "},
      {"y: '\\x0a\\xff'", "y: 0a ff  "},
      {"y: ''", "y:  "},
      {"f: true", "f: 1 "},
      {"f: false", "f: 0 "},
      {"e: BLUE", "e: BLUE "},
      {"d: 0.1 fl: 2.5", "d: 0.1 fl: 2.5 "},
      {"d: 1234567.0", "d: 1.23457e+06 "},
      {"u: 18446744073709551615 s: -3 fx: 4294967295", "u: 18446744073709551615 s: -3 fx: 4294967295 "},
      // Texts cannot break the record: control bytes, quotes and backslashes are escaped.
      {"b: 'two words\\nand a line'", "b: two words\\nand a line "},
      {"b: 'q\\\"\\\\\\x01'", "b: q\\\"\\\\\\001 "},
      // Secrets never reach a record, whatever they hold.
      {"password: 'hunter2' a: 1", "a: 1 password: <redacted> "},
      {"private_key: 'k1' private_key: ''", "private_key: <redacted> private_key: <redacted> "},
      {"sub { c: 1 }", "sub {   c: 1 } "},
      {"sub { c: 1 inner { c: 2 } }", "sub {   c: 1   inner {     c: 2   } } "},
      {"sub { }", "sub { } "},
      {"subs { c: 1 } subs { c: 2 }", "subs {   c: 1 } subs {   c: 2 } "},
      {"Grp { g: 1 } a: 1", "a: 1 grp: "},
  };
  for (const auto& c : cases) EXPECT_EQ(Print(c.text), c.printed) << c.text;
}

TEST_F(PBPrinterTest, IndentationFollowsTheStepAndDepth) {
  auto m = Make("t.Sample", "a: 1 sub { c: 2 }");
  EXPECT_EQ(PBMsgToString(*m, 4, 1), "    a: 1     sub {         c: 2     } ");
  EXPECT_EQ(PBMsgToString(*m, 0, 3), "a: 1 sub { c: 2 } ");
}

TEST_F(PBPrinterTest, AddressMessagesPrintTheirCompactForms) {
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"prefix { prefix_length: 24 ipv4: 167838208 }", "prefix { prefix_length: 24   ipv4: 10.1.2.0 } "},
      {"prefix { ipv6: '\\xfe\\x80\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\x01' prefix_length: 64 }",
       "prefix { prefix_length: 64   ipv6: fe80::1 } "},
      {"prefix { }", "prefix { } "},
      {"vmac { mac: 11219905321567 }", "vmac {   mac: 0a:34:56:78:9a:5f } "},
      {"vmac { }", "vmac { } "},
      {"ip { ipv4: 16909060 ipv6: '\\x20\\x01\\x0d\\xb8\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\x01' }",
       "ip {   ipv4: 1.2.3.4   ipv6: 2001:db8::1 } "},
      {"ip { ipv6: '\\x0a\\x0b\\x0c' }", "ip {   ipv6: invalid(0a0b0c) } "},
      {"ip { }", "ip { } "},
  };
  for (const auto& c : cases) EXPECT_EQ(Print(c.text), c.printed) << c.text;
}

TEST_F(PBPrinterTest, PlatformAddressMessagesAtTopLevel) {
  ostrad::xal::cairndb::MacAddressMsg mac;
  EXPECT_EQ(PBMsgToString(mac, 2, 0), "");
  mac.set_mac(0xffff0a1b2c3d4e5fULL);  // only the low 48 bits are the address
  EXPECT_EQ(PBMsgToString(mac, 2, 0), "mac: 0a:1b:2c:3d:4e:5f ");
  EXPECT_EQ(FormatMacAddressMsg(mac, "ostrad.xal.cairndb.MacAddressMsg", 2, 1), "  mac: 0a:1b:2c:3d:4e:5f ");

  ostrad::xal::cairndb::IpAddressMsg ip;
  EXPECT_EQ(PBMsgToString(ip, 2, 0), "");
  ip.set_ipv4(0xc0a80001);
  EXPECT_EQ(PBMsgToString(ip, 2, 0), "ipv4: 192.168.0.1 ");

  ostrad::xal::cairndb::IpPrefixMsg prefix;
  prefix.set_prefix_length(0);
  EXPECT_EQ(PBMsgToString(prefix, 2, 2), "prefix_length: 0 ");
  EXPECT_EQ(PBMsgToString(*Make("ostrad.xal.MacAddressMsg", "mac: 1"), 2, 0), "mac: 00:00:00:00:00:01 ");
}

}  // namespace
}  // namespace Havlo
