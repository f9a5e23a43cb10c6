// The ids a pass has seen: equal bytes are one id wherever they lie, every id stays known as
// the table grows, and the set gives them back in the order first seen.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "configapp/propconv/SeenIds.h"

namespace Havlo {
namespace {

TEST(SeenIds, AnIdIsNewOnlyTheFirstTime) {
  // Ids as the records carry them: serialised UUIDs (bytes with NULs), and edge forms.
  const std::vector<std::string> ids = {
      std::string("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x11\x02\x00\x00\x00\x00\x00\x00\x00", 18),
      std::string("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x11\x03\x00\x00\x00\x00\x00\x00\x00", 18),
      "",
      "ab",
      "abc",
      std::string("ab\0", 3),
  };
  struct Case {
    const char* name;
    std::vector<size_t> inserted;  // indexes into ids
    std::vector<bool> fresh;
  } cases[] = {
      {"each once", {0, 1, 2, 3, 4, 5}, {true, true, true, true, true, true}},
      {"repeated at once and later", {0, 0, 1, 0, 1}, {true, false, true, false, false}},
      {"empty id is an id", {2, 2, 3}, {true, false, true}},
      {"a prefix is another id", {4, 3, 5, 3, 4}, {true, true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeenIds seen;
    // Each insert views its own copy: equality is by bytes, not by address.
    std::vector<std::string> copies;
    copies.reserve(c.inserted.size());
    for (size_t i = 0; i < c.inserted.size(); ++i) {
      copies.push_back(ids[c.inserted[i]]);
      EXPECT_EQ(seen.Insert(copies.back()), c.fresh[i]) << i;
    }
  }
}

TEST(SeenIds, EveryIdStaysKnownAsTheTableGrows) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back("port-" + std::to_string(i));
  SeenIds seen;
  for (const std::string& id : ids) EXPECT_TRUE(seen.Insert(id)) << id;
  for (const std::string& id : ids) EXPECT_FALSE(seen.Insert(std::string(id))) << id;
}

// The pass's hint reads only what it may: before the first insert, for ids held and not held,
// and across the table's growth, every insert answers as without it.
TEST(SeenIds, PrefetchChangesNothing) {
  struct Case {
    const char* name;
    size_t before;  // ids inserted before the prefetches
    size_t ids;     // ids prefetched, then inserted (the first `before` again)
  } cases[] = {
      {"empty table", 0, 1},
      {"held and new ids", 20, 40},
      {"across growth", 31, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (size_t i = 0; i < c.ids; ++i) ids.push_back("port-" + std::to_string(i));
    SeenIds seen;
    for (size_t i = 0; i < c.before; ++i) ASSERT_TRUE(seen.Insert(ids[i]));
    for (const std::string& id : ids) seen.Prefetch(id);
    for (size_t i = 0; i < ids.size(); ++i) {
      seen.Prefetch(ids[i]);
      EXPECT_EQ(seen.Insert(ids[i]), i >= c.before) << ids[i];
    }
  }
}

// The set keeps the bytes: an id is found after the bytes it was given in are gone, and the ids
// come back, each once, in the order first seen, through the table's growth; an id seen before
// adds nothing. It holds an id (Contains) exactly when it has been inserted, the empty table none.
TEST(SeenIds, KeepsEachIdOnceInTheOrderFirstSeen) {
  SeenIds seen;
  EXPECT_FALSE(seen.Contains(""));
  EXPECT_FALSE(seen.Contains("port-0"));
  std::set<std::string> known;
  std::vector<std::string> order;
  for (int i = 0; i < 300; ++i) {
    // Ids come again after 150 steps; every seventh is the empty id.
    auto id = std::make_unique<std::string>(i % 7 == 3 ? std::string() : "port-" + std::to_string(i % 150));
    const bool fresh = known.insert(*id).second;
    EXPECT_EQ(seen.Contains(*id), !fresh) << i;
    EXPECT_EQ(seen.Insert(*id), fresh) << i;
    EXPECT_TRUE(seen.Contains(*id)) << i;
    if (fresh) order.push_back(*id);
    EXPECT_FALSE(seen.Insert(*id)) << i;
  }
  std::vector<std::string> given;
  for (std::string_view id : seen) given.emplace_back(id);
  EXPECT_EQ(given, order);
  EXPECT_EQ(seen.size(), order.size());
  for (const std::string& id : order) EXPECT_FALSE(seen.Insert(std::string(id))) << id;
}

// The forms callers hand over as lists: each id once, in their order.
TEST(SeenIds, IsMadeOfAListEachIdOnce) {
  const std::string a("\x09\x01\x00\x00", 4), b("\x09\x02", 2);
  const SeenIds fromBraces{a, b, a};
  const SeenIds fromList(std::list<std::string>{b, a, b});
  const SeenIds none{};
  ASSERT_EQ(fromBraces.size(), 2u);
  EXPECT_EQ(fromBraces[0], a);
  EXPECT_EQ(fromBraces[1], b);
  ASSERT_EQ(fromList.size(), 2u);
  EXPECT_EQ(fromList[0], b);
  EXPECT_EQ(fromList[1], a);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
}

}  // namespace
}  // namespace Havlo
