#include "cairndb/MonitorStatements.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "cairndb/decoder/PBOpType.h"
#include "tables/NodePersona.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;

// (object type, old body, has select body) of every statement, in sending order.
using Row = std::tuple<uint32_t, bool, bool>;

std::vector<Row> Rows(const MonitorStatementList& list) {
  std::vector<Row> out;
  for (const auto& m : list) {
    EXPECT_TRUE(m.has_with_old_object()) << m.DebugString();
    out.emplace_back(m.statement().object_type(), m.with_old_object(), m.statement().has_select());
  }
  return out;
}

// The main monitor of a host without SmartNIC, as the database must receive it.
const std::vector<Row> kOtherHost = {
    {1, true, false},   {2, true, false},    {241, true, false},  {5, true, false},   {6, false, false},
    {22, false, false}, {23, false, false},  {105, true, false},  {31, true, false},  {130, true, false},
    {129, true, false}, {174, true, false},  {162, true, false},  {27, true, true},   {28, true, true},
    {3, false, false},  {4, false, false},   {49, true, true},    {82, true, true},   {12, false, false},
    {56, false, false}, {136, true, false},  {176, true, false},  {150, false, false}, {151, false, false},
    {154, false, false}, {200, false, false}, {179, false, false}, {189, false, false}, {29, true, false},
    {30, true, false},  {32, true, false},   {221, true, false},  {53, false, false}, {108, false, false},
    {140, false, true}, {141, false, true},  {109, false, true},  {72, true, false},  {63, true, false},
    {69, true, false},  {64, true, false},   {68, true, false},   {128, true, false}, {195, true, false},
    {239, true, false}, {110, false, false}, {214, false, false},
};

std::vector<Row> WithExtraAfter189(uint32_t type) {
  std::vector<Row> rows = kOtherHost;
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (std::get<0>(*it) == 189) {
      rows.insert(it + 1, Row{type, false, false});
      break;
    }
  }
  return rows;
}

TEST(MainMonitorStatements, ExactListPerPersona) {
  EXPECT_EQ(Rows(BuildMainMonitorStatements(kPersonaOther)), kOtherHost);
  EXPECT_EQ(kOtherHost.size(), 48u);
  const auto host = Rows(BuildMainMonitorStatements(kPersonaSmartnicHost));
  EXPECT_EQ(host, WithExtraAfter189(219));
  EXPECT_EQ(host.size(), 49u);
  const auto card = Rows(BuildMainMonitorStatements(kPersonaSmartnic));
  EXPECT_EQ(card, WithExtraAfter189(236));
  EXPECT_EQ(card.size(), 49u);
}

TEST(MainMonitorStatements, TypeFiftyTwoIsNeverInTheMainList) {
  for (int32_t persona : {kPersonaSmartnicHost, kPersonaSmartnic, kPersonaOther})
    for (const auto& m : BuildMainMonitorStatements(persona)) EXPECT_NE(m.statement().object_type(), 52u);
}

uint32_t Op(const db::OpMsg& op) { return op.has_op() ? static_cast<uint32_t>(op.op()) : 0xFFFFFFFFu; }
constexpr uint32_t kUnset = 0xFFFFFFFFu;

template <class OpMsg>
OpMsg SelectBody(uint32_t type) {
  auto m = BuildSelectMonitorStatement(type);
  EXPECT_TRUE(m.has_value());
  OpMsg op;
  EXPECT_TRUE(op.ParseFromString(m->statement().select().op_body()));
  return op;
}

