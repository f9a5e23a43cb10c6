// Protobuf text printer: one line per message, field by field, with the compact MAC and IP
// forms of the platform's address messages.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "link/MessageLogText.h"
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
    field { name: "texts" number: 22 label: LABEL_REPEATED type: TYPE_STRING }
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

// Both printers bound a whole message's text as each text is bounded: past the bound it is cut
// once, never inside an escape sequence, and ends in the cut mark with the message's size; a
// text within the bound is whole. The texts here are entries of five control bytes (escaped
// "\001" each), shifted by a leading text of every length, so the bound falls at every place of
// an entry, escape sequences included.
TEST_F(PBPrinterTest, AWholeMessagesTextIsCutOnceBetweenEscapesAndMarked) {
  struct Printer {
    const char* name;
    std::function<std::string(const pb::Message&)> print;
    const char* head;  // an entry's text around its escaped bytes
    const char* tail;
    std::string (*lead)(const std::string&);
  };
  const Printer printers[] = {
      {"PBMsgToString", [](const pb::Message& m) { return PBMsgToString(m, 2, 0); }, "texts: ", " ",
       [](const std::string& b) { return "b: " + b + " "; }},
      {"MessageLogText", [](const pb::Message& m) { return MessageLogText(m); }, "texts: \"", "\" ",
       [](const std::string& b) { return "b: \"" + b + "\" "; }},
  };
  const std::string bytes(5, '\x01');
  for (const Printer& p : printers) {
    for (size_t shift = 0; shift < 32; ++shift) {
      SCOPED_TRACE(std::string(p.name) + " shift " + std::to_string(shift));
      std::unique_ptr<pb::Message> m = Make("t.Sample", "");
      const pb::Reflection* r = m->GetReflection();
      const pb::FieldDescriptor* b = m->GetDescriptor()->FindFieldByName("b");
      const pb::FieldDescriptor* texts = m->GetDescriptor()->FindFieldByName("texts");
      r->SetString(m.get(), b, std::string(shift, 'x'));
      // The full text, and where a cut may fall: not inside an escape sequence.
      std::string full = p.lead(std::string(shift, 'x'));
      std::vector<bool> cutHere(full.size() + 1, true);
      while (full.size() <= kMessageLogTextLimit + 64) {
        r->AddString(m.get(), texts, bytes);
        full += p.head;
        cutHere.resize(full.size() + 1, true);
        for (int i = 0; i < 5; ++i) {
          full += "\\001";
          cutHere.resize(full.size() + 1, true);
          for (size_t k = 1; k <= 3; ++k) cutHere[full.size() - k] = false;
        }
        full += p.tail;
        cutHere.resize(full.size() + 1, true);
      }
      size_t at = kMessageLogTextLimit;
      while (!cutHere[at]) --at;
      EXPECT_EQ(p.print(*m), full.substr(0, at) + "...(cut from " + std::to_string(m->ByteSizeLong()) + " bytes)");

      // One entry fewer than the bound takes is whole.
      r->ClearField(m.get(), texts);
      std::string whole = p.lead(std::string(shift, 'x'));
      const std::string entry = p.head + std::string("\\001\\001\\001\\001\\001") + p.tail;
      while (whole.size() + entry.size() <= kMessageLogTextLimit) {
        r->AddString(m.get(), texts, bytes);
        whole += entry;
      }
      if (std::string(p.name) == "MessageLogText") whole.pop_back();  // no space after the last field
      EXPECT_EQ(p.print(*m), whole);
    }
  }
}

// A message of any size prints its bounded beginning: the walk stops at the bound.
TEST_F(PBPrinterTest, AHugeMessagePrintsItsBoundedBeginning) {
  std::unique_ptr<pb::Message> m = Make("t.Sample", "a: 7");
  const pb::FieldDescriptor* subs = m->GetDescriptor()->FindFieldByName("subs");
  for (int i = 0; i < 50000; ++i) {
    pb::Message* sub = m->GetReflection()->AddMessage(m.get(), subs);
    sub->GetReflection()->SetInt32(sub, sub->GetDescriptor()->FindFieldByName("c"), i);
  }
  const std::string mark = "...(cut from " + std::to_string(m->ByteSizeLong()) + " bytes)";
  for (const std::string& text : {PBMsgToString(*m, 2, 0), MessageLogText(*m)}) {
    EXPECT_LE(text.size(), kMessageLogTextLimit + mark.size());
    EXPECT_EQ(text.rfind("a: 7 subs {", 0), 0u) << text.substr(0, 40);
    ASSERT_GE(text.size(), mark.size());
    EXPECT_EQ(text.substr(text.size() - mark.size()), mark);
    EXPECT_EQ(text.find("cut from"), text.size() - mark.size() + 4) << "one cut";
  }
}

TEST(Ipv6TextTest, AddressesAndBoundedOtherBytes) {
  EXPECT_EQ(Ipv6Text(std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16)), "2001:db8::1");
  EXPECT_EQ(Ipv6Text("\x0a\x0b"), "invalid(0a0b)");
  EXPECT_EQ(Ipv6Text(std::string(512, '\xab')), "invalid(" + [] {
              std::string hex;
              for (int i = 0; i < 512; ++i) hex += "ab";
              return hex;
            }() + ")");
  const std::string big = Ipv6Text(std::string(4 << 20, '\xab'));
  const std::string end = "...(cut from 4194304 bytes))";
  EXPECT_EQ(big.size(), std::string("invalid(").size() + 1024 + end.size());
  EXPECT_EQ(big.substr(big.size() - end.size()), end);
}

}  // namespace
}  // namespace Havlo
