#include "platform/rpc/RetryPolicy.h"

#include <algorithm>
#include <sstream>

namespace xal {

uint32_t RetryPolicy::Delay(uint32_t attempt) const {
  double delay = initialMs_;
  for (uint32_t i = 0; i < attempt && delay < maxMs_; ++i) delay *= multiplier_;
  return static_cast<uint32_t>(std::min<double>(delay, maxMs_));
}

std::string RetryPolicy::ToString() const {
  std::ostringstream s;
  s << "initial=" << initialMs_ << "ms max=" << maxMs_ << "ms multiplier=" << multiplier_ << " retries=";
  if (maxRetries_ == kUnlimited)
    s << "unlimited";
  else
    s << maxRetries_;
  return s.str();
}

}  // namespace xal
