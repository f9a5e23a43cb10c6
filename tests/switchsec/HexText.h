// Lower-case hex text of bytes, for byte-exact expectations.
#pragma once

#include <cstdio>
#include <string>

namespace Havlo::test {

inline std::string Hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

}  // namespace Havlo::test
