// Name tables shared by all units: span-tag keys, the firewall's bucket names, the SmartNIC
// demultiplexer's node types,
// the boolean value texts and the port property constants.
//
// Contract: immutable constants, complete before main and never written afterwards, so any
// thread reads them without a lock. Nothing here reads another unit's objects while it is built.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Havlo {

// Keys with which components tag the current workflow-tracing span.
namespace LogFieldKey {
inline const std::string kLsId = "LS-ID";
inline const std::string kLspId = "LSP-ID";
inline const std::string kLspEipId = "LSP-EIP-ID";
inline const std::string kLrId = "LR-ID";
inline const std::string kLrpId = "LRP-ID";
inline const std::string kOperation = "operation";
inline const std::string kVif = "VIF";
inline const std::string kTnId = "TN-ID";
inline const std::string kTzId = "TZ-ID";
inline const std::string kHsId = "HS-ID";
inline const std::string kVni = "VNI";
inline const std::string kVlan = "VLAN";
inline const std::string kWorkflow = "workflow";
inline const std::string kError = "error";
inline const std::string kErrorMsg = "error-msg";
inline const std::string kException = "exception";
}  // namespace LogFieldKey

// Bucket numbers of the firewall's bucket names (rule assembly); a name not listed is bucket 0.
inline const std::map<std::string, uint8_t> DfwBucketTable = {{"dest1", 0}, {"src1", 1}};
uint8_t DfwBucketOfName(const std::string& name);

// Node types of the SmartNIC demultiplexer (not the database's object type numbers), in
// byte-wise order of their names.
inline const std::map<std::string, int32_t> NodeTypeNameMap = {
    {"LOG_SWITCH_CONFIG", 1},
    {"LOG_SWITCH_PORT_CONFIG", 2},
    {"TRANSPORT_NODE_CONFIG", 3},
    {"HOST_SWITCH", 4},
    {"DA_VIF", 5},
    {"VTEP_GROUP", 6},
    {"LOG_SWITCH_FIB", 7},
    {"ROUTING_DOMAIN_FIB", 8},
    {"LOG_ROUTER_CONFIG", 9},
    {"LOG_ROUTER_PORT_CONFIG", 10},
    {"FIB", 11},
    {"ARP_TABLE_CONFIG", 12},
    {"MULTICAST_STATIC_ROUTE", 13},
    {"MULTICAST_CONFIG", 14},
    {"LOG_ROUTER_PORT_FIB_DAD_STATE", 15},
    {"PREFIX_LIST", 16},
    {"DAD_PROFILE_CONFIG", 17},
    {"NDRA_PROFILE_CONFIG", 18},
    {"ENTITY_GROUP_RELATION", 19},
    {"NSG_MEMBERSHIP_STATUS", 20},
    {"LOG_ROUTER_PORT_DAD_REQUEST", 21},
};

// The node type of a name (exact, case-sensitive), or 0 when there is none.
int32_t NodeTypeByName(const std::string& name);
// The name of a node type; "" and an error record "Failed to get type string by node type %1."
// when there is none.
std::string NodeTypeName(int32_t type);

// Texts of true and false in the values of updates.
inline const std::string kTrueText = "1";
inline const std::string kFalseText = "0";

namespace PortPropertyConstants {
inline const std::string kReplicationModeAddr = "0.0.0.1";     // every replication mode but 1
inline const std::string kReplicationModeOneAddr = "0.0.0.2";  // replication mode 1
inline const std::string kDfwFilterSpec = "1:ostrad-sfw:failClosed";
inline const std::string kSiFilterSpec = "12:ostrad-si:failOpen";
inline const std::string kMirrorSessionsKey = "com.ostrad.vswitch.port.mirrorSessions";
inline const std::string kVlanKey = "com.ostrad.vswitch.port.vlan";
}  // namespace PortPropertyConstants

// A port's packet-filter property: the firewall and service-insertion specifications present,
// in that order, joined by ";".
std::string PacketFilterSpec(bool firewall, bool serviceInsertion);

}  // namespace Havlo
