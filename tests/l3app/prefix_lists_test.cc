// Prefix lists are sent while router ports refer to them: counted per (prefix list, next hop)
// pair, sent when a count leaves zero and again when a referenced list changes.
#include <gtest/gtest.h>

#include "tests/support/l3app/L3AppFixture.h"

namespace Havlo::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kListP = "c0000000-0000-4000-8000-000000000001";
const std::string kListQ = "c0000000-0000-4000-8000-000000000002";
const std::string kMissingNdra = "d0000000-0000-4000-8000-0000000000ff";

l3db::PrefixListMsg List(const std::string& id, uint32_t index, size_t entries, uint32_t action = 1) {
  l3db::PrefixListMsg l;
  *l.mutable_id() = Id(id);
  l.set_index(index);
  for (size_t i = 0; i < entries; ++i) {
    auto* e = l.add_entries();
    e->mutable_prefix()->set_ipv4(Ipv4("10.8.0.0") + static_cast<uint32_t>(i << 8));
    e->mutable_prefix()->set_prefix_length(24);
    e->set_action(action);
  }
  return l;
}

// A copy of port whose one routing policy names the lists, one pair each.
l3db::LogRouterPortConfigMsg Naming(l3db::LogRouterPortConfigMsg port, const std::vector<std::string>& lists) {
  port.clear_routing_policies();
  if (lists.empty()) return port;
  auto* policy = port.add_routing_policies();
  for (const auto& l : lists) {
    auto* pair = policy->add_prefix_list_next_hops();
    *pair->mutable_prefix_list_id() = Id(l);
    pair->mutable_next_hop()->set_type(2);
    pair->mutable_next_hop()->mutable_ipv4()->set_ipv4(Ipv4("10.0.0.254"));
  }
  return port;
}

class PrefixListsTest : public L3TopologyFixture {
 protected:
  void SetUp() override {
    L3TopologyFixture::SetUp();
    Apply({ObjectRecord(L3::PREFIX_LIST, kListP, List(kListP, 7, 2)),
           ObjectRecord(L3::PREFIX_LIST, kListQ, List(kListQ, 8, 1))});
  }
  void Step(std::list<CairnDBUpdateMsg> records) {
    Clear();
    Apply(std::move(records));
  }
  Strings PrefixListsSent() const {
    Strings out;
    for (const auto& t : Trace(sent_))
      if (t.rfind("prefix-list", 0) == 0) out.push_back(t);
    return out;
  }
  static constexpr int32_t kNoEntry = -100;  // the list has no count
  int32_t Count(const std::string& list) const {
    auto it = Peer().PrefixListRefMap().find(IdBytes(list));
    return it == Peer().PrefixListRefMap().end() ? kNoEntry : it->second;
  }
};

TEST_F(PrefixListsTest, CountingReferences) {
  EXPECT_TRUE(sent_.empty());  // listed in the database, named by no port
  struct Case {
    const char* name;
    std::list<CairnDBUpdateMsg> records;
    Strings sent;
    int32_t p, q;
  } cases[] = {
      {"the first port naming P", {PutPort(Naming(PortA(), {kListP}))}, {"prefix-list 7"}, 1, 0},
      {"a second port naming P", {PutPort(Naming(PortB(), {kListP}))}, {}, 2, 0},
      {"a change of the referenced list", {ObjectRecord(L3::PREFIX_LIST, kListP, List(kListP, 7, 3))},
       {"prefix-list 7"}, 2, 0},
      {"a change of the unreferenced list", {ObjectRecord(L3::PREFIX_LIST, kListQ, List(kListQ, 8, 2))}, {}, 2, 0},
      {"a port change keeping its list", {PutPort(Naming(PortA(), {kListP, kListP}))}, {}, 3, 0},
      {"a port moving to Q", {PutPort(Naming(PortA(), {kListQ}))}, {"prefix-list 8"}, 1, 1},
      {"the last reference of P released", {PutPort(Naming(PortB(), {}))}, {}, 0, 1},
      {"a port naming Q deleted", {PutPort(Naming(PortA(), {kListQ}), OPERATION_DELETE)}, {}, 0, 0},
      {"the list deleted", {ObjectRecord(L3::PREFIX_LIST, kListP, List(kListP, 7, 3), OPERATION_DELETE)}, {}, kNoEntry,
       0},
  };
  for (auto& c : cases) {
    Step(c.records);
    EXPECT_EQ(PrefixListsSent(), c.sent) << c.name;
    EXPECT_EQ(Count(kListP), c.p) << c.name;
    EXPECT_EQ(Count(kListQ), c.q) << c.name;
  }
  // The record: 74 + 19 bytes per entry, the list's index.
  Step({PutPort(Naming(PortA(), {kListQ}))});
  const auto records = Items(sent_, qrt::kItemPrefixListUpdate);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].size(), 74u + 19 * 2);
  // The LIF record names the list by its index.
  const auto lifs = Items(sent_, qrt::kItemLifUpdate);
  ASSERT_EQ(lifs.size(), 1u);
  EXPECT_EQ(qrt::GetBe32(&lifs[0][312 + 34 + 3]), 8u);  // after the NDRA block
}

