// Shared helpers of the property tests: a property list as comparable (type, bytes) pairs and
// byte strings spelled as lists of numbers.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "link/KcpMessage.h"

namespace Havlo::test {

static_assert(std::endian::native == std::endian::little, "the tables spell host order as little-endian");

using Props = std::vector<std::pair<uint16_t, std::string>>;
inline Props Flat(const std::list<KCPProperty>& l) {
  Props p;
  for (const auto& k : l) p.emplace_back(k.type, k.value);
  return p;
}
inline std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
inline std::string T(const char* s) { return std::string(s) + std::string(1, '\0'); }

}  // namespace Havlo::test
