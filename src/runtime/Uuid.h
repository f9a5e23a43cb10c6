// UUID values and their canonical text (8-4-4-4-12 hexadecimal digits).
//
// Contract: plain values and pure conversions, safe on any thread. Text parsing is strict:
// exactly one canonical UUID, digits in either case, nothing before or after it.
#pragma once

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

template <class T>
struct UUIDType {
  uint64_t high = 0;  // bytes 0..7, byte 0 most significant
  uint64_t low = 0;   // bytes 8..15

  UUIDType() = default;
  UUIDType(uint64_t h, uint64_t l) : high(h), low(l) {}
  explicit UUIDType(const T& msg) : high(msg.hi()), low(msg.lo()) {}

  std::string ToString() const;
  // Replaces the value when text is a canonical UUID; otherwise logs at debug level and keeps it.
  bool FromString(const std::string& text);

  bool operator==(const UUIDType&) const = default;
};

using Uuid = UUIDType<ostrad::xal::cairndb::UuidMsg>;

// Canonical text of a serialised UuidMsg; bytes that do not parse count as absent fields (0).
std::string UuidBytesToString(const std::string& bytes);

// Sets both fields of msg from text; text that is not a UUID gives the nil UUID.
void StringToUuidMsg(const std::string& text, ostrad::xal::cairndb::UuidMsg& msg);

// The canonical text of the halves, lower case.
std::string UuidText(uint64_t high, uint64_t low);
// Parses canonical text; false (outputs untouched) for anything else.
bool ParseUuidText(std::string_view text, uint64_t& high, uint64_t& low);
// The 16 bytes of canonical text, most significant first; anything else gives the nil UUID.
boost::uuids::uuid UuidOfText(const std::string& text);

template <class T>
std::string UUIDType<T>::ToString() const {
  return UuidText(high, low);
}

void LogUuidParseFailure();

template <class T>
bool UUIDType<T>::FromString(const std::string& text) {
  if (ParseUuidText(text, high, low)) return true;
  LogUuidParseFailure();
  return false;
}

}  // namespace Havlo
