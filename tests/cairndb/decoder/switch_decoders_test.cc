// The logical-switch, switch-port and external-address-binding decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "cairndb/decoder/ConfigDecoding.h"
#include "cairndb/decoder/ConfigTypes.h"
#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderFrame.h"
#include "platform/wft/RecordingTracer.h"
#include "runtime/Uuid.h"
#include "tables/NameTables.h"
#include "tests/cairndb/decoder/ConfigUpdates.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using test::LogCapture;

// The operation numbers as ConfigUpdate takes them. The tests also pass 0, which stands for an
// update without an op header.
constexpr uint32_t SET = 7, CLEAR = 8, INSERT = 9, UPDATE = 12;

// The object's own record, property 0, comes first, then the properties in the decoder's order,
// which is not numeric at the end: 27 and 28 come before 26 and 25. Tests index records by
// position here, so position 14 is property 23 and position 15 is property 24.
const std::vector<uint32_t> kSwitchOrder = {0,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                            19, 20, 21, 22, 23, 24, 27, 28, 26, 25};
// Nineteen entries, again indexed by position: 10 is property 59, 13 is 61 and 18 is 66. Moving an
// entry shifts the positions the port tests use.
const std::vector<uint32_t> kPortOrder = {0, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 62, 60, 61, 63, 67, 64, 65, 66};

// Returns the records alone; a test that also wants the parsed messages calls the decoder itself.
std::list<CairnDBUpdateMsg> DecodeSwitch(const db::MonitorUpdateMsg& update) {
  return DecodeA(&Decoder::DecodeLogSwitchConfig, update);
}

std::list<CairnDBUpdateMsg> DecodePort(const db::MonitorUpdateMsg& update) {
  return DecodeA(&Decoder::DecodeLogSwitchPortConfig, update);
}

TEST(LogSwitchDecoderTest, SetWithIdAndVniGivesTwentyRecordsInTableOrder) {
  LogCapture log;
  db::LogSwitchConfigMsg ls;
  *ls.mutable_id() = UuidOf(0x42);
  ls.set_vni(5001);
  db::LogSwitchConfigMsg parsed;
  db::LogSwitchConfigOpMsg op;
  std::list<CairnDBUpdateMsg> out;
  // Called directly, because the checks below also look at the two messages the decoder fills in.
  Decoder::DecodeLogSwitchConfig(ConfigUpdate(1, SET, ls), parsed, op, out);

  EXPECT_EQ(parsed.vni(), 5001u);  // form A leaves the parsed messages to the caller
  EXPECT_EQ(op.op().op(), db::OpMsg::SET);
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(PropertyTypes(out), kSwitchOrder);
  const auto r = Records(out);
  const std::string id = UuidOf(0x42).SerializeAsString();
  EXPECT_EQ(r[0], CairnDBUpdateMsg(1, id, OPERATION_UPDATE, 0, ""));
  db::LogSwitchConfigMsg vniOnly;
  vniOnly.set_vni(5001);
  EXPECT_EQ(r[1], CairnDBUpdateMsg(1, id, OPERATION_UPDATE, 10, vniOnly.SerializeAsString()));
  // Starts at 2, after the object record and the VNI. The other eighteen properties are absent
  // from the switch, and each still gives a DELETE with an empty value, so that a receiver drops
  // what an earlier SET gave it.
  for (size_t i = 2; i < r.size(); ++i) {
    EXPECT_EQ(r[i], CairnDBUpdateMsg(1, id, OPERATION_DELETE, kSwitchOrder[i], "")) << i;
  }
  EXPECT_TRUE(log.Contains("Decoder: Received LOG_SWITCH_CONFIG msg (Operation SET): " + Uuid(UuidOf(0x42)).ToString() +
                           " (VNI: 5001)"));
}

