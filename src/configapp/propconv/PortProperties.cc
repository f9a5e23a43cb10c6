/*
 * Turns port and switch settings into the byte strings used as property values. The functions keep
 * no state, and the record builders simply lay 16-bit fields one after another, so the order of
 * their calls is the layout.
 */
#include "configapp/propconv/PortProperties.h"

#include <arpa/inet.h>

#include <cstring>

#include "runtime/AddressText.h"
#include "tables/NameTables.h"

namespace Havlo::portprop {
namespace {

void AppendHost16(std::string& out, uint16_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

}  // namespace

std::string TextValue(const std::string& text) {
  if (text.empty()) return {};
  std::string v = text;
  v.push_back('\0');
  return v;
}

std::string BoolValue(bool value) { return TextValue(value ? "true" : "false"); }

std::string Be32Value(uint32_t value) {
  const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                     static_cast<char>(value)};
  return std::string(b, 4);
}

std::string HostU32Value(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

std::string ReplicationModeValue(uint32_t mode) {
  const std::string& text =
      mode == 1 ? PortPropertyConstants::kReplicationModeOneAddr : PortPropertyConstants::kReplicationModeAddr;
  in_addr addr{};
  inet_pton(AF_INET, text.c_str(), &addr);
  return std::string(reinterpret_cast<const char*>(&addr.s_addr), 4);
}

std::string VlanRecord(uint16_t vlan) {
  std::string out;
  AppendHost16(out, 0);
  AppendHost16(out, vlan);
  AppendHost16(out, 0);
  AppendHost16(out, 0);
  return out;
}

std::string TrunkRecord(const std::vector<std::pair<uint16_t, uint16_t>>& ranges) {
  std::string out;
  // One range from 10 to 20 gives 12 bytes: the fields 1, 0, 0 and the count 1, then 10 and 20.
  AppendHost16(out, 1);
  AppendHost16(out, 0);
  AppendHost16(out, 0);
  AppendHost16(out, static_cast<uint16_t>(ranges.size()));
  for (const auto& [start, end] : ranges) {
    AppendHost16(out, start);
    AppendHost16(out, end);
  }
  return out;
}

std::string NoVlanRecord() { return std::string(8, '\0'); }

std::string DefaultMacManagementRecord() {
  std::string out = {1, 1, 1};
  out += HostU32Value(4096);
  out += HostU32Value(0);
  return out;
}

bool EipBindingText(uint32_t externalIp, std::optional<uint32_t> internalIp, std::string* text) {
  *text = Ipv4Text(externalIp);
  if (internalIp) *text += ' ' + Ipv4Text(*internalIp);
  return true;
}

}  // namespace Havlo::portprop
