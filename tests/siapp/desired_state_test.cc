// The desired-state caches: validation, the maps and working records, delete marks and the
// path orderings.
#include "tests/siapp/SiFixture.h"

namespace Havlo::test {
namespace {

using SiDesiredStateTest = SiAppTest;

TEST_F(SiDesiredStateTest, InvalidRecordsAreRefusedWithTheirTags) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  struct Case {
    const char* name;
    Rec rec;
    const char* tag;
  };
  // Each builder starts from a valid message and changes one thing, so the expected tag can be
  // traced to that field.
  auto policy = [](auto change) {
    db::SiRedirectionPolicyMsg m = Policy(1, 2);
    change(m);
    return Put(m);
  };
  auto chain = [](auto change) {
    db::SiServiceChainMsg m = Chain(2, 5);
    change(m);
    return Put(m);
  };
  auto path = [](auto change) {
    db::SiServicePathMsg m = Path(3, 5);
    change(m);
    return Put(m);
  };
  // The numeric cases sit just past the limits: chain 1024 follows 1023, path 16777216 follows
  // 16777215. The hop cases add 15 hops to the 2 of the default path, which makes 17 where 16 are
  // allowed.
  const Case cases[] = {
      {"policy id", policy([](auto& m) { m.clear_id(); }), "errorCode:LCP01701"},
      {"transport type", policy([](auto& m) { m.clear_transport_type(); }), "errorCode:LCP01702"},
      {"failure policy", policy([](auto& m) { m.clear_failure_policy(); }), "errorCode:LCP01703"},
      {"policy chain", policy([](auto& m) { m.clear_service_chain_id(); }), "errorCode:LCP01704"},
      {"transport 2", policy([](auto& m) { m.set_transport_type(2); }), "errorCode:LCP01709"},
      {"chain uuid", chain([](auto& m) { m.clear_id(); }), "errorCode:LCP01706"},
      {"chain id", chain([](auto& m) { m.clear_service_chain_id(); }), "errorCode:LCP01704"},
      {"chain id 1024", chain([](auto& m) { m.set_service_chain_id(1024); }), "errorCode:SIERR_BAD_SERVICE_CHAIN_ID"},
      {"selection policy", chain([](auto& m) { m.clear_path_selection_policy(); }), "errorCode:LCP01707"},
      {"path uuid", path([](auto& m) { m.clear_uuid(); }), "errorCode:LCP01708"},
      {"path id", path([](auto& m) { m.clear_service_path_id(); }), "errorCode:LCP01708"},
      {"path id 16777216", path([](auto& m) { m.set_service_path_id(16777216); }), "errorCode:SIERR_BAD_SERVICE_PATH_ID"},
      {"path chain", path([](auto& m) { m.clear_service_chain_id(); }), "errorCode:LCP01704"},
      {"path chain 1024", path([](auto& m) { m.set_service_chain_id(1024); }), "errorCode:SIERR_BAD_SERVICE_CHAIN_ID"},
      {"17 forward hops", path([](auto& m) { AddHops(m.mutable_forward_path(), 3, 15, 10); }), "errorCode:LCP01708"},
      {"17 reverse hops", path([](auto& m) { AddHops(m.mutable_reverse_path(), 3, 15, 10); }), "errorCode:LCP01708"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    Apply({c.rec});
    EXPECT_TRUE(logs_.HasTag(c.tag));
    // A refused record must leave no trace in either layer, neither in the maps of messages nor in
    // the caches of working records.
    EXPECT_TRUE(app_->SiRedirectionPolicyMap.empty() && app_->SiServiceChainMap.empty() && app_->SiServicePathMap.empty());
    EXPECT_TRUE(app_->SiPolicyCache.empty() && app_->SiChainCache.empty() && app_->SiPathCache.empty());
  }
  // Each Apply wakes the loop once, even when its only record was refused, so the count equals the
  // number of cases.
  EXPECT_EQ(app_->notifications, static_cast<int>(std::size(cases)));
}

TEST_F(SiDesiredStateTest, LimitsOfIdsAndHopsAreAccepted) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  db::SiServicePathMsg path = Path(3, 1023);
  path.set_service_path_id(16777215);
  // The default hops are cleared first, so that the 16 added ones land exactly on the limit.
  path.mutable_forward_path()->clear_hops();
  AddHops(path.mutable_forward_path(), 3, 16, 1);
  db::SiRedirectionPolicyMsg policy = Policy(1, 2);
  // A missing service plane is only logged; unlike the fields in the test above, it does not cost
  // the policy its record.
  policy.clear_service_plane();
  Apply({Put(policy), Put(Chain(2, 1023)), Put(path)});
  EXPECT_TRUE(logs_.Contains("SIApp: policy  message  does not have service plane with policy id " + SiText(1)));
  ASSERT_EQ(app_->SiPathCache.count(SiText(3)), 1u);
  const SiPathEntry& p = app_->SiPathCache.at(SiText(3));
  EXPECT_EQ(p.fwd_len, 16u);
  EXPECT_EQ(p.path_id, 16777215u);
  EXPECT_EQ(p.chain_id, 1023u);
  // The chain cache holds the chain number as text, while the path entry holds it as a number;
  // code that matches the two has to convert.
  EXPECT_EQ(app_->SiChainCache.at(SiText(2)).chain_id, "1023");
  // A policy refers to its chain by uuid, the key of SiChainCache, whereas a path refers to it by
  // number.
  EXPECT_EQ(app_->SiPolicyCache.at(SiText(1)).service_chain_id, SiText(2));
}

TEST_F(SiDesiredStateTest, AZeroMacDropsThePath) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  db::SiServicePathMsg path = Path(3, 5);
  // One zero address is enough: the second reverse hop is bad and the whole path is dropped, its
  // valid forward half included.
  path.mutable_reverse_path()->mutable_hops(1)->mutable_instance_endpoint()->set_mac(0);
  Apply({Put(path)});
  EXPECT_TRUE(logs_.Contains("SIApp: Path dropped as its having 0 reverse mac with path id  " + SiText(3)));
  EXPECT_TRUE(logs_.Contains("SIApp: Invalid SiServicePathMsg"));
  EXPECT_TRUE(app_->SiPathCache.empty());
}

