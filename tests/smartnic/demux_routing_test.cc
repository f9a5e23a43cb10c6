// The demultiplexer's handlers of routing objects: routers and router ports, router FIBs and ARP
// tables (whole and by property), multicast static routes and the objects that routers and
// router ports reference.
#include <gtest/gtest.h>

#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/cairndb/TextMessages.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using xal::cairndb::testing::Text;

// Extra fields come as protobuf text. With nullopt the router id stays unset, which gives the bare
// message that accompanies property records.
db::FibMsg Fib(uint64_t id, std::optional<uint64_t> router, const std::string& more = {}) {
  auto m = Text<db::FibMsg>("id { lo: " + std::to_string(id) + " } " + more);
  if (router) *m.mutable_router_id() = Uuid(*router);
  return m;
}
db::ArpTableConfigMsg Arp(uint64_t id, std::optional<uint64_t> port, const std::string& more = {}) {
  auto m = Text<db::ArpTableConfigMsg>("id { lo: " + std::to_string(id) + " } " + more);
  if (port) *m.mutable_router_port_id() = Uuid(*port);
  return m;
}
db::MulticastStaticRouteMsg StaticRoute(uint64_t id, std::optional<uint64_t> router) {
  db::MulticastStaticRouteMsg m;
  *m.mutable_id() = Uuid(id);
  if (router) *m.mutable_log_router_id() = Uuid(*router);
  return m;
}
// The ids are assigned after the text is parsed, so the arguments win over an id given in the
// text.
db::LogRouterConfigMsg RouterWith(uint64_t id, uint64_t domain, const std::string& more) {
  auto m = Text<db::LogRouterConfigMsg>(more);
  *m.mutable_id() = Uuid(id);
  *m.mutable_routing_domain_id() = Uuid(domain);
  return m;
}
db::LogRouterPortConfigMsg RouterPortWith(uint64_t id, uint64_t router, const std::string& more) {
  auto m = Text<db::LogRouterPortConfigMsg>(more);
  *m.mutable_id() = Uuid(id);
  *m.mutable_log_router_id() = Uuid(router);
  return m;
}
// Message-typed properties travel as serialized bytes, whereas the router id properties below
// carry a plain Key().
std::string NextHop(uint32_t ip) { return Text<db::FibNextHopMsg>("ip { ipv4: " + std::to_string(ip) + " }").SerializeAsString(); }
// Takes the property before the operation, the reverse of the CairnDBUpdateMsg constructor:
// Property(49, 20, 402, 3, v) is operation 3 on property 402.
CairnDBUpdateMsg Property(uint32_t type, uint64_t id, uint32_t property, uint32_t op, const std::string& value) {
  return CairnDBUpdateMsg(type, Key(id), op, property, value);
}

// hs-2 (vdb 2) serves zone 50, hs-3 (vdb 3) zone 60. Switches 1 (zone 50) and 2 (zone 60) are in
// routing domain 70, switch 3 (zone 60) in 71. Router 5 (domain 70) is in vdbs 2 and 3, router 6
// (domain 71) in 3; router port 8 of router 5 in 2 and 3, port 9 of router 6 in 3.
struct RoutingFixture : DemuxFixture {
  RoutingFixture() {
    table->Back("hs-2", 2).Back("hs-3", 3);
    demux->ChannelStatusChangeCB(true);
    // Parents are set before children, so each object finds its vdbs on arrival: the zones lead to
    // the host switches, the switches to the routers, and the routers to their ports.
    Handle(*demux, TransportNode(100, {{"hs-2", {50}}, {"hs-3", {60}}}), 7);
    Handle(*demux, Switch(1, 50, 70), 7);
    Handle(*demux, Switch(2, 60, 70), 7);
    Handle(*demux, Switch(3, 60, 71), 7);
    Handle(*demux, Router(5, 70), 7);
    Handle(*demux, Router(6, 71), 7);
    Handle(*demux, RouterPort(8, 5), 7);
    Handle(*demux, RouterPort(9, 6), 7);
    // Empties the queue so that a test sees just the requests it causes.
    demux->TakeRequests();
  }
  // Drains the whole queue and drops the type 218 records. Deletes of other types are kept as well
  // as Puts, in their original order.
  Lines Puts() {
    Lines out;
    for (const std::string& r : demux->TakeRequests()) {
      // rfind with position 0 can match at the start of the text and nowhere else, so this is a
      // prefix test.
      if (r.rfind("Put 218", 0) != 0 && r.rfind("Delete 218", 0) != 0) out.push_back(r);
    }
    return out;
  }
};

