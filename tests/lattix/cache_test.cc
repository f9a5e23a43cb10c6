// The CIF configuration cache: observer registry and fan-out, queries, and the updates with
// their full-sync sweeps.
#include <gtest/gtest.h>

#include "lattix/CacheCIFConfigTable.h"
#include "tests/support/lattix/CifUpdates.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime/LogCapture.h"

namespace xal::Lattix {
namespace {

using namespace test;

// Id() turns the text form into the form the cache uses for ids, and GetUUIDFormatString turns it
// back, as the last test of this file checks.
const std::string kLsp1 = Id("11111111-0000-0000-0000-000000000001");
const std::string kLsp2 = Id("11111111-0000-0000-0000-000000000002");
// Kept as text because LinkAttachment takes it so. Where the port keys an item or a query, the
// tests pass it through Id first.
const std::string kLrp1 = "22222222-0000-0000-0000-000000000001";
const std::string kLs1 = Id("33333333-0000-0000-0000-000000000001");
const std::string kLs2 = Id("33333333-0000-0000-0000-000000000002");

// Tests feed updates through Apply and read the result twice: from the cache by query, and from
// all_, which records the notifications. Because all_ holds several registrations, one change
// reaches it as several copies, so tests compare Updates(), which leaves out the blank copies, or
// calls, which counts deliveries.
class CacheTest : public ::testing::Test {
 protected:
  CacheTest() : cache_(new CacheCIFConfigTable()) {
    // The types are single bits. As used below: 1 VIF attachment, 2 address binding, 4 router
    // link, 8 switch id, 16 subnet, 32 VIF state, 64 Lattix enable.
    for (uint16_t t : {1, 2, 4, 8, 16, 32, 64}) cache_->RegisterObserver(t, &all_);
  }
  // One call drops the seven registrations together. It has to happen here, since all_ is declared
  // after cache_ and so is destroyed before it, and the cache was given a plain pointer to it.
  ~CacheTest() override { cache_->UnregisterObserver(&all_); }
  void Apply(std::list<CIFConfigUpdateMsg> items, bool fullSync = false) { cache_->UpdateCache(items, fullSync); }
  // A missing port fails the test without ending it, and the caller then goes on with a default
  // entry. Later mismatches may therefore be mere consequences of the first failure.
  CIFConfigEntry Entry(const std::string& lsp) {
    CIFConfigEntry e;
    EXPECT_TRUE(cache_->QueryByLspId(lsp, &e));
    return e;
  }
  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  RecordingObserver all_;
};

// Covers the registry's return values, then how one change is delivered to an observer that is
// registered under two types.
TEST(CacheRegistry, RefusalsAndCopies) {
  ScopedDebugLogs debug;
  boost::intrusive_ptr<CacheCIFConfigTable> cache(new CacheCIFConfigTable());
  RecordingObserver a, b;
  Havlo::test::LogCapture logs;
  // The registry is still empty here, and that is what makes the call fail. The same call for b
  // further down succeeds, though b was not registered either.
  EXPECT_FALSE(cache->UnregisterObserver(&a));
  EXPECT_TRUE(logs.Contains("Observer doesn't exist!"));
  EXPECT_FALSE(cache->RegisterObserver(1, nullptr));
  EXPECT_TRUE(cache->RegisterObserver(2, &a));
  // A duplicate is the same observer under the same type. The same observer under type 1 is
  // accepted two steps later.
  EXPECT_FALSE(cache->RegisterObserver(2, &a));
  EXPECT_TRUE(logs.Contains("Observer already exists!"));
  EXPECT_TRUE(cache->RegisterObserver(1, &a));
  EXPECT_TRUE(cache->UnregisterObserver(&b));  // never registered, non-empty registry

  std::list<CIFConfigUpdateMsg> items{Item(kLsp1, 1, true, VifAttachment(kAttachmentParent, "vif-1"))};
  cache->UpdateCache(items, false);
  // Two registrations: two copies of the one notification, in ascending type order.
  ASSERT_EQ(a.seen.size(), 2u);
  EXPECT_EQ(a.seen[0], (Seen{kLsp1, 1, true}));
  // Only the first copy carries the change. The second keeps the port id but has type 0 and no set
  // flag, so an observer must skip such blanks. Both copies arrive in a single call, hence calls
  // is 1.
  EXPECT_EQ(a.seen[1], (Seen{kLsp1, 0, false}));
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(cache->UnregisterObserver(&a));
  a.Clear();
  cache->UpdateCache(items, false);
  EXPECT_EQ(a.calls, 0);
}

TEST_F(CacheTest, FiveRegistrationsGetFiveCopiesOfABindingChange) {
  RecordingObserver service;
  // Type 8 is registered after 16 on purpose of order: the result must not depend on the
  // registration sequence.
  for (uint16_t t : {1, 2, 4, 16, 8}) cache_->RegisterObserver(t, &service);
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentChild, "cif-1", "vif-1", 100, "app-1"))});
  // Forgets the attachment's own notification, so that the five copies counted below belong to the
  // binding change.
  service.Clear();
  Apply({Item(kLsp1, 2, true, Binding(0x020000000001, 0x0a000001, 24))});
  ASSERT_EQ(service.seen.size(), 5u);
  EXPECT_EQ(service.Updates().size(), 1u);
  cache_->UnregisterObserver(&service);
}

