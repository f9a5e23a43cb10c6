// The demultiplexer's handlers of switching objects and the node operations they run: logical
// switches, switch ports with their VIFs, distributed VIF records and VTEP groups.
#include <gtest/gtest.h>

#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

constexpr uint64_t kA = 0xa1, kB = 0xb1, kC = 0xc1, kD = 0xd1;  // SmartNICs
// The SmartNIC pairs expected in the 218 records: A and B for vdb 2, C and D for vdb 3, in the
// order the fixture registers them.
const SmartnicPairs kAB{{kA, kB}}, kCD{{kC, kD}};

// The id is text and is the VIF id itself, the same string a switch port carries as its
// attachment.
db::DaVifMsg DaVif(const std::string& id) {
  db::DaVifMsg m;
  m.set_id(id);
  return m;
}
// A group has no UUID. Its label serves as the id, and the zone may be left unset.
db::VtepGroupMsg VtepGroup(uint32_t label, std::optional<uint64_t> zone) {
  db::VtepGroupMsg m;
  m.set_label(label);
  if (zone) *m.mutable_transport_zone_id() = Uuid(*zone);
  return m;
}

// Transport node 100 with hs-2 (vdb 2, A/B) serving zones 50 and 51 and hs-3 (vdb 3, C/D)
// serving zone 60; its own requests are taken.
struct SwitchingFixture : DemuxFixture {
  SwitchingFixture() {
    table->Back("hs-2", 2, Key(kA), Key(kB)).Back("hs-3", 3, Key(kC), Key(kD));
    // The channel comes up before the first object is set. The version a node is stamped with
    // follows these connects, as the re-stamping test shows.
    demux->ChannelStatusChangeCB(true);
    Handle(*demux, TransportNode(100, {{"hs-2", {50, 51}}, {"hs-3", {60}}}), 7);
    demux->TakeRequests();
  }
};

TEST(DemuxLogSwitch, ASwitchInAZoneGoesToItsHostSwitchVdbWithItsRecord) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  // Beside the object itself goes a 218 record with the SmartNIC pair of the vdb. Its first
  // argument tells the kind of object: 2 for a switch, 3 for a port, 4 for a router and 6 for a
  // VIF.
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(Switch(1, 50), {2}), Put218(2, KeyText(1), kAB)}));
  // The parent is the host switch's name, not the zone: zone 50 has been resolved to hs-2.
  EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).vdbs, (DemuxVdbMap{{2, {"hs-2"}}}));
}

// Messages that are not those of the object type reach no handler. It is a fault of the routing,
// so the record must not carry the decoders' code (an operator reads that as bad input).
TEST(DemuxTyped, MessagesOfAnotherTypeReachNoHandlerAndCarryNoDecoderCode) {
  SwitchingFixture f;
  LogCapture logs;
  const db::LogSwitchConfigMsg sw = Switch(1, 50);
  const db::LogSwitchPortConfigMsg port = Port(10, 1);
  const db::LogSwitchConfigOpMsg switchOp;
  const db::LogSwitchPortConfigOpMsg portOp;
  // The first argument picks the handler, 1 for switches and 2 for ports, and both messages must
  // fit it. The three calls break the object, the operation message, and the operation message of
  // the other type.
  f.demux->DemuxTyped(1, UpdateOf(sw, ""), port, portOp, nullptr);  // wrong object
  f.demux->DemuxTyped(1, UpdateOf(sw, ""), sw, portOp, nullptr);    // wrong op
  f.demux->DemuxTyped(2, UpdateOf(port, ""), port, switchOp, nullptr);
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  // A refused message must not leave a node behind, or a later parent could write it.
  EXPECT_EQ(f.demux->Nodes().Find(NODE_LOG_SWITCH_CONFIG, Key(1)), nullptr);
  EXPECT_EQ(f.demux->Nodes().Find(NODE_LOG_SWITCH_PORT_CONFIG, Key(10)), nullptr);
  EXPECT_TRUE(logs.Contains("Demux: Unexpected messages ostrad.xal.cairndb.LogSwitchPortConfigMsg and "
                            "ostrad.xal.cairndb.LogSwitchPortConfigOpMsg for object type 1"));
  EXPECT_TRUE(logs.Contains("Demux: Unexpected messages ostrad.xal.cairndb.LogSwitchPortConfigMsg and "
                            "ostrad.xal.cairndb.LogSwitchConfigOpMsg for object type 2"));
  // Counting the lines keeps the loop from passing when none match, and it covers the second call,
  // whose text is not compared above.
  size_t refused = 0;
  for (const std::string& line : logs.Lines()) {
    if (line.find("Demux: Unexpected messages") == std::string::npos) continue;
    ++refused;
    EXPECT_EQ(line.find("errorCode="), std::string::npos) << line;
  }
  EXPECT_EQ(refused, 3u);
  // The same objects with their own messages are handled.
  Handle(*f.demux, sw, 7);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(sw, {2}), Put218(2, KeyText(1), kAB)}));
}

