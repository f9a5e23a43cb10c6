/*
 * Pins down the tables that turn property and object type numbers into names. Sampled numbers must
 * give exact names, and numbers in the gaps a fixed fallback text. A sweep then counts the named
 * entries, which catches an added or lost entry that no sample covers.
 */
#include "runtime/TypeNames.h"

#include <gtest/gtest.h>

namespace Havlo {
namespace {

// TableSizes takes every other result for a real name, so if the wording changed on one side only,
// all 12001 numbers of the sweep would count as named.
const std::string kUnknownProp = "UNKNOWN (Put more into PropertyTypeToString)";
const std::string kUnknownObj = "UNKNOWN (Put more into ObjTypeToString)";

// Several unknown numbers sit right after a known one, such as 29 after 28 and 602 after 601, to
// catch a range that runs on too far.
TEST(TypeNames, PropertyTypes) {
  struct Case {
    uint32_t n;
    std::string name;
  } cases[] = {
      {0, "INVALID_PROPERTY"}, {10, "LS_VNI"}, {28, "LS_SEGMENT_PATH"}, {50, "LSP_SWITCH_ID"},
      {67, "LSP_DDHCP_CLIENT_IP_ADDR"}, {104, "TN_LABEL"}, {154, "PMS_L3SPAN_MIRROR_SESSION"},
      {201, "IPFIX_SWITCH_CONFIG_LEGACY"}, {252, "VIF_FIXED_HW_MAC"}, {304, "L2_VTEP_GROUP"},
      {407, "L3_FIB_ROUTE_SCOPE"}, {452, "IPFIX_COLLECTOR_PROFILE"}, {500, "CONTAINER_LOGICAL_SWITCH_PORT"},
      {550, "DA_VIF"}, {600, "BRIDGE_NODES"}, {601, "BFD_HA"}, {650, "LSP_EIP_BINDING"},
      {700, "HOST_SWITCH_BACKING"},
      {1, kUnknownProp}, {29, kUnknownProp}, {68, kUnknownProp}, {505, kUnknownProp}, {551, kUnknownProp},
      {602, kUnknownProp}, {701, kUnknownProp}, {4294967295u, kUnknownProp},
  };
  for (const Case& c : cases) EXPECT_EQ(PropertyTypeToString(c.n), c.name) << c.n;
}

TEST(TypeNames, ObjectTypes) {
  struct Case {
    uint32_t n;
    std::string name;
  } cases[] = {
      {0, "OBJECT_TYPE_INVALID"}, {1, "LOG_SWITCH_CONFIG"}, {6, "BRIDGE_CLUSTER_CONFIG"}, {22, "PORT_MIRROR_SESSION"},
      {32, "CONFIG_SPAN"}, {49, "FIB"}, {56, "DA_VIF"}, {110, "BARRIER"}, {179, "NSG_MEMBERSHIP_STATUS"},
      {250, "TRANSPORT_NODE_CONFIG_DELETE"}, {11111, "INTERNAL_CONTAINER"},
      {7, kUnknownObj}, {21, kUnknownObj}, {33, kUnknownObj}, {51, kUnknownObj}, {251, kUnknownObj},
      {11110, kUnknownObj}, {4294967295u, kUnknownObj},
  };
  for (const Case& c : cases) EXPECT_EQ(ObjTypeToString(c.n), c.name) << c.n;
}

TEST(TypeNames, TableSizes) {
  int props = 0, objs = 0;
  // The bound must stay above the highest named number, as a name beyond 12000 would not be
  // counted; 11111 is the highest one sampled.
  for (uint32_t n = 0; n <= 12000; ++n) {
    props += PropertyTypeToString(n) != kUnknownProp;
    objs += ObjTypeToString(n) != kUnknownObj;
  }
  EXPECT_EQ(props, 75);
  EXPECT_EQ(objs, 35);
}

}  // namespace
}  // namespace Havlo
