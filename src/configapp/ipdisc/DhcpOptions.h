// DHCP options of a distributed DHCP configuration turned into the byte values the datapath's
// DHCP server puts on the wire. One fixed table of the 35 known option codes, each with its
// name (for logs) and the parser of its value type.
//
// Contract: the table is built by the constructor and read-only afterwards, so a DHCPOptions
// may be shared between threads; ParseOptions keeps no state between calls. Failures are
// logged and leave the option out of the map; nothing throws. Intrusively counted; the owner
// is the IP-discovery object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/RefCount.h"

namespace Havlo {

enum DhcpOptionKind : uint32_t {
  kDhcpU32 = 0,
  kDhcpU16 = 1,
  kDhcpU8 = 2,
  kDhcpIpv4 = 5,
  kDhcpText = 6,
  kDhcpDomainList = 7,
  kDhcpIpv4List = 8,  // also classless routes
  kDhcpU16List = 9,
};

struct DhcpOptionValue {
  uint32_t kind = 0;
  uint8_t length = 0;
  uint8_t data[255] = {};

  std::vector<uint8_t> Bytes() const { return {data, data + length}; }
};

// Ordered by code compared as a signed 32-bit number.
using DhcpOptionMap = std::map<int32_t, DhcpOptionValue>;

// The options as the configuration delivers them.
struct DhcpGenericOption {
  std::optional<uint32_t> code;
  std::vector<std::string> values;
};
struct DhcpRoute {
  std::optional<std::string> subnet;   // "a.b.c.d/len"
  std::optional<std::string> nextHop;  // "a.b.c.d"
};
using DhcpRouteList = std::vector<DhcpRoute>;
struct DdhcpOptions {
  std::vector<DhcpGenericOption> generic;
  std::optional<DhcpRouteList> routes121;
  std::optional<DhcpRouteList> routes249;
};

// The input of one parser: text values, or a route list for the classless-route options.
struct DhcpOptionInput {
  const std::vector<std::string>* values = nullptr;
  const DhcpRouteList* routes = nullptr;

  std::string DebugText() const;
};

class DHCPOptions : public RefCounter<DHCPOptions> {
 public:
  using Parser = std::function<bool(const DhcpOptionInput& in, DhcpOptionValue* out, const std::string& name)>;
  struct Entry {
    std::string name;
    Parser parser;
  };

  DHCPOptions();

  // Adds every option of `options` that parses to *map; a code already there keeps its value.
  void ParseOptions(const DdhcpOptions& options, DhcpOptionMap* map) const;
  bool ParseOption(uint32_t code, const DhcpOptionInput& in, const Entry& entry, DhcpOptionMap* map) const;

  const std::map<uint32_t, Entry>& Table() const { return table_; }

 private:
  std::map<uint32_t, Entry> table_;
};

// Longest common suffix of two domain names that starts on a label boundary.
size_t GetCommonSuffixLen(const std::string& a, const std::string& b);

}  // namespace Havlo
