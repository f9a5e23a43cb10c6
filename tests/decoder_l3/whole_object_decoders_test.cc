// Decoders that hand an object on whole: barrier and global config, routers and router ports,
// the routing profile and multicast family, and the node-level cluster and toggle objects.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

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

// 0x0000000000000022-0000000000000011 as a serialised UuidMsg: two fixed64 fields.
const std::string kIdHex =
    "09"
    "2200000000000000"
    "11"
    "1100000000000000";
db::UuidMsg ObjectId() { return Id(0x11, 0x22); }

struct WholeCase {
  const char* typeName;
  uint32_t objectType;
  uint32_t propertyType;
  std::string body;  // the object body sent
  std::string key;   // the records' object id
  Decode decode;
  const char* deleteLog;  // null: none
  const char* updateLog;
};

template <class M>
std::string WithId(M message) {
  *message.mutable_id() = ObjectId();
  return message.SerializeAsString();
}

std::vector<WholeCase> FormACases() {
  db::LogRouterConfigMsg router;
  router.set_qrt_id(7);
  db::LogRouterPortConfigMsg port;
  *port.mutable_log_router_id() = Id(9);
  db::PrefixListMsg prefixList;
  prefixList.set_index(4);
  db::MulticastStaticRouteMsg staticRoute;
  *staticRoute.mutable_log_router_id() = Id(9);
  db::NsgMembershipStatusMsg nsg;
  *nsg.mutable_lsp_id() = Id(5);
  const std::string id = ObjectId().SerializeAsString();
  return {
      {"LOG_ROUTER_CONFIG", 3, 0, WithId(router), id, FormA(&Decoder::DecodeLogRouterConfig), nullptr, nullptr},
      {"LOG_ROUTER_PORT_CONFIG", 4, 0, WithId(port), id, FormA(&Decoder::DecodeLogRouterPortConfig), nullptr, nullptr},
      {"PREFIX_LIST", 12, 0, WithId(prefixList), id, FormA(&Decoder::DecodePrefixList), nullptr, nullptr},
      {"MULTICAST_CONFIG", 176, 0, WithId(db::MulticastConfigMsg()), id, FormA(&Decoder::DecodeMulticastConfig),
       "Decoder: Received MULTICAST_CONFIG msg DELETE", "Decoder: Received MULTICAST_CONFIG msg UPDATE"},
      {"NDRA_PROFILE_CONFIG", 150, 0, WithId(db::NdraProfileConfigMsg()), id, FormA(&Decoder::DecodeNdraProfileConfig),
       "Decoder: Received NDRA_PROFILE_CONFIG msg DELETE", "Decoder: Received NDRA_PROFILE_CONFIG msg Update"},
      {"DAD_PROFILE_CONFIG", 151, 0, WithId(db::DadProfileConfigMsg()), id, FormA(&Decoder::DecodeDadProfileConfig),
       "Decoder: Received DAD_PROFILE_CONFIG msg DELETE", "Decoder: Received DAD_PROFILE_CONFIG msg Update"},
      {"LOG_ROUTER_PORT_FIB_DAD_STATE", 154, 405, WithId(db::LogRouterPortFibDadStateMsg()), id,
       FormA(&Decoder::DecodeLogRouterPortFibDadState), "Decoder: Received LOG_ROUTER_PORT_FIB_DAD_STATE msg DELETE",
       "Decoder: Received LOG_ROUTER_PORT_FIB_DAD_STATE msg Update"},
      {"LOG_ROUTER_PORT_DAD_REQUEST", 200, 406, WithId(db::LogRouterPortDadRequestMsg()), id,
       FormA(&Decoder::DecodeLogRouterPortDadRequest), "Decoder: Received LOG_ROUTER_PORT_DAD_REQUEST msg DELETE",
       "Decoder: Received LOG_ROUTER_PORT_DAD_REQUEST msg Update"},
      {"MULTICAST_STATIC_ROUTE", 189, 0, WithId(staticRoute), id, FormA(&Decoder::DecodeMulticastStaticRoute),
       "Decoder: Received MULTICAST_STATIC_ROUTE msg DELETE", "Decoder: Received MULTICAST_STATIC_ROUTE msg UPDATE"},
      // Keyed by the switch port, not by the status object's own id.
      {"NSG_MEMBERSHIP_STATUS", 179, 0, WithId(nsg), IdBytes(5), FormA(&Decoder::DecodeNsgMemberShipStatus), nullptr,
       nullptr},
      {"QM_CLUSTER_HOST_CONFIG", 128, 0, WithId(db::QmClusterHostConfigMsg()), id,
       FormB(&Decoder::DecodeQmClusterHostConfig), "Decoder: Received QM_CLUSTER_HOST_CONFIG msg DELETE",
       "Decoder: Received QM_CLUSTER_HOST_CONFIG msg UPDATE"},
      {"SECURITY_FEATURE_TOGGLE", 195, 0, WithId(db::SecurityFeatureToggleMsg()), id,
       FormB(&Decoder::DecodeSecurityFeatureToggle), "Decoder: Received SECURITY_FEATURE_TOGGLE msg DELETE",
       "Decoder: Received SECURITY_FEATURE_TOGGLE msg UPDATE"},
  };
}