// One row per edge case of a single update.
TEST(LogSwitchDecoderTest, EdgeCases) {
  db::TenantContextMsg tenant;
  tenant.set_org("org-1");
  db::LogSwitchConfigMsg withTenant;
  *withTenant.mutable_id() = UuidOf(7);
  *withTenant.mutable_tenant_context() = tenant;
  db::LogSwitchConfigMsg keyOnly;
  *keyOnly.mutable_id() = UuidOf(7);
  db::LogSwitchConfigMsg emptyExtras = keyOnly;
  emptyExtras.clear_extra_configs();
  db::LogSwitchConfigMsg noId;
  std::vector<uint32_t> allDeleted(20, OPERATION_DELETE);
  // Without an id or any property, a SET still announces the object: the first record is an UPDATE
  // and the nineteen after it are DELETEs.
  allDeleted[0] = OPERATION_UPDATE;

  const struct Case {
    const char* name;
    db::MonitorUpdateMsg update;
    std::vector<uint32_t> operations;  // of the records, in order
    std::string tenantContext;         // of every record
    std::string receipt;               // a text the receipt record holds
  } cases[] = {
      {"clear with an old tenant",
       ConfigUpdate(1, CLEAR, keyOnly, &withTenant),
       {2},
       tenant.SerializeAsString(),
       "(Operation CLEAR): " + Uuid(UuidOf(7)).ToString() + " "},
      {"clear without an old body", ConfigUpdate(1, CLEAR, keyOnly), {2}, "", "(Operation CLEAR)"},
      {"operation UPDATE", ConfigUpdate(1, UPDATE, withTenant), {}, "", "(Operation UPDATE)"},
      {"operation INSERT", ConfigUpdate(1, INSERT, withTenant), {}, "", "(Operation INSERT)"},
      {"no op header", ConfigUpdate(1, 0, withTenant), {}, "", "(Operation INVALID)"},
      {"no id", ConfigUpdate(1, SET, noId), allDeleted, "", "(Operation SET): 00000000-0000-0000-0000-000000000000 "},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::list<CairnDBUpdateMsg> out = DecodeSwitch(c.update);
    EXPECT_EQ(Operations(out), c.operations) << c.name;
    for (const auto& r : out) {
      // The object id is empty exactly when the body is: of these cases that is the SET without an
      // id, whose receipt shows the all-zero UUID.
      EXPECT_EQ(r.objectId.empty(), c.update.object_body().empty()) << c.name;
      EXPECT_EQ(r.tenantContext, c.tenantContext) << c.name;
      EXPECT_EQ(r.propertyValue, "") << c.name;
    }
    EXPECT_TRUE(log.Contains(c.receipt)) << c.name;
  }
  // An empty extra-config list is an absent property.
  EXPECT_EQ(Records(DecodeSwitch(ConfigUpdate(1, SET, emptyExtras)))[14].operation, uint32_t(OPERATION_DELETE));
}

TEST(LogSwitchDecoderTest, TenantContextTravelsWholeWhileLogsShowEightEscapedCharacters) {
  LogCapture log;
  db::LogSwitchConfigMsg ls;
  *ls.mutable_id() = UuidOf(9);
  ls.mutable_tenant_context()->set_org("org\"]abcdefgh");  // 13 characters with a quote and a bracket
  ls.mutable_tenant_context()->set_vpc("vpc-1");
  std::list<CairnDBUpdateMsg> out = DecodeSwitch(ConfigUpdate(1, SET, ls));
  ASSERT_EQ(out.size(), 20u);
  for (const auto& r : out) EXPECT_EQ(r.tenantContext, ls.tenant_context().SerializeAsString());
  db::LogSwitchConfigMsg tenantOnly;
  *tenantOnly.mutable_tenant_context() = ls.tenant_context();
  // Position 15 is property 24, the tenant context as a property of the switch. The same tenant
  // also rides in the last field of this record, so it is carried twice: wrapped in a switch
  // message and bare.
  EXPECT_EQ(Records(out)[15],
            CairnDBUpdateMsg(1, ls.id().SerializeAsString(), OPERATION_UPDATE, 24, tenantOnly.SerializeAsString(), "",
                             tenantOnly.tenant_context().SerializeAsString()));
  // The first eight characters, escaped in the structured data; the scope ends with the decoder.
  ASSERT_TRUE(log.Contains("Decoder: Received LOG_SWITCH_CONFIG msg"));
  EXPECT_TRUE(log.Contains(" org=\"org\\\"\\]abc\" vpc=\"vpc-1\"]")) << log.Lines().front();
  // The cut falls after eight characters of the raw text, org"]abc, before the escaping adds its
  // backslashes. A "d" after "abc" would mean the cut came too late.
  EXPECT_FALSE(log.Contains("abcd"));
  EXPECT_EQ(TenancyStack::Depth(), 0u);
}