// An empty list means nothing in a plain update, but in a full sync it says that nothing exists
// any more. The first leaves the generation at 0, the second moves it to 1 and sweeps out ports
// and VIF states alike.
TEST_F(CacheTest, EmptyListsAndTheEmptyFullSync) {
  Apply({});
  EXPECT_EQ(all_.calls, 0);
  EXPECT_EQ(CacheCIFConfigTableTestPeer(*cache_).Generation(), 0u);
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentParent, "vif-1")),
         Item(kLsp2, 4, true, LinkAttachment(kLrp1)), VifState("vif-1", true, "hs-1")});
  all_.Clear();
  Apply({}, true);
  EXPECT_EQ(CacheCIFConfigTableTestPeer(*cache_).Generation(), 1u);
  EXPECT_EQ(CacheCIFConfigTableTestPeer(*cache_).EntryCount(), 0u);
  std::map<std::string, uint32_t> versions;
  cache_->GetVifVersions(&versions);
  EXPECT_TRUE(versions.empty());
  // The parent VIF as its own kind, the router-linked port as a VIF and a link delete, the VIF.
  std::vector<Seen> expected{{kLsp1, 1, false}, {kLsp2, 1, false}, {kLsp2, 4, false}, {"vif-1", 32, false}};
  EXPECT_EQ(all_.Updates(), expected);
  // A delete's value is a serialized attachment message filled from the entry being removed.
  // Observers can thus still learn the kind and VIF id once the cache has dropped the entry.
  db::LogSwitchPortVifAttachmentMsg parent;
  parent.ParseFromString(all_.Updates()[0].value);
  EXPECT_EQ(parent.vif_type(), kAttachmentParent);
  EXPECT_EQ(parent.vif_id(), "vif-1");
}

// One property whose second, identical set must stay silent towards observers, with the log text
// that marks a change of it.
struct RepeatCase {
  const char* name;
  CIFConfigUpdateMsg item;
  const char* changeRecord;  // what the first set of the item logs
  bool loggedAgain;          // the address binding's record is written on every set
};

class RepeatTest : public CacheTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatTest, ASecondIdenticalSetNotifiesNothing) {
  ScopedDebugLogs debug;
  {
    Havlo::test::LogCapture first;
    Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentParent, "vif-1"))});
    // Properties of an unknown port are dropped, so each case needs the attachment applied first.
    // The attachment case is already done by that step, and applying it again here would hide
    // nothing but add a repeat to the first log.
    if (GetParam().item.updates.count(UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT) == 0) Apply({GetParam().item});
    EXPECT_TRUE(first.Contains(GetParam().changeRecord));
  }
  all_.Clear();
  Havlo::test::LogCapture logs;
  Apply({GetParam().item});
  EXPECT_TRUE(all_.Updates().empty());
  // Notification and logging are decided separately: the address binding writes its record again
  // although observers hear nothing, while the other three properties stay quiet in both.
  EXPECT_EQ(logs.Contains(GetParam().changeRecord), GetParam().loggedAgain);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, RepeatTest,
    ::testing::Values(RepeatCase{"VifAttachment", Item(kLsp1, 1, true, VifAttachment(kAttachmentParent, "vif-1")),
                                 "New container logical switch port attachment (Parent VIF)", false},
                      RepeatCase{"AddressBinding", Item(kLsp1, 2, true, Binding(0x020000000001, 0x0a000001)),
                                 "changes address binding to", true},
                      RepeatCase{"SwitchId", Item(kLsp1, 8, true, kLs1), "changes switchID binding to", false},
                      RepeatCase{"LattixEnable", Item(kLsp1, 64, true, "1"), "changes Lattix enable to", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CacheTest, IdenticalBindingStillLogsTheChange) {
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentParent, "vif-1")),
         Item(kLsp1, 2, true, Binding(0x020000000001, 0x0a000001))});
  Havlo::test::LogCapture logs;
  Apply({Item(kLsp1, 2, true, Binding(0x020000000001, 0x0a000001))});
  EXPECT_TRUE(logs.Contains("changes address binding to:"));
  EXPECT_TRUE(logs.Contains("IPv4[10.0.0.1]"));
  EXPECT_TRUE(logs.Contains("MAC 02:00:00:00:00:01"));
}

