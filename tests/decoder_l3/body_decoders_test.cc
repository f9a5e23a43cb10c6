// The body-as-received decoders of the firewall, intrusion detection and load balancer, and the
// BFD settings decoder: the record's value is the body exactly as the database sent it.
#include <gtest/gtest.h>

#include <functional>

#include "link/MessageLogText.h"
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/Decoder.h"
#include "tests/decoder_l3/DecoderCases.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using Records = UpdateRecordList;
using Update = db::MonitorUpdateMsg;

// A body whose fields are not in the order a serialiser writes them: an unknown field 100
// (varint 1) before the id. Re-serialising the parsed message would put the id first.
std::string OutOfOrderBody(const db::UuidMsg& id) {
  // Only the id matters here. The same bytes are parsed as every message class in Cases(), so this
  // relies on those classes holding the id in the same field as RuleMsg.
  db::RuleMsg withId;
  *withId.mutable_id() = id;
  // The tag bytes a0 06 decode to 0x20 + 6 * 128 = 800, which is field 100 with wire type 0, and
  // 01 is its value.
  return std::string("\xa0\x06\x01", 3) + withId.SerializeAsString();
}

// One row per decoder. The tests loop over the rows, so a decoder added to Cases() is covered by
// the SET, CLEAR and missing old body checks without further code.
struct BodyCase {
  uint32_t objectType;
  // Completes the warning about a missing old body, so it must match the name the decoder logs.
  const char* className;
  // The FormB wrapper gives every decoder the same signature although their op message types
  // differ.
  Decode decode;
  const char* receipt;  // the receipt's text up to its first argument
  // Decides how many lines a test expects at the default log level, where debug receipts are not
  // written.
  uint32_t receiptLevel;
};

const std::vector<BodyCase>& Cases() {
  // Built once on the first call and then shared, so callers get a reference that stays valid for
  // the whole run.
  static const std::vector<BodyCase> cases = {
      {29, "RuleMsg", FormB(&Decoder::DecodeDFWRule), "Decoder: Received DFW RuleMsg msg (Operation ", kLogDebug},
      {30, "RuleSectionMsg", FormB(&Decoder::DecodeDFWRuleSection),
       "Decoder: Received DFW RuleSectionMsg msg (Operation ", kLogInfo},
      {31, "ContainerMsg", FormB(&Decoder::DecodeDFWContainer), "Decoder: Received DFW ContainerMsg msg (Operation ",
       kLogDebug},
      {129, "ContextProfileMsg", FormB(&Decoder::DecodeDFWContextProfile),
       "Decoder: Received DFW ContextProfileMsg msg (Operation ", kLogDebug},
      {32, "ConfigSpanMsg", FormB(&Decoder::DecodeDFWConfigSpan), "Decoder: Received DFW ConfigSpanMsg msg (Operation ",
       kLogInfo},
      {221, "IpReputationConfigMsg", FormB(&Decoder::DecodeDFWIpReputationConfig),
       "Decoder: Received DFW IpReputationConfigMsg msg (Operation ", kLogDebug},
      {174, "IdsSignaturesMsg", FormB(&Decoder::DecodeIdsSignatures),
       "Decoder: Received IdsSignaturesMsg msg (Op: ", kLogDebug},
      {239, "IdsThresholdConfigMsg", FormB(&Decoder::DecodeIdsThresholdConfig),
       "Decoder: Received IdsThresholdConfigMsg msg (Op: ", kLogDebug},
      {72, "LbServiceMsg", FormB(&Decoder::DecodeLbService), "Decoder: Received LbServiceMsg msg (Operation ",
       kLogDebug},
      {63, "LbVirtualServerMsg", FormB(&Decoder::DecodeLbVirtualServer),
       "Decoder: Received LbVirtualServerMsg msg (Operation ", kLogDebug},
      {69, "LbPoolMsg", FormB(&Decoder::DecodeLbPool), "Decoder: Received LbPoolMsg msg (Operation ", kLogDebug},
      {64, "LbApplicationProfileMsg", FormB(&Decoder::DecodeLbApplicationProfile),
       "Decoder: Received LbApplicationProfileMsg msg (Operation ", kLogDebug},
      {68, "LbPersistenceProfileMsg", FormB(&Decoder::DecodeLbPersistenceProfile),
       "Decoder: Received LbPersistenceProfileMsg msg (Operation ", kLogDebug},
  };
  return cases;
}

