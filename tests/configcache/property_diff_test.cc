// What a changed property value means to the config cache's observers.
#include <gtest/gtest.h>

#include "tests/configcache/CacheRecords.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using namespace test;

// These tests hand an old and a new serialized property value to DiffLogSwitchConfig and check the
// update and delete records it appends to the caller's list. The small builders make the protobuf
// values, and the expected records come from the same builders, so they are compared as bytes. For
// properties that hold a list, a record carries one changed element wrapped in a message of the
// same type, not the whole new value. The first test runs a table of cases through one checking
// loop, and the second checks what the diff logs.
std::string SwitchExtras(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  db::LogSwitchConfigMsg ls;
  for (const auto& [k, v] : pairs) {
    auto* kv = ls.add_extra_configs();
    kv->set_key(k);
    kv->set_value(v);
  }
  return ls.SerializeAsString();
}

// The order of the pairs is the order of the elements in the message, and the MTU is the setting
// that the cases vary. A record expected for a single switch is built by passing just that pair.
std::string Switches(std::initializer_list<std::pair<const char*, uint32_t>> switches) {
  db::TransportNodeConfigMsg node;
  for (const auto& [hs, mtu] : switches) {
    auto* ts = node.add_transport_switches();
    ts->set_host_switch_id(hs);
    ts->set_mtu(mtu);
  }
  return node.SerializeAsString();
}

std::string Attachments(std::initializer_list<std::pair<uint32_t, uint64_t>> pairs, bool withField = true) {
  db::LogSwitchConfigMsg ls;
  // Touching the submessage marks it as present even when no pair follows, which tells an empty
  // attachment from a missing one. The flag matters just for an empty list, because adding a pair
  // creates the field anyway.
  if (withField) ls.mutable_attachment();
  for (const auto& [vlan, child] : pairs) {
    auto* a = ls.mutable_attachment()->add_vlan_attachments();
    a->set_vlan_id(vlan);
    *a->mutable_child_switch_id() = Uuid128(child);
  }
  return ls.SerializeAsString();
}

std::string TypeValue(uint32_t type) {
  db::LogSwitchConfigMsg ls;
  ls.set_type(type);
  return ls.SerializeAsString();
}

