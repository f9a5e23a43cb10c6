// The demultiplexer's handlers of the switch and routing-domain forwarding tables: whole tables
// and single-element changes applied to the stored table.
#include <gtest/gtest.h>

#include "tests/smartnic/DemuxTestKit.h"
#include "tests/support/cairndb/TextMessages.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using xal::cairndb::testing::Text;

db::LogSwitchFibMsg SwitchFib(const std::string& text) { return Text<db::LogSwitchFibMsg>("id { lo: 1 } " + text); }
db::RoutingDomainFibMsg DomainFib(uint64_t id, const std::string& text = {}) {
  return Text<db::RoutingDomainFibMsg>("id { lo: " + std::to_string(id) + " } " + text);
}

template <class M>
std::string Bytes(const std::string& text) {
  return Text<M>(text).SerializeAsString();
}
CairnDBUpdateMsg Element(uint32_t type, uint32_t property, uint32_t op, const std::string& value) {
  return CairnDBUpdateMsg(type, Key(1), op, property, value);
}
std::string Vtep(uint32_t ip) { return Bytes<db::LogSwitchVtepEntryMsg>("vtep_ip { ipv4: " + std::to_string(ip) + " }"); }
std::string Mac(uint32_t mac) { return Bytes<db::LogSwitchMacEntryMsg>("mac { mac: " + std::to_string(mac) + " }"); }
std::string Ip(uint32_t ip) { return Bytes<db::LogSwitchIpEntryMsg>("ip { ipv4: " + std::to_string(ip) + " }"); }
std::string Label(uint32_t label) { return Bytes<db::VtepLabelMsg>("label: " + std::to_string(label)); }

// hs-2 (vdb 2) and hs-3 (vdb 3) both serve zone 50; switch 1 is in zone 50.
struct TablesFixture : DemuxFixture {
  TablesFixture() {
    table->Back("hs-2", 2).Back("hs-3", 3).Back("hs-4", 4);
    demux->ChannelStatusChangeCB(true);
    Handle(*demux, TransportNode(100, {{"hs-2", {50}}, {"hs-3", {50}}, {"hs-4", {60}}}), 7);
    Handle(*demux, Switch(1, 50), 7);
    demux->TakeRequests();
  }
};

TEST(DemuxLogSwitchFib, AWholeTableGoesToTheVdbsOfItsSwitch) {
  TablesFixture f;
  const auto fib = SwitchFib("vtep_entries { vtep_ip { ipv4: 7 } }");
  Handle(*f.demux, fib, 7);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(fib, {2, 3})}));
  Handle(*f.demux, fib, 8);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{DeleteOf(fib, {2, 3})}));
}

TEST(DemuxLogSwitchFib, ATableBeforeItsSwitchIsWrittenWithTheSwitch) {
  DemuxFixture f;
  f.table->Back("hs-2", 2);
  Handle(*f.demux, TransportNode(100, {{"hs-2", {50}}}), 7);
  f.demux->TakeRequests();
  const auto fib = SwitchFib("mac_entries { mac { mac: 5 } }");
  Handle(*f.demux, fib, 7);
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  Handle(*f.demux, Switch(1, 50), 7);
  const Lines requests = f.demux->TakeRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2], PutOf(fib, {2}));
}

