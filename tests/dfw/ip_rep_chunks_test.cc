// IP-reputation chunks: the entry array and its sizing steps, the 16-byte entry layout, updates
// without data, and an allocation that fails (in a chunk, and in the build, where it ends the
// process).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/lock_guard.hpp>
#include <cstdio>
#include <cstring>
#include <new>

#include "dfw/DfwCache.h"
#include "dfw/DfwIpRepChunk.h"
#include "dfw/DfwMsgCache.h"
#include "dfw/DfwText.h"
#include "runtime/Logger.h"
#include "tests/support/dfw/DfwIpRepChunkTestPeer.h"
#include "tests/support/dfw/FakeDfwOwner.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace fw = ostrad::xal::firewall;

// These tests drive IP-reputation chunks with messages built here and check the entry array, its
// capacity, the pending flag and the state left by a failed allocation. A chunk fills its array on
// construction and again on each Update that carries data, while ApplyUpdate clears the pending
// flag. Allocation failures are staged by swapping the allocator, which is shared by all chunks,
// for the lifetime of a NoMemory object. The last test runs the whole cache build in a child
// process, because there the same failure ends the process.
fw::LcpFirewallMsg Chunk(uint64_t id, int entries, uint32_t bucket = 3) {
  fw::LcpFirewallMsg m;
  auto* c = m.mutable_ip_reputation_config();
  c->mutable_id()->set_lo(id);
  c->set_bucket(bucket);
  // A negative count leaves the data field unset, while zero sets it to a list without entries.
  // The chunk treats the two differently: the first keeps the old entries, the second empties
  // them.
  if (entries >= 0) {
    fw::IpReputationInfoListMsg list;
    for (int i = 0; i < entries; ++i) {
      auto* e = list.add_entries();
      e->set_ip(0x0a000000u + static_cast<uint32_t>(i));
      e->set_mask(24);
      e->set_threat(7);
      e->set_rep(90);
    }
    c->set_data(list.SerializeAsString());
  }
  return m;
}

TEST(DfwIpRepChunkTest, CapacityFollowsTheEntryCountInSteps) {
  test::LogCapture logs;
  // Set before the chunk is built, since the constructor already writes the allocation line
  // checked below.
  test::ScopedDfwLogLevel level(kLogDebug);
  DfwIpRepChunk chunk(Chunk(1, 100));
  EXPECT_EQ(chunk.capacity, 6000u);
  EXPECT_EQ(chunk.count, 100u);
  EXPECT_EQ(chunk.pending, 1u);
  EXPECT_TRUE(logs.Contains("dfw: built cache for chunk " + DfwUuidToString(0, 1) + ": 1 allocations and 0 frees"));
  // The steps run on one chunk, so their order matters. Counts below 6000 get 6000 places, and
  // exactly 6000 already moves up to 10000. Above 10000 the array takes the exact count, as with
  // 12000, and 11000 then keeps those 12000 places. Falling back to 8000 shrinks it to 10000
  // again.
  struct Step {
    int entries;
    uint32_t capacity;
  } steps[] = {{7000, 10000}, {12000, 12000}, {11000, 12000}, {8000, 10000}, {500, 6000},
               {6000, 10000}, {10000, 10000}, {0, 6000}};
  for (const Step& s : steps) {
    logs.Clear();
    chunk.Update(Chunk(1, s.entries));
    EXPECT_EQ(chunk.capacity, s.capacity) << s.entries;
    EXPECT_EQ(chunk.count, static_cast<uint32_t>(s.entries));
    // The data field holds the array's address as an integer, so it has to follow each
    // reallocation.
    EXPECT_EQ(chunk.data, reinterpret_cast<uintptr_t>(chunk.entries));
  }
  // The last update had data but no entries: the array is zeroed and the chunk pending.
  uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(chunk.entries, zero, 16), 0);
}

TEST(DfwIpRepChunkTest, EntriesAreSixteenBytes) {
  DfwIpRepChunk chunk(Chunk(1, 2));
  const uint8_t* e = chunk.entries;
  // The fields are copied out with memcpy, as a byte array promises no alignment for 32-bit reads.
  // They compare equal as native integers, so the address is stored in host byte order.
  uint32_t ip, threat, rep;
  std::memcpy(&ip, e, 4);
  std::memcpy(&threat, e + 4, 4);
  std::memcpy(&rep, e + 8, 4);
  EXPECT_EQ(ip, 0x0a000000u);
  EXPECT_EQ(threat, 7u);
  EXPECT_EQ(rep, 90u);
  EXPECT_EQ(e[12], 24);
  // The OR is zero only if each of the three padding bytes is zero.
  EXPECT_EQ(e[13] | e[14] | e[15], 0);
  // The second entry starts at byte 16, which proves the stride as well as the layout.
  std::memcpy(&ip, e + 16, 4);
  EXPECT_EQ(ip, 0x0a000001u);
  // An update without data changes the name and bucket only.
  chunk.ApplyUpdate();
  chunk.Update(Chunk(1, -1, 9));
  EXPECT_EQ(chunk.bucket, 9u);
  EXPECT_EQ(chunk.count, 2u);
  EXPECT_EQ(chunk.pending, 0u);
}

