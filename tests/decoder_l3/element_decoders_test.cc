// The routing-table and ARP-table decoders: field operations become records that append or
// remove one value, next hops are validated for the L3 cache and passed on as sent to the
// fan-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "link/MessageLogText.h"
#include "cairndb/decoder/Decoder.h"
#include "link/PBMsgToString.h"
#include "tests/decoder_l3/DecoderCases.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using Records = UpdateRecordList;
using Update = db::MonitorUpdateMsg;

// Feeds the FIB and ARP table decoders an old object, a new object and an op message, then
// compares the emitted records with short texts such as "+402 A". The tests are tables of cases:
// each builds its messages from letters, digits or flags, runs the decoder once and has ValueNames
// turn the records into those texts. For routes, two record lists are compared, one with next hops
// as sent and one with validated, normalised next hops. The same runs check the log, where a
// failing operation must leave its error code and the text of the update.
constexpr uint32_t kSet = 7, kClear = 8, kInsert = 9, kAppend = 10, kRemove = 11, kUpdate = 12, kSelect = 1;

// Names of values, so that a record list reads as {"+400 R2", "-402 A", ...}: '+' append,
// '-' remove, then the property and the value's name.
class ValueNames {
 public:
  // Values are looked up by their serialised bytes, so two values with the same bytes share one
  // name, and the name added last wins.
  void Add(const std::string& name, const google::protobuf::Message& value) {
    names_[value.SerializeAsString()] = name;
  }
  // Checks what all records of one call have in common, then renders the rest as text. An append
  // of property 402 with the value named A becomes "+402 A". An operation that is neither append
  // nor remove shows as "?", and an unnamed value shows as hexadecimal, so a mismatch stays
  // readable.
  std::vector<std::string> Describe(const Records& records, uint32_t objectType, const std::string& id) const {
    std::vector<std::string> out;
    for (const CairnDBUpdateMsg& r : records) {
      EXPECT_EQ(r.objectType, objectType);
      EXPECT_EQ(r.objectId, id);
      // Callers send updates with a span context, so this proves that these decoders do not copy
      // it into their records.
      EXPECT_TRUE(r.spanContext.empty());
      EXPECT_TRUE(r.tenantContext.empty());
      const auto it = names_.find(r.propertyValue);
      const std::string op = r.operation == OPERATION_APPEND ? "+" : r.operation == OPERATION_REMOVE ? "-" : "?";
      out.push_back(op + std::to_string(r.propertyType) + " " +
                    (it == names_.end() ? Hex(r.propertyValue) : it->second));
    }
    return out;
  }

 private:
  std::map<std::string, std::string> names_;
};

db::IpAddressMsg Ipv4(uint32_t address) {
  db::IpAddressMsg ip;
  ip.set_ipv4(address);
  return ip;
}

// Next hops: A usable by its IP address (with the attributes normalisation clears), B by a
// blackhole flag that is present but false, C by its static route type alone; D is unusable;
// E is a plain IP next hop. X' names the normalised form of X.
struct Hops {
  db::FibNextHopMsg a, b, c, d, e;
  ValueNames names;

  Hops() {
    *a.mutable_ip() = Ipv4(0x0a000001);
    a.set_route_type(2);
    a.set_admin_distance(5);
    a.set_metric(9);
    // Presence is what counts: a flag set to false is still serialised, unlike one never set, and
    // makes the next hop usable.
    b.set_blackhole(false);
    b.set_route_type(1);
    b.set_metric(3);
    c.set_route_type(1);
    *c.mutable_egress_interface() = Id(7);
    *d.mutable_egress_interface() = Id(8);
    // Route type 3 does not make a next hop usable, and neither does the interface. The interface
    // differs from C's so that the two stay distinct once their route types are cleared.
    d.set_route_type(3);
    *e.mutable_ip() = Ipv4(0x0a000005);
    for (auto [name, hop] : {std::pair{"A", &a}, {"B", &b}, {"C", &c}, {"D", &d}, {"E", &e}}) {
      names.Add(name, *hop);
      // Repeats the decoder's normalisation on a copy, so that the expected value does not come
      // from the code under test.
      db::FibNextHopMsg normalised = *hop;
      normalised.clear_route_type();
      normalised.clear_admin_distance();
      normalised.clear_metric();
      // E has nothing to clear, so its normalised bytes equal the original. Adding them would
      // rename E to E' and break every case that expects "E".
      if (normalised.SerializeAsString() != hop->SerializeAsString()) names.Add(std::string(name) + "'", normalised);
    }
  }
  // Any letter other than A to D gives E, so a mistyped letter in a case is not reported.
  const db::FibNextHopMsg& ByName(char name) const {
    switch (name) {
      case 'A':
        return a;
      case 'B':
        return b;
      case 'C':
        return c;
      case 'D':
        return d;
      default:
        return e;
    }
  }
};

