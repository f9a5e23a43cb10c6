// The orders a config-cache half lists its entries in, against Boost's ordered non-unique
// indices on the same keys (equal keys in insertion order, a changed version relinked as the
// index relinks it): by id, by type and property, by type, by full-sync version; and its point
// lookups after each change.
#include <gtest/gtest.h>

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "statecache/ConfigCacheHalf.h"

namespace Havlo {
namespace {

namespace mi = boost::multi_index;

struct Row {
  std::string id;
  uint32_t type;
  uint32_t property;
  uint32_t version;
  int serial;  // names the entry in both tables
};

using Reference = mi::multi_index_container<
    Row, mi::indexed_by<mi::sequenced<>, mi::ordered_non_unique<mi::member<Row, std::string, &Row::id>>,
                        mi::ordered_non_unique<mi::composite_key<Row, mi::member<Row, uint32_t, &Row::type>,
                                                                 mi::member<Row, uint32_t, &Row::property>>>,
                        mi::ordered_non_unique<mi::member<Row, uint32_t, &Row::type>>,
                        mi::ordered_non_unique<mi::member<Row, uint32_t, &Row::version>>>>;

class HalfOrderTest : public ::testing::Test {
 protected:
  void Add(const std::string& id, uint32_t type, uint32_t property, uint32_t version) {
    const int serial = next_++;
    const ConfigCacheEntry& entry = half_.Add(id, type, property, std::to_string(serial), version);
    entries_.emplace(serial, &entry);
    reference_.push_back(Row{id, type, property, version, serial});
  }
  void SetVersion(int serial, uint32_t version) {
    half_.SetVersion(*entries_.at(serial), version);
    reference_.modify(Locate(serial), [version](Row& row) { row.version = version; });
  }
  void Erase(int serial) {
    half_.Erase(*entries_.at(serial));
    entries_.erase(serial);
    reference_.erase(Locate(serial));
  }

  template <class Range>
  static std::vector<int> Serials(const Range& range) {
    std::vector<int> out;
    for (const ConfigCacheEntry& entry : range) out.push_back(std::stoi(entry.propertyValue));
    return out;
  }
  template <class It>
  static std::vector<int> Serials(It first, It last) {
    std::vector<int> out;
    for (; first != last; ++first) out.push_back(first->serial);
    return out;
  }

  void ExpectSameOrders(const std::string& step) {
    SCOPED_TRACE(step);
    const auto& byVersion = reference_.get<4>();
    EXPECT_EQ(Serials(half_.ByVersion()), Serials(byVersion.begin(), byVersion.end()));
    // Each entry names its own object, also where an erased object's place was taken again.
    for (const ConfigCacheEntry& entry : half_.ByVersion()) {
      const int serial = std::stoi(entry.propertyValue);
      const Row& row = *Locate(serial);
      EXPECT_EQ(half_.IdOf(entry).View(), row.id) << serial;
      const StateCacheEntry whole = half_.ToEntry(entry);
      EXPECT_EQ(std::tie(whole.objectId, whole.objectType, whole.propertyType, whole.fullSyncVersion),
                std::tie(row.id, row.type, row.property, row.version))
          << serial;
    }
    std::vector<int> dump;
    half_.ForEachInIdOrder([&dump](const ConfigCacheEntry& entry) { dump.push_back(std::stoi(entry.propertyValue)); });
    const auto& byId = reference_.get<1>();
    EXPECT_EQ(dump, Serials(byId.begin(), byId.end()));
    // The point lookup finds the first (id, property) added, through the object met last too.
    for (const Row& row : reference_) {
      for (uint32_t property = 0; property < kProperties; ++property) {
        int first = -1;
        for (const Row& other : reference_) {
          if (other.id != row.id || other.property != property) continue;
          first = other.serial;
          break;
        }
        const ConfigCacheEntry* found = half_.Find(row.id, property);
        EXPECT_EQ(found == nullptr ? -1 : std::stoi(found->propertyValue), first) << row.id << " " << property;
      }
    }
    for (const std::string gone : {"zz", "a", "bb"}) {
      if (Locate(gone) == reference_.end()) {
        EXPECT_EQ(half_.Find(gone, 0), nullptr) << gone;
      }
    }
    for (uint32_t type = 1; type <= kTypes; ++type) {
      const auto ofType = reference_.get<3>().equal_range(type);
      EXPECT_EQ(Serials(half_.OfType(type)), Serials(ofType.first, ofType.second)) << "type " << type;
      for (uint32_t property = 0; property < kProperties; ++property) {
        const auto range = reference_.get<2>().equal_range(std::make_tuple(type, property));
        EXPECT_EQ(Serials(half_.OfTypeAndProperty(type, property)), Serials(range.first, range.second))
            << "type " << type << " property " << property;
      }
    }
  }

  static constexpr uint32_t kTypes = 3;
  static constexpr uint32_t kProperties = 3;
  ConfigCacheHalf half_;
  Reference reference_;
  std::map<int, const ConfigCacheEntry*> entries_;
  int next_ = 0;

