/*
 * Turns the bytes of one channel message into values the rest of the app can use. The leading type
 * selects a minimum length, and decoding and body extraction check it before they touch a field.
 * Alarm bodies leave as copies whose texts are forced to end, so later readers can treat them as C
 * strings, while notification texts become strings at once. No state is kept between calls.
 */
#include "dfw/realize/DfwPelqMessages.h"

#include <algorithm>
#include <cstring>

namespace Havlo {

namespace {

// Body offsets of the texts the alarms read, with their widths (0: to the body's end).
struct TextField {
  std::size_t offset;
  std::size_t width;
};
constexpr TextField kTravantTexts[] = {{kDfwBodyFilterName, kDfwBodyLspId - kDfwBodyFilterName}, {kDfwBodyLspId, 0}};
constexpr TextField kFloodTexts[] = {{kDfwBodyFilterName, kDfwFloodFilterWidth},
                                     {kDfwBodyVifId, kDfwFloodVifWidth},
                                     {kDfwBodyProtocol, kDfwFloodProtocolWidth},
                                     {kDfwBodySeverity, kDfwFloodSeverityWidth}};

template <std::size_t N>
void EndTexts(std::vector<uint8_t>& body, const TextField (&fields)[N]) {
  for (const TextField& f : fields) {
    const std::size_t end = f.width == 0 ? body.size() : f.offset + f.width;
    uint8_t* first = body.data() + f.offset;
    uint8_t* last = body.data() + end;
    // A text with no NUL loses its last byte to one. For an open-ended text `last` is the body's
    // end, which the minimum length in DfwAlarmBody keeps beyond the offset, so `last - 1` stays
    // inside the field.
    if (std::find(first, last, uint8_t{0}) == last) *(last - 1) = 0;
  }
}

}  // namespace

uint16_t DfwPelqMsgTypeOf(const uint8_t* msg, std::size_t len) {
  if (len < 2) return 0;
  return static_cast<uint16_t>(msg[0] << 8 | msg[1]);
}

std::size_t DfwPelqMinLength(uint16_t type) {
  switch (type) {
    case kPelqFilterNotification:
      return kPelqFilterNotificationMin;
    case kPelqTravantFailure:
      return kPelqTravantFailureMin;
    case kPelqFloodLimit:
      return kPelqFloodLimitMin;
    default:
      return 0;
  }
}

std::string DfwPelqText(const uint8_t* msg, std::size_t len, std::size_t offset, std::size_t width) {
  if (offset >= len) return std::string();
  // The offset is below len here, so the subtraction cannot wrap. With len 350, offset 340 and
  // width 350 the room is 10 bytes.
  const std::size_t room = std::min(width, len - offset);
  const char* text = reinterpret_cast<const char*>(msg + offset);
  return std::string(text, ::strnlen(text, room));
}

bool DfwDecodeFilterNotification(const uint8_t* msg, std::size_t len, DfwFilterNotification* out) {
  if (len < kPelqFilterNotificationMin || DfwPelqMsgTypeOf(msg, len) != kPelqFilterNotification) return false;
  std::memcpy(&out->flags, msg + kPelqNotifyFlags, sizeof out->flags);
  out->agentName = DfwPelqText(msg, len, kPelqNotifyAgent, kPelqNameChars);
  out->filterName = DfwPelqText(msg, len, kPelqNotifyFilter, kPelqNameChars);
  // The width is the whole length, so the NUL or the message's end alone limits this text.
  out->vifId = DfwPelqText(msg, len, kPelqNotifyVif, len);
  return true;
}

std::vector<uint8_t> DfwAlarmBody(const uint8_t* msg, std::size_t len) {
  const uint16_t type = DfwPelqMsgTypeOf(msg, len);
  if ((type != kPelqTravantFailure && type != kPelqFloodLimit) || len < DfwPelqMinLength(type)) return {};
  std::vector<uint8_t> body(msg + kPelqHeaderSize, msg + len);
  if (type == kPelqTravantFailure) {
    EndTexts(body, kTravantTexts);
  } else {
    EndTexts(body, kFloodTexts);
  }
  return body;
}

uint32_t DfwFloodFlags(const uint8_t* msg) {
  uint32_t flags;
  std::memcpy(&flags, msg + kPelqFloodFlags, sizeof flags);
  return flags;
}

}  // namespace Havlo