TEST(DemuxLogSwitchFib, ElementChangesApplyToTheStoredTable) {
  struct Case {
    const char* name;
    std::string stored;
    std::list<CairnDBUpdateMsg> records;
    std::string written;
    std::string logLine;  // empty: none expected
  };
  const Case cases[] = {
      {"append a vtep",
       "vtep_entries { vtep_ip { ipv4: 1 } } vtep_entries { vtep_ip { ipv4: 2 } }",
       {Element(27, 302, 1, Vtep(3))},
       "vtep_entries { vtep_ip { ipv4: 1 } } vtep_entries { vtep_ip { ipv4: 2 } } vtep_entries { vtep_ip { ipv4: 3 } }",
       ""},
      {"delete the second of three macs",
       "mac_entries { mac { mac: 1 } } mac_entries { mac { mac: 2 } } mac_entries { mac { mac: 3 } }",
       {Element(27, 301, 2, Mac(2))},
       "mac_entries { mac { mac: 1 } } mac_entries { mac { mac: 3 } }",
       "Demux: Delete subrange mac size 3, index 1"},
      {"delete a vtep",
       "vtep_entries { vtep_ip { ipv4: 1 } }",
       {Element(27, 302, 2, Vtep(1))},
       "",
       "Demux: Delete subrange vtep size 1, index 0"},
      {"delete and add of one ip cancel",
       "ip_entries { ip { ipv4: 9 } }",
       {Element(27, 300, 2, Ip(9)), Element(27, 300, 1, Ip(9))},
       "ip_entries { ip { ipv4: 9 } }",
       ""},
      {"delete of an element not stored",
       "ip_entries { ip { ipv4: 9 } }",
       {Element(27, 300, 2, Ip(8))},
       "ip_entries { ip { ipv4: 9 } }",
       ""},
      {"a label stored twice loses its first",
       "vtep_group_labels: 4 vtep_group_labels: 5 vtep_group_labels: 4",
       {Element(27, 303, 2, Label(4))},
       "vtep_group_labels: 5 vtep_group_labels: 4",
       ""},
      {"a label appended",
       "vtep_group_labels: 4",
       {Element(27, 303, 1, Label(6))},
       "vtep_group_labels: 4 vtep_group_labels: 6",
       ""},
      {"an unexpected property is skipped, the others apply",
       "",
       {Element(27, 401, 1, "x"), Element(27, 301, 1, Mac(7))},
       "mac_entries { mac { mac: 7 } }",
       "Demux: Demux logical switch fib with invalide type 401"},
  };
  for (const Case& c : cases) {
    TablesFixture f;
    Handle(*f.demux, SwitchFib(c.stored), 7);
    f.demux->TakeRequests();
    LogCapture logs;
    HandleElements(*f.demux, SwitchFib(""), c.records);
    EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(SwitchFib(c.written), {2, 3})})) << c.name;
    if (!c.logLine.empty()) {
      EXPECT_TRUE(logs.Contains(c.logLine)) << c.name;
    }
    EXPECT_EQ(logs.Contains("Delete subrange"), c.logLine.find("subrange") != std::string::npos) << c.name;
  }
}

TEST(DemuxLogSwitchFib, ElementChangesWithoutATableOnlyLog) {
  TablesFixture f;
  LogCapture logs;
  HandleElements(*f.demux, SwitchFib(""), {Element(27, 302, 1, Vtep(3))});
  EXPECT_TRUE(logs.Contains("Demux: Failed to find logical switch fib with id " + KeyText(1)));
  EXPECT_TRUE(f.demux->TakeRequests().empty());
  EXPECT_EQ(f.demux->Nodes().Find(NODE_LOG_SWITCH_FIB, Key(1)), nullptr);
}

TEST(DemuxRoutingDomainFib, FollowsTheSwitchesOfItsRoutingDomain) {
  TablesFixture f;
  Handle(*f.demux, Switch(1, 50, 70), 7);   // vdbs 2 and 3
  Handle(*f.demux, Switch(2, 60, 70), 7);   // vdb 4
  f.demux->TakeRequests();
  Handle(*f.demux, DomainFib(70, "vtep_group_labels: 3"), 7);
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(DomainFib(70, "vtep_group_labels: 3"), {2, 3, 4})}));

  // Element changes: vteps and labels apply; other properties are skipped.
  LogCapture logs;
  HandleElements(*f.demux, DomainFib(70), {CairnDBUpdateMsg(28, Key(70), 1, 302, Vtep(8)),
                                            CairnDBUpdateMsg(28, Key(70), 2, 303, Label(3)),
                                            CairnDBUpdateMsg(28, Key(70), 1, 301, Mac(1))});
  const auto written = DomainFib(70, "vtep_entries { vtep_ip { ipv4: 8 } }");
  EXPECT_EQ(f.demux->TakeRequests(), (Lines{PutOf(written, {2, 3, 4})}));
  EXPECT_TRUE(logs.Contains("Demux: Demux routing domain fib with invalide type 301"));

  // The switch of vdb 4 goes: the table leaves vdb 4 only.
  Handle(*f.demux, Switch(2, 60, 70), 8);
  const Lines requests = f.demux->TakeRequests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), DeleteOf(written, {4})), requests.end());
}

TEST(DemuxRoutingDomainFib, ElementChangesWithoutATableOnlyLog) {
  TablesFixture f;
  LogCapture logs;
  HandleElements(*f.demux, DomainFib(70), {CairnDBUpdateMsg(28, Key(70), 1, 302, Vtep(8))});
  EXPECT_TRUE(logs.Contains("Demux: Failed to find routing domain fib with id " + KeyText(70)));
  EXPECT_TRUE(f.demux->TakeRequests().empty());
}

}  // namespace
}  // namespace Havlo::test
