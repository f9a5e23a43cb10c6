// Profile subscriptions and their delivery on the service's thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/upm/UPMService.h"
#include "platform/xallog/ThreadAnnotations.h"

namespace {

using xal::upm::ProfileUpdate;
using xal::upm::UPMService;

ostrad::xal::cairndb::ProfileMsg Profile(uint64_t lo) {
  ostrad::xal::cairndb::ProfileMsg p;
  p.mutable_id()->set_lo(lo);
  return p;
}

// Leaves oldProfiles empty; the service fills it in on delivery from what the entity had before.
ProfileUpdate Update(int32_t entity, const std::string& id, uint32_t profileType, std::list<uint64_t> profiles) {
  ProfileUpdate u;
  u.entityType = entity;
  u.entityId = id;
  u.profileType = profileType;
  for (auto lo : profiles) u.profiles.push_back(Profile(lo));
  return u;
}

// Records deliveries; Wait blocks until n have arrived.
struct Recorder {
  struct Delivery {
    std::list<ProfileUpdate> updates;
    bool fullSync;
    std::thread::id thread;
  };
  // The callback holds a pointer to this recorder, so the recorder must stay alive until the
  // service can no longer call it.
  xal::upm::ProfileUpdateCallback Callback() {
    return [this](const std::list<ProfileUpdate>& updates, bool fullSync) {
      xal::LockGuard lock(mutex);
      // Keeps a copy of the updates, which arrive by reference, and the thread's id, so that the
      // test can check later where the callback ran.
      got.push_back({updates, fullSync, std::this_thread::get_id()});
      cv.notify_all();
    };
  }
  bool Wait(size_t n) {
    xal::UniqueLock lock(mutex);
    // The predicate counts what is already recorded, so a delivery that came before the call is
    // not missed. After 10 seconds the result is false.
    return lock.WaitFor(cv, std::chrono::seconds(10), [&]() XAL_REQUIRES(mutex) { return got.size() >= n; });
  }
  xal::Mutex mutex;
  std::condition_variable cv;
  std::vector<Delivery> got XAL_GUARDED_BY(mutex);
};

TEST(UPMService, SubscribersGetTheirTypesOnTheServiceThreadOnceStarted) {
  UPMService service(nullptr);
  // Published before anyone subscribes, so it reaches a subscriber only as current state.
  service.Publish({Update(1, "lsp-a", 9, {11})}, false);

  Recorder lsp, node;
  service.Subscribe(lsp.Callback(), 1, {9}, true);   // wants the current state first
  service.Subscribe(node.Callback(), 2, {10}, false);
  // One batch for both subscribers: lsp should get only the first update, since lsp-b has profile
  // type 4 and not 9, and node only the third.
  service.Publish({Update(1, "lsp-a", 9, {12, 13}), Update(1, "lsp-b", 4, {14}), Update(2, "tn", 10, {15})}, false);
  {
    xal::LockGuard lock(lsp.mutex);
    EXPECT_TRUE(lsp.got.empty());  // nothing runs before Start
  }

  service.Start();
  // Two deliveries for lsp, the current state and the filtered batch; node did not ask for the
  // current state and gets one.
  ASSERT_TRUE(lsp.Wait(2));
  ASSERT_TRUE(node.Wait(1));
  {
    // Given up before Stop, which joins the thread that takes them.
    xal::LockGuard lock(lsp.mutex);
    // First the current state, as a full sync.
    EXPECT_TRUE(lsp.got[0].fullSync);
    ASSERT_EQ(lsp.got[0].updates.size(), 1u);
    // 11 and not 12: the current state is the one at the time of Subscribe, although the second
    // Publish came before Start and so before this delivery ran.
    EXPECT_EQ(lsp.got[0].updates.front().profiles.front().id().lo(), 11u);
    // Then only its entity and profile type, with what the entity had before.
    EXPECT_FALSE(lsp.got[1].fullSync);
    ASSERT_EQ(lsp.got[1].updates.size(), 1u);
    const ProfileUpdate& u = lsp.got[1].updates.front();
    EXPECT_EQ(u.entityId, "lsp-a");
    ASSERT_EQ(u.oldProfiles.size(), 1u);
    EXPECT_EQ(u.oldProfiles.front().id().lo(), 11u);
    ASSERT_EQ(u.profiles.size(), 2u);
    EXPECT_NE(lsp.got[1].thread, std::this_thread::get_id());
    xal::LockGuard lock2(node.mutex);
    EXPECT_EQ(node.got[0].updates.front().entityId, "tn");
  }
  // The recorders are declared after the service and so destroyed before it. Stop ends the
  // deliveries while the callbacks' pointers to them still hold.
  service.Stop();
}

TEST(UPMService, QueriesSeeTheEffectiveProfiles) {
  UPMService service(nullptr);
  // The service is never started here: Publish updates the state on its own, and only deliveries
  // need the thread.
  service.Publish({Update(1, "a", 9, {21, 22}), Update(1, "b", 9, {23}), Update(2, "tn", 10, {24})}, true);
  ostrad::xal::cairndb::ProfileMsg out;
  ASSERT_TRUE(service.GetEffectiveProfile(1, "a", 9, &out));
  // Of an entity's several profiles the first in the list is the effective one, here 21 out of 21
  // and 22.
  EXPECT_EQ(out.id().lo(), 21u);
  EXPECT_FALSE(service.GetEffectiveProfile(1, "a", 10, &out));
  EXPECT_FALSE(service.GetEffectiveProfile(1, "c", 9, &out));
  auto all = service.GetProfiles(1, 9);
  // One profile for each entity: three of this type were published, but 22 is not the effective
  // one of "a" and is left out.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all.back().id().lo(), 23u);
  // An empty list takes the entity's profiles away.
  service.Publish({Update(1, "a", 9, {})}, false);
  EXPECT_FALSE(service.GetEffectiveProfile(1, "a", 9, &out));
  EXPECT_EQ(service.GetProfiles(1, 9).size(), 1u);
}

TEST(UPMService, EffectiveProfileRecordsNameTheirEntitiesAndAppend) {
  UPMService service(nullptr);
  service.Publish({Update(1, "b", 1, {31}), Update(1, "a", 1, {32, 33}), Update(1, "c", 2, {34})}, false);
  std::list<ProfileUpdate> out;
  // Already in the list before the call, to show that results are appended and nothing is cleared.
  out.push_back(Update(2, "kept", 1, {}));
  service.GetEffectiveProfiles(1, 1, &out);
  // "kept", then "a" and "b"; "c" has profile type 2 and does not match.
  ASSERT_EQ(out.size(), 3u);
  auto it = std::next(out.begin());
  EXPECT_EQ(it->entityId, "a");  // entity id order
  EXPECT_EQ(it->entityType, 1);
  EXPECT_EQ(it->profileType, 1u);
  // The record carries the entity's whole list, 32 and 33, where GetProfiles gives only the first
  // of each.
  ASSERT_EQ(it->profiles.size(), 2u);
  EXPECT_EQ(it->profiles.front().id().lo(), 32u);
  EXPECT_EQ((++it)->entityId, "b");
  std::list<ProfileUpdate> none;
  service.GetEffectiveProfiles(2, 1, &none);
  EXPECT_TRUE(none.empty());
}

TEST(UPMService, AnEntitysCurrentProfilesOfEveryType) {
  UPMService service(nullptr);
  service.Publish({Update(1, "a", 9, {21, 22}), Update(1, "a", 4, {31}), Update(2, "a", 10, {41}), Update(1, "b", 9, {51})},
                  false);
  std::list<ostrad::xal::cairndb::ProfileMsg> out;
  ASSERT_TRUE(service.GetEntityProfiles(1, "a", &out));
  std::vector<uint64_t> ids;
  for (const auto& p : out) ids.push_back(p.id().lo());
  EXPECT_EQ(ids, (std::vector<uint64_t>{31, 21, 22}));  // types in order, another entity type apart
  // Both types must be emptied before the entity counts as having no profiles.
  service.Publish({Update(1, "a", 9, {}), Update(1, "a", 4, {})}, false);
  out.clear();
  EXPECT_FALSE(service.GetEntityProfiles(1, "a", &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace

namespace {

TEST(UPMService, StopLetsGoOfTheSubscribersCallbacks) {
  auto owner = std::make_shared<int>(0);
  UPMService service(nullptr);
  service.Start();
  service.Subscribe([owner](const std::list<ProfileUpdate>&, bool) {}, 1, {}, false);
  // One reference is the local one and the other the copy captured in the stored callback, so the
  // count shows whether the service still keeps it.
  EXPECT_EQ(owner.use_count(), 2);
  service.Stop();
  // Back to 1 while the service object still exists: Stop itself drops the callback, without
  // waiting for the destructor.
  EXPECT_EQ(owner.use_count(), 1);
}

}  // namespace
