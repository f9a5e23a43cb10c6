#include "runtime/OneShotTimer.h"

#include <limits>

namespace Havlo::timer_detail {

SteadyClock::time_point SaturatedExpiry(long double nanoseconds) {
  using Rep = SteadyClock::rep;
  const long double now = static_cast<long double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
  const long double max = static_cast<long double>(std::numeric_limits<Rep>::max());
  const long double min = static_cast<long double>(std::numeric_limits<Rep>::min());
  long double expiry = now + nanoseconds;
  if (!(expiry < max)) return SteadyClock::time_point::max();  // also NaN
  if (expiry <= min) return SteadyClock::time_point::min();
  return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::nanoseconds(static_cast<int64_t>(expiry))));
}

int64_t SaturatedMicros(long double nanoseconds) {
  long double us = nanoseconds / 1000;
  if (!(us < static_cast<long double>(std::numeric_limits<int64_t>::max()))) return std::numeric_limits<int64_t>::max();
  if (us <= static_cast<long double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(us);
}

}  // namespace Havlo::timer_detail
