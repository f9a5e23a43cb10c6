// Extra-config keys: the key table, and the precedence of a port's own pair over its switch's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "configapp/propconv/hostswitch/ExtraConfig.h"
#include "runtime/Uuid.h"
#include "tests/hostswitch/PropTable.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

using test::B;
using test::Flat;
using test::Props;
using test::T;

TEST(ExtraConfigKeys, KeyTable) {
  struct Case {
    const char* key;
    const char* port;
    bool pyxnic;
    Props expected;
  };
  const std::string p = "6a3c1f00-0000-0000-0000-000000000001";
  const Case cases[] = {
      {"com.ostrad.port.extraConfig.qcldaas.management.ip", p.c_str(), false, {{241, T("v")}}},
      {"com.ostrad.xal.hlx7.bridgedvlan", p.c_str(), false, {}},
      {"com.ostrad.xal.port.extraConfig.proxyarpRoutermode", p.c_str(), false, {{242, T("v")}}},
      {"com.ostrad.port.extraConfig.qcldaas.edge", p.c_str(), false, {{243, T("v")}}},
      {"com.ostrad.xal.port.extraConfig.remoteRtr", p.c_str(), false, {{244, T("v")}}},
      {"com.ostrad.port.extraConfig.policyRoute", p.c_str(), false, {{245, T("v")}}},
      {"com.ostrad.port.extraConfig.hlx7.udpPortsInHash", p.c_str(), false, {{4, T("v")}}},
      {"com.ostrad.port.extraConfig.hlx7.nestedTNConfig", p.c_str(), false, {{5, T("v")}}},
      {"com.ostrad.port.extraConfig.serviceInsertion.gvm", p.c_str(), false, {{261, T("v")}}},
      {"com.ostrad.port.extraConfig.serviceInsertion.svm", p.c_str(), false, {{262, T("v")}}},
      {"com.ostrad.port.extraConfig.serviceInsertion.gvm", p.c_str(), true, {}},
      {"com.ostrad.port.extraConfig.serviceInsertion.svm", "spfPort-1", false, {}},
      {"com.ostrad.port.extraConfig.global.id", p.c_str(), false, {{321, T("v")}}},
      {"com.ostrad.port.extraConfig.forward.rarp", p.c_str(), false, {{341, T("v")}}},
      {"com.ostrad.port.extraConfig.vm.tagset", p.c_str(), false, {{322, T("v")}}},
      {"com.ostrad.port.extraConfig.vm.tagset1", p.c_str(), false, {{323, T("v")}}},
      {"com.ostrad.port.extraConfig.vm.tagset9", p.c_str(), false, {{331, T("v")}}},
      {"com.ostrad.port.extraConfig.vm.tagset10", p.c_str(), false, {}},
      {"com.ostrad.unknown", p.c_str(), false, {}},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    std::list<KCPProperty> out;
    BuildExtraConfigProperty(c.port, c.key, "v", c.pyxnic, out);
    EXPECT_EQ(Flat(out), c.expected) << c.key;
    const bool unsupported = std::string(c.key).find("unknown") != std::string::npos ||
                             std::string(c.key).find("tagset10") != std::string::npos;
    EXPECT_EQ(log.HasTag("errorCode:LCP00513", "Unsupported Extra Config Key"), unsupported) << c.key;
  }
  std::list<KCPProperty> out;
  BuildExtraConfigProperty("p", "com.ostrad.port.extraConfig.policyRoute", "", false, out);
  EXPECT_EQ(Flat(out), (Props{{245, ""}})) << "an empty value removes";
}

class ExtraConfigPrecedence : public ::testing::Test {
 protected:
  ExtraConfigTables t_;
  const std::string port_ = "port-1";
  const std::string sw_ = "ls-1";
  const std::string rarp_ = "com.ostrad.port.extraConfig.forward.rarp";
  const std::string gid_ = "com.ostrad.port.extraConfig.global.id";
  test::ScopedLogLevel level_{kLogDebug};
  test::LogCapture log_;
};