TEST_F(SiDesiredStateTest, AnInvalidChainLosesOnlyItsOwnRecord) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  db::SiServiceChainMsg bad = Chain(4, 1024);
  // The bad chain stands between valid records, so the checks cover what is applied before it as
  // well as after it. The whole list still gives one notification.
  Apply({Put(Policy(1, 2)), Put(bad), Put(Chain(2, 5)), Put(Path(3, 5))});
  EXPECT_TRUE(logs_.Contains("SIApp: Invalid SiServiceChainMsg"));
  EXPECT_EQ(app_->SiPolicyCache.size(), 1u);
  EXPECT_EQ(app_->SiChainCache.count(SiText(2)), 1u);
  EXPECT_EQ(app_->SiChainCache.count(SiText(4)), 0u);
  EXPECT_EQ(app_->SiPathCache.size(), 1u);
  EXPECT_EQ(app_->notifications, 1);
}

TEST_F(SiDesiredStateTest, InvalidOperationsAndEmptyValuesAreSkipped) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  Rec invalid = Put(Chain(2, 5));
  invalid.op = 3;
  // The value is empty, so the uuid in the log line can only come from the record's object id.
  Rec empty{140, "", OPERATION_UPDATE, SiId(2).SerializeAsString()};
  Apply({invalid, empty, {55, "x"}});
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00001", "SIApp: SiRedirectionPolicyMsg invalid op 3"));
  EXPECT_TRUE(logs_.Contains("SIApp: received SiServiceChainMsg with empty propertyValue object " + SiText(2) +
                             ", op OPERATION_UPDATE, continuing"));
  EXPECT_TRUE(app_->SiServiceChainMap.empty());
  Apply({});
  EXPECT_EQ(app_->notifications, 2);  // also an empty list wakes the loop
}

