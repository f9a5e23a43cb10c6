// The container service's own configuration file (the lattix XML) into its reader and the
// validation of every key; a file taken as valid must hold values within their bounds.
//
// Input: the file's bytes.
#include <cstdlib>
#include <fstream>

#include "lattix/LattixSettings.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xal::Lattix;
  const std::string path = Havlo::fuzz::FuzzRoot() + "/lattix.xml";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  LattixSettingsRecord record;
  if (LoadLattixSettings(path, &record) == LoadResult::kOk && record.prefix > 32) std::abort();
  return 0;
}