TEST(WholeObjectDecodersTest, EveryMemberGivesTheWholeMessageOnSetAnEmptyDeleteOnClearAndNothingElse) {
  ASSERT_EQ(Hex(ObjectId().SerializeAsString()), kIdHex);
  for (const WholeCase& c : FormACases()) {
    for (uint32_t dbOperation : kEveryOperation) {
      SCOPED_TRACE(std::string(c.typeName) + " operation " + std::to_string(dbOperation));
      LogCapture logs;
      const std::string old = c.body;
      // Neither the old body nor the span context is read.
      const Update update = MakeUpdate({c.objectType, c.body, OpBody(dbOperation), &old, true});
      const Decoded d = c.decode(update);
      if (d.id) {
        EXPECT_EQ(*d.id, c.key);  // the id out-parameter is set for every operation
      }
      Records expected;
      if (dbOperation == 7) expected.emplace_back(c.objectType, c.key, OPERATION_UPDATE, c.propertyType, c.body);
      if (dbOperation == 8) expected.emplace_back(c.objectType, c.key, OPERATION_DELETE, c.propertyType, "");
      EXPECT_EQ(d.records, expected);

      EXPECT_EQ(logs.Count(std::string("Decoder: Received ") + c.typeName + " msg (Operation " +
                           PBOpTypeToString(dbOperation) + "): "),
                1u);
      if (c.deleteLog != nullptr) {
        EXPECT_EQ(logs.Contains(c.deleteLog), dbOperation == 8);
        EXPECT_EQ(logs.Contains(c.updateLog), dbOperation == 7);
      }
      if (c.deleteLog == nullptr) {
        EXPECT_FALSE(logs.Contains(std::string(c.typeName) + " msg DELETE"));
      }
    }
  }
}

// The receipt texts print the op message and the object in the member's own way.
TEST(WholeObjectDecodersTest, ReceiptRecordsPrintTheMessagesAsEachMemberDoes) {
  LogCapture logs;
  const auto setOp = OpOf<db::MulticastConfigOpMsg>(7);
  db::MulticastConfigMsg multicast;
  *multicast.mutable_id() = ObjectId();
  FormA (&Decoder::DecodeMulticastConfig)(MakeUpdate(176, multicast, setOp));
  EXPECT_TRUE(logs.Contains("Decoder: Received MULTICAST_CONFIG msg (Operation SET): " + MessageLogText(setOp) + " : " +
                            MessageLogText(multicast)));

  const auto ndraOp = OpOf<db::NdraProfileConfigOpMsg>(8);
  db::NdraProfileConfigMsg ndra;
  *ndra.mutable_id() = ObjectId();
  FormA (&Decoder::DecodeNdraProfileConfig)(MakeUpdate(150, ndra, ndraOp));
  EXPECT_TRUE(logs.Contains("Decoder: Received NDRA_PROFILE_CONFIG msg (Operation CLEAR): " +
                            PBMsgToString(ndraOp, 2, 0) + " : " + PBMsgToString(ndra, 2, 0)));

  const auto prefixOp = OpOf<db::PrefixListOpMsg>(7);
  db::PrefixListMsg prefixList;
  prefixList.set_index(3);
  FormA (&Decoder::DecodePrefixList)(MakeUpdate(12, prefixList, prefixOp));
  EXPECT_TRUE(logs.Contains("Decoder: Received PREFIX_LIST msg (Operation SET): " + MessageLogText(prefixOp)));

  db::LogRouterPortConfigMsg port;
  *port.mutable_log_router_id() = Id(4);
  FormA (&Decoder::DecodeLogRouterPortConfig)(MakeUpdate(4, port, OpOf<db::LogRouterPortConfigOpMsg>(12)));
  EXPECT_TRUE(
      logs.Contains("Decoder: Received LOG_ROUTER_PORT_CONFIG msg (Operation UPDATE): " + PBMsgToString(port, 2, 0)));
  // No debug record of the message text at any level.
  EXPECT_FALSE(logs.Contains("Decoder: " + MessageLogText(port)));
}