TEST(DemuxLogRouter, ARouterHangsFromEverySwitchOfItsRoutingDomain) {
  RoutingFixture f;
  // Each vdb maps to the parents that lead to it. Router 5 reaches vdb 2 through switch 1 and vdb
  // 3 through switch 2, both in domain 70.
  EXPECT_EQ(f.demux->Node(NODE_LOG_ROUTER_CONFIG, Key(5)).vdbs, (DemuxVdbMap{{2, {Key(1)}}, {3, {Key(2)}}}));
  EXPECT_EQ(f.demux->Node(NODE_LOG_ROUTER_PORT_CONFIG, Key(9)).vdbs, (DemuxVdbMap{{3, {Key(6)}}}));
}

TEST(DemuxLogRouterFib, AWholeFibGoesToItsRoutersVdbs) {
  RoutingFixture f;
  Handle(*f.demux, Fib(20, 5), 7);
  // Both vdbs share one request, unlike the moves further down, where each vdb left gets its own
  // Delete.
  EXPECT_EQ(f.Puts(), (Lines{PutOf(Fib(20, 5), {2, 3})}));
  const DemuxNode& fib = f.demux->Node(NODE_FIB, Key(20));
  EXPECT_EQ(*fib.Pkey(NODE_LOG_ROUTER_CONFIG), Key(5));
  EXPECT_EQ(fib.vdbs, (DemuxVdbMap{{2, {Key(5)}}, {3, {Key(5)}}}));
}

TEST(DemuxLogRouterFib, AFibBeforeItsRouterIsWrittenWithTheRouter) {
  RoutingFixture f;
  Handle(*f.demux, Fib(20, 7), 7);
  EXPECT_TRUE(f.Puts().empty());
  Handle(*f.demux, Router(7, 71), 7);
  // Domain 71 holds switch 3 in zone 60, so router 7 lands in vdb 3. The router is written first
  // and the waiting FIB follows it there.
  EXPECT_EQ(f.Puts(), (Lines{PutOf(Router(7, 71), {3}), PutOf(Fib(20, 7), {3})}));
}

TEST(DemuxLogRouterFib, AChangedRouterIdMovesTheFib) {
  RoutingFixture f;
  Handle(*f.demux, Fib(20, 5), 7);
  f.demux->TakeRequests();
  Handle(*f.demux, Fib(20, 6), 7);
  // Router 5 gave vdbs 2 and 3, router 6 gives 3. Vdb 2 is left and gets a Delete, while vdb 3 is
  // in both sets and just receives the new FIB, with no Delete in between.
  EXPECT_EQ(f.Puts(), (Lines{DeleteOf(Fib(20, 5), {2}), PutOf(Fib(20, 6), {3})}));
  EXPECT_EQ(f.demux->Node(NODE_FIB, Key(20)).vdbs, (DemuxVdbMap{{3, {Key(6)}}}));
}

