// The owner table of extra-config pairs on its own: ids held by value or as text, probe runs
// through growth and erasure, values changing size in an owner's block, key texts held while a
// pair uses them, and tables moved whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "configapp/propconv/hostswitch/ExtraConfig.h"
#include "runtime/Uuid.h"

namespace Havlo {
namespace {

using Owners = ExtraConfigOwnerTable;
using PairMap = std::map<std::string, std::string>;
using Model = std::map<std::string, PairMap>;

std::string Key(size_t i) {
  std::string k = "com.ostrad.port.extraConfig.key";
  k += std::to_string(i);
  return k;
}

std::string Numbered(const char* head, size_t n) {
  std::string s = head;
  s += std::to_string(n);
  return s;
}

// Ids of each kind in turn: a UUID text, its upper-case twin (another owner, held as text), and
// a plain text.
std::string OwnerId(size_t n) {
  if (n % 3 == 2) return Numbered("port-", n);
  std::string id = UuidText(0x6a3c1f0000000000ull + n / 3, 0x8000000020000000ull + n / 3);
  if (n % 3 == 1) std::transform(id.begin(), id.end(), id.begin(), [](char c) { return std::toupper(c); });
  return id;
}

PairMap PairsOf(const Owners& t, const Owners::Entry& e) {
  PairMap pairs;
  t.ForEachPair(e, [&pairs](const std::string& key, std::string_view value) { pairs.emplace(key, value); });
  return pairs;
}

class OwnerTable : public ::testing::Test {
 protected:
  // id's entry with pairs set (added or changed); the model follows.
  Owners::Entry& Put(const std::string& id, const PairMap& pairs) {
    bool fresh = false;
    Owners::Entry& e = t_.Emplace(id, fresh);
    EXPECT_EQ(fresh, model_.count(id) == 0) << id;
    for (const auto& [key, value] : pairs) {
      t_.SetValue(e, key, value);
      model_[id][key] = value;
    }
    return e;
  }
  void Drop(const std::string& id, const std::string& key) {
    Owners::Entry* e = t_.Find(id);
    ASSERT_NE(e, nullptr) << id;
    ASSERT_TRUE(t_.EraseValue(*e, key)) << id << " " << key;
    auto it = model_.find(id);
    it->second.erase(key);
    if (!it->second.empty()) return;
    EXPECT_FALSE(e->HasPairs());
    t_.Erase(e);
    model_.erase(it);
  }
  // Every owner of the model found with its pairs, each by its key, and nothing else held.
  void ExpectModel(const Owners& t, const Model& model) const {
    ASSERT_EQ(t.size(), model.size());
    Model seen;
    t.ForEach([&](const Owners::Entry& e) { seen.emplace(e.Id(), PairsOf(t, e)); });
    ASSERT_EQ(seen, model);
    for (const auto& [id, pairs] : model) {
      const Owners::Entry* e = t.Find(id);
      ASSERT_NE(e, nullptr) << id;
      EXPECT_EQ(e->Id(), id);
      for (const auto& [key, value] : pairs) EXPECT_EQ(t.FindValue(*e, key), std::string_view(value)) << id << key;
      EXPECT_EQ(t.FindValue(*e, "com.ostrad.absent"), std::nullopt) << id;
    }
  }
  void ExpectModel() const { ExpectModel(t_, model_); }

