/*
 * Decodes one kernel-channel message by its shape alone: short input leaves the result cleared, a
 * wrong length stops after the header fields, and only a full match fills vifId; the type's value
 * is not checked.
 */
#include "siapp/SiChannelMessage.h"

#include <cstring>

namespace Havlo {

SiChannelParse ParseSiChannelMessage(const unsigned char* msg, size_t size, SiChannelMessage* out) {
  *out = SiChannelMessage{};
  if (msg == nullptr || size < 4) return SiChannelParse::kShort;
  out->type = static_cast<uint16_t>(msg[0] << 8 | msg[1]);
  out->length = static_cast<uint16_t>(msg[2] << 8 | msg[3]);
  if (out->length != size) return SiChannelParse::kLengthMismatch;
  const auto* text = reinterpret_cast<const char*>(msg + 4);
  const void* nul = std::memchr(text, 0, size - 4);
  out->vifId.assign(text, nul != nullptr ? static_cast<const char*>(nul) - text : size - 4);
  return SiChannelParse::kOk;
}

}  // namespace Havlo
