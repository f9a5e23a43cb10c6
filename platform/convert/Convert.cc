#include "platform/convert/Convert.h"

#include <endian.h>

uint64_t htonll(uint64_t value) { return htobe64(value); }
uint64_t ntohll(uint64_t value) { return be64toh(value); }

uint64_t jhash64(const void* key, std::size_t length, uint64_t initval) {
  // FNV-1a over the bytes, seeded with the initial value, then a 64-bit finaliser so that
  // chained hashes spread over all bits.
  uint64_t h = 0xcbf29ce484222325ull ^ initval;
  const auto* p = static_cast<const uint8_t*>(key);
  for (std::size_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return mix64(h);
}