TEST(DemuxLogSwitch, ASwitchNoHostSwitchServesIsStoredAndWritesNothing) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 99), 7);
  Handle(*f.demux, Switch(2, std::nullopt), 7);
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  // The zone is remembered under the host switch type even though no host switch serves it. Switch
  // 2 has no zone and so gets no such entry.
  EXPECT_EQ(*f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).Pkey(NODE_HOST_SWITCH), Key(99));
  EXPECT_TRUE(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(2)).pkeys.empty());
}

TEST(DemuxLogSwitch, PortsArrivingFirstAreWrittenWhenTheirSwitchComes) {
  SwitchingFixture f;
  Handle(*f.demux, Port(10, 1), 7);
  Handle(*f.demux, Port(11, 1), 7);
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  Handle(*f.demux, Switch(1, 50), 7);
  // The switch is written before its ports, and each port is followed at once by its own 218
  // record.
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{PutOf(Switch(1, 50), {2}), Put218(2, KeyText(1), kAB), PutOf(Port(10, 1), {2}),
                   Put218(3, KeyText(10), kAB), PutOf(Port(11, 1), {2}), Put218(3, KeyText(11), kAB)}));
}

TEST(DemuxLogSwitch, ASecondSetPutsTheWholeObjectAgainAndRestampsIt) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  f.demux->TakeRequests();
  // Going down and up again starts a new version. The fixture's connect gave 1, so the node set
  // after this one is stamped 2.
  f.demux->ChannelStatusChangeCB(false);
  f.demux->ChannelStatusChangeCB(true);
  Handle(*f.demux, Switch(1, 50), 7);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(Switch(1, 50), {2}), Put218(2, KeyText(1), kAB)}));
  EXPECT_EQ(f.demux->Node(NODE_LOG_SWITCH_CONFIG, Key(1)).version, 2u);
}

TEST(DemuxLogSwitch, MovingBetweenZonesOfOneHostSwitchKeepsItsVdb) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  f.demux->TakeRequests();
  Handle(*f.demux, Switch(1, 51), 7);
  // Zones 50 and 51 both belong to hs-2, so there is no Delete. The 218 record is written twice,
  // once when the parent is set again and once with the switch itself.
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{Put218(2, KeyText(1), kAB), PutOf(Switch(1, 51), {2}), Put218(2, KeyText(1), kAB)}));
}

TEST(DemuxLogSwitch, MovingToAZoneOfAnotherVdbMovesItsPortsAndTheirVifs) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  Handle(*f.demux, Port(10, 1, "vif-a"), 7);
  f.demux->TakeRequests();
  Handle(*f.demux, Switch(1, 60), 7);
  // The move comes first and uses the stored objects: the switch, still with zone 50, then its
  // port and the VIF leave vdb 2 and enter vdb 3 with the pair C/D. After that the new switch,
  // with zone 60, is written. The 218 Deletes of a move carry no SmartNIC pair.
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{DeleteOf(Switch(1, 50), {2}), Delete218(2, KeyText(1)), PutOf(Switch(1, 50), {3}),
                   Put218(2, KeyText(1), kCD), DeleteOf(Port(10, 1, "vif-a"), {2}), Delete218(3, KeyText(10)),
                   Delete218(6, "vif-a"), PutOf(Port(10, 1, "vif-a"), {3}), Put218(3, KeyText(10), kCD),
                   Put218(6, "vif-a", kCD), PutOf(Switch(1, 60), {3}), Put218(2, KeyText(1), kCD)}));
}

TEST(DemuxLogSwitch, ARoutingDomainChangeMovesTheRoutersOfBothDomains) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50, 70), 7);
  Handle(*f.demux, Router(5, 70), 7);
  Handle(*f.demux, Router(6, 71), 7);
  f.demux->TakeRequests();
  Handle(*f.demux, Switch(1, 50, 71), 7);
  // Switch 1 was the sole parent of router 5, so leaving domain 70 deletes that router from vdb 2.
  // Router 6 waited in domain 71 and is now written. Both happen before the switch's own Put.
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{DeleteOf(Router(5, 70), {2}), Delete218(4, KeyText(5)), PutOf(Router(6, 71), {2}),
                   Put218(4, KeyText(6), kAB), PutOf(Switch(1, 50, 71), {2}), Put218(2, KeyText(1), kAB)}));
  // Once the last parent of a type is gone, Parents gives null instead of an empty set.
  EXPECT_EQ(f.demux->Node(NODE_LOG_ROUTER_CONFIG, Key(5)).Parents(NODE_LOG_SWITCH_CONFIG), nullptr);
}