TEST(SelectStatements, ListTablesSelectKeysAndExactlyOneEntryPerRepeatedMember) {
  {
    auto op = SelectBody<db::LogSwitchFibOpMsg>(27);
    EXPECT_FALSE(op.has_op());
    EXPECT_EQ(Op(op.id().op()), PB_OP_SELECT);
    ASSERT_EQ(op.vtep_entries_size(), 1);
    ASSERT_EQ(op.ip_entries_size(), 1);
    ASSERT_EQ(op.mac_entries_size(), 1);
    ASSERT_EQ(op.vtep_group_labels_size(), 1);
    EXPECT_EQ(Op(op.vtep_entries(0).op()), PB_OP_SELECT);
    EXPECT_EQ(Op(op.ip_entries(0).op()), PB_OP_SELECT);
    EXPECT_EQ(Op(op.mac_entries(0).op()), PB_OP_SELECT);
    EXPECT_EQ(Op(op.vtep_group_labels(0)), PB_OP_SELECT);
  }
  {
    auto op = SelectBody<db::RoutingDomainFibOpMsg>(28);
    EXPECT_FALSE(op.has_op());
    EXPECT_EQ(Op(op.id().op()), PB_OP_SELECT);
    ASSERT_EQ(op.vtep_entries_size(), 1);
    ASSERT_EQ(op.vtep_group_labels_size(), 1);
    EXPECT_EQ(Op(op.vtep_entries(0).op()), PB_OP_SELECT);
    EXPECT_EQ(Op(op.vtep_group_labels(0)), PB_OP_SELECT);
  }
  {
    auto op = SelectBody<db::FibOpMsg>(49);
    EXPECT_FALSE(op.has_op());
    EXPECT_EQ(Op(op.id().op()), PB_OP_SELECT);
    EXPECT_EQ(Op(op.router_id().op()), PB_OP_SELECT);
    EXPECT_EQ(Op(op.prefix().op()), PB_OP_SELECT);
    EXPECT_EQ(Op(op.route_scope().op()), PB_OP_SELECT);
    ASSERT_EQ(op.next_hops_size(), 1);
    EXPECT_EQ(Op(op.next_hops(0).op()), PB_OP_SELECT);
  }
  {
    auto op = SelectBody<db::ArpTableConfigOpMsg>(82);
    EXPECT_FALSE(op.has_op());
    EXPECT_EQ(Op(op.id().op()), PB_OP_SELECT);
    EXPECT_EQ(Op(op.router_port_id().op()), PB_OP_SELECT);
    ASSERT_EQ(op.entries_size(), 1);
    EXPECT_EQ(Op(op.entries(0).op()), PB_OP_SELECT);
  }
}

template <class OpMsg>
void ExpectOnlyHeaderSelected(uint32_t type) {
  OpMsg op = SelectBody<OpMsg>(type);
  EXPECT_EQ(Op(op.op()), PB_OP_SELECT) << type;
  op.clear_op();
  EXPECT_EQ(op.ByteSizeLong(), 0u) << type << ": " << op.DebugString();
}

TEST(SelectStatements, ServiceInsertionBodiesSelectOnlyTheirHeader) {
  ExpectOnlyHeaderSelected<db::SiServiceChainOpMsg>(140);
  ExpectOnlyHeaderSelected<db::SiServicePathOpMsg>(141);
  ExpectOnlyHeaderSelected<db::SiRedirectionPolicyOpMsg>(109);
  EXPECT_EQ(Op(db::OpMsg()), kUnset);
}

TEST(SelectStatements, TypesWithoutSelectBodyHaveNoBuilder) {
  EXPECT_FALSE(BuildSelectMonitorStatement(1).has_value());
  EXPECT_FALSE(BuildSelectMonitorStatement(52).has_value());
}

TEST(MonitorStatementBuilders, FixedRuntimeStateStatements) {
  const std::vector<std::pair<db::MonitorStatementMsg, uint32_t>> cases = {
      {BuildVifStateMonitorStatement(), 24},          {BuildTravantStatusMonitorStatement(), 225},
      {BuildLogSwitchStateMonitorStatement(), 25},    {BuildRoutingDomainVtepMonitorStatement(), 26},
      {BuildSiServiceVmStatusMonitorStatement(), 142}, {BuildProcessedBarrierMonitorStatement(), 112},
      {BuildRuntimeStatusMonitorStatement(), 125},    {BuildSmartnicBackingMonitorStatement(), 219},
      {BuildLattixVifMonitorStatement(), 52},
  };
  for (const auto& [m, type] : cases) {
    EXPECT_EQ(m.statement().object_type(), type);
    EXPECT_FALSE(m.statement().has_select()) << type;
    ASSERT_TRUE(m.has_with_old_object());
    EXPECT_FALSE(m.with_old_object()) << type;
  }
}

TEST(PBOpTypeToString, NamesAndUnknown) {
  const std::vector<std::pair<uint32_t, const char*>> cases = {
      {0, "INVALID"}, {1, "SELECT"}, {5, "IS_PRESENT"}, {7, "SET"}, {8, "CLEAR"}, {12, "UPDATE"},
      {13, "UNKNOWN (Put more into PBOpTypeToString)"}, {0xFFFFFFFFu, "UNKNOWN (Put more into PBOpTypeToString)"},
  };
  for (const auto& [op, name] : cases) EXPECT_EQ(PBOpTypeToString(op), name) << op;
  // The agent's codes are the database's.
  EXPECT_EQ(static_cast<uint32_t>(db::OpMsg::SET), PB_OP_SET);
  EXPECT_EQ(static_cast<uint32_t>(db::OpMsg::UPDATE), PB_OP_UPDATE);
}

}  // namespace
}  // namespace Havlo