// Three fields of one attachment change at once and must give one notification, not one for each
// field. The CIF id is the same in both messages and stays.
TEST_F(CacheTest, ChildChangesVifVlanAndAppTogether) {
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentChild, "cif-1", "vif-1", 100, "app-1"))});
  all_.Clear();
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentChild, "cif-1", "vif-2", 200, "app-2"))});
  EXPECT_EQ(all_.Updates().size(), 1u);
  const CIFConfigEntry e = Entry(kLsp1);
  EXPECT_EQ(e.vifId, "vif-2");
  EXPECT_EQ(e.vlan, 200u);
  EXPECT_EQ(e.appId, "app-2");
  EXPECT_EQ(e.cifId, "cif-1");
  EXPECT_EQ(e.type, kEntryChildCif);
  CIFConfigEntry byApp;
  // The lookup by app id has to follow the change: the new id finds the port and the old one no
  // longer does.
  EXPECT_TRUE(cache_->QueryByAppId("app-2", &byApp));
  EXPECT_FALSE(cache_->QueryByAppId("app-1", &byApp));
}

// For a child the first id is the CIF and the second its host VIF. Without the host the attachment
// is refused as a whole: no entry is made and no observer is called.
TEST_F(CacheTest, ChildWithoutHostVifIsRefused) {
  Havlo::test::LogCapture logs;
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentChild, "cif-1"))});
  EXPECT_TRUE(logs.HasTag("errorCode:LX00011", "No host VIF ID for logical switch port"));
  EXPECT_EQ(CacheCIFConfigTableTestPeer(*cache_).EntryCount(), 0u);
  EXPECT_EQ(all_.calls, 0);
}

// An attachment as sent, and the type, VIF id and CIF id that the cache must derive from it.
struct KindCase {
  const char* name;
  std::string attachment;
  uint32_t type;
  std::string vifId;
  std::string cifId;
};

class KindTest : public CacheTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindTest, EntryAndItsDeleteCarryTheKind) {
  Apply({Item(kLsp1, 1, true, GetParam().attachment)});
  const CIFConfigEntry e = Entry(kLsp1);
  EXPECT_EQ(e.type, GetParam().type);
  EXPECT_EQ(e.vifId, GetParam().vifId);
  EXPECT_EQ(e.cifId, GetParam().cifId);
  all_.Clear();
  // The delete arrives with kind 0 and an empty id, so the kind that observers receive can only
  // come from the stored entry.
  Apply({Item(kLsp1, 1, false, VifAttachment(0, ""))});
  ASSERT_EQ(all_.Updates().size(), 1u);
  db::LogSwitchPortVifAttachmentMsg del;
  del.ParseFromString(all_.Updates()[0].value);
  db::LogSwitchPortVifAttachmentMsg set;
  set.ParseFromString(GetParam().attachment);
  // Parent and child come back as they were sent, and other kinds come back as independent. The
  // OtherKind case sends 9 and reads kAttachmentIndependent in the delete.
  EXPECT_EQ(del.vif_type(), set.vif_type() == kAttachmentParent || set.vif_type() == kAttachmentChild
                                ? set.vif_type()
                                : kAttachmentIndependent);
  EXPECT_EQ(CacheCIFConfigTableTestPeer(*cache_).EntryCount(), 0u);
}

