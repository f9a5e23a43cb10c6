// Router ports as logical interfaces: the delete and add rules by admin status and its flip,
// the link and address changes that resend routes and ARP entries, the fields whose change is
// ignored, what a LIF add gathers from the switch, and the ports of transit-gateway routers.
#include <gtest/gtest.h>

#include "tests/support/l3app/L3AppFixture.h"

namespace Havlo::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kFibV4 = "f1b00000-0000-4000-8000-000000000004";
const std::string kFibV6 = "f1b00000-0000-4000-8000-000000000006";
const std::string kArpA = "a1b00000-0000-4000-8000-00000000000a";

class RouterPortsTest : public L3TopologyFixture {
 protected:
  void SetUp() override {
    L3TopologyFixture::SetUp();
    // The router's routes (one per family) and port A's ARP table.
    auto records = FibRecords(kFibV4, kLr, "10.1.0.0", 16, {NextHop("10.0.0.254", kLrpA)});
    l3db::IpPrefixMsg v6;
    // The explicit length 16 is needed because the literal contains zero bytes; without it the
    // string would end after the first byte.
    v6.set_ipv6(std::string("\xfd\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    v6.set_prefix_length(8);
    records.push_back(PropertyRecord(L3::FIB, kFibV6, L3::L3_FIB_ROUTER_ID, Id(kLr)));
    records.push_back(PropertyRecord(L3::FIB, kFibV6, L3::L3_FIB_IP_PREFIX, v6));
    records.splice(records.end(), ArpTableRecords(kArpA, kLrpA, 2));
    Apply(records);
    Clear();
  }
  // Clears before it applies, so `Sent` afterwards shows only what this one update caused. Each
  // further `Put` or `Delete` discards the messages of the one before.
  void Put(const l3db::LogRouterPortConfigMsg& p) {
    Clear();
    Apply({PutPort(p)});
  }
  void Delete(const l3db::LogRouterPortConfigMsg& p) {
    Clear();
    Apply({PutPort(p, OPERATION_DELETE)});
  }
  // "lif+" and the like with the port ids of the fixture written A and B.
  Strings Sent() const {
    // The order of the messages is kept, so the comparisons in these tests also fix the order of
    // sending.
    Strings out;
    for (std::string t : Trace(sent_)) {
      for (const auto& [id, name] : {std::pair{kLrpA, "A"}, std::pair{kLrpB, "B"}})
        if (auto at = t.find(id); at != std::string::npos) t.replace(at, id.size(), name);
      out.push_back(t);
    }
    return out;
  }
};

// The delete goes to the module when the last applied status was up, whatever the deleted
// configuration says; without a stored status the configured one decides. So a port configured up
// but stored as down sends nothing, and one configured down but stored as up sends "lif-". Both of
// these mismatches are logged as errors.
TEST_F(RouterPortsTest, DeletesFollowTheLastAppliedAdminStatus) {
  struct Case {
    const char* name;
    bool configUp;
    int stored;  // -1: no entry, else the last applied status
    bool lifDelete;
    const char* log;
    bool error;
  } cases[] = {
      {"up, not flipped", true, 1, true, "l3: Del LRP ", false},
      {"up, flipped", true, 0, false, "new admin status up, flip", true},
      {"down, not flipped", false, 0, false, "new admin status down, not filp", false},
      {"down, flipped", false, 1, true, "new admin status down, flip", true},
      {"up, never applied", true, -1, true, "new admin status up, not filp", false},
      {"down, never applied", false, -1, false, "new admin status down, not filp", false},
  };
  for (const auto& c : cases) {
    auto port = PortA();
    port.set_admin_state_up(c.configUp);
    Put(port);
    if (c.stored < 0) {
      // Removing the entry makes the port look as if no status had been applied to it.
      Peer().LrpInfoMap().erase(IdBytes(kLrpA));
    } else {
      // The stored status is overwritten behind the agent's back. An ordinary `Put` would bring it
      // in line with the configuration, and the flipped cases could not occur.
      Peer().LrpInfoMap()[IdBytes(kLrpA)].adminUp = c.stored == 1;
    }
    Delete(port);
    EXPECT_EQ(Sent(), c.lifDelete ? Strings{"lif- A"} : Strings{}) << c.name;
    EXPECT_TRUE(log_.Contains(c.log)) << c.name;
    EXPECT_EQ(log_.HasTag("errorCode:LCP00920", "Del LRP"), c.error) << c.name;
    // The port's own entry and its place in the router's set go in every case, also where nothing
    // is sent to the module.
    EXPECT_EQ(Peer().LrpInfoMap().count(IdBytes(kLrpA)), 0u) << c.name;
    EXPECT_EQ(Peer().LrInfoMap().at(IdBytes(kLr)).lrpSet.count(IdBytes(kLrpA)), 0u) << c.name;
    // Brings port A back for the next case, which starts by changing an existing port.
    Apply({PutPort(PortA())});
  }
}

TEST_F(RouterPortsTest, APortWhoseSwitchPortIsGoneIsNotDeletedFromTheModule) {
  // Only the attachment goes; the router port itself is still known, so its delete runs up to the
  // lookup of the switch port, stops there and sends nothing.
  ApplyConfig({PropertyRecord(ObjType::LOG_SWITCH_PORT_CONFIG, kLspA, Prop::LSP_ATTACHMENT, LinkAttachment(kLrpA),
                              OPERATION_DELETE)});
  Delete(PortA());
  EXPECT_EQ(Sent(), Strings{});
  EXPECT_TRUE(log_.Contains("l3: delete LRP " + kLrpA + ", attached LSP not found"));
}

// The cases form four groups. An MTU or an added address resends the LIF alone. A replaced address
// or new prefix length also resends the port's ARP entries and the routes of that family. A new
// link type or linked router deletes and adds the LIF, then resends ARP entries and the routes of
// both families. Admin down and forced down only delete it, and a name or access mode sends
// nothing.
TEST_F(RouterPortsTest, ChangesOfAnAppliedPort) {
  struct Case {
    const char* name;
    std::function<void(l3db::LogRouterPortConfigMsg&)> change;
    Strings sent;
    const char* log;
  } cases[] = {
      {"a new MTU resends the whole LIF", [](auto& p) { p.mutable_attachment()->set_mtu(9000); }, {"lif+ A"}, nullptr},
      {"an added address", [](auto& p) { p.add_subnets()->add_ipv4(Ipv4("10.0.9.1")); }, {"lif+ A"}, nullptr},
      {"a replaced address", [](auto& p) { p.mutable_subnets(0)->set_ipv4(0, Ipv4("10.0.0.2")); },
       {"lif+ A", "arp A -0 +2", "route+ 10.1.0.0/16 1"}, "l3: Add LRP "},
      {"a new prefix length", [](auto& p) { p.mutable_subnets(0)->set_prefix_length(25); },
       {"lif+ A", "arp A -0 +2", "route+ 10.1.0.0/16 1"}, nullptr},
      {"a new link type", [](auto& p) { p.mutable_attachment()->set_link_type(3); },
       {"lif- A", "lif+ A", "arp A -0 +2", "route+ 10.1.0.0/16 1", "route6+ 8 0"}, "link type change, new link type 3"},
      {"a new linked router", [](auto& p) { p.mutable_attachment()->set_linked_router_qrt_id(9); },
       {"lif- A", "lif+ A", "arp A -0 +2", "route+ 10.1.0.0/16 1", "route6+ 8 0"}, nullptr},
      {"admin down", [](auto& p) { p.set_admin_state_up(false); }, {"lif- A"}, "new admin status down, filp"},
      {"forced down", [](auto& p) { p.set_forced_down(true); }, {"lif- A"}, "Forcing admin status down"},
      {"a name", [](auto& p) { p.set_name("uplink"); }, {}, "name changed, ignoring LogRouterPortConfigMsg"},
      {"a subnet access mode", [](auto& p) { p.set_subnet_access_mode(1); }, {},
       "subnet_access_mode changed, ignoring LogRouterPortConfigMsg"},
  };
  for (const auto& c : cases) {
    auto port = PortA();
    c.change(port);
    Put(port);
    EXPECT_EQ(Sent(), c.sent) << c.name;
    // A null log means that the case has no log line of its own to check.
    if (c.log) {
      EXPECT_TRUE(log_.Contains(c.log)) << c.name;
    }
    // Undoes the change, so that each case starts from the same applied port. For the cases that
    // took the port down, this is also the step whose messages are checked next.
    Put(PortA());
    // A port brought down comes back with its interface and ARP entries.
    if (std::string(c.name).find("down") != std::string::npos) {
      // The routes are not sent again here, unlike after a change of link.
      EXPECT_EQ(Sent(), (Strings{"lif+ A", "arp A -0 +2"})) << c.name;
    }
    // An ignored change leaves the applied state as it was: the same update is ignored again.
    if (c.sent.empty()) {
      Put(port);
      EXPECT_EQ(Sent(), Strings{}) << c.name;
      Put(PortA());
    }
  }
}

TEST_F(RouterPortsTest, APortsDadStateIsReplayedWhenItComesUpOrItsLinkChanges) {
  l3db::LogRouterPortFibDadStateMsg dad;
  *dad.mutable_id() = Id(kLrpA);
  auto* entry = dad.add_entries();
  entry->mutable_ip()->set_ipv6(std::string(16, '\x01'));
  entry->set_state(1);
  *entry->mutable_version() = Id("99999999-0000-4000-8000-000000000001");
  // The DAD state is stored while the port is up, before the first case; the cases then show which
  // port changes send it again.
  Apply({PropertyRecord(L3::LOG_ROUTER_PORT_FIB_DAD_STATE, kLrpA, L3::L3_DAD_STATUS, dad)});
  // The DAD state follows directly after the new interface and comes before the ARP entries and
  // routes. A changed address, below, resends the LIF without a "dad" item.
  const Strings relinked = {"lif- A", "lif+ A", "dad A 1", "arp A -0 +2", "route+ 10.1.0.0/16 1", "route6+ 8 0"};
  struct Case {
    const char* name;
    std::function<void(l3db::LogRouterPortConfigMsg&)> change;
    Strings sent;
  } cases[] = {
      {"a new link type", [](auto& p) { p.mutable_attachment()->set_link_type(3); }, relinked},
      {"a new linked router", [](auto& p) { p.mutable_attachment()->set_linked_router_qrt_id(9); }, relinked},
      {"a new address", [](auto& p) { p.mutable_subnets(0)->set_ipv4(0, Ipv4("10.0.0.2")); },
       {"lif+ A", "arp A -0 +2", "route+ 10.1.0.0/16 1"}},
      {"admin down", [](auto& p) { p.set_admin_state_up(false); }, {"lif- A"}},
  };
  for (const auto& c : cases) {
    auto port = PortA();
    c.change(port);
    Put(port);
    EXPECT_EQ(Sent(), c.sent) << c.name;
    // Also prepares the check after the loop: the last case took the port down, so this update
    // brings it up again, and its messages are the ones left in `Sent`.
    Put(PortA());
  }
  // Back up after the last case: the interface, its DAD state, its ARP entries.
  EXPECT_EQ(Sent(), (Strings{"lif+ A", "dad A 1", "arp A -0 +2"}));
  EXPECT_TRUE(dadWrites_.empty());  // a replayed entry still in progress (state 1) keeps what is stored
}

// Adding an address sends only the LIF; taking it away again also resends the routes of its
// family. The IPv4 route and the ARP entries stay out of both traces, as the IPv4 address never
// changes.
TEST_F(RouterPortsTest, IpV6ChangesResendOnlyTheIpV6Routes) {
  auto port = PortA();
  auto* s = port.add_subnets();
  s->add_ipv6(std::string("\xfd\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16));
  s->set_prefix_length(64);
  Put(port);
  EXPECT_EQ(Sent(), Strings{"lif+ A"});
  Put(PortA());
  EXPECT_EQ(Sent(), (Strings{"lif+ A", "route6+ 8 0"}));
}

// Port A's new link type calls for the routes of both families and port B's new address for the
// IPv4 ones. Applied together, they give each route once, after the last LIF. ARP entries are not
// held back like this: port A's come before port B's LIF.
TEST_F(RouterPortsTest, ManyPortsOfOneRouterSendItsRoutesOnce) {
  auto a = PortA();
  a.mutable_attachment()->set_link_type(3);
  auto b = PortB();
  b.mutable_subnets(0)->set_ipv4(0, Ipv4("10.0.1.2"));
  Clear();
  // Both ports must be in one `Apply`; two calls would be two updates, each with its own routes.
  Apply({PutPort(a), PutPort(b)});
  EXPECT_EQ(Sent(), (Strings{"lif- A", "lif+ A", "arp A -0 +2", "lif+ B", "route+ 10.1.0.0/16 1", "route6+ 8 0"}));
}

class LifAddTest : public L3TopologyFixture {
 protected:
  // A switch with the given records, a switch port linking router port C to it, then C itself.
  std::vector<Bytes> AddOn(std::list<CairnDBUpdateMsg> sw, const l3db::LogRouterPortConfigMsg& c) {
    // The switch and its port are applied before the router port, because the LIF is put together
    // from them when the router port arrives. The `Clear` between the two leaves only the messages
    // of the router port's add.
    sw.splice(sw.end(), SwitchPortRecords(kLspC, kLs2, kLrpC));
    ApplyConfig(sw);
    Clear();
    Apply({PutPort(c)});
    return Items(sent_, qrt::kItemLifUpdate);
  }
  static inline const std::string kLs2 = "5e000000-0000-4000-8000-000000000002";
  static inline const std::string kLrpC = "aaaaaaaa-0000-4000-8000-00000000000c";
  static inline const std::string kLspC = "bbbbbbbb-0000-4000-8000-00000000000c";
};

// A VNI gives a LIF of type 2 with the VNI as id, also when the binding is missing, and a VLAN
// gives type 1 with the VLAN id. Binding 2 gives type 1 too but keeps the VNI as id. The
// replication modes 1 and 2 come out as the codes 2 and 1, and as 0 on a LIF of type 1. Only a
// port whose QVS ID is not found is pended; one with neither VNI nor VLAN is dropped.
TEST_F(LifAddTest, WhatTheSwitchGives) {
  struct Case {
    const char* name;
    uint32_t vni, replication, binding, vlan;
    std::string zone;
    bool record, pended;
    uint8_t lifType;
    uint32_t lifId, replicationCode;
    const char* log;
  } cases[] = {
      {"overlay", 6001, 1, 1, 0, kZone, true, false, 2, 6001, 2, nullptr},
      {"VLAN switch", 0, 0, 0, 100, kZone, true, false, 1, 100, 0, "vni not found for add LRP"},
      {"VNI without binding", 6001, 2, 0, 0, kZone, true, false, 2, 6001, 1,
       "transport binding type not found for add LRP "},
      {"VNI on a VLAN binding", 6001, 2, 2, 0, kZone, true, false, 1, 6001, 0, nullptr},
      {"neither VNI nor VLAN", 0, 0, 0, 0, kZone, false, false, 0, 0, 0, "vlan not found for add LRP"},
      {"no transport zone", 6001, 2, 1, 0, "", false, true, 0, 0, 0, "QVS ID not found, LS"},
      {"a zone no transport switch holds", 6001, 2, 1, 0, "20000000-0000-4000-8000-0000000000ff", false, true, 0, 0,
       0, "QVS ID not found, LS"},
  };
  for (const auto& c : cases) {
    log_.Clear();
    const auto lifs = AddOn(SwitchRecords(kLs2, c.vni, c.replication, c.binding, c.vlan, c.zone),
                            RouterPort(kLrpC, kLr, {{"10.0.2.1", 24}}));
    // Must be an assertion that ends the test, since the checks below index `lifs[0]`.
    ASSERT_EQ(lifs.size(), c.record ? 1u : 0u) << c.name;
    EXPECT_EQ(Peer().PendingLrps().count(IdBytes(kLrpC)), c.pended ? 1u : 0u) << c.name;
    // Offsets in the LIF item: the QVS name at 76 to 123, the type at 124, the id at 128 and the
    // replication code at 148.
    if (c.record) {
      EXPECT_EQ(lifs[0][124], c.lifType) << c.name;
      EXPECT_EQ(qrt::GetBe32(&lifs[0][128]), c.lifId) << c.name;
      EXPECT_EQ(qrt::GetBe32(&lifs[0][148]), c.replicationCode) << c.name;
      EXPECT_EQ(Bytes(lifs[0].begin() + 76, lifs[0].begin() + 124), Field("qvs-1", 48)) << c.name;
    }
    if (c.log) {
      EXPECT_TRUE(log_.Contains(c.log)) << c.name;
    }
    // The next case starts without the port, its switch port and its switch.
    Apply({PutPort(RouterPort(kLrpC, kLr, {{"10.0.2.1", 24}}), OPERATION_DELETE)});
    // Deleting a port that was still pending also takes it off the pending list, so that a later
    // change of transport switches cannot add it.
    EXPECT_TRUE(Peer().PendingLrps().empty()) << c.name;
    std::list<CairnDBUpdateMsg> gone;
    // Each record is copied, turned into a delete and put at the front, so the list undoes the
    // setup backwards: the switch port's records go first, then the switch's, each in reverse
    // order.
    for (auto r : SwitchRecords(kLs2, c.vni, c.replication, c.binding, c.vlan, c.zone)) {
      r.operation = OPERATION_DELETE;
      gone.push_front(r);
    }
    for (auto r : SwitchPortRecords(kLspC, kLs2, kLrpC)) {
      r.operation = OPERATION_DELETE;
      gone.push_front(r);
    }
    ApplyConfig(gone);
  }
}

// The port waits because no transport switch holds `zone2`. The new transport node record lists
// that zone, and this alone sends the LIF and empties the pending list, without another update of
// the port.
TEST_F(LifAddTest, APendingPortIsAddedWhenTheTransportSwitchesChange) {
  const auto c = RouterPort(kLrpC, kLr, {{"10.0.2.1", 24}});
  const std::string zone2 = "20000000-0000-4000-8000-000000000002";
  EXPECT_TRUE(AddOn(SwitchRecords(kLs2, 6001, 2, 1, 0, zone2), c).empty());
  ASSERT_EQ(Peer().PendingLrps().count(IdBytes(kLrpC)), 1u);
  // Discards what came before, so the one LIF counted below can only come from the transport node
  // change.
  Clear();
  ApplyConfig(TransportNodeRecords(kTn, "qvs-1", {kZone, zone2}));
  EXPECT_EQ(Items(sent_, qrt::kItemLifUpdate).size(), 1u);
  EXPECT_TRUE(Peer().PendingLrps().empty());
  EXPECT_TRUE(log_.Contains("l3: replay LRP " + kLrpC));
}

// A profile on either the port or its router would do; here both lack one. Unlike a missing QVS
// ID, this is logged as an error and the port is not kept for a later try, although its switch is
// complete.
TEST_F(LifAddTest, APortWithoutAnyNdraProfileGetsNoInterfaceAndIsNotPended) {
  const std::string lr2 = "12222222-1111-4111-8111-111111111111";
  Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, lr2, Router(lr2, 4098))});
  EXPECT_TRUE(AddOn(SwitchRecords(kLs2, 6001, 2, 1, 0, kZone), RouterPort(kLrpC, lr2, {{"10.0.2.1", 24}})).empty());
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00029", "NDRA profile missing on LRP " + kLrpC + " and LR " + lr2 + " both"));
  EXPECT_TRUE(Peer().PendingLrps().empty());
}

class DtgwPortsTest : public L3TopologyFixture {
 protected:
  static inline const std::string kTgw = "13333333-1111-4111-8111-111111111111";
  static inline const std::string kLrpT = "aaaaaaaa-0000-4000-8000-0000000000d1";
  // The port has link type 16 and takes its VLAN from its own `access_vlan_id`, not from a switch,
  // so these tests set up no switch or switch port for it.
  static l3db::LogRouterPortConfigMsg Port(bool vlan = true) {
    auto p = RouterPort(kLrpT, kTgw, {{"169.254.0.1", 30}});
    p.mutable_attachment()->set_link_type(16);
    if (vlan) p.set_access_vlan_id(300);
    return p;
  }
  // The router is applied first because the port's add checks the router's tag; the `Clear` then
  // drops the messages of the router itself.
  std::vector<Bytes> AddWithRouter(const l3db::LogRouterConfigMsg& router, const l3db::LogRouterPortConfigMsg& p) {
    Apply({ObjectRecord(L3::LOG_ROUTER_CONFIG, kTgw, router)});
    Clear();
    Apply({PutPort(p)});
    return Items(sent_, qrt::kItemLifUpdate);
  }
};

// The add needs a router with tag 5 and an access VLAN on the port; without either there is no
// LIF. A missing transport zone is only logged: the LIF still goes out, with an empty QVS name,
// where a port on a switch would be pended.
TEST_F(DtgwPortsTest, PortsOfTransitGatewayRouters) {
  struct Case {
    const char* name;
    bool hasTag;
    uint32_t tag;
    bool zone, vlan, record;
    const char* qvs;
    std::vector<const char*> logs;
  } cases[] = {
      {"a transit gateway", true, 5, true, true, true, "qvs-1", {"TGW DR " "13333333-1111-4111-8111-111111111111 is configured as DTGW"}},
      {"without a zone", true, 5, false, true, true, "", {"failed to get qvsId for add DTGW LRP"}},
      {"router type 4", true, 4, true, true, false, "",
       {"is not configured as DTGW tag(4)", "CheckDtgwLRPToDtgwLR failed for LRP"}},
      {"no router type", false, 0, true, true, false, "", {"is not configured as DTGW tag(Not Available)"}},
      {"no access VLAN", true, 5, true, false, false, "", {"access_vlan_id not present for add DTGW LRP"}},
  };
  for (const auto& c : cases) {
    log_.Clear();
    auto router = Router(kTgw, 4099);
    // Without a tag the field is left unset, not set to 0, and the log then shows "Not Available"
    // in place of a number.
    if (c.hasTag) router.set_tag(c.tag);
    if (c.zone) *router.mutable_overlay_transport_zone_id() = Id(kZone);
    const auto lifs = AddWithRouter(router, Port(c.vlan));
    ASSERT_EQ(lifs.size(), c.record ? 1u : 0u) << c.name;
    if (c.record) {
      // These ports are type 1 LIFs with the access VLAN 300 as id and no replication.
      EXPECT_EQ(lifs[0][124], 1) << c.name;
      EXPECT_EQ(qrt::GetBe32(&lifs[0][128]), 300u) << c.name;
      EXPECT_EQ(qrt::GetBe16(&lifs[0][126]), 0x4200) << c.name;
      EXPECT_EQ(qrt::GetBe32(&lifs[0][148]), 0u) << c.name;
      EXPECT_EQ(Bytes(lifs[0].begin() + 76, lifs[0].begin() + 124), Field(c.qvs, 48)) << c.name;
    }
    for (const char* log : c.logs) EXPECT_TRUE(log_.Contains(log)) << c.name << ": " << log;
    // The port is deleted before its router, and both before the next case, which applies the same
    // ids with other settings.
    Apply({PutPort(Port(c.vlan), OPERATION_DELETE), ObjectRecord(L3::LOG_ROUTER_CONFIG, kTgw, router, OPERATION_DELETE)});
  }
}

TEST_F(DtgwPortsTest, ANewAccessVlanIsIgnoredUntilThePortIsAddedAgain) {
  auto router = Router(kTgw, 4099);
  router.set_tag(5);
  ASSERT_EQ(AddWithRouter(router, Port()).size(), 1u);
  auto moved = Port();
  moved.set_access_vlan_id(301);
  Clear();
  Apply({PutPort(moved)});
  // The change is logged but not sent, so the module keeps the LIF with VLAN 300.
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(log_.Contains("l3: LRP " + kLrpT + ", DTGW access_vlan_id changed from 300 to 301"));
  // Its delete needs no switch port.
  Clear();
  Apply({PutPort(moved, OPERATION_DELETE)});
  // The one LIF item is the delete. An ordinary port without its switch port sends none, as
  // `APortWhoseSwitchPortIsGoneIsNotDeletedFromTheModule` shows.
  EXPECT_EQ(Items(sent_, qrt::kItemLifUpdate).size(), 1u);
}

}  // namespace
}  // namespace Havlo::test
