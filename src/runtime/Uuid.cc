#include "runtime/Uuid.h"

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "runtime/Logger.h"

namespace Havlo {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool IsHyphenPos(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
}  // namespace

std::string UuidText(uint64_t high, uint64_t low) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int half = 0; half < 2; ++half) {
    uint64_t v = half ? low : high;
    for (int nib = 15; nib >= 0; --nib) {
      if (IsHyphenPos(out.size())) out.push_back('-');
      out.push_back(kDigits[(v >> (nib * 4)) & 0xf]);
    }
  }
  return out;
}

bool ParseUuidText(const std::string& text, uint64_t& high, uint64_t& low) {
  if (text.size() != 36) return false;
  uint64_t halves[2] = {0, 0};
  unsigned digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsHyphenPos(i)) {
      if (text[i] != '-') return false;
      continue;
    }
    int v = HexValue(text[i]);
    if (v < 0) return false;
    uint64_t& h = halves[digits / 16];
    h = (h << 4) | static_cast<uint64_t>(v);
    ++digits;
  }
  high = halves[0];
  low = halves[1];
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
