// The NTP check script's output as the NTP readiness monitor reads it after a run: any bytes,
// with the run reported as succeeded or failed. An answer of "up" must come from output of at
// most four bytes whose first is a digit other than 0.
//
// Input: a u8 (bit 0: the run succeeded), then the script's output.
#include <cstdlib>
#include <string>

#include "dfw/DfwLogLevel.h"
#include "dfw/realize/DfwNtpConfig.h"
#include "runtime/Logger.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  Havlo::DfwLogLevel = Havlo::kLogTrace;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool ran = (data[0] & 1) != 0;
  const std::string out(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool up = Havlo::DfwNtpConfig::ReadAnswer(ran, out);
  const bool expected = ran && !out.empty() && out.size() <= Havlo::DfwNtpConfig::kMaxOutput && out[0] >= '1' &&
                        out[0] <= '9';
  if (up != expected) std::abort();
  return 0;
}
