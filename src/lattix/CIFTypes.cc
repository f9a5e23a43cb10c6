/*
 * Turns the numeric codes and serialised ids of the CIF cache into text for log lines and span
 * tags. The functions keep no state, and a code outside the known set gives a fallback string
 * instead of a failure.
 */
#include "lattix/CIFTypes.h"

#include <cstdio>

#include "lattix/LattixLog.h"
#include "runtime/Uuid.h"

namespace xal::Lattix {

// The switch compares whole values, so a mask joining two kinds, such as 1 | 2 = 3, matches no
// case and takes the error path.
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

std::string GetUUIDFormatString(const std::string& serialisedUuid) { return Havlo::UuidBytesToString(serialisedUuid); }

// Kinds start at 1, so an entry whose type was left at 0 prints as "N/A".
std::string EntryTypeToString(uint32_t type) {
  switch (type) {
    case kEntryParentVif: return "Parent VIF";
    case kEntryChildCif: return "Child CIF";
    case kEntryLinkLsp: return "Link LSP";
    case kEntryIndependentVif: return "Independent VIF";
    default: return "N/A";
  }
}

// Zero is a real status here: a default entry prints as "NSG_NONE", not "N/A".
std::string NsgStatusToString(uint32_t status) {
  switch (status) {
    case NSG_NONE: return "NSG_NONE";
    case NSG_FALSE: return "NSG_FALSE";
    case NSG_TRUE: return "NSG_TRUE";
    default: return "N/A";
  }
}

}  // namespace xal::Lattix
