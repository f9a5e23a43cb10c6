// The unit of a container-interface change and the records of the CIF configuration cache.
//
// Contract: plain values, copied between threads under LattixGlobalLock by their users.
// Ids are the database's serialised UuidMsg for switch ports, router ports and switches, and
// plain text for VIF ids. Every update carries exactly one UpdateMsgType.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "lattix/LattixGlobalLock.h"
#include "ostrad/xal/cairndb.pb.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "runtime/AddressText.h"

namespace xal::Lattix {

// The kind of a change (one bit each).
enum UpdateMsgType : uint16_t {
  UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT = 1,
  UPDATE_MSG_TYPE_LSP_ADDR_BINDING = 2,
  UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT = 4,
  UPDATE_MSG_TYPE_LSP_SWITCH_ID = 8,
  UPDATE_MSG_TYPE_LRP_SUBNET = 16,
  UPDATE_MSG_TYPE_VIF_STATE = 32,
  UPDATE_MSG_TYPE_LATTIX_PARENT_VIF = 64,
};

// Kinds of a VIF attachment.
constexpr uint32_t kAttachmentIndependent = 1;
constexpr uint32_t kAttachmentParent = 2;
constexpr uint32_t kAttachmentChild = 3;

// Types of a VIF state: a connected VIF, or the container channel's kernel interface (pyxnic).
constexpr uint32_t kVifStateVif = 1;
constexpr uint32_t kVifStatePyxnic = 2;

enum CIFEntryType : uint32_t {
  kEntryParentVif = 1,
  kEntryChildCif = 2,
  kEntryLinkLsp = 3,
  kEntryIndependentVif = 4,
};

enum NsgStatus : uint32_t { NSG_NONE = 0, NSG_FALSE = 1, NSG_TRUE = 2 };

struct CIFUpdateInfo {
  bool isSet = false;
  std::string value;
  uint32_t type = 0;  // VIF state only
  std::string hostSwitchId;
  uint32_t ip = 0;
  uint32_t mask = 0;
  uint32_t nsgStatus = 0;  // address binding only
};

struct CIFConfigUpdateMsg {
  std::string entityId;
  std::string spanContext;
  std::map<uint16_t, CIFUpdateInfo> updates;
};

struct CIFConfigEntry {
  uint32_t type = 0;
  std::string appId;
  std::string lspId;
  std::string lrpId;
  std::string vifId;
  std::string cifId;
  std::string lsId;
  ostrad::xal::cairndb::MacAddressMsg mac;
  ostrad::xal::cairndb::IpPrefixMsg ip;
  ostrad::xal::cairndb::IpPrefixMsg gateway;
  uint32_t nsgStatus = 0;
  uint32_t vlan = 0;
  uint32_t version = 0;
  std::string lattixEnable;
  uint64_t seq = 0;  // insertion order among equal keys
};

struct VifStateEntry {
  uint32_t type = 0;
  std::string hostSwitchId;
  uint32_t ip = 0;
  uint32_t mask = 0;
  uint32_t version = 0;
};

// Receives the changes of the cache, with LattixGlobalLock held; it may query the cache again.
class CacheCIFConfigTableObserver {
 public:
  virtual void ProcessCacheUpdateMsg(std::list<CIFConfigUpdateMsg>& updates) XAL_REQUIRES(lattixMutex) = 0;
  virtual ~CacheCIFConfigTableObserver() = default;
};

// Names of the update types; any other value logs "Invalid update message type %d" and gives "INVALID".
std::string UpdateMsgTypeToString(uint32_t type);
// 16 bytes as eight groups of four hex digits; any other length gives "".
inline std::string Ipv6BytesToString(const std::string& bytes) {
  return Havlo::Ipv6Text(bytes, Havlo::Ipv6Form::kFull);
}
// Canonical UUID text of a serialised UuidMsg.
std::string GetUUIDFormatString(const std::string& serialisedUuid);
// Dotted quad of a host-order IPv4 address.
using Havlo::Ipv4Text;
// "aa:bb:cc:dd:ee:ff" of a MAC in the low 48 bits.
inline std::string MacToString(uint64_t mac) { return Havlo::MacText(mac); }
// Display names: "Parent VIF", "Child CIF", "Link LSP", "Independent VIF" ("N/A" otherwise).
std::string EntryTypeToString(uint32_t type);
// "NSG_NONE", "NSG_FALSE", "NSG_TRUE", "N/A" otherwise.
std::string NsgStatusToString(uint32_t status);

}  // namespace xal::Lattix
