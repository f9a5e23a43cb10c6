// Bytes of overlay messages in tests: the shared message helpers, host-order fields, and
// messages handed over in heap blocks of exactly their size.
#pragma once

#include <cstdint>
#include <cstring>

#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/dpsim/MessageBytes.h"

namespace Havlo::test {

// A u32 in the host's own byte order (the address-type fields of overlay entries).
inline Bytes Host32(uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
inline Bytes Be32(uint32_t v) { return Cat({Be16(static_cast<uint16_t>(v >> 16)), Be16(static_cast<uint16_t>(v))}); }

}  // namespace Havlo::test
