// The logical-switch and routing-domain forwarding-table decoders: element operations become
// single add and delete records, in the order the output must have.
#include <gtest/gtest.h>

#include <list>

#include "cairndb/decoder/Decoder.h"
#include "cairndb/decoder/DecoderRoutes.h"
#include "tests/decoder_l2/OverlayRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::AddLabelOps;
using test::AddOps;
using test::Ip;
using test::LabelValue;
using test::LogCapture;
using test::Mac;
using test::ScopedLogLevel;
using test::TableUpdate;
using test::Vtep;
using Records = std::list<CairnDBUpdateMsg>;

constexpr uint32_t kSet = 7, kClear = 8, kInsert = 9, kAppend = 10, kRemove = 11, kUpdate = 12, kSelect = 1;

const db::LogSwitchVtepEntryMsg kA = Vtep(1, 0x0a000001), kB = Vtep(2, 0x0a000002), kC = Vtep(3, 0x0a000003);

// Records of one table: object type and id fixed, the span context of TableUpdate.
class TableRecords {
 public:
  TableRecords(uint32_t type, const db::UuidMsg& id) : type_(type), id_(id.SerializeAsString()) {}
  CairnDBUpdateMsg Add(uint32_t property, const std::string& value) const { return Make(1, property, value); }
  CairnDBUpdateMsg Del(uint32_t property, const std::string& value) const { return Make(2, property, value); }
  template <class M>
  CairnDBUpdateMsg Add(uint32_t property, const M& value) const {
    return Add(property, value.SerializeAsString());
  }
  template <class M>
  CairnDBUpdateMsg Del(uint32_t property, const M& value) const {
    return Del(property, value.SerializeAsString());
  }
  CairnDBUpdateMsg Object(uint32_t operation) const { return Make(operation, 0, ""); }

 private:
  CairnDBUpdateMsg Make(uint32_t operation, uint32_t property, const std::string& value) const {
    return CairnDBUpdateMsg(type_, id_, operation, property, value, test::SpanOf(9).SerializeAsString());
  }
  uint32_t type_;
  std::string id_;
};

class LogSwitchFibTest : public ::testing::Test {
 protected:
  LogSwitchFibTest() { *msg_.mutable_id() = test::TableId(5); }

  Records Decode(const db::LogSwitchFibMsg* old = nullptr) {
    const auto update = TableUpdate(27, msg_, op_, old);
    db::LogSwitchFibMsg object;
    db::LogSwitchFibOpMsg op;
    Records out;
    Decoder::DecodeLogSwitchFib(update, object, op, out);
    EXPECT_EQ(object.SerializeAsString(), msg_.SerializeAsString());
    EXPECT_EQ(op.SerializeAsString(), op_.SerializeAsString());
    return out;
  }

  db::LogSwitchFibMsg msg_;
  db::LogSwitchFibOpMsg op_;
  const TableRecords r_{27, test::TableId(5)};
};

TEST_F(LogSwitchFibTest, NewTableGivesTheObjectRecordThenItsElementsInListOrder) {
  op_.mutable_id()->mutable_op()->set_op(db::OpMsg::SET);
  AddOps(op_.mutable_mac_entries(), {kSet});
  AddOps(op_.mutable_vtep_entries(), {kSet});
  *msg_.add_vtep_entries() = kA;
  *msg_.add_mac_entries() = Mac(0x11);
  EXPECT_EQ(Decode(), (Records{r_.Object(1), r_.Add(L2::L2_VTEP, kA), r_.Add(L2::L2_VM_MAC, Mac(0x11))}));
}

TEST_F(LogSwitchFibTest, DeletedTableGivesOnlyTheObjectDelete) {
  op_.mutable_id()->mutable_op()->set_op(db::OpMsg::CLEAR);
  AddOps(op_.mutable_vtep_entries(), {kAppend});
  AddLabelOps(op_.mutable_vtep_group_labels(), {kAppend});
  *msg_.add_vtep_entries() = kA;
  msg_.add_vtep_group_labels(4);
  EXPECT_EQ(Decode(), (Records{r_.Object(2)}));
}

