// The dispatcher queue: one item per closed database transaction, from the database client's
// barrier callback to the dispatcher loop.
//
// Contract: the producer builds each item on the heap and pushes its pointer; once Push has
// returned true the dispatcher owns the item and frees it after delivery, and the producer never
// touches it again. The map is ordered by ascending component type, which is the order of
// delivery; each list keeps the order in which its records were filed. On a full sync every
// component type from CONFIGCACHE to BFD has an entry, possibly empty.
#pragma once

#include <cstdint>
#include <utility>

#include "cairndb/decoder/ComponentUpdates.h"
#include "runtime/BlockingQueue.h"

namespace Havlo {

// first: the per-component records; second: (full-sync flag, transaction id).
using DispatchQueueItem = std::pair<ComponentUpdateMap, std::pair<bool, uint64_t>>;

using DispatchQueue = MsgQueue<DispatchQueueItem>;

}  // namespace Havlo