TEST_F(ExtraConfigPrecedence, SwitchPairReachesPortsWithoutOwnValue) {
  std::list<KCPProperty> own;
  EXPECT_FALSE(t_.PortUpdate(port_, {{rarp_, "port"}}, false, own));
  EXPECT_EQ(Flat(own), (Props{{341, T("port")}}));

  std::list<KCPProperty> fromSwitch;
  EXPECT_TRUE(t_.SwitchForPort(port_, sw_, true, {{rarp_, "switch"}, {gid_, "g"}}, false, fromSwitch));
  EXPECT_EQ(Flat(fromSwitch), (Props{{321, T("g")}})) << "the port's own rarp wins";
  EXPECT_TRUE(log_.Contains("Found LSP port-1 key com.ostrad.port.extraConfig.forward.rarp value port"));
  std::string v;
  ASSERT_TRUE(t_.FindLSExtraConfig(sw_, rarp_, &v));
  EXPECT_EQ(v, "switch");

  std::list<KCPProperty> other;
  EXPECT_TRUE(t_.SwitchForPort("port-2", sw_, true, {{rarp_, "switch"}}, false, other));
  EXPECT_EQ(Flat(other), (Props{{341, T("switch")}}));

  std::list<KCPProperty> only;
  EXPECT_FALSE(t_.SwitchForPort(port_, sw_, true, {{rarp_, "switch"}}, false, only));
  EXPECT_TRUE(log_.Contains("LS Extra Config update propList is empty"));
}

TEST_F(ExtraConfigPrecedence, RemovingOwnPairFallsBackToSwitchValue) {
  std::list<KCPProperty> scratch;
  t_.PortUpdate(port_, {{rarp_, "port"}, {gid_, "own"}}, false, scratch);
  t_.AddLSExtraConfig(sw_, rarp_, "switch");

  const auto r = t_.PortDelete(port_, sw_, {{rarp_, "port"}, {gid_, "own"}}, false);
  ASSERT_EQ(r.immediate.size(), 1u);
  EXPECT_EQ(r.immediate[0].first, rarp_);
  EXPECT_EQ(Flat(r.immediate[0].second), (Props{{341, T("switch")}}));
  EXPECT_EQ(Flat(r.main), (Props{{321, ""}}));
  EXPECT_FALSE(r.serviceInsertionRemoved);
  EXPECT_TRUE(log_.Contains("Update LSP port-1 with LS extraConfig com.ostrad.port.extraConfig.forward.rarp switch"));
  EXPECT_TRUE(t_.Ports().empty());
  EXPECT_TRUE(log_.Contains("Delete LSP ExtraConfig key com.ostrad.port.extraConfig.global.id for LSP port-1"));

  // With the port's own pair gone, the switch's value reaches it again.
  std::list<KCPProperty> fromSwitch;
  EXPECT_TRUE(t_.SwitchForPort(port_, sw_, true, {{rarp_, "switch2"}}, false, fromSwitch));
  EXPECT_EQ(Flat(fromSwitch), (Props{{341, T("switch2")}}));
}

TEST_F(ExtraConfigPrecedence, ServiceInsertionKeysAndSwitchDelete) {
  std::list<KCPProperty> main;
  EXPECT_TRUE(t_.PortUpdate(port_, {{kExtraConfigGvmKey, "1"}}, true, main));
  EXPECT_TRUE(main.empty()) << "no property on a pyxnic-backed port";
  EXPECT_TRUE(t_.FindLSPExtraConfig(port_, kExtraConfigGvmKey, nullptr)) << "still recorded";
  const auto r = t_.PortDelete(port_, sw_, {{kExtraConfigGvmKey, "1"}}, false);
  EXPECT_TRUE(r.serviceInsertionRemoved);
  EXPECT_EQ(Flat(r.main), (Props{{261, ""}}));

  t_.AddLSExtraConfig(sw_, rarp_, "switch");
  std::list<KCPProperty> cleared;
  EXPECT_TRUE(t_.SwitchForPort(port_, sw_, false, {{rarp_, "switch"}}, false, cleared));
  EXPECT_EQ(Flat(cleared), (Props{{341, ""}}));
  EXPECT_TRUE(t_.Switches().empty());
}

