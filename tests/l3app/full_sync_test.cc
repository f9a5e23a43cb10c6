// Full syncs with the routing module and what the config cache's changes mean for routing: the
// module's request for everything, one router's re-sync, the first transactions, switch VNI and
// replication changes, switch-port links moving, transport switches changing, bridge endpoints.
#include <gtest/gtest.h>

#include "runtime/GlobalLock.h"
#include "tests/support/l3app/L3AppFixture.h"
#include "tools/dpsim/QrtModule.h"

namespace Havlo::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kFib = "f1b00000-0000-4000-8000-000000000001";
const std::string kArpA = "a1b00000-0000-4000-8000-00000000000a";
const std::string kArpB = "a1b00000-0000-4000-8000-00000000000b";
const std::string kLspBe = "bbbbbbbb-0000-4000-8000-0000000000be";
const std::string kBe = "be000000-0000-4000-8000-000000000001";
const std::string kCluster = "c1000000-0000-4000-8000-000000000001";

// The cluster and endpoint ids are fixed, so two of these attachments differ in their VLAN and in
// nothing else.
l3db::LogSwitchPortConfigMsg BridgeAttachment(uint32_t vlan) {
  l3db::LogSwitchPortConfigMsg m;
  auto* be = m.mutable_attachment()->mutable_bridge_endpoint();
  *be->mutable_bridge_cluster_id() = Id(kCluster);
  *be->mutable_bridge_endpoint_id() = Id(kBe);
  be->set_vlan(vlan);
  return m;
}

class FullSyncTest : public L3TopologyFixture {
 protected:
  void SetUp() override {
    L3TopologyFixture::SetUp();
    // The router gets one route, whose next hop lies behind port A. Port A's ARP table has 2
    // entries and port B's has 1, which the traces show as "+2" and "+1".
    auto records = FibRecords(kFib, kLr, "10.1.0.0", 16, {NextHop("10.0.0.254", kLrpA)});
    records.splice(records.end(), ArpTableRecords(kArpA, kLrpA, 2));
    records.splice(records.end(), ArpTableRecords(kArpB, kLrpB, 1, Ipv4("10.0.1.9")));
    // The 30 comes back in processed_ once the module has been sent everything, see
    // TheModulesRequestForEverything.
    records.push_back(BarrierRecord(30));
    Apply(records);
    Clear();
  }
  // Trace with the fixture's ids written A, B and BE.
  Strings Sent() const {
    Strings out;
    // The element is taken by value because the ids are replaced inside it. One occurrence of each
    // id is replaced, and a line that names two different ids gets both names.
    for (std::string t : Trace(sent_)) {
      for (const auto& [id, name] : {std::pair{kLrpA, "A"}, std::pair{kLrpB, "B"}, std::pair{kLspBe, "BE"}})
        if (auto at = t.find(id); at != std::string::npos) t.replace(at, id.size(), name);
      out.push_back(t);
    }
    return out;
  }
  void AddBridgeEndpoint(uint32_t vlan) {
    auto records = SwitchPortRecords(kLspBe, kLs, "");
    // The last of the port's records is exchanged for the bridge attachment. The records in front
    // of it stay and arrive in the same call.
    records.back() = PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, kLspBe, Prop::LSP_ATTACHMENT, BridgeAttachment(vlan));
    ApplyConfig(records);
  }
};

TEST_F(FullSyncTest, TheModulesRequestForEverything) {
  AddBridgeEndpoint(100);
  Clear();
  // The message is 29 bytes (00 1d): a 4-byte header and an item of 25, made of its own 4-byte
  // header, 16 zero bytes, a 4-byte instance id and the change. The id ff ff ff ff asks for
  // everything instead of one router.
  Deliver(H("00 04 00 1d 00 03 00 19 00000000000000000000000000000000 ff ff ff ff 02"));
  // Bridge endpoints come first, between their own markers. Within a router the order matters:
  // interfaces are flushed and added before the ARP entries and routes that use them, and the
  // final "fse" follows the last router's contents.
  EXPECT_EQ(Sent(), (Strings{"bridge-sync-start", "be+ BE", "bridge-sync-end", "sync-start", "instance+ 4097",
                             "tunables 4097", "mcast-config 4097 0", "sync-end", "flush-lif 4097", "lif+ A", "lif+ B",
                             "arp A -0 +2", "arp B -0 +1", "lif-end 4097", "flush-fib 4097", "route+ 10.1.0.0/16 1",
                             "route-end 4097", "mcast-route 4097 0", "fse"}));
  // Start and end are the same 5-byte message; the last byte tells them apart, 0 for the start and
  // 1 for the end.
  EXPECT_EQ(Hex(sent_.front()), "00 0d 00 05 00");
  EXPECT_EQ(Hex(sent_[2]), "00 0d 00 05 01");
  EXPECT_EQ(processed_, (std::vector<std::pair<int32_t, uint64_t>>{{3, 30}}));
}

