// The config cache's inline object ids against the std::string they replace, and the
// serialised uuid id it builds without the message against the message's own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "objecttable/ConfigCacheId.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {
namespace {

std::string Bytes(size_t size, char fill) { return std::string(size, fill); }

std::string UuidId(uint64_t hi, uint64_t lo) {
  const UuidIdBytes bytes = SerialisedUuidId(hi, lo);
  return std::string(bytes.data(), bytes.size());
}

// Around the inline size, with the bytes that a signed compare or a C-string copy gets wrong,
// and uuid ids that differ in one byte of either half (or in a field tag) only.
std::vector<std::string> Ids() {
  const size_t in = ConfigCacheId::kInline;
  std::vector<std::string> ids = {"",
                                  std::string(1, '\0'),
                                  std::string(2, '\0'),
                                  std::string("a\0b", 3),
                                  std::string("a\0c", 3),
                                  "a",
                                  "ab",
                                  std::string(1, '\x7f'),
                                  std::string(1, '\x80'),
                                  std::string(1, '\xff'),
                                  std::string("\xff\x00", 2),
                                  "0123456789ab",
                                  "01234x6789ab",
                                  Bytes(15, 'x'),
                                  Bytes(16, 'x'),
                                  Bytes(18, 'x'),
                                  Bytes(in - 1, 'x'),
                                  Bytes(in, 'x'),
                                  Bytes(in + 1, 'x'),
                                  Bytes(in, '\xff'),
                                  Bytes(in + 1, '\xff'),
                                  Bytes(in + 1, '\0'),
                                  Bytes(100, 'y')};
  std::string mixed = Bytes(in + 1, 'x');
  mixed[3] = '\0';
  mixed[in] = '\xff';
  ids.push_back(mixed);
  for (const auto& [hi, lo] : {std::pair<uint64_t, uint64_t>{1, 2}, {1, 3}, {0x0100000000000001ull, 2},
                               {1, 0x0200000000000002ull}, {0, 0}, {~0ull, ~0ull}}) {
    ids.push_back(UuidId(hi, lo));
  }
  std::string tag = UuidId(1, 2);
  tag[9] = 0x12;  // not a uuid message: hashed as bytes
  ids.push_back(tag);
  std::string length = UuidId(1, 2);
  length.push_back('\0');
  ids.push_back(length);
  return ids;
}

TEST(ConfigCacheIdTest, BytesAndPlaceSurviveCopiesAndMoves) {
  for (const std::string& bytes : Ids()) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const ConfigCacheId id(bytes);
    EXPECT_EQ(id.Str(), bytes);
    EXPECT_EQ(id.size(), bytes.size());
    EXPECT_EQ(id.OnHeap(), bytes.size() > ConfigCacheId::kInline);
    ConfigCacheId copy(id);
    EXPECT_EQ(copy.Str(), bytes);
    ConfigCacheId moved(std::move(copy));
    EXPECT_EQ(moved.Str(), bytes);
    EXPECT_EQ(copy.Str(), "");  // a moved-from id is empty
    ConfigCacheId assigned(std::string(40, 'z'));
    assigned = id;
    EXPECT_EQ(assigned.Str(), bytes);
    assigned = ConfigCacheId("short");
    EXPECT_EQ(assigned.Str(), "short");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Str(), bytes);
    assigned = assigned;  // self-assignment keeps the bytes
    EXPECT_EQ(assigned.Str(), bytes);
  }
}

// Every pair compares, orders and hashes as the two strings do, with the other side an id or a
// string_view.
TEST(ConfigCacheIdTest, OrderEqualityAndHashAreThoseOfTheString) {
  const std::vector<std::string> ids = Ids();
  for (const std::string& a : ids) {
    for (const std::string& b : ids) {
      SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
      const ConfigCacheId x(a), y(b);
      EXPECT_EQ(x == y, a == b);
      EXPECT_EQ(x < y, a < b);
      EXPECT_EQ(x > y, a > b);
      EXPECT_EQ(x == std::string_view(b), a == b);
      EXPECT_EQ(x < std::string_view(b), a < b);
      EXPECT_EQ(x > std::string_view(b), a > b);
    }
    EXPECT_EQ(ConfigCacheIdHash{}(ConfigCacheId(a)), ConfigCacheIdHash{}(std::string_view(a)));
  }
  std::vector<ConfigCacheId> sorted;
  for (const std::string& a : ids) sorted.emplace_back(a);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected = ids;
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got;
  for (const ConfigCacheId& id : sorted) got.push_back(id.Str());
  EXPECT_EQ(got, expected);
}

// Uuid ids that count up in either half spread over the low bits an open-addressing table
// takes its home slot from.
TEST(ConfigCacheIdTest, UuidIdsCountingInEitherHalfSpreadOverTheLowBits) {
  constexpr size_t kIds = 4096;
  for (const bool countHi : {false, true}) {
    SCOPED_TRACE(countHi ? "hi counts" : "lo counts");
    std::vector<bool> used(kIds);
    size_t homes = 0;
    for (uint64_t i = 0; i < kIds; ++i) {
      const size_t home = ConfigCacheIdHash{}(UuidId(countHi ? i : 7, countHi ? 7 : i)) & (kIds - 1);
      if (!used[home]) ++homes;
      used[home] = true;
    }
    EXPECT_GT(homes, kIds / 2);  // a random function fills about 63%
  }
}

TEST(ConfigCacheIdTest, SerialisedUuidIdIsTheMessagesBytes) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0}, {0, 1}, {1, 0}, {kMax, kMax}, {kMax, 0}, {0, kMax}, {0x0123456789abcdefull, 0xfedcba9876543210ull},
      {0x8000000000000000ull, 0x80}, {0xabc, 11}};
  for (const auto& [hi, lo] : cases) {
    SCOPED_TRACE(std::to_string(hi) + "/" + std::to_string(lo));
    ostrad::xal::cairndb::UuidMsg id;
    id.set_hi(hi);
    id.set_lo(lo);
    const UuidIdBytes built = SerialisedUuidId(hi, lo);
    EXPECT_EQ(std::string(built.data(), built.size()), id.SerializeAsString());
  }
}

}  // namespace
}  // namespace Havlo
