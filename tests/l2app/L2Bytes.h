// Bytes of overlay messages in tests: the shared message helpers, host-order fields, and
// messages handed over in heap blocks of exactly their size.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "tests/support/dpsim/MessageBytes.h"

namespace Havlo::test {

// A u32 in the host's own byte order (the address-type fields of overlay entries).
inline Bytes Host32(uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}
inline Bytes Be32(uint32_t v) { return Cat({Be16(static_cast<uint16_t>(v >> 16)), Be16(static_cast<uint16_t>(v))}); }

// A copy of bytes in a heap block of exactly their size, so that a read past them is seen.
class ExactBlock {
 public:
  explicit ExactBlock(const Bytes& b) : size_(b.size()), p_(new unsigned char[b.empty() ? 1 : b.size()]) {
    if (!b.empty()) std::memcpy(p_.get(), b.data(), b.size());
  }
  const unsigned char* data() const { return p_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<unsigned char[]> p_;
};

}  // namespace Havlo::test
