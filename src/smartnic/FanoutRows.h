// Rows of the control-socket CLI's views of the SmartNIC fan-out: the multiplexer's caches, the
// backing table and the barrier tracker. Plain values; the member names follow the CLI's keys.
#pragma once

#include <string>

namespace Havlo {

// "ID", "Type", "VDB", "Version", "Message"
struct MuxInfo {
  std::string id;
  std::string type;
  std::string vdb;
  std::string version;
  std::string message;
};

// "HostSwitch", "Active", "Standby", "CurrentActive", "VDB", "Version"
struct HostSwitchMappingRow {
  std::string hostSwitch;
  std::string active;
  std::string standby;
  std::string currentActive;
  std::string vdb;
  std::string version;
};

// "TableType", "BarrierNumber", "VerticalId", "ComponentId", "VdbId", "RuntimeErrorMsg"
struct RtfTableRow {
  std::string tableType;
  std::string barrierNumber;
  std::string verticalId;
  std::string componentId;
  std::string vdbId;
  std::string runtimeErrorMsg;
};

}  // namespace Havlo
