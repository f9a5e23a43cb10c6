// The messages of the firewall kernel channel "xal_pelq_pyxlink": the framing header (u16 type
// and u16 total length, big-endian) and bodies in host byte order with NUL-ended texts.
//
// Contract: pure functions over the bytes received; nothing is read outside [msg, msg + len).
// A message shorter than its type's minimum is refused. Texts are taken up to their NUL, their
// field's end and the message's end, whichever comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dfw/realize/DfwAlarmBodies.h"

namespace Havlo {

enum DfwPelqMsgType : uint16_t {
  kPelqFilterNotification = 1,
  kPelqTravantFailure = 5,
  kPelqFloodLimit = 6,
};

inline constexpr std::size_t kPelqHeaderSize = 4;
// The alarm messages' fields lie at their body offsets (DfwAlarmBodies.h) after the header.
inline constexpr std::size_t kPelqTravantLsp = kPelqHeaderSize + kDfwBodyLspId;  // to the end
inline constexpr std::size_t kPelqFloodFlags = kPelqHeaderSize + kDfwBodyFlags;  // u32
// Minimum total lengths: every named field inside the message, a text field at least its NUL.
inline constexpr std::size_t kPelqFilterNotificationMin = 341;
inline constexpr std::size_t kPelqTravantFailureMin = kPelqTravantLsp + 1;
inline constexpr std::size_t kPelqFloodLimitMin = kPelqHeaderSize + kDfwFloodBodySize;

// Message offsets.
inline constexpr std::size_t kPelqNotifyFlags = 8;
inline constexpr std::size_t kPelqNotifyAgent = 12;      // ends before 240
inline constexpr std::size_t kPelqNotifyFilter = 240;    // 100 bytes
inline constexpr std::size_t kPelqNotifyVif = 340;       // to the message's end
inline constexpr uint32_t kPelqNotifyImported = 0x2;     // flags of type 1
inline constexpr uint32_t kPelqFloodEnded = 0x1;         // flags of type 6
inline constexpr std::size_t kPelqNameChars = 99;        // characters of a type-1 name used

// The message's type (big-endian), 0 for fewer than two bytes.
uint16_t DfwPelqMsgTypeOf(const uint8_t* msg, std::size_t len);
// The minimum length of a known type, 0 for an unknown one.
std::size_t DfwPelqMinLength(uint16_t type);

struct DfwFilterNotification {
  uint32_t flags = 0;
  std::string agentName;   // at most 99 characters
  std::string filterName;  // at most 99 characters
  std::string vifId;
};
// False for a message shorter than the type's minimum.
bool DfwDecodeFilterNotification(const uint8_t* msg, std::size_t len, DfwFilterNotification* out);

// The body (the message without its header) of a type-5 or type-6 message as the alarms read
// it: a copy in which every text they read ends with a NUL inside its field (and
// the open-ended one inside the copy). Empty for a message of another type or too short.
std::vector<uint8_t> DfwAlarmBody(const uint8_t* msg, std::size_t len);

// The u32 flags of a type-6 message (host order); the caller checked the length.
uint32_t DfwFloodFlags(const uint8_t* msg);

// A text at `offset` of the message, up to its NUL, `width` bytes and the message's end.
std::string DfwPelqText(const uint8_t* msg, std::size_t len, std::size_t offset, std::size_t width);

}  // namespace Havlo
