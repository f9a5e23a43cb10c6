// JSON output of the host command tool, as GetMgmtPyxnicIp reads both of its answers.
#include <cstdlib>
#include <string>

#include "runtime/MgmtInterface.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  const std::string json(reinterpret_cast<const char*>(data), size);
  InterfaceList list;
  ParseInterfaceList(json, "QSW Port", &list);
  std::string address = "kept", mask = "kept";
  if (!ParseInterfaceIpv4Address(json, "IPv4 Address", "IPv4 Netmask", &address, &mask) &&
      (address != "kept" || mask != "kept"))
    std::abort();
  return 0;
}
