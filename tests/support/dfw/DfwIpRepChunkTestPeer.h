// Test access to the IP-reputation chunks' allocator of entry arrays.
//
// Contract: header-only; set while no chunk is being updated.
#pragma once

#include "dfw/DfwIpRepChunk.h"

namespace Havlo {

class DfwIpRepChunkTestPeer {
 public:
  using Allocator = DfwIpRepChunk::Allocator;

  // What allocates the zero-filled entry arrays from now on (calloc's form); null restores
  // calloc.
  static void SetAllocator(Allocator allocate) {
    DfwIpRepChunk::allocate_.store(allocate != nullptr ? allocate : &DfwIpRepChunk::ZeroFilled);
  }
};

}  // namespace Havlo
