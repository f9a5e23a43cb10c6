// Serialised UuidMsg ids from outside (database records): read in place, they must give
// protobuf's answer and fields for every input.
#include <cstdlib>
#include <string>
#include <string_view>

#include "ostrad/xal/cairndb.pb.h"
#include "runtime/UuidBytes.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ostrad::xal::cairndb::UuidMsg want;
  const bool wantOk = want.ParseFromString(bytes);
  uint64_t hi = 1, lo = 2;
  // In place over the fuzzer's block (exactly the input's size).
  const bool ok = Havlo::ParseUuidBytes(std::string_view(reinterpret_cast<const char*>(data), size), hi, lo);
  if (ok != wantOk || hi != want.hi() || lo != want.lo()) std::abort();
  return 0;
}