// Runs each decoder with every operation. The body's field order would not survive parsing and
// serialising again, so a decoder that rebuilds the value instead of copying it fails the
// comparison.
TEST(BodyDecodersTest, SetPassesTheBodyAndClearTheOldBodyExactlyAsReceived) {
  const std::string id = IdBytes(0x33, 0x44);
  const std::string body = OutOfOrderBody(Id(0x33, 0x44));
  const std::string oldBody = std::string("\xa0\x06\x02", 3) + "\x0a\x00";  // unknown field and an empty id
  for (const BodyCase& c : Cases()) {
    for (uint32_t dbOperation : kEveryOperation) {
      SCOPED_TRACE(std::string(c.className) + " operation " + std::to_string(dbOperation));
      LogCapture logs;
      // Most receipts are debug lines, and the count below expects exactly one for every row.
      ScopedLogLevel debug(5);
      // The old body and the span context are supplied for every operation, so the operation and
      // the object type alone decide whether they show up in a record.
      const Decoded d = c.decode(MakeUpdate({c.objectType, body, OpBody(dbOperation), &oldBody, true}));
      // The id is filled in even for operations that emit no record.
      EXPECT_EQ(*d.id, id);
      Records expected;
      // Type 32 is the only row that passes the span context on. The others must leave it empty
      // although the update carries one.
      const std::string span = c.objectType == 32 ? TestSpanContextBytes() : std::string();
      // Operations other than 7 and 8 leave the expected list empty, so for example 9 and 12 must
      // emit nothing.
      if (dbOperation == 7) expected.emplace_back(c.objectType, id, OPERATION_UPDATE, 0, body, span);
      // The id comes from the (new) object body.
      if (dbOperation == 8) expected.emplace_back(c.objectType, id, OPERATION_DELETE, 0, oldBody, span);
      EXPECT_EQ(d.records, expected);
      // Types 174 and 239 close the operation differently: with operation 7, type 174 logs "(Op:
      // SET), ID: " where type 29 logs "(Operation SET): ".
      EXPECT_EQ(logs.Count(c.receipt + PBOpTypeToString(dbOperation) +
                           (c.objectType == 174 || c.objectType == 239 ? "), ID: " : "): ")),
                1u);
      EXPECT_FALSE(logs.Contains("No old_object_body"));
    }
  }
}

TEST(BodyDecodersTest, ClearWithoutAnOldBodyWarnsAndEmitsNothing) {
  for (const BodyCase& c : Cases()) {
    SCOPED_TRACE(c.className);
    LogCapture logs;
    // A RuleMsg stands for every object type, because the decoders need only its id here.
    db::RuleMsg object;
    *object.mutable_id() = Id(5);
    // This MakeUpdate overload sets no old body at all, which is the condition under test.
    const Decoded d = c.decode(MakeUpdate(c.objectType, object, OpOf<db::RuleOpMsg>(8)));
    EXPECT_TRUE(d.records.empty());
    EXPECT_EQ(*d.id, IdBytes(5));  // the fan-out still gets the id
    const std::vector<CapturedLine> lines = logs.SyslogLines();
    // At the default level an info receipt is written before the warning, giving two lines, while
    // a debug receipt is dropped and leaves the warning alone.
    ASSERT_EQ(lines.size(), c.receiptLevel == kLogInfo ? 2u : 1u);
    // The warning is compared as the last line because it follows the receipt, where there is one.
    EXPECT_EQ(lines.back().line,
              ExpectedLine(ExpectedBlock("warn"), std::string("Decoder: No old_object_body in CLEAR ") + c.className));
  }
  // Below the warning level, nothing is written.
  LogCapture logs;
  // The log level affects only the text: the CLEAR still emits no record when its warning is
  // suppressed.
  ScopedLogLevel errorsOnly(2);
  EXPECT_TRUE(FormB(&Decoder::DecodeDFWRule)(MakeUpdate(29, db::RuleMsg(), OpOf<db::RuleOpMsg>(8))).records.empty());
  EXPECT_TRUE(logs.Lines().empty());
}

TEST(BodyDecodersTest, ReceiptRecordsPrintTheMessageTheIdOrThePriority) {
  db::RuleSectionMsg section;
  *section.mutable_id() = Id(1);
  // The largest 64-bit value, 2^64 - 1, would print differently if the priority passed through a
  // signed or a narrower type.
  section.set_priority(0xFFFFFFFFFFFFFFFFull);
  db::RuleSectionMsg noPriority;
  *noPriority.mutable_id() = Id(2);
  db::RuleMsg rule;
  *rule.mutable_id() = Id(3);
  db::IdsSignaturesMsg signatures;
  *signatures.mutable_id() = Id(4);
  {
    LogCapture logs;
    ScopedLogLevel debug(5);
    FormB (&Decoder::DecodeDFWRuleSection)(MakeUpdate(30, section, OpOf<db::RuleSectionOpMsg>(7)));
    // Without a priority the receipt still has its "pri: " part and prints 0.
    FormB (&Decoder::DecodeDFWRuleSection)(MakeUpdate(30, noPriority, OpOf<db::RuleSectionOpMsg>(12)));
    // Operation 9 emits no record for a rule, yet its receipt is printed with the whole message.
    FormB (&Decoder::DecodeDFWRule)(MakeUpdate(29, rule, OpOf<db::RuleOpMsg>(9)));
    FormB (&Decoder::DecodeIdsSignatures)(MakeUpdate(174, signatures, OpOf<db::IdsSignaturesOpMsg>(7)));
    EXPECT_TRUE(
        logs.Contains("Decoder: Received DFW RuleSectionMsg msg (Operation SET): "
                      "00000000-0000-0000-0000-000000000001, pri: 18446744073709551615"));
    EXPECT_TRUE(
        logs.Contains("Decoder: Received DFW RuleSectionMsg msg (Operation UPDATE): "
                      "00000000-0000-0000-0000-000000000002, pri: 0"));
    // At debug level the section is also printed in full, besides the receipt with its id and
    // priority.
    EXPECT_TRUE(logs.Contains("Decoder: " + MessageLogText(section)));
    EXPECT_TRUE(logs.Contains("Decoder: Received DFW RuleMsg msg (Operation INSERT): " + MessageLogText(rule)));
    EXPECT_TRUE(
        logs.Contains("Decoder: Received IdsSignaturesMsg msg (Op: SET), ID: 00000000-0000-0000-0000-000000000004"));
    // The signatures are never printed.
    EXPECT_FALSE(logs.Contains(MessageLogText(signatures)));
  }
  // At info level only the info receipts remain.
  LogCapture logs;
  FormB (&Decoder::DecodeDFWRuleSection)(MakeUpdate(30, section, OpOf<db::RuleSectionOpMsg>(7)));
  FormB (&Decoder::DecodeDFWRule)(MakeUpdate(29, rule, OpOf<db::RuleOpMsg>(7)));
  // The section's info receipt is the one line left: its full text and the rule's receipt are both
  // debug output.
  EXPECT_EQ(logs.Lines().size(), 1u);
  EXPECT_TRUE(logs.Contains("pri: 18446744073709551615"));
}

