// Mirroring on the config app's whole road inside one process: port mirror session objects
// written to a real database server reach the datapath simulator's switch module as port
// property 81 of the VIF entity, byte for byte, through the database client, the decoders,
// the dispatcher, the config cache, the config app and the converter; deleting a session
// leaves the port an empty property 81, as the datapath receives it.
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>

#include "configapp/propconv/mirror/MirrorBlob.h"
#include "runtime/GlobalLock.h"
#include "tests/mirror/BlobFields.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/RoadFixture.h"
#include "tools/dpsim/Hex.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using mirror::Cat;
using mirror::Expected;
using mirror::Header;
using mirror::PortEntity;
using mirror::Session;
using mirror::kEntitySize;
using mirror::kSessionSize;
constexpr size_t kBlobHeader = mirror::kHeaderSize;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

const std::string kLs = "11111111-1111-4111-8111-111111111111";
const std::string kSrc = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kDst = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const std::string kSpan = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
const std::string kRspanDst = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
const std::string kL3Span = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";

db::UuidMsg Id(const std::string& text) {
  db::UuidMsg m;
  StringToUuidMsg(text, m);
  return m;
}

db::LogSwitchConfigMsg Switch() {
  db::LogSwitchConfigMsg m;
  *m.mutable_id() = Id(kLs);
  m.set_vni(5001);
  m.set_admin_state_up(true);
  m.set_replication_mode(2);
  return m;
}

db::LogSwitchPortConfigMsg Port(const std::string& id, const std::string& vif) {
  db::LogSwitchPortConfigMsg m;
  *m.mutable_id() = Id(id);
  *m.mutable_switch_id() = Id(kLs);
  m.mutable_attachment()->mutable_vif()->set_vif_id(vif);
  m.set_admin_state_up(true);
  return m;
}

db::PortMirrorSessionMsg SessionKey(const std::string& id) {
  db::PortMirrorSessionMsg m;
  *m.mutable_id() = Id(id);
  return m;
}

// A local port span session from the source port to the destination port.
db::PortMirrorSessionMsg LocalSpan(uint32_t direction) {
  db::PortMirrorSessionMsg m = SessionKey(kSpan);
  auto* l = m.add_logical_port_sessions();
  *l->mutable_source_port_id() = Id(kSrc);
  *l->mutable_destination_port_id() = Id(kDst);
  l->set_direction(direction);
  return m;
}

class MirrorRoadTest : public ::testing::Test {
 protected:
  // The switch and both ports in the database, the source port's VIF connected.
  void ConnectSourcePort() {
    ASSERT_TRUE(road_.WaitForState("session")) << road_.State();
    ASSERT_TRUE(
        road_.db.Commit(Transaction().Put(Switch()).Put(Port(kSrc, "vif-1")).Put(Port(kDst, "vif-2"))).ok());
    ASSERT_TRUE(road_.Configure("vif vif-1 " + kSrc + " hs-1"));
    ASSERT_TRUE(road_.WaitForState("port vif-1\n  1: vni 5001")) << road_.State();
  }
  static std::string Property81(const std::string& blob) {
    return "  81: " + (blob.empty() ? std::string("(empty)")
                                    : xal::dpsim::ToHex(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
  }

  ConfigAppRoad road_;
};

TEST_F(MirrorRoadTest, LocalPortSpanReachesTheVifAndItsDeleteClearsIt) {
  ConnectSourcePort();
  db::PortMirrorSessionMsg session = LocalSpan(3);
  session.mutable_logical_port_sessions(0)->set_snap_length(0);
  ASSERT_TRUE(road_.db.Put(session).ok());

  // Destination, then the source port for direction 2 and for direction 1.
  constexpr size_t S = kBlobHeader, E = S + kSessionSize;
  const std::string blob =
      Expected(E + 3 * kEntitySize,
               Cat({Header(1, 3), Session(S, "LocalPortSpan-" + kSrc, "LocalPortSpan-" + kSrc, 1, 0xFFFFFFFF, 7, 1, 1, 1, 1, 0),
                    PortEntity(E, kDst), PortEntity(E + 52, kSrc), PortEntity(E + 104, kSrc)}));
  ASSERT_TRUE(road_.WaitForState("port vif-1\n") && road_.WaitForState(Property81(blob))) << road_.State();

  ASSERT_TRUE(road_.db.Delete(SessionKey(kSpan)).ok());
  ASSERT_TRUE(road_.WaitForState(Property81({}))) << road_.State();
  EXPECT_EQ(road_.State().find(Property81(blob)), std::string::npos);
}

TEST_F(MirrorRoadTest, PortConnectingAfterItsSessionCarriesTheMirrorProperty) {
  ASSERT_TRUE(road_.WaitForState("session")) << road_.State();
  ASSERT_TRUE(road_.db
                  .Commit(Transaction().Put(Switch()).Put(Port(kSrc, "vif-1")).Put(Port(kDst, "vif-2")).Put(LocalSpan(1)))
                  .ok());
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    GlobalLock lock(*GlobalRecursiveMutex());
    std::string value;
    return road_.table->GetPropertyValue(Id(kSpan), 150, &value);
  }));
  ASSERT_TRUE(road_.Configure("vif vif-1 " + kSrc + " hs-1"));

  constexpr size_t S = kBlobHeader, E = S + kSessionSize;
  const std::string blob =
      Expected(E + 2 * kEntitySize,
               Cat({Header(1, 2), Session(S, "LocalPortSpan-" + kSrc, "LocalPortSpan-" + kSrc, 1, 0xFFFFFFFF, 7, 1, 1, 0, 1, 0),
                    PortEntity(E, kDst), PortEntity(E + 52, kSrc)}));
  ASSERT_TRUE(road_.WaitForState(Property81(blob))) << road_.State();
}

