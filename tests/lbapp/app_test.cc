// The app: dispatch of a transaction, the order fix, the send and its recovery against the
// firewall device model, the object handlers with their links, and the switch-port side.
#include <memory>

#include "cairndb/decoder/DispatchQueue.h"
#include "platform/pelqfw/FwLbAbi.h"
#include "tests/lbapp/LbFixture.h"

namespace Havlo::test {
namespace {

using LbAppTest = LbAppTestBase;
using PelqFirewall::FwCall;
using PelqFirewall::FwDevice;

TEST_F(LbAppTest, OrderFixGroupsByTypeStably) {
  const std::pair<uint8_t, int> added[] = {{VS_DELETE, 0xa},  {POOL_UPDATE, 0xb}, {LBS_UPDATE, 0xc}, {VS_UPDATE, 0xd},
                                           {POOL_DELETE, 0xe}, {LBS_DELETE, 0xf}, {POOL_UPDATE, 0x10}};
  for (const auto& [type, n] : added) List().AddEntry(type, LbKey(n));
  List().AddEntry(9, LbKey(1));
  List().AdjustMessageOrder();
  const std::vector<std::pair<int, int>> want = {{9, 1},           {LBS_UPDATE, 0xc}, {POOL_UPDATE, 0xb},
                                                 {POOL_UPDATE, 0x10}, {VS_UPDATE, 0xd}, {LBS_DELETE, 0xf},
                                                 {POOL_DELETE, 0xe},  {VS_DELETE, 0xa}};
  EXPECT_EQ(EntryTypes(), want);
  EXPECT_STREQ(LbUpdateTypeName(0), "unknown");
  EXPECT_STREQ(LbUpdateTypeName(6), "pool delete");
  EXPECT_STREQ(LbUpdateTypeName(7), "unknown");
}

TEST_F(LbAppTest, UnknownObjectTypeIsLoggedAndTheRestApplied) {
  Apply({Put(72, Service(1)), Rec{99, "x"}, Put(69, Pool(5))});
  EXPECT_EQ(logs_.Count("LB: unexpected cairndb object type 99"), 1u);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01801", "LB: unexpected cairndb object type 99"));
  EXPECT_EQ(app_->_serviceCache.size(), 1u);
  EXPECT_EQ(app_->_poolCache.size(), 1u);
}

TEST_F(LbAppTest, ObjectsReachTheDeviceAndDeletesRemoveThem) {
  Apply({Put(69, Pool(5)), Put(63, Server(3, 5)), Put(72, Service(1, {3}))});
  const std::string dump = Dump();
  EXPECT_NE(dump.find("lb-service 0a0b0c0d-0e0f-1011-0000-000000000001"), std::string::npos) << dump;
  EXPECT_NE(dump.find("lb-vs 0a0b0c0d-0e0f-1011-0000-000000000003 service 0a0b0c0d-0e0f-1011-0000-000000000001 pool "
                      "0a0b0c0d-0e0f-1011-0000-000000000005 10.0.0.1:80 proto 6"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("lb-pool 0a0b0c0d-0e0f-1011-0000-000000000005 name \"\" algorithm 1 services "
                      "[0a0b0c0d-0e0f-1011-0000-000000000001]"),
            std::string::npos)
      << dump;
  Apply({Put(63, Server(3, 5), OPERATION_DELETE), Put(69, Pool(5), OPERATION_DELETE),
         Put(72, Service(1, {3}), OPERATION_DELETE)});
  EXPECT_EQ(Dump(), "");
  EXPECT_EQ(FwDevice::Instance().LbConfig().lastRefusal, "");
}

TEST_F(LbAppTest, FailedSendIsRepairedByAFullUpdate) {
  Apply({Put(69, Pool(5)), Put(63, Server(3, 5)), Put(72, Service(1, {3}))});
  FwDevice::Instance().FailNext(FwCall::kIoctl, EIO);
  db::LbServiceMsg renamed = Service(1, {3});
  renamed.set_display_name("web");
  Apply({Put(72, renamed)});
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01803", "LB: Failed to update LB config: Input/output error"));
  EXPECT_EQ(List().fullUpdatePending, 1);
  // The next transaction's own entry is replaced by every cached object, sent as a full sync.
  Apply({Put(63, Server(4), OPERATION_DELETE)});
  EXPECT_TRUE(logs_.Contains("LB: Send full config update - previous update error"));
  EXPECT_TRUE(logs_.Contains("LB: Sent LB config update to kernel, full sync true"));
  EXPECT_EQ(List().fullUpdatePending, 0);
  EXPECT_NE(Dump().find("name \"web\""), std::string::npos);
  EXPECT_EQ(FwDevice::Instance().LbConfig().fullSyncs, 1u);
  EXPECT_EQ(FwDevice::Instance().LbConfig().lastRefusal, "");
}

TEST_F(LbAppTest, FullSyncWithoutObjectsEmptiesTheDevice) {
  Apply({Put(69, Pool(5)), Put(63, Server(3, 5)), Put(72, Service(1, {3}))});
  ASSERT_NE(Dump(), "");
  Apply({}, true);
  EXPECT_EQ(Dump(), "");
  EXPECT_TRUE(logs_.Contains("LB: Sent LB config update to kernel, full sync true, buf len 16, data len 16, entries 0"));
  // Nor when its only object cannot be written (a pool that no service uses).
  Apply({Put(69, Pool(5)), Put(63, Server(3, 5)), Put(72, Service(1, {3}))});
  ASSERT_NE(Dump(), "");
  Apply({Put(69, Pool(9))}, true);
  EXPECT_EQ(Dump(), "");
  EXPECT_EQ(List().fullUpdatePending, 0);
  // A delta with nothing to send stays silent.
  const uint64_t updates = FwDevice::Instance().LbConfig().updates;
  Apply({});
  EXPECT_TRUE(logs_.Contains("LB: Config update message size is 0"));
  EXPECT_EQ(FwDevice::Instance().LbConfig().updates, updates);
}

TEST_F(LbAppTest, AbortedSendSetsTheFullUpdateFlag) {
  db::LbVirtualServerMsg bad = Server(3);
  bad.set_ip_protocol(3);
  Apply({Put(63, bad)});
  EXPECT_TRUE(logs_.Contains("LB: Aborted LB config update to kernel - 0 entries"));
  EXPECT_EQ(List().fullUpdatePending, 1);
  EXPECT_TRUE(List().Entries().empty());
}

// A pool that no service uses yet sizes to nothing: the datapath has nothing to learn, so the
// send is neither an abort nor a reason for a full update of the next transaction.
TEST_F(LbAppTest, APoolNoServiceUsesYetSendsNothingAndForcesNoFullUpdate) {
  Apply({Put(69, Pool(5))});
  EXPECT_TRUE(logs_.Contains("LB: Config update message size is 0"));
  EXPECT_FALSE(logs_.Contains("LB: Aborted LB config update to kernel"));
  EXPECT_EQ(List().fullUpdatePending, 0);
  EXPECT_EQ(FwDevice::Instance().LbConfig().updates, 0u);
  // The service that then uses it goes out as a delta, the pool with it.
  Apply({Put(63, Server(3, 5)), Put(72, Service(1, {3}))});
  EXPECT_FALSE(logs_.Contains("LB: Send full config update - previous update error"));
  EXPECT_TRUE(logs_.Contains("LB: Sent LB config update to kernel, full sync false"));
  EXPECT_EQ(FwDevice::Instance().LbConfig().fullSyncs, 0u);
  EXPECT_NE(Dump().find("lb-pool 0a0b0c0d-0e0f-1011-0000-000000000005 name \"\" algorithm 1 services "
                        "[0a0b0c0d-0e0f-1011-0000-000000000001]"),
            std::string::npos)
      << Dump();
}

TEST_F(LbAppTest, ServiceLinksServersAndTheirPools) {
  Apply({Put(69, Pool(5)), Put(63, Server(3, 5)), Put(63, Server(4, 5))});
  List().Clear();
  // Links made while the transaction runs, before the send empties the list.
  app_->HandleServiceUpdate(Service(1, {3, 8}).SerializeAsString(), OPERATION_UPDATE);
  EXPECT_TRUE(logs_.Contains("LB: NOT found server: 0a0b0c0d-0e0f-1011-0000-000000000008 in cache"));
  const std::vector<std::pair<int, int>> linked = {{VS_UPDATE, 3}, {POOL_UPDATE, 5}, {LBS_UPDATE, 1}};
  EXPECT_EQ(EntryTypes(), linked);
  EXPECT_EQ(app_->_virtualServerCache[LbKey(3)].serviceId, LbKey(1));
  // Only the list changes: no service entry; server 4 joins the pool the service already uses.
  List().Clear();
  app_->HandleServiceUpdate(Service(1, {3, 4}).SerializeAsString(), OPERATION_UPDATE);
  const std::vector<std::pair<int, int>> added = {{VS_UPDATE, 4}};
  EXPECT_EQ(EntryTypes(), added);
  // Both servers of the pool leave the service at once: the pool leaves it too.
  List().Clear();
  app_->HandleServiceUpdate(Service(1, {}).SerializeAsString(), OPERATION_UPDATE);
  const std::vector<std::pair<int, int>> removed = {{VS_DELETE, 3}, {POOL_DELETE, 5}, {VS_DELETE, 4}, {POOL_DELETE, 5}};
  EXPECT_EQ(EntryTypes(), removed);
  EXPECT_TRUE(app_->_poolCache[LbKey(5)].services.empty());
}

TEST_F(LbAppTest, RefusedDeletesOfLinkedPoolsAndProfiles) {
  db::LbApplicationProfileMsg profile;
  *profile.mutable_id() = LbId(9);
  db::LbVirtualServerMsg server = Server(3, 5);
  *server.mutable_application_profile_id() = LbId(9);
  Apply({Put(69, Pool(5)), Put(64, profile), Put(63, server)});
  Apply({Put(69, Pool(5), OPERATION_DELETE), Put(64, profile, OPERATION_DELETE)});
  EXPECT_TRUE(logs_.Contains("LB: Pool 0a0b0c0d-0e0f-1011-0000-000000000005 is still linked with 1 virtual servers"));
  EXPECT_TRUE(logs_.Contains("LB: App Profile 0a0b0c0d-0e0f-1011-0000-000000000009 is still linked with 1 virtual"));
  EXPECT_EQ(app_->_poolCache.size(), 1u);
  EXPECT_EQ(app_->_appProfileCache.size(), 1u);
}

TEST_F(LbAppTest, VirtualServerChangeFollowsTheWrittenAddress) {
  auto with = [](std::optional<uint32_t> v4, std::optional<std::string> v6) {
    db::LbVirtualServerMsg m = Server(3);
    m.mutable_ip_address()->Clear();
    if (v4) m.mutable_ip_address()->set_ipv4(*v4);
    if (v6) m.mutable_ip_address()->set_ipv6(*v6);
    return m;
  };
  const std::string a(16, 'a');
  const std::string b(16, 'b');
  struct Case {
    const char* name;
    db::LbVirtualServerMsg cached, received;
    bool changed;
  } cases[] = {
      {"equal IPv4, different IPv6", with(1, a), with(1, b), false},
      {"IPv4 added to a dual-stack server", with(std::nullopt, a), with(1, a), true},
      {"IPv4 removed from a dual-stack server", with(1, a), with(std::nullopt, a), true},
      {"different IPv4 without IPv6", with(1, std::nullopt), with(2, std::nullopt), true},
      {"equal IPv6 only", with(std::nullopt, a), with(std::nullopt, a), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LbAppImpl::IsVirtualServerChanged(c.cached, c.received), c.changed);
  }
}

TEST_F(LbAppTest, VifPortsJoinContainersAndServicesFollow) {
  db::ContainerMsg container;
  *container.mutable_id() = LbId(40);
  db::LbServiceMsg service = Service(1);
  *service.mutable_attachment()->mutable_target_id() = LbId(40);
  auto relation = [](uint64_t port, std::vector<uint64_t> groups) {
    db::EntityGroupRelationMsg r;
    *r.mutable_id() = LbId(port);
    r.set_entity_group_type(1);
    for (uint64_t g : groups) *r.add_members() = LbId(g);
    return r;
  };
  Apply({Put(31, container), Put(72, service), Put(130, relation(21, {40}))});
  EXPECT_TRUE(logs_.Contains("LB: Ingore non VIF LSP 0a0b0c0d-0e0f-1011-0000-000000000015"));
  VifPort(21);
  VifPort(22);
  Apply({Put(130, relation(21, {40, 41})), Put(130, relation(22, {40}))});
  EXPECT_EQ(app_->_vifLspSet[LbKey(21)].refCount, 2u);
  EXPECT_NE(Dump().find("lsps [0a0b0c0d-0e0f-1011-0000-000000000015,0a0b0c0d-0e0f-1011-0000-000000000016]"),
            std::string::npos)
      << Dump();
  // The port goes from the config table while linked: it leaves at its last unlink.
  VifPort(21, OPERATION_DELETE);
  EXPECT_EQ(app_->_vifLspSet[LbKey(21)].pendingDelete, 1);
  Apply({Put(130, relation(21, {40, 41}), OPERATION_DELETE)});
  EXPECT_EQ(app_->_vifLspSet.count(LbKey(21)), 0u);
  EXPECT_FALSE(logs_.Contains("ref_cnt is 0, but UNLINK"));
  EXPECT_EQ(app_->_containerLspMap.count(LbKey(41)), 0u);
  EXPECT_NE(Dump().find("lsps [0a0b0c0d-0e0f-1011-0000-000000000016]"), std::string::npos) << Dump();
  // A full sync keeps the VIF ports.
  Apply({}, true);
  EXPECT_EQ(app_->_vifLspSet.count(LbKey(22)), 1u);
}

// A pool's group members come from its container: a container that arrives after the pools
// naming it gives them its addresses, each pool sent once.
TEST_F(LbAppTest, AContainerThatArrivesAfterItsPoolsGivesThemItsAddresses) {
  db::LbPoolMsg pool = Pool(5);
  *pool.mutable_member_group()->mutable_container_id() = LbId(40);
  pool.mutable_member_group()->set_ip_revision(1);
  pool.mutable_member_group()->set_port("8080");
  db::ContainerMsg container;
  *container.mutable_id() = LbId(40);
  container.add_ip_addresses()->set_ipv4(0x0a000009);
  Apply({Put(69, pool), Put(63, Server(3, 5)), Put(72, Service(1, {3}))});
  ASSERT_NE(Dump().find("services [0a0b0c0d-0e0f-1011-0000-000000000001] members []"), std::string::npos) << Dump();
  Apply({Put(31, container)});
  EXPECT_NE(Dump().find("members [10.0.0.9:8080/1]"), std::string::npos) << Dump();

  // In one transaction the pool's own entry already carries them: no second one.
  app_ = new LbAppImpl(nullptr, nullptr, nullptr);
  app_->HandlePoolUpdate(pool.SerializeAsString(), OPERATION_UPDATE);
  app_->HandleContainerUpdate(container.SerializeAsString(), OPERATION_UPDATE);
  EXPECT_EQ(EntryTypes(), (std::vector<std::pair<int, int>>{{POOL_UPDATE, 5}}));
}

// A full sync re-delivers the relations: each port's count is then the containers that name it,
// so a port deleted after the full sync leaves the set at its relation's delete.
TEST_F(LbAppTest, AFullSyncCountsEachPortsContainersOnce) {
  auto relation = [](uint64_t port, std::vector<uint64_t> groups) {
    db::EntityGroupRelationMsg r;
    *r.mutable_id() = LbId(port);
    r.set_entity_group_type(1);
    for (uint64_t g : groups) *r.add_members() = LbId(g);
    return Put(130, r);
  };
  for (uint64_t port : {21, 22, 23, 24}) VifPort(port);
  const std::vector<Rec> relations{relation(21, {40, 41}), relation(22, {40})};
  std::vector<Rec> before = relations;
  before.push_back(relation(23, {41}));
  before.push_back(relation(24, {40}));
  Apply(before);
  VifPort(23, OPERATION_DELETE);  // deleted while linked: pending
  // Two full syncs (nothing adds up): 23 is gone from the database and 24 is in no container.
  Apply(relations, true);
  Apply(relations, true);
  struct Case {
    uint64_t port;
    bool inSet;
    uint32_t count;
  } cases[] = {{21, true, 2}, {22, true, 1}, {23, false, 0}, {24, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const auto vif = app_->_vifLspSet.find(LbKey(c.port));
    ASSERT_EQ(vif != app_->_vifLspSet.end(), c.inSet);
    if (c.inSet) {
      EXPECT_EQ(vif->second.refCount, c.count);
    }
  }
  // The port deleted after the full sync leaves at its relation's delete.
  VifPort(21, OPERATION_DELETE);
  Apply({Rec{130, relations[0].value, OPERATION_DELETE}});
  EXPECT_EQ(app_->_vifLspSet.count(LbKey(21)), 0u);
  EXPECT_FALSE(logs_.Contains("ref_cnt"));
  // A port in no container goes at its attachment's delete.
  VifPort(24, OPERATION_DELETE);
  EXPECT_EQ(app_->_vifLspSet.count(LbKey(24)), 0u);
}

// A firewall device that came back empty (its side restarted) takes the whole configuration
// from the app's own item on the dispatcher queue, once, with no transaction; a transaction
// queued before that item sends it already.
TEST_F(LbAppTest, ADeviceThatCameBackTakesTheWholeConfigurationOnce) {
  boost::shared_ptr<DispatchQueue> queue(new DispatchQueue());
  boost::intrusive_ptr<MsgDispatcher> dispatcher(new MsgDispatcher(queue));
  app_.reset(new LbAppImpl(dispatcher, nullptr, nullptr));
  app_->Start();
  Apply({Put(69, Pool(5)), Put(63, Server(3, 5)), Put(72, Service(1, {3}))});
  const std::string held = Dump();
  ASSERT_NE(held, "");
  FwDevice::Instance().Reset();  // the device restarted

  app_->FirewallDeviceBack();
  ASSERT_EQ(queue->Size(), 1u);
  std::unique_ptr<DispatchQueueItem> item(queue->Pop());
  EXPECT_EQ(item->first.size(), 1u);
  EXPECT_EQ(item->first.count(LB), 1u);
  EXPECT_FALSE(item->second.first) << "no full sync of the database";
  dispatcher->Dispatch(*item);
  EXPECT_EQ(Dump(), held);
  EXPECT_TRUE(logs_.Contains("LB: Send full config update - device came back"));
  EXPECT_TRUE(logs_.Contains("LB: Sent LB config update to kernel, full sync true"));
  EXPECT_EQ(FwDevice::Instance().LbConfig().updates, 1u);
  EXPECT_EQ(List().fullUpdatePending, 0);
  // Once: the next delivery without records sends nothing.
  Apply({});
  EXPECT_EQ(FwDevice::Instance().LbConfig().updates, 1u);

  // A transaction ahead of the app's item takes the whole configuration with it; the item then
  // finds nothing to send.
  FwDevice::Instance().Reset();
  app_->FirewallDeviceBack();
  db::LbServiceMsg renamed = Service(1, {3});
  renamed.set_display_name("web");
  Apply({Put(72, renamed)});
  EXPECT_NE(Dump().find("lb-pool 0a0b0c0d-0e0f-1011-0000-000000000005"), std::string::npos) << Dump();
  EXPECT_NE(Dump().find("name \"web\""), std::string::npos) << Dump();
  item.reset(queue->Pop());
  dispatcher->Dispatch(*item);
  EXPECT_EQ(FwDevice::Instance().LbConfig().updates, 1u);
  EXPECT_EQ(FwDevice::Instance().LbConfig().fullSyncs, 1u);
  EXPECT_TRUE(dispatcher->UnregisterComponent(app_));  // the app never leaves it (start-up releases both)
}

}  // namespace
}  // namespace Havlo::test
