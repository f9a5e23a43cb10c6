// The object type numbers of the database outside the overlay and routing state (L2Types.h,
// L3Types.h): the switch-level configuration, the security and service objects, the channels,
// barriers and the records the agent writes back. And the property type numbers of the
// switch-level configuration: what the decoders of switches, ports, transport nodes and their
// side objects write into update records and what the config cache and its readers look up.
// Every unit names these numbers through these declarations.
//
// Contract: constants only; any thread. Names are those PropertyTypeToString and ObjTypeToString
// print (runtime/TypeNames.h); an object type ObjTypeToString has no name for (LB_*, GLOBAL_CONFIG,
// PROCESSED_BARRIER and others) carries the name the database's schema gives it.
#pragma once

#include "runtime/TypeNames.h"

namespace Havlo {

namespace ObjType {
inline constexpr ObjectType LOG_SWITCH_CONFIG = 1;
inline constexpr ObjectType LOG_SWITCH_PORT_CONFIG = 2;
inline constexpr ObjectType TRANSPORT_NODE_CONFIG = 5;
inline constexpr ObjectType BRIDGE_CLUSTER_CONFIG = 6;
inline constexpr ObjectType PORT_MIRROR_SESSION = 22;
inline constexpr ObjectType IPFIX_CONFIGURATION = 23;
inline constexpr ObjectType VIF_STATE = 24;
inline constexpr ObjectType RULE = 29;
inline constexpr ObjectType RULE_SECTION = 30;
inline constexpr ObjectType CONTAINER = 31;
inline constexpr ObjectType CONFIG_SPAN = 32;
inline constexpr ObjectType LATTIX_CHANNEL_VIF_CONFIG = 52;
inline constexpr ObjectType LATTIX_CHANNEL_GLOBAL_CONFIG = 53;
inline constexpr ObjectType DA_VIF = 56;
inline constexpr ObjectType LB_VIRTUAL_SERVER = 63;
inline constexpr ObjectType LB_APPLICATION_PROFILE = 64;
inline constexpr ObjectType LB_PERSISTENCE_PROFILE = 68;
inline constexpr ObjectType LB_POOL = 69;
inline constexpr ObjectType LB_SERVICE = 72;
inline constexpr ObjectType PROFILE = 105;
inline constexpr ObjectType CCP_SESSION = 108;
inline constexpr ObjectType SI_REDIRECTION_POLICY = 109;
inline constexpr ObjectType BARRIER = 110;
inline constexpr ObjectType PROCESSED_BARRIER = 112;
inline constexpr ObjectType RUNTIME_STATUS = 125;
inline constexpr ObjectType QM_CLUSTER_HOST_CONFIG = 128;
inline constexpr ObjectType CONTEXT_PROFILE = 129;
inline constexpr ObjectType ENTITY_GROUP_RELATION = 130;
inline constexpr ObjectType GLOBAL_CONFIG = 136;
inline constexpr ObjectType SI_SERVICE_CHAIN = 140;
inline constexpr ObjectType SI_SERVICE_PATH = 141;
inline constexpr ObjectType SI_SERVICE_VM_STATUS = 142;
inline constexpr ObjectType IDS_SIGNATURES = 174;
inline constexpr ObjectType NSG_MEMBERSHIP_STATUS = 179;
inline constexpr ObjectType SECURITY_FEATURE_TOGGLE = 195;
inline constexpr ObjectType BFD_GLOBAL_CONFIG = 214;
inline constexpr ObjectType SMARTNIC_DEMUX = 218;
inline constexpr ObjectType HOST_SWITCH_SMARTNIC_BACKING = 219;
inline constexpr ObjectType IP_REPUTATION_CONFIG = 221;
inline constexpr ObjectType TRAVANT_STATUS = 225;
inline constexpr ObjectType HAVLO_FAILOVER_ACK = 236;
inline constexpr ObjectType IDS_THRESHOLD_CONFIG = 239;
inline constexpr ObjectType LOG_SWITCH_PORT_EIP_BINDING = 241;
inline constexpr ObjectType TRANSPORT_NODE_CONFIG_DELETE = 250;
inline constexpr ObjectType LCP_L7 = 251;
inline constexpr ObjectType INTERNAL_CONTAINER = 11111;
}  // namespace ObjType

namespace Prop {
inline constexpr PropertyType INVALID_PROPERTY = 0;

inline constexpr PropertyType LS_VNI = 10;
inline constexpr PropertyType LS_REPLICATION_MODE = 11;
inline constexpr PropertyType LS_TRANSPORT_BINDING = 12;
inline constexpr PropertyType LS_VLAN = 13;
inline constexpr PropertyType LS_ADMIN_STATE_UP = 14;
inline constexpr PropertyType LS_TRANSPORT_ZONE_ID = 15;
inline constexpr PropertyType LS_ROUTING_DOMAIN_ID = 16;
inline constexpr PropertyType LS_VLAN_TRUNK = 17;
inline constexpr PropertyType LS_UPLINK_TEAMING_POLICY = 18;
inline constexpr PropertyType LS_TYPE = 19;
inline constexpr PropertyType LS_SP_SUBTYPE = 20;
inline constexpr PropertyType LS_MAC_MANAGEMENT = 21;
inline constexpr PropertyType LS_SWITCH_NAME = 22;
inline constexpr PropertyType LS_EXTRA_CONFIGS = 23;
inline constexpr PropertyType LS_TENANT_CONTEXT = 24;
inline constexpr PropertyType LS_ATTACHMENT = 25;
inline constexpr PropertyType LS_DDHCP_CONFIG = 26;
inline constexpr PropertyType LS_SUBNET_ACCESS_MODE = 27;
inline constexpr PropertyType LS_SEGMENT_PATH = 28;

inline constexpr PropertyType LSP_SWITCH_ID = 50;
inline constexpr PropertyType LSP_ATTACHMENT = 51;
inline constexpr PropertyType LSP_IP_DISCOVERY = 52;
inline constexpr PropertyType LSP_SWITCH_SECURITY = 53;
inline constexpr PropertyType LSP_QOS = 54;
inline constexpr PropertyType LSP_MIRROR_TARGETS = 55;
inline constexpr PropertyType LSP_IPFIX = 56;
inline constexpr PropertyType LSP_ADMIN_STATE_UP = 57;
inline constexpr PropertyType LSP_MAC_MANAGEMENT = 58;
inline constexpr PropertyType LSP_ADDRESS_BINDINGS = 59;
inline constexpr PropertyType LSP_EXTRA_CONFIGS = 60;
inline constexpr PropertyType LSP_IGNORE_BINDINGS = 61;
inline constexpr PropertyType LSP_IS_HVX_PYX = 62;
inline constexpr PropertyType LSP_TENANT_CONTEXT = 63;
inline constexpr PropertyType LSP_REALTIME_PROFINET = 64;
inline constexpr PropertyType LSP_REALTIME_LATENCY = 65;
inline constexpr PropertyType LSP_REALTIME_PRP = 66;
inline constexpr PropertyType LSP_DDHCP_CLIENT_IP_ADDR = 67;

inline constexpr PropertyType TN_CERTIFICATE = 100;
inline constexpr PropertyType TN_TRANSPORT_SWITCHES = 101;
inline constexpr PropertyType TN_BFD = 102;
inline constexpr PropertyType TN_TYPE = 103;
inline constexpr PropertyType TN_LABEL = 104;

inline constexpr PropertyType PMS_LOGICAL_PORT_MIRROR_SESSION = 150;
inline constexpr PropertyType PMS_UPLINK_PORT_MIRROR_SESSION = 151;
inline constexpr PropertyType PMS_RSPAN_SRC_MIRROR_SESSION = 152;
inline constexpr PropertyType PMS_RSPAN_DST_MIRROR_SESSION = 153;
inline constexpr PropertyType PMS_L3SPAN_MIRROR_SESSION = 154;

inline constexpr PropertyType IPFIX_SWITCH_GLOBAL_CONFIG = 200;
inline constexpr PropertyType IPFIX_SWITCH_CONFIG_LEGACY = 201;

inline constexpr PropertyType VIF_IP_DISCOVEREDBINDING = 250;
inline constexpr PropertyType VIF_MAC = 251;
inline constexpr PropertyType VIF_FIXED_HW_MAC = 252;

inline constexpr PropertyType IPFIX_SWITCH_PROFILE = 451;
inline constexpr PropertyType IPFIX_COLLECTOR_PROFILE = 452;

inline constexpr PropertyType CONTAINER_LOGICAL_SWITCH_PORT = 500;
inline constexpr PropertyType DA_VIF = 550;
inline constexpr PropertyType BRIDGE_NODES = 600;
inline constexpr PropertyType BFD_HA = 601;
inline constexpr PropertyType LSP_EIP_BINDING = 650;
inline constexpr PropertyType HOST_SWITCH_BACKING = 700;
}  // namespace Prop

}  // namespace Havlo