// A parent has no CIF id, a child has its own beside the host VIF's, and an independent VIF uses
// its single id for both, so bm-1 appears twice.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindTest,
    ::testing::Values(KindCase{"Parent", VifAttachment(kAttachmentParent, "vif-1"), kEntryParentVif, "vif-1", ""},
                      KindCase{"Child", VifAttachment(kAttachmentChild, "cif-1", "vif-1", 7), kEntryChildCif, "vif-1",
                               "cif-1"},
                      KindCase{"Independent", VifAttachment(kAttachmentIndependent, "bm-1", "", 0, "app"),
                               kEntryIndependentVif, "bm-1", "bm-1"},
                      KindCase{"OtherKind", VifAttachment(9, "bm-2"), kEntryIndependentVif, "bm-2", "bm-2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The attachment is what creates an entry. Properties that come earlier are not kept for later, so
// a sender has to send them again after the attachment.
TEST_F(CacheTest, PropertiesBeforeTheAttachmentAreDropped) {
  Apply({Item(kLsp1, 8, true, kLs1), Item(kLsp1, 2, true, Binding(1, 2)), Item(kLsp1, 64, true, "1")});
  EXPECT_EQ(CacheCIFConfigTableTestPeer(*cache_).EntryCount(), 0u);
  EXPECT_EQ(all_.calls, 0);
  // One item with the attachment and its properties: the attachment (type 1) comes first.
  CIFConfigUpdateMsg item = Item(kLsp1, 8, true, kLs1);
  // The attachment is put into the item after the switch id, yet it is handled first, because the
  // updates are kept by type. Without that order the switch id would meet an unknown port and be
  // dropped.
  item.updates[1] = Item(kLsp1, 1, true, VifAttachment(kAttachmentParent, "vif-1")).updates[1];
  Apply({item});
  EXPECT_EQ(Entry(kLsp1).lsId, kLs1);
  std::vector<Seen> expected{{kLsp1, 1, true}, {kLsp1, 8, true}};
  EXPECT_EQ(all_.Updates(), expected);
}

TEST_F(CacheTest, LinkLocalIpv6BindingIsDropped) {
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentChild, "cif-1", "vif-1", 5))});
  all_.Clear();
  // Built by length, since the address is raw bytes with zeros inside, and a literal would end at
  // the first zero.
  std::string v6(16, '\0');
  v6[0] = static_cast<char>(0xfe);
  v6[1] = static_cast<char>(0x80);
  v6[15] = 1;
  Havlo::test::LogCapture logs;
  Apply({Item(kLsp1, 2, true, Binding(0x020000000001, 0, 64, v6))});
  EXPECT_TRUE(logs.Contains("Filter link-local address for Logical switch port"));
  EXPECT_TRUE(logs.Contains("bind IPv6 address fe80:0000:0000:0000:0000:0000:0000:0001, length 16."));
  EXPECT_EQ(all_.calls, 0);
  // The valid MAC in the same message is dropped along with the address: the filter refuses the
  // binding as a whole and does not strip just the IPv6 part.
  EXPECT_EQ(Entry(kLsp1).mac.mac(), 0u);
  v6[1] = static_cast<char>(0xc0);  // fec0::/10 is not link-local
  Apply({Item(kLsp1, 2, true, Binding(0x020000000001, 0, 64, v6))});
  EXPECT_EQ(Entry(kLsp1).ip.ipv6(), v6);
}

// A subnet message for a router port, and the gateway address that the linked logical switch port
// must end up with.
struct GatewayCase {
  const char* name;
  std::string subnet;
  uint32_t ipv4;
  bool hasIpv6;
  bool changed;
};

class GatewayTest : public CacheTest, public ::testing::WithParamInterface<GatewayCase> {};

TEST_P(GatewayTest, SubnetGivesTheGateway) {
  Apply({Item(kLsp1, 4, true, LinkAttachment(kLrp1))});
  all_.Clear();
  // The subnet is keyed by the router port, not by kLsp1. The cache finds the port through the
  // link set before, which is why the link has to be applied first here.
  Apply({Item(Id(kLrp1), 16, true, GetParam().subnet)});
  const CIFConfigEntry e = Entry(kLsp1);
  EXPECT_EQ(e.gateway.ipv4(), GetParam().ipv4);
  EXPECT_EQ(e.gateway.has_ipv6(), GetParam().hasIpv6);
  // A subnet without addresses leaves the gateway as empty as it was, so there is no change to
  // report. The link itself is unaffected, as the query by router port shows.
  EXPECT_EQ(all_.Updates().size(), GetParam().changed ? 1u : 0u);
  CIFConfigEntry byLrp;
  EXPECT_TRUE(cache_->QueryByLrpId(Id(kLrp1), &byLrp));
}

