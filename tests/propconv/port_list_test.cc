// The port list's switch order against a balanced-tree index over the same texts: a seeded run
// of joins, moves, key changes, removals and copies, the whole walk compared after each step.
#include <gtest/gtest.h>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "configapp/propconv/PortInfo.h"
#include "runtime/Uuid.h"

namespace Havlo {
namespace {

namespace mi = boost::multi_index;

struct Ref {
  std::string ls;
  std::string vif;
};
using RefList = mi::multi_index_container<
    Ref, mi::indexed_by<mi::ordered_non_unique<mi::member<Ref, std::string, &Ref::ls>>,
                        mi::hashed_unique<mi::member<Ref, std::string, &Ref::vif>>>>;
using Walk = std::vector<std::pair<std::string, std::string>>;  // (switch text, VIF)

const std::vector<std::string> kTexts = {
    "",
    "00000000-0000-4000-8000-000000000002",
    "00000000-0000-4000-8000-00000000000a",
    "00000000-0000-4000-8000-00000000000A",  // upper case: not canonical
    "00000000-0000-4000-8000-000000000010",
    "ls-1",
    "LS-1",
    "ffffffff-ffff-ffff-ffff-ffffffffffff",
};

Walk WalkOf(const PortList& list) {
  Walk w;
  for (const auto& p : list) w.emplace_back(p.lswitchID, p.vifID);
  return w;
}

Walk WalkOf(const RefList& ref) {
  Walk w;
  for (const Ref& r : ref) w.emplace_back(r.ls, r.vif);
  return w;
}

// How each kind of step reaches the record: through which index, changing it or setting its
// switch alone.
enum class Via { kLsp, kVifKey, kVif, kSetLsp, kSetVif };

TEST(PortListSwitchOrder, FollowsTreeIndexThroughRandomSteps) {
  std::mt19937 rng(20261227);
  PortList list;
  RefList ref;
  std::vector<std::string> vifs;  // live records
  int made = 0;
  int keptFront = 0;  // moves the tree left at the front of a switch with other records
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const auto lspOf = [](const std::string& vif) { return "lsp-" + vif; };
  const auto setSwitch = [&](const std::string& vif, const std::string& text, Via via) {
    const auto change = [&](LogSwitchPortInfo& p) { p.lswitchID = text; };
    switch (via) {
      case Via::kLsp: {
        auto& idx = list.get<portlist::ByLsp>();
        EXPECT_TRUE(idx.modify(idx.find(lspOf(vif)), change));
        break;
      }
      case Via::kVifKey: {
        auto& idx = list.get<portlist::ByVifKey>();
        EXPECT_TRUE(idx.modify(idx.find(vif), change));
        break;
      }
      case Via::kVif: {
        auto& idx = list.get<portlist::ByVif>();
        EXPECT_TRUE(idx.modify(idx.find(vif), change));
        break;
      }
      case Via::kSetLsp: {
        auto& idx = list.get<portlist::ByLsp>();
        idx.SetSwitch(idx.find(lspOf(vif)), text);
        break;
      }
      case Via::kSetVif: {
        auto& idx = list.get<portlist::ByVif>();
        idx.SetSwitch(idx.find(vif), text);
        break;
      }
    }
    auto& byVif = ref.get<1>();
    auto it = ref.project<0>(byVif.find(vif));
    const bool moves = it->ls != text;
    ref.get<0>().modify(it, [&](Ref& r) { r.ls = text; });
    auto range = ref.equal_range(text);
    if (moves && range.first == it && std::next(it) != range.second) ++keptFront;
  };
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    const size_t what = vifs.size() < 4 ? 0 : pick(10);
    if (what <= 2) {
      LogSwitchPortInfo r;
      r.vifID = "vif-" + std::to_string(made++);
      r.portID = r.lspID = lspOf(r.vifID);
      r.lswitchID = kTexts[pick(kTexts.size())];
      ref.insert({r.lswitchID, r.vifID});
      vifs.push_back(r.vifID);
      list.insert(std::move(r));
    } else if (what <= 7) {
      // Mostly to a neighbouring text, where a record may keep its place.
      const std::string vif = vifs[pick(vifs.size())];
      std::string text = kTexts[pick(kTexts.size())];
      if (what <= 5) {
        const std::string& now = ref.get<1>().find(vif)->ls;
        auto at = ref.upper_bound(now);
        if (what == 5 && at != ref.end()) text = at->ls;
        if (what == 4) {
          auto below = ref.lower_bound(now);
          if (below != ref.begin()) text = std::prev(below)->ls;
        }
      }
      setSwitch(vif, text, static_cast<Via>(pick(5)));
    } else if (what == 8) {
      // Another key of the record changes: its switch place stays.
      const std::string vif = vifs[pick(vifs.size())];
      auto& idx = list.get<portlist::ByVifKey>();
      idx.modify(idx.find(vif), [](LogSwitchPortInfo& p) { p.portID = p.portID.str() + "+"; });
    } else {
      const size_t at = pick(vifs.size());
      const std::string vif = vifs[at];
      vifs.erase(vifs.begin() + static_cast<std::ptrdiff_t>(at));
      ref.get<1>().erase(vif);
      if (at % 2 == 0) {
        auto& idx = list.get<portlist::ByVif>();
        idx.erase(idx.find(vif));
      } else {
        auto& idx = list.get<portlist::ByLsp>();
        idx.erase(idx.find(lspOf(vif)));
      }
    }
    ASSERT_EQ(WalkOf(list), WalkOf(ref));
    ASSERT_EQ(list.size(), ref.size());
    for (const std::string& text : kTexts) {
      const auto range = list.get<portlist::BySwitch>().equal_range(text);
      Walk got, want;
      for (auto it = range.first; it != range.second; ++it) got.emplace_back(it->lswitchID, it->vifID);
      const auto wantRange = ref.equal_range(text);
      for (auto it = wantRange.first; it != wantRange.second; ++it) want.emplace_back(it->ls, it->vif);
      ASSERT_EQ(got, want) << text;
    }
    if (step % 500 == 0) {
      const PortList copy = list;
      ASSERT_EQ(WalkOf(copy), WalkOf(ref));
      PortList moved = PortList(list);
      ASSERT_EQ(WalkOf(moved), WalkOf(ref));
      PortList assigned;
      assigned = moved;
      ASSERT_EQ(WalkOf(assigned), WalkOf(ref));
      for (const std::string& vif : vifs) ASSERT_EQ(copy.get<portlist::ByVifKey>().count(vif), 1u) << vif;
    }
  }
  EXPECT_GT(keptFront, 0) << "no step left a moved record ahead of its new switch's records";
}

TEST(PortListSwitchOrder, RemovalsEmptyTheOrder) {
  PortList list;
  for (int i = 0; i < 6; ++i) {
    LogSwitchPortInfo r;
    r.vifID = "vif-" + std::to_string(i);
    r.lswitchID = kTexts[static_cast<size_t>(i % 3)];
    list.insert(std::move(r));
  }
  auto& byVif = list.get<portlist::ByVif>();
  for (auto it = byVif.begin(); it != byVif.end();) it = byVif.erase(it);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  for (const std::string& text : kTexts) EXPECT_EQ(list.get<portlist::BySwitch>().count(text), 0u) << text;
  LogSwitchPortInfo again;
  again.vifID = "vif-again";
  list.insert(again);
  EXPECT_EQ(WalkOf(list), (Walk{{"", "vif-again"}}));
}

// A change that throws costs the record (the record indexes erase it): it leaves the switch
// order with it, whichever place it had in its switch's run.
TEST(PortListSwitchOrder, ARecordLostToAThrowingChangeLeavesTheOrder) {
  for (int lost = 0; lost < 4; ++lost) {
    PortList list;
    for (int i = 0; i < 4; ++i) {
      LogSwitchPortInfo r;
      r.vifID = "vif-" + std::to_string(i);
      r.lspID = "lsp-" + std::to_string(i);
      r.lswitchID = kTexts[i == 3 ? 2 : 1];
      list.insert(std::move(r));
    }
    auto& byVif = list.get<portlist::ByVifKey>();
    EXPECT_THROW(byVif.modify(byVif.find("vif-" + std::to_string(lost)),
                              [](LogSwitchPortInfo& p) {
                                p.lspID = "changed";
                                throw std::runtime_error("refused");
                              }),
                 std::runtime_error);
    Walk want;
    for (int i = 0; i < 4; ++i)
      if (i != lost) want.emplace_back(kTexts[i == 3 ? 2 : 1], "vif-" + std::to_string(i));
    EXPECT_EQ(WalkOf(list), want) << lost;
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.get<portlist::BySwitch>().count(kTexts[2]), lost == 3 ? 0u : 1u);
    LogSwitchPortInfo again;
    again.vifID = "vif-again";
    again.lswitchID = kTexts[2];
    list.insert(again);
    want.emplace_back(kTexts[2], "vif-again");
    EXPECT_EQ(WalkOf(list), want) << lost;
  }
}