 private:
  Reference::iterator Locate(const std::string& id) {
    for (auto it = reference_.begin(); it != reference_.end(); ++it) {
      if (it->id == id) return it;
    }
    return reference_.end();
  }
  Reference::iterator Locate(int serial) {
    for (auto it = reference_.begin(); it != reference_.end(); ++it) {
      if (it->serial == serial) return it;
    }
    ADD_FAILURE() << "no entry " << serial;
    return reference_.end();
  }
};

// The cases a full sync meets: versions raised in place (the last of the old version before
// the new ones) and moved (one in the middle), entries added under the new version, a version
// set to the one it has, an entry moved down below others.
TEST_F(HalfOrderTest, VersionChangesKeepTheIndexOrder) {
  struct Step {
    char what;  // 'a' add (id, type, property, version), 's' set version (serial, version), 'e' erase (serial)
    int a;
    uint32_t b, c, d;
  };
  const Step steps[] = {{'a', 1, 1, 0, 1}, {'a', 1, 1, 1, 1}, {'a', 2, 1, 0, 1}, {'a', 3, 2, 0, 1},
                        {'s', 3, 2, 0, 0}, {'s', 1, 2, 0, 0}, {'a', 4, 1, 2, 2}, {'s', 0, 2, 0, 0},
                        {'s', 2, 2, 0, 0}, {'s', 2, 2, 0, 0}, {'e', 4, 0, 0, 0}, {'s', 3, 1, 0, 0},
                        {'s', 0, 1, 0, 0}, {'a', 1, 1, 2, 1}, {'e', 0, 0, 0, 0}, {'s', 5, 3, 0, 0}};
  int n = 0;
  for (const Step& step : steps) {
    if (step.what == 'a') Add("id" + std::to_string(step.a), step.b, step.c, step.d);
    if (step.what == 's') SetVersion(step.a, step.b);
    if (step.what == 'e') Erase(step.a);
    ExpectSameOrders("step " + std::to_string(n++));
  }
}

// An object with more entries than fit in place, emptied and refilled: once its last entry is
// gone it has none (no entry freed is found again), whatever the order of the erases.
TEST_F(HalfOrderTest, AnObjectPastItsInPlaceEntriesEmptiesWhole) {
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {4, 0, 9, 2, 7, 1, 8, 3, 6, 5}};
  for (const std::vector<int>& order : orders) {
    const int first = next_;
    for (int i = 0; i < 10; ++i) Add("port", 1 + static_cast<uint32_t>(i % kTypes), 0, 1);
    for (int i : order) Erase(first + i);
    ExpectSameOrders("emptied");
    EXPECT_EQ(half_.Find("port", 0), nullptr);
    size_t left = 0;
    half_.ForEachInIdOrder([&left](const ConfigCacheEntry&) { ++left; });
    EXPECT_EQ(left, 0u);
    Add("port", 1, 0, 1);
    ExpectSameOrders("refilled");
    Erase(next_ - 1);
  }
}

// An entry added to the object a lookup met last, and one added to an object made in the place
// of an erased one, each name their own object.
TEST_F(HalfOrderTest, AnAddedEntryNamesItsObjectWhateverWasMetBefore) {
  Add("a", 1, 0, 1);
  Add("b", 1, 0, 1);
  ASSERT_NE(half_.Find("a", 0), nullptr);
  Add("a", 1, 1, 1);
  ExpectSameOrders("after a lookup");
  Erase(0);
  Erase(2);
  Add("c", 2, 0, 1);
  ASSERT_NE(half_.Find("b", 0), nullptr);
  Add("b", 1, 2, 1);
  Add("c", 2, 1, 1);
  ExpectSameOrders("after the erase");
}

// Properties past 16 bits are found as themselves, never as the property of their low 16 bits,
// before and after an object's entries spill out of place, and an erase leaves the others.
TEST_F(HalfOrderTest, PropertiesPastSixteenBitsAreTheirOwn) {
  const uint32_t low = 70000 & 0xffff;
  Add("p", 1, low, 1);
  Add("p", 1, 70000, 1);
  Add("q", 1, 0x10000, 1);
  Add("q", 1, 0, 1);
  for (uint32_t extra = 1; extra <= 8; ++extra) Add("r", 2, extra, 1);
  Add("r", 2, 70000, 1);
  const auto serialOf = [this](const std::string& id, uint32_t property) {
    const ConfigCacheEntry* found = half_.Find(id, property);
    return found == nullptr ? -1 : std::stoi(found->propertyValue);
  };
  EXPECT_EQ(serialOf("p", low), 0);
  EXPECT_EQ(serialOf("p", 70000), 1);
  EXPECT_EQ(serialOf("p", 70000 + 0x10000), -1);
  EXPECT_EQ(serialOf("q", 0x10000), 2);
  EXPECT_EQ(serialOf("q", 0), 3);
  EXPECT_EQ(serialOf("r", 70000), 12);
  EXPECT_EQ(serialOf("r", low), -1);
  ExpectSameOrders("added");
  Erase(0);
  EXPECT_EQ(serialOf("p", low), -1);
  EXPECT_EQ(serialOf("p", 70000), 1);
  Erase(12);
  EXPECT_EQ(serialOf("r", 70000), -1);
  EXPECT_EQ(serialOf("r", 8), 11);
  ExpectSameOrders("erased");
}

// A seeded mix of adds, version changes and erases over few ids, types and properties, so
// that equal keys meet often.
TEST_F(HalfOrderTest, MixedChangesKeepEveryIndexOrder) {
  std::mt19937 random(52);
  const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  for (int step = 0; step < 400; ++step) {
    const uint32_t what = entries_.empty() ? 0 : pick(10);
    if (what < 4) {
      Add(std::string(1 + pick(2), static_cast<char>('a' + pick(5))), 1 + pick(kTypes), pick(kProperties),
          1 + pick(4));
    } else {
      auto it = entries_.begin();
      std::advance(it, pick(static_cast<uint32_t>(entries_.size())));
      if (what < 8) {
        SetVersion(it->first, 1 + pick(4));
      } else {
        Erase(it->first);
      }
    }
    ExpectSameOrders("step " + std::to_string(step));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace Havlo
