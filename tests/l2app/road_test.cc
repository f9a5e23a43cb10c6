// The overlay app's road inside one process: a real database server and client with the real
// decoders, the dispatcher and the caches, the app over its channel, and the simulator's overlay
// module answering on that channel.
#include <gtest/gtest.h>

#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "platform/monitoring/EventSourceAPI.h"
#include "statecache/L2StateCacheEntry.h"
#include "tests/l2app/L2Bytes.h"
#include "tests/l2app/L2Road.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;
using xal::dpsim::Bytes;

const std::string kLsText = "11111111-1111-4111-8111-111111111111";
const Bytes kConfigure = H(
    "00 02 00 28 00 01 00 06 0f f5 00 03 00 06 03 e8 00 04 00 06 00 64 00 05 00 06 00 14 00 06 00 06 02 d0 00 07 00 06 "
    "02 58");

Bytes Open(uint32_t id) { return Cat({H("00 0d 00 0d 00 01 00 09 01"), Be32(id)}); }

db::LogSwitchConfigMsg Switch(uint32_t vni) {
  db::LogSwitchConfigMsg m;
  StringToUuidMsg(kLsText, *m.mutable_id());
  m.set_vni(vni);
  return m;
}

db::CcpSessionMsg Ccp(bool inUse, db::CcpSessionMsg::State state) {
  db::CcpSessionMsg s;
  s.mutable_id()->set_hi(0xcc);
  s.mutable_id()->set_lo(1);
  s.mutable_controller_address()->set_ipv4(0x0a000009);
  s.set_state(state);
  s.set_in_use(inUse);
  return s;
}

TEST(L2RoadTest, SessionsOpenWithTheConfigureMessageAndFollowDisconnects) {
  LogCapture logs;
  L2Road road;
  ASSERT_TRUE(road.WaitForSent(kConfigure));
  const uint32_t first = vxlan::mappingSessionId.load();
  EXPECT_TRUE(logs.Contains("l2: pyxlink up"));
  std::vector<Bytes> sent = road.Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], Open(first));
  EXPECT_EQ(sent[1], kConfigure);

  // The module drops the connection: the channel comes back and the next Open is one higher.
  road.sim.sim().ClearRecords();
  ASSERT_TRUE(road.sim.sim().Disconnect("vxlan"));
  ASSERT_TRUE(road.WaitForSent(Open(first + 1)));
  ASSERT_TRUE(road.WaitForSent(kConfigure));
  ASSERT_TRUE(road.WaitForState("sessions 2\n"));

  // An out-of-sync report from the module opens the next session.
  ASSERT_TRUE(road.Configure("outofsync"));
  ASSERT_TRUE(road.WaitForSent(Open(first + 2)));
  ASSERT_TRUE(road.WaitForState("sessions 3\n"));
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return road.Peer().SessionState() == L2AppImpl::kSessionSynced; }));
}

TEST(L2RoadTest, TheQueryTimerAsksAndAnOutOfSyncAnswerOpensANewSession) {
  L2Road road("status outofsync", std::chrono::milliseconds(20));
  ASSERT_TRUE(road.WaitForSent(H("00 0b 00 08 00 01 00 04"), 2));
  // Every answer says out of sync: each brings an Open with the next id and the Configure.
  ASSERT_TRUE(road.WaitForState("sessions 3"));
  const uint32_t id = vxlan::mappingSessionId.load();
  ASSERT_TRUE(road.WaitForSent(Open(id)));
  EXPECT_GE(road.sim.sim().Records("vxlan", xal::dpsim::Direction::kFromAgent).size(), 6u);
}