// A value that does not parse is an error of its own: it must not carry the code of a
// validation rule (which would send an operator after a missing field).
TEST_F(SiDesiredStateTest, ValuesThatDoNotParseAreDroppedWithoutARuleCode) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  const std::string garbage = "\x0a\x05\x08";  // field 1 claims five bytes, one follows
  const std::string object = SiId(8).SerializeAsString();
  struct Case {
    uint32_t type;
    const char* text;
  };
  const Case cases[] = {
      {109, "SIApp: received SiRedirectionPolicyMsg that does not parse, object "},
      {140, "SIApp: received SiServiceChainMsg that does not parse, object "},
      {141, "SIApp: Received SiServicePathMsg that does not parse, object "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    logs_.Clear();
    // The broken value comes first, so it would stop the valid records if the loop ended on it.
    // The later rounds put the same three again, which adds no second entry, and the sizes stay at
    // 1.
    Apply({{c.type, garbage, OPERATION_UPDATE, object}, Put(Policy(1, 2)), Put(Chain(2, 5)), Put(Path(3, 5))});
    const std::string text = c.text + SiText(8) + ", op OPERATION_UPDATE, continuing";
    // Exactly one line, so the failure is not reported a second time further down.
    EXPECT_EQ(logs_.Count(text), 1u);
    for (const std::string& line : logs_.Lines())
      if (line.find(text) != std::string::npos) {
        EXPECT_EQ(line.find("errorCode="), std::string::npos) << line;
      }
    // The records after it are applied; the dropped one is nowhere.
    EXPECT_EQ(app_->SiPolicyCache.size(), 1u);
    EXPECT_EQ(app_->SiChainCache.size(), 1u);
    EXPECT_EQ(app_->SiPathCache.size(), 1u);
    EXPECT_EQ(app_->SiRedirectionPolicyMap.count(SiText(8)) + app_->SiServiceChainMap.count(SiText(8)), 0u);
  }
}

TEST_F(SiDesiredStateTest, PoliciesAndChainsAreNotUpdatedInPlace) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  Apply({Put(Policy(1, 2, 1)), Put(Chain(2, 5))});
  // The same uuids with other contents: failure policy 2 for 1, chain number 6 for 5. Both are
  // refused, and the old values must survive.
  Apply({Put(Policy(1, 2, 2)), Put(Chain(2, 6))});
  EXPECT_TRUE(logs_.Contains("SIApp: SiRedirectionPolicyMsg with uuid " + SiText(1) + " already found, updates not allowed"));
  EXPECT_EQ(app_->SiPolicyCache.at(SiText(1)).failure_policy, 1);
  EXPECT_EQ(app_->SiChainCache.at(SiText(2)).chain_id, "5");
  Apply({Del(Policy(7, 2))});
  EXPECT_TRUE(logs_.Contains("SIApp: SiRedirectionPolicyMsg with uuid " + SiText(7) + " not found, cannot delete"));
}

TEST_F(SiDesiredStateTest, ADeleteThenAddReplacesAMarkedPolicyAndChain) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  Apply({Put(Policy(1, 2, 1)), Put(Chain(2, 5))});
  // Set by hand in place of a pass that has sent the entry to the kernel, to show below that a
  // replaced policy starts with the flag cleared.
  app_->SiPolicyCache.at(SiText(1)).fp_chain_entry_sent = true;
  Apply({Del(Policy(1, 2)), Del(Chain(2, 5))});
  // A delete only marks the working record. It stays in the cache, so that a later pass still
  // knows what to remove from the kernel.
  EXPECT_TRUE(app_->SiPolicyCache.at(SiText(1)).del_entry);
  EXPECT_TRUE(app_->SiChainCache.at(SiText(2)).del_entry);
  // The mark is what lets the new contents in: the same put on an unmarked record is refused as an
  // update.
  Apply({Put(Policy(1, 2, 2)), Put(Chain(2, 6))});
  const SiPolicyEntry& p = app_->SiPolicyCache.at(SiText(1));
  EXPECT_FALSE(p.del_entry);
  EXPECT_FALSE(p.fp_chain_entry_sent);
  EXPECT_EQ(p.failure_policy, 2);
  EXPECT_FALSE(app_->SiChainCache.at(SiText(2)).del_entry);
  EXPECT_EQ(app_->SiChainCache.at(SiText(2)).chain_id, "6");
}

