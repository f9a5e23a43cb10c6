// The config app's conversation with the datapath: sessions, stale and unknown messages,
// split updates, uplinks, status notifications and the desired-state resync decisions.
#include <gtest/gtest.h>

#include "cairndb/decoder/ConfigTypes.h"
#include "tests/configapp/AppFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using xal::dpsim::Bytes;

class SessionTest : public AppFixture {};

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST_F(SessionTest, LinkUpOpensANewSessionWithTheNextId) {
  const uint32_t before = Session();
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  EXPECT_EQ(Session(), before + 1);
  ASSERT_EQ(sink_.messages.size(), 1u);  // no database full sync yet: no resync
  const std::string want = std::string{0x00, 0x05, 0x00, 0x0f, 0x00, 0x01, 0x00, 0x0b, 0x01} + Be32(before + 1) +
                           std::string{0x28, 0x00};
  EXPECT_EQ(sink_.messages[0], want);
  EXPECT_EQ(app_->SessionState(), ConfigAppImpl::kSessionOpenSent);
  EXPECT_TRUE(app_->IsDPLinkUp());
}

TEST_F(SessionTest, UpdatesBeforeTheOpenAckAreDroppedSilently) {
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  LogCapture logs;
  Deliver(Connected(Vif("vif-1", kLsp)));
  EXPECT_TRUE(app_->Convertor()->Ports().empty());
  EXPECT_FALSE(logs.Contains("ConfigApp: update VIF"));
  Deliver(dk::SessionControl(kcp::kSessionOpenAck, Session()));
  Deliver(Connected(Vif("vif-1", kLsp)));
  EXPECT_EQ(app_->Convertor()->Ports().size(), 1u);
}

TEST_F(SessionTest, StaleSessionAndUnknownMessagesAreLogged) {
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  LogCapture logs;
  Deliver(dk::SessionControl(kcp::kSessionOpenAck, Session() - 1));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00504", "ConfigApp: skipped messages with sessionID " +
                                                    std::to_string(Session() - 1) + ", current sessionID " +
                                                    std::to_string(Session())));
  EXPECT_EQ(app_->SessionState(), ConfigAppImpl::kSessionOpenSent);
  Deliver(dk::Init(10240));
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00506", "ConfigApp: received unknown KCP msg 1"));
  logs.Clear();
  Deliver({0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x04});
  EXPECT_FALSE(logs.Contains("unknown KCP msg"));
  // Short and lying messages end their handling without reading past them.
  Deliver({0x00, 0x05, 0x00, 0x0f, 0x00, 0x01});
  Deliver({0x00, 0x03, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02});
  Deliver({0x00, 0x02, 0x00, 0x06, 0x00, 0x00});
}

TEST_F(SessionTest, FullSyncEndHandsOverUplinksAsOneSet) {
  OpenSession(false);
  std::vector<dk::Uplink> uplinks = {{"p1", "s1", "c1", "a1"}, {"p2", "s2", "c2", "a2"}, {"p3", "s3", "c3", "a3"}};
  Deliver(dk::UplinkUpdate(kcp::kOpUpdate, uplinks));
  EXPECT_TRUE(app_->Convertor()->Uplinks().empty());
  Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, Session()));
  EXPECT_EQ(app_->Convertor()->Uplinks().size(), 3u);
  EXPECT_TRUE(app_->DpFullSyncDone());
  EXPECT_EQ(app_->SessionState(), ConfigAppImpl::kSessionSynced);

  // After the full sync, updates apply at once; operation 3 reads as UPDATE.
  Deliver(dk::UplinkUpdate(kcp::kOpDelete, {uplinks[0]}));
  EXPECT_EQ(app_->Convertor()->Uplinks().count("c1"), 0u);
  Deliver(dk::UplinkUpdate(kcp::kOpFullSync, {{"p9", "s9", "c9", "a9"}}));
  EXPECT_EQ(app_->Convertor()->Uplinks().count("c9"), 1u);
  // A TLV with room for one record but not the operation byte does nothing.
  Bytes tooShort = dk::UplinkUpdate(kcp::kOpDelete, {uplinks[1]});
  tooShort.pop_back();
  kcp::PutBe16(tooShort.data() + 2, static_cast<uint16_t>(tooShort.size()));
  kcp::PutBe16(tooShort.data() + 7, 4 + 213);
  Deliver(tooShort);
  EXPECT_EQ(app_->Convertor()->Uplinks().count("c2"), 1u);
}