TEST(DemuxLogRouterFib, PropertyRecordsApplyToTheStoredFib) {
  // written is the message expected in the node afterwards, and vdbs is where the final Put goes.
  // Empty vdbs mean that no final Put is expected, though the stored message is still checked.
  struct Case {
    const char* name;
    std::list<CairnDBUpdateMsg> records;
    db::FibMsg written;
    std::vector<uint32_t> vdbs;
    Lines moves;  // requests before the final PUT
    const char* logLine;
  };
  const std::string oneHop = "next_hops { ip { ipv4: 1 } }";
  // Records apply one after another, so swapping router 5 for 6 takes two steps. Removing id 5
  // deletes the FIB from vdbs 2 and 3, and adding id 6 writes the stored form, still naming router
  // 5, to vdb 3. The final Put then carries router 6. A remove whose value does not match the
  // stored one changes nothing, but the FIB is still written once.
  const Case cases[] = {
      {"append a next hop", {Property(49, 20, 402, 3, NextHop(2))},
       Fib(20, 5, oneHop + " next_hops { ip { ipv4: 2 } }"), {2, 3}, {}, nullptr},
      {"remove a next hop not stored", {Property(49, 20, 402, 4, NextHop(9))}, Fib(20, 5, oneHop), {2, 3}, {}, nullptr},
      {"append and remove cancel", {Property(49, 20, 402, 3, NextHop(2)), Property(49, 20, 402, 4, NextHop(2))},
       Fib(20, 5, oneHop), {2, 3}, {}, nullptr},
      {"remove the stored router id", {Property(49, 20, 400, 4, Key(5))}, Fib(20, std::nullopt, oneHop), {},
       {DeleteOf(Fib(20, 5, oneHop), {2}), DeleteOf(Fib(20, 5, oneHop), {3})},
       "Demux: Demux logical router fib, remove old pkey."},
      {"remove another router id", {Property(49, 20, 400, 4, Key(6))}, Fib(20, 5, oneHop), {2, 3}, {}, nullptr},
      {"old router id out, new in", {Property(49, 20, 400, 4, Key(5)), Property(49, 20, 400, 3, Key(6))},
       Fib(20, 6, oneHop), {3},
       {DeleteOf(Fib(20, 5, oneHop), {2}), DeleteOf(Fib(20, 5, oneHop), {3}), PutOf(Fib(20, 5, oneHop), {3})},
       "Demux: Demux logical router fib, add new pkey."},
      {"prefix and scope set", {Property(49, 20, 401, 3, Text<db::IpPrefixMsg>("ipv4: 10 prefix_length: 8").SerializeAsString()),
                                Property(49, 20, 407, 3, Text<db::RouteScopeMsg>("scope: 2").SerializeAsString())},
       Fib(20, 5, "prefix { ipv4: 10 prefix_length: 8 } route_scope { scope: 2 } " + oneHop), {2, 3}, {}, nullptr},
      {"an unexpected property is skipped", {Property(49, 20, 404, 3, "x")}, Fib(20, 5, oneHop), {2, 3}, {},
       "Demux: Demux logical router fib with invalide type 404"},
  };
  for (const Case& c : cases) {
    RoutingFixture f;
    Handle(*f.demux, Fib(20, 5, oneHop), 7);
    f.demux->TakeRequests();
    LogCapture logs;
    // The message carries just the id. Its missing router id must not be taken as a removal: the
    // FIB stays with router 5 unless a property 400 record says otherwise.
    HandleElements(*f.demux, Fib(20, std::nullopt), c.records);
    Lines expected = c.moves;
    if (!c.vdbs.empty()) expected.push_back(PutOf(c.written, c.vdbs));
    EXPECT_EQ(f.Puts(), expected) << c.name;
    // Checks the node itself, since a FIB that has lost its router is written nowhere and the
    // requests could not show its new content.
    EXPECT_EQ(f.demux->Node(NODE_FIB, Key(20)).message, c.written.SerializeAsString()) << c.name;
    if (c.logLine != nullptr) {
      EXPECT_TRUE(logs.Contains(c.logLine)) << c.name;
    }
  }
}

TEST(DemuxLogRouterFib, PropertyRecordsWithoutAFibOnlyLog) {
  RoutingFixture f;
  LogCapture logs;
  // FIB 21 was never set. Property records change a stored object and do not create one.
  HandleElements(*f.demux, Fib(21, std::nullopt), {Property(49, 21, 402, 3, NextHop(2))});
  EXPECT_TRUE(logs.Contains("Demux: Failed to find logical router fib with id " + KeyText(21)));
  // Read straight from the demultiplexer instead of through Puts(), so a type 218 record would
  // also fail the test.
  EXPECT_TRUE(f.demux->TakeRequests().empty());
}

