// The SmartNIC backing table: adds, updates, collisions, the full-sync reconciliation, look-ups
// and the CLI dump.
#include <gtest/gtest.h>

#include "smartnic/SNTable.h"
#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// A card id of 0 leaves the field unset. The optional current value can tell "not given" from a
// given 0.
db::HostSwitchSmartnicBackingMsg Backing(const std::string& hs, uint32_t vdb, uint64_t active, uint64_t standby,
                                         std::optional<uint64_t> current = {}) {
  db::HostSwitchSmartnicBackingMsg b;
  b.set_host_switch_id(hs);
  b.set_vdb_id(vdb);
  if (active) b.mutable_active_smartnic_id()->set_lo(active);
  if (standby) b.mutable_standby_smartnic_id()->set_lo(standby);
  if (current) b.mutable_current_active_smartnic_id()->set_lo(*current);
  return b;
}

// Gathers the return value and the four outputs of UpdateBackingTable, so one comparison checks
// them together.
struct Outcome {
  bool placed;
  uint32_t newVdb;
  uint32_t oldVdb;
  std::string hostSwitch;
  bool changed;
  bool operator==(const Outcome&) const = default;
};

Outcome Apply(SNTable& t, const db::HostSwitchSmartnicBackingMsg& b) {
  // 99 appears in no expected outcome, so a vdb the call failed to set would show up, in refusals
  // too.
  Outcome o{false, 99, 99, "", false};
  o.placed = t.UpdateBackingTable(b, o.newVdb, o.oldVdb, o.hostSwitch, o.changed);
  return o;
}

std::vector<std::string> Dump(SNTable& t) {
  std::list<HostSwitchMappingRow> rows;
  t.GetHostSwitchMappingTable(rows);
  std::vector<std::string> out;
  for (const auto& r : rows) {
    // A printed id has 36 characters; from position 24 on come the last 12 hex digits, so card
    // 0xa1 shows as 0000000000a1.
    out.push_back(r.hostSwitch + " " + r.active.substr(24) + " " + r.standby.substr(24) + " " +
                  r.currentActive.substr(24) + " " + r.vdb + " " + r.version);
  }
  return out;
}

TEST(SNTable, UpdatesOfOneBacking) {
  struct Case {
    const char* name;
    db::HostSwitchSmartnicBackingMsg second;
    Outcome outcome;
    const char* logLine;  // expected, or nullptr
    const char* row;
  };
  // The changed flag is true only for the new current active card. A new configured active or
  // standby card is logged but doesn't set it, and a move shows in the two vdbs alone.
  const Case cases[] = {
      {"same vdb and cards", Backing("hs-a", 5, 0xa1, 0xb1), {true, 5, 5, "hs-a", false}, nullptr,
       "hs-a 0000000000a1 0000000000b1 000000000000 5 1"},
      {"current active changes", Backing("hs-a", 5, 0xa1, 0xb1, 0xb1), {true, 5, 5, "hs-a", true}, nullptr,
       "hs-a 0000000000a1 0000000000b1 0000000000b1 5 1"},
      {"active changes", Backing("hs-a", 5, 0xa2, 0xb1), {true, 5, 5, "hs-a", false},
       "smartnicTable: The active dpu config is changed from 00000000-0000-0000-0000-0000000000a1 to "
       "00000000-0000-0000-0000-0000000000a2.",
       "hs-a 0000000000a2 0000000000b1 000000000000 5 1"},
      {"standby changes", Backing("hs-a", 5, 0xa1, 0xb2), {true, 5, 5, "hs-a", false},
       "smartnicTable: The standby dpu config is changed from", "hs-a 0000000000a1 0000000000b2 000000000000 5 1"},
      {"moves to vdb 6", Backing("hs-a", 6, 0xa1, 0xb1), {true, 6, 5, "hs-a", false}, nullptr,
       "hs-a 0000000000a1 0000000000b1 000000000000 6 1"},
  };
  for (const Case& c : cases) {
    SNTable t;
    Apply(t, Backing("hs-a", 5, 0xa1, 0xb1));
    // The first entry is stored with version 0. After this step the version is 1, and each
    // expected row ends in 1 because an update stamps the entry anew.
    t.UpdateFullSyncVersion();
    // Started after the first insert, so the log checks concern the second update alone.
    LogCapture logs;
    EXPECT_EQ(Apply(t, c.second), c.outcome) << c.name;
    EXPECT_TRUE(logs.Contains("smartnicTable: Update backing table with hostSwitchId hs-a")) << c.name;
    if (c.logLine != nullptr) {
      EXPECT_TRUE(logs.Contains(c.logLine)) << c.name;
    } else {
      EXPECT_FALSE(logs.Contains("dpu config is changed")) << c.name;
    }
    EXPECT_EQ(Dump(t), (std::vector<std::string>{c.row})) << c.name;
  }
}