// A port's pairs stored again (a resync builds every port anew) give the same properties and
// leave the table as it was; a changed value stored after that is held, and so on.
TEST_F(ExtraConfigPrecedence, StoringHeldPairsAgainKeepsTheTableRight) {
  const ExtraConfigPairs first = {{rarp_, "on"}, {gid_, "g1"}};
  const ExtraConfigPairs changed = {{rarp_, "on"}, {gid_, "g2"}};
  const struct {
    const ExtraConfigPairs* pairs;
    const char* gid;
  } steps[] = {{&first, "g1"}, {&first, "g1"}, {&changed, "g2"}, {&changed, "g2"}, {&first, "g1"}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    std::list<KCPProperty> main;
    EXPECT_FALSE(t_.PortUpdate(port_, *steps[i].pairs, false, main));
    EXPECT_EQ(Flat(main), (Props{{341, T("on")}, {321, T(steps[i].gid)}})) << i;
    EXPECT_EQ(t_.Ports(), (ExtraConfigTables::Rows{{port_, {{gid_, steps[i].gid}, {rarp_, "on"}}}})) << i;
  }
  EXPECT_TRUE(log_.Contains("Change LSP ExtraConfig key com.ostrad.port.extraConfig.global.id value g2 for LSP port-1"));
}

// A table's records carry the database's value and the owner's id escaped, whichever record
// (add, insert, change, remove, drop) the pair makes.
TEST_F(ExtraConfigPrecedence, RecordsEscapeValuesAndIds) {
  const std::string value = "on\nforged line\x01";
  const std::string id = "port\r-9";
  std::list<KCPProperty> out;
  t_.PortUpdate(id, {{rarp_, value}}, false, out);
  t_.PortUpdate(id, {{gid_, value}}, false, out);
  t_.PortUpdate(id, {{gid_, value + "2"}}, false, out);
  t_.RemoveLSPExtraConfig(id, gid_);
  t_.RemoveLSPExtraConfig(id, rarp_);
  size_t records = 0;
  for (const std::string& line : log_.Lines()) {
    if (line.find("ExtraConfig key") == std::string::npos) continue;
    ++records;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
  }
  EXPECT_EQ(records, 6u);
  EXPECT_TRUE(log_.Contains("port\\r-9"));
  EXPECT_TRUE(log_.Contains("on\\nforged line\\001"));
}

// The dumps list owners in the order of their ids as texts, whatever order they came in.
TEST_F(ExtraConfigPrecedence, DumpsListOwnersInIdOrder) {
  const std::vector<std::string> ids = {"6a3c1f00-0000-0000-0000-00000000000b", "port-2", "",
                                        "6a3c1f00-0000-0000-0000-00000000000a", "Port-2", "port-10", "port-1"};
  for (const std::string& id : ids) {
    std::list<KCPProperty> out;
    t_.PortUpdate(id, {{rarp_, id}, {gid_, "g"}}, false, out);
    t_.AddLSExtraConfig(id, rarp_, id);
  }
  std::vector<std::string> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& rows : {t_.Ports(), t_.Switches()}) {
    std::vector<std::string> owners;
    for (const auto& [owner, pairs] : rows) {
      owners.push_back(owner);
      EXPECT_EQ(pairs.at(rarp_), owner);
    }
    EXPECT_EQ(owners, sorted);
  }
  EXPECT_EQ(t_.Ports().front().second.size(), 2u);
  EXPECT_EQ(t_.Switches().front().second.size(), 1u);
}

