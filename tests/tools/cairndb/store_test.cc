// The object store: transactions, change descriptions and element operations.
#include "tools/cairndb/server/Store.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/cairndb/Framing.h"
#include "platform/cairndb/ObjectRegistry.h"
#include "platform/cairndb/Requests.h"
#include "tests/support/cairndb/TextMessages.h"
#include "tools/cairndb/server/Change.h"

namespace xal::cairndb::server {
namespace {

namespace db = ostrad::xal::cairndb;
using testing::Show;
using testing::Text;
using xal::rpc::AppStatus;

// GoogleTest builds a new fixture for each test, so a test starts with an empty store and shares
// nothing with the others. Transactions go in through Apply, results come back through Get for the
// stored state and through changes for what would be told to a monitor.
class StoreTest : public ::testing::Test {
 protected:
  // Runs all the given requests as one transaction. The change list is emptied first, so after the
  // call it describes this transaction alone and an empty list means that this one changed
  // nothing, whatever earlier ones did.
  xal::rpc::Status Apply(std::vector<db::ModifyRequestMsg> requests) {
    Store::Requests r;
    for (auto& q : requests) *r.Add() = std::move(q);
    changes.clear();
    return store.Apply(r, &changes);
  }
  // Only the key fields of the argument matter: KeyOf reduces it to the table key, so Get with
  // just an id finds the full object. The type must be one the registry knows, because the lookup
  // result is used without a check. An absent object gives nullopt, which lets tests use the
  // result directly as a truth value.
  template <class M>
  std::optional<M> Get(const M& key, uint32_t vdb = 1) {
    const ObjectTypeInfo* t = ObjectRegistry::Instance().Find(ObjectTypeOf(key));
    const std::string* body = store.Find(vdb, t->type, t->KeyOf(key));
    if (body == nullptr) return std::nullopt;
    M m;
    EXPECT_TRUE(m.ParseFromString(*body));
    return m;
  }

