// Kernel message bodies of the firewall's alarms (the message after its 4-byte header): the
// flood-limit body (300 bytes) and the travant-failure body (ending after the LSP id's NUL).
//
// Contract: header-only; texts longer than their fields are the caller's mistake.
#pragma once

#include <cstring>
#include <string>

#include "dfw/realize/DfwAlarmBodies.h"
#include "tools/dpsim/Hex.h"

namespace Havlo::test {

inline void PutText(xal::dpsim::Bytes& b, size_t offset, const std::string& text) {
  std::memcpy(b.data() + offset, text.data(), text.size());
}

inline xal::dpsim::Bytes FloodBody(const std::string& filter, const std::string& vif, const std::string& protocol,
                                   const std::string& severity, uint32_t flags) {
  xal::dpsim::Bytes b(kDfwFloodBodySize, 0);
  PutText(b, kDfwBodyFilterName, filter);
  PutText(b, kDfwBodyVifId, vif);
  PutText(b, kDfwBodyProtocol, protocol);
  PutText(b, kDfwBodySeverity, severity);
  std::memcpy(b.data() + kDfwBodyFlags, &flags, 4);
  return b;
}

inline xal::dpsim::Bytes TravantBody(const std::string& filter, const std::string& lsp) {
  xal::dpsim::Bytes b(kDfwBodyLspId + lsp.size() + 1, 0);
  PutText(b, kDfwBodyFilterName, filter);
  PutText(b, kDfwBodyLspId, lsp);
  return b;
}

}  // namespace Havlo::test