// Each hashed index against the same index kept by the container's own growth, through a run
// of joins long enough for several growths: every key finds its records, equal keys in the
// same order.
TEST(PortListRecordIndexes, GrowthKeepsEveryRecordAndTheOrderOfEqualKeys) {
  PortList list;
  portlist::Records ref;
  std::vector<std::string> vifs, lsps, ports;
  const auto sameRecords = [&](auto tag, const std::vector<std::string>& keys, const std::string& at) {
    using Tag = decltype(tag);
    for (const std::string& key : keys) {
      std::vector<std::string> got, want;
      const auto mine = list.get<Tag>().equal_range(key);
      for (auto it = mine.first; it != mine.second; ++it) got.push_back(it->vifID);
      const auto theirs = ref.get<Tag>().equal_range(key);
      for (auto it = theirs.first; it != theirs.second; ++it) want.push_back(it->vifID);
      ASSERT_EQ(got, want) << key << " after " << at;
      ASSERT_FALSE(got.empty()) << key << " after " << at;
    }
  };
  for (int i = 0; i < 3000; ++i) {
    LogSwitchPortInfo r;
    r.vifID = "vif-" + std::to_string(i);
    r.lspID = "lsp-" + std::to_string(i % 7 == 0 ? i / 7 : i);  // some texts on several records
    r.portID = "port-" + std::to_string(i % 50);
    r.lswitchID = kTexts[static_cast<size_t>(i) % kTexts.size()];
    vifs.push_back(r.vifID);
    lsps.push_back(r.lspID);
    ports.push_back(r.portID);
    ref.emplace(r);
    list.insert(std::move(r));
    if ((i & (i + 1)) != 0 && i % 997 != 0) continue;  // checked at 2^k-1 records and now and then
    const std::string at = std::to_string(i + 1) + " records";
    sameRecords(portlist::ByLsp{}, lsps, at);
    sameRecords(portlist::ByPort{}, ports, at);
    sameRecords(portlist::ByVifKey{}, vifs, at);
  }
  EXPECT_EQ(list.size(), ref.size());
  std::vector<std::string> walk, want;
  for (const auto& r : list.get<portlist::ByVif>()) walk.push_back(r.vifID);
  for (const auto& r : ref.get<portlist::ByVif>()) want.push_back(r.vifID);
  EXPECT_EQ(walk, want);
}

