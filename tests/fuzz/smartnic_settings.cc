// The SmartNIC settings file: what SNUtil reads from it and what start-up builds from that
// (the persona, a card's database endpoint on its host and its own id, the NIC mapping).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/rpc/Endpoint.h"
#include "platform/smartnic/SNUtil.h"
#include "runtime/Uuid.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  std::filesystem::create_directories(std::filesystem::path(SNUtil::SettingsPath()).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(SNUtil::SettingsPath(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  SNUtil::Init();
  (void)SNUtil::GetNodePersona();
  // A card reaches the database of its host and names itself by the id of its own address.
  xal::net::Endpoint endpoint;
  (void)xal::net::Endpoint::Parse("tcp://" + SNUtil::GetSNHostMgmtIPOnSN() + ":2480", endpoint);
  uint64_t high = 0, low = 0;
  (void)Havlo::ParseUuidText(SNUtil::GetSNUUIDFromIP(SNUtil::GetSNMgmtIPOnSN()), high, low);
  (void)Havlo::ParseUuidText(SNUtil::GetSNUUIDOnSN(), high, low);
  (void)Havlo::ParseUuidText(SNUtil::GetSNHostUUID(), high, low);
  const xal::smartnic::ops::SNOps ops;
  for (const auto& [host, card] : SNUtil::PnicMap()) {
    std::string mapped;
    if (!ops.GetSNPnicByHostPnic(host, mapped) || mapped != card) std::abort();
  }
  return 0;
}
