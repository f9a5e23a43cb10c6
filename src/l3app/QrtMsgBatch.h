// QrtMsgBatch: the routing app's outbound batch. One top-level operation (an L3 transaction, a
// full-sync step, a config-table change, a kernel request) creates one on its stack, every
// record builder appends its items to it, and what is left goes out as one UPDATE at the end.
//
// Contract: owned by one operation on one thread. The batch owns its item buffers (blocks of the
// C allocator, each with its own item header) until they are sent; the destructor frees what is
// left. totalLength is the sum of the items' lengths.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <list>

namespace Havlo {

struct QrtMsgBatch {
  std::list<unsigned char*> items;
  uint16_t totalLength = 0;

  QrtMsgBatch() = default;
  ~QrtMsgBatch() { Clear(); }
  QrtMsgBatch(const QrtMsgBatch&) = delete;
  QrtMsgBatch& operator=(const QrtMsgBatch&) = delete;

  void Clear() {
    for (unsigned char* item : items) std::free(item);
    items.clear();
    totalLength = 0;
  }
};

}  // namespace Havlo