// A record's logical port id is ParseUuidText's answer for its text after every way the text
// is set: made, assigned, changed in the list, copied with the record; the list finds the
// record by its new text.
TEST(PortListLspId, FollowsEveryChangeOfTheText) {
  const std::vector<std::string> texts = {
      "",
      "00000000-0000-4000-8000-00000000000a",
      "00000000-0000-4000-8000-00000000000A",  // upper case: parsed all the same
      "ffffffff-ffff-ffff-ffff-ffffffffffff",
      "00000000+0000-4000-8000-00000000000a",
      "00000000-0000-4000-8000-00000000000g",
      "lsp-1",
  };
  const auto expectId = [](const PortLspText& t, const std::string& text, const std::string& how) {
    uint64_t hi = 1, lo = 2, wantHi = 1, wantLo = 2;
    const bool want = ParseUuidText(text, wantHi, wantLo);
    EXPECT_EQ(t.str(), text) << how;
    EXPECT_EQ(t.Uuid(hi, lo), want) << text << " " << how;
    EXPECT_EQ(hi, wantHi) << text << " " << how;
    EXPECT_EQ(lo, wantLo) << text << " " << how;
  };
  for (const std::string& from : texts) {
    expectId(PortLspText(from), from, "made");
    for (const std::string& to : texts) {
      const std::string how = "from " + from;
      PortList list;
      LogSwitchPortInfo r;
      r.vifID = "vif";
      r.lspID = from;
      expectId(r.lspID, from, how + ", assigned");
      list.insert(r);
      auto& byVif = list.get<portlist::ByVifKey>();
      const auto it = byVif.find("vif");
      expectId(it->lspID, from, how + ", inserted");
      byVif.modify(it, [&](LogSwitchPortInfo& e) { e.lspID = to; });
      expectId(it->lspID, to, how + ", changed in the list");
      EXPECT_EQ(list.get<portlist::ByLsp>().count(to), 1u) << how;
      if (from != to) {
        EXPECT_EQ(list.get<portlist::ByLsp>().count(from), 0u) << how;
      }
      const LogSwitchPortInfo copy = *it;
      expectId(copy.lspID, to, how + ", copied");
    }
  }
}

