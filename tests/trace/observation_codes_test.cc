// The code tables: each kernel code's enumeration value and name, and what a code outside its
// table leaves behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/support/runtime/LogCapture.h"
#include "trace/pathsonde/ObservationBuilder.h"

namespace Havlo {
namespace {

using test::LogCapture;
using test::ScopedLogLevel;
namespace ps = ostrad::xal::pathsonde;

// Feeds raw codes to one shared builder and compares what lands in the protobuf messages and in
// the log. The first test walks tables of code and expected enumeration value, and reads an unset
// field through its has_ accessor. The second looks up names, then runs single calls at a chosen
// log level and compares the captured records in order. The setters take codes in network byte
// order, so the tests pass them through Raw.
const ObservationBuilder kBuilder("PathsondeApp", nullptr, nullptr);

// On a little-endian host code 1 goes in as 0x0100. GetObservationName is called without this
// helper: it takes its number in host order.
uint16_t Raw(uint16_t code) { return htons(code); }

struct Row {
  uint16_t code;
  int value;  // -1: left unset
};

TEST(ObservationCodesTest, SettersMapEveryCode) {
  // The mapping is not one to one: codes 1, 10 and 11 all give 3. Code 2560 is 0x0a00, which is 10
  // with its bytes swapped, so a setter that skipped the conversion on a little-endian host would
  // set 3 here instead of leaving the field unset.
  const std::vector<Row> components = {{0, 0},   {1, 3},   {2, 2},   {3, 4},   {4, 1},   {5, 5},  {6, 12}, {7, 14},
                                       {8, 15},  {9, 17},  {10, 3},  {11, 3},  {12, 10}, {13, 18}, {14, -1}, {2560, -1}};
  for (const Row& r : components) {
    ps::PathsondeObservationMsg m;
    kBuilder.SetObservationComponent(Raw(r.code), &m);
    // Code 0 maps to value 0, so the has_ check is what tells a field set to 0 from one left
    // unset.
    EXPECT_EQ(m.has_component() ? int(m.component()) : -1, r.value) << "component " << r.code;
  }
  const std::vector<Row> drops = {{0, 1},   {1, 3},   {2, 2},   {3, 4},   {4, 5},   {5, 28},  {6, 31},
                                  {7, 8},   {8, 32},  {9, 36},  {10, 37}, {11, 38}, {12, 39}, {13, 40},
                                  {14, 41}, {15, 42}, {16, 43}, {17, -1}};
  for (const Row& r : drops) {
    ps::PathsondeObservationLogicalDroppedMsg m;
    kBuilder.SetLogicalDropReason(Raw(r.code), &m);
    EXPECT_EQ(m.has_reason() ? int(m.reason()) : -1, r.value) << "drop reason " << r.code;
  }
  const std::vector<Row> resends = {{0, -1}, {1, 1}, {2, 2}, {3, 3}, {4, -1}};
  for (const Row& r : resends) {
    ps::PathsondeObservationLogicalForwardedMsg m;
    // The setter also returns whether it set the field. The test r.value > 0 works because mapped
    // values here start at 1 and unset is -1.
    EXPECT_EQ(kBuilder.SetLogicalResendType(Raw(r.code), &m), r.value > 0) << "resend " << r.code;
    EXPECT_EQ(m.has_resend_type() ? int(m.resend_type()) : -1, r.value) << "resend " << r.code;
  }
  const std::vector<Row> arps = {{0, -1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, -1}};
  for (const Row& r : arps) {
    ps::PathsondeObservationDeliveredMsg m;
    kBuilder.SetArpResolutionType(Raw(r.code), &m);
    EXPECT_EQ(m.has_arp_resolution_type() ? int(m.arp_resolution_type()) : -1, r.value) << "arp " << r.code;
  }
  const std::vector<Row> replications = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {7, -1}};
  for (const Row& r : replications) {
    ps::PathsondeObservationLogicalReplicationMsg m;
    kBuilder.SetReplicationType(Raw(r.code), &m);
    EXPECT_EQ(m.has_replication_type() ? int(m.replication_type()) : -1, r.value) << "replication " << r.code;
  }
  // Fail reasons are shifted by one: code 0 gives 1, code 6 gives 7, and 7 is the first code past
  // the table.
  for (uint16_t code = 0; code <= 7; ++code) {
    ps::PathsondeObservationLogicalDroppedMsg m;
    kBuilder.SetArpFailReason(Raw(code), &m);
    EXPECT_EQ(m.has_arp_fail_reason() ? int(m.arp_fail_reason()) : -1, code <= 6 ? code + 1 : -1) << code;
  }
}

TEST(ObservationCodesTest, NamesAndTheRecordsOfCodesOutsideTheTables) {
  EXPECT_EQ(kBuilder.GetComponentName(Raw(10)), "parent_logical_switch");
  EXPECT_EQ(kBuilder.GetArpResolveTypeName(Raw(0)), "unknown");
  EXPECT_EQ(kBuilder.GetLogicalResendTypeName(Raw(3)), "unknown ND (NS) query result from CP");
  EXPECT_EQ(kBuilder.GetReplicationTypeName(Raw(1)), "Tx VTEP");
  EXPECT_EQ(kBuilder.GetObservationName(7), "logical receive");
  struct Case {
    const char* name;
    int level;
    std::function<void()> call;
    std::vector<std::string> lines;  // the records, in order
  };
  // Shared by the cases below, which compare log records only, so values left by an earlier case
  // do not matter.
  ps::PathsondeObservationMsg o;
  ps::PathsondeObservationLogicalDroppedMsg d;
  ps::PathsondeObservationLogicalForwardedMsg f;
  ps::PathsondeObservationDeliveredMsg v;
  ps::PathsondeObservationLogicalReplicationMsg r;
  // The level decides what is seen: drop reason 5 has a value in the table above but no name,
  // which gives two records at debug and none at info. Resend 0 is silent even at debug, while
  // resend 4 is reported at info.
  const std::vector<Case> cases = {
      {"observation 11", kLogInfo, [] { EXPECT_EQ(kBuilder.GetObservationName(11), ""); },
       {"PathsondeApp: fail to get observation name 11"}},
      {"component 2560", kLogDebug, [&] { kBuilder.SetObservationComponent(Raw(2560), &o); },
       {"PathsondeApp: incorrect component 2560"}},
      {"component 10 at debug", kLogDebug, [&] { kBuilder.SetObservationComponent(Raw(10), &o); },
       {"PathsondeApp: set component parent_logical_switch"}},
      {"drop reason 5 at debug", kLogDebug, [&] { kBuilder.SetLogicalDropReason(Raw(5), &d); },
       {"PathsondeApp: fail to get logical drop reason name 5", "PathsondeApp: set drop reason "}},
      {"drop reason 5 at info", kLogInfo, [&] { kBuilder.SetLogicalDropReason(Raw(5), &d); }, {}},
      {"resend 0", kLogDebug, [&] { kBuilder.SetLogicalResendType(Raw(0), &f); }, {}},
      {"resend 4", kLogInfo, [&] { kBuilder.SetLogicalResendType(Raw(4), &f); },
       {"PathsondeApp: incorrect resend type 4"}},
      {"ARP resolution 0", kLogInfo, [&] { kBuilder.SetArpResolutionType(Raw(0), &v); },
       {"PathsondeApp: incorrect ARP resolution type 0"}},
      {"replication 7 at info", kLogInfo, [&] { kBuilder.SetReplicationType(Raw(7), &r); }, {}},
      {"replication 7 at debug", kLogDebug, [&] { kBuilder.SetReplicationType(Raw(7), &r); },
       {"PathsondeApp: incorrect replication type 7"}},
      {"ARP fail 6", kLogDebug, [&] { kBuilder.SetArpFailReason(Raw(6), &d); }, {}},
      {"ARP fail 7", kLogInfo, [&] { kBuilder.SetArpFailReason(Raw(7), &d); },
       {"PathsondeApp: incorrect ARP fail reason 7"}},
  };
  for (const Case& c : cases) {
    ScopedLogLevel level(c.level);
    LogCapture log;
    c.call();
    const auto lines = log.Lines();
    // Stops the test on a different count, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(lines.size(), c.lines.size()) << c.name;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Compares the end of the record, so whatever the logger puts before the text is ignored.
      EXPECT_EQ(lines[i].substr(lines[i].size() - c.lines[i].size()), c.lines[i]) << c.name;
    }
  }
}

}  // namespace
}  // namespace Havlo
