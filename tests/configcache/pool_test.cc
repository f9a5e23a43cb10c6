// The config cache's element pool: a seeded mix of elements made and deleted, growing through
// every chunk size and the mapped windows of the largest and shrinking again. Each live
// element keeps its address and its bytes (no two share a cell), a deleted element's cell is the
// next one handed out, and every element made is destroyed exactly once.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "objecttable/ConfigCachePool.h"

namespace Havlo {
namespace {

struct Counted {
  static inline int live = 0;
  explicit Counted(uint64_t v) : value(v), text(std::to_string(v) + std::string(20, 'v')) { ++live; }
  ~Counted() { --live; }
  uint64_t value;
  std::string text;  // held on the heap: a lost destructor leaks it
};

TEST(ConfigCachePool, KeepsElementsInPlaceAndReusesTheCellsOfDeletedOnes) {
  constexpr int kSteps = 40000;  // up to some 10,000 live: a chunk of each size, two of the last
  std::mt19937 random(11);
  std::vector<std::pair<uint64_t, Counted*>> reference;
  {
    ConfigCachePool<Counted> pool;
    Counted* lastDeleted = nullptr;
    for (int step = 0; step < kSteps; ++step) {
      // Mostly made at first, then mostly deleted.
      const bool make = reference.empty() || static_cast<int>(random() % kSteps) >= step;
      if (make) {
        Counted* element = pool.New(static_cast<uint64_t>(step));
        if (lastDeleted != nullptr) {
          EXPECT_EQ(element, lastDeleted) << "step " << step;
        }
        lastDeleted = nullptr;
        reference.emplace_back(step, element);
      } else {
        const size_t at = random() % reference.size();
        lastDeleted = reference[at].second;
        pool.Delete(lastDeleted);
        reference[at] = reference.back();
        reference.pop_back();
      }
      ASSERT_EQ(Counted::live, static_cast<int>(reference.size()));
      if (step % 1000 != 0) continue;
      for (const auto& [value, element] : reference) {
        ASSERT_EQ(element->value, value) << "step " << step;
        ASSERT_EQ(element->text, std::to_string(value) + std::string(20, 'v'));
      }
    }
    for (const auto& [value, element] : reference) {
      EXPECT_EQ(element->value, value);
      pool.Delete(element);
    }
  }
  EXPECT_EQ(Counted::live, 0);
}

// Each element has an index that names it: the cells' numbers from 1 in the order handed out,
// through every chunk size and beyond the largest; At and IndexOf turn one into the other, and
// a deleted element's index is the next one handed out.
TEST(ConfigCachePool, IndexesNameTheirElementsThroughEveryChunk) {
  ConfigCachePool<Counted> pool;
  constexpr uint32_t kMany = 3 * 4096 + 4080 + 5;  // the growing chunks, three whole ones and more
  std::vector<Counted*> made;
  for (uint32_t i = 1; i <= kMany; ++i) {
    const auto [element, index] = pool.Make(i);
    ASSERT_EQ(index, i);
    made.push_back(element);
  }
  for (uint32_t i = 1; i <= kMany; ++i) {
    ASSERT_EQ(pool.At(i), made[i - 1]) << i;
    ASSERT_EQ(pool.IndexOf(made[i - 1]), i) << i;
    ASSERT_EQ(pool.At(i)->value, i);
  }
  for (const uint32_t i : {1u, 16u, 17u, 4080u, 4081u, kMany}) {
    pool.Delete(made[i - 1], i);
    const auto [again, index] = pool.Make(uint64_t{0});
    EXPECT_EQ(index, i);
    EXPECT_EQ(again, made[i - 1]);
  }
  for (uint32_t i = 1; i <= kMany; ++i) pool.Delete(pool.At(i), i);
  EXPECT_EQ(Counted::live, 0);
}

#if defined(__SANITIZE_ADDRESS__)
// A deleted element's cell and the cells not yet handed out are poisoned, so that a read of a
// deleted element is reported as after malloc's free; a cell handed out again is readable.
TEST(ConfigCachePool, PoisonsTheCellsNotInUseUnderAddressSanitizer) {
  ConfigCachePool<Counted> pool;
  Counted* first = pool.New(1);
  Counted* second = pool.New(2);
  EXPECT_EQ(__asan_region_is_poisoned(first, sizeof(Counted)), nullptr);
  EXPECT_NE(__asan_address_is_poisoned(second + 1), 0) << "the chunk's next cell";
  pool.Delete(first);
  // All but the free list's link in its first bytes.
  EXPECT_NE(__asan_region_is_poisoned(reinterpret_cast<char*>(first) + sizeof(void*), sizeof(Counted) - sizeof(void*)),
            nullptr);
  EXPECT_NE(__asan_address_is_poisoned(&first->text), 0);
  EXPECT_EQ(__asan_region_is_poisoned(second, sizeof(Counted)), nullptr);
  Counted* again = pool.New(3);
  ASSERT_EQ(again, first);
  EXPECT_EQ(__asan_region_is_poisoned(again, sizeof(Counted)), nullptr);
  EXPECT_EQ(again->value, 3u);
  pool.Delete(again);
  pool.Delete(second);
}
#endif

}  // namespace
}  // namespace Havlo
