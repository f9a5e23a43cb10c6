// Filter texts of many terms for the tests of the bounds on what the compiler is given.
//
// Contract: header-only, pure.
#pragma once

#include <cstdio>
#include <string>

namespace Havlo::test {

// `count` filters joined by " or "; the format's two numbers run from 1 to 200 and 6 to 205.
inline std::string OredFilters(const char* format, int count) {
  std::string out;
  char term[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(term, sizeof term, format, i % 200 + 1, i % 200 + 6);
    out += (i == 0 ? "" : " or ") + std::string(term);
  }
  return out;
}

}  // namespace Havlo::test
