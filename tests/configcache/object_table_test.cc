// The config cache's table of objects against a standard map: a seeded mix of inserts and
// erases over few ids (short and long), so that probe runs wrap around the table and erases
// move elements back; every id is looked up after each step, by element and by index, and
// elements and their indexes never move.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "objecttable/ConfigCacheObjects.h"

namespace Havlo {
namespace {

TEST(ConfigCacheObjects, FindsExactlyWhatAStandardMapHoldsAndKeepsElementsInPlace) {
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(std::string(1 + i % 3, static_cast<char>('a' + i % 26)) + std::to_string(i));
  ids.push_back(std::string(40, 'x'));  // held on the heap
  ids.push_back(std::string());
  std::mt19937 random(7);
  ConfigCacheObjects<int> table;
  struct Held {
    int value;
    const void* element;
    ConfigCacheObjects<int>::Index index;
  };
  std::map<std::string, Held> reference;
  for (int step = 0; step < 3000; ++step) {
    const std::string& id = ids[random() % ids.size()];
    // Mostly inserts at first, then mostly erases, so that the table grows and empties again.
    const bool insert = static_cast<int>(random() % 3000) >= step;
    if (insert) {
      const auto [element, index] = table.EmplaceIndexed(id);
      ASSERT_NE(index, ConfigCacheObjects<int>::kNone);
      auto [it, added] = reference.try_emplace(id, Held{step, element, index});
      if (added) {
        EXPECT_EQ(element->second, 0);
        element->second = step;
      }
      EXPECT_EQ(element, it->second.element);
      EXPECT_EQ(index, it->second.index);
      EXPECT_EQ(&table.Emplace(id), element);
    } else if (auto* element = table.Find(id)) {
      table.Erase(element);
      reference.erase(id);
    }
    ASSERT_EQ(table.size(), reference.size()) << "step " << step;
    for (const std::string& probe : ids) {
      const auto* element = table.Find(probe);
      const auto expected = reference.find(probe);
      ASSERT_EQ(element != nullptr, expected != reference.end()) << probe << " at step " << step;
      if (element == nullptr) continue;
      EXPECT_EQ(element->first.View(), probe);
      EXPECT_EQ(element->second, expected->second.value);
      EXPECT_EQ(static_cast<const void*>(element), expected->second.element);
    }
    for (const std::string& probe : ids) {
      const auto index = table.FindIndex(probe);
      const auto expected = reference.find(probe);
      ASSERT_EQ(index != ConfigCacheObjects<int>::kNone, expected != reference.end()) << probe << " at step " << step;
      if (expected == reference.end()) continue;
      EXPECT_EQ(index, expected->second.index);
      EXPECT_EQ(static_cast<const void*>(table.At(index)), expected->second.element);
    }
    size_t visited = 0;
    table.ForEach([&visited](const auto&) { ++visited; });
    EXPECT_EQ(visited, reference.size());
  }
  EXPECT_TRUE(reference.size() < ids.size() / 2);
}

// The hints read only the table: on an empty table (never grown, and emptied), for held ids
// and absent ones (some sharing a home slot), at every size through the growths, every id is
// found as before and the table keeps its size.
TEST(ConfigCacheObjects, PrefetchingChangesNoAnswer) {
  std::vector<std::string> ids;
  for (int i = 0; i < 80; ++i) ids.push_back("id-" + std::to_string(i));
  ids.push_back(std::string(40, 'x'));
  ids.push_back(std::string());
  ConfigCacheObjects<int> table;
  std::map<std::string, const void*> held;
  const auto hintAllAndCheck = [&](const std::string& at) {
    for (const std::string& id : ids) {
      table.Prefetch(id);
      const auto* home = table.AtHome(id);
      if (home != nullptr) {
        EXPECT_EQ(held.count(std::string(home->first.View())), 1u) << id << " " << at;
      }
    }
    ASSERT_EQ(table.size(), held.size()) << at;
    for (const std::string& id : ids) {
      const auto* element = table.Find(id);
      const auto expected = held.find(id);
      ASSERT_EQ(element != nullptr, expected != held.end()) << id << " " << at;
      if (element != nullptr) {
        EXPECT_EQ(static_cast<const void*>(element), expected->second) << id << " " << at;
      }
    }
  };
  hintAllAndCheck("never grown");
  for (size_t n = 0; n < ids.size(); ++n) {
    held.emplace(ids[n], &table.Emplace(ids[n]));
    hintAllAndCheck(std::to_string(n + 1) + " held");
  }
  for (const std::string& id : ids) {
    table.Erase(table.Find(id));
    held.erase(id);
  }
  hintAllAndCheck("emptied");
}

}  // namespace
}  // namespace Havlo