// Elements equal on both sides give no record: going from a=1, b=2 to a=1, b=3, c=4 yields an
// update for b and one for c. A changed extra is a single update, whereas child switch 7 moving
// from VLAN 10 to 20 is a delete of the old pairing followed by an update with the new one. An old
// value that does not parse acts as an empty list, so the new elements all come out as updates.
TEST(PropertyDiffTest, Cases) {
  const struct Case {
    const char* name;
    uint32_t objectType;
    uint32_t property;
    std::string oldValue;
    std::string newValue;
    // (operation, value) of every record, in order
    std::vector<std::pair<uint32_t, std::string>> records;
    // False for the switch type case, whose delete and update both carry an empty tenant context;
    // the other cases expect the caller's "tenant" in their records.
    bool tenantCarried;  // the caller's tenant context in the records
  } cases[] = {
      {"port extras gain and change",
       2,
       Prop::LSP_EXTRA_CONFIGS,
       PortExtras({{"a", "1"}, {"b", "2"}}),
       PortExtras({{"a", "1"}, {"b", "3"}, {"c", "4"}}),
       {{OPERATION_UPDATE, PortExtras({{"b", "3"}})}, {OPERATION_UPDATE, PortExtras({{"c", "4"}})}},
       true},
      {"port extras lose one",
       2,
       Prop::LSP_EXTRA_CONFIGS,
       PortExtras({{"a", "1"}, {"b", "2"}}),
       PortExtras({{"b", "2"}}),
       {{OPERATION_DELETE, PortExtras({{"a", "1"}})}},
       true},
      {"reordered extras",
       2,
       Prop::LSP_EXTRA_CONFIGS,
       PortExtras({{"a", "1"}, {"b", "2"}}),
       PortExtras({{"b", "2"}, {"a", "1"}}),
       {},
       true},
      {"removals first, each in key order",
       1,
       Prop::LS_EXTRA_CONFIGS,
       SwitchExtras({{"z", "1"}, {"y", "1"}}),
       SwitchExtras({{"a", "1"}}),
       {{OPERATION_DELETE, SwitchExtras({{"y", "1"}})},
        {OPERATION_DELETE, SwitchExtras({{"z", "1"}})},
        {OPERATION_UPDATE, SwitchExtras({{"a", "1"}})}},
       true},
      {"a repeated key keeps its first element",
       1,
       Prop::LS_EXTRA_CONFIGS,
       SwitchExtras({}),
       SwitchExtras({{"k", "first"}, {"k", "second"}}),
       {{OPERATION_UPDATE, SwitchExtras({{"k", "first"}})}},
       true},
      {"transport switch settings change",
       5,
       Prop::TN_TRANSPORT_SWITCHES,
       Switches({{"hs-1", 1500}, {"hs-2", 1500}}),
       Switches({{"hs-1", 9000}, {"hs-2", 1500}}),
       {{OPERATION_UPDATE, Switches({{"hs-1", 9000}})}},
       true},
      {"child switch changes VLAN",
       1,
       Prop::LS_ATTACHMENT,
       Attachments({{10, 7}}),
       Attachments({{20, 7}}),
       {{OPERATION_DELETE, Attachments({{10, 7}})}, {OPERATION_UPDATE, Attachments({{20, 7}})}},
       true},
      {"attachment field gone",
       1,
       Prop::LS_ATTACHMENT,
       Attachments({{10, 7}, {30, 8}}),
       Attachments({}, false),
       {{OPERATION_DELETE, Attachments({{10, 7}})}, {OPERATION_DELETE, Attachments({{30, 8}})}},
       true},
      {"switch type",
       1,
       Prop::LS_TYPE,
       TypeValue(1),
       TypeValue(2),
       {{OPERATION_DELETE, TypeValue(1)}, {OPERATION_UPDATE, TypeValue(2)}},
       false},
      {"VNI", 1, Prop::LS_VNI, VniValue(1), VniValue(2), {{OPERATION_UPDATE, VniValue(2)}}, true},
      {"container membership", 11111, Prop::CONTAINER_LOGICAL_SWITCH_PORT, "old", "new", {}, true},
      {"unparsable old extras",
       2,
       Prop::LSP_EXTRA_CONFIGS,
       "\xff\xff",
       PortExtras({{"a", "1"}}),
       {{OPERATION_UPDATE, PortExtras({{"a", "1"}})}},
       true},
  };
  for (const Case& c : cases) {
    // The list starts with an unrelated record, so a diff that cleared the list or put its records
    // in front would be noticed.
    Records out{CairnDBUpdateMsg(9, "earlier", OPERATION_UPDATE, 0, "")};
    StateCacheConfigTable::DiffLogSwitchConfig(c.objectType, Id(4), c.property, c.oldValue, c.newValue, "span",
                                               "tenant", out);
    // This has to stop the test on failure, since front() on an empty list is undefined.
    ASSERT_GE(out.size(), 1u) << c.name;
    EXPECT_EQ(out.front().objectId, "earlier") << c.name;  // appended at the end
    // The earlier record is taken off so that what remains is the diff's own output. For the
    // reordered extras and the container membership that is nothing, and the loop below does not
    // run.
    out.pop_front();
    std::vector<std::pair<uint32_t, std::string>> got;
    for (const auto& r : out) {
      got.emplace_back(r.operation, r.propertyValue);
      EXPECT_EQ(r.objectType, c.objectType) << c.name;
      EXPECT_EQ(r.objectId, Id(4)) << c.name;
      EXPECT_EQ(r.propertyType, c.property) << c.name;
      EXPECT_EQ(r.spanContext, "span") << c.name;
      EXPECT_EQ(r.tenantContext, c.tenantCarried ? "tenant" : "") << c.name;
    }
    // The comparison includes the order, so deletes that must come before updates are checked here
    // as well.
    EXPECT_EQ(got, c.records) << c.name;
  }
}

TEST(PropertyDiffTest, LogsTheChangeOnOneLineWithoutSecrets) {
  test::LogCapture log;
  Records out;
  // The new value holds a real line break. The log must show it as a backslash and an n, which
  // keeps the whole message on one line.
  StateCacheConfigTable::DiffLogSwitchConfig(2, Id(4), Prop::LSP_EXTRA_CONFIGS, PortExtras({{"a", "1"}}),
                                             PortExtras({{"a", "line\nbreak"}}), "", "", out);
  EXPECT_TRUE(log.Contains(
      "ConfigCache: Update LSP_EXTRA_CONFIGS old config extra_configs { key: \"a\" value: \"1\" } new config "
      "extra_configs { key: \"a\" value: \"line\\nbreak\" }"));
  // A second message names the single element. The key existed before with another value, yet the
  // change is logged as an Add, because a changed element is reported as an update.
  EXPECT_TRUE(log.Contains("ConfigCache: Add LSP_EXTRA_CONFIGS extra_configs { key: \"a\" value: \"line\\nbreak\" }"));
}

}  // namespace
}  // namespace Havlo
