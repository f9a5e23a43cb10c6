// One uplink record of a datapath Uplink Update.
//
// Contract: a plain copyable value.
#pragma once

#include <string>

namespace Havlo {

struct UplinkRecord {
  std::string portId;
  std::string switchId;
  std::string clientName;
  std::string alias;
  bool operator==(const UplinkRecord&) const = default;
};

}  // namespace Havlo
