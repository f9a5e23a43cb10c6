/*
 * Converts UUIDs between 36-character text, two 64-bit halves, the protobuf message and Boost's
 * 16-byte form. Formatting and parsing walk the same table of digit positions, so they agree on
 * where the hyphens stand. The parser checks the length and the hyphens before it reads a digit,
 * and the message and Boost conversions rest on its promise to write nothing on failure.
 */
#include "runtime/Uuid.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "runtime/Logger.h"

namespace Havlo {

namespace {
// Digit values of the hexadecimal characters; 0xff for every other byte.
struct HexTable {
  uint8_t value[256];
  constexpr HexTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = 0xff;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = static_cast<uint8_t>(10 + i);
      value['A' + i] = static_cast<uint8_t>(10 + i);
    }
  }
};
constexpr HexTable kHex;

// Text positions of the 32 digits, most significant first.
constexpr uint8_t kDigitPos[32] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 14, 15, 16, 17,
                                   19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};

// The 16 digits of text at kDigitPos[first..first+15]; false when one is not a digit.
bool ParseHalf(const unsigned char* text, int first, uint64_t& out) {
  uint64_t v = 0;
  // A digit maps to at most 0x0f and any other byte to 0xff, so OR-ing all 16 values and testing
  // the high nibble once finds a bad character without a branch in the loop.
  unsigned bad = 0;
  for (int i = first; i < first + 16; ++i) {
    const uint8_t d = kHex.value[text[kDigitPos[i]]];
    bad |= d;
    v = (v << 4) | (d & 0xf);
  }
  out = v;
  return (bad & 0xf0) == 0;
}
}  // namespace

std::string UuidText(uint64_t high, uint64_t low) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(36, '-');
  // i = 0 shifts by 60 for the top digit, i = 15 by 0 for the last. The 32 writes miss positions
  // 8, 13, 18 and 23, which keep the hyphens of the fill.
  for (int i = 0; i < 16; ++i) {
    out[kDigitPos[i]] = kDigits[(high >> (60 - 4 * i)) & 0xf];
    out[kDigitPos[16 + i]] = kDigits[(low >> (60 - 4 * i)) & 0xf];
  }
  return out;
}

bool ParseUuidText(std::string_view text, uint64_t& high, uint64_t& low) {
  if (text.size() != 36) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  // Locals keep the caller's values whole when only the second half is bad; FromString passes its
  // own fields and relies on this.
  uint64_t h, l;
  if (!ParseHalf(t, 0, h) || !ParseHalf(t, 16, l)) return false;
  high = h;
  low = l;
  return true;
}

void LogUuidParseFailure() {
  HAVLO_LOG(kLogDebug, "UUID FromString failed, error: %1", boost::bad_lexical_cast().what());
}

std::string UuidBytesToString(const std::string& bytes) {
  ostrad::xal::cairndb::UuidMsg msg;
  (void)msg.ParseFromString(bytes);
  return Uuid(msg).ToString();
}

void StringToUuidMsg(const std::string& text, ostrad::xal::cairndb::UuidMsg& msg) {
  // Starts at zero and stays so on bad text, so msg never keeps its earlier halves.
  Uuid id;
  id.FromString(text);
  msg.set_hi(id.high);
  msg.set_lo(id.low);
}

boost::uuids::uuid UuidOfText(const std::string& text) {
  uint64_t hi = 0, lo = 0;
  (void)ParseUuidText(text, hi, lo);
  boost::uuids::uuid u{};
  for (int i = 0; i < 8; ++i) {
    u.data[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
    u.data[8 + i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
  }
  return u;
}

}  // namespace Havlo
