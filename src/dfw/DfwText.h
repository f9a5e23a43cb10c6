// Text helpers every firewall unit shares: the dashed text of 128-bit ids and its parsing, the
// text of MAC addresses, the component type of a filter's agent and the names of component
// types, and the exception of a rule that cannot be converted.
//
// Contract: pure functions, any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "dfw/DfwComponentType.h"
#include "runtime/Uuid.h"

namespace Havlo {

// The 16 bytes (hi from its most significant byte down, then lo) as 8-4-4-4-12 lower-case hex.
std::string DfwUuidToString(uint64_t hi, uint64_t lo);
// Any message with hi() and lo() (the id messages of both packages).
template <class IdMsg>
std::string DfwIdText(const IdMsg& id) {
  return DfwUuidToString(id.hi(), id.lo());
}

std::string DfwMacToString(const uint8_t mac[6]);

// sscanf of the 8-4-4-4-12 form (either case; what follows the last field is not looked at):
// true and *out when all 16 bytes were read, false with *out untouched otherwise.
bool DfwUuidFromText(const char* text, Uuid* out);
void DfwUuidFromString(const std::string& text, Uuid* out);

// "ostrad-sfw" 0, "ostrad-si" 1, any other text 3 (exact comparison).
RuleComponentType DfwAgentNameToComponentType(const char* agentName);
const char* RuleComponentTypeToString(RuleComponentType type);     // "dfw", "si", "invalid"
const char* RuleComponentTypeToAgentName(RuleComponentType type);  // "ostrad-si" for 1, else "ostrad-sfw"

// Thrown by the converted-rule record when a rule cannot be built.
class CInvalidRuleException : public std::exception {
 public:
  CInvalidRuleException(uint32_t ruleId, uint64_t hi, uint64_t lo);
  ~CInvalidRuleException() override = default;
  uint64_t hi;
  uint64_t lo;
  std::string message;
};

}  // namespace Havlo
