// The config cache's table of objects against a standard map: a seeded mix of inserts and
// erases over few ids (short and long), so that probe runs wrap around the table and erases
// move elements back; every id is looked up after each step and elements never move.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "statecache/ConfigCacheObjects.h"

namespace Havlo {
namespace {

TEST(ConfigCacheObjects, FindsExactlyWhatAStandardMapHoldsAndKeepsElementsInPlace) {
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(std::string(1 + i % 3, static_cast<char>('a' + i % 26)) + std::to_string(i));
  ids.push_back(std::string(40, 'x'));  // held on the heap
  ids.push_back(std::string());
  std::mt19937 random(7);
  ConfigCacheObjects<int> table;
  std::map<std::string, std::pair<int, const void*>> reference;  // value, element address
  for (int step = 0; step < 3000; ++step) {
    const std::string& id = ids[random() % ids.size()];
    // Mostly inserts at first, then mostly erases, so that the table grows and empties again.
    const bool insert = static_cast<int>(random() % 3000) >= step;
    if (insert) {
      auto& element = table.Emplace(id);
      auto [it, added] = reference.try_emplace(id, step, &element);
      if (added) {
        EXPECT_EQ(element.second, 0);
        element.second = step;
      }
      EXPECT_EQ(&element, it->second.second);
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
      EXPECT_EQ(element->second, expected->second.first);
      EXPECT_EQ(static_cast<const void*>(element), expected->second.second);
    }
    size_t visited = 0;
    table.ForEach([&visited](const auto&) { ++visited; });
    EXPECT_EQ(visited, reference.size());
  }
  EXPECT_TRUE(reference.size() < ids.size() / 2);
}

}  // namespace
}  // namespace Havlo
