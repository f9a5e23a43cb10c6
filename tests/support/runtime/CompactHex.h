// Bytes as lower-case hex pairs without separators, for golden-byte comparisons in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Havlo::test {

inline std::string CompactHex(const void* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

}  // namespace Havlo::test
