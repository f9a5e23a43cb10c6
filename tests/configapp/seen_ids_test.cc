// The seen-id table of a desired-state pass: each id is new once, by its bytes (not by the
// view's address), through growth and through hashes that collide.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "configapp/SeenIds.h"

namespace Havlo::test {
namespace {

// Every id in one bucket chain: only the byte comparison tells them apart.
struct OneHash {
  size_t operator()(std::string_view) const { return 7; }
};
// Hashes whose low bits are all zero (one first slot) and a hash of zero (the empty mark).
struct HighBitsHash {
  size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id) << 20; }
};
struct ZeroHash {
  size_t operator()(std::string_view) const { return 0; }
};

template <class Table>
std::vector<bool> InsertAll(Table& table, const std::vector<std::string>& ids) {
  std::vector<bool> fresh;
  for (const std::string& id : ids) fresh.push_back(table.Insert(id));
  return fresh;
}

TEST(SeenIds, EachIdIsNewOnceByItsBytes) {
  // Ids as the records carry them: serialised ids with zero bytes, one a prefix of another.
  const std::string a("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x11\x02", 11);
  const std::string b("\x09\x01\x00\x00\x00\x00\x00\x00\x00\x11\x03", 11);
  const std::vector<std::string> ids = {a, b, std::string(a), "", a.substr(0, 10), "", b};
  const std::vector<bool> expected = {true, true, false, true, true, false, false};
  SeenIds<> plain;
  EXPECT_EQ(InsertAll(plain, ids), expected);
  EXPECT_EQ(plain.size(), 4u);
  SeenIds<OneHash> colliding;
  EXPECT_EQ(InsertAll(colliding, ids), expected);
  EXPECT_EQ(colliding.size(), 4u);
  SeenIds<ZeroHash> zero;
  EXPECT_EQ(InsertAll(zero, ids), expected);
  EXPECT_EQ(zero.size(), 4u);
}

TEST(SeenIds, KeepsEveryIdThroughGrowth) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back("port-" + std::to_string(i));
  SeenIds<> plain;
  SeenIds<HighBitsHash> clustered;
  SeenIds<OneHash> colliding;
  for (const std::string& id : ids) {
    EXPECT_TRUE(plain.Insert(id)) << id;
    EXPECT_TRUE(clustered.Insert(id)) << id;
  }
  for (size_t i = 0; i < 300; ++i) EXPECT_TRUE(colliding.Insert(ids[i])) << ids[i];
  // Copies of the texts, at other addresses, are seen already.
  for (const std::string& id : ids) {
    const std::string copy = id;
    EXPECT_FALSE(plain.Insert(copy)) << id;
    EXPECT_FALSE(clustered.Insert(copy)) << id;
  }
  for (size_t i = 0; i < 300; ++i) EXPECT_FALSE(colliding.Insert(std::string(ids[i]))) << ids[i];
  EXPECT_EQ(plain.size(), ids.size());
  EXPECT_EQ(clustered.size(), ids.size());
  EXPECT_EQ(colliding.size(), 300u);
}

}  // namespace
}  // namespace Havlo::test