const std::string kV6(16, '\x20');
// With both families present IPv4 wins and the IPv6 address is left out. IPv6 is taken only when
// the list of IPv4 addresses is empty.
INSTANTIATE_TEST_SUITE_P(
    Subnets, GatewayTest,
    ::testing::Values(GatewayCase{"BothFamiliesGiveIpv4", Subnet({0x0a000001}, {kV6}, 24), 0x0a000001, false, true},
                      GatewayCase{"Ipv6Only", Subnet({}, {kV6}, 64), 0, true, true},
                      GatewayCase{"NoAddress", Subnet({}, {}, 24), 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CacheTest, VifStateWithoutHostSwitchIsAKvmBridgeVif) {
  Apply({VifState("vif-1", true, "")});
  ASSERT_EQ(all_.infos.size(), 1u);
  EXPECT_EQ(all_.infos[0].type, kVifStateVif);
  EXPECT_EQ(all_.infos[0].hostSwitchId, "kvm-bridge");
  all_.Clear();
  // The VIF is already recorded, so a second set with a real host switch neither notifies nor
  // alters the record. The replay below still names kvm-bridge.
  Apply({VifState("vif-1", true, "hs-real")});
  EXPECT_EQ(all_.calls, 0);
  std::list<CIFConfigUpdateMsg> replay;
  cache_->GetVifStateUpdates(&replay);
  ASSERT_EQ(replay.size(), 1u);
  EXPECT_EQ(replay.front().updates.at(32).hostSwitchId, "kvm-bridge");
  Apply({VifState("vif-2", false, "hs")});  // not recorded: nothing
  EXPECT_EQ(all_.calls, 0);
}

// A full sync clears not only missing ports but also the properties that a restated port no longer
// carries.
TEST_F(CacheTest, FullSyncClearsWhatItDoesNotMention) {
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentChild, "cif-1", "vif-1", 5)),
         Item(kLsp1, 2, true, Binding(0x020000000001, 0x0a000001)), Item(kLsp1, 8, true, kLs1),
         Item(kLsp2, 1, true, VifAttachment(kAttachmentParent, "vif-1")), Item(kLsp2, 64, true, "1"),
         Item(kLsp2, 8, true, kLs1)});
  all_.Clear();
  // The full sync restates both ports with their switch ids only.
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentChild, "cif-1", "vif-1", 5)), Item(kLsp1, 8, true, kLs1),
         Item(kLsp2, 1, true, VifAttachment(kAttachmentParent, "vif-1")), Item(kLsp2, 8, true, kLs1)},
        true);
  // The child loses its address binding under its port id. The parent loses its Lattix enable
  // under its VIF id, vif-1, because that type is reported by VIF and not by port.
  std::vector<Seen> expected{{kLsp1, 2, false}, {"vif-1", 64, false}};
  EXPECT_EQ(all_.Updates(), expected);
  EXPECT_EQ(Entry(kLsp1).mac.mac(), 0u);
  EXPECT_EQ(Entry(kLsp1).lsId, kLs1);
  // Restated entries take the new generation as their version. The first full sync moves it from 0
  // to 1, which is how entries left behind can be told apart.
  EXPECT_EQ(Entry(kLsp1).version, 1u);
  CIFConfigEntry parent = Entry(kLsp2);
  EXPECT_TRUE(parent.lattixEnable.empty());
}

// The subnet stands before the link in the list, so the sweep must count it as restated although
// the link is only confirmed afterwards.
TEST_F(CacheTest, FullSyncKeepsAGatewayWhoseSubnetCameFirst) {
  Apply({Item(kLsp1, 4, true, LinkAttachment(kLrp1)), Item(Id(kLrp1), 16, true, Subnet({0x0a000001}, {}, 24))});
  all_.Clear();
  Apply({Item(Id(kLrp1), 16, true, Subnet({0x0a000001}, {}, 24)), Item(kLsp1, 4, true, LinkAttachment(kLrp1))}, true);
  // The switch id was not restated: only its delete; the gateway stays.
  std::vector<Seen> expected{{kLsp1, 8, false}};
  EXPECT_EQ(all_.Updates(), expected);
  EXPECT_EQ(Entry(kLsp1).gateway.ipv4(), 0x0a000001u);
  all_.Clear();
  Apply({Item(kLsp1, 4, true, LinkAttachment(kLrp1))}, true);
  // This time the subnet is not restated and the gateway goes too. Its delete is keyed by the
  // logical switch port, unlike the subnet message, which was keyed by the router port.
  std::vector<Seen> cleared{{kLsp1, 8, false}, {kLsp1, 16, false}};
  EXPECT_EQ(all_.Updates(), cleared);
  EXPECT_FALSE(Entry(kLsp1).gateway.has_ipv4());
}

