// Database operation codes: the op field of every operation message of the configuration
// database (monitor statements, updates and modify requests alike).
//
// Contract: plain values and a pure function; any thread may use them.
#pragma once

#include <cstdint>
#include <string>

namespace Havlo {

enum PBOpType : uint32_t {
  PB_OP_INVALID = 0,
  PB_OP_SELECT = 1,
  PB_OP_EQUALS = 2,
  PB_OP_CONTAINS_ONE = 3,
  PB_OP_CONTAINS_ALL = 4,
  PB_OP_IS_PRESENT = 5,
  PB_OP_NOT_EQUALS = 6,
  PB_OP_SET = 7,
  PB_OP_CLEAR = 8,
  PB_OP_INSERT = 9,
  PB_OP_APPEND = 10,
  PB_OP_REMOVE = 11,
  PB_OP_UPDATE = 12,
};

// "SET" for 7 and so on; "UNKNOWN (Put more into PBOpTypeToString)" outside 0..12.
inline std::string PBOpTypeToString(uint32_t op) {
  static const char* const kNames[] = {"INVALID", "SELECT", "EQUALS", "CONTAINS_ONE", "CONTAINS_ALL",
                                       "IS_PRESENT", "NOT_EQUALS", "SET", "CLEAR", "INSERT",
                                       "APPEND", "REMOVE", "UPDATE"};
  if (op >= sizeof(kNames) / sizeof(kNames[0])) return "UNKNOWN (Put more into PBOpTypeToString)";
  return kNames[op];
}

}  // namespace Havlo
