// A kernel message in a heap block of exactly its size, as a channel lends it to its owner, so
// that AddressSanitizer reports a read one byte past the message (a vector may keep spare
// capacity behind its bytes).
//
// Contract: header-only; the block lives as long as the object.
#pragma once

#include <cstring>
#include <memory>

#include "tools/dpsim/Hex.h"

namespace Havlo::test {

class ExactBlock {
 public:
  explicit ExactBlock(const xal::dpsim::Bytes& b)
      : size_(b.size()), data_(new unsigned char[b.size() ? b.size() : 1]) {
    if (size_) std::memcpy(data_.get(), b.data(), size_);
  }
  const unsigned char* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<unsigned char[]> data_;
};

}  // namespace Havlo::test
