/*
 * Pins the fixed name tables, filter strings and log keys to literal values, so a changed entry
 * fails here. Name lookups are exact and case-sensitive and answer 0 for an unknown name. The
 * reverse lookup, from number to name, answers with an empty string and one logged error.
 */
#include "tables/NameTables.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

TEST(DfwBucketTable, TwoNamedBucketsAndZeroForAnyOtherName) {
  EXPECT_EQ(DfwBucketTable.size(), 2u);
  struct Case {
    const char* name;
    uint8_t bucket;
  } cases[] = {{"src1", 1}, {"dest1", 0}, {"SRC1", 0}, {"src", 0}, {"", 0}};
  // "dest1" is a real entry whose bucket is 0, so the result alone cannot tell it from an unknown
  // name.
  for (const Case& c : cases) EXPECT_EQ(DfwBucketOfName(c.name), c.bucket) << c.name;
}

TEST(NodeTypeNameMap, LookupByName) {
  struct Case {
    const char* name;
    int32_t type;
  } cases[] = {{"FIB", 11}, {"fib", 0}, {"Fib", 0}, {"", 0}, {"LOG_SWITCH_CONFIG", 1},
               {"NSG_MEMBERSHIP_STATUS", 20}, {"LOG_ROUTER_PORT_DAD_REQUEST", 21}, {"UNKNOWN", 0}};
  // Here 0 does mean not found, because the numbers in the table start at 1.
  for (const Case& c : cases) EXPECT_EQ(NodeTypeByName(c.name), c.type) << c.name;
}

TEST(NodeTypeNameMap, NumbersAndNamesUniqueAndComplete) {
  std::set<int32_t> numbers;
  for (const auto& [name, number] : NodeTypeNameMap) numbers.insert(number);
  EXPECT_EQ(NodeTypeNameMap.size(), 21u);
  // 21 different numbers with lowest 1 and highest 21 leave no gap and no duplicate.
  EXPECT_EQ(numbers.size(), 21u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 21);
  EXPECT_EQ(NodeTypeNameMap.begin()->first, "ARP_TABLE_CONFIG");
  EXPECT_EQ(NodeTypeNameMap.begin()->second, 12);
  EXPECT_EQ(NodeTypeNameMap.rbegin()->first, "VTEP_GROUP");
  EXPECT_EQ(NodeTypeNameMap.rbegin()->second, 6);
}

TEST(NodeTypeNameMap, NumberToName) {
  EXPECT_EQ(NodeTypeName(5), "DA_VIF");
  test::LogCapture cap;
  // 0 and 22 lie just outside the range 1 to 21. The log is cleared before each call so that one
  // line per call can be checked.
  for (int32_t bad : {0, 22, -3}) {
    cap.Clear();
    EXPECT_EQ(NodeTypeName(bad), "");
    ASSERT_EQ(cap.Lines().size(), 1u) << bad;
    EXPECT_TRUE(cap.Contains("level=\"error\"] Failed to get type string by node type " + std::to_string(bad) + "."));
  }
}

TEST(PortPropertyConstants, FilterSpecs) {
  EXPECT_EQ(PacketFilterSpec(true, true), "1:ostrad-sfw:failClosed;12:ostrad-si:failOpen");
  EXPECT_EQ(PacketFilterSpec(false, true), "12:ostrad-si:failOpen");
  EXPECT_EQ(PacketFilterSpec(true, false), "1:ostrad-sfw:failClosed");
  // The separator appears only between two entries, so a single filter has no stray semicolon.
  EXPECT_EQ(PacketFilterSpec(false, false), "");
}

TEST(LogFieldKey, Texts) {
  const std::string* keys[] = {&LogFieldKey::kLsId,  &LogFieldKey::kLspId,     &LogFieldKey::kLspEipId,
                               &LogFieldKey::kLrId,  &LogFieldKey::kLrpId,     &LogFieldKey::kOperation,
                               &LogFieldKey::kVif,   &LogFieldKey::kTnId,      &LogFieldKey::kTzId,
                               &LogFieldKey::kHsId,  &LogFieldKey::kVni,       &LogFieldKey::kVlan,
                               &LogFieldKey::kWorkflow, &LogFieldKey::kError, &LogFieldKey::kErrorMsg,
                               &LogFieldKey::kException};
  const char* texts[] = {"LS-ID", "LSP-ID", "LSP-EIP-ID", "LR-ID", "LRP-ID", "operation", "VIF", "TN-ID",
                         "TZ-ID", "HS-ID", "VNI", "VLAN", "workflow", "error", "error-msg", "exception"};
  // Keys and texts are paired by position, so a new key needs its text at the same index in both
  // arrays.
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(*keys[i], texts[i]);
  EXPECT_EQ(kTrueText, "1");
  EXPECT_EQ(kFalseText, "0");
}

}  // namespace
}  // namespace Havlo