// Holds everything one DecodeFib call fills in: out takes the validated next hops, demux takes
// them as sent, and msg is the parsed route, which the decoder also modifies.
struct FibResult {
  Records out;
  Records demux;
  db::FibMsg msg;
  db::FibOpMsg op;
};

// A null old leaves the old body out of the update, while an old route without next hops still
// sends one. The decoder's error cases depend on that difference being expressible.
FibResult RunFib(const db::FibMsg& sent, const db::FibOpMsg& op, const db::FibMsg* old, bool withSpanContext = false) {
  const std::string oldBody = old ? old->SerializeAsString() : std::string();
  // The update parts hold only a pointer to oldBody, so the string has to live until MakeUpdate
  // has copied it.
  const Update update =
      MakeUpdate({49, sent.SerializeAsString(), op.SerializeAsString(), old ? &oldBody : nullptr, withSpanContext});
  FibResult r;
  Decoder::DecodeFib(update, r.msg, r.op, r.out, r.demux);
  return r;
}

// Gives the update text that ends an error line. It must get the same three messages as the RunFib
// call it is compared with.
std::string MonitorText(const db::FibMsg& sent, const db::FibOpMsg& op, const db::FibMsg* old) {
  const std::string oldBody = old ? old->SerializeAsString() : std::string();
  return MessageLogText(MakeUpdate({49, sent.SerializeAsString(), op.SerializeAsString(), old ? &oldBody : nullptr}));
}

