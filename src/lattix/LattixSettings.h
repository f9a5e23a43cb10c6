// The service's own configuration file and the process-wide settings validated from it.
//
// Contract: LoadLattixSettings reads and validates a file without touching the process-wide
// record; the service's Init stores a validated record into LattixSettings once, on the main
// thread, before any thread of the service exists; everything after reads it without a lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rpc/Endpoint.h"
#include "platform/rpc/RetryPolicy.h"

namespace xal::Lattix {

extern const std::string kServiceName;  // "lattix"
extern const std::string kConfigDir;    // "/etc/ostrad/xal/"
extern const std::string kConfigFile;   // kConfigDir + kServiceName + ".xml"
extern const std::string kDefaultCip;   // "169.254.1.0"
extern const std::string kDefaultVip;   // "169.254.1.1"
extern const std::string kIpStackName;  // "lattix"
extern const std::string kTcpScheme;    // "tcp://"

struct LattixSettingsRecord {
  uint8_t prefix = 16;
  uint32_t cip = 0xA9FE0100;  // host order
  uint32_t vip = 0xA9FE0101;
  uint16_t vlan = 4094;
  uint16_t txBytesRate = 100;
  uint32_t serverPort = 2345;
  xal::RetryPolicy initialConnectPolicy;
  xal::RetryPolicy reconnectPolicy;
  xal::net::ConnectionOptions connectionOptions;
  uint16_t connTimerFrequency = 6000;  // ms
  uint32_t connInitialTime = 300000;   // ms
  uint32_t versionMajor = 1;
  uint32_t versionMinor = 1;
  uint32_t flowCheckInterval = 3;
};

extern LattixSettingsRecord LattixSettings;

enum class LoadResult { kOk, kUnreadable, kInvalid };

// Reads the file (its "config.lattix" element) and validates every key in order, logging each
// record; the first failure stops. `out` is complete only for kOk.
LoadResult LoadLattixSettings(const std::string& path, LattixSettingsRecord* out);

// The configuration file under XAL_ROOT.
std::string LattixConfigPath();

}  // namespace xal::Lattix
