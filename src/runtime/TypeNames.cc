/*
 * Turns the numbers of property types and object types into their names. Two constant tables hold
 * the pairs, and both public functions search their own table through Find and copy the name into
 * a string. A number without an entry gives a fixed text starting with UNKNOWN, the same for every
 * such number, so an unlisted type is not an error. Nothing here changes at run time, so no lock
 * is needed.
 */
#include "runtime/TypeNames.h"

#include <algorithm>
#include <iterator>

namespace Havlo {

namespace {

// The names are string literals, which live as long as the process, so Find can hand out the bare
// pointer.
struct Entry {
  uint32_t number;
  const char* name;
};

// Sorted by number.
constexpr Entry kPropertyTypes[] = {
      {0, "INVALID_PROPERTY"},
      {10, "LS_VNI"},
      {11, "LS_REPLICATION_MODE"},
      {12, "LS_TRANSPORT_BINDING"},
      {13, "LS_VLAN"},
      {14, "LS_ADMIN_STATE_UP"},
      {15, "LS_TRANSPORT_ZONE_ID"},
      {16, "LS_ROUTING_DOMAIN_ID"},
      {17, "LS_VLAN_TRUNK"},
      {18, "LS_UPLINK_TEAMING_POLICY"},
      {19, "LS_TYPE"},
      {20, "LS_SP_SUBTYPE"},
      {21, "LS_MAC_MANAGEMENT"},
      {22, "LS_SWITCH_NAME"},
      {23, "LS_EXTRA_CONFIGS"},
      {24, "LS_TENANT_CONTEXT"},
      {25, "LS_ATTACHMENT"},
      {26, "LS_DDHCP_CONFIG"},
      {27, "LS_SUBNET_ACCESS_MODE"},
      {28, "LS_SEGMENT_PATH"},
      {50, "LSP_SWITCH_ID"},
      {51, "LSP_ATTACHMENT"},
      {52, "LSP_IP_DISCOVERY"},
      {53, "LSP_SWITCH_SECURITY"},
      {54, "LSP_QOS"},
      {55, "LSP_MIRROR_TARGETS"},
      {56, "LSP_IPFIX"},
      {57, "LSP_ADMIN_STATE_UP"},
      {58, "LSP_MAC_MANAGEMENT"},
      {59, "LSP_ADDRESS_BINDINGS"},
      {60, "LSP_EXTRA_CONFIGS"},
      {61, "LSP_IGNORE_BINDINGS"},
      {62, "LSP_IS_HVX_PYX"},
      {63, "LSP_TENANT_CONTEXT"},
      {64, "LSP_REALTIME_PROFINET"},
      {65, "LSP_REALTIME_LATENCY"},
      {66, "LSP_REALTIME_PRP"},
      {67, "LSP_DDHCP_CLIENT_IP_ADDR"},
      {100, "TN_CERTIFICATE"},
      {101, "TN_TRANSPORT_SWITCHES"},
      {102, "TN_BFD"},
      {103, "TN_TYPE"},
      {104, "TN_LABEL"},
      {150, "PMS_LOGICAL_PORT_MIRROR_SESSION"},
      {151, "PMS_UPLINK_PORT_MIRROR_SESSION"},
      {152, "PMS_RSPAN_SRC_MIRROR_SESSION"},
      {153, "PMS_RSPAN_DST_MIRROR_SESSION"},
      {154, "PMS_L3SPAN_MIRROR_SESSION"},
      {200, "IPFIX_SWITCH_GLOBAL_CONFIG"},
      {201, "IPFIX_SWITCH_CONFIG_LEGACY"},
      {250, "VIF_IP_DISCOVEREDBINDING"},
      {251, "VIF_MAC"},
      {252, "VIF_FIXED_HW_MAC"},
      {300, "L2_VM_IP"},
      {301, "L2_VM_MAC"},
      {302, "L2_VTEP"},
      {303, "L2_VTEP_GROUP_LABEL"},
      {304, "L2_VTEP_GROUP"},
      {400, "L3_FIB_ROUTER_ID"},
      {401, "L3_FIB_IP_PREFIX"},
      {402, "L3_FIB_NEXT_HOP"},
      {403, "L3_ARP_ROUTER_PORT_ID"},
      {404, "L3_ARP_ENTRY"},
      {405, "L3_DAD_STATUS"},
      {406, "L3_DAD_REQ"},
      {407, "L3_FIB_ROUTE_SCOPE"},
      {450, "PROFILE_TYPE"},
      {451, "IPFIX_SWITCH_PROFILE"},
      {452, "IPFIX_COLLECTOR_PROFILE"},
      {500, "CONTAINER_LOGICAL_SWITCH_PORT"},
      {550, "DA_VIF"},
      {600, "BRIDGE_NODES"},
      {601, "BFD_HA"},
      {650, "LSP_EIP_BINDING"},
      {700, "HOST_SWITCH_BACKING"},
};

// Ascending order is needed here too: an entry out of place can make the search miss it or its
// neighbours. Gaps do no harm, such as the one from 6 to 22. The numbering is separate from that
// of the property types: 250 is TRANSPORT_NODE_CONFIG_DELETE here and VIF_IP_DISCOVEREDBINDING
// there.
constexpr Entry kObjectTypes[] = {
      {0, "OBJECT_TYPE_INVALID"},
      {1, "LOG_SWITCH_CONFIG"},
      {2, "LOG_SWITCH_PORT_CONFIG"},
      {3, "LOG_ROUTER_CONFIG"},
      {4, "LOG_ROUTER_PORT_CONFIG"},
      {5, "TRANSPORT_NODE_CONFIG"},
      {6, "BRIDGE_CLUSTER_CONFIG"},
      {22, "PORT_MIRROR_SESSION"},
      {23, "IPFIX_CONFIGURATION"},
      {24, "VIF_STATE"},
      {25, "LOG_SWITCH_STATE"},
      {26, "ROUTING_DOMAIN_VTEP"},
      {27, "LOG_SWITCH_FIB"},
      {28, "ROUTING_DOMAIN_FIB"},
      {29, "RULE"},
      {30, "RULE_SECTION"},
      {31, "CONTAINER"},
      {32, "CONFIG_SPAN"},
      {49, "FIB"},
      {52, "LATTIX_CHANNEL_VIF_CONFIG"},
      {53, "LATTIX_CHANNEL_GLOBAL_CONFIG"},
      {56, "DA_VIF"},
      {82, "ARP_TABLE_CONFIG"},
      {105, "PROFILE"},
      {108, "CCP_SESSION"},
      {109, "SI_REDIRECTION_POLICY"},
      {110, "BARRIER"},
      {129, "CONTEXT_PROFILE"},
      {140, "SI_SERVICE_CHAIN"},
      {141, "SI_SERVICE_PATH"},
      {179, "NSG_MEMBERSHIP_STATUS"},
      {219, "HOST_SWITCH_SMARTNIC_BACKING"},
      {241, "LOG_SWITCH_PORT_EIP_BINDING"},
      {250, "TRANSPORT_NODE_CONFIG_DELETE"},
      {11111, "INTERNAL_CONTAINER"},
};

// N is deduced from the table, so adding an entry needs no size kept in step.
template <size_t N>
const char* Find(const Entry (&table)[N], uint32_t number) {
  // Finds the first entry whose number is not below the one asked for. For object type 7 that is
  // the entry for 22, so the equality test below is what tells a hit from a gap.
  const Entry* it = std::lower_bound(std::begin(table), std::end(table), number,
                                     [](const Entry& e, uint32_t n) { return e.number < n; });
  // The end test must come first: a number above the last entry, such as 11112 among the object
  // types, leaves nothing to dereference.
  return it != std::end(table) && it->number == number ? it->name : nullptr;
}

}  // namespace

std::string PropertyTypeToString(PropertyType type) {
  // Find gives null for an unlisted number, and a std::string must not be built from null, hence
  // the fallback text.
  const char* name = Find(kPropertyTypes, type);
  return name ? name : "UNKNOWN (Put more into PropertyTypeToString)";
}

std::string ObjTypeToString(ObjectType type) {
  const char* name = Find(kObjectTypes, type);
  return name ? name : "UNKNOWN (Put more into ObjTypeToString)";
}

}  // namespace Havlo
