// Field readers of the observation record bodies: big-endian integers, NUL-padded texts,
// UUIDs, MACs and addresses at fixed offsets. The caller has checked the body's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrad/xal.pb.h"
#include "runtime/Uuid.h"

namespace Havlo::record {

inline uint16_t U16(const unsigned char* b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
inline uint32_t U32(const unsigned char* b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint64_t U64(const unsigned char* b, size_t at) { return uint64_t(U32(b, at)) << 32 | U32(b, at + 4); }
// The raw field as the record holds it (big-endian in memory), for the code tables.
inline uint16_t Raw16(const unsigned char* b, size_t at) {
  uint16_t v;
  __builtin_memcpy(&v, b + at, 2);
  return v;
}
// 48 bits, first byte most significant.
inline uint64_t Mac48(const unsigned char* b, size_t at) { return uint64_t(U16(b, at)) << 32 | U32(b, at + 2); }

// The text up to the first NUL, at most width bytes.
inline std::string Text(const unsigned char* b, size_t at, size_t width) {
  size_t n = 0;
  while (n < width && b[at + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b + at), n);
}

inline void SetUuid(const unsigned char* b, size_t at, ostrad::xal::UuidMsg* out) {
  out->set_hi(U64(b, at));
  out->set_lo(U64(b, at + 8));
}
inline void SetMac(const unsigned char* b, size_t at, ostrad::xal::MacAddressMsg* out) { out->set_mac(Mac48(b, at)); }
inline void SetIpv4(const unsigned char* b, size_t at, ostrad::xal::IpAddressMsg* out) { out->set_ipv4(U32(b, at)); }
inline void SetIpv6(const unsigned char* b, size_t at, ostrad::xal::IpAddressMsg* out) {
  out->set_ipv6(std::string(reinterpret_cast<const char*>(b + at), 16));
}
inline std::string UuidTextOf(const ostrad::xal::UuidMsg& id) { return UuidText(id.hi(), id.lo()); }

// The 16 bytes in lower-case hexadecimal, for debug records.
inline std::string Hex16(const unsigned char* b, size_t at) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < 16; ++i) {
    s += kDigits[b[at + i] >> 4];
    s += kDigits[b[at + i] & 15];
  }
  return s;
}

}  // namespace Havlo::record
