#include "lattix/CIFTypes.h"

#include <cstdio>

#include "lattix/LattixLog.h"
#include "runtime/Uuid.h"

namespace xal::Lattix {

std::string UpdateMsgTypeToString(uint32_t type) {
  switch (type) {
    case UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT: return "UPDATE_MSG_TYPE_LSP_VIF_ATTACHMENT";
    case UPDATE_MSG_TYPE_LSP_ADDR_BINDING: return "UPDATE_MSG_TYPE_LSP_ADDR_BINDING";
    case UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT: return "UPDATE_MSG_TYPE_LSP_LINK_ATTACHMENT";
    case UPDATE_MSG_TYPE_LSP_SWITCH_ID: return "UPDATE_MSG_TYPE_LSP_SWITCH_ID";
    case UPDATE_MSG_TYPE_LRP_SUBNET: return "UPDATE_MSG_TYPE_LRP_SUBNET";
    case UPDATE_MSG_TYPE_VIF_STATE: return "UPDATE_MSG_TYPE_VIF_STATE";
    case UPDATE_MSG_TYPE_LATTIX_PARENT_VIF: return "UPDATE_MSG_TYPE_LATTIX_PARENT_VIF";
    default:
      LX_LOG(kLxError, "Invalid update message type %d", static_cast<int>(type));
      return "INVALID";
  }
}

std::string Ipv6BytesToString(const std::string& bytes) {
  if (bytes.size() != 16) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  char out[40];
  std::snprintf(out, sizeof out,
                "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", b[0], b[1], b[2], b[3],
                b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string GetUUIDFormatString(const std::string& serialisedUuid) { return Havlo::UuidBytesToString(serialisedUuid); }

std::string Ipv4Text(uint32_t ip) {
  char out[16];
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
  return out;
}

std::string MacToString(uint64_t mac) {
  char out[18];
  std::snprintf(out, sizeof out, "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", static_cast<unsigned char>(mac >> 40),
                static_cast<unsigned char>(mac >> 32), static_cast<unsigned char>(mac >> 24),
                static_cast<unsigned char>(mac >> 16), static_cast<unsigned char>(mac >> 8),
                static_cast<unsigned char>(mac));
  return out;
}

std::string EntryTypeToString(uint32_t type) {
  switch (type) {
    case kEntryParentVif: return "Parent VIF";
    case kEntryChildCif: return "Child CIF";
    case kEntryLinkLsp: return "Link LSP";
    case kEntryIndependentVif: return "Independent VIF";
    default: return "N/A";
  }
}

std::string NsgStatusToString(uint32_t status) {
  switch (status) {
    case NSG_NONE: return "NSG_NONE";
    case NSG_FALSE: return "NSG_FALSE";
    case NSG_TRUE: return "NSG_TRUE";
    default: return "N/A";
  }
}

}  // namespace xal::Lattix
