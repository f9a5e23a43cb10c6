// Decoders that emit a record for every update: service insertion, the container channel and
// controller sessions; and the SmartNIC backing decoder with its two records.
#include <gtest/gtest.h>

#include <functional>

#include "link/MessageLogText.h"
#include "cairndb/decoder/PBOpType.h"
#include "cairndb/decoder/Decoder.h"
#include "link/PBMsgToString.h"
#include "tests/decoder_l3/DecoderCases.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using Records = UpdateRecordList;
using Update = db::MonitorUpdateMsg;

// Service insertion: SET 1, CLEAR 2, anything else 0, always with the parsed message
// serialised again (the unknown field first in the body moves behind the id).
TEST(ServiceInsertionDecodersTest, EveryOperationGivesOneRecordOfTheReserialisedMessage) {
  struct Case {
    uint32_t objectType;
    const char* className;
    Decode decode;
  };
  const std::vector<Case> cases = {
      {109, "SiRedirectionPolicyMsg", FormB(&Decoder::DecodeSiRedirectionPolicy)},
      {140, "SiServiceChainMsg", FormB(&Decoder::DecodeSiServiceChain)},
  };
  db::SiServiceChainMsg withId;
  *withId.mutable_id() = Id(0x77);
  const std::string body = std::string("\xa0\x06\x01", 3) + withId.SerializeAsString();
  const std::string reserialised = withId.SerializeAsString() + std::string("\xa0\x06\x01", 3);
  for (const Case& c : cases) {
    for (uint32_t dbOperation : kEveryOperation) {
      SCOPED_TRACE(std::string(c.className) + " " + std::to_string(dbOperation));
      LogCapture logs;
      const Decoded d = c.decode(MakeUpdate({c.objectType, body, OpBody(dbOperation), nullptr, true}));
      EXPECT_EQ(*d.id, IdBytes(0x77));
      const uint32_t op = dbOperation == 7 ? 1 : dbOperation == 8 ? 2 : 0;
      EXPECT_EQ(d.records, Records{CairnDBUpdateMsg(c.objectType, IdBytes(0x77), op, 0, reserialised)});
      db::SiServiceChainMsg parsed;
      ASSERT_TRUE(parsed.ParseFromString(body));
      EXPECT_TRUE(logs.Contains(std::string("Decoder: Received ") + c.className + " (Operation " +
                                PBOpTypeToString(dbOperation) + "): " + MessageLogText(parsed)));
    }
  }
}

TEST(ServiceInsertionDecodersTest, ServicePathsAreKeyedByTheDecimalPathNumber) {
  struct Case {
    std::optional<uint32_t> pathId;
    std::string key;
  };
  for (const Case& c :
       std::vector<Case>{{12, "12"}, {0x1000000, "16777216"}, {0xFFFFFFFF, "4294967295"}, {std::nullopt, "0"}}) {
    SCOPED_TRACE(c.key);
    db::SiServicePathMsg path;
    if (c.pathId) path.set_service_path_id(*c.pathId);
    db::SiServicePathOpMsg op;
    std::string id;
    Records out;
    Decoder::DecodeSiServicePath(MakeUpdate(141, path, OpOf<db::SiServicePathOpMsg>(12)), op, id, out);
    EXPECT_EQ(id, c.key);
    EXPECT_EQ(out, Records{CairnDBUpdateMsg(141, c.key, 0, 0, path.SerializeAsString())});
    EXPECT_EQ(op.op().op(), db::OpMsg::UPDATE);
  }
}

TEST(LattixChannelDecodersTest, GlobalSettingsAreAlwaysAnUpdateWithoutId) {
  db::LattixChannelGlobalConfigMsg config;
  config.set_id("");
  for (uint32_t dbOperation : kEveryOperation) {
    SCOPED_TRACE(dbOperation);
    ScopedTracer tracer;
    LogCapture logs;
    Records out;
    const auto op = OpOf<db::LattixChannelGlobalConfigOpMsg>(dbOperation);
    Decoder::DecodeLattixGlobalConfig(MakeUpdate(53, config, op, true), out);
    EXPECT_EQ(out, Records{CairnDBUpdateMsg(53, "", OPERATION_UPDATE, 0, config.SerializeAsString(),
                                            TestSpanContextBytes())});
    EXPECT_TRUE(tracer->Find("Decoder.DecodeLattixGlobalConfig").has_value());
    EXPECT_TRUE(logs.Contains("Decoder: Received LATTIX_CHANNEL_GLOBAL_CONFIG msg (Operation " +
                              PBOpTypeToString(dbOperation) + "): " + PBMsgToString(config, 2, 0)));
  }
  Records out;
  Decoder::DecodeLattixGlobalConfig(MakeUpdate(53, config, OpOf<db::LattixChannelGlobalConfigOpMsg>(8)), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out.front().spanContext.empty());
}