TEST(LogSwitchDecoderTest, ALineBreakInATenantTextStaysInsideItsRecord) {
  LogCapture log;
  db::LogSwitchConfigMsg ls;
  *ls.mutable_id() = UuidOf(9);
  // Seven characters, so the eight-character cut leaves the text whole and the line break does
  // reach the escaping. Written raw, it would start a new line that looks like a log record of its
  // own.
  ls.mutable_tenant_context()->set_org("o\nXAL 9");
  DecodeSwitch(ConfigUpdate(1, SET, ls));
  ASSERT_TRUE(log.Contains("Decoder: Received LOG_SWITCH_CONFIG msg"));
  EXPECT_TRUE(log.Contains(" org=\"o\\nXAL 9\"]")) << log.Lines().front();
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(LogSwitchDecoderTest, DebugTextIsOneEscapedLine) {
  test::ScopedLogLevel level(kLogDebug);
  LogCapture log;
  db::LogSwitchConfigMsg ls;
  *ls.mutable_id() = UuidOf(9);
  ls.set_switch_name("evil\nXAL 1 - [xal@61937 level=\"fatal\"] forged");
  DecodeSwitch(ConfigUpdate(1, SET, ls));
  bool found = false;
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (line.find("Decoder: id {") != std::string::npos) {
      found = true;
      // In the debug text the line break and the quotes are escaped, while the closing bracket
      // stays plain, unlike in the tenant texts of the structured data.
      EXPECT_NE(line.find("switch_name: \"evil\\nXAL 1 - [xal@61937 level=\\\"fatal\\\"] forged\""), std::string::npos)
          << line;
    }
  }
  // Without this check the test would pass if the debug line were never logged, as the loop would
  // then find nothing to compare.
  EXPECT_TRUE(found);
}

TEST(LogSwitchDecoderTest, SpanContextReachesEveryRecordAndTheSpanIsTagged) {
  boost::shared_ptr<xal::wft::RecordingTracer> tracer(new xal::wft::RecordingTracer());
  xal::wft::WorkflowUtil::SetTracer(tracer);
  db::SpanContextMsg span;
  span.set_trace_id_high(1);
  span.set_trace_id_low(2);
  span.set_span_id(3);
  db::LogSwitchConfigMsg ls;
  *ls.mutable_id() = UuidOf(5);
  std::list<CairnDBUpdateMsg> out = DecodeSwitch(ConfigUpdate(1, SET, ls, nullptr, &span));
  // Taken down before the first ASSERT, which leaves the test at once on failure and would
  // otherwise leave the tracer set for later tests. The local pointer keeps the recorded spans
  // readable.
  xal::wft::WorkflowUtil::SetTracer(nullptr);
  ASSERT_EQ(out.size(), 20u);
  for (const auto& r : out) EXPECT_EQ(r.spanContext, span.SerializeAsString());
  const auto spans = tracer->Spans();
  // One span covers the whole decode, however many records come out, and its tags are compared in
  // the order they were set.
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "Decoder.DecodeLogSwitchConfig");
  EXPECT_EQ(spans[0].tags, (std::vector<std::pair<std::string, std::string>>{{"LS-ID", Uuid(UuidOf(5)).ToString()},
                                                                             {"operation", "SET"}}));
}

TEST(SwitchPortDecoderTest, SetWithSwitchIdOnlyGivesNineteenRecords) {
  test::ScopedLogLevel level(kLogDebug);
  LogCapture log;
  db::LogSwitchPortConfigMsg port;
  *port.mutable_id() = UuidOf(0x77);
  *port.mutable_switch_id() = UuidOf(0x42);
  std::list<CairnDBUpdateMsg> out = DecodePort(ConfigUpdate(2, SET, port));
  ASSERT_EQ(out.size(), 19u);
  EXPECT_EQ(PropertyTypes(out), kPortOrder);
  const auto r = Records(out);
  db::LogSwitchPortConfigMsg switchOnly;
  *switchOnly.mutable_switch_id() = port.switch_id();
  EXPECT_EQ(r[1],
            CairnDBUpdateMsg(2, port.id().SerializeAsString(), OPERATION_UPDATE, 50, switchOnly.SerializeAsString()));
  // Position 1 is the switch id, the one property this port has; the seventeen after it are
  // DELETEs.
  for (size_t i = 2; i < r.size(); ++i) EXPECT_EQ(r[i].operation, uint32_t(OPERATION_DELETE)) << i;
  EXPECT_TRUE(log.Contains("Decoder: Received LOG_SWITCH_PORT_CONFIG msg (Operation SET): " +
                           Uuid(UuidOf(0x77)).ToString() + " (LSwitch: " + Uuid(UuidOf(0x42)).ToString() + ")"));
  // The line is expected once for the port and not once for each property.
  EXPECT_EQ(log.Count("Decoder: Feature switch ExalDpVswitchRT is enabled"), 1u);
}

