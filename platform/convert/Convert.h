// Conversion helpers of the platform: 64-bit byte order, a 64-bit hash over bytes and its
// finaliser.
//
// Contract: pure functions, any thread. jhash64 gives equal hashes for equal bytes and initial
// values; its values are compared only within one process.
#pragma once

#include <cstddef>
#include <cstdint>

// 64-bit host to network (big-endian) byte order, and back (the same swap).
uint64_t htonll(uint64_t value);
uint64_t ntohll(uint64_t value);

// The 64-bit finaliser of MurmurHash3: every input bit reaches every output bit.
inline uint64_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// A 64-bit hash of `length` bytes at `key`, chained through `initval`.
uint64_t jhash64(const void* key, std::size_t length, uint64_t initval);
