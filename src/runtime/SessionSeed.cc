#include "runtime/SessionSeed.h"

#include <sys/time.h>

#include <ctime>

namespace Havlo {

uint32_t TimeBasedSessionSeed() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  // The local calendar time read back as if it were UTC, in microseconds.
  const uint64_t local = static_cast<uint64_t>(timegm(&tm)) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
  return static_cast<uint32_t>(local * 2654435761ull);
}

}  // namespace Havlo