// The position of an operation in the op message selects the next hop of the new route, while SET
// and CLEAR act on the whole lists and end the walk. UPDATE removes an old next hop and then
// appends a new one. The first operation without a matching next hop logs an error and ends the
// walk, but records already emitted stay.
TEST(FibDecoderTest, NextHopOperationsWalkTheOldAndNewRoutes) {
  struct Case {
    const char* name;
    // Each letter is one next hop, in list order, so "AB" puts A at index 0 and B at index 1.
    std::string oldHops, newHops;  // next hops by letter
    std::vector<uint32_t> ops;
    // Both lists show the same operations. They differ where a next hop is normalised, A against
    // A', or is unusable and so missing from out.
    std::vector<std::string> demux, out;
    std::string error;  // the text after "Decoder: FIB next hop, ", up to the update's text
    // Tells an update with no old body apart from one whose old route has no next hops.
    bool noOldBody = false;
  };
  // Skipped operations still use up their index: with SELECT, APPEND and new hops "AB", the append
  // is at index 1 and emits B. For old "AB", new "C" and two updates, index 0 gives -A and +C.
  // Index 1 removes B and then finds no new hop, so the error names index 1, the removal stays and
  // the following append is not run.
  const std::vector<Case> cases = {
      {"appends", "", "AB", {kAppend, kAppend}, {"+402 A", "+402 B"}, {"+402 A'", "+402 B'"}, ""},
      {"insert appends", "", "E", {kInsert}, {"+402 E"}, {"+402 E"}, ""},
      {"append beyond the new list ends the walk",
       "",
       "AB",
       {kAppend, kAppend, kAppend, kAppend},
       {"+402 A", "+402 B"},
       {"+402 A'", "+402 B'"},
       "msg size not match, op msg index 2 monitor update msg: "},
      {"set replaces all and ends the walk",
       "AB",
       "CE",
       {kSet, kAppend, kClear},
       {"-402 A", "-402 B", "+402 C", "+402 E"},
       {"-402 A'", "-402 B'", "+402 C'", "+402 E"},
       ""},
      {"clear removes the old ones", "AD", "", {kClear, kAppend}, {"-402 A", "-402 D"}, {"-402 A'"}, ""},
      {"updates pair old and new",
       "AB",
       "CE",
       {kUpdate, kUpdate},
       {"-402 A", "+402 C", "-402 B", "+402 E"},
       {"-402 A'", "+402 C'", "-402 B'", "+402 E"},
       ""},
      {"update after the old ones are used up",
       "AB",
       "CED",
       {kUpdate, kUpdate, kUpdate, kAppend},
       {"-402 A", "+402 C", "-402 B", "+402 E"},
       {"-402 A'", "+402 C'", "-402 B'", "+402 E"},
       "old msg size not match, op msg index 2 old msg index 2, monitor update msg: "},
      {"update beyond the new list keeps its removal",
       "AB",
       "C",
       {kUpdate, kUpdate, kAppend},
       {"-402 A", "+402 C", "-402 B"},
       {"-402 A'", "+402 C'", "-402 B'"},
       "msg size not match, op msg index 1 monitor update msg: "},
      {"remove takes the new route's next hop", "A", "E", {kRemove}, {"-402 E"}, {"-402 E"}, ""},
      {"other operations are skipped", "", "AB", {kSelect, kAppend, 0}, {"+402 B"}, {"+402 B'"}, ""},
      {"unusable next hops reach the fan-out only",
       "",
       "DA",
       {kAppend, kAppend},
       {"+402 D", "+402 A"},
       {"+402 A'"},
       ""},
      {"no old body: update has no old next hop",
       "",
       "A",
       {kUpdate},
       {},
       {},
       "old msg size not match, op msg index 0 old msg index 0, monitor update msg: ",
       true},
  };
  const Hops hops;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::FibMsg sent, old;
    *sent.mutable_id() = Id(1);
    *old.mutable_id() = Id(2);  // records carry the new route's id
    for (char h : c.newHops) *sent.add_next_hops() = hops.ByName(h);
    for (char h : c.oldHops) *old.add_next_hops() = hops.ByName(h);
    db::FibOpMsg op;
    for (uint32_t o : c.ops) op.add_next_hops()->mutable_op()->set_op(db::OpMsg::Type(o));
    LogCapture logs;
    // The line about an unusable next hop is written at debug level, and it is counted below.
    ScopedLogLevel debug(5);
    // A null pointer here drops the old body altogether, where an empty oldHops would still send
    // one.
    const db::FibMsg* oldArg = c.noOldBody ? nullptr : &old;
    const FibResult r = RunFib(sent, op, oldArg, true);
    // The expected id is the new route's, so a record built with the old route's id 2 fails inside
    // Describe.
    EXPECT_EQ(hops.names.Describe(r.demux, 49, IdBytes(1)), c.demux);
    EXPECT_EQ(hops.names.Describe(r.out, 49, IdBytes(1)), c.out);
    if (c.error.empty()) {
      // Ending the walk after SET or CLEAR is normal and must not be logged as an error, even when
      // operations are left over.
      EXPECT_FALSE(logs.HasTag("errorCode:LCP00028"));
    } else {
      const std::string text = "Decoder: FIB next hop, " + c.error + MonitorText(sent, op, oldArg);
      EXPECT_TRUE(logs.HasTag("errorCode:LCP00028", text));
      // One error at most: the walk stops at the first failure instead of reporting each remaining
      // operation.
      EXPECT_EQ(logs.Count("Decoder: FIB next hop, "), 1u);
    }
    // One debug line per emitted unusable next hop.
    const size_t unusable =
        std::count(c.demux.begin(), c.demux.end(), "+402 D") + std::count(c.demux.begin(), c.demux.end(), "-402 D");
    // Only next hops the walk reaches are validated and logged. Clearing "AD" logs D once, but in
    // the case with new hops "CED" the third update fails for lack of an old next hop, so D is not
    // logged.
    EXPECT_EQ(logs.Count("Decoder: Fib next hop msg has no IP/blackhole/static route: " + MessageLogText(hops.d)),
              unusable);
  }
}

