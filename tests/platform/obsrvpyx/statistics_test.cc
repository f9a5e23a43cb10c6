// The datapath's live-trace statistics: a session's counters read as one list in its layout
// (groups, module counters, names cut inside their field), freed, and the session ended; a
// session or side without statistics, and a datapath that cannot be reached. Built twice:
// against the in-process model, and through the statistics device's socket (TestDevice.h).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/obsrvpyx/Obsrvpyx.h"
#include "platform/obsrvpyx/ObsrvpyxDevice.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/TestDevice.h"

namespace xal::obsrvpyx {
namespace {

Statistics& Model() { return Havlo::test::TestModel<Statistics>(); }

uint32_t U32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

class StatisticsTest : public ::testing::Test {
 protected:
  StatisticsTest() { Model().Reset(); }
  Havlo::test::TempRoot root_;
  std::unique_ptr<Havlo::test::ServedDevice> served_ =
      std::make_unique<Havlo::test::ServedDevice>(root_.Under(kStatisticsDevice), Model(), ServeStatistics);
};

TEST_F(StatisticsTest, CountersAreReadAsOneListAndTheSessionEnds) {
  ASSERT_TRUE(served_->Serving());
  Model().Set(9, 1, {{"vnic", {{"rx", 10}, {std::string(70, 'c'), 11}}}, {"uplink", {}}});
  LTASessionCountersList* list = nullptr;
  EXPECT_EQ(OBSRVPYX_LTASessionGetAllCounters(9, 0, &list), kNoSession) << "the other side has none";
  EXPECT_EQ(list, nullptr);
  ASSERT_EQ(OBSRVPYX_LTASessionGetAllCounters(9, 1, &list), 0u);
  ASSERT_NE(list, nullptr);
  const auto* block = reinterpret_cast<const unsigned char*>(list);
  ASSERT_EQ(U32(block), 2u);
  const unsigned char* vnic = block + 4;
  EXPECT_STREQ(reinterpret_cast<const char*>(vnic), "vnic");
  ASSERT_EQ(U32(vnic + 64), 2u);
  const unsigned char* counters = nullptr;
  std::memcpy(&counters, vnic + 72, sizeof counters);
  EXPECT_STREQ(reinterpret_cast<const char*>(counters), "rx");
  uint64_t value = 0;
  std::memcpy(&value, counters + 64, 8);
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(counters + kModuleCounterLength)), std::string(63, 'c'));
  const unsigned char* uplink = block + 4 + kGroupLength;
  EXPECT_EQ(U32(uplink + 64), 0u);
  const unsigned char* none = reinterpret_cast<const unsigned char*>(1);
  std::memcpy(&none, uplink + 72, sizeof none);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(OpenLists(), 1u);
  OBSRVPYX_FreeLTASessionCountersList(list);
  EXPECT_EQ(OpenLists(), 0u);
  OBSRVPYX_LTASessionDel(9, 1);
  EXPECT_FALSE(Model().Has(9, 1));
  EXPECT_EQ(OBSRVPYX_LTASessionGetAllCounters(9, 1, &list), kNoSession);
}

TEST_F(StatisticsTest, ADatapathThatCannotBeReachedHasNoCounters) {
  if (!Havlo::test::kOverDeviceSocket) GTEST_SKIP() << "the in-process model is always there";
  Model().Set(3, 0, {{"vnic", {{"rx", 1}}}});
  served_.reset();
  LTASessionCountersList* list = nullptr;
  EXPECT_EQ(OBSRVPYX_LTASessionGetAllCounters(3, 0, &list), kNoDevice);
  EXPECT_EQ(list, nullptr);
  OBSRVPYX_LTASessionDel(3, 0);  // goes nowhere, harms nothing
  EXPECT_TRUE(Model().Has(3, 0));
}

}  // namespace
}  // namespace xal::obsrvpyx