TEST(WholeObjectDecodersTest, RouterWarnsOfEachMissingProfileAfterItsSetRecord) {
  struct Case {
    bool ndra;
    bool dad;
    uint32_t dbOperation;
    std::vector<std::string> warnings;
  };
  const std::string kNdra = "Decoder: No Ndra Profile in LogRouterConfig.";
  const std::string kDad = "Decoder: No Dad Profile in LogRouterConfig.";
  const std::vector<Case> cases = {
      {true, true, 7, {}},    {false, true, 7, {kNdra}}, {true, false, 7, {kDad}}, {false, false, 7, {kNdra, kDad}},
      {false, false, 8, {}},  // never on CLEAR
      {false, false, 12, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ndra) + std::to_string(c.dad) + " op " + std::to_string(c.dbOperation));
    LogCapture logs;
    db::LogRouterConfigMsg router;
    *router.mutable_id() = ObjectId();
    if (c.ndra) *router.mutable_ndra_profile_id() = Id(1);
    if (c.dad) *router.mutable_dad_profile_id() = Id(2);
    const Decoded d =
        FormA(&Decoder::DecodeLogRouterConfig)(MakeUpdate(3, router, OpOf<db::LogRouterConfigOpMsg>(c.dbOperation)));
    EXPECT_EQ(d.records.size(), c.dbOperation == 12 ? 0u : 1u);
    std::vector<std::string> warnings;
    for (const CapturedLine& line : logs.SyslogLines()) {
      for (const std::string& w : {kNdra, kDad}) {
        if (line.line.find(w) != std::string::npos) warnings.push_back(w);
      }
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(WholeObjectDecodersTest, RouterMessagesHoldTheParsedBodiesOnReturn) {
  db::LogRouterConfigMsg sent;
  *sent.mutable_id() = ObjectId();
  sent.set_qrt_id(11);
  db::LogRouterConfigMsg object;
  db::LogRouterConfigOpMsg op;
  Records out;
  Decoder::DecodeLogRouterConfig(MakeUpdate(3, sent, OpOf<db::LogRouterConfigOpMsg>(7)), object, op, out);
  EXPECT_EQ(object.qrt_id(), 11u);
  EXPECT_EQ(op.op().op(), db::OpMsg::SET);
}

TEST(WholeObjectDecodersTest, BarrierGivesAnUpdateRecordForEveryOperationWithoutSpanContext) {
  db::BarrierMsg barrier;
  *barrier.mutable_id() = ObjectId();
  barrier.set_barrier_number(0x1234);
  // The id as field 1 (length 0x12), then field 2 varint 0x1234.
  ASSERT_EQ(Hex(barrier.SerializeAsString()), "0a12" + kIdHex + "10b424");
  for (uint32_t dbOperation : kEveryOperation) {
    SCOPED_TRACE(dbOperation);
    LogCapture logs;
    const Decoded d = FormB(&Decoder::DecodeBarrier)(
        MakeUpdate({110, barrier.SerializeAsString(), OpBody(dbOperation), nullptr, true}));
    EXPECT_EQ(*d.id, ObjectId().SerializeAsString());
    EXPECT_EQ(d.records, Records{CairnDBUpdateMsg(110, ObjectId().SerializeAsString(), OPERATION_UPDATE, 0,
                                                  barrier.SerializeAsString())});
    EXPECT_TRUE(logs.Contains("Decoder: Received BARRIER msg (Operation " + PBOpTypeToString(dbOperation) +
                              "): " + PBMsgToString(barrier, 2, 0)));
    EXPECT_EQ(logs.Lines().size(), 1u);
  }
}

TEST(WholeObjectDecodersTest, GlobalConfigPassesTheSpanContextOnAndTagsItsSpan) {
  struct Case {
    uint32_t dbOperation;
    bool withSpanContext;
    bool withId;
    Records expected;  // filled below
    Tags tags;
    const char* log;
  };
  db::GlobalConfigMsg config;
  *config.mutable_id() = ObjectId();
  const std::string id = ObjectId().SerializeAsString();
  const std::string ctx = TestSpanContextBytes();
  const std::vector<Case> cases = {
      {7,
       true,
       true,
       {CairnDBUpdateMsg(136, id, OPERATION_UPDATE, 0, config.SerializeAsString(), ctx)},
       {{"operation", "SET"}},
       "Decoder: Received GLOBAL_CONFIG msg Update"},
      {8,
       true,
       true,
       {CairnDBUpdateMsg(136, id, OPERATION_DELETE, 0, "", ctx)},
       {{"operation", "DELETE"}},
       "Decoder: Received GLOBAL_CONFIG msg DELETE"},
      {8,
       false,
       false,
       {CairnDBUpdateMsg(136, "", OPERATION_DELETE, 0, "", "")},
       {{"operation", "DELETE"}},
       "Decoder: Received GLOBAL_CONFIG msg DELETE"},
      {7,
       false,
       true,
       {CairnDBUpdateMsg(136, id, OPERATION_UPDATE, 0, config.SerializeAsString(), "")},
       {{"operation", "SET"}},
       "Decoder: Received GLOBAL_CONFIG msg Update"},
      {10, true, true, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbOperation);
    ScopedTracer tracer;
    LogCapture logs;
    const db::GlobalConfigMsg sent = c.withId ? config : db::GlobalConfigMsg();
    const auto op = OpOf<db::GlobalConfigOpMsg>(c.dbOperation);
    const Decoded d = FormB(&Decoder::DecodeGlobalConfig)(MakeUpdate(136, sent, op, c.withSpanContext));
    EXPECT_EQ(d.records, c.expected);
    EXPECT_EQ(*d.id, c.withId ? id : std::string());
    const auto span = tracer->Find("Decoder.DecodeGlobalConfig");
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->level, 2);
    EXPECT_EQ(span->tags, c.tags);
    EXPECT_TRUE(logs.Contains("Decoder: Received GLOBAL_CONFIG msg (Operation " + PBOpTypeToString(c.dbOperation) +
                              "): " + PBMsgToString(op, 2, 0) + " : " + PBMsgToString(sent, 2, 0)));
    EXPECT_EQ(logs.Lines().size(), c.log ? 2u : 1u);
    if (c.log) {
      EXPECT_TRUE(logs.Contains(c.log));
    }
  }
}

TEST(WholeObjectDecodersTest, BelowTheirLevelNoLineIsWrittenAndTheRecordsStayTheSame) {
  for (const WholeCase& c : FormACases()) {
    SCOPED_TRACE(c.typeName);
    for (uint32_t dbOperation : {7u, 8u}) {
      const Update update = MakeUpdate({c.objectType, c.body, OpBody(dbOperation)});
      LogCapture logs;
      const Decoded loud = c.decode(update);
      ASSERT_FALSE(logs.Lines().empty());
      logs.Clear();
      ScopedLogLevel quiet(2);
      const Decoded silent = c.decode(update);
      EXPECT_EQ(silent.records, loud.records);
      EXPECT_TRUE(logs.Lines().empty());
    }
  }
  LogCapture logs;
  ScopedLogLevel quiet(3);
  db::GlobalConfigMsg config;
  FormB (&Decoder::DecodeGlobalConfig)(MakeUpdate(136, config, OpOf<db::GlobalConfigOpMsg>(7)));
  FormB (&Decoder::DecodeBarrier)(MakeUpdate(110, db::BarrierMsg(), OpOf<db::BarrierOpMsg>(7)));
  EXPECT_TRUE(logs.Lines().empty());
}

}  // namespace
}  // namespace Havlo
