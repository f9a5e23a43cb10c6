// MACs, UUIDs and IP addresses and prefixes in the text cairndb-ctl prints and reads.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/cairndb/Framing.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "tools/cairndb-ctl/TransactionText.h"
#include "tools/cairndb-ctl/ValueText.h"

namespace xal::cairndb::ctl {
namespace {

namespace db = ostrad::xal::cairndb;

// The object of a one-statement text, or the parse error.
std::string Read(const std::string& text, std::string* error) {
  std::vector<TextTransaction> txs;
  // On failure the parser has filled in error, and the empty body is only a placeholder.
  if (!ParseTransactions(text, 1, &txs, error)) return {};
  // The callers compare a single object, so more or fewer statements count as an error too and are
  // not silently cut to the first.
  if (txs.size() != 1 || txs[0].requests.size() != 1) {
    *error = "not one statement";
    return {};
  }
  return txs[0].requests[0].modify(0).put_msg().object().object_body();
}

// A message of the named type from protobuf text (the library's own parser, no readable forms).
std::string Body(const char* type, const char* protobufText) {
  const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(type);
  auto m = t->NewObject();
  // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(protobufText, m.get())) << protobufText;
  return SerializeDeterministic(*m);
}

TEST(ValueTextTest, ValuesPrintAsOperatorsWriteThemAndReadBackTheSame) {
  // Each object goes from protobuf text to bytes, to the printed line and back to bytes. In the
  // first, hi 0x4000 gives 00000000-0000-4000 and lo 0x800000000000a001 gives 8000-00000000a001.
  // The value 0x1000000000000 is 2 to the 48th, one more than six bytes hold, so it stays a number
  // in its block. An empty fixed_hw_mac stays a block as well, since it has no value to write.
  struct Case {
    const char* type;
    const char* object;  // protobuf text
    const char* printed;
  } cases[] = {
      {"LOG_SWITCH_CONFIG", "id { hi: 0x4000 lo: 0x800000000000a001 } vni: 5001",
       "SET LOG_SWITCH_CONFIG { id: 00000000-0000-4000-8000-00000000a001 vni: 5001 }"},
      // Only what reads back as the same message is shortened: a UUID with one half stays.
      {"BARRIER", "id { lo: 1 } barrier_number: 2", "SET BARRIER { id { lo: 1 } barrier_number: 2 }"},
      {"VIF_STATE", "id: \"v\" macs { mac: 0x020000000001 } macs { mac: 0xffffffffffff } fixed_hw_mac { }",
       "SET VIF_STATE { id: \"v\" macs: 02:00:00:00:00:01 macs: ff:ff:ff:ff:ff:ff fixed_hw_mac { } }"},
      {"VIF_STATE", "id: \"v\" macs { mac: 0x1000000000000 }",
       "SET VIF_STATE { id: \"v\" macs { mac: 281474976710656 } }"},
      {"FIB",
       "prefix { ipv4: 0x0a010000 prefix_length: 16 } next_hops { ip { ipv4: 0xc0000201 } "
       "egress_interface { hi: 1 lo: 2 } } next_hops { ip { ipv6: "
       "\"\\x20\\x01\\x0d\\xb8\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\x01\" } }",
       "SET FIB { prefix: 10.1.0.0/16 next_hops { ip: 192.0.2.1 egress_interface: "
       "00000000-0000-0001-0000-000000000002 } next_hops { ip: 2001:db8::1 } }"},
      {"FIB", "prefix { ipv6: \"\\xfe\\x80\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\" prefix_length: 64 }",
       "SET FIB { prefix: fe80::/64 }"},
      // Neither form fits: an address of both families, a 4-byte IPv6, no or a too long prefix length.
      {"FIB", "next_hops { ip { ipv4: 1 ipv6: \"\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\x01\" } }",
       "SET FIB { next_hops { ip { ipv4: 1 ipv6: "
       "\"\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000"
       "\\000\\001\" } } }"},
      {"FIB", "next_hops { ip { ipv6: \"\\x01\\x02\\x03\\x04\" } }",
       "SET FIB { next_hops { ip { ipv6: \"\\001\\002\\003\\004\" } } }"},
      {"FIB", "prefix { ipv4: 1 }", "SET FIB { prefix { ipv4: 1 } }"},
      {"FIB", "prefix { ipv4: 1 prefix_length: 33 }", "SET FIB { prefix { ipv4: 1 prefix_length: 33 } }"},
      // A plain integer field that holds MACs.
      {"LOG_SWITCH_PORT_CONFIG",
       "realtime_profinet { dcp_multicast_macs: 0x010ecf000000 dcp_multicast_macs: 0x1000000000000 }",
       "SET LOG_SWITCH_PORT_CONFIG { realtime_profinet { dcp_multicast_macs: 01:0e:cf:00:00:00 "
       "dcp_multicast_macs: 281474976710656 } }"},
  };
  for (const auto& c : cases) {
    const std::string body = Body(c.type, c.object);
    // FormatObject takes the type's number, so the name is looked up in the registry.
    const std::string printed = FormatObject(ObjectRegistry::Instance().Find(c.type)->type, body);
    EXPECT_EQ(printed, c.printed) << c.object;
    std::string error;
    // Comparing with the original bytes also notices a field that is set to zero on one side and
    // missing on the other.
    EXPECT_EQ(Read(printed, &error), body) << printed << ": " << error;
  }
}

namespace pb = google::protobuf;

// Sets fields of m at random, nested messages to depth: values of every kind the printer has a
// form for (value messages whole, with a field missing or with both families), MAC numbers in
// and out of range, texts that need escaping; unknown fields and floating-point values now and
// then, which the direct line leaves to the printer.
void Fill(pb::Message* m, std::mt19937_64& rng, int depth) {
  // Works through reflection, so one function fills a message of whatever type the registry gives.
  // The caller's generator is passed on by reference through the nested calls, so the sequence of
  // choices depends only on its seed.
  const pb::Reflection* r = m->GetReflection();
  const pb::Descriptor* d = m->GetDescriptor();
  // Gives a number from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
  const auto pick = [&rng](uint64_t n) { return n == 0 ? 0 : rng() % n; };
  // The length is given explicitly where a text starts with a zero byte, which would otherwise end
  // it. Sixteen bytes fit an IPv6 address, four do not, so bytes fields meet both the short form
  // and the fallback.
  const std::string bytes[] = {"", "vif-1", "a\"b'c\\d", "\n\t\r", std::string("\0\x01\x7f\x80\xff", 5),
                               std::string(16, '\x20'), std::string(4, '\x01')};
  // 0xffffffffffff is the largest value a MAC can have and 0x1000000000000 the first beyond it.
  // Narrower fields get the low bits, as the casts below cut the number.
  const uint64_t numbers[] = {0, 1, 7, 0x010ecf000000, 0xffffffffffff, 0x1000000000000, ~uint64_t{0}};
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    // About a third of the fields are left out, which yields value messages with a part missing,
    // such as a UUID with one half.
    if (pick(3) == 0) continue;
    // A repeated field gets 0 to 3 elements, a single one exactly one value.
    const int n = f->is_repeated() ? static_cast<int>(pick(4)) : 1;
    for (int k = 0; k < n; ++k) {
      const uint64_t v = numbers[pick(std::size(numbers))];
      // Reflection accepts only the accessor of the field's own type, and Add only for repeated
      // fields, Set only for single ones. Hence the case for each type and the choice in each
      // case.
      switch (f->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
          // At depth 0 nested messages stay unset. This ends the recursion for types that contain
          // themselves.
          if (depth == 0) break;
          Fill(f->is_repeated() ? r->AddMessage(m, f) : r->MutableMessage(m, f), rng, depth - 1);
          break;
        case pb::FieldDescriptor::CPPTYPE_INT32:
          f->is_repeated() ? r->AddInt32(m, f, static_cast<int32_t>(v)) : r->SetInt32(m, f, static_cast<int32_t>(v));
          break;
        case pb::FieldDescriptor::CPPTYPE_INT64:
          f->is_repeated() ? r->AddInt64(m, f, static_cast<int64_t>(v)) : r->SetInt64(m, f, static_cast<int64_t>(v));
          break;
        case pb::FieldDescriptor::CPPTYPE_UINT32:
          f->is_repeated() ? r->AddUInt32(m, f, static_cast<uint32_t>(v)) : r->SetUInt32(m, f, static_cast<uint32_t>(v));
          break;
        case pb::FieldDescriptor::CPPTYPE_UINT64:
          f->is_repeated() ? r->AddUInt64(m, f, v) : r->SetUInt64(m, f, v);
          break;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
          f->is_repeated() ? r->AddBool(m, f, v & 1) : r->SetBool(m, f, v & 1);
          break;
        case pb::FieldDescriptor::CPPTYPE_ENUM: {
          // Picks by position among the declared values, so the field never gets a number without
          // a name.
          const pb::EnumValueDescriptor* e = f->enum_type()->value(static_cast<int>(pick(f->enum_type()->value_count())));
          f->is_repeated() ? r->AddEnum(m, f, e) : r->SetEnum(m, f, e);
          break;
        }
        case pb::FieldDescriptor::CPPTYPE_STRING: {
          const std::string& b = bytes[pick(std::size(bytes))];
          f->is_repeated() ? r->AddString(m, f, b) : r->SetString(m, f, b);
          break;
        }
        case pb::FieldDescriptor::CPPTYPE_DOUBLE:
          // Set only one time in four, since a single such value sends the whole message to the
          // printer. 0.25 and 0.5 are exact in binary and print as just these digits, which the
          // test searches for.
          if (pick(4) == 0) f->is_repeated() ? r->AddDouble(m, f, 0.25) : r->SetDouble(m, f, 0.25);
          break;
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
          if (pick(4) == 0) f->is_repeated() ? r->AddFloat(m, f, 0.5f) : r->SetFloat(m, f, 0.5f);
          break;
      }
    }
  }
  // Applies at every level of nesting, so an unknown field can also sit deep inside a message. It
  // prints as "4000: 1", another text the test searches for.
  if (pick(40) == 0) r->MutableUnknownFields(m)->AddVarint(4000, 1);
}

// The line written directly is the printer's, byte for byte, for every object and operation
// type; it gives way to the printer exactly where the message holds what it leaves to it.
TEST(ValueTextTest, TheDirectLineIsThePrintersForEveryType) {
  // The fixed seed makes the generated messages the same in each run, so a failure can be
  // repeated.
  std::mt19937_64 rng(80);
  size_t direct = 0, printer = 0;
  for (const ObjectTypeInfo* t : ObjectRegistry::Instance().All()) {
    for (int round = 0; round < 40; ++round) {
      for (const bool op : {false, true}) {
        const std::unique_ptr<pb::Message> m = op ? t->NewOp() : t->NewObject();
        Fill(m.get(), rng, 3);
        std::string printed;
        ASSERT_TRUE(ReadablePrinter().PrintToString(*m, &printed));
        // The line starts with a character of its own: this shows that the function appends, and
        // that it leaves the line untouched when it declines.
        std::string line = "x";
        if (AppendReadableLine(*m, &line)) {
          ++direct;
          EXPECT_EQ(line, "x" + printed) << t->name;
        } else {
          ++printer;
          EXPECT_EQ(line, "x") << t->name;
          // Declining is right only if the message holds an unknown field or a floating-point
          // value, and the printer's text must show one of them.
          EXPECT_TRUE(printed.find("4000: 1") != std::string::npos || printed.find("0.25") != std::string::npos ||
                      printed.find("0.5") != std::string::npos)
              << t->name << ": " << printed;
        }
        // OneLine must give the printer's text without trailing blanks whichever way was taken.
        // For an empty text find_last_not_of returns npos, and npos + 1 wraps to 0, so the
        // expected text is empty too.
        EXPECT_EQ(OneLine(*m), printed.substr(0, printed.find_last_not_of(' ') + 1)) << t->name;
      }
    }
  }
  // Without these minimums the test could pass with one of the two ways hardly used.
  EXPECT_GT(direct, 1000u);
  EXPECT_GT(printer, 10u);
}

TEST(ValueTextTest, ReadableAndProtobufFormsReadAsTheSameObject) {
  struct Case {
    const char* readable;
    const char* protobuf;
  } cases[] = {
      {"SET LOG_SWITCH_PORT_CONFIG { id: 00000000-0000-4000-8000-00000000B001\n"
       "  address_bindings { ip: 10.0.0.5, mac: 02:00:00:00:00:0A } address_bindings < ip: ::ffff:10.0.0.6 > }",
       "SET LOG_SWITCH_PORT_CONFIG { id { hi: 0x4000 lo: 0x800000000000b001 }\n"
       "  address_bindings { ip { ipv4: 0x0a000005 } mac { mac: 0x02000000000a } }"
       "  address_bindings { ip { ipv6: \"\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\xff\\xff\\x0a\\0\\0\\x06\" } } }"},
      // MAC fields that are plain integers take numbers too.
      {"SET LOG_SWITCH_PORT_CONFIG { realtime_profinet { dcp_multicast_macs: 01:0e:cf:00:00:00 "
       "dcp_multicast_macs: 7 dcp_multicast_macs: 0x10 } }",
       "SET LOG_SWITCH_PORT_CONFIG { realtime_profinet { dcp_multicast_macs: 0x010ecf000000 "
       "dcp_multicast_macs: 7 dcp_multicast_macs: 16 } }"},
      // Strings, comments and enum names are left alone, whatever they look like.
      {"SET LOG_SWITCH_CONFIG { switch_name: \"id: x { mac: }\" # id: not-a-uuid\n"
       " id: 00000000-0000-0000-0000-000000000001 }",
       "SET LOG_SWITCH_CONFIG { switch_name: \"id: x { mac: }\" id { hi: 0 lo: 1 } }"},
      {"PATCH VIF_STATE { id: \"v\" macs: 02:00:00:00:00:01 } OPS { macs { op { op: APPEND } } }",
       "PATCH VIF_STATE { id: \"v\" macs { mac: 0x020000000001 } } OPS { macs { op { op: APPEND } } }"},
  };
  for (const auto& c : cases) {
    std::vector<TextTransaction> a;
    std::vector<TextTransaction> b;
    std::string error;
    ASSERT_TRUE(ParseTransactions(c.readable, 1, &a, &error)) << c.readable << ": " << error;
    ASSERT_TRUE(ParseTransactions(c.protobuf, 1, &b, &error)) << c.protobuf << ": " << error;
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Compares whole requests, so the operations of the PATCH are covered along with its object.
    EXPECT_EQ(SerializeDeterministic(a[0].requests[0]), SerializeDeterministic(b[0].requests[0])) << c.readable;
  }
}

TEST(ValueTextTest, AValueThatIsNotOfItsKindNamesTheLineAndTheField) {
  // The column is that of the value. On the line of the opening brace it counts from just after
  // the brace: in " macs: 02" the value starts at 8. On later lines it counts from the line's
  // start. A bare number is refused for macs, which are messages, though a plain integer field
  // takes one. The lengths 33 and 129 are one above what IPv4 and IPv6 allow.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"SET VIF_STATE { id: \"v\"\n macs: 02:00:00:00:00 }",
       "line 2 column 8: '02:00:00:00:00' is not a MAC address (field macs)"},
      {"SET VIF_STATE { macs: 02:00:00:00:00:0g }",
       "line 1 column 8: '02:00:00:00:00:0g' is not a MAC address (field macs)"},
      {"SET VIF_STATE { macs: 2199023255553 }", "line 1 column 8: '2199023255553' is not a MAC address (field macs)"},
      {"SET LOG_SWITCH_CONFIG { id: 00000000-0000-4000-8000-00000000a00 }",
       "line 1 column 6: '00000000-0000-4000-8000-00000000a00' is not a UUID (field id)"},
      {"SET LOG_SWITCH_CONFIG { id: 5 }", "line 1 column 6: '5' is not a UUID (field id)"},
      {"SET FIB { next_hops { ip: 10.0.0.256 } }", "line 1 column 18: '10.0.0.256' is not an IP address (field ip)"},
      {"SET FIB { prefix: 10.0.0.0 }", "line 1 column 10: '10.0.0.0' is not an IP prefix (field prefix)"},
      {"SET FIB { prefix: 10.0.0.0/33 }", "line 1 column 10: '10.0.0.0/33' is not an IP prefix (field prefix)"},
      {"SET FIB { prefix: 10.0.0.0/ }", "line 1 column 10: '10.0.0.0/' is not an IP prefix (field prefix)"},
      {"SET FIB { prefix: ::/129 }", "line 1 column 10: '::/129' is not an IP prefix (field prefix)"},
      {"SET LOG_SWITCH_PORT_CONFIG { realtime_profinet { dcp_multicast_macs: 1:2:3:4:5:6 } }",
       "line 1 column 42: '1:2:3:4:5:6' is not a MAC address (field dcp_multicast_macs)"},
  };
  for (const auto& c : cases) {
    std::string error;
    // Only the error matters here; if the text were accepted, error would stay empty and the
    // comparison would fail.
    Read(c.text, &error);
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace xal::cairndb::ctl