TEST(DemuxArpTable, FollowsItsRouterPortWholeAndByProperty) {
  RoutingFixture f;
  Handle(*f.demux, Arp(30, 8), 7);
  EXPECT_EQ(f.Puts(), (Lines{PutOf(Arp(30, 8), {2, 3})}));
  const std::string entry = Text<db::ArpEntryMsg>("ip { ipv4: 4 } mac { mac: 4 }").SerializeAsString();
  // Property 403 is the router port id and 404 an entry. The port changes from 8 (vdbs 2 and 3) to
  // 9 (vdb 3), and the entry is added in the same batch.
  HandleElements(*f.demux, Arp(30, std::nullopt),
                 {Property(82, 30, 403, 4, Key(8)), Property(82, 30, 403, 3, Key(9)), Property(82, 30, 404, 3, entry)});
  const auto written = Arp(30, 9, "entries { ip { ipv4: 4 } mac { mac: 4 } }");
  // The move writes the old table to vdb 3 first. The last Put brings the new port and the entry
  // together.
  EXPECT_EQ(f.Puts(), (Lines{DeleteOf(Arp(30, 8), {2}), DeleteOf(Arp(30, 8), {3}), PutOf(Arp(30, 8), {3}),
                             PutOf(written, {3})}));
  Handle(*f.demux, Arp(30, 9), 8);
  EXPECT_EQ(f.Puts(), (Lines{DeleteOf(Arp(30, 9), {3})}));
}

TEST(DemuxMulticastStaticRoute, LosingItsRouterIdTakesItOutOfEveryVdb) {
  RoutingFixture f;
  Handle(*f.demux, StaticRoute(40, 5), 7);
  EXPECT_EQ(f.Puts(), (Lines{PutOf(StaticRoute(40, 5), {2, 3})}));
  // In a whole SET a missing router id does mean that the reference is gone, unlike in a batch of
  // property records. The node stays in the tree without vdbs, and no Put follows the Deletes.
  Handle(*f.demux, StaticRoute(40, std::nullopt), 7);
  EXPECT_EQ(f.Puts(), (Lines{DeleteOf(StaticRoute(40, 5), {2}), DeleteOf(StaticRoute(40, 5), {3})}));
  EXPECT_TRUE(f.demux->Node(NODE_MULTICAST_STATIC_ROUTE, Key(40)).vdbs.empty());
}

TEST(DemuxReferencedObjects, HangFromTheRoutersAndPortsThatReferenceThem) {
  RoutingFixture f;
  // An NDRA profile referenced by router 6 (vdb 3) and by port 8 (vdbs 2 and 3).
  Handle(*f.demux, Identified<db::NdraProfileConfigMsg>(60), 7);
  // Nothing references these objects yet, so they are stored and wait without a vdb.
  Handle(*f.demux, Identified<db::MulticastConfigMsg>(61), 7);
  Handle(*f.demux, Identified<db::DadProfileConfigMsg>(62), 7);
  Handle(*f.demux, Identified<db::PrefixListMsg>(63), 7);
  Handle(*f.demux, Identified<db::LogRouterPortFibDadStateMsg>(64), 7);  // no port has id 64
  EXPECT_TRUE(f.Puts().empty());

  // Setting router 6 again with the three ids attaches the waiting objects to it, which puts them
  // in vdb 3.
  Handle(*f.demux, RouterWith(6, 71, "ndra_profile_id { lo: 60 } multicast_config_id { lo: 61 } dad_profile_id { lo: 62 }"), 7);
  Handle(*f.demux,
         RouterPortWith(8, 5, "ndra_profile_id { lo: 60 } routing_policies { prefix_list_next_hops { prefix_list_id { lo: 63 } } }"),
         7);
  // Vdb 3 is held by two parents, router 6 and port 8, while vdb 2 comes from port 8 alone.
  // Keeping the parents per vdb shows whether a vdb is still needed when one of them lets go.
  EXPECT_EQ(f.demux->Node(NODE_NDRA_PROFILE_CONFIG, Key(60)).vdbs, (DemuxVdbMap{{2, {Key(8)}}, {3, {Key(6), Key(8)}}}));
  EXPECT_EQ(f.demux->Node(NODE_MULTICAST_CONFIG, Key(61)).vdbs, (DemuxVdbMap{{3, {Key(6)}}}));
  EXPECT_EQ(f.demux->Node(NODE_DAD_PROFILE_CONFIG, Key(62)).vdbs, (DemuxVdbMap{{3, {Key(6)}}}));
  // The prefix list is found although its id sits inside a next hop entry of the port's routing
  // policies.
  EXPECT_EQ(f.demux->Node(NODE_PREFIX_LIST, Key(63)).vdbs, (DemuxVdbMap{{2, {Key(8)}}, {3, {Key(8)}}}));
  EXPECT_TRUE(f.demux->Node(NODE_LOG_ROUTER_PORT_FIB_DAD_STATE, Key(64)).vdbs.empty());
  f.demux->TakeRequests();

  // A profile set again is written once to all its vdbs.
  Handle(*f.demux, Identified<db::NdraProfileConfigMsg>(60), 7);
  // Two parents share vdb 3, yet it appears once in the request.
  EXPECT_EQ(f.Puts(), (Lines{PutOf(Identified<db::NdraProfileConfigMsg>(60), {2, 3})}));

  // The router drops its DAD profile: the profile leaves vdb 3.
  Handle(*f.demux, RouterWith(6, 71, "ndra_profile_id { lo: 60 } multicast_config_id { lo: 61 }"), 7);
  // Dropping the profile also rewrites the router and what hangs from it. The test looks at the
  // first request alone, and the ASSERT guards that index.
  const Lines puts = f.Puts();
  ASSERT_FALSE(puts.empty());
  EXPECT_EQ(puts[0], DeleteOf(Identified<db::DadProfileConfigMsg>(62), {3}));
}