TEST_F(LogSwitchFibTest, AppendsGoToTheEndAndRemovesToTheFrontLastFirst) {
  AddOps(op_.mutable_vtep_entries(), {kAppend, kInsert});
  *msg_.add_vtep_entries() = kA;
  *msg_.add_vtep_entries() = kB;
  AddOps(op_.mutable_mac_entries(), {kRemove, kRemove});
  *msg_.add_mac_entries() = Mac(0xa);  // X
  *msg_.add_mac_entries() = Mac(0xb);  // Y
  EXPECT_EQ(Decode(), (Records{r_.Del(L2::L2_VM_MAC, Mac(0xb)), r_.Del(L2::L2_VM_MAC, Mac(0xa)),
                               r_.Add(L2::L2_VTEP, kA), r_.Add(L2::L2_VTEP, kB)}));
}

TEST_F(LogSwitchFibTest, UpdateDeletesTheOldElementAtTheFrontAndAddsTheNewAtTheEnd) {
  AddOps(op_.mutable_vtep_entries(), {kAppend});
  *msg_.add_vtep_entries() = kA;
  AddLabelOps(op_.mutable_vtep_group_labels(), {kUpdate});
  msg_.add_vtep_group_labels(9);
  db::LogSwitchFibMsg old;
  old.add_vtep_group_labels(7);
  EXPECT_EQ(Decode(&old), (Records{r_.Del(L2::L2_VTEP_GROUP_LABEL, LabelValue(7)), r_.Add(L2::L2_VTEP, kA),
                                   r_.Add(L2::L2_VTEP_GROUP_LABEL, LabelValue(9))}));
}

TEST_F(LogSwitchFibTest, SetReplacesTheWholeListWithoutComparingIt) {
  AddOps(op_.mutable_vtep_entries(), {kSet});
  *msg_.add_vtep_entries() = kB;
  *msg_.add_vtep_entries() = kC;
  db::LogSwitchFibMsg old;
  *old.add_vtep_entries() = kA;
  *old.add_vtep_entries() = kB;
  EXPECT_EQ(Decode(&old), (Records{r_.Del(L2::L2_VTEP, kA), r_.Del(L2::L2_VTEP, kB), r_.Add(L2::L2_VTEP, kB),
                                   r_.Add(L2::L2_VTEP, kC)}));
}

// An UPDATE before a SET: only the UPDATE's delete goes to the front; the SET's deletes follow
// the UPDATE's add at the end. A CLEAR deletes the whole old list at the end.
TEST_F(LogSwitchFibTest, OnlyUpdateAndRemoveDeletesGoToTheFront) {
  AddOps(op_.mutable_ip_entries(), {kUpdate, kSet, kAppend});
  *msg_.add_ip_entries() = Ip(3);
  *msg_.add_ip_entries() = Ip(4);
  db::LogSwitchFibMsg old;
  *old.add_ip_entries() = Ip(1);
  *old.add_ip_entries() = Ip(2);
  AddOps(op_.mutable_mac_entries(), {kClear});
  *old.add_mac_entries() = Mac(0xa);
  EXPECT_EQ(Decode(&old), (Records{r_.Del(L2::L2_VM_IP, Ip(1)), r_.Add(L2::L2_VM_IP, Ip(3)),
                                   r_.Del(L2::L2_VM_IP, Ip(1)), r_.Del(L2::L2_VM_IP, Ip(2)),
                                   r_.Add(L2::L2_VM_IP, Ip(3)), r_.Add(L2::L2_VM_IP, Ip(4)),
                                   r_.Del(L2::L2_VM_MAC, Mac(0xa))}));
}

TEST_F(LogSwitchFibTest, SizeErrorEndsItsOwnListOnly) {
  LogCapture logs;
  AddOps(op_.mutable_vtep_entries(), {kAppend, kAppend, kAppend, kAppend});
  *msg_.add_vtep_entries() = kA;
  *msg_.add_vtep_entries() = kB;
  AddOps(op_.mutable_mac_entries(), {kAppend});
  *msg_.add_mac_entries() = Mac(0xa);
  EXPECT_EQ(Decode(), (Records{r_.Add(L2::L2_VTEP, kA), r_.Add(L2::L2_VTEP, kB), r_.Add(L2::L2_VM_MAC, Mac(0xa))}));
  EXPECT_EQ(logs.Count("Decoder: Logical switch vtep, msg size not match, op msg index 2 monitor update msg: "), 1u);
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00028", "Logical switch vtep, msg size not match"));
}