// A text held as its value (canonical UUID), in its words (up to 16 bytes) or as it came reads
// back the same, compares and hashes as the text, and is found by the text; the nil UUID is a
// text of its own, not the empty one, and a short text's trailing nul bytes are its own.
TEST(PortListText, EveryTextReadsBackAndIsFoundByItself) {
  const std::vector<std::string> texts = {
      "",
      "00000000-0000-0000-0000-000000000000",
      "00000000-0000-4000-8000-00000000000a",
      "00000000-0000-4000-8000-00000000000A",
      "0000000-0000-4000-8000-00000000000a",
      "vif-1",
      std::string("vif-1\0", 6),
      std::string("nul\0inside", 11),
      std::string(1, '\0'),
      "abcdefghijklmno",
      "abcdefghijklmnop",
      "abcdefghijklmnopq",
      std::string("abcdefghijklmno\0", 16),
      "\xff\xfe-high-bytes",
      "\xff",
  };
  PortList list;
  for (size_t i = 0; i < texts.size(); ++i) {
    LogSwitchPortInfo r;
    r.vifID = texts[i];
    r.portID = "port-" + std::to_string(i);
    list.insert(r);
  }
  const auto& byVif = list.get<portlist::ByVifKey>();
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& a = texts[i];
    const PortListText t(a);
    PortListText copied(t);
    PortListText moved(std::move(copied));
    copied = moved;
    const PortListText& same = copied;
    copied = same;
    for (const PortListText* u : std::initializer_list<const PortListText*>{&t, &moved, &copied}) {
      EXPECT_EQ(u->str(), a) << i;
      EXPECT_EQ(u->size(), a.size()) << i;
      EXPECT_EQ(u->empty(), a.empty()) << i;
    }
    EXPECT_EQ(byVif.count(a), 1u) << i;
    EXPECT_EQ(byVif.count(t), 1u) << i;
    ASSERT_NE(byVif.find(a), byVif.end()) << i;
    EXPECT_EQ(byVif.find(a)->portID, "port-" + std::to_string(i)) << i;
    for (const std::string& b : texts) {
      const PortListText u(b);
      EXPECT_EQ(t == b, a == b) << i << " " << b;
      EXPECT_EQ(t == u, a == b) << i << " " << b;
      EXPECT_EQ(t < u, a < b) << i << " " << b;
      if (a == b) {
        EXPECT_EQ(t.Hash(), u.Hash()) << i;
      }
    }
  }
}

// Whether no two records hold one logical port text (the empty text aside) follows inserts,
// erases, changes of the text through each index (one that throws loses its record), copies
// and clears.
TEST(PortListLspId, UniqueTextsFollowEveryStep) {
  std::mt19937 rng(20261229);
  const std::vector<std::string> texts = {"", "", "lsp-a", "lsp-b", "lsp-c", "lsp-d", "lsp-e", "lsp-f"};
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  PortList list;
  std::map<std::string, std::string> model;  // vif -> its record's text
  int made = 0;
  const auto unique = [&model] {
    std::map<std::string, int> held;
    for (const auto& [vif, text] : model)
      if (!text.empty() && ++held[text] > 1) return false;
    return true;
  };
  const auto vifAt = [&](size_t i) { return std::next(model.begin(), static_cast<long>(i))->first; };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const size_t what = model.empty() ? 0 : pick(8);
    if (what <= 2) {
      LogSwitchPortInfo r;
      r.vifID = "vif-" + std::to_string(made++);
      r.portID = r.vifID;
      r.lspID = texts[pick(texts.size())];
      model[r.vifID] = r.lspID;
      list.insert(std::move(r));
    } else if (what == 3) {
      const std::string vif = vifAt(pick(model.size()));
      auto& idx = list.get<portlist::ByVifKey>();
      idx.erase(idx.find(vif));
      model.erase(vif);
    } else if (what <= 6) {
      const std::string vif = vifAt(pick(model.size()));
      const std::string text = texts[pick(texts.size())];
      const auto change = [&](LogSwitchPortInfo& e) { e.lspID = text; };
      if (what == 4) {
        auto& idx = list.get<portlist::ByLsp>();
        auto it = idx.find(model[vif]);
        while (it->vifID != vif) ++it;
        EXPECT_TRUE(idx.modify(it, change));
      } else {
        auto& idx = list.get<portlist::ByVif>();
        EXPECT_TRUE(idx.modify(idx.find(vif), change));
      }
      model[vif] = text;
    } else {
      const std::string vif = vifAt(pick(model.size()));
      auto& idx = list.get<portlist::ByVifKey>();
      EXPECT_THROW(idx.modify(idx.find(vif),
                              [&](LogSwitchPortInfo& e) {
                                e.lspID = texts[pick(texts.size())];
                                throw std::runtime_error("refused");
                              }),
                   std::runtime_error);
      model.erase(vif);
    }
    ASSERT_EQ(list.size(), model.size());
    ASSERT_EQ(list.LspTextsUnique(), unique());
    if (step % 500 == 0) {
      const PortList copy(list);
      EXPECT_EQ(copy.LspTextsUnique(), unique());
    }
  }
  list.clear();
  EXPECT_TRUE(list.LspTextsUnique());
}

}  // namespace
}  // namespace Havlo