// Owners added and removed in a mixed order (the table grows, erases shift probe runs back,
// runs wrap around its end): every pair stays findable and the dump matches a plain ordered
// model after each step. Ids are UUID texts, their upper-case twins (other owners) and others.
std::string OwnerId(uint32_t n) {
  if (n % 3 == 0) return "port-" + std::to_string(n);
  std::string id = UuidText(0x6a3c1f00000000abull, n / 3);
  if (n % 3 == 2) std::transform(id.begin(), id.end(), id.begin(), [](char c) { return std::toupper(c); });
  return id;
}

TEST(ExtraConfigTablesModel, AddsAndRemovesMatchOrderedModel) {
  test::ScopedLogLevel level(kLogError);
  ExtraConfigTables t;
  std::map<std::string, std::map<std::string, std::string>> model;
  const std::string keys[] = {"com.ostrad.port.extraConfig.vm.tagset", "com.ostrad.port.extraConfig.vm.tagset1",
                              "com.ostrad.port.extraConfig.global.id"};
  uint32_t rng = 12345;
  auto next = [&rng](uint32_t n) {
    rng = rng * 1103515245u + 12345u;
    return (rng >> 8) % n;
  };
  for (int step = 0; step < 4000; ++step) {
    const uint32_t n = next(300);
    const std::string id = OwnerId(n);
    const std::string& key = keys[next(3)];
    if (next(5) < 3) {
      std::string value("v");
      value += std::to_string(step);
      t.AddLSPExtraConfig(id, key, value);
      model[id][key] = value;
    } else {
      t.RemoveLSPExtraConfig(id, key);
      auto it = model.find(id);
      if (it != model.end() && it->second.erase(key) == 1 && it->second.empty()) model.erase(it);
    }
    if (step % 97 != 0) continue;
    const auto rows = t.Ports();
    ASSERT_EQ(rows.size(), model.size()) << "step " << step;
    const ExtraConfigTables::Rows expected(model.begin(), model.end());
    ASSERT_EQ(rows, expected) << "step " << step;
  }
  for (uint32_t n = 0; n < 300; ++n) {
    const std::string id = OwnerId(n);
    for (const std::string& key : keys) {
      std::string value;
      const bool found = t.FindLSPExtraConfig(id, key, &value);
      auto it = model.find(id);
      const bool expected = it != model.end() && it->second.count(key) == 1;
      ASSERT_EQ(found, expected) << id << " " << key;
      if (found) {
        EXPECT_EQ(value, it->second.at(key));
      }
    }
  }
}

// The walk's hint reads only what it may: on an empty table, for owners it holds (UUID and
// other ids), for ids it does not hold and for ids sharing a home slot, nothing changes.
TEST(ExtraConfigTablesModel, PrefetchChangesNothing) {
  test::ScopedLogLevel level(kLogError);
  ExtraConfigTables t;
  for (const bool pairs : {false, true}) t.PrefetchPort(1, 2, pairs);
  EXPECT_TRUE(t.Ports().empty());
  for (uint32_t n = 0; n < 40; ++n) t.AddLSPExtraConfig(OwnerId(n), "com.ostrad.port.extraConfig.global.id", "g");
  t.RemoveLSPExtraConfig(OwnerId(4), "com.ostrad.port.extraConfig.global.id");
  const auto before = t.Ports();
  for (uint32_t n = 0; n < 80; ++n)
    for (const bool pairs : {false, true}) t.PrefetchPort(0x6a3c1f00000000abull, n / 3, pairs);
  EXPECT_EQ(t.Ports(), before);
}

