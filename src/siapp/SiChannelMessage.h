// The messages of the service-insertion kernel channel: a 4-byte header (big-endian u16 type,
// u16 total length) and the VIF id of a service-VM instance endpoint, text up to its first NUL
// or the end of the message.
//
// Contract: a pure function of the bytes given; it reads none beyond them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Havlo {

inline constexpr uint16_t kSiEndpointDown = 2;     // status false
inline constexpr uint16_t kSiEndpointUp = 3;       // status true
inline constexpr uint16_t kSiEndpointDeleted = 4;  // the status object goes

struct SiChannelMessage {
  uint16_t type = 0;
  uint16_t length = 0;  // as the header says
  std::string vifId;
};

enum class SiChannelParse { kOk, kShort, kLengthMismatch };

// kShort: fewer than the 4 header bytes; kLengthMismatch: the header's length is not the
// number of bytes received (type and length are still read).
SiChannelParse ParseSiChannelMessage(const unsigned char* msg, size_t size, SiChannelMessage* out);

}  // namespace Havlo