TEST(DfwIpRepChunkTest, TheListKeepsOneChunkPerObject) {
  DfwIpRepChunkList list;
  list.AddChunk(Chunk(1, 10));
  list.AddChunk(Chunk(2, 20));
  // The same id as the first chunk: its 10 entries give way to 30 and the list stays at two.
  list.AddChunk(Chunk(1, 30));
  ASSERT_EQ(list.chunks().size(), 2u);
  EXPECT_EQ(list.chunks().at(DfwMakeContainerId(0, 1))->count, 30u);
  // Marking keeps the chunk in the list with its flag set; an unknown id gives false and adds
  // nothing.
  EXPECT_TRUE(list.MarkRemoved(DfwMakeContainerId(0, 2)));
  EXPECT_TRUE(list.chunks().at(DfwMakeContainerId(0, 2))->removed);
  EXPECT_FALSE(list.MarkRemoved(DfwMakeContainerId(0, 3)));
}

// Entry arrays fail to allocate while one lives.
class NoMemory {
 public:
  NoMemory() { DfwIpRepChunkTestPeer::SetAllocator([](std::size_t, std::size_t) -> void* { return nullptr; }); }
  // A null allocator brings the normal one back, so later updates can allocate again.
  ~NoMemory() { DfwIpRepChunkTestPeer::SetAllocator(nullptr); }
  // A copy's destructor would restore the allocator while the first object still lives.
  NoMemory(const NoMemory&) = delete;
  NoMemory& operator=(const NoMemory&) = delete;
};

TEST(DfwIpRepChunkTest, AFailedAllocationLeavesThePendingChunkWithoutEntries) {
  struct Case {
    const char* name;
    int before;  // entries of the update before (-1: none, so no array)
    int entries;
  } cases[] = {{"first array", -1, 100}, {"larger array", 100, 7000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DfwIpRepChunk chunk(Chunk(1, c.before));
    // With the flag cleared here, the pending value of 1 below must come from the failed update.
    chunk.ApplyUpdate();
    {
      NoMemory failing;
      // The old array is lost too: in the second case the 100 earlier entries are gone after the
      // throw. The bucket is 4 nonetheless, so it is taken over even though the update fails.
      EXPECT_THROW(chunk.Update(Chunk(1, c.entries, 4)), std::bad_alloc);
    }
    EXPECT_EQ(chunk.entries, nullptr);
    EXPECT_EQ(chunk.capacity, 0u);
    EXPECT_EQ(chunk.count, 0u);
    EXPECT_EQ(chunk.data, 0u);
    EXPECT_EQ(chunk.pending, 1u);
    EXPECT_EQ(chunk.bucket, 4u);
    // The next update with data starts again from a fresh 6000-entry array.
    chunk.Update(Chunk(1, 50));
    EXPECT_EQ(chunk.capacity, 6000u);
    EXPECT_EQ(chunk.count, 50u);
    EXPECT_EQ(chunk.data, reinterpret_cast<uintptr_t>(chunk.entries));
  }
}

// Log lines on standard error, where the death test reads them.
struct StderrSink final : Logger::Sink {
  void Syslog(int, const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
  void Console(const std::string&) override {}
};

TEST(DfwIpRepChunkDeathTest, AnAllocationFailureInTheCacheBuildEndsTheProcessAfterStatusOne) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a
  // fork, which matters in a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  class Owner : public test::FakeDfwOwner {
   public:
    void UpdateRuntimeStatus(uint32_t code, const std::string&, const std::list<Uuid>& ids) override {
      std::fprintf(stderr, "runtime status %u with %zu ids\n", code, ids.size());
    }
  };
  // The child must report status 1 with no ids, log the allocation failure and exit with code 1
  // before the last print. The failing allocator is installed only after the records and both
  // caches exist, so it is the build that meets it. The sink is static because the logger still
  // points to it while the process exits.
  EXPECT_EXIT(
      {
        static StderrSink sink;
        Logger::SetSink(&sink);
        DfwDataMutex mutex;
        boost::intrusive_ptr<Owner> owner(new Owner());
        boost::intrusive_ptr<DfwMsgCache> messages(new DfwMsgCache(&mutex, owner.get()));
        std::list<CairnDBUpdateMsg> records{test::ChunkRecord(1)};
        messages->UpdateDesiredState(records, false);
        boost::intrusive_ptr<DfwCache> objects(new DfwCache(owner.get()));
        NoMemory failing;
        xal::LockGuard lock(mutex);
        objects->BuildFromMessageCache(*messages);
        std::fprintf(stderr, "the build returned\n");
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("runtime status 1 with 0 ids\n"),
                       ::testing::HasSubstr("HAVLO_ALLOC_FAIL : Havlo error: no memory!\n"),
                       ::testing::Not(::testing::HasSubstr("the build returned"))));
}

}  // namespace
}  // namespace Havlo
