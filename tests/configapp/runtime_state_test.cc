// VIF reports of the datapath as runtime records of the config cache: what is written, when
// (held during the datapath full sync, at once afterwards) and the travant status lifetime.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include "cairndb/decoder/ConfigTypes.h"
#include "platform/wft/RecordingTracer.h"
#include "tables/NodePersona.h"
#include "tests/configapp/AppFixture.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"
#include "tests/support/propconv/QVSPropConvertorTestPeer.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using Written = std::vector<std::tuple<uint32_t, std::string, uint32_t, uint32_t>>;  // type, id, property, op

Written Summary(const std::list<CairnDBUpdateMsg>& records) {
  Written out;
  for (const auto& r : records) out.emplace_back(r.objectType, r.objectId, r.propertyType, r.operation);
  return out;
}

class RuntimeTest : public AppFixture {};

TEST_F(RuntimeTest, ConnectionWithMacsIsHeldUntilTheFullSyncEnds) {
  OpenSession(false);
  const dk::Mac fixed = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
  const dk::Mac m1 = {0x02, 0, 0, 0, 0, 1}, m2 = {0x02, 0, 0, 0, 0, 2};
  Deliver(Connected(Vif("vif-1", kLsp), fixed, {m1, m2}));
  EXPECT_TRUE(table_.runtimeWrites.empty());
  EXPECT_EQ(Summary(Peer().FullSyncUpdateList()),
            (Written{{ObjType::VIF_STATE, "vif-1", 0, OPERATION_UPDATE},
                     {ObjType::VIF_STATE, "vif-1", Prop::VIF_FIXED_HW_MAC, OPERATION_UPDATE},
                     {ObjType::VIF_STATE, "vif-1", Prop::VIF_MAC, OPERATION_UPDATE}}));
  db::VifStateMsg macs;
  ASSERT_TRUE(macs.ParseFromString(std::next(Peer().FullSyncUpdateList().begin(), 2)->propertyValue));
  ASSERT_EQ(macs.macs_size(), 2);
  EXPECT_EQ(macs.macs(0).mac(), 0x020000000001u);
  EXPECT_EQ(macs.macs(1).mac(), 0x020000000002u);
  db::VifStateMsg hw;
  ASSERT_TRUE(hw.ParseFromString(std::next(Peer().FullSyncUpdateList().begin())->propertyValue));
  EXPECT_EQ(hw.fixed_hw_mac().mac(), 0x005056000001u);

  Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, Session()));
  ASSERT_EQ(table_.runtimeWrites.size(), 1u);
  EXPECT_TRUE(table_.runtimeWrites[0].isFullSync);
  EXPECT_EQ(table_.runtimeWrites[0].records.size(), 3u);
  // The cache was handed the held records themselves; they stay held until the next session.
  EXPECT_EQ(Summary(Peer().FullSyncUpdateList()), Summary(table_.runtimeWrites[0].records));
  EXPECT_TRUE(Peer().IpDisFullSyncDone());

  // After the hand-over each report is written at once as a delta.
  Deliver(Connected(Vif("vif-2", "4242")));
  ASSERT_EQ(table_.runtimeWrites.size(), 2u);
  EXPECT_FALSE(table_.runtimeWrites[1].isFullSync);
  EXPECT_EQ(Summary(table_.runtimeWrites[1].records), (Written{{ObjType::VIF_STATE, "vif-2", 0, OPERATION_UPDATE}}));
}