// These objects name no port. Their own id is matched with the port's id, so 9 follows port 9 into
// vdb 3 and 8 follows port 8 into vdbs 2 and 3.
TEST(DemuxReferencedObjects, ADadStateWithThePortsIdGoesWithThePort) {
  RoutingFixture f;
  Handle(*f.demux, Identified<db::LogRouterPortFibDadStateMsg>(9), 7);
  Handle(*f.demux, Identified<db::LogRouterPortDadRequestMsg>(8), 7);
  EXPECT_EQ(f.Puts(), (Lines{PutOf(Identified<db::LogRouterPortFibDadStateMsg>(9), {3}),
                             PutOf(Identified<db::LogRouterPortDadRequestMsg>(8), {2, 3})}));
}

TEST(DemuxRoutingHandlers, OperationsOtherThanSetAndClearOnlyLog) {
  struct Case {
    uint32_t op;
    std::string name;
  };
  // Operation 13 has no name of its own, so the log is expected to show the fallback text.
  for (const Case& c : {Case{9, "INSERT"}, Case{13, "UNKNOWN (Put more into PBOpTypeToString)"}}) {
    RoutingFixture f;
    LogCapture logs;
    // Router 7 is in domain 70 and the static route and FIB name router 5, so a SET of them would
    // have vdbs to go to. The empty result is due to the operation.
    Handle(*f.demux, Router(7, 70), c.op);
    Handle(*f.demux, StaticRoute(40, 5), c.op);
    Handle(*f.demux, Identified<db::DadProfileConfigMsg>(62), c.op);
    Handle(*f.demux, Fib(20, 5), c.op);
    EXPECT_TRUE(f.demux->TakeRequests().empty()) << c.name;
    EXPECT_TRUE(logs.Contains("Demux: Demux logical router with id " + KeyText(7) + " op " + c.name)) << c.name;
    EXPECT_TRUE(logs.Contains("Demux: Demux multicast static route with id " + KeyText(40) + " op " + c.name));
    EXPECT_TRUE(logs.Contains("Demux: Demux dad profile config with id " + KeyText(62) + " op " + c.name));
    // Find gives a null pointer for an unknown key, which shows that the object was not stored
    // either.
    EXPECT_EQ(f.demux->Nodes().Find(NODE_FIB, Key(20)), nullptr);
  }
}

}  // namespace
}  // namespace Havlo::test