// An owner's pairs are found by key whatever their number (few are compared by their texts,
// more through the key index): each key gives its own value through changes and removals, and
// a key the owner does not hold (one other owners hold among them) gives none.
TEST(ExtraConfigTablesModel, EachKeyFindsItsOwnValueAtAnyPairCount) {
  test::ScopedLogLevel level(kLogError);
  const auto text = [](const char* head, size_t k) {
    std::string s(head);
    s += std::to_string(k);
    return s;
  };
  std::vector<std::string> keys;
  for (size_t i = 0; i < 13; ++i) keys.push_back(text("com.ostrad.port.extraConfig.key", i));
  for (const size_t n : {1u, 2u, 8u, 9u, 12u}) {
    ExtraConfigTables t;
    const std::string id = UuidText(7, n), other = UuidText(8, n);
    t.AddLSPExtraConfig(other, keys[12], "other");
    for (size_t k = 0; k < n; ++k) t.AddLSPExtraConfig(id, keys[k], text("a", k));
    for (size_t k = 0; k < n; k += 2) t.AddLSPExtraConfig(id, keys[k], text("b", k));
    for (size_t k = 1; k < n; k += 3) t.RemoveLSPExtraConfig(id, keys[k]);
    for (size_t k = 0; k < keys.size(); ++k) {
      std::string value;
      const bool held = k < n && k % 3 != 1;
      ASSERT_EQ(t.FindLSPExtraConfig(id, keys[k], &value), held) << n << " " << k;
      if (held) {
        EXPECT_EQ(value, text(k % 2 == 0 ? "b" : "a", k)) << n << " " << k;
      }
    }
  }
}

// A table made room for ahead, or grown on the way, holds the same owners; a port's pairs set
// by its id's value reach the owner its text names, in the records the text gives. An owner
// added to a table emptied of its owners is found.
TEST(ExtraConfigTablesModel, RoomAheadAndIdsByValueKeepTheOwners) {
  test::ScopedLogLevel level(kLogError);
  const std::string key = "com.ostrad.port.extraConfig.vm.tagset1";
  for (const size_t room : {0u, 1u, 7u, 8u, 9u, 300u}) {
    SCOPED_TRACE(room);
    ExtraConfigTables grown, ahead;
    ahead.ReservePorts(room);
    for (uint32_t n = 0; n < 90; ++n) {
      const std::string id = OwnerId(n);
      std::string value = "v";  // not "v" + to_string(n): GCC 12's -Wrestrict misfires on it at -O3
      value += std::to_string(n);
      const ExtraConfigPairs pairs = {{key, value}, {"com.ostrad.port.extraConfig.global.id", "g"}};
      std::list<KCPProperty> a, b;
      grown.PortUpdate(id, pairs, false, a);
      uint64_t hi = 0, lo = 0;
      if (id == UuidText(0x6a3c1f00000000abull, n / 3) && ParseUuidText(id, hi, lo)) {
        ahead.PortUpdate(hi, lo, id, pairs, false, b);
      } else {
        ahead.PortUpdate(id, pairs, false, b);
      }
      ASSERT_EQ(test::Flat(a), test::Flat(b)) << id;
      if (n == 45) ahead.ReservePorts(room);
    }
    EXPECT_EQ(ahead.Ports(), grown.Ports());
    for (uint32_t n = 0; n < 90; n += 3) ahead.RemoveLSPExtraConfig(OwnerId(n), key);
    for (uint32_t n = 0; n < 90; n += 3) grown.RemoveLSPExtraConfig(OwnerId(n), key);
    EXPECT_EQ(ahead.Ports(), grown.Ports());
    for (const auto& [id, pairs] : ahead.Ports())
      for (const auto& kv : pairs) ahead.RemoveLSPExtraConfig(id, kv.first);
    ASSERT_TRUE(ahead.Ports().empty());
    for (uint32_t n = 0; n < 6; ++n) {
      ahead.AddLSPExtraConfig(OwnerId(n), key, "again");
      std::string value;
      EXPECT_TRUE(ahead.FindLSPExtraConfig(OwnerId(n), key, &value)) << OwnerId(n);
    }
  }
}

}  // namespace
}  // namespace Havlo