TEST_F(FullSyncTest, OneRoutersContentsOrItself) {
  // Change 2 brings the router's contents, change 3 puts the instance and its tunables in front of
  // them, and change 1 brings nothing.
  struct Case {
    uint8_t change;
    Strings sent;
  } cases[] = {
      {2, {"flush-lif 4097", "lif+ A", "lif+ B", "arp A -0 +2", "arp B -0 +1", "lif-end 4097", "flush-fib 4097",
           "route+ 10.1.0.0/16 1", "route-end 4097", "mcast-route 4097 0"}},
      {3, {"instance+ 4097", "tunables 4097", "flush-lif 4097", "lif+ A", "lif+ B", "arp A -0 +2", "arp B -0 +1",
           "lif-end 4097", "flush-fib 4097", "route+ 10.1.0.0/16 1", "route-end 4097", "mcast-route 4097 0"}},
      {1, {}},
  };
  for (const auto& c : cases) {
    Clear();
    Deliver(xal::dpsim::QrtModule::InstanceReport(kQrt, c.change));
    // The cast makes a failure print the number; a uint8_t would be streamed as a character.
    EXPECT_EQ(Sent(), c.sent) << unsigned(c.change);
    // A re-sync of one router reports no barrier, unlike the request for everything.
    EXPECT_TRUE(processed_.empty()) << unsigned(c.change);
  }
}

TEST_F(FullSyncTest, AnUnknownInstance) {
  Deliver(xal::dpsim::QrtModule::InstanceReport(77, 2));
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00029", "l3: handle kernel full sync request, LR UUID not found for qrt ID 77"));
}

TEST_F(FullSyncTest, AVniChangeRecreatesTheInterfacesOfTheSwitch) {
  l3db::LogSwitchConfigMsg ls;
  ls.set_vni(6001);
  ApplyConfig({PropertyRecord(ObjType::LOG_SWITCH_CONFIG, kLs, Prop::LS_VNI, ls)});
  // Both interfaces are deleted before either is added again. The route and the ARP entries depend
  // on the interfaces, so they are sent once more after the adds.
  EXPECT_EQ(Sent(), (Strings{"lif- A", "lif- B", "lif+ A", "lif+ B", "route+ 10.1.0.0/16 1", "arp A -0 +2",
                             "arp B -0 +1"}));
  for (const auto& lif : Items(sent_, qrt::kItemLifUpdate)) {
    // The VNI at offset 128 is compared just for the updates whose byte 8 is 1.
    if (lif[8] == 1) {
      EXPECT_EQ(qrt::GetBe32(&lif[128]), 6001u);
    }
  }
  // The two spaces after the colon belong to the logged text, and the search is for the exact
  // string.
  EXPECT_TRUE(log_.Contains("l3:  VNI change to 6001 for LS " + kLs));
}