TEST_F(PrefixListsTest, AListDeletedWhileReferenced) {
  Step({PutPort(Naming(PortA(), {kListP}))});
  Step({ObjectRecord(L3::PREFIX_LIST, kListP, List(kListP, 7, 2), OPERATION_DELETE)});
  Step({PutPort(Naming(PortA(), {}))});
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00029", "l3: prefix list " + kListP +
                                                    " not found in ref map when remove old reference lif " + kLrpA));
  Step({PutPort(Naming(PortA(), {kListP}))});
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00029", "not found in ref map when reference lif " + kLrpA));
  const auto lifs = Items(sent_, qrt::kItemLifUpdate);
  ASSERT_EQ(lifs.size(), 1u);
  EXPECT_EQ(qrt::GetBe32(&lifs[0][312 + 34 + 3]), 0u);  // the index is not known
}

// A port whose add stopped at a missing NDRA profile counted nothing, so its delete releases
// nothing: the next port naming the list sends the list ahead of its own record.
TEST_F(PrefixListsTest, ADeletedPortReleasesOnlyWhatItsAddCounted) {
  Step({PutPort(PortA(), OPERATION_DELETE)});
  l3db::LogRouterPortConfigMsg stopped = Naming(PortA(), {kListP});
  *stopped.mutable_ndra_profile_id() = Id(kMissingNdra);
  Step({PutPort(stopped)});
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00029", "l3: NDRA profile " + kMissingNdra + " on LRP " + kLrpA + " not found"));
  EXPECT_TRUE(Sent().empty());
  Step({PutPort(stopped, OPERATION_DELETE)});
  EXPECT_EQ(Count(kListP), 0);
  Step({PutPort(Naming(PortB(), {kListP}))});
  EXPECT_EQ(Sent(), (Strings{"prefix-list 7", "lif+ " + kLrpB}));
  EXPECT_EQ(Count(kListP), 1);
  const auto lifs = Items(sent_, qrt::kItemLifUpdate);
  ASSERT_EQ(lifs.size(), 1u);
  EXPECT_EQ(qrt::GetBe32(&lifs[0][312 + 34 + 3]), 7u);
}

// Orders of adds, failed adds and deletes of ports and of the list, each on a fresh topology:
// no count goes below 0, a count ends as the pairs of the ports that reached the module, and a
// port naming a list at count 0 sends it. A and B name P once ("A+"), A twice ("A2"), A names
// P with a missing NDRA profile ("A!"), names nothing ("A0"), is admin down ("Ad"); "A-"
// deletes A naming P; "P-" and "P+" delete and add the list.
struct OrderCase {
  const char* name;
  std::vector<std::string> steps;
  int32_t count;    // after the last step
  bool lastSendsP;  // the last step sends the list's record
};