TEST(DemuxLogSwitch, DeletingASwitchTakesItsVdbsFromItsPortsWhichStay) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  Handle(*f.demux, Port(10, 1), 7);
  f.demux->TakeRequests();
  Handle(*f.demux, Switch(1, 50), 8);
  // The switch named by the CLEAR has its 218 Delete with the pair A/B. The port loses its vdb as
  // a consequence, and its Delete has none.
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{DeleteOf(Switch(1, 50), {2}), Delete218(2, KeyText(1), kAB), DeleteOf(Port(10, 1), {2}),
                   Delete218(3, KeyText(10))}));
  const DemuxNode& port = f.demux->Node(NODE_LOG_SWITCH_PORT_CONFIG, Key(10));
  // The port keeps its node but has neither vdbs nor parents, which lets the returning switch pick
  // it up again.
  EXPECT_TRUE(port.vdbs.empty());
  EXPECT_TRUE(port.parents.empty());
  // The switch comes back: the port is attached and written again.
  Handle(*f.demux, Switch(1, 50), 7);
  // Four requests: the switch and the port, each with its 218 record.
  EXPECT_EQ(f.demux->TakeRequests().size(), 4u);
}

TEST(DemuxLogSwitch, OperationsOtherThanSetAndClearOnlyLog) {
  struct Case {
    uint32_t op;
    const char* name;
  };
  for (const Case& c : {Case{9, "INSERT"}, Case{0, "INVALID"}, Case{12, "UPDATE"}}) {
    SwitchingFixture f;
    LogCapture logs;
    // Zone 50 is served by hs-2, so a SET of this switch would have been written.
    Handle(*f.demux, Switch(1, 50), c.op);
    EXPECT_TRUE(f.demux->TakeRequests().empty()) << c.name;
    EXPECT_TRUE(logs.Contains("Demux: Demux logical switch with id " + KeyText(1) + " op " + c.name)) << c.name;
    EXPECT_EQ(f.demux->Nodes().Find(NODE_LOG_SWITCH_CONFIG, Key(1)), nullptr) << c.name;
  }
}

TEST(DemuxLogSwitchPort, AVifGetsItsOwnRecordBesideThePort) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  f.demux->TakeRequests();
  LogCapture logs;
  Handle(*f.demux, Port(10, 1, "vif-a"), 7);
  EXPECT_TRUE(logs.Contains("Demux: Logical switch port id " + KeyText(10) + " has vif attachment id vif-a"));
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{PutOf(Port(10, 1, "vif-a"), {2}), Put218(3, KeyText(10), kAB), Put218(6, "vif-a", kAB)}));

  // The VIF's record is deleted with the port, and the attachment entry must go too, or a later
  // port could meet an outdated one.
  Handle(*f.demux, Port(10, 1, "vif-a"), 8);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{DeleteOf(Port(10, 1, "vif-a"), {2}), Delete218(3, KeyText(10), kAB),
                                            Delete218(6, "vif-a", kAB)}));
  EXPECT_TRUE(logs.Contains("Demux: Delete vif attachment: Logical switch port id " + KeyText(10)));
  EXPECT_TRUE(f.demux->VifAttachments().empty());
}

TEST(DemuxLogSwitchPort, AChangedVifMovesTheVifRecord) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  Handle(*f.demux, Port(10, 1, "vif-a"), 7);
  f.demux->TakeRequests();
  Handle(*f.demux, Port(10, 1, "vif-b"), 7);
  // The record of the old VIF is deleted before the port is written, and the new VIF's record
  // follows the port. The port stays in vdb 2 throughout.
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{Delete218(6, "vif-a", kAB), PutOf(Port(10, 1, "vif-b"), {2}),
                                            Put218(3, KeyText(10), kAB), Put218(6, "vif-b", kAB)}));
  // Attachments are kept by port key, so the new VIF replaces the old one and no second entry
  // appears.
  EXPECT_EQ(f.demux->VifAttachments().at(Key(10)), "vif-b");

  // The VIF goes: its record goes, the port's stays.
  Handle(*f.demux, Port(10, 1), 7);
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{Delete218(6, "vif-b", kAB), PutOf(Port(10, 1), {2}), Put218(3, KeyText(10), kAB)}));
  EXPECT_TRUE(f.demux->VifAttachments().empty());
}

