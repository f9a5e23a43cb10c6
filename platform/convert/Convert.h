// Conversion helpers of the platform: 64-bit byte order and a 64-bit hash over bytes.
//
// Contract: pure functions, any thread. jhash64 gives equal hashes for equal bytes and initial
// values; its values are compared only within one process.
#pragma once

#include <cstddef>
#include <cstdint>

// 64-bit host to network (big-endian) byte order, and back (the same swap).
uint64_t htonll(uint64_t value);
uint64_t ntohll(uint64_t value);

// A 64-bit hash of `length` bytes at `key`, chained through `initval`.
uint64_t jhash64(const void* key, std::size_t length, uint64_t initval);
