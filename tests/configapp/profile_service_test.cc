// The profile-update service over the database client: the node's profiles come from the
// PROFILE objects of the database, one publication per transaction, the first a full sync.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <mutex>

#include "platform/cairndb/CairnDbClient.h"
#include "platform/upm/UPMService.h"
#include "tests/support/cairndb/CairnDbTestServer.h"

namespace {

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

// Only the low half of the id and the type are filled in, so two profiles of one type differ by lo
// alone.
db::ProfileMsg Profile(uint64_t lo, uint32_t type) {
  db::ProfileMsg p;
  p.mutable_id()->set_lo(lo);
  p.set_profile_type(type);
  return p;
}

// The subscription callback appends to calls under mu while the test thread waits on cv. Nothing
// removes entries, so WaitFor takes a running total, not a number of new calls: it returns at once
// if n have already arrived, and false after 20 seconds.
struct Deliveries {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::list<xal::upm::ProfileUpdate>, bool>> calls;
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; });
  }
};

TEST(ProfileService, NodeProfilesFollowTheDatabase) {
  CairnDbTestServer server;
  // Stored before the client starts, so the first full sync already has one profile to deliver.
  ASSERT_TRUE(server.Put(Profile(1, 10)).ok());
  auto client = boost::make_shared<xal::cairndb::CairnDbClient>("upm-test", server.NetEndpoint());
  client->StartAsync();
  xal::upm::UPMService upm(client);
  Deliveries d;
  // Subscribed before Start, so that the first publication, which the test expects as calls[0],
  // finds its subscriber.
  upm.Subscribe(
      [&](const std::list<xal::upm::ProfileUpdate>& u, bool full) {
        std::lock_guard<std::mutex> lock(d.mu);
        d.calls.emplace_back(u, full);
        d.cv.notify_all();
      },
      xal::upm::kEntityTransportNode, {10}, false);
  upm.Start();
  ASSERT_TRUE(d.WaitFor(1));
  {
    std::lock_guard<std::mutex> lock(d.mu);
    EXPECT_TRUE(d.calls[0].second);
    ASSERT_EQ(d.calls[0].first.size(), 1u);
    EXPECT_EQ(d.calls[0].first.front().profiles.size(), 1u);
  }
  EXPECT_EQ(upm.GetProfiles(xal::upm::kEntityTransportNode, 10).size(), 1u);

  // A second profile of the type, and one of another type the subscriber does not want.
  ASSERT_TRUE(server.Commit(Transaction().Put(Profile(2, 10)).Put(Profile(3, 9))).ok());
  ASSERT_TRUE(d.WaitFor(2));
  {
    std::lock_guard<std::mutex> lock(d.mu);
    EXPECT_FALSE(d.calls[1].second);
    // One entry, for type 10 alone. Its profiles are the whole set after the commit (lo 1 and 2),
    // not just the added one, and oldProfiles is the set before it (lo 1).
    ASSERT_EQ(d.calls[1].first.size(), 1u);
    EXPECT_EQ(d.calls[1].first.front().profiles.size(), 2u);
    EXPECT_EQ(d.calls[1].first.front().oldProfiles.size(), 1u);
  }
  ASSERT_TRUE(server.Delete(Profile(1, 10)).ok());
  // The deletion arrives asynchronously; querying before the third delivery could still find
  // profile 1. Afterwards only lo 2 is left to be effective.
  ASSERT_TRUE(d.WaitFor(3));
  ostrad::xal::cairndb::ProfileMsg effective;
  ASSERT_TRUE(upm.GetEffectiveProfile(xal::upm::kEntityTransportNode, "", 10, &effective));
  EXPECT_EQ(effective.id().lo(), 2u);
  upm.Stop();
  client->Stop();
}

}  // namespace
