/*
 * Builds each message in a zero-filled buffer of its final size, then copies numbers and texts to
 * fixed offsets; the zeros left over end the texts.
 */
#include "tools/dpsim/PelqKernelMessages.h"

#include <algorithm>
#include <cstring>

namespace xal::dpsim::pelq {
namespace {

Bytes Message(uint16_t type, size_t size) {
  Bytes b(size, 0);
  b[0] = static_cast<uint8_t>(type >> 8);
  b[1] = static_cast<uint8_t>(type);
  b[2] = static_cast<uint8_t>(size >> 8);
  b[3] = static_cast<uint8_t>(size);
  return b;
}

// Copies at most width - 1 bytes, so the last one stays zero from Message: a width of 6 holds
// "icmp6" whole.
void Text(Bytes& b, size_t at, const std::string& text, size_t width) {
  std::memcpy(b.data() + at, text.data(), std::min(text.size(), width - 1));
}

void U32(Bytes& b, size_t at, uint32_t value) { std::memcpy(b.data() + at, &value, sizeof value); }

}  // namespace

Bytes FilterNotification(uint32_t flags, const std::string& agentName, const std::string& filterName,
                         const std::string& vifId) {
  // The fields abut: 12 + 228 is 240, and 240 + 100 is 340, where the vif id starts. The added 1
  // is its NUL.
  Bytes b = Message(1, 340 + vifId.size() + 1);
  U32(b, 8, flags);
  Text(b, 12, agentName, 228);
  Text(b, 240, filterName, 100);
  std::memcpy(b.data() + 340, vifId.data(), vifId.size());
  return b;
}

Bytes TravantFailure(const std::string& filterName, const std::string& lspId) {
  Bytes b = Message(5, 284 + lspId.size() + 1);
  Text(b, 136, filterName, 148);
  std::memcpy(b.data() + 284, lspId.data(), lspId.size());
  return b;
}

Bytes FloodLimit(const std::string& filterName, const std::string& vifId, const std::string& protocol,
                 const std::string& severity, uint32_t flags) {
  Bytes b = Message(6, 304);
  // Here too each width ends at the next offset, up to the flags at 300.
  Text(b, 136, filterName, 100);
  Text(b, 236, vifId, 48);
  Text(b, 284, protocol, 6);
  Text(b, 290, severity, 10);
  U32(b, 300, flags);
  return b;
}

}  // namespace xal::dpsim::pelq