  Owners t_;
  Model model_;
};

// A canonical UUID text and the texts close to it that are no UUID's canonical text are
// distinct owners, each given back as it came; a UUID by value names its text's owner.
TEST_F(OwnerTable, IdsByValueAndByTextSideBySide) {
  const uint64_t hi = 0x6a3c1f0000000000ull, lo = 0x800000002000000aull;
  const std::string uuid = UuidText(hi, lo);
  const std::string ids[] = {
      uuid,
      "6A3C1F00-0000-0000-8000-00002000000A",  // upper-case hex
      "6a3c1f00-0000-0000-8000-00002000000A",  // one upper-case digit
      "6a3c1f00-0000-0000-8000-00002000000",   // a digit short
      "6a3c1f00_0000-0000-8000-00002000000a",  // not a dash
      "",
      "port-1",
  };
  ASSERT_EQ(uuid, "6a3c1f00-0000-0000-8000-00002000000a");
  for (const std::string& id : ids) Put(id, {{Key(0), id}, {Key(1), "v"}});
  ExpectModel();

  bool fresh = true;
  EXPECT_EQ(&t_.Emplace(hi, lo, fresh), t_.Find(uuid));
  EXPECT_FALSE(fresh);
  Owners::Entry& byValue = t_.Emplace(hi, lo + 1, fresh);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(byValue.Id(), UuidText(hi, lo + 1));
  EXPECT_EQ(t_.Find(UuidText(hi, lo + 1)), &byValue);
  t_.Erase(&byValue);

  // An owner whose pairs are all erased keeps its id until it is erased.
  for (const std::string& id : ids) {
    Owners::Entry* e = t_.Find(id);
    ASSERT_NE(e, nullptr);
    for (size_t k = 0; k < 2; ++k) EXPECT_TRUE(t_.EraseValue(*e, Key(k))) << id;
    EXPECT_FALSE(e->HasPairs());
    EXPECT_EQ(t_.Find(id), e);
    EXPECT_EQ(e->Id(), id);
    t_.Erase(e);
    model_.erase(id);
    EXPECT_EQ(t_.Find(id), nullptr);
    ExpectModel();
  }
}

// Owners added one by one (the table growing through several rehashes, with a reservation
// part way) are all found with all their pairs.
TEST_F(OwnerTable, GrowthKeepsEveryOwnerAndPair) {
  for (size_t n = 0; n < 2000; ++n) {
    PairMap pairs;
    for (size_t k = 0; k <= n % 3; ++k) pairs[Key(k)] = Numbered("v", n + k);
    Put(OwnerId(n), pairs);
    if (n == 700) t_.Reserve(3000);
    if ((n & (n + 1)) == 0 || n % 500 == 0) ExpectModel();
  }
  ExpectModel();
}

// Owners erased from a table at its load limit, in orders other than the reverse of their
// insertion (which moves no owner back): after each erase every other owner is still found, the
// erases moving later owners of their probe runs back.
TEST_F(OwnerTable, EraseKeepsTheOwnersAfterItInItsRun) {
  const size_t n = 200;
  const struct {
    const char* name;
    size_t first, step;
  } orders[] = {{"ascending", 0, 1}, {"stride", 5, 37}, {"wide stride", 50, 101}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    t_ = Owners();
    model_.clear();
    t_.Reserve(n);
    for (size_t i = 0; i < n; ++i) Put(OwnerId(i), {{Key(0), OwnerId(i)}});
    bool moved = false;
    for (size_t i = 0, at = order.first; i < n; ++i, at = (at + order.step) % n) {
      std::map<std::string, const Owners::Entry*> before;
      for (const auto& owner : model_) before[owner.first] = t_.Find(owner.first);
      Drop(OwnerId(at), Key(0));
      for (const auto& owner : model_) moved = moved || t_.Find(owner.first) != before[owner.first];
      ASSERT_NO_FATAL_FAILURE(ExpectModel()) << "after erasing " << OwnerId(at);
    }
    EXPECT_TRUE(moved) << "no erase moved an owner back: the case does not reach a probe run";
    Put(OwnerId(7), {{Key(0), "again"}});
    ExpectModel();
  }
}

// A value set to another size moves what follows it in the owner's block: every pair, the id
// held as text and the other owners stay as they were, whichever pair changes.
TEST_F(OwnerTable, ValuesChangingSize) {
  const std::string lng(300, 'L');
  const struct {
    const char* name;
    std::string from, to;
  } cases[] = {
      {"same size", "ab", "xy"},      {"grows", "ab", "abcdef"},     {"shrinks", "abcdef", "a"},
      {"to empty", "abc", ""},        {"from empty", "", "abc"},     {"to long", "x", lng},
      {"long to short", lng, "y"},    {"long to longer", lng, lng + "+"},
  };
  for (const auto& c : cases) {
    for (const std::string& id : {OwnerId(0), OwnerId(1), OwnerId(2)}) {
      for (size_t changed = 0; changed < 3; ++changed) {
        SCOPED_TRACE(std::string(c.name) + " " + id + " key " + std::to_string(changed));
        t_ = Owners();
        model_.clear();
        Put(OwnerId(3), {{Key(0), "n0"}, {Key(1), "n1"}});
        PairMap pairs = {{Key(0), "p0"}, {Key(1), "p1"}, {Key(2), "p2"}};
        pairs[Key(changed)] = c.from;
        Put(id, pairs);
        Put(id, {{Key(changed), c.to}});
        ExpectModel();
        Put(id, {{Key(changed), c.from}});
        ExpectModel();
      }
    }
  }
}

// More pairs than FindValue compares by text, added in an order unlike the one their key texts
// were made in (by another owner), some removed and added again: each key gives its own value.
TEST_F(OwnerTable, ManyPairsOfOneOwner) {
  for (const size_t count : {8u, 9u, 10u, 40u}) {
    SCOPED_TRACE(count);
    t_ = Owners();
    model_.clear();
    for (size_t k = 0; k <= count; ++k) Put(OwnerId(5), {{Key(k), "other"}});
    for (size_t k = count; k-- > 0;) Put(OwnerId(0), {{Key(k * 7 % count), Numbered("a", k)}});
    ExpectModel();
    for (size_t k = 0; k < count; k += 3) Drop(OwnerId(0), Key(k));
    ExpectModel();
    for (size_t k = 0; k < count; k += 2) Put(OwnerId(0), {{Key(k), Numbered("b", k)}});
    ExpectModel();
  }
}

// A key's text is held while a pair of any owner uses it and dropped with its last pair; an
// owner's other pairs are found on through the drops, by text or by the key index.
TEST_F(OwnerTable, KeyTextsHeldWhilePairsUseThem) {
  const std::string a = OwnerId(0), b = OwnerId(2);
  PairMap many;
  for (size_t k = 3; k < 13; ++k) many[Key(k)] = "m";
  Put(a, {{Key(0), "a0"}, {Key(1), "a1"}});
  Put(b, {{Key(1), "b1"}, {Key(2), "b2"}});
  Put(OwnerId(1), many);
  Put(OwnerId(1), {{Key(1), "c1"}});
  EXPECT_EQ(t_.KeyCount(), 13u);
  Put(a, {{Key(1), "a1 changed"}});
  EXPECT_EQ(t_.KeyCount(), 13u) << "a changed value adds no key";

  const struct {
    std::string id;
    size_t key;
    size_t keysAfter;
  } steps[] = {{a, 1, 13}, {OwnerId(1), 1, 13}, {b, 1, 12}, {a, 0, 11}, {b, 2, 10}, {OwnerId(1), 12, 9}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id + " " + Key(s.key));
    Drop(s.id, Key(s.key));
    EXPECT_EQ(t_.KeyCount(), s.keysAfter);
    ExpectModel();
  }
  Owners::Entry* e = t_.Find(OwnerId(1));
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(t_.EraseValue(*e, Key(1)));
  EXPECT_FALSE(t_.EraseValue(*e, "com.ostrad.never"));
  EXPECT_EQ(t_.KeyCount(), 9u);
  Put(a, {{Key(0), "back"}});
  EXPECT_EQ(t_.KeyCount(), 10u);
  ExpectModel();
}

// A table moved into a new one or over one holding owners keeps its owners and pairs (also
// through the key index); the table moved from is empty and takes owners again.
TEST_F(OwnerTable, MovedTablesKeepTheirOwners) {
  PairMap many;
  for (size_t k = 0; k < 12; ++k) many[Key(k)] = Numbered("m", k);
  for (size_t n = 0; n < 30; ++n) Put(OwnerId(n), n == 4 ? many : PairMap{{Key(n % 2), OwnerId(n)}});

  Owners moved(std::move(t_));
  ExpectModel(moved, model_);
  EXPECT_EQ(moved.KeyCount(), 12u);
  EXPECT_EQ(t_.size(), 0u);
  EXPECT_EQ(t_.KeyCount(), 0u);
  EXPECT_EQ(t_.Find(OwnerId(4)), nullptr);
  const Model held = std::exchange(model_, {});
  Put(OwnerId(4), {{Key(0), "anew"}});
  ExpectModel();

  Owners over;
  bool fresh = false;
  Owners::Entry& old = over.Emplace("port-old", fresh);
  over.InsertValue(old, Key(20), "gone");
  over = std::move(moved);
  ExpectModel(over, held);
  EXPECT_EQ(over.Find("port-old"), nullptr);
  EXPECT_EQ(over.KeyCount(), 12u);
  EXPECT_EQ(moved.size(), 0u);
}

}  // namespace
}  // namespace Havlo