TEST_F(LogSwitchFibTest, UpdateWithoutOldElementsGivesTheOldSizeError) {
  LogCapture logs;
  AddLabelOps(op_.mutable_vtep_group_labels(), {kSelect, kUpdate});
  msg_.add_vtep_group_labels(1);
  msg_.add_vtep_group_labels(2);
  EXPECT_EQ(Decode(), Records{});
  EXPECT_TRUE(logs.Contains(
      "Decoder: Logical switch vtep_group, old msg size not match, op msg index 1 old msg index 0, monitor update msg: "));
  EXPECT_EQ(logs.Count("size not match"), 1u);  // SELECT is skipped silently
}

TEST_F(LogSwitchFibTest, UpdateDeleteStaysWhenTheNewListIsShort) {
  LogCapture logs;
  AddOps(op_.mutable_mac_entries(), {kUpdate});
  db::LogSwitchFibMsg old;
  *old.add_mac_entries() = Mac(0xa);
  EXPECT_EQ(Decode(&old), (Records{r_.Del(L2::L2_VM_MAC, Mac(0xa))}));
  EXPECT_TRUE(logs.Contains("Decoder: Logical switch mac, msg size not match, op msg index 0 monitor update msg: "));
}

TEST_F(LogSwitchFibTest, ReceiptShowsTheVtepAndLabelListsAndTheGeneratedRecords) {
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  AddOps(op_.mutable_vtep_entries(), {kAppend});
  *msg_.add_vtep_entries() = kA;
  AddLabelOps(op_.mutable_vtep_group_labels(), {kRemove});
  msg_.add_vtep_group_labels(12);
  AddOps(op_.mutable_ip_entries(), {kAppend});
  *msg_.add_ip_entries() = Ip(3);
  const std::string id = "00000000-0007-ab1e-0000-000000000005";
  Decode();
  EXPECT_TRUE(logs.Contains("Decoder: Received LOG_SWITCH_FIB VTEP msg " + id + ": vtep_entries {"));
  EXPECT_TRUE(logs.Contains("Decoder: Received LOG_SWITCH_FIB VTEP OP msg " + id + ": vtep_entries {"));
  EXPECT_FALSE(logs.Contains("VTEP old msg"));  // no old VTEP
  EXPECT_TRUE(logs.Contains("Decoder: Received LOG_SWITCH_FIB VTEP_GROUP_LABEL msg " + id + ": vtep_group_labels: 12"));
  EXPECT_FALSE(logs.Contains("ip_entries"));  // the IP and MAC lists are not shown
  EXPECT_TRUE(logs.Contains("Decoder: generate L2_VTEP UPDATE msg: vtep_ip {"));
  EXPECT_TRUE(logs.Contains("Decoder: generate L2_VTEP_GROUP_LABEL DELETE msg: 12"));
  EXPECT_TRUE(logs.Contains("Decoder: generate L2_VM_IP UPDATE msg: ip {"));
}

TEST_F(LogSwitchFibTest, TableIdOpTextsAndRecordsWithoutSpanContext) {
  ScopedLogLevel level(kLogDebug);
  LogCapture logs;
  op_.mutable_id()->mutable_op()->set_op(db::OpMsg::SET);
  db::LogSwitchFibMsg object;
  db::LogSwitchFibOpMsg op;
  Records out;
  Decoder::DecodeLogSwitchFib(TableUpdate(27, msg_, op_, nullptr, false), object, op, out);
  EXPECT_EQ(out, (Records{CairnDBUpdateMsg(27, test::TableId(5).SerializeAsString(), 1, 0, "")}));
  EXPECT_TRUE(logs.Contains(
      "Decoder: Received SET operation for logical switch ID 00000000-0007-ab1e-0000-000000000005"));
}

TEST(LogSwitchFibSpanTest, SpanIsNamedAfterTheDecoderAndTaggedWithTheId) {
  test::ScopedTracer tracer;
  db::LogSwitchFibMsg msg;
  *msg.mutable_id() = test::TableId(5);
  db::LogSwitchFibMsg object;
  db::LogSwitchFibOpMsg op;
  Records out;
  Decoder::DecodeLogSwitchFib(TableUpdate(27, msg, db::LogSwitchFibOpMsg()), object, op, out);
  const auto spans = tracer->Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "Decoder.DecodeLogSwitchFib");
  EXPECT_EQ(spans[0].level, 2u);
  EXPECT_TRUE(spans[0].ended);
  using Tag = std::pair<std::string, std::string>;
  EXPECT_EQ(spans[0].tags, (std::vector<Tag>{{"ID", "00000000-0007-ab1e-0000-000000000005"}}));
}

