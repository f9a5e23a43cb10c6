// The vtep label map: labels sent on change only, offloaded host switches, stale vteps, moves
// between switches, deletes, the resync builder and the packet-filter property.
#include <gtest/gtest.h>

#include "configapp/propconv/hostswitch/VtepLabels.h"
#include "tests/hostswitch/PropTable.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using test::B;
using Flat = std::map<std::string, test::Props>;
Flat F(const PyxnicProps& p) {
  Flat out;
  for (const auto& [name, list] : p) out[name] = test::Flat(list);
  return out;
}
const std::string kClear;  // empty 1001

class VtepLabelsTest : public ::testing::Test {
 protected:
  VtepLabelMap map_;
  test::LogCapture log_;
};

TEST_F(VtepLabelsTest, LabelsOnChangeOnly) {
  auto r = map_.HandleUpdate("tn", false, {{"qvs-a", {{"pyxnic10", 5}, {"pyxnic11", 0x01020304}}}}, {});
  EXPECT_EQ(F(r.main), (Flat{{"pyxnic10", {{1001, B({0, 0, 0, 5})}}}, {"pyxnic11", {{1001, B({1, 2, 3, 4})}}}}));
  EXPECT_TRUE(r.stale.empty());
  EXPECT_TRUE(log_.Contains("Insert dev name pyxnic10 label 5"));
  EXPECT_TRUE(log_.Contains("Set dev name pyxnic11 label 16909060 qvs qvs-a"));

  r = map_.HandleUpdate("tn", false, {{"qvs-a", {{"pyxnic10", 5}, {"pyxnic11", 0x01020304}}}}, {});
  EXPECT_TRUE(r.main.empty()) << "nothing changed";

  // pyxnic11 removed from the switch, pyxnic10 relabelled.
  r = map_.HandleUpdate("tn", false, {{"qvs-a", {{"pyxnic10", 6}}}}, {});
  EXPECT_EQ(F(r.main), (Flat{{"pyxnic10", {{1001, B({0, 0, 0, 6})}}}}));
  EXPECT_EQ(F(r.stale), (Flat{{"pyxnic11", {{1001, kClear}}}}));
  EXPECT_EQ(map_.Entries().count("pyxnic11"), 0u);
}

TEST_F(VtepLabelsTest, MoveBetweenSwitchesKeepsOneEntry) {
  map_.HandleUpdate("tn1", false, {{"qvs-a", {{"pyxnic10", 5}}}}, {});
  auto r = map_.HandleUpdate("tn2", false, {{"qvs-b", {{"pyxnic10", 7}}}, {"qvs-a", {}}}, {});
  EXPECT_EQ(F(r.main), (Flat{{"pyxnic10", {{1001, B({0, 0, 0, 7})}}}}));
  EXPECT_TRUE(r.stale.empty()) << "moved, not stale";
  ASSERT_EQ(map_.Entries().size(), 1u);
  EXPECT_EQ(map_.Entries().at("pyxnic10").hostSwitchId, "qvs-b");
  EXPECT_EQ(map_.Entries().at("pyxnic10").tnId, "tn2");
}

TEST_F(VtepLabelsTest, OffloadedSwitchLosesItsLabelsInOneUpdate) {
  map_.HandleUpdate("tn", false, {{"qvs-a", {{"pyxnic10", 5}, {"pyxnic11", 6}}}, {"qvs-b", {{"pyxnic20", 1}}}}, {});
  auto r = map_.HandleUpdate("tn", false, {{"qvs-a", {{"pyxnic10", 5}, {"pyxnic11", 6}}}, {"qvs-b", {{"pyxnic20", 1}}}},
                             {"qvs-a"});
  EXPECT_TRUE(r.main.empty());
  ASSERT_EQ(r.offloaded.size(), 1u);
  EXPECT_EQ(F(r.offloaded[0]), (Flat{{"pyxnic10", {{1001, kClear}}}, {"pyxnic11", {{1001, kClear}}}}));
  EXPECT_TRUE(log_.Contains("HostSwitch qvs-a is an offloaded QVS"));
  EXPECT_TRUE(log_.Contains("Delete pyxnic10 (label 5) from vtep label map for offloaded qvs qvs-a"));
  EXPECT_EQ(map_.Entries().size(), 1u);
  // The backing goes away: the switch's labels come back.
  r = map_.HandleUpdate("tn", false, {{"qvs-a", {{"pyxnic10", 5}}}, {"qvs-b", {{"pyxnic20", 1}}}}, {});
  EXPECT_EQ(F(r.main), (Flat{{"pyxnic10", {{1001, B({0, 0, 0, 5})}}}}));
}

TEST_F(VtepLabelsTest, DeleteClearsListedVtepsOfTheSwitch) {
  map_.HandleUpdate("tn", false, {{"qvs-a", {{"pyxnic10", 5}}}, {"qvs-b", {{"pyxnic20", 1}}}}, {});
  auto r = map_.HandleUpdate("tn", true, {{"qvs-a", {{"pyxnic10", 5}, {"pyxnic20", 1}}}}, {});
  EXPECT_EQ(F(r.main), (Flat{{"pyxnic10", {{1001, kClear}}}})) << "pyxnic20 belongs to qvs-b";
  EXPECT_EQ(map_.Entries().count("pyxnic20"), 1u);
}

TEST_F(VtepLabelsTest, ResyncAndPacketFilter) {
  EXPECT_FALSE(VtepLabelMap::BuildResync({{"qvs-a", {}}}));
  EXPECT_TRUE(log_.Contains("No vtep label in stateCache"));
  auto r = VtepLabelMap::BuildResync({{"qvs-a", {{"pyxnic10", 5}}}, {"qvs-b", {{"pyxnic20", 256}}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(F(*r), (Flat{{"pyxnic10", {{1001, B({0, 0, 0, 5})}}}, {"pyxnic20", {{1001, B({0, 0, 1, 0})}}}}));
  EXPECT_TRUE(map_.Entries().empty());
  const KCPProperty hk = HkfilterProperty();
  EXPECT_EQ(hk.type, 21);
  EXPECT_EQ(hk.value, test::T("1:ostrad-sfw:failClosed"));
}

TEST_F(VtepLabelsTest, MessageReaderDropsVtepsWithUnusableNames) {
  ostrad::xal::cairndb::TransportNodeConfigMsg tn;
  auto* ts = tn.add_transport_switches();
  ts->set_host_switch_id("qvs-a");
  for (const char* name : {"pyxnic10", "", "0123456789abcdef", "0123456789abcdefg"}) {
    auto* v = ts->add_vteps();
    v->set_device_name(name);
    v->set_label(3);
  }
  tn.add_transport_switches()->set_host_switch_id("qvs-b");
  const auto switches = VtepSwitchesFromMessage(tn);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0].hostSwitchId, "qvs-a");
  std::vector<std::string> names;
  for (const auto& v : switches[0].vteps) names.push_back(v.device);
  EXPECT_EQ(names, (std::vector<std::string>{"pyxnic10", "0123456789abcdef"}));
  EXPECT_EQ(log_.Count("Vtep with a device name of"), 2u);
  EXPECT_TRUE(switches[1].vteps.empty());
}

}  // namespace
}  // namespace Havlo