TEST(SwitchPortDecoderTest, ListsAndMessagesTravelWholeInTheirOwnRecord) {
  db::LogSwitchPortConfigMsg port;
  *port.mutable_id() = UuidOf(0x77);
  // The pointer stays good after the second add: a repeated message field keeps its elements as
  // separate objects, so growing the list does not move them.
  auto* first = port.add_address_bindings();
  first->mutable_ip()->set_ipv4(0x0a000001);
  first->set_vlan(10);
  port.add_address_bindings()->mutable_ip()->set_ipv4(0x0a000002);
  port.mutable_realtime_prp()->set_enabled(true);
  port.mutable_tenant_context()->set_project("p");
  std::list<CairnDBUpdateMsg> out = DecodePort(ConfigUpdate(2, SET, port));
  ASSERT_EQ(out.size(), 19u);
  const auto r = Records(out);
  // Position 10 is property 59. Its value parses as a port message that holds the whole list of
  // bindings, in order, and no other field such as the id.
  const auto bindings = ValueOf<db::LogSwitchPortConfigMsg>(r[10]);
  ASSERT_EQ(bindings.address_bindings_size(), 2);
  EXPECT_EQ(bindings.address_bindings(0).SerializeAsString(), first->SerializeAsString());
  EXPECT_EQ(bindings.address_bindings(1).ip().ipv4(), 0x0a000002u);
  EXPECT_FALSE(bindings.has_id());
  EXPECT_EQ(r[13].propertyType, Prop::LSP_IGNORE_BINDINGS);
  EXPECT_EQ(r[13].operation, uint32_t(OPERATION_DELETE));
  EXPECT_EQ(r[16].operation, uint32_t(OPERATION_DELETE));  // profinet
  EXPECT_EQ(r[17].operation, uint32_t(OPERATION_DELETE));  // latency
  // Positions 16 to 18 are three neighbouring realtime settings. Just the one set above is an
  // UPDATE, so a mix-up between their rows in the table would show here.
  EXPECT_EQ(r[18].operation, uint32_t(OPERATION_UPDATE));  // PRP
  for (const auto& record : r) EXPECT_EQ(record.tenantContext, port.tenant_context().SerializeAsString());
  // The port's records carry one context, made once.
  for (const auto& record : r) EXPECT_TRUE(record.tenantContext.SharesWith(r[0].tenantContext));
  // And one id.
  for (const auto& record : r) EXPECT_TRUE(record.objectId.SharesWith(r[0].objectId));
}

TEST(SwitchPortDecoderTest, ClearTakesTheTenantOfTheOldPort) {
  db::LogSwitchPortConfigMsg key;
  *key.mutable_id() = UuidOf(3);
  db::LogSwitchPortConfigMsg old = key;
  // The tenant is put in the old body alone; the new one has just the id. The single DELETE must
  // still carry the tenant, so it has to come from the old body.
  old.mutable_tenant_context()->set_org("o");
  const auto out = Records(DecodePort(ConfigUpdate(2, CLEAR, key, &old)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], CairnDBUpdateMsg(2, key.id().SerializeAsString(), OPERATION_DELETE, 0, "", "",
                                     old.tenant_context().SerializeAsString()));
}

// A port of tenant o/p with a switch, an admin state and an extra config.
db::LogSwitchPortConfigMsg TenantPort() {
  db::LogSwitchPortConfigMsg port;
  *port.mutable_id() = UuidOf(3);
  *port.mutable_switch_id() = UuidOf(1);
  port.set_admin_state_up(true);
  port.add_extra_configs()->set_key("k");
  port.mutable_tenant_context()->set_org("o");
  port.mutable_tenant_context()->set_project("p");
  return port;
}

// A port's records are those of its canonical body whatever the body's encoding: values and the
// tenant text are what the parsed port serialises to, and they outlive the update.
TEST(SwitchPortDecoderTest, RecordsOfAnOddlyEncodedBodyAreThoseOfItsSerialisation) {
  const db::LogSwitchPortConfigMsg port = TenantPort();
  const std::string canonical = port.SerializeAsString();
  const std::string id = port.id().SerializeAsString(), sw = "\x12\x12" + port.switch_id().SerializeAsString();
  const std::string rest = std::string("\x48\x01", 2) + "\x62\x03\x0a\x01k";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"canonical", canonical},
      {"tenant fields out of order", "\x0a\x12" + id + sw + rest + "\x7a\x06\x12\x01p\x0a\x01o"},
      {"tenant with an unknown field", "\x0a\x12" + id + sw + rest + std::string("\x7a\x08\x0a\x01o\x12\x01p\x28\x05", 10)},
      {"tenant twice", "\x0a\x12" + id + sw + rest + "\x7a\x03\x0a\x01o\x7a\x03\x12\x01p"},
      {"tenant with a long length", "\x0a\x12" + id + sw + rest + std::string("\x7a\x86\x00\x0a\x01o\x12\x01p", 9)},
      {"tenant first", "\x7a\x06\x0a\x01o\x12\x01p\x0a\x12" + id + sw + rest},
      {"an unknown field of the port", canonical + std::string("\xa8\x06\x01", 3)},
      {"admin state as 2", "\x0a\x12" + id + sw + std::string("\x48\x02", 2) + "\x62\x03\x0a\x01k\x7a\x06\x0a\x01o\x12\x01p"},
  };
  for (const auto& c : cases) {
    db::LogSwitchPortConfigMsg parsed;
    // Protobuf's own parser sets the yardstick: parsed is serialised again by ConfigUpdate below,
    // and the records of that regular body are the expected ones. A bool written as 2, for
    // example, parses as true and is written back as 1, so its bytes cannot go into a record as
    // they came.
    ASSERT_TRUE(parsed.ParseFromString(c.body)) << c.name;
    std::list<CairnDBUpdateMsg> out;
    {
      // Held by pointer so that the update is freed at the end of the block. A record that still
      // pointed into the body instead of owning its bytes would be read after the free in the
      // comparison below.
      auto update = std::make_unique<db::MonitorUpdateMsg>(ConfigUpdate(2, SET, port));
      update->set_object_body(c.body);
      out = DecodePort(*update);
    }  // the update is gone: the records hold their own bytes
    const auto expected = Records(DecodePort(ConfigUpdate(2, SET, parsed)));
    EXPECT_EQ(Records(out), expected) << c.name;
    ASSERT_FALSE(out.empty()) << c.name;
    EXPECT_EQ(out.front().tenantContext, parsed.tenant_context().SerializeAsString()) << c.name;
  }
}

