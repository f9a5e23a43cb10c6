// The held updates of a restated batch come back whole and in the order they were held.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cairndb/decoder/CairnDBUpdateMsg.h"
#include "configapp/propconv/HeldUpdates.h"

namespace Havlo {
namespace {

using Entry = std::variant<QVSEntityUpdate, HeldUpdates::Join, HeldUpdates::Record>;

QVSEntityUpdate Update(uint32_t entityType, uint8_t op,
                       std::vector<std::pair<std::string, std::vector<KCPProperty>>> entities, uint16_t length = 0) {
  QVSEntityUpdate u;
  u.entityType = entityType;
  u.op = op;
  for (auto& [key, props] : entities) {
    QVSEntity& e = u.entities[key];
    e.props.assign(props.begin(), props.end());
    e.length = length;
  }
  return u;
}

HeldUpdates::Record Record(uint64_t port, uint32_t op, uint32_t type, std::string vif, std::string value) {
  return {Uuid(port, ~port), op, type, std::move(vif), std::move(value)};
}

void ExpectSame(const Entry& want, HeldUpdates::Kind kind, const QVSEntityUpdate& update,
                const HeldUpdates::Join& join, const HeldUpdates::Record& record, size_t i) {
  if (const auto* r = std::get_if<HeldUpdates::Record>(&want)) {
    ASSERT_EQ(kind, HeldUpdates::Kind::kRecord) << i;
    EXPECT_EQ(record.port, r->port) << i;
    EXPECT_EQ(record.op, r->op) << i;
    EXPECT_EQ(record.type, r->type) << i;
    EXPECT_EQ(record.vif, r->vif) << i;
    EXPECT_EQ(record.value, r->value) << i;
    return;
  }
  if (const auto* j = std::get_if<HeldUpdates::Join>(&want)) {
    ASSERT_EQ(kind, HeldUpdates::Kind::kJoin) << i;
    EXPECT_EQ(join.port, j->port) << i;
    EXPECT_EQ(join.switchId, j->switchId) << i;
    EXPECT_EQ(join.joined, j->joined) << i;
    EXPECT_EQ(join.record, j->record) << i;
    EXPECT_EQ(join.listChanges, j->listChanges) << i;
    return;
  }
  const auto& u = std::get<QVSEntityUpdate>(want);
  ASSERT_EQ(kind, HeldUpdates::Kind::kUpdate) << i;
  EXPECT_EQ(update.entityType, u.entityType) << i;
  EXPECT_EQ(update.op, u.op) << i;
  ASSERT_EQ(update.entities.size(), u.entities.size()) << i;
  for (auto a = update.entities.begin(), b = u.entities.begin(); b != u.entities.end(); ++a, ++b) {
    EXPECT_EQ(a->first, b->first) << i;
    EXPECT_EQ(a->second.length, b->second.length) << i;
    ASSERT_EQ(a->second.props.size(), b->second.props.size()) << i;
    for (auto p = a->second.props.begin(), q = b->second.props.begin(); q != b->second.props.end(); ++p, ++q) {
      EXPECT_EQ(p->type, q->type) << i;
      EXPECT_EQ(p->value, q->value) << i;
    }
  }
}

void ExpectGivenBack(const HeldUpdates& held, const std::vector<Entry>& want) {
  HeldUpdates::Reader reader(held);
  HeldUpdates::Kind kind;
  QVSEntityUpdate update;
  HeldUpdates::Join join;
  HeldUpdates::Record record;
  size_t i = 0;
  for (; reader.Next(kind, update, join, record); ++i) {
    ASSERT_LT(i, want.size());
    ExpectSame(want[i], kind, update, join, record, i);
  }
  EXPECT_EQ(i, want.size());
}

void Hold(HeldUpdates& held, const Entry& e) {
  if (const auto* r = std::get_if<HeldUpdates::Record>(&e))
    held.Add(r->port, r->op, r->type, r->vif, r->value);
  else if (const auto* j = std::get_if<HeldUpdates::Join>(&e))
    held.Add(*j);
  else
    held.Add(std::get<QVSEntityUpdate>(e));
}

TEST(HeldUpdates, GivesBackWhatWasHeldInOrder) {
  const std::string vif1 = "vif-0001-aaaa-bbbb-cccc-000000000001";
  const std::string vif2 = "vif-0001-aaaa-bbbb-cccc-000000000002";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  } cases[] = {
      {"nothing", {}},
      {"one port, two properties",
       {Update(1, kcp::kOpUpdate, {{vif1, {{101, std::string("\x01\x00", 2)}, {7, "ab"}}}})}},
      {"delete of two ports, the key order kept",
       {Update(1, kcp::kOpDelete, {{vif2, {{3, "x"}}}, {vif1, {{4, "y"}}}})}},
      {"pyxnic entity with its length, empty value and no properties",
       {Update(2, kcp::kOpUpdate, {{vif1, {{9, ""}}}, {vif2, {}}}, 40)}},
      {"value with NUL bytes and a long value",
       {Update(1, kcp::kOpUpdate, {{vif1, {{5, std::string("\0\0z\0", 4)}, {6, std::string(4000, 'v')}}}})}},
      {"update without entities", {Update(1, kcp::kOpUpdate, {})}},
      {"joins among updates",
       {HeldUpdates::Join{Uuid(1, 2), Uuid(3, 4), true}, Update(1, kcp::kOpUpdate, {{vif1, {{1, "a"}}}}),
        HeldUpdates::Join{Uuid(~0ULL, 0), Uuid(0, ~0ULL), false, reinterpret_cast<const LogSwitchPortInfo*>(&vif1),
                          ~0ULL}}},
      {"a value larger than a run of bytes",
       {Update(1, kcp::kOpUpdate, {{vif1, {{8, std::string(600 * 1024, 'q')}}}}),
        HeldUpdates::Join{Uuid(5, 6), Uuid(7, 8), true}}},
      {"records among joins and updates, an empty value and one with NUL bytes",
       {Record(1, OPERATION_UPDATE, 57, vif1, std::string("\x08\x00", 2)), HeldUpdates::Join{Uuid(1, 2), Uuid(3, 4), true},
        Record(~0ULL, OPERATION_DELETE, 650, vif2, ""), Update(1, kcp::kOpUpdate, {{vif1, {{1, "a"}}}}),
        Record(7, OPERATION_UPDATE, 58, "", std::string(300 * 1024, 'm'))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldUpdates held;
    for (const Entry& e : c.entries) Hold(held, e);
    EXPECT_EQ(held.empty(), c.entries.empty());
    ExpectGivenBack(held, c.entries);
    ExpectGivenBack(held, c.entries);  // reading leaves them held
  }
}

TEST(HeldUpdates, ManyEntriesAcrossRunsOfBytes) {
  std::vector<Entry> want;
  for (uint64_t i = 0; i < 20000; ++i) {
    if (i % 3 == 0)
      want.emplace_back(HeldUpdates::Join{Uuid(i, i + 1), Uuid(i / 100, 7), i % 2 == 0});
    else if (i % 3 == 1 && i % 2 == 0)
      want.emplace_back(Record(i, OPERATION_UPDATE, 58, "vif-" + std::to_string(i), std::string(i % 50, 'r')));
    else
      want.emplace_back(Update(1, kcp::kOpUpdate, {{"vif-" + std::to_string(i), {{101, std::string(i % 40, 'b')}}}}));
  }
  HeldUpdates held;
  for (const Entry& e : want) Hold(held, e);
  ExpectGivenBack(held, want);
}

// Entities that keep refuses are passed over: the ones after them, and the next entries, come
// back whole.
TEST(HeldUpdates, GivesBackOnlyTheEntitiesKeepAccepts) {
  const auto dropVif2 = [](const std::string& key) { return key.find("vif-2") == std::string::npos; };
  struct Case {
    const char* name;
    std::vector<Entry> held;
    std::vector<Entry> want;
  } cases[] = {
      {"the first of three dropped, with two properties",
       {Update(1, kcp::kOpUpdate, {{"vif-2", {{1, "aa"}, {2, std::string(300, 'z')}}}, {"vif-3", {{3, "c"}}},
                                   {"vif-4", {{4, ""}}}})},
       {Update(1, kcp::kOpUpdate, {{"vif-3", {{3, "c"}}}, {"vif-4", {{4, ""}}}})}},
      {"every entity dropped, then a join and a kept update",
       {Update(2, kcp::kOpDelete, {{"vif-2", {{9, "x"}}}, {"vif-2b", {}}}, 12),
        HeldUpdates::Join{Uuid(1, 2), Uuid(3, 4), true}, Update(1, kcp::kOpUpdate, {{"vif-1", {{5, "k"}}}})},
       {Update(2, kcp::kOpDelete, {}), HeldUpdates::Join{Uuid(1, 2), Uuid(3, 4), true},
        Update(1, kcp::kOpUpdate, {{"vif-1", {{5, "k"}}}})}},
      {"the last one dropped, its length kept on the others",
       {Update(2, kcp::kOpUpdate, {{"vif-1", {{1, "a"}}}, {"vif-2", {{2, "b"}}}}, 30)},
       {Update(2, kcp::kOpUpdate, {{"vif-1", {{1, "a"}}}}, 30)}},
      {"records of a refused VIF passed over, the next entries whole",
       {Record(1, OPERATION_UPDATE, 57, "vif-2", "down"), Record(2, OPERATION_UPDATE, 58, "vif-1", "mac"),
        Record(3, OPERATION_DELETE, 650, "vif-2", std::string(2000, 'e')), HeldUpdates::Join{Uuid(1, 2), Uuid(3, 4), false},
        Record(4, OPERATION_UPDATE, 57, "vif-3", "")},
       {Record(2, OPERATION_UPDATE, 58, "vif-1", "mac"), HeldUpdates::Join{Uuid(1, 2), Uuid(3, 4), false},
        Record(4, OPERATION_UPDATE, 57, "vif-3", "")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldUpdates held;
    for (const Entry& e : c.held) Hold(held, e);
    HeldUpdates::Reader reader(held);
    HeldUpdates::Kind kind;
    QVSEntityUpdate update;
    HeldUpdates::Join join;
    HeldUpdates::Record record;
    size_t i = 0;
    for (; reader.Next(kind, update, join, record, dropVif2); ++i) {
      ASSERT_LT(i, c.want.size());
      ExpectSame(c.want[i], kind, update, join, record, i);
    }
    EXPECT_EQ(i, c.want.size());
  }
}

TEST(HeldUpdates, SwapAndClear) {
  HeldUpdates a, b;
  const std::vector<Entry> one = {HeldUpdates::Join{Uuid(1, 1), Uuid(2, 2), true}};
  Hold(a, one[0]);
  a.swap(b);
  EXPECT_TRUE(a.empty());
  ExpectGivenBack(a, {});
  ExpectGivenBack(b, one);
  b.clear();
  EXPECT_TRUE(b.empty());
  ExpectGivenBack(b, {});
  // Held again after a clear: only the new entry.
  const std::vector<Entry> two = {Update(1, kcp::kOpDelete, {{"vif-x", {{2, "c"}}}})};
  Hold(b, two[0]);
  ExpectGivenBack(b, two);
}

}  // namespace
}  // namespace Havlo
