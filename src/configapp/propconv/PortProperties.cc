#include "configapp/propconv/PortProperties.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "tables/NameTables.h"

namespace Havlo::portprop {
namespace {

void AppendHost16(std::string& out, uint16_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

bool DottedQuad(uint32_t ip, char* buf, size_t size) {
  const int n = std::snprintf(buf, size, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
  return n > 0 && static_cast<size_t>(n) < size;
}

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
  char buf[32];
  if (!DottedQuad(externalIp, buf, sizeof buf)) return false;
  if (internalIp) {
    const size_t used = std::strlen(buf);
    buf[used] = ' ';
    if (!DottedQuad(*internalIp, buf + used + 1, sizeof buf - used - 1)) return false;
  }
  *text = buf;
  return true;
}

}  // namespace Havlo::portprop