TEST_F(CacheTest, FullSyncRemovesStaleEntriesAsTheirOwnDeletes) {
  Apply({Item(kLsp1, 1, true, VifAttachment(kAttachmentChild, "cif-1", "vif-1", 5)),
         Item(kLsp2, 1, true, VifAttachment(kAttachmentIndependent, "bm-1"))});
  all_.Clear();
  Apply({Item(kLsp2, 1, true, VifAttachment(kAttachmentIndependent, "bm-1"))}, true);
  // lsp2's switch id and address binding sweeps, then lsp1 removed.
  ASSERT_EQ(all_.Updates().size(), 3u);
  // The position matters: surviving entries are swept first, and stale entries are removed after
  // them.
  const Seen removed = all_.Updates()[2];
  EXPECT_EQ(removed, (Seen{kLsp1, 1, false}));
  db::LogSwitchPortVifAttachmentMsg m;
  m.ParseFromString(removed.value);
  EXPECT_EQ(m.vif_type(), kAttachmentChild);
  // For a child the delete has the same layout as the set: vif_id holds the CIF id and
  // parent_vif_id the host VIF.
  EXPECT_EQ(m.vif_id(), "cif-1");
  EXPECT_EQ(m.parent_vif_id(), "vif-1");
  EXPECT_EQ(CacheCIFConfigTableTestPeer(*cache_).EntryCount(), 1u);
}

TEST_F(CacheTest, ListQueries) {
  Apply({Item(kLsp1, 4, true, LinkAttachment(kLrp1)), Item(kLsp1, 8, true, kLs1),
         Item(kLsp2, 4, true, LinkAttachment(kLrp1)), Item(kLsp2, 8, true, kLs2),
         Item(Id("11111111-0000-0000-0000-000000000003"), 1, true,
              VifAttachment(kAttachmentChild, "cif-3", "vif-1", 3, "app-3")),
         Item(Id("11111111-0000-0000-0000-000000000003"), 8, true, kLs1)});
  CIFConfigEntry link;
  // Two ports are on kLs1 at this point, but the third port is a child CIF. Only router-linked
  // ports count, so the answer is unambiguous.
  cache_->GetLinkLSPEntryByLS(kLs1, &link);
  EXPECT_EQ(link.lspId, kLsp1);
  Apply({Item(kLsp2, 8, true, kLs1)});
  // The marker shows that an ambiguous query leaves the caller's entry as it was, neither filled
  // nor reset.
  CIFConfigEntry untouched;
  untouched.appId = "marker";
  cache_->GetLinkLSPEntryByLS(kLs1, &untouched);  // two Link LSPs on the switch
  EXPECT_EQ(untouched.appId, "marker");
  std::list<CIFConfigEntry> all;
  cache_->GetAllEntries(&all);
  ASSERT_EQ(all.size(), 3u);
  // The full listing comes without CIF ids, even for the third port, which has cif-3. A query by
  // CIF id does fill the field.
  for (const auto& e : all) EXPECT_TRUE(e.cifId.empty());
  CIFConfigEntry byCif;
  EXPECT_TRUE(cache_->QueryByCifId("cif-3", &byCif));
  EXPECT_EQ(byCif.cifId, "cif-3");
}

TEST(CacheNames, TypeNamesAndAddressTexts) {
  Havlo::test::LogCapture logs;
  // 3 is two type bits together, not a type of its own, so it has no name and is logged.
  EXPECT_EQ(UpdateMsgTypeToString(3), "INVALID");
  EXPECT_TRUE(logs.Contains("Invalid update message type 3"));
  EXPECT_EQ(UpdateMsgTypeToString(64), "UPDATE_MSG_TYPE_LATTIX_PARENT_VIF");
  // An address must be exactly 16 bytes. One byte less gives an empty text, and a full one is
  // written out in eight groups with no shortening of zeros.
  EXPECT_EQ(Ipv6BytesToString(std::string(15, '\0')), "");
  std::string v6(16, '\0');
  v6[0] = static_cast<char>(0xfe);
  v6[1] = static_cast<char>(0x80);
  v6[15] = 1;
  EXPECT_EQ(Ipv6BytesToString(v6), "fe80:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(GetUUIDFormatString(Id("11111111-0000-0000-0000-000000000001")), "11111111-0000-0000-0000-000000000001");
}

}  // namespace
}  // namespace xal::Lattix