// The decoder normalises next hops inside the parsed route itself, so code that reads the message
// afterwards sees the cleared attributes.
TEST(FibDecoderTest, TheRouteMessageKeepsEachEmittedUsableNextHopNormalised) {
  const Hops hops;
  db::FibMsg sent;
  // The unusable D sits between usable next hops to show that it is neither dropped nor shifts the
  // ones after it.
  for (const auto* hop : {&hops.a, &hops.d, &hops.b, &hops.c}) *sent.add_next_hops() = *hop;
  db::FibOpMsg op;
  // Three appends for four next hops leave C at index 3 untouched.
  for (uint32_t o : {kAppend, kAppend, kAppend}) op.add_next_hops()->mutable_op()->set_op(db::OpMsg::Type(o));
  const FibResult r = RunFib(sent, op, nullptr);
  ASSERT_EQ(r.msg.next_hops_size(), 4);
  // A and B were emitted and are usable; D is unusable; C was not emitted.
  EXPECT_EQ(r.msg.next_hops(0).ShortDebugString(), "ip { ipv4: 167772161 }");
  // A failed validation must leave the next hop as it was, so D still has its route type.
  EXPECT_EQ(r.msg.next_hops(1).SerializeAsString(), hops.d.SerializeAsString());
  EXPECT_EQ(r.msg.next_hops(2).ShortDebugString(), "blackhole: false");
  // C is usable, but it keeps its route type because no operation reached it.
  EXPECT_EQ(r.msg.next_hops(3).SerializeAsString(), hops.c.SerializeAsString());
}