TEST(BodyDecodersTest, ConfigSpanTagsItsSpanWithTheIdAndPassesTheContextOn) {
  // The tracer has to be installed before the decoder runs, since the spans are read back from it
  // afterwards.
  ScopedTracer tracer;
  db::ConfigSpanMsg configSpan;
  *configSpan.mutable_id() = Id(9);
  const std::string oldBody = configSpan.SerializeAsString();
  FormB (&Decoder::DecodeDFWConfigSpan)(MakeUpdate({32, configSpan.SerializeAsString(), OpBody(8), &oldBody, true}));
  const auto span = tracer->Find("Decoder.DecodeDFWConfigSpan");
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->level, 2);
  // The span must be closed by the time the decoder returns, not merely opened.
  EXPECT_TRUE(span->ended);
  EXPECT_EQ(span->tags, (Tags{{"ID", "00000000-0000-0000-0000-000000000009"}}));
  // This update has no span context. The decoder still opens a span of its own but must not put
  // that one into the record.
  const Decoded plain = FormB(&Decoder::DecodeDFWConfigSpan)(MakeUpdate(32, configSpan, OpOf<db::ConfigSpanOpMsg>(7)));
  ASSERT_EQ(plain.records.size(), 1u);
  EXPECT_TRUE(plain.records.front().spanContext.empty());
  // The other members open no span.
  FormB (&Decoder::DecodeDFWRule)(MakeUpdate(29, db::RuleMsg(), OpOf<db::RuleOpMsg>(7)));
  // The two spans belong to the two config span calls above, the CLEAR and the SET, so the rule
  // decoder added none.
  EXPECT_EQ(tracer->Spans().size(), 2u);
}

// Mended: a CLEAR is passed on as a delete without a value (the BFD app drops the settings it
// would resend).
TEST(BfdGlobalConfigDecoderTest, SetPassesTheBodyOnAndClearADelete) {
  const std::string body = OutOfOrderBody(Id(6));
  for (uint32_t dbOperation : kEveryOperation) {
    SCOPED_TRACE(dbOperation);
    LogCapture logs;
    // A non-empty old body is present for every operation, so the empty value expected for a CLEAR
    // proves that the old body is not passed on.
    const std::string old = body;
    const auto op = OpOf<db::BfdGlobalConfigOpMsg>(dbOperation);
    const Decoded d =
        FormB(&Decoder::DecodeBfdGlobalConfig)(MakeUpdate({214, body, op.SerializeAsString(), &old, true}));
    EXPECT_EQ(*d.id, IdBytes(6));
    Records expected;
    // The expected record has no span context although the update carries one.
    if (dbOperation == 7) expected.emplace_back(214, IdBytes(6), OPERATION_UPDATE, 0, body);
    if (dbOperation == PB_OP_CLEAR) expected.emplace_back(214, IdBytes(6), OPERATION_DELETE, 0, std::string());
    EXPECT_EQ(d.records, expected);
    // The receipt prints the parsed message, so the expected text is built from a parsed copy of
    // the same bytes.
    db::BfdGlobalConfigMsg parsed;
    ASSERT_TRUE(parsed.ParseFromString(body));
    EXPECT_TRUE(logs.Contains("Decoder: Received BFD_GLOBAL_CONFIG msg (Operation " + PBOpTypeToString(dbOperation) +
                              "): " + MessageLogText(op) + " : " + MessageLogText(parsed)));
    // One line for every operation also means that a CLEAR logs no warning here.
    EXPECT_EQ(logs.Lines().size(), 1u);
  }
}

}  // namespace
}  // namespace Havlo
