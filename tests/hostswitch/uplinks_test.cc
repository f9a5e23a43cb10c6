// The uplink table: single updates, full syncs and the span updates they send.
#include <gtest/gtest.h>

#include "configapp/propconv/hostswitch/Uplinks.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using Calls = std::vector<std::pair<std::string, int>>;

class UplinksTest : public ::testing::Test {
 protected:
  UplinkTracker table_{[this](const UplinkRecord& u, uint32_t op) {
                       mirror_.emplace_back(u.clientName, op);
                       return mirrored_;
                     },
                     [this](const std::string& s, uint8_t op) { spans_.emplace_back(s, op); }};
  bool mirrored_ = true;
  Calls mirror_, spans_;
  test::LogCapture log_;
};

const UplinkRecord kA1{"p1", "swA", "pnic0", "uplink1"};
const UplinkRecord kA2{"p2", "swA", "pnic1", "uplink2"};
const UplinkRecord kB1{"p3", "swB", "pnic2", "uplink3"};

TEST_F(UplinksTest, SingleUpdates) {
  table_.Update(kA1, 1);
  EXPECT_TRUE(log_.Contains("Add uplink pnic0 (alias uplink1 port p1 switch swA)"));
  UplinkRecord changed = kA1;
  changed.alias = "other";
  log_.Clear();
  table_.Update(changed, 1);  // known: kept as it was, hooks still run
  EXPECT_FALSE(log_.Contains("Add uplink"));
  EXPECT_EQ(table_.Entries().at("pnic0"), kA1);
  table_.Update(kB1, 2);  // unknown delete
  EXPECT_FALSE(log_.Contains("Delete uplink"));
  table_.Update(kA1, 2);
  EXPECT_TRUE(log_.Contains("Delete uplink pnic0 (alias uplink1 port p1 switch swA)"));
  EXPECT_TRUE(table_.Entries().empty());
  EXPECT_EQ(mirror_, (Calls{{"pnic0", 1}, {"pnic0", 1}, {"pnic2", 2}, {"pnic0", 2}}));
  EXPECT_EQ(spans_, (Calls{{"swA", 1}, {"swA", 1}, {"swB", 2}, {"swA", 2}}));
  mirrored_ = false;
  spans_.clear();
  table_.Update(kA1, 1);
  EXPECT_TRUE(spans_.empty()) << "no session uses the uplink";
}

TEST_F(UplinksTest, FullSyncs) {
  table_.FullSync({kA1, kA2});
  EXPECT_EQ(spans_, (Calls{{"swA", 1}}));
  spans_.clear();
  mirror_.clear();
  table_.FullSync({kA2, kA1});  // equal: nothing
  EXPECT_TRUE(spans_.empty());
  EXPECT_TRUE(mirror_.empty());

  table_.FullSync({kA2, kB1});  // A1 dropped, B1 added: delete of A before add of B
  EXPECT_EQ(spans_, (Calls{{"swA", 2}, {"swB", 1}}));
  EXPECT_EQ(mirror_, (Calls{{"pnic0", 2}, {"pnic2", 1}}));
  EXPECT_TRUE(log_.Contains("Delete uplink pnic0 (alias uplink1 port p1 switch swA) during full sync"));
  EXPECT_TRUE(log_.Contains("Add uplink pnic2 (alias uplink3 port p3 switch swB) during full sync"));
  EXPECT_EQ(table_.Entries().size(), 2u);
}

TEST_F(UplinksTest, FullSyncKeepsAnUplinkWhoseFieldsChanged) {
  table_.FullSync({kA1});
  spans_.clear();
  mirror_.clear();
  UplinkRecord moved = kA1;
  moved.switchId = "swB";
  moved.portId = "p9";
  table_.FullSync({moved});
  ASSERT_EQ(table_.Entries().count("pnic0"), 1u);
  EXPECT_EQ(table_.Entries().at("pnic0"), moved);
  EXPECT_EQ(mirror_, (Calls{{"pnic0", 2}, {"pnic0", 1}}));
  EXPECT_EQ(spans_, (Calls{{"swA", 2}, {"swB", 1}}));
}

}  // namespace
}  // namespace Havlo