TEST_F(RuntimeTest, TravantDeleteRecordsAndExpiry) {
  auto now = std::chrono::system_clock::now();
  ConfigAppImplTestPeer::SetClock([&now] { return now; });
  OpenSession(true);
  table_.runtimeWrites.clear();
  dk::VifEntry gone = Vif("vif-1", kLsp);
  gone.travant = 1;
  Deliver(dk::VifUpdate(kcp::kOpDelete, {gone}));
  ASSERT_EQ(table_.runtimeWrites.size(), 1u);
  EXPECT_EQ(Summary(table_.runtimeWrites[0].records),
            (Written{{ObjType::TRAVANT_STATUS, "vif-1", 0, OPERATION_UPDATE},
                     {ObjType::VIF_STATE, "vif-1", 0, OPERATION_DELETE}}));
  ASSERT_EQ(Peer().TravantStatusList().size(), 1u);
  EXPECT_TRUE(Peer().TravantTimerArmed());

  now += std::chrono::seconds(59);
  app_->OnTravantStatusTimer();
  EXPECT_EQ(Peer().TravantStatusList().size(), 1u);
  now += std::chrono::seconds(1);
  app_->OnTravantStatusTimer();
  EXPECT_TRUE(Peer().TravantStatusList().empty());
  EXPECT_EQ(Summary(table_.runtimeWrites.back().records), (Written{{ObjType::TRAVANT_STATUS, "vif-1", 0, OPERATION_DELETE}}));

  // A VIF that connects again ends its status at once.
  Deliver(dk::VifUpdate(kcp::kOpDelete, {gone}));
  table_.runtimeWrites.clear();
  Deliver(Connected(Vif("vif-1", kLsp)));
  ASSERT_GE(table_.runtimeWrites.size(), 1u);
  EXPECT_EQ(Summary(table_.runtimeWrites[0].records), (Written{{ObjType::TRAVANT_STATUS, "vif-1", 0, OPERATION_DELETE}}));
  EXPECT_TRUE(Peer().TravantStatusList().empty());
  EXPECT_FALSE(Peer().TravantTimerArmed());
}

TEST_F(RuntimeTest, ContainerVifsNeedBindings) {
  OpenSession(true);
  table_.runtimeWrites.clear();
  Deliver(Connected(Vif("cvif-1", "4243", kVifContainer), {}, {{0x02, 0, 0, 0, 0, 9}}));
  ASSERT_EQ(table_.runtimeWrites.size(), 1u);
  EXPECT_TRUE(table_.runtimeWrites[0].records.empty());

  table_.runtimeWrites.clear();
  dk::VifEntry e = Vif("cvif-1", "4243", kVifContainer);
  e.properties = dk::VifStatusProperty(1, {});
  auto mac = dk::VifMacProperty({{0x02, 0, 0, 0, 0, 9}});
  dk::DiscoveredBinding b;
  b.address = {10, 0, 0, 9};
  b.method = 4;
  auto bindings = dk::VifBindingsProperty({b});
  e.properties.insert(e.properties.end(), mac.begin(), mac.end());
  e.properties.insert(e.properties.end(), bindings.begin(), bindings.end());
  Deliver(dk::VifUpdate(kcp::kOpUpdate, {e}));
  ASSERT_FALSE(table_.runtimeWrites.empty());
  EXPECT_EQ(Summary(table_.runtimeWrites[0].records),
            (Written{{ObjType::VIF_STATE, "cvif-1", 0, OPERATION_UPDATE},
                     {ObjType::VIF_STATE, "cvif-1", Prop::VIF_MAC, OPERATION_UPDATE}}));
}

TEST_F(RuntimeTest, SkippedVifs) {
  OpenSession(true);
  table_.runtimeWrites.clear();
  Deliver(Connected(Vif("lattixPyxnic-1", "lx-1")));
  ASSERT_EQ(table_.runtimeWrites.size(), 1u);
  EXPECT_TRUE(table_.runtimeWrites[0].records.empty());

  const int32_t saved = NodePersona;
  NodePersona = kPersonaSmartnicHost;
  dk::VifEntry card = Vif("vif-sn", kLsp);
  card.smartNic = 1;
  table_.runtimeWrites.clear();
  Deliver(Connected(card));
  NodePersona = saved;
  ASSERT_EQ(table_.runtimeWrites.size(), 1u);
  EXPECT_TRUE(table_.runtimeWrites[0].records.empty());
}

