// The switch-security record (port property 41), the MAC management record (port property
// 141), the MAC-learn-static switch property (QSW 9) and the switch-level property TLVs the
// SPF-port and mirroring paths send.
//
// Contract: pure builders, no state, no lock, any thread. Records are in host byte order with
// MAC and IP addresses in network order. A QSWPropertyItem returned here owns a malloc'd TLV
// that the KCP encoder frees when it sends it; running out of memory ends the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/KcpMessage.h"
#include "ostrad/xal/cairndb.pb.h"

namespace Havlo::switchsec {

inline constexpr uint16_t kPropSwitchSecurity = 41;
inline constexpr uint16_t kPropSecurityEnabled = 43;
inline constexpr uint16_t kPropMacManagement = 141;
inline constexpr uint16_t kQswMacLearnStatic = 9;

inline constexpr size_t kSecurityHeaderSize = 32;
inline constexpr size_t kAddressEntrySize = 32;
inline constexpr size_t kMacManagementSize = 11;
inline constexpr uint32_t kMaxMacLimit = 4096;

// One whitelist element (switch or port whitelist).
struct AddressEntrySpec {
  std::optional<uint32_t> vlan;      // low 16 bits used
  std::optional<uint64_t> mac;       // low 48 bits, first octet in bits 40-47
  std::optional<uint32_t> ipv4;      // first octet most significant
  std::optional<std::string> ipv6;   // 16 bytes
  std::optional<uint32_t> prefixLength;
};

struct SwitchSecuritySpec {
  bool lurewatchPresent = false;
  bool switchLurewatch = false;
  bool portLurewatch = false;
  std::vector<AddressEntrySpec> switchWhitelist;
  std::vector<AddressEntrySpec> portWhitelist;
  std::vector<uint64_t> bpduExceptions;
  bool bpduFilter = false;
  bool dhcpClientBlock = false;
  bool dhcpServerBlock = false;
  bool blockNonIp = false;
  bool dhcpv6ClientBlock = false;
  bool dhcpv6ServerBlock = false;
  bool raGuard = false;
  uint32_t bcastRx = 0, bcastTx = 0, mcastRx = 0, mcastTx = 0;
};

// The 32-byte address entry; false (nothing written) for an IPv6 value that is not 16 bytes.
bool FillAddressEntry(const AddressEntrySpec& in, unsigned char* out);

// The whole record: header, switch whitelist, port whitelist, BPDU exceptions. A list given
// while its feature is off is reported (LCP00001) and left out. An IPv6 whitelist value that
// is not 16 bytes is reported (LCP00001) and its entry left out.
std::string BuildSwitchSecurityRecord(const SwitchSecuritySpec& in);
// The LSP_SWITCH_SECURITY properties: {43, "true"}, {41, record}.
std::list<KCPProperty> BuildSwitchSecurityProperties(const SwitchSecuritySpec& in);

struct MacLimitSpec {
  uint32_t limit = 0;
  uint32_t policy = 1;  // 1 or 2
};

struct MacManagementSpec {
  std::optional<bool> m;
  bool learningPresent = false;
  std::optional<bool> a;
  std::optional<bool> b;
  std::optional<MacLimitSpec> limit;
};

// The 11-byte record; nullopt (logged) without MAC learning, with a limit above 4096 or an
// unknown limit policy.
std::optional<std::string> BuildMacManagementRecord(const MacManagementSpec& in, const std::string& portText);
// 01 01 01, limit 4096, code 0: the record of SPF ports and child segment ports.
std::string DefaultMacManagementRecord();

// A text property value: the characters and one zero byte.
std::string TextValue(const std::string& text);
// One switch property item {switchId, TLV(type, value)}.
QSWPropertyItem MakeQswItem(const std::string& switchId, uint16_t type, const std::string& value);
// QSW property 9 "true" (enable) or "false".
QSWPropertyItem BuildMacLearnStaticItem(const std::string& hostSwitchId, bool enable);

// Bodies of the LSP_SWITCH_SECURITY (53) and LSP_MAC_MANAGEMENT (58) handlers: the port's
// properties from the record's value (a LogSwitchPortConfigMsg) for operation op (1 UPDATE,
// 2 DELETE). False when nothing is to be sent: a switch-security DELETE (a no-op), an
// unsupported operation, a value that does not parse, an invalid MAC management record.
// kcpOp is the operation of the entity update.
bool SwitchSecurityUpdate(const std::string& portText, uint32_t op, const std::string& value,
                          std::list<KCPProperty>* props);
bool MacManagementUpdate(const std::string& portText, uint32_t op, const std::string& value,
                         std::list<KCPProperty>* props, uint8_t* kcpOp);

// The database messages by role.
SwitchSecuritySpec FromMessage(const ostrad::xal::cairndb::SwitchSecurityConfigMsg& msg);
MacManagementSpec FromMessage(const ostrad::xal::cairndb::MacManagementConfigMsg& msg);

}  // namespace Havlo::switchsec
