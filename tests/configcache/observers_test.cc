// The config cache's observer registries, its dumps and its lifetime.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>

#include "runtime/GlobalLock.h"
#include "tests/configcache/CacheRecords.h"
#include "tests/support/configcache/RecordingConfigObserver.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;
using test::LogCapture;

// These tests register recording observers with a StateCacheConfigTable, feed it short record
// lists and check which calls arrive. The table keeps a runtime half and a desired half, each with
// its own registry, so a registration or an update in one half does not show in the other.
// Observers are passed as plain pointers to locals of the test. The dump test reads the stored
// entries back while holding the process-wide lock, and the last test lets the table go while
// observers are still registered.
constexpr uint32_t VIF = ObjType::VIF_STATE, TRAVANT = ObjType::TRAVANT_STATUS, LS = ObjType::LOG_SWITCH_CONFIG;

// Notes the order in which observers are called.
class OrderObserver : public RecordingConfigObserver {
 public:
  // The vector is captured by reference and must outlive the observer, while the name is copied
  // into both callbacks. Runtime and desired calls push the same name, so the vector shows who was
  // called but not for which half.
  OrderObserver(std::vector<std::string>& order, std::string name) {
    OnDesired([&order, name](Records&, bool) { order.push_back(name); });
    OnRuntime([&order, name](Records&, bool) { order.push_back(name); });
  }
};

class ObserversTest : public ::testing::Test {
 protected:
  // Taking the records by value lets a test pass a braced list and still hand the table a named
  // one. The false marks a delta, so entries absent from the list stay in the cache.
  void Runtime(Records records) { table_->UpdateRuntimeState(records, false); }
  void Desired(Records records) { table_->UpdateDesiredState(records, false); }
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
};

TEST_F(ObserversTest, OneObserverOfTwoTypesGetsOneCallWithBoth) {
  RecordingConfigObserver writeBack;
  ASSERT_TRUE(table_->RegisterRuntimeStateObserver(VIF, &writeBack));
  ASSERT_TRUE(table_->RegisterRuntimeStateObserver(TRAVANT, &writeBack));
  Runtime(
      {CairnDBUpdateMsg(TRAVANT, "v", OPERATION_UPDATE, 0, ""), CairnDBUpdateMsg(VIF, "v", OPERATION_UPDATE, 0, "")});
  ASSERT_EQ(writeBack.Runtime().size(), 1u);
  // Both records arrive in one call and in batch order: TRAVANT is in front because it came first
  // in the update, although VIF was registered first.
  EXPECT_EQ(writeBack.Runtime()[0].updates.size(), 2u);
  EXPECT_EQ(writeBack.Runtime()[0].updates.front().objectType, TRAVANT);
}

TEST_F(ObserversTest, RegistrationFailuresAndIndependentHalves) {
  LogCapture log;
  RecordingConfigObserver o;
  EXPECT_TRUE(table_->RegisterRuntimeStateObserver(VIF, &o));
  // A second registration for the same type is refused, and the single runtime call counted below
  // shows that it adds no second delivery.
  EXPECT_FALSE(table_->RegisterRuntimeStateObserver(VIF, &o));
  EXPECT_TRUE(log.Contains("ConfigCache: register existing runtime state observer (VIF_STATE)!"));
  EXPECT_TRUE(table_->RegisterDesiredStateObserver(VIF, &o));  // the halves are independent
  EXPECT_FALSE(table_->RegisterDesiredStateObserver(LS, nullptr));
  EXPECT_TRUE(log.Contains("ConfigCache: register NULL desired state observer!"));
  EXPECT_FALSE(table_->UnregisterRuntimeStateObserver(nullptr));
  EXPECT_TRUE(log.Contains("ConfigCache: unregister NULL runtime state observer!"));
  // Cleared so that the emptiness check below speaks for the stranger alone: unregistering an
  // observer that was not registered succeeds and logs nothing.
  log.Clear();
  RecordingConfigObserver stranger;
  EXPECT_TRUE(table_->UnregisterDesiredStateObserver(&stranger));
  EXPECT_TRUE(log.Lines().empty());

  Runtime({CairnDBUpdateMsg(VIF, "v", OPERATION_UPDATE, 0, "")});
  EXPECT_EQ(o.Runtime().size(), 1u);  // the first registration stayed
  EXPECT_TRUE(o.Desired().empty());
}

TEST_F(ObserversTest, CalledInOrderOfFirstRegistrationAndReregistrationGoesLast) {
  std::vector<std::string> order;
  OrderObserver a(order, "a"), b(order, "b");
  table_->RegisterDesiredStateObserver(2, &b);  // b first, for another type
  table_->RegisterDesiredStateObserver(LS, &a);
  table_->RegisterDesiredStateObserver(LS, &b);
  // The place comes from an observer's first registration for whatever type. For LS alone a
  // registered before b, yet b is called first because of its earlier registration for type 2.
  Desired({ObjectRecord(LS, 1)});
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));

  order.clear();
  table_->UnregisterDesiredStateObserver(&b);
  Desired({ObjectRecord(LS, 2), ObjectRecord(2, 3)});
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));  // b hears nothing, of either type
  // Unregistering gave up b's early place, so it now comes after a.
  table_->RegisterDesiredStateObserver(LS, &b);
  order.clear();
  Desired({ObjectRecord(LS, 4)});
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ObserversTest, DumpsAreGroupedByIdInByteOrderAndObjectsDifferByType) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  std::list<StateCacheEntry> dump;
  // True does not mean that entries were found: both halves are empty here and the list stays
  // empty.
  EXPECT_TRUE(table_->GetDesiredStateEntries(&dump));
  EXPECT_TRUE(table_->GetRuntimeStateEntries(&dump));
  EXPECT_TRUE(dump.empty());

  Desired({ObjectRecord(LS, 2), PropertyRecord(LS, 2, Prop::LS_VNI, VniValue(1)), ObjectRecord(LS, 1),
           ObjectRecord(2, 2), PropertyRecord(LS, 1, Prop::LS_VLAN, "v")});
  // An entry put in beforehand shows that a dump appends to the list it is given; it comes out as
  // the leading "0/0".
  dump.emplace_back("earlier", 0, 0, "", 0);
  ASSERT_TRUE(table_->GetDesiredStateEntries(&dump));
  std::vector<std::string> got;
  for (const auto& e : dump) got.push_back(std::to_string(e.objectType) + "/" + std::to_string(e.propertyType));
  // Id 1 before id 2; within id 2 the order of insertion, with a second object entry of type 2.
  EXPECT_EQ(got, (std::vector<std::string>{"0/0", "1/0", "1/13", "1/0", "1/10", "2/0"}));
  // Id 1 directly follows the earlier entry although id 2 was inserted before it, so the ids are
  // sorted and not kept in order of arrival.
  EXPECT_EQ(std::next(dump.begin())->objectId, Id(1));
}

TEST(ConfigCacheLifetimeTest, DestroyingTheTableNeitherCallsNorReleasesItsObservers) {
  RecordingConfigObserver o;
  {
    // The inner scope drops the last reference, which destroys the table while the observer is
    // still registered in both halves. The observer lives on the stack, so a table that deleted
    // its observers would break here.
    boost::intrusive_ptr<StateCacheConfigTable> table(new StateCacheConfigTable());
    table->RegisterDesiredStateObserver(LS, &o);
    table->RegisterRuntimeStateObserver(VIF, &o);
  }
  EXPECT_TRUE(o.Desired().empty());
  EXPECT_TRUE(o.Runtime().empty());
}

}  // namespace
}  // namespace Havlo