TEST(SNTable, AVdbOfAnotherHostSwitchIsAnErrorAndNotTaken) {
  {
    SNTable t;
    Apply(t, Backing("hs-b", 7, 0xa1, 0xb1));
    LogCapture logs;
    // The new vdb is reported even on refusal; the old one is 0 because hs-a had no entry before.
    EXPECT_EQ(Apply(t, Backing("hs-a", 7, 0xa2, 0xb2)), (Outcome{false, 7, 0, "hs-a", false}));
    EXPECT_TRUE(logs.Contains("smartnicTable: Vdb id 7 of host switch hs-a already backs another host switch"));
    std::string hs;
    ASSERT_TRUE(t.GetHostSwitchIdByVdbId(7, hs));
    EXPECT_EQ(hs, "hs-b");
  }
  {
    // Moving A onto B's vdb removes A and keeps B.
    SNTable t;
    Apply(t, Backing("hs-a", 5, 0xa1, 0xb1));
    Apply(t, Backing("hs-b", 7, 0xa2, 0xb2));
    // The old vdb 5 is handed back although the update fails, so that a caller can close it. The
    // changed flag stays false despite the new current active card.
    EXPECT_EQ(Apply(t, Backing("hs-a", 7, 0xa1, 0xb1, 0xb1)), (Outcome{false, 7, 5, "hs-a", false}));
    uint32_t vdb = 0;
    EXPECT_FALSE(t.GetVdbIdByHostSwitchId("hs-a", vdb));
    ASSERT_TRUE(t.GetVdbIdByHostSwitchId("hs-b", vdb));
    EXPECT_EQ(vdb, 7u);
  }
}

TEST(SNTable, FullSyncRemovesWhatItDidNotRefresh) {
  SNTable t;
  Apply(t, Backing("hs-c", 4, 1, 2));  // version 0, written before the first full sync
  Apply(t, Backing("hs-a", 5, 1, 2));
  Apply(t, Backing("hs-b", 6, 1, 2));
  t.UpdateFullSyncVersion();  // 1
  // Just hs-b gets version 1; hs-c and hs-a keep 0 and are stale.
  Apply(t, Backing("hs-b", 6, 1, 2));
  // hs-a is entered with 9 while the table holds 5, to show that the removal adds missing ids but
  // doesn't overwrite existing ones.
  std::map<std::string, uint32_t> deleted{{"hs-a", 9}};
  LogCapture logs;
  t.DeleteOldVersionEntries(deleted);
  EXPECT_EQ(deleted, (std::map<std::string, uint32_t>{{"hs-a", 9}, {"hs-c", 4}}));  // a present id keeps its value
  EXPECT_TRUE(logs.Contains("smartnicTable: Delete backing entry with host switch hs-c, fullsync version 0,"));
  std::set<uint32_t> vdbs;
  t.GetAllVdbIds(vdbs);
  EXPECT_EQ(vdbs, (std::set<uint32_t>{6}));
}

TEST(SNTable, LookUpsAndTheirMisses) {
  SNTable t;
  Apply(t, Backing("hs-a", 5, 0xa1, 0xb1, 0xb1));
  Apply(t, Backing("hs-zero", 0, 0xa1, 0xb1));
  Apply(t, Backing("hs-host", 1, 0xa1, 0xb1));
  Apply(t, Backing("hs-wide", 70000, 0xa1, 0xb1));
  std::set<uint32_t> vdbs;
  t.GetAllVdbIds(vdbs);
  // The vdbs 0, 1 and 70000 are stored in the table but are no card vdbs, so they are left out.
  EXPECT_EQ(vdbs, (std::set<uint32_t>{5}));  // only card vdbs

  LogCapture logs;
  uint32_t vdb = 42;
  EXPECT_FALSE(t.GetVdbIdByHostSwitchId("hs-x", vdb));
  // A miss leaves the output untouched; callers can't rely on it being reset.
  EXPECT_EQ(vdb, 42u);
  EXPECT_TRUE(logs.Contains("smartnicTable: Failed to find node with hostSwitchId hs-x"));
  std::string hs = "kept";
  EXPECT_FALSE(t.GetHostSwitchIdByVdbId(9, hs));
  EXPECT_EQ(hs, "kept");
  SmartNicIdsSet cards;
  EXPECT_FALSE(t.GetSmartNicsByVdbId(9, cards));
  // Two, because both look-ups by vdb, for the host switch and for the cards, log the same line.
  EXPECT_EQ(logs.Count("smartnicTable: Failed to find node with vdbId 9"), 2u);

  ASSERT_TRUE(t.GetSmartNicsByVdbId(5, cards));
  cards.insert(SmartNicIds{Key(0xa1), Key(0xb1), Key(0xa1)});  // equal: active and standby match
  // The set already holds an equal element with the older current card 0xa1. A plain insert would
  // leave that one in place, so the look-up has to replace it.
  ASSERT_TRUE(t.GetSmartNicsByVdbId(5, cards));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards.begin()->currentActiveSn, Key(0xb1));

  uint32_t gone = 0;
  logs.Clear();
  t.DeleteHostSwitch("hs-x", gone);
  EXPECT_EQ(gone, 0u);
  EXPECT_TRUE(logs.Contains("smartnicTable: Failed to find host switch id hs-x in deleting, do nothing"));
  t.DeleteHostSwitch("hs-a", gone);
  // The delete hands back the vdb the entry had; after the miss above it was still 0.
  EXPECT_EQ(gone, 5u);
}

TEST(SNTable, DumpOfAnEmptyTableAndOfAnEntryWithoutCards) {
  SNTable t;
  LogCapture logs;
  // Lowers the threshold so that the debug line about the table size is logged at all.
  ScopedLogLevel debug(kLogDebug);
  EXPECT_TRUE(Dump(t).empty());
  EXPECT_TRUE(logs.Contains("smartnicTable: Got hostswitch mapping table size 0, backingTable_ size 0"));
  Apply(t, Backing("hs-a", 5, 0, 0));
  // The entry is listed although it names no card, with zeros in place of the ids, and with
  // version 0 because no full sync has begun.
  EXPECT_EQ(Dump(t), (std::vector<std::string>{"hs-a 000000000000 000000000000 000000000000 5 0"}));
}

}  // namespace
}  // namespace Havlo::test
