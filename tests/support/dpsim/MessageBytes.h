// Building expected kernel message bytes in tests: hex text, fixed-width text fields,
// big-endian integers, TLVs and whole messages whose length field is filled in.
//
// Contract: pure helpers, header-only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "tests/support/dpsim/ExactBlock.h"
#include "tools/dpsim/Hex.h"

namespace Havlo::test {

using xal::dpsim::Bytes;

// "00 02 0a" -> bytes (a test failure on bad hex).
inline Bytes H(const std::string& hex) {
  auto b = xal::dpsim::ParseHex(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(Bytes{});
}

// text in a zero-filled field of width bytes, cut at the width.
inline Bytes Field(const std::string& text, size_t width) {
  Bytes b(width);
  std::memcpy(b.data(), text.data(), std::min(text.size(), width));
  return b;
}

// The bytes as hex text, for comparisons whose failures should be readable.
inline std::string Hex(const Bytes& b) { return xal::dpsim::ToHex(b); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// u16 type, u16 length of the whole (header included), value.
inline Bytes Tlv(uint16_t type, const Bytes& value) {
  return Cat({Be16(type), Be16(static_cast<uint16_t>(4 + value.size())), value});
}
inline Bytes Msg(uint16_t type, const Bytes& body) { return Tlv(type, body); }
// A KCP Update (flags 0) of one TLV.
inline Bytes KcpUpdate(uint16_t dataType, const Bytes& value) { return Msg(2, Cat({{0}, Tlv(dataType, value)})); }

}  // namespace Havlo::test
