// The platform's conversion helpers: 64-bit byte order and the chained 64-bit hash.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/convert/Convert.h"

namespace {

// Checks htonll and ntohll against a value whose bytes count up from 1, so the expected memory
// order holds on any host, and checks jhash64 for repeatability and sensitivity to its input.
TEST(ConvertTest, ByteOrderOf64BitValues) {
  const uint64_t v = 0x0102030405060708ull;
  const uint64_t n = htonll(v);
  uint8_t bytes[8];
  std::memcpy(bytes, &n, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], i + 1);
  EXPECT_EQ(ntohll(n), v);
}

TEST(ConvertTest, HashDependsOnEveryByteAndTheInitialValue) {
  uint8_t data[20] = {};
  const uint64_t base = jhash64(data, sizeof data, 0);
  EXPECT_EQ(jhash64(data, sizeof data, 0), base);
  EXPECT_NE(jhash64(data, sizeof data, 1), base);
  EXPECT_NE(jhash64(data, sizeof data - 1, 0), base);
  std::set<uint64_t> seen{base};
  for (std::size_t i = 0; i < sizeof data; ++i) {
    // One byte differs from the zero buffer at a time and is restored afterwards; insert fails if
    // a hash equals the base or an earlier position's.
    data[i] = 1;
    EXPECT_TRUE(seen.insert(jhash64(data, sizeof data, 0)).second) << i;
    data[i] = 0;
  }
}

}  // namespace