TEST_F(SiDesiredStateTest, PathRefreshDeleteAndReAdd) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  Apply({Put(Path(3, 5))});
  // The reference is used across all the Apply calls below, so the test also relies on a path
  // being updated in its existing cache entry rather than replaced.
  SiPathEntry& p = app_->SiPathCache.at(SiText(3));
  EXPECT_TRUE(p.is_updated);
  // Puts the entry into the state after a pass: nothing waiting, the path selected, and slot 4
  // assigned to it.
  p.is_updated = false;
  p.is_selected = true;
  p.slot_picked[4] = 1;
  p.num_slot_picked = 1;
  PathShape longer;
  longer.fwdHops = 3;
  Apply({Put(Path(3, 5, longer))});
  EXPECT_TRUE(logs_.Contains("SIApp: SiServicePathMsg with UUID " + SiText(3) + " already found, will be updated"));
  EXPECT_EQ(p.fwd_len, 3u);
  // An update asks for new programming but keeps the selection and the slots, so the path does not
  // lose its place when only its hops change.
  EXPECT_TRUE(p.is_updated);
  EXPECT_TRUE(p.is_selected);
  EXPECT_EQ(p.slot_picked[4], 1);
  // A delete outranks the waiting update; an add after it programs the path afresh.
  Apply({Del(Path(3, 5))});
  EXPECT_TRUE(p.del_entry);
  EXPECT_FALSE(p.is_updated);
  Apply({Put(Path(3, 5))});
  // Unlike a policy or chain, a path put again after a delete keeps its delete mark and gains the
  // update mark, so a pass sees both the removal and the new contents.
  EXPECT_TRUE(p.del_entry);
  EXPECT_TRUE(p.is_updated);
}

TEST_F(SiDesiredStateTest, HopsFlagsAndLocalCounts) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  db::SiServicePathMsg m = Path(3, 5, PathShape{3, 0});
  // Hops 0 and 2 get the local interface and hop 1 does not, hence the host_local_count of 2
  // below.
  m.mutable_forward_path()->mutable_hops(0)->mutable_instance_endpoint()->set_vif_id("vif-local");
  m.mutable_forward_path()->mutable_hops(2)->mutable_instance_endpoint()->set_vif_id("vif-local");
  m.mutable_forward_path()->mutable_hops(1)->set_action(1);
  Apply({Put(m)});
  const SiPathEntry& p = app_->SiPathCache.at(SiText(3));
  EXPECT_EQ(p.fwd_len, 3u);
  EXPECT_EQ(p.rev_len, 0u);
  EXPECT_EQ(p.fwd.host_local_count, 2u);
  // Each half has an identifier of its own: 103 here, while the service path number is 3.
  EXPECT_EQ(p.fwd.path_id, 103);
  // Hop 1 was given action 1 in the message and is expected to hold svm_action 0; hop 0, left at
  // the fixture's default, holds 1. The value is therefore not simply copied across.
  EXPECT_EQ(p.fwd.hops[0].svm_action, 1);
  EXPECT_EQ(p.fwd.hops[1].svm_action, 0);
  EXPECT_EQ(p.fwd.hops[1].svm_mode, 1);
  EXPECT_EQ(p.fwd.hops[2].mac, 0x020000000303ull);
  // Both hop lists empty: no hop, the halves' identifiers stay.
  Apply({Put(Path(3, 5, PathShape{0, 0}))});
  EXPECT_EQ(p.fwd_len, 0u);
  EXPECT_EQ(p.fwd.path_id, 103);
  EXPECT_TRUE(logs_.Contains("SIApp: setSiPathCache receive empty hop path"));
}