// Three pieces of one VIF's discovered bindings: 102, 102 and 34 bytes.
std::vector<Bytes> BindingPieces(const std::string& vif) {
  std::vector<Bytes> out;
  const size_t sizes[] = {102, 102, 34};
  uint8_t fill = 1;
  for (size_t i = 0; i < 3; ++i) {
    dk::VifEntry e = AppFixture::Vif(vif, kLsp);
    Bytes prop(4 + sizes[i], fill++);
    kcp::PutBe16(prop.data(), kcp::kVifPropDiscoveredBindings);
    kcp::PutBe16(prop.data() + 2, static_cast<uint16_t>(prop.size()));
    e.properties = prop;
    out.push_back(dk::VifUpdate(kcp::kOpUpdate, {e}, i < 2));
  }
  return out;
}

TEST_F(SessionTest, SplitUpdatesAreJoined) {
  std::vector<std::vector<uint8_t>> pieces;
  for (const auto& p : BindingPieces("vif-1")) pieces.emplace_back(p.begin(), p.end());
  const auto joined = ConfigAppImpl::ReassembleUpdateMsg(pieces);
  ASSERT_EQ(joined.size(), 465u);
  EXPECT_EQ(joined[4] & kcp::kMoreFlag, 0);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 2), 465);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 7), 460);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 221), 455);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 223), kcp::kVifPropDiscoveredBindings);
  EXPECT_EQ(kcp::GetBe16(joined.data() + 225), 242);
  EXPECT_EQ(joined[227], 1);
  EXPECT_EQ(joined[227 + 102], 2);
  EXPECT_EQ(joined[227 + 204], 3);
  EXPECT_EQ(joined.back(), 3);

  // A piece that lies about its property length spoils the whole update.
  pieces[1][225] = 0xff;
  EXPECT_TRUE(ConfigAppImpl::ReassembleUpdateMsg(pieces).empty());

  // Through the app: the joined bindings are queued for IP discovery.
  OpenSession(true);
  table_.runtimeWrites.clear();
  for (const auto& p : BindingPieces("vif-1")) Deliver(p);
  EXPECT_EQ(app_->UpdateFragments(), 0u);
  ASSERT_FALSE(table_.runtimeWrites.empty());
  const auto& r = table_.runtimeWrites.back().records.back();
  EXPECT_EQ(r.objectId, "vif-1");
  EXPECT_EQ(r.propertyType, Prop::VIF_IP_DISCOVEREDBINDING);
}

TEST_F(SessionTest, FragmentsEndWithTheSessionAndAreBounded) {
  OpenSession(false);
  const auto pieces = BindingPieces("vif-1");
  Deliver(pieces[0]);
  Deliver(pieces[1]);
  EXPECT_EQ(app_->UpdateFragments(), 2u);
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkDown);
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  EXPECT_EQ(app_->UpdateFragments(), 0u);

  Deliver(dk::SessionControl(kcp::kSessionOpenAck, Session()));
  LogCapture logs;
  for (size_t i = 0; i <= ConfigAppImpl::kMaxUpdateFragments; ++i) Deliver(pieces[0]);
  EXPECT_TRUE(logs.Contains("split update of more than"));
  EXPECT_LE(app_->UpdateFragments(), ConfigAppImpl::kMaxUpdateFragments);
}

