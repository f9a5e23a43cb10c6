/*
 * Reads the two halves of a serialised UuidMsg, decoding the 18-byte layout by hand and leaving
 * any other input to protobuf.
 */
#include "runtime/UuidBytes.h"

#include <climits>
#include <string>

#include "ostrad/xal/cairndb.pb.h"

namespace Havlo {

namespace {

// One tag byte and eight value bytes, twice: tags at offsets 0 and 9, values at 1 and 10.
constexpr size_t kFormSize = 18;  // tag 1 fixed64, tag 2 fixed64
constexpr unsigned char kHiTag = 0x09;
constexpr unsigned char kLoTag = 0x11;

uint64_t LittleEndian64(const unsigned char* p) {
  uint64_t v = 0;
  // Goes from the last byte down, so p[0] ends lowest: 01 02 followed by six zero bytes gives
  // 0x0201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool ParseUuidBytes(std::string_view bytes, uint64_t& hi, uint64_t& lo) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // The size is tested first, so p[0] and p[9] are read only when they exist.
  if (bytes.size() == kFormSize && p[0] == kHiTag && p[9] == kLoTag) {
    hi = LittleEndian64(p + 1);
    lo = LittleEndian64(p + 10);
    return true;
  }
  ostrad::xal::cairndb::UuidMsg msg;
  // ParseFromArray takes an int length, so longer input goes through a string.
  const bool ok = bytes.size() <= static_cast<size_t>(INT_MAX)
                      ? msg.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))
                      : msg.ParseFromString(std::string(bytes));
  hi = msg.hi();
  lo = msg.lo();
  return ok;
}

}  // namespace Havlo