TEST(DemuxLogSwitchPort, APortRemovedAsStaleDropsItsVif) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  Handle(*f.demux, Port(10, 1, "vif-a"), 7);
  f.demux->HandleBarrier(true, nullptr);
  f.demux->ChannelStatusChangeCB(false);
  f.demux->ChannelStatusChangeCB(true);
  // After the reconnect the transport node and the switch are set again but port 10 is not, so the
  // port still has the version of the earlier connection.
  Handle(*f.demux, TransportNode(100, {{"hs-2", {50, 51}}, {"hs-3", {60}}}), 7);
  Handle(*f.demux, Switch(1, 50), 7);
  f.demux->TakeRequests();
  f.demux->HandleBarrier(true, &f.client);
  // The barrier removes what was not set again. These Deletes go to the client passed to it, so
  // they are read there and not from the demultiplexer's queue.
  EXPECT_EQ(DescribeAll(f.client.Take()),
            (Lines{DeleteOf(Port(10, 1, "vif-a"), {2}), Delete218(3, KeyText(10), kAB), Delete218(6, "vif-a", kAB)}));
  EXPECT_TRUE(f.demux->VifAttachments().empty());
}

TEST(DemuxLogSwitchPort, APortMovedToASwitchOfAnotherVdbTakesItsDaVifAlong) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  Handle(*f.demux, Switch(2, 60), 7);
  Handle(*f.demux, Port(10, 1, "vif-a"), 7);
  Handle(*f.demux, DaVif("vif-a"), 7);
  f.demux->TakeRequests();
  Handle(*f.demux, Port(10, 2, "vif-a"), 7);
  // As with a moved switch, the stored port goes from vdb 2 to vdb 3 first and the new one is
  // written at the end. The DA VIF hangs from the port, so its Delete and Put fall between the
  // two. It has no 218 record of its own.
  EXPECT_EQ(f.demux->TakeRequests(),
            (Lines{DeleteOf(Port(10, 1, "vif-a"), {2}), Delete218(3, KeyText(10)), Delete218(6, "vif-a"),
                   PutOf(Port(10, 1, "vif-a"), {3}), Put218(3, KeyText(10), kCD), Put218(6, "vif-a", kCD),
                   DeleteOf(DaVif("vif-a"), {2}), PutOf(DaVif("vif-a"), {3}), PutOf(Port(10, 2, "vif-a"), {3}),
                   Put218(3, KeyText(10), kCD), Put218(6, "vif-a", kCD)}));
}

TEST(DemuxDaVif, WaitsForItsPortAndIsWrittenWithIt) {
  SwitchingFixture f;
  Handle(*f.demux, Switch(1, 50), 7);
  f.demux->TakeRequests();
  Handle(*f.demux, DaVif("vif-a"), 7);
  Handle(*f.demux, DaVif("vif-z"), 7);  // no port names it: never written
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  // The link to the port is the VIF id, not the port's key, so the record can wait for a port
  // whose UUID is not yet known.
  EXPECT_EQ(*f.demux->Node(NODE_DA_VIF, "vif-a").Pkey(NODE_LOG_SWITCH_PORT_CONFIG), "vif-a");
  Handle(*f.demux, Port(10, 1, "vif-a"), 7);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(Port(10, 1, "vif-a"), {2}), Put218(3, KeyText(10), kAB),
                                            Put218(6, "vif-a", kAB), PutOf(DaVif("vif-a"), {2})}));
  // A later SET rewrites it in the port's vdbs.
  Handle(*f.demux, DaVif("vif-a"), 7);
  // The port and its 218 records are not repeated, because nothing about them changed.
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(DaVif("vif-a"), {2})}));
}

TEST(DemuxVtepGroup, AGroupGoesToTheHostSwitchesOfItsZone) {
  SwitchingFixture f;
  LogCapture logs;
  Handle(*f.demux, VtepGroup(5, 60), 7);
  EXPECT_TRUE(logs.Contains("Demux: Demux vtep group with id 5 op SET"));
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(VtepGroup(5, 60), {3})}));
  // The node's key is the label in decimal text, "5", where other objects use a UUID key.
  EXPECT_NE(f.demux->Nodes().Find(NODE_VTEP_GROUP, "5"), nullptr);
  // Without a zone there is no host switch to follow, so the group is not written.
  Handle(*f.demux, VtepGroup(6, std::nullopt), 7);
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  Handle(*f.demux, VtepGroup(5, 60), 8);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{DeleteOf(VtepGroup(5, 60), {3})}));
}

}  // namespace
}  // namespace Havlo::test
