/*
 * Numbers objects from one atomic counter shared by the whole process.
 */
#include "platform/pelqfw/CreationOrder.h"

#include <atomic>

namespace PelqFirewall {

uint64_t CreationOrder::Next() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace PelqFirewall
