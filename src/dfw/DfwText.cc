/*
 * Turns firewall ids, MAC addresses, errno values and component types into text, and reads ids and
 * agent names back. Id parsing is all or nothing, so the caller's Uuid changes only once 16 bytes
 * have been read. The functions keep no state between calls.
 */
#include "dfw/DfwText.h"

#include <cstdio>
#include <cstring>

#include "runtime/AddressText.h"

namespace Havlo {

std::string DfwUuidToString(uint64_t hi, uint64_t lo) { return UuidText(hi, lo); }

std::string DfwErrnoText(int error) {
  char buf[128];
  // The returned pointer is what counts: GNU strerror_r may hand back a static string and leave
  // buf unwritten.
  return std::string(strerror_r(error, buf, sizeof buf));
}

std::string DfwMacToString(const uint8_t mac[6]) { return MacBytesText(mac); }

bool DfwUuidFromText(const char* text, Uuid* out) {
  if (text == nullptr) return false;
  unsigned char b[16];
  const int n = std::sscanf(text, "%2hhx%2hhx%2hhx%2hhx-%2hhx%2hhx-%2hhx%2hhx-%2hhx%2hhx-%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx",
                            &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10], &b[11],
                            &b[12], &b[13], &b[14], &b[15]);
  if (n != 16) return false;
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) {
    // Shifting in one byte at a time leaves the first byte highest: 01, 02 and six zero bytes give
    // hi 0x0102000000000000.
    hi = (hi << 8) | b[i];
    lo = (lo << 8) | b[i + 8];
  }
  out->high = hi;
  out->low = lo;
  return true;
}

// The result is dropped, so a caller that must know whether the text was readable needs
// DfwUuidFromText.
void DfwUuidFromString(const std::string& text, Uuid* out) { (void)DfwUuidFromText(text.c_str(), out); }

RuleComponentType DfwAgentNameToComponentType(const char* agentName) {
  if (agentName != nullptr && std::strcmp(agentName, "ostrad-sfw") == 0) return RULE_COMPONENT_DFW;
  if (agentName != nullptr && std::strcmp(agentName, "ostrad-si") == 0) return RULE_COMPONENT_SI;
  return RULE_COMPONENT_OTHER;
}

const char* RuleComponentTypeToString(RuleComponentType type) {
  switch (type) {
    case RULE_COMPONENT_DFW: return "dfw";
    case RULE_COMPONENT_SI: return "si";
    default: return "invalid";
  }
}

const char* RuleComponentTypeToAgentName(RuleComponentType type) {
  return type == RULE_COMPONENT_SI ? "ostrad-si" : "ostrad-sfw";
}

CInvalidRuleException::CInvalidRuleException(uint32_t ruleId, uint64_t h, uint64_t l) : hi(h), lo(l) {
  char buf[50];
  std::snprintf(buf, sizeof buf, "invaid rule: %u", ruleId);
  message = buf;
}

}  // namespace Havlo
