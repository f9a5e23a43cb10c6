// A serialised UuidMsg (database object ids) read without building the message.
#pragma once

#include <cstdint>
#include <string_view>

namespace Havlo {

// ParseFromString's answer for bytes, and the message's hi() and lo() as it leaves them.
// The form the database writes (both fields once, in order) is read here; any other goes
// through protobuf.
bool ParseUuidBytes(std::string_view bytes, uint64_t& hi, uint64_t& lo);

}  // namespace Havlo