class PrefixListOrderTest : public PrefixListsTest, public ::testing::WithParamInterface<OrderCase> {
 protected:
  std::list<CairnDBUpdateMsg> Records(const std::string& step) const {
    if (step == "P-") return {ObjectRecord(L3::PREFIX_LIST, kListP, List(kListP, 7, 2), OPERATION_DELETE)};
    if (step == "P+") return {ObjectRecord(L3::PREFIX_LIST, kListP, List(kListP, 7, 2))};
    l3db::LogRouterPortConfigMsg port = Naming(step[0] == 'A' ? PortA() : PortB(), {kListP});
    switch (step[1]) {
      case '2':
        port = Naming(port, {kListP, kListP});
        break;
      case '!':
        *port.mutable_ndra_profile_id() = Id(kMissingNdra);
        break;
      case '0':
        port = Naming(port, {});
        break;
      case 'd':
        port.set_admin_state_up(false);
        break;
      case '-':
        return {PutPort(port, OPERATION_DELETE)};
    }
    return {PutPort(port)};
  }
};

TEST_P(PrefixListOrderTest, NoCountGoesBelowZero) {
  const OrderCase& c = GetParam();
  for (const std::string& step : c.steps) {
    Step(Records(step));
    const int32_t count = Count(kListP);
    EXPECT_TRUE(count >= 0 || count == kNoEntry) << step << ": " << count;
  }
  EXPECT_EQ(Count(kListP), c.count);
  EXPECT_EQ(PrefixListsSent(), c.lastSendsP ? Strings{"prefix-list 7"} : Strings{});
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PrefixListOrderTest,
    ::testing::Values(
        OrderCase{"FailedFirstAddDeleted", {"A-", "A!", "A-", "B+"}, 1, true},
        OrderCase{"FailedChangeOfACountedPortDeleted", {"A+", "A!", "A-", "B+"}, 1, true},
        OrderCase{"TwoFailedAddsDeleted", {"A-", "A!", "A!", "A-", "A+"}, 1, true},
        OrderCase{"NamedTwiceDeleted", {"A2", "A-", "B+"}, 1, true},
        OrderCase{"TwoPortsDeletedInTurn", {"A+", "B+", "A-", "B-", "A+"}, 1, true},
        OrderCase{"SecondPortDeletedAndBack", {"A+", "B+", "B-", "B+"}, 2, false},
        OrderCase{"TakenDownThenDeleted", {"A+", "Ad", "A-", "B+"}, 1, true},
        OrderCase{"MovedOffTheListThenDeleted", {"A+", "A0", "A-", "B+"}, 1, true},
        OrderCase{"ListBackWhileCountedPortDeleted", {"A+", "P-", "P+", "A-", "B+"}, 1, true},
        OrderCase{"ListGoneWhenPortDeleted", {"A+", "P-", "A-", "P+", "B+"}, 1, true},
        OrderCase{"ListBackCountedPortChanged", {"A+", "P-", "P+", "A2", "B+"}, 3, false}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST_F(PrefixListsTest, AnUnknownActionGoesAsZero) {
  Step({ObjectRecord(L3::PREFIX_LIST, kListP, List(kListP, 7, 1, 3)), PutPort(Naming(PortA(), {kListP}))});
  const auto records = Items(sent_, qrt::kItemPrefixListUpdate);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][74], 0);
  EXPECT_TRUE(log_.HasTag("errorCode:LCP00905", "QRTGetPrefixAction: Unexpected type 3"));
}

TEST_F(PrefixListsTest, AFullSyncCountsAgainFromZero) {
  Step({PutPort(Naming(PortA(), {kListP, kListP})), PutPort(Naming(PortB(), {kListP}))});
  ASSERT_EQ(Count(kListP), 3);
  Clear();
  Deliver(xal::dpsim::Bytes{0x00, 0x04, 0x00, 0x1d, 0x00, 0x03, 0x00, 0x19, 0, 0, 0, 0, 0, 0, 0, 0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0xff, 0xff, 0xff, 0xff, 2});
  EXPECT_EQ(Count(kListP), 3);
  EXPECT_EQ(Count(kListQ), 0);
  EXPECT_EQ(PrefixListsSent(), Strings{"prefix-list 7"});
}

}  // namespace
}  // namespace Havlo::test