TEST_F(MirrorRoadTest, RspanDestinationAndTheL3SpanOfItsSwitchBothReachThePort) {
  ConnectSourcePort();
  db::PortMirrorSessionMsg rspan = SessionKey(kRspanDst);
  auto* r = rspan.add_rspan_dst_sessions();
  *r->mutable_destination_port_id() = Id(kSrc);
  r->set_source_vlan(200);
  r->set_snap_length(1500);
  db::PortMirrorSessionMsg l3 = SessionKey(kL3Span);
  auto* e = l3.add_l3span_sessions();
  e->set_type(2);
  e->set_direction(1);
  *e->mutable_source_switch_id() = Id(kLs);
  e->mutable_destination()->set_ipv4(0x0A000001);
  e->set_key(7);
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(rspan).Put(l3)).ok());

  // The RSPAN destination session first, the L3SPAN session of the port's switch after it.
  constexpr size_t S = kBlobHeader, S2 = S + kSessionSize, E = S + 2 * kSessionSize;
  const std::string both = Expected(
      E + 4 * kEntitySize,
      Cat({Header(2, 4), Session(S, kRspanDst, "RspanDst-" + kRspanDst, 3, 1500, 7, 1, 1, 1, 0, 0),
           Session(S2, "ERSpanSource-" + kSrc, "ERSpanSource-" + kSrc, 4, 0xFFFFFFFF, 7, 0, 1, 0, 1, 2),
           {{S2 + 140, 4, 7}, {S2 + 149, 4, 1}}, PortEntity(E, kSrc), {{E + 52, 4, 2}, {E + 56, 2, 200}},
           {{E + 104, 4, 3}, {E + 112, -1, 0, std::string("\x0a\x00\x00\x01", 4)}}, PortEntity(E + 156, kSrc)}));
  ASSERT_TRUE(road_.WaitForState(Property81(both))) << road_.State();

  // Without the RSPAN session the L3SPAN session alone remains; without both, nothing.
  ASSERT_TRUE(road_.db.Delete(SessionKey(kRspanDst)).ok());
  const std::string l3only = Expected(
      S2 + 2 * kEntitySize,
      Cat({Header(1, 2), Session(S, "ERSpanSource-" + kSrc, "ERSpanSource-" + kSrc, 4, 0xFFFFFFFF, 7, 0, 1, 0, 1, 0),
           {{S + 140, 4, 7}, {S + 149, 4, 1}}, {{S2, 4, 3}, {S2 + 8, -1, 0, std::string("\x0a\x00\x00\x01", 4)}},
           PortEntity(S2 + 52, kSrc)}));
  ASSERT_TRUE(road_.WaitForState(Property81(l3only))) << road_.State();
  ASSERT_TRUE(road_.db.Delete(SessionKey(kL3Span)).ok());
  ASSERT_TRUE(road_.WaitForState(Property81({}))) << road_.State();
}

}  // namespace
}  // namespace Havlo::test
