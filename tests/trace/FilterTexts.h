// Filter texts of many terms for the tests of the bounds on what the compiler is given, and a
// fields filter's protocol as the wire may carry it.
//
// Contract: header-only, pure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ostrad/xal/livetrace.pb.h"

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

// The bytes of a fields filter's protocol field holding `value` (below 128), also a value the
// enumeration lacks, which a parse keeps among the unknown fields.
inline std::string WireProtocol(uint8_t value) {
  return std::string{
      static_cast<char>(ostrad::xal::livetrace::LivetraceFieldsFilterMsg::kProtocolFieldNumber << 3),
      static_cast<char>(value)};
}

}  // namespace Havlo::test