// Where nobody reads the port after its decoder and no receipt is logged, a SET whose bodies
// serialise to themselves is cut without parsing: its records are byte for byte those of the
// parsed port (also the id and the tenant text), also with a span context.
TEST(SwitchPortDecoderTest, AnUnparsedSetGivesTheRecordsOfTheParsedPort) {
  // With the log level at error no receipt is written. The receipt needs the parsed port, so at a
  // lower level the decoder would parse it and the path without parsing would not be tested.
  test::ScopedLogLevel quiet(kLogError);
  const db::LogSwitchPortConfigMsg port = TenantPort();
  const std::string canonical = port.SerializeAsString();
  db::LogSwitchPortConfigMsg bare;
  *bare.mutable_switch_id() = UuidOf(1);
  // A tenant that is present but empty differs from an absent one: the field is still written,
  // with length zero.
  db::LogSwitchPortConfigMsg emptyTenant = port;
  emptyTenant.mutable_tenant_context()->Clear();
  const std::string setOp = ConfigUpdate(2, SET, port).op_body();
  db::LogSwitchPortConfigOpMsg fieldOps;
  fieldOps.mutable_op()->set_op(db::OpMsg::SET);
  fieldOps.mutable_switch_id()->mutable_op()->set_op(db::OpMsg::SET);
  fieldOps.add_address_bindings()->set_op(db::OpMsg::APPEND);
  db::SpanContextMsg spanContext;
  spanContext.set_trace_id_high(1);
  // unparsed says whether the decoder is expected to leave the object message empty. Bodies that
  // would not serialise back to the same bytes, such as fields out of order, an unknown field or a
  // repeated header, must be parsed. So must a missing header, an unknown operation and CLEAR.
  const struct {
    const char* name;
    std::string body;
    std::string opBody;
    bool withSpan;
    bool unparsed;
  } cases[] = {
      {"canonical", canonical, setOp, false, true},
      {"canonical with field ops", canonical, fieldOps.SerializeAsString(), false, true},
      {"with a span context", canonical, setOp, true, true},
      {"no id, no tenant", bare.SerializeAsString(), setOp, false, true},
      {"an empty tenant", emptyTenant.SerializeAsString(), setOp, false, true},
      {"an empty body", "", setOp, false, true},
      {"tenant first", "\x7a\x06\x0a\x01o\x12\x01p" + bare.SerializeAsString(), setOp, false, false},
      {"an unknown field of the port", canonical + std::string("\xa8\x06\x01", 3), setOp, false, false},
      {"the header twice", canonical, setOp + setOp, false, false},
      {"an unknown operation", canonical, std::string("\x0a\x02\x08\x7f", 4), false, false},
      {"no header", canonical, "", false, false},
      {"CLEAR", canonical, ConfigUpdate(2, CLEAR, port).op_body(), false, false},
  };
  for (const auto& c : cases) {
    auto update = ConfigUpdate(2, SET, port, nullptr, c.withSpan ? &spanContext : nullptr);
    update.set_object_body(c.body);
    update.set_op_body(c.opBody);
    const auto decode = [&](bool unread, db::LogSwitchPortConfigMsg& object) {
      db::LogSwitchPortConfigOpMsg op;
      std::list<CairnDBUpdateMsg> out;
      // The scope has to be open while the decoder runs, as the decoder learns from it that nobody
      // reads object afterwards. It closes with the lambda, so the next call starts with its own
      // setting.
      const ObjectUnreadScope scope(unread);
      Decoder::DecodeLogSwitchPortConfig(update, object, op, out);
      return Records(out);
    };
    db::LogSwitchPortConfigMsg cut, parsed;
    EXPECT_EQ(decode(true, cut), decode(false, parsed)) << c.name;
    // An object of size zero shows that the decoder never filled it in. The second half covers a
    // body that parses to an empty port, where the size cannot tell the two paths apart.
    EXPECT_EQ(cut.ByteSizeLong() == 0, c.unparsed || parsed.ByteSizeLong() == 0) << c.name;
    // With the receipt logged, the port is parsed for it.
    test::ScopedLogLevel info(kLogInfo);
    db::LogSwitchPortConfigMsg logged;
    // The scope still says unread, but now a receipt is due. The records must stay the same, and
    // the check below expects the full port in the object message.
    EXPECT_EQ(decode(true, logged), decode(false, parsed)) << c.name;
    EXPECT_EQ(logged.SerializeAsString(), parsed.SerializeAsString()) << c.name;
  }
}