  Store store;
  // Holds the changes of the latest transaction only when it went through the Apply helper; a test
  // that calls store.Apply directly has to clear the list itself.
  std::vector<Change> changes;
};

// Two vtep_entries and one mac_entries: the repeated field is there to show that a description has
// one operation for a list put as a whole, not one per element.
const char* kFib = R"(id { hi: 1 lo: 2 }
  vtep_entries { vtep_ip { ipv4: 10 } vtep_label { label: 1 } }
  vtep_entries { vtep_ip { ipv4: 11 } vtep_label { label: 2 } }
  mac_entries { mac { mac: 100 } })";

TEST_F(StoreTest, PutDescribesTheNewObjectFieldByField) {
  ASSERT_TRUE(Apply({PutRequest(Text<db::LogSwitchFibMsg>(kFib))}).ok());
  ASSERT_EQ(changes.size(), 1u);
  const db::MonitorUpdateMsg& u = changes[0].update;
  EXPECT_EQ(u.object_type(), 27u);
  // A put of a new object is described with a SET for each field that is present. The two
  // vtep_entries share a single SET, and fields without a value are not mentioned.
  EXPECT_EQ(Show<db::LogSwitchFibOpMsg>(u.op_body()),
            "op { op: SET } id { op { op: SET } } vtep_entries { op { op: SET } } mac_entries { op { op: SET } }");
  // The comparison is on bytes, so the body in the update has to be the deterministic
  // serialization and not just an equivalent encoding.
  EXPECT_EQ(u.object_body(), SerializeDeterministic(Text<db::LogSwitchFibMsg>(kFib)));
  // Absence of the old body, as opposed to an empty one, is what tells a new object from a
  // replaced one.
  EXPECT_FALSE(u.has_old_object_body());
}

TEST_F(StoreTest, ReplacingPutMarksOnlyChangedFieldsAndIdenticalPutIsNoChange) {
  ASSERT_TRUE(Apply({PutRequest(Text<db::LogSwitchFibMsg>(kFib))}).ok());
  // The same object again must succeed and still yield no change.
  ASSERT_TRUE(Apply({PutRequest(Text<db::LogSwitchFibMsg>(kFib))}).ok());
  EXPECT_TRUE(changes.empty());

  // The new object loses its mac_entries and gains a vtep_group_labels value while id and
  // vtep_entries stay equal. The description therefore has a CLEAR for the lost field, a SET for
  // the gained one and nothing for the two unchanged ones.
  auto next = Text<db::LogSwitchFibMsg>(kFib);
  next.clear_mac_entries();
  next.add_vtep_group_labels(9);
  ASSERT_TRUE(Apply({PutRequest(next)}).ok());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(Show<db::LogSwitchFibOpMsg>(changes[0].update.op_body()),
            "op { op: SET } mac_entries { op { op: CLEAR } } vtep_group_labels { op: SET }");
  EXPECT_EQ(changes[0].update.old_object_body(), SerializeDeterministic(Text<db::LogSwitchFibMsg>(kFib)));
}

TEST_F(StoreTest, DeleteDeliversTheKeyAndTheOldObject) {
  ASSERT_TRUE(Apply({PutRequest(Text<db::LogSwitchFibMsg>(kFib))}).ok());
  // The request carries only the id, which is enough to find the object. The update then has the
  // key as its object body and the full former object as the old body, and its operations clear
  // the fields that the old object held.
  ASSERT_TRUE(Apply({DeleteRequest(Text<db::LogSwitchFibMsg>("id { hi: 1 lo: 2 }"))}).ok());
  ASSERT_EQ(changes.size(), 1u);
  const db::MonitorUpdateMsg& u = changes[0].update;
  EXPECT_EQ(Show<db::LogSwitchFibOpMsg>(u.op_body()),
            "op { op: CLEAR } id { op { op: CLEAR } } vtep_entries { op { op: CLEAR } } mac_entries { op { op: CLEAR } }");
  EXPECT_EQ(Show<db::LogSwitchFibMsg>(u.object_body()), "id { hi: 1 lo: 2 }");
  EXPECT_EQ(u.old_object_body(), SerializeDeterministic(Text<db::LogSwitchFibMsg>(kFib)));
  EXPECT_FALSE(Get(Text<db::LogSwitchFibMsg>("id { hi: 1 lo: 2 }")));
  // Deleting what is not there is no change.
  ASSERT_TRUE(Apply({DeleteRequest(Text<db::LogSwitchFibMsg>("id { hi: 1 lo: 2 }"))}).ok());
  EXPECT_TRUE(changes.empty());
}

// The four puts differ in key, vdb or type, so that a flush reaching too far in either direction
// would show: the "a" in vdb 2 and the TravantStatusMsg "a" share their id with a flushed object
// and must survive.
TEST_F(StoreTest, FlushClearsOneTypeOfOneVdb) {
  store.AddVdb(2);
  ASSERT_TRUE(Apply({PutRequest(Text<db::VifStateMsg>(R"(id: "a")")),
                     PutRequest(Text<db::VifStateMsg>(R"(id: "b")")),
                     PutRequest(Text<db::VifStateMsg>(R"(id: "a")"), {2}),
                     PutRequest(Text<db::TravantStatusMsg>(R"(id: "a" status: 1)"))})
                  .ok());
  ASSERT_TRUE(Apply({FlushRequest(24, {1})}).ok());
  // A flush is reported as one delete per removed object, in key order, and not as a single change
  // for the type.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(Show<db::VifStateMsg>(changes[0].update.object_body()), R"(id: "a")");
  EXPECT_EQ(Show<db::VifStateMsg>(changes[1].update.object_body()), R"(id: "b")");
  // Find without a key asks for the whole table. Once the last object is gone it returns null, so
  // callers must check the pointer and not expect an empty table.
  EXPECT_EQ(store.Find(1, 24), nullptr);
  EXPECT_TRUE(Get(Text<db::VifStateMsg>(R"(id: "a")"), 2));
  EXPECT_TRUE(Get(Text<db::TravantStatusMsg>(R"(id: "a")")));
}

TEST_F(StoreTest, EmptyVdbListMeansVdbOneAndVdbsMustExist) {
  ASSERT_TRUE(Apply({PutRequest(Text<db::VifStateMsg>(R"(id: "a")"), {})}).ok());
  EXPECT_TRUE(Get(Text<db::VifStateMsg>(R"(id: "a")"), 1));
  // Vdb 1 exists but vdb 3 does not. The put must be refused as a whole, so "b" may not turn up in
  // vdb 1 either, although that half of the request was valid.
  auto s = Apply({PutRequest(Text<db::VifStateMsg>(R"(id: "b")"), {1, 3})});
  EXPECT_EQ(s.code, AppStatus::kNotFound);
  EXPECT_NE(s.text.find("unknown vdb 3"), std::string::npos) << s.text;
  EXPECT_FALSE(Get(Text<db::VifStateMsg>(R"(id: "b")"), 1));
}

// Three kinds of bad request are each placed behind a valid delete and a valid put. Both valid
// ones must be undone or never applied: "keep" is still there and "new" is not.
TEST_F(StoreTest, RefusedTransactionLeavesNothingApplied) {
  ASSERT_TRUE(Apply({PutRequest(Text<db::VifStateMsg>(R"(id: "keep")"))}).ok());
  db::ModifyRequestMsg unknownType;
  unknownType.add_modify()->mutable_put_msg()->mutable_object()->set_object_type(9999);
  db::ModifyRequestMsg badBody;
  auto* put = badBody.add_modify()->mutable_put_msg()->mutable_object();
  put->set_object_type(24);
  // Three bytes that all have the varint continuation bit set and no final byte cannot be parsed
  // as a protobuf field tag, so the body is invalid for any message type.
  put->set_object_body("\xff\xff\xff");
  db::ModifyRequestMsg empty;
  // A modify message in which no variant is set, neither put nor anything else.
  empty.add_modify();

  struct Case {
    db::ModifyRequestMsg bad;
    int code;
    const char* text;
  } cases[] = {
      {unknownType, AppStatus::kInvalidArgument, "request 2 modify 0: unknown object type 9999"},
      {badBody, AppStatus::kInvalidArgument, "request 2 modify 0: VIF_STATE: the object is not a valid VifStateMsg"},
      {empty, AppStatus::kInvalidArgument, "request 2 modify 0: a modify message holds none of"},
  };
  for (const auto& c : cases) {
    // The bad request comes third, and the error text counts from zero, hence "request 2 modify 0"
    // in the expected messages. Moving it within the list means changing those texts.
    auto s = Apply({DeleteRequest(Text<db::VifStateMsg>(R"(id: "keep")")),
                    PutRequest(Text<db::VifStateMsg>(R"(id: "new")")), c.bad});
    EXPECT_EQ(s.code, c.code);
    // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
    // message is free to vary.
    EXPECT_EQ(s.text.rfind(c.text, 0), 0u) << s.text;
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(Get(Text<db::VifStateMsg>(R"(id: "keep")")));
    EXPECT_FALSE(Get(Text<db::VifStateMsg>(R"(id: "new")")));
  }
}

// Changes to one key are not merged. The first put has no old object, the second reports status 1
// as the old one and the delete reports status 2, although none of these states was ever visible
// outside the transaction.
TEST_F(StoreTest, ChangesWithinOneTransactionEachSeeThePreviousState) {
  ASSERT_TRUE(Apply({PutRequest(Text<db::TravantStatusMsg>(R"(id: "a" status: 1)")),
                     PutRequest(Text<db::TravantStatusMsg>(R"(id: "a" status: 2)")),
                     DeleteRequest(Text<db::TravantStatusMsg>(R"(id: "a")"))})
                  .ok());
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_FALSE(changes[0].update.has_old_object_body());
  EXPECT_EQ(Show<db::TravantStatusMsg>(changes[1].update.old_object_body()), R"(id: "a" status: 1)");
  EXPECT_EQ(Show<db::TravantStatusMsg>(changes[2].update.old_object_body()), R"(id: "a" status: 2)");
  EXPECT_FALSE(Get(Text<db::TravantStatusMsg>(R"(id: "a")")));
}

TEST_F(StoreTest, KeyIsTheFirstFieldOrTheNamedOnes) {
  // HavloFailoverAckMsg is keyed by its key sub-message (host switch and card).
  ASSERT_TRUE(Apply({PutRequest(Text<db::HavloFailoverAckMsg>(R"(key { host_switch_id: "h" smartnic_id { lo: 1 } } vdb_id: 5)")),
                     PutRequest(Text<db::HavloFailoverAckMsg>(R"(key { host_switch_id: "h" smartnic_id { lo: 2 } } vdb_id: 6)")),
                     PutRequest(Text<db::HavloFailoverAckMsg>(R"(key { host_switch_id: "h" smartnic_id { lo: 1 } } vdb_id: 7)"))})
                  .ok());
  // The first and third put have equal keys (lo 1) and differ only in vdb_id, so the third
  // replaces the first and two objects remain. The vdb_id field is plain content here and does not
  // choose the vdb: all of them are stored in vdb 1.
  EXPECT_EQ(store.Find(1, 236)->size(), 2u);
  EXPECT_EQ(Get(Text<db::HavloFailoverAckMsg>(R"(key { host_switch_id: "h" smartnic_id { lo: 1 } })"))->vdb_id(), 7u);
}

// ---- Patch ----

struct PatchCase {
  // Also becomes the test's name after the suite's name generator has replaced other characters by
  // underscores, so two rows must still differ after that step.
  const char* name;
  // Put in a transaction of its own before the patch, so its change does not mix with the one
  // under test.
  const char* stored;  // LogSwitchStateMsg, or "" for none
  const char* op;      // LogSwitchStateOpMsg
  const char* object;  // LogSwitchStateMsg
  int code;            // expected status
  const char* after;   // stored object afterwards ("" for none)
  // Empty when no change is expected, be it a patch without effect or a refused one. The test
  // stops there, so the two fields below are not looked at in such rows.
  const char* describedOp;
  const char* describedObject;
  const char* describedOld;  // "-" when absent
};

// Operations on a list pair with the elements of the object by position. In the "only effective
// operations" row the stored list is [1]: REMOVE 7 finds nothing, REMOVE 1 empties the list and
// APPEND 2 leaves [2]. The description drops the first operation together with its element, so the
// remaining pairs still line up. In the UPDATE row the old object holds just the key and the
// replaced element, whereas the APPEND, REMOVE, SET and CLEAR rows that report an old object give
// its whole list.
const PatchCase kPatchCases[] = {
    {"append to a new object creates it", "",
     "vtep_entries { op { op: APPEND } }", "id { lo: 5 } vtep_entries { vtep_label { label: 1 } }", 0,
     "id { lo: 5 } vtep_entries { vtep_label { label: 1 } }",
     "op { op: SET } id { op { op: SET } } vtep_entries { op { op: APPEND } }",
     "id { lo: 5 } vtep_entries { vtep_label { label: 1 } }", "-"},
    {"append keeps the others", "id { lo: 5 } vtep_entries { vtep_label { label: 1 } }",
     "vtep_entries { op { op: APPEND } }", "id { lo: 5 } vtep_entries { vtep_label { label: 2 } }", 0,
     "id { lo: 5 } vtep_entries { vtep_label { label: 1 } } vtep_entries { vtep_label { label: 2 } }",
     "op { op: SET } vtep_entries { op { op: APPEND } }",
     "id { lo: 5 } vtep_entries { vtep_label { label: 2 } }",
     "id { lo: 5 } vtep_entries { vtep_label { label: 1 } }"},
    {"insert of a present element is no change", "id { lo: 5 } vtep_entries { vtep_label { label: 1 } }",
     "vtep_entries { op { op: INSERT } }", "id { lo: 5 } vtep_entries { vtep_label { label: 1 } }", 0,
     "id { lo: 5 } vtep_entries { vtep_label { label: 1 } }", "", "", ""},
    {"remove finds the equal element",
     "id { lo: 5 } ip_entries { ip { ipv4: 1 } } ip_entries { ip { ipv4: 2 } } ip_entries { ip { ipv4: 3 } }",
     "ip_entries { op { op: REMOVE } }", "id { lo: 5 } ip_entries { ip { ipv4: 2 } }", 0,
     "id { lo: 5 } ip_entries { ip { ipv4: 1 } } ip_entries { ip { ipv4: 3 } }",
     "op { op: SET } ip_entries { op { op: REMOVE } }", "id { lo: 5 } ip_entries { ip { ipv4: 2 } }",
     "id { lo: 5 } ip_entries { ip { ipv4: 1 } } ip_entries { ip { ipv4: 2 } } ip_entries { ip { ipv4: 3 } }"},
    {"remove of an absent element is no change", "id { lo: 5 } ip_entries { ip { ipv4: 1 } }",
     "ip_entries { op { op: REMOVE } }", "id { lo: 5 } ip_entries { ip { ipv4: 9 } }", 0,
     "id { lo: 5 } ip_entries { ip { ipv4: 1 } }", "", "", ""},
    {"only effective operations are described, aligned with their elements",
     "id { lo: 5 } mac_entries { mac { mac: 1 } }",
     "mac_entries { op { op: REMOVE } } mac_entries { op { op: REMOVE } } mac_entries { op { op: APPEND } }",
     "id { lo: 5 } mac_entries { mac { mac: 7 } } mac_entries { mac { mac: 1 } } mac_entries { mac { mac: 2 } }", 0,
     "id { lo: 5 } mac_entries { mac { mac: 2 } }",
     "op { op: SET } mac_entries { op { op: REMOVE } } mac_entries { op { op: APPEND } }",
     "id { lo: 5 } mac_entries { mac { mac: 1 } } mac_entries { mac { mac: 2 } }",
     "id { lo: 5 } mac_entries { mac { mac: 1 } }"},
    {"update replaces the element with the same key and reports the old one",
     "id { lo: 5 } mac_entries { mac { mac: 1 } vtep_ip { ipv4: 10 } } mac_entries { mac { mac: 2 } vtep_ip { ipv4: 20 } }",
     "mac_entries { op { op: UPDATE } }", "id { lo: 5 } mac_entries { mac { mac: 2 } vtep_ip { ipv4: 21 } }", 0,
     "id { lo: 5 } mac_entries { mac { mac: 1 } vtep_ip { ipv4: 10 } } mac_entries { mac { mac: 2 } vtep_ip { ipv4: 21 } }",
     "op { op: SET } mac_entries { op { op: UPDATE } }",
     "id { lo: 5 } mac_entries { mac { mac: 2 } vtep_ip { ipv4: 21 } }",
     "id { lo: 5 } mac_entries { mac { mac: 2 } vtep_ip { ipv4: 20 } }"},
    {"update without a matching element is refused", "id { lo: 5 } mac_entries { mac { mac: 1 } }",
     "mac_entries { op { op: UPDATE } }", "id { lo: 5 } mac_entries { mac { mac: 3 } }", AppStatus::kNotFound,
     "id { lo: 5 } mac_entries { mac { mac: 1 } }", "", "", ""},
    {"set replaces the list", "id { lo: 5 } mac_entries { mac { mac: 1 } }", "mac_entries { op { op: SET } }",
     "id { lo: 5 } mac_entries { mac { mac: 3 } } mac_entries { mac { mac: 4 } }", 0,
     "id { lo: 5 } mac_entries { mac { mac: 3 } } mac_entries { mac { mac: 4 } }",
     "op { op: SET } mac_entries { op { op: SET } }",
     "id { lo: 5 } mac_entries { mac { mac: 3 } } mac_entries { mac { mac: 4 } }",
     "id { lo: 5 } mac_entries { mac { mac: 1 } }"},
    {"clear empties the list", "id { lo: 5 } mac_entries { mac { mac: 1 } }", "mac_entries { op { op: CLEAR } }",
     "id { lo: 5 }", 0, "id { lo: 5 }", "op { op: SET } mac_entries { op { op: CLEAR } }", "id { lo: 5 }",
     "id { lo: 5 } mac_entries { mac { mac: 1 } }"},
    {"set beside another operation on the same list is refused", "id { lo: 5 }",
     "mac_entries { op { op: SET } } mac_entries { op { op: APPEND } }",
     "id { lo: 5 } mac_entries { mac { mac: 1 } } mac_entries { mac { mac: 2 } }", AppStatus::kInvalidArgument,
     "id { lo: 5 }", "", "", ""},
    {"an element operation needs its element", "id { lo: 5 }",
     "mac_entries { op { op: APPEND } } mac_entries { op { op: APPEND } }",
     "id { lo: 5 } mac_entries { mac { mac: 1 } }", AppStatus::kInvalidArgument, "id { lo: 5 }", "", "", ""},
    {"select is no operation of a patch", "id { lo: 5 }", "mac_entries { op { op: SELECT } }",
     "id { lo: 5 } mac_entries { mac { mac: 1 } }", AppStatus::kInvalidArgument, "id { lo: 5 }", "", "", ""},
    {"an empty operation message is no change and creates nothing", "", "", "id { lo: 5 }", 0, "", "", "", ""},
};

// Takes the store and the helpers from StoreTest and adds the table row as a parameter, so each
// row runs as its own test on an empty store.
class PatchTest : public StoreTest, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PatchTest, AppliesAndDescribes) {
  const PatchCase& c = GetParam();
  // The rows all use an id with lo 5; a row with another id would be looked up under the wrong
  // key.
  const auto key = Text<db::LogSwitchStateMsg>("id { lo: 5 }");
  // An empty string means that the object must not exist, which differs from storing one without
  // content.
  if (*c.stored != '\0') {
    ASSERT_TRUE(Apply({PutRequest(Text<db::LogSwitchStateMsg>(c.stored))}).ok());
  }
  auto s = Apply({PatchRequest(Text<db::LogSwitchStateOpMsg>(c.op), Text<db::LogSwitchStateMsg>(c.object))});
  EXPECT_EQ(s.code, c.code) << s.text;
  const auto after = Get(key);
  if (*c.after == '\0') {
    EXPECT_FALSE(after);
  } else {
    ASSERT_TRUE(after);
    // Serialized bytes are compared, so the order of list elements counts: an append has to land
    // at the end and an update has to keep the element's place.
    EXPECT_EQ(SerializeDeterministic(*after), SerializeDeterministic(Text<db::LogSwitchStateMsg>(c.after)));
  }
  if (*c.describedOp == '\0') {
    EXPECT_TRUE(changes.empty());
    return;
  }
  ASSERT_EQ(changes.size(), 1u);
  const db::MonitorUpdateMsg& u = changes[0].update;
  EXPECT_EQ(Show<db::LogSwitchStateOpMsg>(u.op_body()), c.describedOp);
  EXPECT_EQ(Show<db::LogSwitchStateMsg>(u.object_body()), c.describedObject);
  // The dash means that the field is not set at all. An empty string could not express this, since
  // it would equal the text of an old body that is present but empty.
  if (std::string(c.describedOld) == "-") {
    EXPECT_FALSE(u.has_old_object_body());
  } else {
    EXPECT_EQ(Show<db::LogSwitchStateMsg>(u.old_object_body()), c.describedOld);
  }
}