TEST_F(SiDesiredStateTest, APathDeletedByItsNumberAloneIsFound) {
  const GlobalLockGuard lock(*GlobalRecursiveMutex());  // the maps, as the app reads them
  Apply({Put(Path(3, 5)), Put(Path(4, 5))});
  // The key has no uuid although the cache is keyed by uuid, so the delete has to find the path
  // through its number.
  db::SiServicePathMsg key;
  key.set_service_path_id(4);
  Apply({Del(key)});
  EXPECT_TRUE(app_->SiPathCache.at(SiText(4)).del_entry);
  EXPECT_FALSE(app_->SiPathCache.at(SiText(3)).del_entry);
  // The message leaves its map at once, while the working record above remains, marked for
  // deletion.
  EXPECT_EQ(app_->SiServicePathMap.count(SiText(4)), 0u);
  // No path has number 9, so there is no uuid to find; the delete is logged and changes nothing.
  key.set_service_path_id(9);
  Apply({Del(key)});
  EXPECT_TRUE(logs_.Contains("SIApp: SiServicePathMsg with UUID 00000000-0000-0000-0000-000000000000 not found, cannot delete"));
}

TEST_F(SiDesiredStateTest, Orderings) {
  // The two halves are mirrored, so a comparison that read the wrong half would give a different
  // answer. A first hop with address 0 stands for an empty forward half.
  auto path = [](uint32_t local, uint32_t cross, int32_t id, bool emptyFwd = false) {
    SiPathEntry p;
    p.fwd.host_local_count = local;
    p.fwd.host_cross_count = cross;
    p.fwd.path_id = id;
    p.fwd.hops[0].mac = emptyFwd ? 0 : 1;
    p.rev.host_local_count = cross;  // the reverse half orders the other way round
    p.rev.host_cross_count = local;
    p.rev.path_id = -id;
    p.rev.hops[0].mac = 1;
    return p;
  };
  struct Case {
    const char* name;
    SiPathEntry a, b;
    bool localFirst, fewestCrossings;
  };
  // The first case separates the orderings: 3 local hops beat 2, but 5 crossings lose to 1. Ties
  // fall through to the next criterion, with the higher path id last, and equal paths give false
  // both ways, as a sort requires. In the last case the reverse halves count: local 1 against 1,
  // then 2 crossings against 3, so a comes first.
  const Case cases[] = {
      {"more local", path(3, 5, 1), path(2, 1, 1), true, false},
      {"fewer crossings", path(2, 1, 1), path(2, 2, 1), true, true},
      {"higher path id", path(2, 1, 7), path(2, 1, 5), true, true},
      {"equal", path(2, 1, 5), path(2, 1, 5), false, false},
      {"empty forward: reverse compared", path(2, 1, 5, true), path(3, 1, 5), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SIAppImpl::comparePathsLocalFirst(c.a, c.b), c.localFirst);
    EXPECT_EQ(SIAppImpl::comparePathsFewestCrossings(c.a, c.b), c.fewestCrossings);
  }
  // The path with fewer picked slots sorts first, 1 before 3, and swapping the arguments must turn
  // the answer round.
  SiPathEntry fewer, more;
  fewer.num_slot_picked = 1;
  more.num_slot_picked = 3;
  EXPECT_TRUE(SIAppImpl::comparePathsSlotsPicked(fewer, more));
  EXPECT_FALSE(SIAppImpl::comparePathsSlotsPicked(more, fewer));
}

}  // namespace
}  // namespace Havlo::test
