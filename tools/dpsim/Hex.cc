#include "tools/dpsim/Hex.h"

#include <array>
#include <cctype>
#include <cstring>

namespace xal::dpsim {
namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Bytes> ParseHex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (high >= 0) return std::nullopt;  // a lone digit
      continue;
    }
    const int n = Nibble(c);
    if (n < 0) return std::nullopt;
    if (high < 0) {
      high = n;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | n));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

void AppendHex(const uint8_t* data, size_t size, std::string* out) {
  // Each byte's two digits, side by side.
  static const auto kPairs = [] {
    static const char kDigits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (size_t b = 0; b < 256; ++b) {
      pairs[2 * b] = kDigits[b >> 4];
      pairs[2 * b + 1] = kDigits[b & 15];
    }
    return pairs;
  }();
  if (size == 0) return;
  const size_t start = out->size();
  out->resize(start + size * 3 - 1);
  char* p = out->data() + start;
  for (size_t i = 0; i + 1 < size; ++i, p += 3) {
    std::memcpy(p, &kPairs[2 * data[i]], 2);
    p[2] = ' ';
  }
  std::memcpy(p, &kPairs[2 * data[size - 1]], 2);
}

std::string ToHex(const uint8_t* data, size_t size) {
  std::string out;
  AppendHex(data, size, &out);
  return out;
}

}  // namespace xal::dpsim
