// A port's serialised extra configs from outside (database records): read in place, they must
// give protobuf's answer and pairs for every input.
#include <cstdlib>
#include <string>
#include <string_view>

#include "configapp/propconv/hostswitch/ExtraConfigBytes.h"
#include "ostrad/xal/cairndb.pb.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrad::xal::cairndb::LogSwitchPortConfigMsg want;
  const bool wantOk = want.ParseFromString(std::string(reinterpret_cast<const char*>(data), size));
  Havlo::ExtraConfigPairs pairs = {{"held", "before"}};
  // In place over the fuzzer's block (exactly the input's size).
  const bool ok = Havlo::ParsePortExtraConfigs(std::string_view(reinterpret_cast<const char*>(data), size), pairs);
  if (ok != wantOk || pairs.size() != static_cast<size_t>(want.extra_configs_size())) std::abort();
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& kv = want.extra_configs(static_cast<int>(i));
    if (pairs[i].first != kv.key() || pairs[i].second != kv.value()) std::abort();
  }
  return 0;
}
