/*
 * Names an operation by using its number as a table index, so 7 gives SET and 13 or more gives the
 * fixed UNKNOWN text.
 */
#include "cairndb/PBOpType.h"

namespace Havlo {

std::string PBOpTypeToString(uint32_t op) {
  static const char* const kNames[] = {"INVALID", "SELECT", "EQUALS", "CONTAINS_ONE", "CONTAINS_ALL",
                                       "IS_PRESENT", "NOT_EQUALS", "SET", "CLEAR", "INSERT",
                                       "APPEND", "REMOVE", "UPDATE"};
  if (op >= sizeof(kNames) / sizeof(kNames[0])) return "UNKNOWN (Put more into PBOpTypeToString)";
  return kNames[op];
}

}  // namespace Havlo