class RoutingDomainFibTest : public ::testing::Test {
 protected:
  RoutingDomainFibTest() { *msg_.mutable_id() = test::TableId(8); }

  Records Decode(const db::RoutingDomainFibMsg* old = nullptr) {
    db::RoutingDomainFibMsg object;
    db::RoutingDomainFibOpMsg op;
    Records out;
    Decoder::DecodeRoutingDomainFib(TableUpdate(28, msg_, op_, old), object, op, out);
    return out;
  }

  db::RoutingDomainFibMsg msg_;
  db::RoutingDomainFibOpMsg op_;
  const TableRecords r_{28, test::TableId(8)};
};

TEST_F(RoutingDomainFibTest, NoOpsLogsTheMessagesAndYieldsNothing) {
  LogCapture logs;
  *msg_.add_vtep_entries() = kA;
  EXPECT_EQ(Decode(), Records{});
  EXPECT_TRUE(logs.Contains("Decoder: Received ROUTING_DOMAIN_FIB msg 00000000-0007-ab1e-0000-000000000008: id {"));
  EXPECT_TRUE(logs.Contains("Decoder: Received ROUTING_DOMAIN_FIB OP msg: "));
  EXPECT_FALSE(logs.Contains("old msg"));

  db::RoutingDomainFibMsg withoutId;  // an old body without the id is not shown either
  *withoutId.add_vtep_entries() = kB;
  Decode(&withoutId);
  EXPECT_FALSE(logs.Contains("old msg"));
  Decode(&msg_);
  EXPECT_TRUE(logs.Contains("Decoder: Received ROUTING_DOMAIN_FIB old msg: id {"));
}

TEST_F(RoutingDomainFibTest, ClearGivesOnlyTheObjectDelete) {
  op_.mutable_id()->mutable_op()->set_op(db::OpMsg::CLEAR);
  AddOps(op_.mutable_vtep_entries(), {kAppend});
  *msg_.add_vtep_entries() = kA;
  EXPECT_EQ(Decode(), (Records{r_.Object(2)}));
}

TEST_F(RoutingDomainFibTest, SizeErrorOfTheVtepsLeavesTheLabelsWalked) {
  LogCapture logs;
  AddOps(op_.mutable_vtep_entries(), {kAppend, kAppend});
  *msg_.add_vtep_entries() = kA;
  AddLabelOps(op_.mutable_vtep_group_labels(), {kRemove});
  msg_.add_vtep_group_labels(12);
  EXPECT_EQ(Decode(), (Records{r_.Del(L2::L2_VTEP_GROUP_LABEL, LabelValue(12)), r_.Add(L2::L2_VTEP, kA)}));
  EXPECT_TRUE(logs.Contains("Decoder: Routing domain vtep, msg size not match, op msg index 1 monitor update msg: "));
}

TEST_F(RoutingDomainFibTest, SetOfTheTableAndAnUpdateOfALabel) {
  op_.mutable_id()->mutable_op()->set_op(db::OpMsg::SET);
  AddLabelOps(op_.mutable_vtep_group_labels(), {kUpdate});
  msg_.add_vtep_group_labels(5);
  db::RoutingDomainFibMsg old;
  old.add_vtep_group_labels(4);
  EXPECT_EQ(Decode(&old), (Records{r_.Del(L2::L2_VTEP_GROUP_LABEL, LabelValue(4)), r_.Object(1),
                                   r_.Add(L2::L2_VTEP_GROUP_LABEL, LabelValue(5))}));
}

TEST(OverlayRoutesTest, TheThreeOverlayTypesAreRoutedToTheL2Cache) {
  for (uint32_t type : {27u, 28u, 162u}) {
    const DecoderRoute* row = DecoderRoutes::BuiltIn().Find(type);
    ASSERT_NE(row, nullptr) << type;
    EXPECT_TRUE(row->Built()) << type;
    ASSERT_EQ(row->stages.size(), 1u);
    EXPECT_EQ(row->stages[0].receivers, std::vector<ComponentType>{L2CACHE});
  }
}

}  // namespace
}  // namespace Havlo