// Validation changes the next hop in place and is not repeatable for every input: one that is
// usable by its static route type alone loses that type, and would then match the "interface only"
// or "nothing" case, which fails.
TEST(FibDecoderTest, ValidationKeepsAddressInterfaceAndBlackholeAndClearsTheRest) {
  struct Case {
    const char* name;
    std::function<void(db::FibNextHopMsg&)> build;
    bool usable;
    // Used for usable next hops only. For the others the test expects the bytes from before the
    // call.
    std::string normalisedHex;  // the serialised next hop after a successful validation
  };
  // In the first case the varint 81 80 80 50 is 1 + 80 * 2^21 = 167772161, the address 0x0a000001.
  // In the blackhole case 18 is the tag of field 3 and 00 is the value false, which is written
  // because the field is present. The static route case ends up empty because its only field is
  // cleared.
  const std::vector<Case> cases = {
      // ip { ipv4 0x0a000001 } egress_interface { lo 7 }: field 1 (len 5), field 2 (len 18).
      {"address with attributes",
       [](db::FibNextHopMsg& h) {
         *h.mutable_ip() = Ipv4(0x0a000001);
         *h.mutable_egress_interface() = Id(7);
         h.set_route_type(4);
         h.set_admin_distance(1);
         h.set_metric(2);
       },
       true,
       "0a050881808050"
       "1212"
       "090000000000000000"
       "110700000000000000"},
      {"blackhole present but false", [](db::FibNextHopMsg& h) { h.set_blackhole(false); }, true, "1800"},
      {"static route type alone", [](db::FibNextHopMsg& h) { h.set_route_type(1); }, true, ""},
      {"other route type", [](db::FibNextHopMsg& h) { h.set_route_type(2); }, false, ""},
      {"interface only", [](db::FibNextHopMsg& h) { *h.mutable_egress_interface() = Id(7); }, false, ""},
      {"nothing", [](db::FibNextHopMsg&) {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::FibNextHopMsg hop;
    c.build(hop);
    // The bytes are taken first because validation may modify the next hop.
    const std::string before = hop.SerializeAsString();
    LogCapture logs;
    ScopedLogLevel debug(5);
    EXPECT_EQ(Decoder::ValidateFibNextHop(hop), c.usable);
    EXPECT_EQ(Hex(hop.SerializeAsString()), c.usable ? c.normalisedHex : Hex(before));
    // The debug line is the only trace of a rejected next hop, and an accepted one must not
    // produce it.
    EXPECT_EQ(logs.Contains("Decoder: Fib next hop msg has no IP/blackhole/static route: "), !c.usable);
    if (c.usable) {
      EXPECT_FALSE(hop.has_route_type());
      EXPECT_FALSE(hop.has_admin_distance());
      EXPECT_FALSE(hop.has_metric());
    }
  }
}

// The removal has to come before the append so that a reader holding one value per field drops the
// old one first. SET needs a new value and CLEAR an old one. A SET without an old value is fine
// and simply removes nothing.
TEST(FibDecoderTest, SingleValuedFieldsRemoveTheOldValueBeforeTheyAppendTheNewOne) {
  enum Field { kRouter, kPrefix, kScope };
  struct Case {
    const char* name;
    Field field;
    uint32_t dbOperation;
    // Whether the old and the new route have the field at all, independent of the operation, so
    // that contradictory updates can be built.
    bool oldHas, newHas;
    std::vector<std::string> records;
    const char* error;  // null: none
  };
  // A router that moves gives "-400 old" and then "+400 new". A prefix SET without a value emits
  // "-401 old" before it fails, and that removal is kept. A router CLEAR without an old value is
  // an error even though the new route has one. An element operation such as APPEND on a field
  // emits nothing and logs no error.
  const std::vector<Case> cases = {
      {"router moves", kRouter, kSet, true, true, {"-400 old", "+400 new"}, nullptr},
      {"first prefix", kPrefix, kSet, false, true, {"+401 new"}, nullptr},
      {"scope cleared", kScope, kClear, true, false, {"-407 old"}, nullptr},
      {"scope cleared without an old one",
       kScope,
       kClear,
       false,
       false,
       {},
       "Decoder: FIB route scope, clear has no old value, monitor update msg: "},
      {"router cleared without an old one",
       kRouter,
       kClear,
       false,
       true,
       {},
       "Decoder: FIB router ID, clear has no old value, monitor update msg: "},
      {"prefix set without a value keeps the removal",
       kPrefix,
       kSet,
       true,
       false,
       {"-401 old"},
       "Decoder: FIB prefix, set has no value, monitor update msg: "},
      {"router set without a value",
       kRouter,
       kSet,
       false,
       false,
       {},
       "Decoder: FIB router ID, set has no value, monitor update msg: "},
      {"scope set", kScope, kSet, true, true, {"-407 old", "+407 new"}, nullptr},
      {"element operation on a field", kRouter, kAppend, true, true, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::FibMsg sent, old;
    *sent.mutable_id() = Id(1);
    db::FibOpMsg op;
    ValueNames names;
    // Points into op, at the header of the field chosen below, so the operation is set in one
    // place after the switch.
    db::OpMsg* fieldOp = nullptr;
    switch (c.field) {
      case kRouter:
        if (c.oldHas) *old.mutable_router_id() = Id(10);
        if (c.newHas) *sent.mutable_router_id() = Id(11);
        // Both names are added whether or not the values are present, so an unexpected record
        // still prints as "old" or "new".
        names.Add("old", Id(10));
        names.Add("new", Id(11));
        fieldOp = op.mutable_router_id()->mutable_op();
        break;
      case kPrefix: {
        db::IpPrefixMsg p1, p2;
        p1.set_ipv4(0x0a000000);
        p1.set_prefix_length(8);
        p2.set_ipv4(0x0b000000);
        p2.set_prefix_length(8);
        if (c.oldHas) *old.mutable_prefix() = p1;
        if (c.newHas) *sent.mutable_prefix() = p2;
        names.Add("old", p1);
        names.Add("new", p2);
        fieldOp = op.mutable_prefix()->mutable_op();
        break;
      }
      case kScope: {
        db::RouteScopeMsg s1, s2;
        s1.set_scope(1);
        s2.set_scope(2);
        if (c.oldHas) *old.mutable_route_scope() = s1;
        if (c.newHas) *sent.mutable_route_scope() = s2;
        names.Add("old", s1);
        names.Add("new", s2);
        fieldOp = op.mutable_route_scope()->mutable_op();
        break;
      }
    }
    fieldOp->set_op(db::OpMsg::Type(c.dbOperation));
    LogCapture logs;
    const FibResult r = RunFib(sent, op, &old, true);
    EXPECT_EQ(names.Describe(r.out, 49, IdBytes(1)), c.records);
    // These fields are neither validated nor normalised, so both lists must be identical.
    EXPECT_EQ(r.demux, r.out);
    if (c.error != nullptr) {
      EXPECT_TRUE(logs.HasTag("errorCode:LCP00028", std::string(c.error) + MonitorText(sent, op, &old)));
    } else {
      EXPECT_FALSE(logs.HasTag("errorCode:LCP00028"));
    }
  }
}

// Records come out in the decoder's fixed field order: prefix 401, route scope 407, then next hops
// 402. The order is not numeric, so code that relies on it should not sort by property.
TEST(FibDecoderTest, FieldsComeInOrderAndOnlyWhenTheOpMessageTouchesThem) {
  const Hops hops;
  db::FibMsg sent, old;
  *sent.mutable_router_id() = Id(11);
  *old.mutable_router_id() = Id(10);
  // The old route has neither a prefix nor a scope, so each SET yields a single append and no
  // removal.
  sent.mutable_prefix()->set_prefix_length(16);
  sent.mutable_route_scope()->set_scope(2);
  *sent.add_next_hops() = hops.e;
  db::FibOpMsg op;
  op.mutable_route_scope()->mutable_op()->set_op(db::OpMsg::SET);
  op.mutable_prefix()->mutable_op()->set_op(db::OpMsg::SET);
  op.add_next_hops()->mutable_op()->set_op(db::OpMsg::APPEND);
  // Were this CLEAR obeyed, the appends expected below would not appear.
  op.mutable_op()->set_op(db::OpMsg::CLEAR);  // the object operation is not read
  LogCapture logs;
  const FibResult r = RunFib(sent, op, &old);
  std::vector<uint32_t> properties;
  for (const auto& record : r.out) properties.push_back(record.propertyType);
  // The router id changed but the op message does not name it.
  EXPECT_EQ(properties, (std::vector<uint32_t>{401, 407, 402}));
  EXPECT_TRUE(logs.Contains("Decoder: Received FIB msg: " + PBMsgToString(sent, 2, 0) +
                            ", op msg: " + PBMsgToString(op, 2, 0) + ", old msg: " + PBMsgToString(old, 2, 0)));
  // The receipt is the only line at the default level, which also rules out an error.
  EXPECT_EQ(logs.Lines().size(), 1u);
}

struct ArpResult {
  Records out;
  db::ArpTableConfigMsg msg;
};

// Both parts are set from plain numbers, so entries that differ in address and hardware address
// serialise to different bytes and can be named apart.
db::ArpEntryMsg Entry(uint32_t ip, uint64_t mac) {
  db::ArpEntryMsg entry;
  *entry.mutable_ip() = Ipv4(ip);
  entry.mutable_mac()->set_mac(mac);
  return entry;
}

// The router port behaves like a single-valued route field and the entries like next hops, but
// there is one record list and no normalisation. The port's records come before those of the
// entries.
TEST(ArpTableDecoderTest, RouterPortAndEntryOperationsBecomeAppendsAndRemovals) {
  struct Case {
    const char* name;
    // The number doubles as the low half of the port's id, so 1 is named P1 and 2 is named P2.
    int oldPort, newPort;  // 0: absent
    uint32_t portOp;       // 0: the op message does not touch it
    // Each digit is one entry, in table order: "12" is a table with E1 at index 0 and E2 at index
    // 1.
    std::string oldEntries, newEntries;
    std::vector<uint32_t> entryOps;
    std::vector<std::string> records;
    std::string error;
    bool noOldBody = false;
  };
  // A REMOVE at index 0 with old "1" and new "2" removes E2, as the index selects from the new
  // table. With old "1", new "23" and two updates, the first gives -E1 and +E2, while the second
  // finds no old entry and fails, so E3 is not appended. In the last case the port CLEAR fails,
  // yet the entries are still decoded: an error on the port does not stop them.
  const std::vector<Case> cases = {
      {"port moves", 1, 2, kSet, "", "", {}, {"-403 P1", "+403 P2"}, ""},
      {"port cleared without an old one",
       0,
       2,
       kClear,
       "",
       "",
       {},
       {},
       "Decoder: ARP_TABLE_CONFIG router port ID, clear has no old value, monitor update msg: "},
      {"port set without a value",
       1,
       0,
       kSet,
       "",
       "",
       {},
       {"-403 P1"},
       "Decoder: ARP_TABLE_CONFIG router port ID, set has no value, monitor update msg: "},
      {"entries replaced, later ops ignored",
       0,
       0,
       0,
       "12",
       "3",
       {kSet, kAppend},
       {"-404 E1", "-404 E2", "+404 E3"},
       ""},
      {"port first, then entries", 1, 1, kSet, "", "3", {kAppend}, {"-403 P1", "+403 P1", "+404 E3"}, ""},
      {"remove at 0 takes the new table's entry", 0, 0, 0, "1", "2", {kRemove}, {"-404 E2"}, ""},
      {"append beyond the new table",
       0,
       0,
       0,
       "",
       "1",
       {kAppend, kAppend, kAppend},
       {"+404 E1"},
       "Decoder: ARP_TABLE_CONFIG entry, msg size not match, op msg index 1 monitor update msg: "},
      {"updates used up",
       0,
       0,
       0,
       "1",
       "23",
       {kUpdate, kUpdate},
       {"-404 E1", "+404 E2"},
       "Decoder: ARP_TABLE_CONFIG entry, old msg size not match, op msg index 1 old msg index 1, monitor update msg: "},
      {"clear", 0, 0, 0, "12", "", {kClear}, {"-404 E1", "-404 E2"}, ""},
      {"no old body: set removes nothing, port clear fails",
       0,
       1,
       kClear,
       "",
       "1",
       {kSet},
       {"+404 E1"},
       "Decoder: ARP_TABLE_CONFIG router port ID, clear has no old value, monitor update msg: ",
       true},
  };
  // Looked up with at(), so a digit without an entry throws instead of silently adding an empty
  // one.
  const std::map<char, db::ArpEntryMsg> entries = {
      {'1', Entry(0x0a000001, 0x1)}, {'2', Entry(0x0a000002, 0x2)}, {'3', Entry(0x0a000003, 0x3)}};
  ValueNames names;
  names.Add("P1", Id(1));
  names.Add("P2", Id(2));
  for (const auto& [digit, entry] : entries) names.Add(std::string("E") + digit, entry);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::ArpTableConfigMsg sent, old;
    *sent.mutable_id() = Id(40);
    *old.mutable_id() = Id(41);
    if (c.oldPort) *old.mutable_router_port_id() = Id(c.oldPort);
    if (c.newPort) *sent.mutable_router_port_id() = Id(c.newPort);
    for (char e : c.oldEntries) *old.add_entries() = entries.at(e);
    for (char e : c.newEntries) *sent.add_entries() = entries.at(e);
    db::ArpTableConfigOpMsg op;
    // With portOp 0 the field stays out of the op message, and the port must then yield no record.
    if (c.portOp) op.mutable_router_port_id()->mutable_op()->set_op(db::OpMsg::Type(c.portOp));
    for (uint32_t o : c.entryOps) op.add_entries()->mutable_op()->set_op(db::OpMsg::Type(o));
    const std::string oldBody = old.SerializeAsString();
    // The span context is always sent, and Describe checks that no record contains it.
    const Update update =
        MakeUpdate({82, sent.SerializeAsString(), op.SerializeAsString(), c.noOldBody ? nullptr : &oldBody, true});
    LogCapture logs;
    db::ArpTableConfigMsg msg;
    db::ArpTableConfigOpMsg opMsg;
    Records out;
    Decoder::DecodeArpTableConfig(update, msg, opMsg, out);
    // Id 40 belongs to the new table and 41 to the old one, so removals of old entries must also
    // carry the new table's id.
    EXPECT_EQ(names.Describe(out, 82, IdBytes(40)), c.records);
    // Unlike the route decoder, this one leaves the parsed message exactly as sent.
    EXPECT_EQ(msg.SerializeAsString(), sent.SerializeAsString());
    EXPECT_EQ(opMsg.SerializeAsString(), op.SerializeAsString());
    if (c.error.empty()) {
      EXPECT_FALSE(logs.HasTag("errorCode:LCP00028"));
    } else {
      EXPECT_TRUE(logs.HasTag("errorCode:LCP00028", c.error + MessageLogText(update)));
    }
    // A missing old body is logged as an empty table, not left out of the receipt.
    EXPECT_TRUE(logs.Contains("Decoder: Received ARP_TABLE_CONFIG msg: " + PBMsgToString(sent, 2, 0) +
                              ", op msg: " + MessageLogText(op) +
                              ", old msg: " + PBMsgToString(c.noOldBody ? db::ArpTableConfigMsg() : old, 2, 0)));
  }
}

}  // namespace
}  // namespace Havlo