// An unparsed SET opens the tenancy of the parsed port: its texts cut from the tenant's bytes,
// each to its first eight bytes, an empty or absent one unset, for the life of the decoder.
TEST(SwitchPortDecoderTest, AnUnparsedSetOpensTheTenancyOfTheParsedPort) {
  test::ScopedLogLevel quiet(kLogError);
  using Text = std::optional<std::string>;
  using Texts = std::array<Text, 3>;
  // Each text is optional, so that a text set to empty and one never set are separate inputs; both
  // must end up unset in the tenancy.
  const auto tenantPort = [](const Text& org, const Text& project, const Text& vpc) {
    db::LogSwitchPortConfigMsg port;
    *port.mutable_id() = UuidOf(3);
    if (org) port.mutable_tenant_context()->set_org(*org);
    if (project) port.mutable_tenant_context()->set_project(*project);
    if (vpc) port.mutable_tenant_context()->set_vpc(*vpc);
    return port;
  };
  const Text none;
  db::LogSwitchPortConfigMsg emptyTenant = tenantPort(none, none, none);
  // Calling the mutable accessor is enough to make the tenant present, though it has no text. That
  // case must push no scope, just like a port without a tenant.
  emptyTenant.mutable_tenant_context();
  const struct {
    const char* name;
    db::LogSwitchPortConfigMsg port;
    std::optional<Texts> scope;  // none: no scope pushed
  } cases[] = {
      {"all three", tenantPort("org-1", "project-2", "vpc-3"), Texts{"org-1", "project-", "vpc-3"}},
      {"the project alone", tenantPort(none, "p", none), Texts{none, "p", none}},
      {"the vpc alone, nine bytes", tenantPort(none, none, "123456789"), Texts{none, none, "12345678"}},
      {"an empty org", tenantPort("", "p", none), Texts{none, "p", none}},
      {"a zero byte", tenantPort(std::string("a\0b", 3), none, none), Texts{"a", none, none}},
      {"all empty", tenantPort("", "", ""), std::nullopt},
      {"an empty tenant", emptyTenant, std::nullopt},
      {"no tenant", tenantPort(none, none, none), std::nullopt},
  };
  const std::string setOp = ConfigUpdate(2, SET, cases[0].port).op_body();
  static const TenantObjectKind kind{"DecodeLogSwitchPortConfig", "LOG_SWITCH_PORT_CONFIG",
                                     ObjType::LOG_SWITCH_PORT_CONFIG, LogFieldKey::kLspId};
  // Calls DecodeTenantObject directly with one property, so that the test can pass its own
  // callback and look at the tenancy while the decoder still has it open. Returns what the
  // callback saw together with the records.
  const auto decode = [&](const db::LogSwitchPortConfigMsg& port, bool unread, db::LogSwitchPortConfigMsg& object) {
    db::MonitorUpdateMsg update = ConfigUpdate(2, SET, port);
    update.set_op_body(setOp);
    db::LogSwitchPortConfigOpMsg op;
    std::list<CairnDBUpdateMsg> out;
    std::optional<Texts> seen;
    const ObjectUnreadScope scope(unread);
    DecodeTenantObject(
        kind, update, object, op, {{Prop::LSP_TENANT_CONTEXT, db::LogSwitchPortConfigMsg::kTenantContextFieldNumber}},
        [](const db::LogSwitchPortConfigMsg&) { return std::string(); },
        [&](uint32_t) {
          // No scope leaves seen as nullopt, which differs from a scope with all three texts
          // unset; the cases without any tenant text expect the former.
          if (TenancyStack::Depth() == 0) return;
          const TenancyContext& context = *TenancyStack::Current();
          // The tenancy holds C strings and marks an absent text with null. Reading ends at the
          // first zero byte, so the org "a", zero, "b" comes out as "a".
          const auto text = [](const char* t) { return t != nullptr ? Text(t) : Text(); };
          seen = Texts{text(context.org), text(context.proj), text(context.vpc)};
        },
        out);
    EXPECT_EQ(TenancyStack::Depth(), 0u);
    return std::make_pair(seen, Records(out));
  };
  for (const auto& c : cases) {
    db::LogSwitchPortConfigMsg cut, parsed;
    const auto unparsed = decode(c.port, true, cut), asParsed = decode(c.port, false, parsed);
    EXPECT_EQ(cut.ByteSizeLong(), 0u) << c.name;
    EXPECT_EQ(unparsed, asParsed) << c.name;
    // Comparing the two paths with each other would miss an error both make, so the result is also
    // held against a fixed expectation, such as "project-2" cut to "project-".
    EXPECT_EQ(unparsed.first, c.scope) << c.name;
  }
}