// The span of each VIF Update carries what the record did: its operation, a travant delete,
// the connection, MACs and bindings it brought, and whether the datapath full sync had ended.
TEST_F(RuntimeTest, VifUpdateSpansAreTaggedWithWhatTheyDid) {
  using Tags = std::vector<std::pair<std::string, std::string>>;
  const xal::wft::TraceLevel level = xal::wft::WorkflowUtil::GetTraceLevel();
  xal::wft::WorkflowUtil::SetTraceLevel(xal::wft::TraceLevel{2});
  const auto tagsOf = [&](const xal::dpsim::Bytes& msg) {
    boost::shared_ptr<xal::wft::RecordingTracer> tracer(new xal::wft::RecordingTracer());
    xal::wft::WorkflowUtil::SetTracer(tracer);
    Deliver(msg);
    xal::wft::WorkflowUtil::SetTracer(nullptr);
    const auto span = tracer->Find("ConfigApp.UpdateLocalState");
    return span ? span->tags : Tags{{"no span", ""}};
  };
  dk::DiscoveredBinding b;
  b.address = {10, 0, 0, 9};
  b.method = 4;
  dk::VifEntry withBindings = Vif("vif-3", "4243");
  withBindings.properties = dk::VifStatusProperty(1, {});
  for (const auto& more : {dk::VifMacProperty({{0x02, 0, 0, 0, 0, 3}}), dk::VifBindingsProperty({b})})
    withBindings.properties.insert(withBindings.properties.end(), more.begin(), more.end());
  dk::VifEntry travant = Vif("vif-1", kLsp);
  travant.travant = 1;

  OpenSession(false);
  EXPECT_EQ(tagsOf(Connected(Vif("vif-1", kLsp), {}, {{0x02, 0, 0, 0, 0, 1}})),
            (Tags{{"VIF", "vif-1"}, {"operation", "UPDATE"}, {"UpdateInfo", "Connect Mac "}, {"DpFullsyncDone", "False"}}));
  Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, Session()));
  EXPECT_EQ(tagsOf(dk::VifUpdate(kcp::kOpUpdate, {withBindings})),
            (Tags{{"VIF", "vif-3"},
                  {"operation", "UPDATE"},
                  {"UpdateInfo", "Connect Mac IP-Discovery"},
                  {"DpFullsyncDone", "True"}}));
  EXPECT_EQ(tagsOf(dk::VifUpdate(kcp::kOpUpdate, {Vif("vif-2", "4242")})),
            (Tags{{"VIF", "vif-2"}, {"operation", "UPDATE"}, {"UpdateInfo", ""}, {"DpFullsyncDone", "True"}}));
  EXPECT_EQ(tagsOf(dk::VifUpdate(kcp::kOpDelete, {travant})),
            (Tags{{"VIF", "vif-1"},
                  {"travant", "true"},
                  {"operation", "DELETE"},
                  {"UpdateInfo", "Disconnect "},
                  {"DpFullsyncDone", "True"}}));
  xal::wft::WorkflowUtil::SetTraceLevel(level);
}

TEST_F(RuntimeTest, BindingHandBacksKeepTheLastPerVif) {
  std::list<CairnDBUpdateMsg> first = {CairnDBUpdateMsg(ObjType::VIF_STATE, "vif-1", OPERATION_UPDATE,
                                                        Prop::VIF_IP_DISCOVEREDBINDING, "a")};
  std::list<CairnDBUpdateMsg> second = {CairnDBUpdateMsg(ObjType::VIF_STATE, "vif-1", OPERATION_UPDATE,
                                                         Prop::VIF_IP_DISCOVEREDBINDING, "b")};
  app_->OnIpDiscoveryUpdate(first, false);
  app_->OnIpDiscoveryUpdate(second, false);
  app_->OnIpDiscoveryUpdate({}, true);
  ASSERT_EQ(table_.runtimeWrites.size(), 1u);
  ASSERT_EQ(table_.runtimeWrites[0].records.size(), 1u);
  EXPECT_EQ(table_.runtimeWrites[0].records.front().propertyValue, "b");
}

TEST_F(RuntimeTest, ConnectedVifReachesTheConverterWithItsProperties) {
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  OpenSession(false);
  sink_.Clear();
  Deliver(Connected(Vif("vif-1", kLsp)));
  const auto ports = sink_.PortUpdates();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].entities.at(0).first, "vif-1");
  EXPECT_TRUE(QVSPropConvertorTestPeer(*Peer().Convertor()).FullSyncVifs().Contains("vif-1"));
  // The datapath's delete takes it out of the port list.
  Deliver(dk::VifUpdate(kcp::kOpDelete, {Vif("vif-1", kLsp)}));
  EXPECT_TRUE(Peer().Convertor()->Ports().empty());
}

}  // namespace
}  // namespace Havlo::test
