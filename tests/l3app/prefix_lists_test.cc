// Prefix lists are sent while router ports refer to them: counted per (prefix list, next hop)
// pair, sent when a count leaves zero and again when a referenced list changes.
#include <gtest/gtest.h>

#include "tests/support/l3app/L3AppFixture.h"

namespace Havlo::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kListP = "c0000000-0000-4000-8000-000000000001";
const std::string kListQ = "c0000000-0000-4000-8000-000000000002";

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
  int32_t Count(const std::string& list) const {
    auto it = Peer().PrefixListRefMap().find(IdBytes(list));
    return it == Peer().PrefixListRefMap().end() ? -100 : it->second;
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
      {"the list deleted", {ObjectRecord(L3::PREFIX_LIST, kListP, List(kListP, 7, 3), OPERATION_DELETE)}, {}, -100,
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