TEST(L2RoadTest, TheControllerSessionReachesAJoinedVniOfAConfiguredSwitch) {
  L2Road road("vni 5001 3,instance 3");
  ASSERT_TRUE(road.db.Put(Switch(5001)).ok());
  ASSERT_TRUE(road.WaitForState("vni 5001 switch 3 joined"));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    GlobalLock lock(*GlobalRecursiveMutex());
    return road.Peer().SessionState() == L2AppImpl::kSessionSynced;
  }));
  // Once the switch is configured, a new session joins its VNI with the switch's id.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    GlobalLock lock(*GlobalRecursiveMutex());
    db::UuidMsg id;
    return road.caches->GetConfigTable()->FindLogSwitchIdByVni(5001, &id);
  }));
  // The module starts the new session from what it holds (the link state is set up again), so
  // the controller session below comes after the module has taken the new Open.
  ASSERT_TRUE(road.Configure("outofsync"));
  ASSERT_TRUE(road.WaitForState(" synced, sessions 2\n")) << road.State();
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    GlobalLock lock(*GlobalRecursiveMutex());
    const auto& map = road.Peer().VniSwitchIdMap();
    return map.count(5001) && map.at(5001).switchId == 3 && !map.at(5001).lsId.empty();
  }));

  const Bytes ctlr = Cat({H("03 e9 00 24 00 00 00 03 00 00 13 89 0a 00 00 09"), Host32(1), Bytes(16)});
  ASSERT_TRUE(road.db.Put(Ccp(true, db::CcpSessionMsg::UP)).ok());
  ASSERT_TRUE(road.WaitForSent(H("00 04 00 0f 00 00 00 03 00 00 00 13 89 01 01")));
  ASSERT_TRUE(road.WaitForSent(ctlr));
  ASSERT_TRUE(road.WaitForState("vni 5001 switch 3 joined link up controller type 1 10.0.0.9"));

  ASSERT_TRUE(road.db.Delete(Ccp(true, db::CcpSessionMsg::UP)).ok());
  ASSERT_TRUE(road.WaitForSent(H("00 04 00 0f 00 00 00 03 01 00 00 13 89 01 01")));
  ASSERT_TRUE(road.WaitForSent(ctlr, 2));
  ASSERT_TRUE(road.WaitForState("vni 5001 switch 3 joined link down"));
}

db::LogSwitchFibMsg SwitchFib() {
  db::LogSwitchFibMsg fib;
  StringToUuidMsg(kLsText, *fib.mutable_id());
  auto* vtep = fib.add_vtep_entries();
  vtep->mutable_vtep_ip()->set_ipv4(0x0a010101);
  vtep->mutable_vtep_label()->set_label(0x20);
  auto* mac = fib.add_mac_entries();
  mac->mutable_mac()->set_mac(0x020000000042ull);
  mac->mutable_vtep_ip()->set_ipv4(0x0a010101);
  auto* ip = fib.add_ip_entries();
  ip->mutable_ip()->set_ipv4(0xc0a80005);
  ip->mutable_mac()->set_mac(0x020000000042ull);
  fib.add_vtep_group_labels(0x42);
  return fib;
}

db::VtepGroupMsg Group() {
  db::VtepGroupMsg g;
  g.set_label(0x42);
  g.set_group_type(1);
  auto* member = g.add_vtep_entries();
  member->mutable_vtep_ip()->set_ipv4(0x0a020202);
  member->mutable_vtep_label()->set_label(0x21);
  return g;
}

const std::string kRdText = "d1d1d1d1-0000-4000-8000-000000000001";

db::RoutingDomainFibMsg DomainFib() {
  db::RoutingDomainFibMsg fib;
  StringToUuidMsg(kRdText, *fib.mutable_id());
  auto* vtep = fib.add_vtep_entries();
  vtep->mutable_vtep_ip()->set_ipv4(0x0a030303);
  vtep->mutable_vtep_label()->set_label(0x22);
  return fib;
}

TEST(L2RoadTest, ALogicalSwitchAndItsFibReachTheModuleAndItsReportsComeBack) {
  L2Road road("vni 5001 3,instance 3,vtep 5001 10.0.0.1 16,vmmac 5001 02:00:00:00:00:09 10.0.0.1");
  db::LogSwitchConfigMsg ls = Switch(5001);
  ls.set_mac_management(2048);
  ls.set_subnet_access_mode(2);
  StringToUuidMsg(kRdText, *ls.mutable_routing_domain_id());
  ASSERT_TRUE(road.db.Commit(Transaction().Put(ls).Put(Group()).Put(SwitchFib()).Put(DomainFib())).ok());
  ASSERT_TRUE(road.WaitForState("vni 5001 switch 3 joined set-up link down controller type 0 mac-limit 2048 "
                                "subnet-mode 2 routing-domain d1d1d1d1-0000-4000-8000-000000000001\n"
                                "  group 66\n"
                                "  vm-ip 192.168.0.5 mac 02:00:00:00:00:42\n"
                                "  vm-mac 02:00:00:00:00:42 vtep 10.1.1.1\n"
                                "  vtep 10.1.1.1 label 20 encap geneve mtep 1\n"
                                "group 66 switch 3 type 1 ha 0 members 1 10.2.2.2/33\n"
                                "rd d1d1d1d1-0000-4000-8000-000000000001\n"
                                "  vtep 10.3.3.3 label 22 encap geneve mtep 1\n"))
      << road.State();
  ASSERT_TRUE(road.WaitForState("routing-domain d1d1d1d1-0000-4000-8000-000000000001 switch 3 join")) << road.State();

  // The module's VTEP and VM MAC reports come back as the switch's runtime state.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    for (const auto& s : road.db.List<db::LogSwitchStateMsg>())
      if (UuidText(s.id().hi(), s.id().lo()) == kLsText && s.vtep_entries_size() == 1 && s.mac_entries_size() == 1)
        return s.vtep_entries(0).vtep_ip().ipv4() == 0x0a000001 && s.mac_entries(0).mac().mac() == 0x020000000009ull;
    return false;
  }));

  // A new session: the module holds the VNI again and the FIB is replayed on its join.
  ASSERT_TRUE(road.Configure("outofsync"));
  ASSERT_TRUE(road.WaitForState("sessions 2")) << road.State();
  ASSERT_TRUE(road.WaitForState("  vtep 10.1.1.1 label 20 encap geneve mtep 1\n")) << road.State();
  ASSERT_TRUE(road.WaitForState("group 66 switch 3")) << road.State();
  // The VM MAC moves away: its removal reaches the database.
  ASSERT_TRUE(road.Configure("vmmac-del 5001 02:00:00:00:00:09"));
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    for (const auto& s : road.db.List<db::LogSwitchStateMsg>())
      if (UuidText(s.id().hi(), s.id().lo()) == kLsText) return s.mac_entries_size() == 0 && s.vtep_entries_size() == 1;
    return false;
  }));
}