TEST_F(FullSyncTest, SwitchChanges) {
  const std::string other = "5e000000-0000-4000-8000-0000000000ff";
  const auto vni = [](uint32_t v) {
    l3db::LogSwitchConfigMsg m;
    m.set_vni(v);
    return m;
  };
  const auto replication = [](uint32_t mode) {
    l3db::LogSwitchConfigMsg m;
    m.set_replication_mode(mode);
    return m;
  };
  // The cases run in order on one fixture and keep their effects, so the link moved to B in the
  // third stays there for the fourth. A replication change updates the interfaces in place, where
  // a VNI change deletes and adds them.
  struct Case {
    const char* name;
    std::list<CairnDBUpdateMsg> records;
    Strings sent;
    const char* log;
  } cases[] = {
      {"a VNI change of a switch no router port is on",
       {ConfigObject(ObjType::LOG_SWITCH_CONFIG, other),
        PropertyRecord(ObjType::LOG_SWITCH_CONFIG, other, Prop::LS_VNI, vni(7))},
       {},
       "vni change LS 5e000000-0000-4000-8000-0000000000ff not found"},
      {"a replication change", {PropertyRecord(ObjType::LOG_SWITCH_CONFIG, kLs, Prop::LS_REPLICATION_MODE, replication(1))},
       {"lif+ A", "lif+ B"}, "Replication mode change to 1 for LS"},
      {"the link moving from A to B",
       {PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, kLspA, Prop::LSP_ATTACHMENT, LinkAttachment(kLrpB))},
       {"lif- A", "lif+ B", "route+ 10.1.0.0/16 1", "arp B -0 +1"}, "LSP attach, LRP changed"},
      {"a transport switch more without pending ports", TransportNodeRecords(kTn, "qvs-1", {kZone, other}), {}, nullptr},
  };
  for (auto& c : cases) {
    Clear();
    ApplyConfig(c.records);
    EXPECT_EQ(Sent(), c.sent) << c.name;
    // A null log marks a case that has no message to look for.
    if (c.log) {
      EXPECT_TRUE(log_.Contains(c.log)) << c.name;
    }
  }
}

TEST_F(FullSyncTest, ADetachOfAPortNeverLinkedStillDeletesTheNamedInterface) {
  const std::string lsp = "bbbbbbbb-0000-4000-8000-0000000000ee";
  ApplyConfig({ConfigObject(ObjType::LOG_SWITCH_PORT_CONFIG, lsp),
               PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, lsp, Prop::LSP_ATTACHMENT, LinkAttachment(kLrpB))});
  // Forgetting the link while the configuration still holds it brings about the state under test:
  // the detach below finds no port in the map and has to take B from the attachment it is handed.
  Peer().LspLrpMap().erase(IdBytes(lsp));
  Clear();
  ApplyConfig(
      {PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, lsp, Prop::LSP_ATTACHMENT, LinkAttachment(kLrpB), OPERATION_DELETE)});
  EXPECT_EQ(Sent(), Strings{"lif- B"});
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00920", "l3: LSP attach, delete LRP not found, LSP " + lsp + ", LRP " + kLrpB));
}

TEST_F(FullSyncTest, AnAttachOfAPortThatIsDownChangesOnlyTheMaps) {
  auto down = PortA();
  down.set_admin_state_up(false);
  Apply({PutPort(down)});
  // The link is taken away while port A is down, so that the attach below is a real change and not
  // a repeat of the value already held.
  ApplyConfig({PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, kLspA, Prop::LSP_ATTACHMENT, LinkAttachment(kLrpA),
                              OPERATION_DELETE)});
  Clear();
  ApplyConfig({PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, kLspA, Prop::LSP_ATTACHMENT, LinkAttachment(kLrpA))});
  EXPECT_EQ(Sent(), Strings{});
  // Two messages are expected because interfaces and ARP entries are handled in separate steps,
  // and each has to notice by itself that the port is down.
  EXPECT_TRUE(log_.Contains("update from config, add LRP " + kLrpA + ", admin down"));
  EXPECT_TRUE(log_.Contains("update arp from config, add LRP " + kLrpA + ", admin down"));
}