TEST(LattixChannelDecodersTest, VifSettingsPassTheNestedMessageUnderTheVifIdAsSent) {
  struct Case {
    uint32_t dbOperation;
    bool withSettings;
    uint32_t operation;
    Tags tags;
  };
  const std::string vifText = "00000000-0000-00aa-0000-0000000000bb";
  const std::vector<Case> cases = {
      {8, true, OPERATION_DELETE, {{"VIF", vifText}, {"operation", "DELETE"}}},
      {8, false, OPERATION_DELETE, {{"VIF", vifText}, {"operation", "DELETE"}}},
      {7, true, OPERATION_UPDATE, {{"VIF", vifText}, {"operation", "SET"}}},
      {12, true, OPERATION_UPDATE, {{"VIF", vifText}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbOperation);
    ScopedTracer tracer;
    db::LattixChannelVifConfigMsg config;
    // An id with an unknown field after the uuid: passed on as it came, not re-serialised.
    const std::string vifId = IdBytes(0xbb, 0xaa) + std::string("\x18\x01", 2);
    config.set_id(vifId);
    if (c.withSettings) config.mutable_config()->set_enabled(true);
    LogCapture logs;
    Records out;
    Decoder::DecodeLattixVIFConfig(MakeUpdate(52, config, OpOf<db::LattixChannelVifConfigOpMsg>(c.dbOperation), true),
                                   out);
    // enabled: true is field 1 varint 1.
    EXPECT_EQ(out, Records{CairnDBUpdateMsg(52, vifId, c.operation, 0, c.withSettings ? std::string("\x08\x01") : "",
                                            TestSpanContextBytes())});
    const auto span = tracer->Find("Decoder.DecodeLattixVIFConfig");
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->tags, c.tags);
    EXPECT_TRUE(logs.Contains("Decoder: Received LATTIX_CHANNEL_VIF_CONFIG msg (Operation " +
                              PBOpTypeToString(c.dbOperation) + "): " + PBMsgToString(config, 2, 0)));
  }
}

TEST(CcpSessionDecoderTest, SetCarriesTheSessionClearDeletesOthersUpdateEmpty) {
  db::CcpSessionMsg session;
  *session.mutable_id() = Id(3);
  const std::string id = IdBytes(3);
  const std::string ctx = TestSpanContextBytes();
  struct Case {
    uint32_t dbOperation;
    CairnDBUpdateMsg record;
  };
  const std::vector<Case> cases = {
      {7, CairnDBUpdateMsg(108, id, OPERATION_UPDATE, 0, session.SerializeAsString(), ctx)},
      {8, CairnDBUpdateMsg(108, id, OPERATION_DELETE, 0, "", ctx)},
      {12, CairnDBUpdateMsg(108, id, OPERATION_UPDATE, 0, "", ctx)},
      {0, CairnDBUpdateMsg(108, id, OPERATION_UPDATE, 0, "", ctx)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbOperation);
    ScopedTracer tracer;
    LogCapture logs;
    db::CcpSessionOpMsg op;
    std::string objectId;
    Records out;
    Decoder::DecodeCcpSession(MakeUpdate({108, session.SerializeAsString(), OpBody(c.dbOperation), nullptr, true}), op,
                              objectId, out);
    EXPECT_EQ(out, Records{c.record});
    EXPECT_EQ(objectId, id);
    const auto span = tracer->Find("Decoder.DecodeCcpSession");
    ASSERT_TRUE(span.has_value());
    EXPECT_TRUE(span->tags.empty());
    EXPECT_TRUE(logs.Contains("Decoder: Received CCP_SESSION msg (Operation " + PBOpTypeToString(c.dbOperation) +
                              "): " + PBMsgToString(session, 2, 0)));
  }
}

TEST(HostSwitchBackingDecoderTest, SetGivesTheObjectRecordThenTheBackingWithTheHostSwitchAlone) {
  db::HostSwitchSmartnicBackingMsg backing;
  backing.set_host_switch_id("hs-1");
  *backing.mutable_active_smartnic_id() = Id(1);
  backing.set_vdb_id(3);
  struct Case {
    uint32_t dbOperation;
    bool withHostSwitch;
    Records records;
  };
  // host_switch_id "hs-1": field 1, length 4; without a host switch the field is still present.
  const std::vector<Case> cases = {
      {7,
       true,
       {CairnDBUpdateMsg(219, "hs-1", OPERATION_UPDATE, 0, ""),
        CairnDBUpdateMsg(219, "hs-1", OPERATION_UPDATE, 700, std::string("\x0a\x04hs-1"))}},
      {7,
       false,
       {CairnDBUpdateMsg(219, "", OPERATION_UPDATE, 0, ""),
        CairnDBUpdateMsg(219, "", OPERATION_UPDATE, 700, std::string("\x0a\x00", 2))}},
      {8, true, {CairnDBUpdateMsg(219, "hs-1", OPERATION_DELETE, 0, "")}},
      {12, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbOperation);
    db::HostSwitchSmartnicBackingMsg sent = backing;
    if (!c.withHostSwitch) sent.clear_host_switch_id();
    const auto op = OpOf<db::HostSwitchSmartnicBackingOpMsg>(c.dbOperation);
    LogCapture logs;
    Records out;
    Decoder::DecodeHostSwitchSmartnicBacking(MakeUpdate(219, sent, op, true), out);
    EXPECT_EQ(out, c.records);
    EXPECT_TRUE(logs.Contains("Decoder: Received HOST_SWITCH_SMARTNIC_BACKING msg (Operation " +
                              PBOpTypeToString(c.dbOperation) + "): " + MessageLogText(op) + " : " + MessageLogText(sent)));
    EXPECT_EQ(logs.Lines().size(), 1u);
  }
}

}  // namespace
}  // namespace Havlo