// The ports of one tenant share its text, whoever decodes them; another tenant's bytes never
// meet it, and a record keeps its text when the decoder has let its texts go.
TEST(SwitchPortDecoderTest, PortsOfOneTenantShareItsTextAndNoOtherTenantsText) {
  const auto port = [](uint64_t n, const std::string& org, const std::string& vpc) {
    db::LogSwitchPortConfigMsg p;
    *p.mutable_id() = UuidOf(n);
    p.mutable_tenant_context()->set_org(org);
    // An empty vpc is left unset instead of set to empty, so the "no vpc" case really lacks the
    // field in its bytes.
    if (!vpc.empty()) p.mutable_tenant_context()->set_vpc(vpc);
    return DecodePort(ConfigUpdate(2, SET, p));
  };
  const std::list<CairnDBUpdateMsg> first = port(1, "org-1", "vpc-1");
  // The records of every case are decoded while this array is built, all on this thread and after
  // first, so the kept text of the first tenant is there to be shared.
  const struct Case {
    const char* name;
    std::list<CairnDBUpdateMsg> records;
    bool shares;
  } cases[] = {
      {"same tenant", port(2, "org-1", "vpc-1"), true},
      {"same tenant, old body as new", port(1, "org-1", "vpc-1"), true},
      {"another vpc", port(3, "org-1", "vpc-2"), false},
      {"no vpc", port(4, "org-1", ""), false},
      {"org one byte longer", port(5, "org-1x", "vpc-1"), false},
  };
  const SharedText& text = first.front().tenantContext;
  for (const Case& c : cases) {
    for (const auto& r : c.records) {
      // Both ways are checked: equal bytes must share a block, and a tenant that differs by one
      // byte must get neither the block nor the bytes of the first.
      EXPECT_EQ(r.tenantContext.SharesWith(text), c.shares) << c.name;
      EXPECT_EQ(r.tenantContext == text, c.shares) << c.name;
    }
  }
  // Past the texts a thread keeps, the earlier records keep theirs.
  for (uint64_t n = 0; n <= kTenantTextsKept; ++n) (void)port(100 + n, "org-" + std::to_string(n), "v");
  const std::list<CairnDBUpdateMsg> later = port(2, "org-1", "vpc-1");
  // Compares the bytes and not the block, since the first tenant's text may have been dropped
  // meanwhile and made anew.
  for (const auto& r : later) EXPECT_EQ(r.tenantContext, text);
  db::TenantContextMsg tenant;
  tenant.set_org("org-1");
  tenant.set_vpc("vpc-1");
  EXPECT_EQ(text, tenant.SerializeAsString());
}