INSTANTIATE_TEST_SUITE_P(ElementOperations, PatchTest, ::testing::ValuesIn(kPatchCases),
                         [](const auto& info) {
                           std::string n;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names. "append keeps the others" becomes "append_keeps_the_others".
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

TEST_F(StoreTest, PatchOfAWholeTypeIsDescribedAsTheWholeNewObject) {
  ASSERT_TRUE(Apply({PutRequest(Text<db::VifStateMsg>(R"(id: "v" vif_kind: 1 macs { mac: 1 })"))}).ok());
  ASSERT_TRUE(Apply({PatchRequest(Text<db::VifStateOpMsg>("macs { op { op: APPEND } } vif_kind { op: SET }"),
                                  Text<db::VifStateMsg>(R"(id: "v" vif_kind: 3 macs { mac: 2 })"))})
                  .ok());
  ASSERT_EQ(changes.size(), 1u);
  const auto& u = changes[0].update;
  // The request was an APPEND, yet the description says SET for macs and the object body has both
  // macs, 1 and 2. This type is reported as a whole new object, unlike LogSwitchStateMsg in the
  // table above, where the element operations themselves are passed on. The id is unchanged and so
  // gets no operation.
  EXPECT_EQ(Show<db::VifStateOpMsg>(u.op_body()), "op { op: SET } macs { op { op: SET } } vif_kind { op: SET }");
  EXPECT_EQ(Show<db::VifStateMsg>(u.object_body()), R"(id: "v" macs { mac: 1 } macs { mac: 2 } vif_kind: 3)");
  EXPECT_EQ(Show<db::VifStateMsg>(u.old_object_body()), R"(id: "v" macs { mac: 1 } vif_kind: 1)");
}

TEST_F(StoreTest, PatchSetOfASingleFieldNeedsItsValue) {
  // The operation names fixed_hw_mac but the object carries just its id. A SET without a value is
  // an error and is not read as a request to clear the field.
  auto s = Apply({PatchRequest(Text<db::VifStateOpMsg>("fixed_hw_mac { op { op: SET } }"),
                               Text<db::VifStateMsg>(R"(id: "v")"))});
  EXPECT_EQ(s.code, AppStatus::kNotFound);
  EXPECT_NE(s.text.find("SET of field fixed_hw_mac without a value"), std::string::npos) << s.text;
}

TEST_F(StoreTest, PatchNamingAFieldTheObjectLacksIsRefused) {
  // An operation message paired with an object message that has no field of that name.
  ObjectTypeInfo mismatched = *ObjectRegistry::Instance().Find(24);
  // Only a copy of the registry entry is altered, so the shared registry stays intact for other
  // tests. The pairing cannot be reached through the registered type, which is why ApplyPatch is
  // called directly.
  mismatched.object = db::TravantStatusMsg::descriptor();
  const auto op = Text<db::VifStateOpMsg>("macs { op { op: APPEND } }");
  db::TravantStatusMsg target;
  db::MonitorUpdateMsg u;
  // Starts as true so that the last check shows that ApplyPatch itself resets the flag, even when
  // it refuses the patch.
  bool changed = true;
  auto s = ApplyPatch(mismatched, op, target, false, &target, &changed, &u);
  EXPECT_EQ(s.code, AppStatus::kNotFound);
  EXPECT_NE(s.text.find("has no field macs"), std::string::npos) << s.text;
  EXPECT_FALSE(changed);
}

TEST_F(StoreTest, QueryByKeyAndByType) {
  ASSERT_TRUE(Apply({PutRequest(Text<db::VifStateMsg>(R"(id: "b")")), PutRequest(Text<db::VifStateMsg>(R"(id: "a")"))})
                  .ok());
  std::vector<db::TypedObjectMsg> out;
  ASSERT_TRUE(store.Query(1, ObjectRequest(Text<db::VifStateMsg>(R"(id: "b")")), &out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Show<db::VifStateMsg>(out[0].object_body()), R"(id: "b")");
  out.clear();
  // With false as the second argument the request stands for the whole type and not for the empty
  // key of the message. Results come in key order: "a" is first although "b" was put first.
  ASSERT_TRUE(store.Query(1, ObjectRequest(db::VifStateMsg(), false), &out).ok());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Show<db::VifStateMsg>(out[0].object_body()), R"(id: "a")");
  out.clear();
  // Vdb 4 was never added. An unknown vdb gives kNotFound, while an unknown type further down
  // gives kInvalidArgument.
  EXPECT_EQ(store.Query(4, ObjectRequest(db::VifStateMsg(), false), &out).code, AppStatus::kNotFound);
  db::ObjectRequestMsg unknown;
  unknown.set_object_type(9999);
  EXPECT_EQ(store.Query(1, unknown, &out).code, AppStatus::kInvalidArgument);
}

// ---- One transaction's changes to one table ----

// Steps and results in a short form over TRAVANT_STATUS objects: "+a=2" puts a with status 2,
// "-a" deletes a, "*" flushes the type; a change reads "+a=2", "+a=2 was 1" or "-a was 1".
db::ModifyRequestMsg Step(const std::string& step) {
  // Has to come first, because "*" has neither an id nor a number and would make stoul throw
  // below.
  if (step == "*") return FlushRequest(225, {1});
  db::TravantStatusMsg m;
  // For "+a=2" the sign is at 0 and the equals sign at 2, so one character is taken from position
  // 1. For "-a" find returns npos; npos - 1 is still a huge count, which substr cuts to the rest
  // of the string.
  m.set_id(step.substr(1, step.find('=') - 1));
  if (step[0] == '-') return DeleteRequest(m);
  // A put step needs its "=number". Without it find gives npos, npos + 1 wraps to 0 and stoul
  // would be handed the whole step.
  m.set_status(static_cast<uint32_t>(std::stoul(step.substr(step.find('=') + 1))));
  return PutRequest(m);
}

std::string Render(const Change& c) {
  db::TravantStatusOpMsg op;
  db::TravantStatusMsg now;
  db::TravantStatusMsg old;
  op.ParseFromString(c.update.op_body());
  now.ParseFromString(c.update.object_body());
  old.ParseFromString(c.update.old_object_body());
  // The sign comes from the operation on the object as a whole; any value other than CLEAR counts
  // as a put.
  std::string out(op.op().op() == db::OpMsg::CLEAR ? "-" : "+");
  out += now.id();
  // A delete has only the key in its object body, so no "=" part is printed and the result reads
  // "-a was 1".
  if (now.has_status()) out.append("=").append(std::to_string(now.status()));
  if (c.update.has_old_object_body()) out.append(" was ").append(std::to_string(old.status()));
  return out;
}

// The TRAVANT_STATUS objects of vdb 1 in the short form, by key.
std::vector<std::string> Stored(const Store& store) {
  std::vector<std::string> out;
  // A null table means no objects and gives an empty list, which is what rows with nothing left
  // afterwards expect.
  if (const Store::Table* t = store.Find(1, 225)) {
    for (const auto& [key, body] : *t) {
      db::TravantStatusMsg m;
      m.ParseFromString(body);
      out.push_back(std::string(m.id()).append("=").append(std::to_string(m.status())));
    }
  }
  return out;
}

struct TableCase {
  const char* name;
  std::vector<std::string> stored;  // put before, one transaction
  std::vector<std::string> steps;   // the transaction
  std::vector<std::string> after;
  std::vector<std::string> changes;
};

// The changes follow the order of the steps, the objects left follow key order. A flush acts on
// the state reached so far and yields one delete per object then present. In the row that starts
// with b=1 and d=3, the steps before "*" add a and c, replace b and delete d, so the flush removes
// a, b and c with the old values 2, 5 and 2 and does not report d again. A put after a flush or
// delete has no "was" part, even if the value equals the former one.
const TableCase kTableCases[] = {
    {"the last put of a key wins", {"+a=1"}, {"+a=2", "+a=3"}, {"a=3"}, {"+a=2 was 1", "+a=3 was 2"}},
    {"delete then put", {"+a=1"}, {"-a", "+a=4"}, {"a=4"}, {"-a was 1", "+a=4"}},
    {"put then delete of a new key", {}, {"+a=1", "-a"}, {}, {"+a=1", "-a was 1"}},
    {"put then delete of a stored key", {"+a=1", "+b=1"}, {"+a=2", "-a"}, {"b=1"}, {"+a=2 was 1", "-a was 2"}},
    {"an identical put and the delete of a missing key are no change", {"+a=1"}, {"+a=1", "-z"}, {"a=1"}, {}},
    {"after a flush the stored objects are gone", {"+a=1", "+b=2", "+c=3"}, {"*", "+b=2"}, {"b=2"},
     {"-a was 1", "-b was 2", "-c was 3", "+b=2"}},
    {"a flush removes stored and new objects in key order", {"+b=1", "+d=3"}, {"+a=2", "+b=5", "+c=2", "-d", "*"}, {},
     {"+a=2", "+b=5 was 1", "+c=2", "-d was 3", "-a was 2", "-b was 5", "-c was 2"}},
    {"a second flush removes what was put after the first", {"+a=1"}, {"*", "+a=1", "*", "+b=1"}, {"b=1"},
     {"-a was 1", "+a=1", "-a was 1", "+b=1"}},
    {"new keys around and between stored ones", {"+b=1", "+d=1", "+f=1"}, {"+g=1", "+a=1", "+d=2", "+c=1", "+e=1", "-f"},
     {"a=1", "b=1", "c=1", "d=2", "e=1", "g=1"}, {"+g=1", "+a=1", "+d=2 was 1", "+c=1", "+e=1", "-f was 1"}},
};

TEST_F(StoreTest, ChangesOfOneTableWithinATransaction) {
  // Whether changes are described must not alter what is stored, nor the number or order of
  // changes. Both passes therefore run the same rows against the same expectations.
  for (const bool described : {true, false}) {
    for (const auto& c : kTableCases) {
      SCOPED_TRACE(std::string(c.name) + (described ? "" : " (not described)"));
      // The fixture is new per test, not per row, so the store has to be reset here or objects of
      // the previous row would leak into this one.
      store = Store();
      std::vector<db::ModifyRequestMsg> before, tx;
      for (const auto& step : c.stored) before.push_back(Step(step));
      for (const auto& step : c.steps) tx.push_back(Step(step));
      ASSERT_TRUE(Apply(before).ok());
      Store::Requests r;
      for (auto& q : tx) *r.Add() = q;
      changes.clear();
      // Calls the store directly because the helper has no way to pass the last argument, a
      // predicate on two numbers that decides if changes get a description. The numbers are
      // ignored here, so the answer is the same for all tables.
      ASSERT_TRUE(store.Apply(r, &changes, {}, [&](uint32_t, uint32_t) { return described; }).ok());
      EXPECT_EQ(Stored(store), c.after);
      std::vector<std::string> got;
      for (const auto& ch : changes) {
        EXPECT_EQ(ch.vdb, 1u);
        if (!described) {
          // Only the object type: nothing to project for a monitor.
          db::MonitorUpdateMsg bare;
          bare.set_object_type(225);
          EXPECT_EQ(ch.update.SerializeAsString(), bare.SerializeAsString());
          // Without a description the key is all that identifies the changed object, so the keys
          // are compared instead of the rendered text.
          got.push_back(ch.key);
        } else {
          got.push_back(Render(ch));
          // For this type the key equals the leading bytes of the serialized object, since the id
          // is its first field.
          EXPECT_EQ(ch.key, ch.update.object_body().substr(0, ch.key.size()));
        }
      }
      std::vector<std::string> want;
      for (const auto& w : c.changes) {
        db::TravantStatusMsg key;
        // Cuts the id out of the expected text. It ends at "=" in "+a=2 was 1" and at the space in
        // "-a was 1"; both give "a".
        key.set_id(w.substr(1, w.find_first_of("= ") - 1));
        want.push_back(described ? w : ObjectRegistry::Instance().Find(225)->KeyOf(key));
      }
      EXPECT_EQ(got, want);
    }
  }
}

// Thousands of objects in one transaction against a model of the table.
std::string Key(int n) { return std::string("k").append(std::to_string(10000 + n)); }

TEST_F(StoreTest, LargeTransactionEndsAsItsStepsInOrder) {
  // The ids all have the same length, "k" and five digits, so the string order of this map is also
  // the key order of the table and the two can be compared as lists.
  std::map<std::string, uint32_t> model;
  std::vector<db::ModifyRequestMsg> before;
  // Only even numbers are stored beforehand, with status 1. The transaction thus meets both stored
  // and new keys in about equal parts.
  for (int i = 0; i < 3000; i += 2) {
    before.push_back(Step(std::string("+").append(Key(i)).append("=1")));
    model[Key(i)] = 1;
  }
  ASSERT_TRUE(Apply(before).ok());
  std::vector<db::ModifyRequestMsg> tx;
  std::size_t expectChanges = 0;
  for (int i = 0; i < 3000; ++i) {
    // 7 and 3000 have no common factor, so the 3000 steps visit each id exactly once but out of
    // key order: 0, 7, 14 and so on, wrapping to 3 at step 429.
    const std::string id = Key((i * 7) % 3000);
    const uint32_t status = static_cast<uint32_t>(i % 3);
    if (i % 5 == 4) {
      tx.push_back(Step(std::string("-").append(id)));
      // erase returns how many entries it removed. Step 4 deletes id 28, which was stored, and
      // counts 1; step 9 deletes id 63, which never was, and counts 0, as a delete without effect
      // is no change.
      expectChanges += model.erase(id);
    } else {
      tx.push_back(Step(std::string("+").append(id).append("=").append(std::to_string(status))));
      auto [it, added] = model.try_emplace(id, status);
      // A put counts when the key is new or its status differs. Step 10 puts status 1 on id 70,
      // which already has it, and so adds nothing.
      if (added || it->second != status) ++expectChanges;
      it->second = status;
    }
  }
  ASSERT_TRUE(Apply(tx).ok());
  std::vector<std::string> want;
  for (const auto& [id, status] : model) want.push_back(std::string(id).append("=").append(std::to_string(status)));
  EXPECT_EQ(Stored(store), want);
  EXPECT_EQ(changes.size(), expectChanges);

  // A refused large transaction, a flush among its steps, leaves all of it untouched.
  std::vector<db::ModifyRequestMsg> refused{FlushRequest(225, {1})};
  for (int i = 0; i < 3000; ++i) refused.push_back(Step(std::string("+n").append(std::to_string(i)).append("=1")));
  // The unknown type stands last, so a store that applied requests as it went would by now have
  // emptied the table and added 3000 objects.
  refused.push_back(FlushRequest(9999, {1}));
  EXPECT_EQ(Apply(refused).code, AppStatus::kInvalidArgument);
  EXPECT_EQ(Stored(store), want);
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace xal::cairndb::server

namespace xal::cairndb::server {
namespace {

// With a bound on updates, a put or patch whose update (with the old object) would not fit is
// refused whether or not a monitor watches its type, and the store keeps what it held; a new
// object's update, a change within the bound and a delete go through. Bound 0 refuses nothing.
TEST(StoreUpdateBoundTest, APutOrPatchWhoseUpdateCouldNotBeReceivedIsRefused) {
  constexpr std::size_t kBound = 2048;
  // The long id makes up most of the size. An update for a replacement carries it twice, in the
  // new and in the old object, which uses 1600 of the 2048 bytes before any mac is counted.
  const std::string id(800, 'v');
  auto vif = [&](int macs) {
    db::VifStateMsg v;
    v.set_id(id);
    for (int i = 0; i < macs; ++i) v.add_macs()->set_mac(0x0a0000000000ull + static_cast<uint64_t>(i));
    return v;
  };
  db::VifStateOpMsg appendMacs;
  appendMacs.add_macs()->mutable_op()->set_op(db::OpMsg::APPEND);
  db::VifStateMsg grown = vif(0);
  // These macs start from another base than those made by vif, so none of them equals one that is
  // already stored.
  for (int i = 0; i < 60; ++i) grown.add_macs()->set_mac(0x0c0000000000ull + static_cast<uint64_t>(i));
  db::LogSwitchStateMsg sw = Text<db::LogSwitchStateMsg>("id { lo: 5 }");
  db::LogSwitchStateOpMsg appendEntries;
  for (int i = 0; i < 160; ++i) {
    sw.add_mac_entries()->mutable_mac()->set_mac(0x0b0000000000ull + static_cast<uint64_t>(i));
    // One APPEND per entry, since operations and elements pair by position.
    appendEntries.add_mac_entries()->mutable_op()->set_op(db::OpMsg::APPEND);
  }
  db::LogSwitchStateMsg oneEntry = Text<db::LogSwitchStateMsg>("id { lo: 5 } mac_entries { mac { mac: 1 } }");
  db::LogSwitchStateOpMsg appendOne = Text<db::LogSwitchStateOpMsg>("mac_entries { op { op: APPEND } }");

  // Local to this test and unrelated to the function of the same name above, which it hides here.
  struct Step {
    const char* name;
    db::ModifyRequestMsg request;
    // The outcome expected with the bound in force. With bound 0 the flag is ignored and the step
    // must succeed.
    bool fits;
  };
  // The steps run in this order on one store and build on each other. The first puts the object
  // that makes vif(70) too large, although it would fit as a new one; vif(30) then becomes the old
  // object for the patch, and the final delete removes it by its id.
  const Step steps[] = {
      {"a new object within the bound", PutRequest(vif(0)), true},
      {"a new object whose update alone is over", PutRequest([&] {
         db::VifStateMsg v;
         v.set_id(std::string(2100, 'w'));
         return v;
       }()),
       false},
      {"a replacement that fits alone but not with the old object", PutRequest(vif(70)), false},
      {"a replacement within the bound", PutRequest(vif(30)), true},
      {"a patch of a whole type growing past the bound with the old object", PatchRequest(appendMacs, grown), false},
      {"an element patch within the bound", PatchRequest(appendOne, oneEntry), true},
      {"an element patch whose elements are over", PatchRequest(appendEntries, sw), false},
      {"a delete", DeleteRequest(vif(0)), true},
  };
  for (const bool watched : {true, false}) {
    for (const std::size_t bound : {kBound, std::size_t{0}}) {
      // A new store per combination, as the steps refused under the bound do take effect without
      // it and leave different objects behind.
      Store store;
      store.SetMaxUpdateBytes(bound);
      for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name) + (watched ? ", watched" : ", not watched") +
                     (bound != 0 ? "" : ", no bound"));
        // A copy of the stored bytes before the step, to be compared with the state after a
        // refusal. Copies are needed because the table itself may be changed by the call.
        std::map<std::string, std::string> before;
        for (uint32_t type : {24u, 25u})
          if (const Store::Table* t = store.Find(1, type)) before.insert(t->begin(), t->end());
        Store::Requests r;
        *r.Add() = step.request;
        std::vector<Change> changes;
        const auto s = store.Apply(r, &changes, {}, [&](uint32_t, uint32_t) { return watched; });
        std::map<std::string, std::string> after;
        for (uint32_t type : {24u, 25u})
          if (const Store::Table* t = store.Find(1, type)) after.insert(t->begin(), t->end());
        if (step.fits || bound == 0) {
          EXPECT_TRUE(s.ok()) << s.text;
          continue;
        }
        EXPECT_EQ(s.code, AppStatus::kResourceExhausted);
        // Each step is a transaction with a single request, so its index in the error text is 0.
        EXPECT_NE(s.text.find("request 0 modify 0: "), std::string::npos) << s.text;
        EXPECT_NE(s.text.find(" in vdb 1: the change makes an update of "), std::string::npos) << s.text;
        // The number in the text is kBound written out, so the two must be changed together.
        EXPECT_NE(s.text.find(" bytes with the old object, more than the 2048 a client can receive"),
                  std::string::npos)
            << s.text;
        EXPECT_EQ(after, before) << "nothing applied";
        EXPECT_TRUE(changes.empty());
      }
    }
  }
}

}  // namespace
}  // namespace xal::cairndb::server
