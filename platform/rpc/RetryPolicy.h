// Retry delays of an outgoing connection: the platform's xal::RetryPolicy.
//
// Contract: a plain value, safe to copy between threads. Delay(n) is the wait before retry n
// (0 for the first retry): initial × multiplier^n, never above the maximum. A default policy
// waits 1000 ms, growing by 2.0 up to 30000 ms, without a retry limit.
#pragma once

#include <cstdint>
#include <string>

namespace xal {

class RetryPolicy {
 public:
  static constexpr uint32_t kUnlimited = 0xFFFFFFFF;

  RetryPolicy() = default;
  RetryPolicy(uint32_t initialDelayMs, uint32_t maxDelayMs, double backOffMultiplier, uint32_t maxRetries)
      : initialMs_(initialDelayMs), maxMs_(maxDelayMs), multiplier_(backOffMultiplier), maxRetries_(maxRetries) {}

  uint32_t InitialDelayMs() const { return initialMs_; }
  uint32_t MaxDelayMs() const { return maxMs_; }
  double BackOffMultiplier() const { return multiplier_; }
  uint32_t MaxRetries() const { return maxRetries_; }

  // The wait before retry `attempt` (0-based), in milliseconds.
  uint32_t Delay(uint32_t attempt) const;
  // Whether retry `attempt` (0-based) may still be made.
  bool Allows(uint32_t attempt) const { return maxRetries_ == kUnlimited || attempt < maxRetries_; }

  std::string ToString() const;
  bool operator==(const RetryPolicy&) const = default;

 private:
  uint32_t initialMs_ = 1000;
  uint32_t maxMs_ = 30000;
  double multiplier_ = 2.0;
  uint32_t maxRetries_ = kUnlimited;
};

}  // namespace xal