// The ports of one switch share the bytes of its id and of an equal admin state; a port of another
// switch shares neither id, and a released decoder makes new texts while the records keep theirs.
TEST(SwitchPortDecoderTest, PortsOfOneSwitchShareTheSwitchIdValue) {
  const auto port = [](uint64_t n, uint64_t logSwitch) {
    db::LogSwitchPortConfigMsg p;
    *p.mutable_id() = UuidOf(n);
    *p.mutable_switch_id() = UuidOf(logSwitch);
    p.set_admin_state_up(true);
    return Records(DecodePort(ConfigUpdate(2, SET, p)));
  };
  // Finds the record by its property number instead of its position. If there is none, the check
  // fails and an empty text is returned, so that the end iterator is never read.
  const auto value = [](const std::vector<CairnDBUpdateMsg>& records, uint32_t property) {
    const auto at = std::find_if(records.begin(), records.end(),
                                 [&](const CairnDBUpdateMsg& r) { return r.propertyType == property; });
    EXPECT_NE(at, records.end()) << property;
    return at != records.end() ? at->propertyValue : SharedText();
  };
  constexpr uint32_t kSwitchId = Prop::LSP_SWITCH_ID, kAdminState = Prop::LSP_ADMIN_STATE_UP;
  const auto first = port(1, 0x42), second = port(2, 0x42), other = port(3, 0x43);
  EXPECT_TRUE(value(first, kSwitchId).SharesWith(value(second, kSwitchId)));
  EXPECT_FALSE(value(first, kSwitchId).SharesWith(value(other, kSwitchId)));
  EXPECT_NE(value(first, kSwitchId), value(other, kSwitchId));
  // Sharing goes by the bytes of the value and not by the switch: ports of switches 0x42 and 0x43
  // have the same admin state and so share its block.
  EXPECT_TRUE(value(first, kAdminState).SharesWith(value(other, kAdminState)));

  ReleaseValueTexts();
  const auto later = port(4, 0x42);
  // The release emptied what this thread had kept, so the same bytes get a new block. The records
  // in first still hold the old block, so the two cannot share.
  EXPECT_FALSE(value(later, kSwitchId).SharesWith(value(first, kSwitchId)));
  db::LogSwitchPortConfigMsg switchOnly;
  *switchOnly.mutable_switch_id() = UuidOf(0x42);
  for (const auto* records : {&first, &second, &later}) {
    EXPECT_EQ(value(*records, kSwitchId), switchOnly.SerializeAsString());
  }
}

// The external address decides between UPDATE and DELETE, and an address without ipv4 counts as
// absent. An internal address without ipv4 is left out of the value, but the binding is still
// updated.
TEST(EipBindingDecoderTest, ExternalAddressDecidesAndCountsOnlyWithItsIpv4Address) {
  db::IpAddressMsg v4;
  v4.set_ipv4(0xc0a80001);
  db::IpAddressMsg v6Only;
  v6Only.set_ipv6(std::string(16, '\1'));
  const struct Case {
    const char* name;
    const db::IpAddressMsg* internal;
    const db::IpAddressMsg* external;
    uint32_t operation;
    bool valueHasInternal;
  } cases[] = {
      {"both with ipv4", &v4, &v4, OPERATION_UPDATE, true},
      {"internal without ipv4", &v6Only, &v4, OPERATION_UPDATE, false},
      {"no internal", nullptr, &v4, OPERATION_UPDATE, false},
      {"external without ipv4", &v4, &v6Only, OPERATION_DELETE, false},
      {"no external", &v4, nullptr, OPERATION_DELETE, false},
  };
  for (const Case& c : cases) {
    db::LogSwitchPortEipBindingMsg binding;
    *binding.mutable_id() = UuidOf(1);
    if (c.internal) *binding.mutable_internal_address() = *c.internal;
    if (c.external) *binding.mutable_external_address() = *c.external;
    db::LogSwitchPortEipBindingMsg object;
    db::LogSwitchPortEipBindingOpMsg op;
    std::list<CairnDBUpdateMsg> out;
    Decoder::DecodeLogSwitchPortEipBinding(ConfigUpdate(241, SET, binding), object, op, out);
    ASSERT_EQ(out.size(), 2u) << c.name;
    const auto r = Records(out);
    EXPECT_EQ(r[0], CairnDBUpdateMsg(241, binding.id().SerializeAsString(), OPERATION_UPDATE, 0, "")) << c.name;
    EXPECT_EQ(r[1].propertyType, Prop::LSP_EIP_BINDING) << c.name;
    EXPECT_EQ(r[1].operation, c.operation) << c.name;
    if (c.operation == OPERATION_DELETE) {
      EXPECT_TRUE(r[1].propertyValue.empty()) << c.name;
      // A DELETE has no value, so there is no binding to parse and the checks below do not apply.
      continue;
    }
    const auto value = ValueOf<db::LogSwitchPortEipBindingMsg>(r[1]);
    EXPECT_FALSE(value.has_id()) << c.name;
    // The value carries the addresses without the binding's id, which is already the object id of
    // the record.
    EXPECT_EQ(value.external_address().ipv4(), v4.ipv4()) << c.name;
    EXPECT_EQ(value.has_internal_address(), c.valueHasInternal) << c.name;
  }
  db::LogSwitchPortEipBindingMsg object;
  db::LogSwitchPortEipBindingOpMsg op;
  std::list<CairnDBUpdateMsg> out;
  // The update is built from the empty object before the decoder is called, so passing the same
  // object to be filled in does no harm. Even without an id or an old body, a CLEAR gives its one
  // DELETE, here with an empty object id.
  Decoder::DecodeLogSwitchPortEipBinding(ConfigUpdate(241, CLEAR, object), object, op, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front(), CairnDBUpdateMsg(241, "", OPERATION_DELETE, 0, ""));
}

}  // namespace
}  // namespace Havlo
