#include "configapp/ipdisc/DhcpOptions.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "runtime/Logger.h"

namespace Havlo {
namespace {

constexpr size_t kMaxIps = 63;
constexpr size_t kMaxU16s = 127;
constexpr size_t kMaxText = 256;  // exclusive
constexpr size_t kMaxDomainNames = 256;
constexpr size_t kMaxBytes = 255;

const std::string* FirstValue(const DhcpOptionInput& in) {
  if (in.values == nullptr || in.values->empty()) return nullptr;
  return &in.values->front();
}

void PutBE(DhcpOptionValue* out, uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out->data[out->length + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
  out->length = static_cast<uint8_t>(out->length + width);
}

bool ParseIpv4(const std::string& text, uint8_t bytes[4]) { return inet_pton(AF_INET, text.c_str(), bytes) == 1; }

// Single numbers: sscanf's conversion, so leading blanks are skipped and trailing text ignored.
template <class T>
bool ParseUnsigned(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name, const char* conversion,
                   uint32_t kind, const char* failure) {
  T v = 0;
  const std::string* s = FirstValue(in);
  if (s == nullptr || std::sscanf(s->c_str(), conversion, &v) != 1) {
    HAVLO_LOG(kLogError, failure, name);
    return false;
  }
  out->kind = kind;
  PutBE(out, v, sizeof(T));
  return true;
}

bool ParseU8(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name) {
  return ParseUnsigned<unsigned char>(in, out, name, "%hhu", kDhcpU8, "Failed to parse U8 option msg %1");
}
bool ParseU16(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name) {
  return ParseUnsigned<unsigned short>(in, out, name, "%hu", kDhcpU16, "Failed to parse U16 option msg %1");
}
bool ParseU32(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name) {
  return ParseUnsigned<unsigned>(in, out, name, "%u", kDhcpU32, "Failed to parse U32 option msg %1");
}

bool ParseIp(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name) {
  const std::string* s = FirstValue(in);
  if (s == nullptr || !ParseIpv4(*s, out->data)) {
    HAVLO_LOG(kLogError, "Failed to parse IP option msg %1", name);
    return false;
  }
  out->kind = kDhcpIpv4;
  out->length = 4;
  return true;
}

bool ParseIpList(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name) {
  if (in.values == nullptr) return false;
  if (in.values->size() > kMaxIps) {
    HAVLO_LOG(kLogError, "Option %1 value size %1 is bigger than IPs array size", name, in.values->size());
    return false;
  }
  out->kind = kDhcpIpv4List;
  for (const auto& v : *in.values) {
    if (!ParseIpv4(v, out->data + out->length)) {
      HAVLO_LOG(kLogError, "Failed to parse IPs option msg %1", name);
      return false;
    }
    out->length = static_cast<uint8_t>(out->length + 4);
  }
  return true;
}

bool ParseU16List(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name) {
  if (in.values == nullptr) return false;
  if (in.values->size() > kMaxU16s) {
    HAVLO_LOG(kLogError, "Option %1 value size %2 is bigger than U16 Arr size", name, in.values->size());
    return false;
  }
  out->kind = kDhcpU16List;
  for (const auto& v : *in.values) {
    unsigned short n = 0;
    if (std::sscanf(v.c_str(), "%hu", &n) != 1) {
      HAVLO_LOG(kLogError, "Failed to parse U16 arr option msg %1", name);
      return false;
    }
    PutBE(out, n, 2);
  }
  return true;
}

bool ParseText(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name) {
  const std::string* s = FirstValue(in);
  if (s == nullptr) return false;
  if (s->size() >= kMaxText) {
    HAVLO_LOG(kLogError, "Text option %1 should contain less than %2 characters", name, kMaxText);
    return false;
  }
  out->kind = kDhcpText;
  std::memcpy(out->data, s->data(), s->size());
  out->length = static_cast<uint8_t>(s->size());
  return true;
}

// Each dot-separated label as a length byte and its characters.
void EncodeLabels(const std::string& head, DhcpOptionValue* out) {
  size_t start = 0;
  while (start < head.size()) {
    size_t dot = head.find('.', start);
    if (dot == std::string::npos) dot = head.size();
    out->data[out->length++] = static_cast<uint8_t>(dot - start);
    for (size_t i = start; i < dot; ++i) out->data[out->length++] = static_cast<uint8_t>(head[i]);
    start = dot + 1;
  }
}

bool ParseDomainList(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name) {
  if (in.values == nullptr) return false;
  out->kind = kDhcpDomainList;
  const auto& names = *in.values;
  if (names.size() > kMaxDomainNames) {
    HAVLO_LOG(kLogError, "Option %1 contains too many domain names", name);
    return false;
  }
  std::vector<size_t> offsets;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    size_t best = 0, bestLen = 0;
    for (size_t j = 0; j < i; ++j) {
      const size_t s = GetCommonSuffixLen(n, names[j]);
      if (s > bestLen) {
        bestLen = s;
        best = j;
      }
    }
    const size_t head = n.size() - bestLen;
    if (out->length + head + 2 > kMaxBytes) {
      HAVLO_LOG(kLogError, "Option %1 consumes too many bytes after compression", name);
      return false;
    }
    offsets.push_back(out->length);
    EncodeLabels(n.substr(0, head), out);
    if (bestLen > 0) {
      out->data[out->length++] = 0xC0;
      out->data[out->length++] = static_cast<uint8_t>(offsets[best] + names[best].size() - bestLen);
    } else {
      out->data[out->length++] = 0;
    }
  }
  return true;
}

bool ParseClasslessRoutes(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name) {
  if (in.routes == nullptr) return false;  // a generic option of this code carries no routes
  out->kind = kDhcpIpv4List;
  for (const auto& r : *in.routes) {
    if (!r.subnet || !r.nextHop) {
      HAVLO_LOG(kLogError, "Option %1, route should contain subnet and next hop", name);
      return false;
    }
    const std::string& subnet = *r.subnet;
    const size_t slash = subnet.find('/');
    if (slash == std::string::npos || subnet.find('/', slash + 1) != std::string::npos) {
      HAVLO_LOG(kLogError, "Option %1, subnet %2 should contain prefix and prefix len", name, Outside(subnet));
      return false;
    }
    uint8_t dest[4];
    if (!ParseIpv4(subnet.substr(0, slash), dest)) {
      HAVLO_LOG(kLogError, "Option %1, failed to parse the prefix", name);
      return false;
    }
    // Read wide, so that 288 is not taken for 32 as an 8-bit conversion would.
    unsigned prefixLen = 0;
    if (std::sscanf(subnet.c_str() + slash + 1, "%u", &prefixLen) != 1) {
      HAVLO_LOG(kLogError, "Option %1, failed to parse the prefix len", name);
      return false;
    }
    if (prefixLen > 32) {
      HAVLO_LOG(kLogError, "Option %1, Prefix len cannot be more than 32", name);
      return false;
    }
    const size_t n = (prefixLen + 7) / 8;
    if (out->length + 1 + n + 4 > kMaxBytes) {
      HAVLO_LOG(kLogError, "Option %1, Buffer len not sufficient to parse the routes", name);
      return false;
    }
    uint8_t hop[4];
    if (!ParseIpv4(*r.nextHop, hop)) {
      HAVLO_LOG(kLogError, "Option %1, failed to parse the next hop", name);
      return false;
    }
    out->data[out->length++] = static_cast<uint8_t>(prefixLen);
    std::memcpy(out->data + out->length, dest, n);
    out->length = static_cast<uint8_t>(out->length + n);
    std::memcpy(out->data + out->length, hop, 4);
    out->length = static_cast<uint8_t>(out->length + 4);
  }
  return true;
}

}  // namespace

size_t GetCommonSuffixLen(const std::string& a, const std::string& b) {
  const size_t la = a.size(), lb = b.size(), shorter = std::min(la, lb);
  size_t lastDot = 0;  // length of the matched part after the last '.' seen
  size_t i = 0;
  for (; i < shorter; ++i) {
    const char c = a[la - 1 - i];
    if (c != b[lb - 1 - i]) return lastDot;
    if (c == '.') lastDot = i;
  }
  if (la == lb) return shorter;
  const std::string& longer = la > lb ? a : b;
  if (longer[longer.size() - 1 - shorter] == '.') return shorter;
  return lastDot;
}

std::string DhcpOptionInput::DebugText() const {
  std::string out;
  if (values != nullptr)
    for (const auto& v : *values) out += "value: \"" + LogText(v) + "\" ";
  if (routes != nullptr)
    for (const auto& r : *routes)
      out += "route { subnet: \"" + LogText(r.subnet.value_or("")) + "\" next_hop: \"" +
             LogText(r.nextHop.value_or("")) + "\" } ";
  if (!out.empty()) out.pop_back();
  return out;
}

DHCPOptions::DHCPOptions() {
  const Parser ip = ParseIp, ips = ParseIpList, u8 = ParseU8, u16 = ParseU16, u32 = ParseU32, text = ParseText;
  table_ = {
      {1, {"subnet_mask", ip}},
      {2, {"time_offset", u32}},
      {3, {"routers", ips}},
      {6, {"domain_name_servers", ips}},
      {12, {"host_name", text}},
      {13, {"boot_size", u16}},
      {15, {"domain_name", text}},
      {19, {"ip_forwarding", u8}},
      {26, {"interface_mtu", u16}},
      {28, {"broadcast_address", ip}},
      {35, {"arp_cache_timeout", u32}},
      {40, {"nis_domain", text}},
      {41, {"nis_servers", ips}},
      {42, {"ntp_servers", ips}},
      {44, {"netbios_name_servers", ips}},
      {45, {"netbios_dd_server", ips}},
      {46, {"netbios_node_type", u8}},
      {47, {"netbios_scope", text}},
      {51, {"lease_time", u32}},
      {54, {"server_identifier", ip}},
      {58, {"renewal_time", u32}},
      {59, {"rebinding_time", u32}},
      {64, {"nisplus_domain", text}},
      {65, {"nis_server", ips}},
      {66, {"tftp_server_name", text}},
      {67, {"bootfile_name", text}},
      {117, {"name_service_search_preference", ParseU16List}},
      {119, {"domain_search", ParseDomainList}},
      {121, {"rfc3442_classless_routes", ParseClasslessRoutes}},
      {150, {"tftp server addresses", ips}},
      {208, {"PXE magic option", u32}},
      {209, {"pxe_config_file", text}},
      {210, {"pxe_path_prefix", text}},
      {211, {"pxe_reboot_time", u32}},
      {249, {"ms_static_routes", ParseClasslessRoutes}},
  };
}

bool DHCPOptions::ParseOption(uint32_t code, const DhcpOptionInput& in, const Entry& entry, DhcpOptionMap* map) const {
  DhcpOptionValue value;
  if (!entry.parser(in, &value, entry.name)) {
    HAVLO_LOG(kLogError, "Failed to parse the option msg %1", in.DebugText());
    return false;
  }
  map->emplace(static_cast<int32_t>(code), value);
  return true;
}

void DHCPOptions::ParseOptions(const DdhcpOptions& options, DhcpOptionMap* map) const {
  for (const auto& g : options.generic) {
    if (!g.code || g.values.empty()) {
      HAVLO_LOG(kLogError, "Generic option does not have Code %1 or Value %2", g.code.has_value(), !g.values.empty());
      continue;
    }
    auto it = table_.find(*g.code);
    if (it == table_.end()) {
      HAVLO_LOG(kLogWarn, "Option handler not registered for code %1", *g.code);
      continue;
    }
    DhcpOptionInput in;
    in.values = &g.values;
    if (!ParseOption(*g.code, in, it->second, map)) {
      HAVLO_LOG(kLogError, "Failed to parse the generic option msg for code %1", *g.code);
    }
  }
  const std::pair<uint32_t, const std::optional<DhcpRouteList>*> lists[] = {{121, &options.routes121},
                                                                             {249, &options.routes249}};
  for (const auto& [code, list] : lists) {
    if (!list->has_value()) continue;
    if ((*list)->empty()) {
      HAVLO_LOG(kLogError, "Option %1 does not contain any routes", code);
      continue;
    }
    DhcpOptionInput in;
    in.routes = &**list;
    if (!ParseOption(code, in, table_.at(code), map)) {
      HAVLO_LOG(kLogError, "Failed to parse the option msg for option %1", code);
    }
  }
}

}  // namespace Havlo