TEST_F(SessionTest, OutOfSyncReopensTheSessionAndResyncs) {
  OpenSession(true);
  sink_.Clear();
  const uint32_t id = Session();
  Deliver(dk::DpStatusNotification(0));
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_EQ(Session(), id);

  Deliver(dk::DpStatusNotification(kcp::kDpStatusOutOfSync));
  EXPECT_EQ(Session(), id + 1);
  auto updates = sink_.Updates();
  ASSERT_GE(sink_.messages.size(), 2u);
  EXPECT_EQ(kcp::GetBe16(reinterpret_cast<const unsigned char*>(sink_.messages[0].data())), kcp::kMsgSessionControl);
  EXPECT_EQ(updates[1].dataType, kcp::kContainerListUpdate);  // the resync's first list
  EXPECT_FALSE(app_->DpFullSyncDone());

  // The CLI's simulation does the same.
  sink_.Clear();
  app_->SimulateOutOfSync();
  EXPECT_EQ(Session(), id + 2);
  EXPECT_EQ(sink_.Updates()[1].dataType, kcp::kContainerListUpdate);
}

TEST_F(SessionTest, StatusQueryAndMessageLength) {
  app_->SendDpStatusQuery();
  ASSERT_EQ(sink_.messages.size(), 1u);
  EXPECT_EQ(sink_.messages[0], (std::string{0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x04}));
}

TEST_F(SessionTest, DatabaseFullSyncAndDeltaResyncDecisions) {
  OpenSession(true);
  LogCapture logs;
  sink_.Clear();
  std::list<CairnDBUpdateMsg> none;
  app_->ProcessConfigDesiredStateUpdate(none, true);
  EXPECT_TRUE(logs.Contains("ConfigApp: No updates from cairndb during host reboot"));
  EXPECT_TRUE(sink_.messages.empty());

  ostrad::xal::cairndb::LogSwitchConfigMsg vni;
  vni.set_vni(5);
  std::list<CairnDBUpdateMsg> delta = {
      CairnDBUpdateMsg(ObjType::LOG_SWITCH_CONFIG, FakeConfigTable::IdBytes(kLs), OPERATION_UPDATE, Prop::LS_VNI,
                       vni.SerializeAsString())};
  app_->ProcessConfigDesiredStateUpdate(delta, false);
  EXPECT_EQ(logs.Count("ConfigApp: Start full sync with DP after host reboot"), 1u);
  EXPECT_TRUE(app_->DpResyncDone());
  app_->ProcessConfigDesiredStateUpdate(delta, false);
  EXPECT_EQ(logs.Count("ConfigApp: Start full sync with DP after host reboot"), 1u);

  app_->ProcessConfigDesiredStateUpdate(delta, true);
  EXPECT_TRUE(logs.Contains("ConfigApp: Start full sync with DP after sync with cairndb"));

  // With the link down a database full sync does not resync.
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkDown);
  sink_.Clear();
  app_->ProcessConfigDesiredStateUpdate(delta, true);
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_FALSE(app_->DpResyncDone());
}

TEST_F(SessionTest, LinkUpAfterADatabaseFullSyncResyncs) {
  table_.fullSyncVersion = 1;
  table_.AddSwitch(kLs, 5001, true);
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  auto updates = sink_.Updates();
  // Session Open, then the resync's (empty) container list, its switch list and the global
  // link state.
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[1].dataType, kcp::kContainerListUpdate);
  EXPECT_EQ(updates[2].dataType, kcp::kQswListUpdate);
  EXPECT_FALSE(app_->DpResyncDone());
}

TEST_F(SessionTest, ComponentRecordsOfOtherTypesReachNoReceiver) {
  std::list<CairnDBUpdateMsg> records = {CairnDBUpdateMsg(53, "x", OPERATION_UPDATE, 0, "")};
  app_->UpdateDesiredState(records, false);
  std::list<CairnDBUpdateMsg> backing = {
      CairnDBUpdateMsg(ObjType::HOST_SWITCH_SMARTNIC_BACKING, "hs-9", OPERATION_UPDATE, 0, "")};
  app_->UpdateDesiredState(backing, false);
  EXPECT_TRUE(app_->Convertor()->IsOffloadedHostSwitch("hs-9"));
  std::list<CairnDBUpdateMsg> none;
  app_->UpdateDesiredState(none, true);  // a full sync reaches every receiver: the set is rebuilt
  EXPECT_FALSE(app_->Convertor()->IsOffloadedHostSwitch("hs-9"));
  EXPECT_TRUE(sink_.messages.empty());
}

}  // namespace
}  // namespace Havlo::test