TEST_F(FullSyncTest, BridgeEndpoints) {
  // The handler is called directly further down, so the test holds the global lock itself. The
  // mutex is recursive, so taking it again on this thread does not block.
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  AddBridgeEndpoint(100);
  auto adds = Items(sent_, qrt::kItemBridgeEndpointAdd);
  ASSERT_EQ(adds.size(), 1u);
  // The length 01 52 is 338: a 4-byte header, five names of 64 bytes and 14 bytes of numbers. The
  // numbers start at offset 324 with the VLAN, 00 64 for 100.
  EXPECT_EQ(Hex(adds[0]), Hex(Cat({H("00 20 01 52"), Field(kLspBe, 64), Field(kLs, 64), Field("qvs-1", 64),
                                   Field(kBe, 64), Field(kCluster, 64), H("00 64 00 00 00 02 00 00 13 89 00 01 00 00")})));
  // The same VLAN again (the cache does not pass an unchanged value on: the handler itself).
  QrtMsgBatch batch;
  app_->HandleBridgeEndpointUpdate(Id(kLspBe), BridgeAttachment(100), OPERATION_UPDATE, batch);
  EXPECT_EQ(batch.totalLength, 0);
  l3db::LogSwitchPortConfigMsg vif;
  vif.mutable_attachment()->mutable_vif()->set_vif_id("vif-9");
  // The order counts: the first case moves the endpoint from VLAN 100 to 200, the second takes it
  // away, and the third then changes a port that is no longer an endpoint.
  struct Case {
    const char* name;
    l3db::LogSwitchPortConfigMsg attachment;
    Strings sent;
  } cases[] = {
      {"a new VLAN", BridgeAttachment(200), {"be- BE", "be+ BE"}},
      {"no bridge endpoint any more", LinkAttachment(""), {"be- BE"}},
      {"a change of a port that is no endpoint", vif, {}},
  };
  for (const auto& c : cases) {
    Clear();
    ApplyConfig({PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, kLspBe, Prop::LSP_ATTACHMENT, c.attachment)});
    EXPECT_EQ(Sent(), c.sent) << c.name;
  }
  EXPECT_TRUE(log_.Contains("l3: receive BE delete, lsp[" + kLspBe + "] doesn't exist in the local map"));
  EXPECT_TRUE(Peer().BridgeEndpointMap().empty());
}

TEST_F(FullSyncTest, AnEndpointOfASwitchOfVniZeroIsNeverUpdated) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  AddBridgeEndpoint(100);
  l3db::LogSwitchConfigMsg zero;
  zero.set_vni(0);
  // The endpoint was added while the switch had another VNI, so it is already known when the VNI
  // becomes 0.
  ApplyConfig({PropertyRecord(ObjType::LOG_SWITCH_CONFIG, kLs, Prop::LS_VNI, zero)});
  Clear();
  app_->FullSyncConfigStateCache();
  // The full sync still sends the endpoint; it is the update path below that holds it back.
  EXPECT_EQ(Sent(), (Strings{"bridge-sync-start", "be+ BE", "bridge-sync-end"}));
  QrtMsgBatch batch;
  // On a switch with a VNI, the same move from 100 to 200 produces a delete and an add, as
  // BridgeEndpoints shows. Here the batch stays empty.
  app_->HandleBridgeEndpointUpdate(Id(kLspBe), BridgeAttachment(200), OPERATION_UPDATE, batch);
  EXPECT_EQ(batch.totalLength, 0);
}

TEST_F(FullSyncTest, ABridgeEndpointVlanChangeSendsItsDeleteThenItsAdd) {
  AddBridgeEndpoint(100);
  Clear();
  ApplyConfig({PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, kLspBe, Prop::LSP_ATTACHMENT, BridgeAttachment(200))});
  // Both items travel in one message, so the endpoint's delete and its add reach the module
  // together.
  ASSERT_EQ(sent_.size(), 1u);
  const auto del = Items(sent_, qrt::kItemBridgeEndpointDelete);
  const auto add = Items(sent_, qrt::kItemBridgeEndpointAdd);
  ASSERT_EQ(del.size(), 1u);
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(del[0].size(), 132u);
  // A delete names just the port and its switch: 4 bytes of header and two names of 64 make 132,
  // or 00 84.
  EXPECT_EQ(Hex(del[0]), Hex(Cat({H("00 21 00 84"), Field(kLspBe, 64), Field(kLs, 64)})));
  EXPECT_EQ(add[0].size(), 338u);
  EXPECT_EQ(qrt::GetBe16(&add[0][324]), 200);
}

TEST_F(FullSyncTest, AConfigFullSyncWithoutBridgeEndpointsSendsItsMarkersOnly) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  app_->FullSyncConfigStateCache();
  // The markers are sent even with nothing between them, so an empty set of endpoints is still
  // announced as complete.
  EXPECT_EQ(Sent(), (Strings{"bridge-sync-start", "bridge-sync-end"}));
}

}  // namespace
}  // namespace Havlo::test
