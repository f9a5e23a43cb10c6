/*
 * Looks up names and numbers in the header's constant maps and builds the packet-filter text.
 */
#include "tables/NameTables.h"

#include "runtime/Logger.h"

namespace Havlo {

uint8_t DfwBucketOfName(const std::string& name) {
  auto it = DfwBucketTable.find(name);
  return it == DfwBucketTable.end() ? 0 : it->second;
}

int32_t NodeTypeByName(const std::string& name) {
  auto it = NodeTypeNameMap.find(name);
  return it == NodeTypeNameMap.end() ? 0 : it->second;
}

std::string NodeTypeName(int32_t type) {
  // The map is keyed by name, so finding a number takes a scan; 4 stops at HOST_SWITCH.
  for (const auto& [name, number] : NodeTypeNameMap) {
    if (number == type) return name;
  }
  HAVLO_LOG(kLogError, "Failed to get type string by node type %1.", type);
  return {};
}

std::string PacketFilterSpec(bool firewall, bool serviceInsertion) {
  std::string out;
  if (firewall) out = PortPropertyConstants::kDfwFilterSpec;
  if (serviceInsertion) {
    // Service insertion alone gets no leading separator.
    if (!out.empty()) out += ";";
    out += PortPropertyConstants::kSiFilterSpec;
  }
  return out;
}

}  // namespace Havlo
