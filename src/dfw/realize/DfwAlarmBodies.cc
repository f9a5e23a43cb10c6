#include "dfw/realize/DfwAlarmBodies.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Havlo {

namespace {

// The text at body[offset], up to its NUL within `width` bytes (cut at the width); nullopt when
// the field does not lie inside the body.
std::optional<std::string> FixedText(const unsigned char* body, size_t length, size_t offset, size_t width) {
  if (offset + width > length) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(body + offset);
  return std::string(p, strnlen(p, width));
}

// The NUL-terminated text at body[offset]; nullopt unless its NUL lies inside the body.
std::optional<std::string> TerminatedText(const unsigned char* body, size_t length, size_t offset, size_t limit) {
  if (offset >= length) return std::nullopt;
  const size_t room = std::min(length, limit) - offset;
  const char* p = reinterpret_cast<const char*>(body + offset);
  const size_t n = strnlen(p, room);
  if (n == room) return std::nullopt;
  return std::string(p, n);
}

}  // namespace

bool ParseDfwTravantBody(const unsigned char* body, size_t length, DfwTravantFailureBody& out) {
  if (body == nullptr) return false;
  auto name = TerminatedText(body, length, kDfwBodyFilterName, kDfwBodyLspId);
  auto lsp = TerminatedText(body, length, kDfwBodyLspId, length);
  if (!name || !lsp) return false;
  out.filterName = std::move(*name);
  out.lspId = std::move(*lsp);
  return true;
}

bool ParseDfwFloodBody(const unsigned char* body, size_t length, DfwFloodLimitBody& out) {
  if (body == nullptr || length < kDfwFloodBodySize) return false;
  out.filterName = *FixedText(body, length, kDfwBodyFilterName, kDfwFloodFilterWidth);
  out.vifId = *FixedText(body, length, kDfwBodyVifId, kDfwFloodVifWidth);
  out.protocolName = *FixedText(body, length, kDfwBodyProtocol, kDfwFloodProtocolWidth);
  out.severity = *FixedText(body, length, kDfwBodySeverity, kDfwFloodSeverityWidth);
  std::memcpy(&out.flags, body + kDfwBodyFlags, sizeof out.flags);
  return true;
}

}  // namespace Havlo