TEST(L2RoadTest, TheModulesQueriesAreAnsweredAndItsTepAlarmsRaised) {
  L2Road road("vni 5001 3,instance 3");
  db::TransportNodeConfigMsg tn;
  StringToUuidMsg("12345678-1234-1234-1234-123456789abc", *tn.mutable_id());
  db::LogSwitchFibMsg fib;
  StringToUuidMsg(kLsText, *fib.mutable_id());
  auto* ip = fib.add_ip_entries();
  ip->mutable_ip()->set_ipv4(0x0a000005);
  ip->mutable_mac()->set_mac(0x020000000005ull);
  auto* mac = fib.add_mac_entries();
  mac->mutable_mac()->set_mac(0x020000000005ull);
  mac->mutable_vtep_ip()->set_ipv4(0x0a010101);
  ASSERT_TRUE(road.db.Commit(Transaction().Put(tn).Put(Switch(5001)).Put(fib)).ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    GlobalLock lock(*GlobalRecursiveMutex());
    std::list<L2StateCacheEntry> entries;
    return road.caches->GetL2Table()->QueryDesiredObject(Switch(5001).id().SerializeAsString(), &entries) && entries.size() == 3;
  }));
  // The module asks only once the agent is connected and has set the VNI up (the database may
  // be quicker than the module's session).
  ASSERT_TRUE(road.WaitForState("  vm-ip 10.0.0.5 mac 02:00:00:00:00:05\n")) << road.State();

  ASSERT_TRUE(road.Configure("query-arp 5001 10.0.0.5 10.0.0.6"));
  ASSERT_TRUE(road.WaitForState("answer arp 10.0.0.5 mac 02:00:00:00:00:05 vtep 10.1.1.1 label 0\n"
                                "answer arp 10.0.0.6 mac ff:ff:ff:ff:ff:ff vtep 255.255.255.255 label 0\n"))
      << road.State();
  // The MAC's answer is the update the FIB push sent already: it goes a second time.
  const Bytes vmMac = Cat({H("00 05 00 3a 00 04 00 36 00 00 00 03 00 00 13 89 00 00 02 00 00 00 00 05 00 00 00 00 00 00 "
                             "0a 01 01 01 00 00 00 00"),
                           Host32(1), Bytes(16)});
  ASSERT_TRUE(road.WaitForSent(vmMac));
  ASSERT_TRUE(road.Configure("query-mac 5001 02:00:00:00:00:05"));
  ASSERT_TRUE(road.WaitForSent(vmMac, 2));
  ASSERT_TRUE(road.WaitForState("  vm-mac 02:00:00:00:00:05 vtep 10.1.1.1\n")) << road.State();

  ASSERT_TRUE(road.Configure("tep-alarm 1 1 3 v6 pyx10"));
  const std::string file = xal::monitoring::EventSourceAPI::SampleFilePath("havlo_l2");
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    return TempRoot::ReadFile(file).find("\"event_type\":1,\"entity\":\"12345678-1234-1234-1234-123456700610\","
                                         "\"raised\":true") != std::string::npos;
  })) << TempRoot::ReadFile(file);
  EXPECT_NE(TempRoot::ReadFile(file).find("all IPv6 BFD tunnels from TEP are down"), std::string::npos);
}

}  // namespace
}  // namespace Havlo::test
