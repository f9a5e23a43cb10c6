// A database full sync with the datapath link up: the records' own port updates are held and
// only what the resync that follows does not restate goes out, so each port is sent once. The
// datapath's switch module must end in the state it reaches when every record is sent as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/PortProperties.h"
#include "configapp/propconv/hostswitch/ExtraConfig.h"
#include "runtime/BuildLanes.h"
#include "runtime/GlobalLock.h"
#include "tests/configapp/AppFixture.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"
#include "tests/support/configapp/KcpCapture.h"
#include "tests/support/propconv/QVSPropConvertorTestPeer.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/dpsim/RecordingPort.h"
#include "tools/dpsim/QvsModule.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;

const std::string kLsA = "11111111-1111-4111-8111-1111111111a1";
const std::string kLsB = "11111111-1111-4111-8111-1111111111b2";
const std::string kLsC = "11111111-1111-4111-8111-1111111111c3";
std::string Lsp(int n) { return "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaa0" + std::to_string(n); }

// A connected VIF as the switch module holds it and reports it: (VIF, its port ID).
struct HeldVif {
  std::string vif;
  std::string port;
};
const std::vector<HeldVif> kVifs = {
    {"vif-1", Lsp(1)},      // up on A (VNI, replication, extra config)
    {"vif-2", Lsp(2)},      // down on A
    {"vif-3", Lsp(3)},      // on B (VLAN only)
    {"vif-4", Lsp(4)},      // on C (admin down)
    {"vif-5", "4005"},      // a QVPort number, its port named by the attachment
    {"vif-6", Lsp(6)},      // no attachment in the cache: left out of the port list
    {"vif-7", "spfPort7"},  // an SPF port
    {"vif-8", "4018"},      // its attachment names another QVPort
    {"vif-9", Lsp(9)},      // a port of no switch
};

void FillCache(FakeConfigTable& t) {
  t.AddSwitch(kLsA, 5001, true);
  t.AddSwitch(kLsB, 0, true, 10);
  t.AddSwitch(kLsC, 5003, false);
  db::LogSwitchConfigMsg ls;
  ls.set_replication_mode(2);
  t.Set(kLsA, Prop::LS_REPLICATION_MODE, ls);
  ls.Clear();
  auto* kv = ls.add_extra_configs();
  kv->set_key("com.ostrad.port.extraConfig.vm.tagset");
  kv->set_value("blue");
  t.Set(kLsA, Prop::LS_EXTRA_CONFIGS, ls);

  t.AddPort(Lsp(1), kLsA, "vif-1", true);
  t.AddPort(Lsp(2), kLsA, "vif-2", false);
  t.AddPort(Lsp(3), kLsB, "vif-3", true);
  t.AddPort(Lsp(4), kLsC, "vif-4", true);
  t.AddPort(Lsp(5), kLsA, "vif-5", true, "4005");
  t.AddPort(Lsp(6), kLsA, "vif-6", true);
  t.Erase(Lsp(6), Prop::LSP_ATTACHMENT);
  t.AddPort(Lsp(8), kLsA, "vif-8", true, "4008");
  t.AddPort(Lsp(9), kLsA, "vif-9", true);
  t.Erase(Lsp(9), Prop::LSP_SWITCH_ID);
  db::LogSwitchPortConfigMsg port;
  kv = port.add_extra_configs();
  kv->set_key("com.ostrad.port.extraConfig.vm.tagset1");
  kv->set_value("green");
  t.Set(Lsp(1), Prop::LSP_EXTRA_CONFIGS, port);
}

// The port properties whose handlers only build the port's entity, set on a port.
const std::vector<uint32_t> kBuiltProps = {Prop::LSP_SWITCH_SECURITY, Prop::LSP_QOS,         Prop::LSP_MAC_MANAGEMENT,
                                           Prop::LSP_IGNORE_BINDINGS, Prop::LSP_REALTIME_PRP, Prop::LSP_EIP_BINDING};

void SetBuiltProps(FakeConfigTable& t, const std::string& lsp, uint32_t seed) {
  db::LogSwitchPortConfigMsg port;
  port.mutable_switch_security();
  t.Set(lsp, Prop::LSP_SWITCH_SECURITY, port);
  port.Clear();
  port.mutable_qos()->set_class_of_service(seed % 8);
  t.Set(lsp, Prop::LSP_QOS, port);
  port.Clear();
  auto* mac = port.mutable_mac_management();
  mac->set_mac_learning(true);
  mac->set_mac_limit(1024 + seed);
  mac->set_mac_limit_policy(1);
  t.Set(lsp, Prop::LSP_MAC_MANAGEMENT, port);
  port.Clear();
  port.add_ignore_bindings()->set_vlan(seed);
  t.Set(lsp, Prop::LSP_IGNORE_BINDINGS, port);
  port.Clear();
  port.mutable_realtime_prp()->set_enabled(seed % 2 == 0);
  t.Set(lsp, Prop::LSP_REALTIME_PRP, port);
  db::LogSwitchPortEipBindingMsg eip;
  eip.mutable_external_address()->set_ipv4(0x0a000100 + seed);
  t.Set(lsp, Prop::LSP_EIP_BINDING, eip);
}

std::string EipBinding() {
  db::LogSwitchPortEipBindingMsg eip;
  eip.mutable_external_address()->set_ipv4(0x0a000001);
  return eip.SerializeAsString();
}

// The full sync's records: every property the cache holds, then removed external-address
// bindings (one of a port the resync restates, one of a port it leaves as it is).
std::list<CairnDBUpdateMsg> Records(const FakeConfigTable& t, bool switchesFirst,
                                    const std::vector<uint32_t>& moreProps = {}) {
  std::vector<std::tuple<uint32_t, std::string, uint32_t>> keys;
  std::vector<std::tuple<uint32_t, std::string, uint32_t>> switches, ports;
  for (const auto& ls : {kLsA, kLsB, kLsC})
    for (uint32_t p : {Prop::LS_VNI, Prop::LS_REPLICATION_MODE, Prop::LS_VLAN, Prop::LS_ADMIN_STATE_UP,
                       Prop::LS_EXTRA_CONFIGS})
      switches.emplace_back(ObjType::LOG_SWITCH_CONFIG, ls, p);
  for (int n = 1; n <= 9; ++n)
    for (uint32_t p : {Prop::LSP_SWITCH_ID, Prop::LSP_ATTACHMENT, Prop::LSP_ADMIN_STATE_UP, Prop::LSP_EXTRA_CONFIGS}) {
      ports.emplace_back(ObjType::LOG_SWITCH_PORT_CONFIG, Lsp(n), p);
      if (p == Prop::LSP_ADMIN_STATE_UP)
        for (uint32_t more : moreProps) ports.emplace_back(ObjType::LOG_SWITCH_PORT_CONFIG, Lsp(n), more);
    }
  auto& first = switchesFirst ? switches : ports;
  auto& second = switchesFirst ? ports : switches;
  keys = first;
  keys.insert(keys.end(), second.begin(), second.end());
  std::list<CairnDBUpdateMsg> out;
  for (const auto& [type, id, prop] : keys)
    if (const std::string* v = t.Find(id, prop))
      out.emplace_back(type, FakeConfigTable::IdBytes(id), OPERATION_UPDATE, prop, *v);
  for (int n : {1, 9})
    out.emplace_back(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(Lsp(n)), OPERATION_DELETE,
                     Prop::LSP_EIP_BINDING, EipBinding());
  return out;
}

// Records at the end of the batch: vif-10's port joins switch B (the cache no longer holds its
// switch ID, so the resync leaves the port out), B's VLAN, then B dropped. The drop removes
// the VLAN of B's ports by a send of its own: vif-10 must get its VLAN before it, as without
// holding, and end without one.
const HeldVif kUnrestatedOnB = {"vif-10", Lsp(7)};

std::list<CairnDBUpdateMsg> JoinVlanThenDrop(FakeConfigTable& t) {
  t.AddPort(Lsp(7), kLsB, kUnrestatedOnB.vif, true);
  std::list<CairnDBUpdateMsg> out;
  out.emplace_back(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(Lsp(7)), OPERATION_UPDATE,
                   Prop::LSP_SWITCH_ID, *t.Find(Lsp(7), Prop::LSP_SWITCH_ID));
  t.Erase(Lsp(7), Prop::LSP_SWITCH_ID);
  out.emplace_back(ObjType::LOG_SWITCH_CONFIG, FakeConfigTable::IdBytes(kLsB), OPERATION_UPDATE, Prop::LS_VLAN,
                   *t.Find(kLsB, Prop::LS_VLAN));
  out.emplace_back(ObjType::LOG_SWITCH_CONFIG, FakeConfigTable::IdBytes(kLsB), OPERATION_DELETE, Prop::LS_VLAN,
                   std::string());
  return out;
}

// The messages after the session's opening (its session number is new in each agent).
std::vector<std::string> AfterOpening(const std::vector<std::string>& messages) {
  EXPECT_FALSE(messages.empty());
  if (messages.empty()) return {};
  EXPECT_EQ(test::DecodeUpdate(messages.front()).dataType, 0);
  return std::vector<std::string>(messages.begin() + 1, messages.end());
}

struct Sent {
  std::vector<std::string> messages;
  size_t beforeSync = 0;  // the messages before the full sync's records
};

// An agent on the table whose sends are recorded in order, its datapath session open with the
// VIFs connected and the first delta's resync done.
struct RecordedAgent {
  RecordingSink sink;
  boost::intrusive_ptr<ConfigAppImpl> app;

  // Without firstDelta the agent's next delta is the one its resync follows.
  RecordedAgent(FakeConfigTable& table, const std::vector<HeldVif>& vifs, bool firstDelta = true)
      : app(new ConfigAppImpl(&table, nullptr, nullptr, ConfigAppDatabase(), nullptr)) {
    ConfigAppImplTestPeer(*app).SetSender([this](const unsigned char* m) { sink.SendMsg(m); });
    app->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
    Deliver(dk::SessionControl(kcp::kSessionOpenAck, ConfigAppImpl::vifSessionId.load()));
    for (const auto& v : vifs) Deliver(AppFixture::Connected(AppFixture::Vif(v.vif, v.port)));
    Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, ConfigAppImpl::vifSessionId.load()));
    if (!firstDelta) return;
    std::list<CairnDBUpdateMsg> none;
    Update(none, false);
    EXPECT_TRUE(ConfigAppImplTestPeer(*app).DpResyncDone());
  }
  // The database's records, under the process-wide mutex as its thread hands them over.
  void Update(std::list<CairnDBUpdateMsg>& records, bool fullSync) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    app->ProcessConfigDesiredStateUpdate(records, fullSync);
  }
  void Deliver(const xal::dpsim::Bytes& msg) {
    const ExactBlock block(msg);
    app->OnMessage(block.data(), static_cast<int>(block.size()));
  }
};

// One agent from its session's opening to the full sync; what it sent, in order.
// With builtProps, the first five ports also have kBuiltProps; holdRecords: as the converter's
// SetHoldRecords (QVSPropConvertorTestPeer).
Sent RunAgent(bool heldBySync, bool switchesFirst, bool dropSwitch = false, bool builtProps = false,
              bool holdRecords = true) {
  FakeConfigTable table;
  std::vector<HeldVif> vifs = kVifs;
  if (dropSwitch) vifs.push_back(kUnrestatedOnB);
  RecordedAgent agent(table, vifs);
  QVSPropConvertorTestPeer(*ConfigAppImplTestPeer(*agent.app).Convertor()).SetHoldRecords(holdRecords);
  RecordingSink& sink = agent.sink;
  ConfigAppImpl* app = agent.app.get();
  // The port of no switch has an external-address binding that the full sync removes.
  table.AddPort(Lsp(9), kLsA, "vif-9", true);
  table.Erase(Lsp(9), Prop::LSP_SWITCH_ID);
  db::LogSwitchPortEipBindingMsg eip;
  eip.ParseFromString(EipBinding());
  table.Set(Lsp(9), Prop::LSP_EIP_BINDING, eip);
  std::list<CairnDBUpdateMsg> bound = {CairnDBUpdateMsg(ObjType::LOG_SWITCH_PORT_CONFIG,
                                                        FakeConfigTable::IdBytes(Lsp(9)), OPERATION_UPDATE,
                                                        Prop::LSP_EIP_BINDING, EipBinding())};
  agent.Update(bound, false);
  table.Erase(Lsp(9), Prop::LSP_EIP_BINDING);
  const size_t beforeSync = sink.messages.size();

  FillCache(table);
  if (builtProps) {
    for (int n = 1; n <= 5; ++n) SetBuiltProps(table, Lsp(n), n);
    // A port's own value of a key its switch sets too: what the switch gives the port depends
    // on the port's extra-config record.
    db::LogSwitchPortConfigMsg port;
    auto* kv = port.add_extra_configs();
    kv->set_key("com.ostrad.port.extraConfig.vm.tagset");
    kv->set_value("red");
    table.Set(Lsp(2), Prop::LSP_EXTRA_CONFIGS, port);
  }
  std::list<CairnDBUpdateMsg> drop;
  if (dropSwitch) drop = JoinVlanThenDrop(table);
  std::list<CairnDBUpdateMsg> records = Records(table, switchesFirst, builtProps ? kBuiltProps : std::vector<uint32_t>{});
  records.splice(records.end(), drop);
  if (heldBySync) {
    agent.Update(records, true);
  } else {
    // Every record sent as it comes, then the same resync.
    agent.Update(records, false);
    app->FullResyncWithDP();
  }
  app->Stop();
  return {sink.messages, beforeSync};
}

// VIFs that ports of kVifs are re-attached to: another QVPort VIF, and a VIF named by the same
// port's own id as vif-1.
const std::vector<HeldVif> kReattachVifs = {{"vif-13", "4013"}, {"vif-14", Lsp(1)}};

// The switch module's state after the messages (without its count of updates).
std::string DatapathState(const std::vector<std::string>& messages) {
  std::string options;
  for (const auto& v : kVifs) options += "vif " + v.vif + " " + v.port + " hs-1,";
  options += "vif " + kUnrestatedOnB.vif + " " + kUnrestatedOnB.port + " hs-1,";
  options += "vif vif-12 4012 hs-1,";
  for (const auto& v : kReattachVifs) options += "vif " + v.vif + " " + v.port + " hs-1,";
  std::string error;
  auto module = xal::dpsim::QvsModule::Create(options.substr(0, options.size() - 1), &error);
  EXPECT_TRUE(module) << error;
  if (!module) return {};
  RecordingPort port("cfg");
  module->OnConnect(port);
  for (const auto& m : messages) module->OnMessage(port, xal::dpsim::Bytes(m.begin(), m.end()));
  const std::string text = static_cast<xal::dpsim::QvsModule&>(*module).StateText();
  return text.substr(text.find('\n') + 1);
}

class FullSyncOnceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    savedLevel_ = Logger::logLevel.load();
    Logger::logLevel = kLogDebug;  // every record's log text is built too
    // What is sent is compared message by message: the periodic restatement of ports out of
    // sync must not fire in a run that a slow tree makes last longer than its period.
    QVSPropConvertorTestPeer::SetResyncInterval(std::chrono::hours(1));
  }
  void TearDown() override {
    QVSPropConvertorTestPeer::SetResyncInterval(QVSPropConvertor::kResyncInterval);
    Logger::logLevel = savedLevel_;
  }

  ThreadingForTest threads_;
  int32_t savedLevel_ = 0;
};

TEST_P(FullSyncOnceTest, TheDatapathEndsAsWhenEveryRecordIsSent) {
  const Sent every = RunAgent(false, GetParam());
  const Sent once = RunAgent(true, GetParam());
  const std::string want = DatapathState(every.messages);
  EXPECT_EQ(DatapathState(once.messages), want);
  // What the fixture is made to show reached the datapath at all: the ports restated, the
  // binding removed from the port the resync leaves alone.
  for (const char* text : {"port vif-1\n", "  1: vni 5001", "port vif-5\n", "port vif-3\n", "port vif-9\n"})
    EXPECT_NE(want.find(text), std::string::npos) << text << " in\n" << want;
  const std::vector<std::string> bound(every.messages.begin(), every.messages.begin() + every.beforeSync);
  EXPECT_NE(DatapathState(bound).find("  7: eip"), std::string::npos) << DatapathState(bound);
  EXPECT_EQ(want.find("  7: eip"), std::string::npos) << want;
  EXPECT_LT(once.messages.size(), every.messages.size());
}

TEST_P(FullSyncOnceTest, APortTheResyncLeavesOutGetsItsRecordAmongTheOtherSends) {
  const std::string want = DatapathState(RunAgent(false, GetParam(), true).messages);
  EXPECT_EQ(DatapathState(RunAgent(true, GetParam(), true).messages), want);
  EXPECT_NE(want.find("port vif-10\n  101: block \"true\"\nport "), std::string::npos) << want;
}

// The records that only build a restated port's entity are held unbuilt: the datapath gets
// byte for byte what it gets when each is built at its record and its update held, also with
// the port's extra configs read by its switch's records (in either order) and with a port the
// resync leaves out. The records of restated ports are built once, by the resync.
TEST_P(FullSyncOnceTest, RecordsHeldUnbuiltSendWhatTheirBuiltUpdatesWould) {
  for (bool dropSwitch : {false, true}) {
    SCOPED_TRACE(dropSwitch ? "with a port the resync leaves out" : "every port restated");
    LogCapture logs;
    const std::string adminDown = "LSP admin down, block port [" + Lsp(2) + "]";
    const Sent built = RunAgent(true, GetParam(), dropSwitch, true, false);
    EXPECT_EQ(logs.Count(adminDown), 2u);
    logs.Clear();
    const Sent held = RunAgent(true, GetParam(), dropSwitch, true, true);
    EXPECT_EQ(logs.Count(adminDown), 1u);
    EXPECT_EQ(AfterOpening(held.messages), AfterOpening(built.messages));
    // The properties reached the datapath (through the resync).
    const std::string state = DatapathState(held.messages);
    EXPECT_EQ(state, DatapathState(RunAgent(false, GetParam(), dropSwitch, true).messages));
    const auto at = state.find("port vif-1\n");
    ASSERT_NE(at, std::string::npos) << state;
    EXPECT_NE(state.find("  141: ", at), std::string::npos) << state;
  }
}

// A QVPort VIF linked to one port (on switch A, so restated) that a later record of the batch
// links to another port without a switch: that port is not restated, so the removal of its
// external-address binding must still reach the datapath at its record.
std::vector<std::string> RunRelink(bool heldBySync) {
  const std::string first = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaab11", second = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaab12";
  const HeldVif vif = {"vif-12", "4012"};
  FakeConfigTable table;
  RecordedAgent agent(table, {vif});
  ConfigAppImpl* app = agent.app.get();
  const auto record = [&](const std::string& id, uint32_t op, uint32_t prop) {
    const std::string* v = table.Find(id, prop);
    return CairnDBUpdateMsg(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(id), op, prop,
                            v != nullptr ? *v : EipBinding());
  };
  // The second port takes the VIF and binds an external address; then the first takes it.
  table.AddSwitch(kLsA, 5001, true);
  table.AddPort(second, kLsA, vif.vif, true, vif.port);
  table.Erase(second, Prop::LSP_SWITCH_ID);
  db::LogSwitchPortEipBindingMsg eip;
  eip.ParseFromString(EipBinding());
  table.Set(second, Prop::LSP_EIP_BINDING, eip);
  std::list<CairnDBUpdateMsg> delta = {record(second, OPERATION_UPDATE, Prop::LSP_ATTACHMENT),
                                       record(second, OPERATION_UPDATE, Prop::LSP_EIP_BINDING)};
  agent.Update(delta, false);
  table.Erase(second, Prop::LSP_EIP_BINDING);
  table.AddPort(first, kLsA, vif.vif, true, vif.port);
  delta = {record(first, OPERATION_UPDATE, Prop::LSP_ATTACHMENT)};
  agent.Update(delta, false);
  EXPECT_EQ(ConfigAppImplTestPeer(*app).Convertor()->Ports().get<portlist::ByVifKey>().find(vif.vif)->lspID, first);

  std::list<CairnDBUpdateMsg> records;
  for (uint32_t prop : {Prop::LS_VNI, Prop::LS_ADMIN_STATE_UP})
    records.emplace_back(ObjType::LOG_SWITCH_CONFIG, FakeConfigTable::IdBytes(kLsA), OPERATION_UPDATE, prop,
                         *table.Find(kLsA, prop));
  for (uint32_t prop : {Prop::LSP_SWITCH_ID, Prop::LSP_ATTACHMENT, Prop::LSP_ADMIN_STATE_UP})
    records.push_back(record(first, OPERATION_UPDATE, prop));
  for (uint32_t prop : {Prop::LSP_ATTACHMENT, Prop::LSP_ADMIN_STATE_UP})
    records.push_back(record(second, OPERATION_UPDATE, prop));
  records.push_back(record(second, OPERATION_DELETE, Prop::LSP_EIP_BINDING));
  if (heldBySync) {
    agent.Update(records, true);
  } else {
    agent.Update(records, false);
    app->FullResyncWithDP();
  }
  EXPECT_EQ(ConfigAppImplTestPeer(*app).Convertor()->Ports().get<portlist::ByVifKey>().find(vif.vif)->lspID, second);
  app->Stop();
  return agent.sink.messages;
}

// Below the debug level steps are taken without what only their debug lines read (the unblock
// pass skips the ports the resync restates by their logical port, without the cache's lookup of
// their VIF): the datapath gets the same bytes.
TEST_P(FullSyncOnceTest, BelowTheDebugLevelTheSameBytesGoOut) {
  for (bool dropSwitch : {false, true}) {
    SCOPED_TRACE(dropSwitch ? "with a port the resync leaves out" : "every port restated");
    const Sent debug = RunAgent(true, GetParam(), dropSwitch, true);
    Logger::logLevel = kLogInfo;
    const Sent info = RunAgent(true, GetParam(), dropSwitch, true);
    Logger::logLevel = kLogDebug;
    EXPECT_EQ(AfterOpening(info.messages), AfterOpening(debug.messages));
  }
}

// How the changed desired state reaches the agent: the full sync's records held by the sync,
// each record sent and then the same resync, or the resync alone (the records not come yet).
enum class Reaches { kHeldBySync, kEachRecord, kResyncAlone };

// An agent on FillCache's table with the VIFs connected; the table then changes as `change`
// does while the database is away, and the change reaches the agent as `how` says. `check`
// reads the port list at the end; what the agent sent, in order.
std::vector<std::string> RunChangedWhileAway(Reaches how, bool switchesFirst, const std::vector<HeldVif>& vifs,
                                             const std::function<void(FakeConfigTable&)>& change,
                                             const std::function<void(const PortList&)>& check) {
  FakeConfigTable table;
  FillCache(table);
  RecordedAgent agent(table, vifs);
  change(table);
  std::list<CairnDBUpdateMsg> records = Records(table, switchesFirst);
  if (how == Reaches::kHeldBySync) {
    agent.Update(records, true);
  } else {
    if (how == Reaches::kEachRecord) agent.Update(records, false);
    agent.app->FullResyncWithDP();
  }
  check(ConfigAppImplTestPeer(*agent.app).Convertor()->Ports());
  agent.app->Stop();
  return agent.sink.messages;
}

// One VIF's entity in a DatapathState text (its line and its properties' lines), empty when the
// module holds none.
std::string EntityIn(const std::string& state, const std::string& vif) {
  size_t at = state.find("port " + vif + "\n");
  if (at == std::string::npos) return {};
  size_t end = state.find('\n', at);
  while (end != std::string::npos && state.compare(end + 1, 2, "  ") == 0) end = state.find('\n', end + 1);
  return state.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Ports that changed switch while the database was away (one to a switch with a VLAN alone,
// one to a switch id that names no switch): the full sync's switch-ID records move them, held
// or not, and each ends with exactly its new switch's properties.
TEST_P(FullSyncOnceTest, PortsMovedBeforeTheFullSyncEndOnTheirNewSwitch) {
  const std::string gone = "11111111-1111-4111-8111-1111111111d4";
  const auto run = [&](bool heldBySync) {
    return RunChangedWhileAway(
        heldBySync ? Reaches::kHeldBySync : Reaches::kEachRecord, GetParam(), kVifs,
        [&](FakeConfigTable& table) {
          table.AddPort(Lsp(1), kLsB, "vif-1", true);
          table.AddPort(Lsp(3), gone, "vif-3", true);
        },
        [&](const PortList& ports) {
          const auto& byVif = ports.get<portlist::ByVifKey>();
          EXPECT_EQ(byVif.find("vif-1")->lswitchID, kLsB);
          EXPECT_EQ(byVif.find("vif-3")->lswitchID, gone);
        });
  };
  const std::string want = DatapathState(run(false));
  EXPECT_EQ(DatapathState(run(true)), want);
  // Its own extra config stays; its former switch's (322) is gone.
  EXPECT_EQ(EntityIn(want, "vif-1"), "port vif-1\n  101: block \"false\"\n  102: vlan 10\n  323: \"green\"") << want;
  EXPECT_EQ(EntityIn(want, "vif-3"), "port vif-3\n  101: block \"true\"") << want;
}

// Ports re-attached to other VIFs while the database was away (vif-5's port to another QVPort
// VIF; vif-1's port to the other VIF named by its id, and moved to switch B): the full sync's
// records re-attach them, held or not; the VIFs they left hold no port the resync sends, the
// VIFs that took them carry their switches. A resync before the records come re-attaches them
// in its builds (on build lanes, the dispatcher's): the VIFs they left, listed before, are
// blocked and hold nothing of a switch.
TEST_P(FullSyncOnceTest, PortsReattachedBeforeTheFullSyncEndLeaveTheirFormerVifs) {
  std::vector<HeldVif> vifs = kVifs;
  vifs.insert(vifs.end(), kReattachVifs.begin(), kReattachVifs.end());
  const auto run = [&](Reaches how) {
    return RunChangedWhileAway(
        how, GetParam(), vifs,
        [&](FakeConfigTable& table) {
          table.AddPort(Lsp(5), kLsA, "vif-13", true, "4013");
          table.AddPort(Lsp(1), kLsB, "vif-14", true);
        },
        [&](const PortList& ports) {
          const auto& byVif = ports.get<portlist::ByVifKey>();
          EXPECT_EQ(byVif.find("vif-13")->lspID, Lsp(5));
          EXPECT_EQ(byVif.find("vif-14")->lspID, Lsp(1));
          EXPECT_EQ(byVif.find("vif-14")->lswitchID, kLsB);
          for (const char* left : {"vif-5", "vif-1"}) {
            EXPECT_EQ(byVif.find(left)->lspID, "") << left;
            EXPECT_EQ(byVif.find(left)->lswitchID, "") << left;
          }
        });
  };
  const std::string want = DatapathState(run(Reaches::kEachRecord));
  EXPECT_EQ(DatapathState(run(Reaches::kHeldBySync)), want);
  EXPECT_EQ(EntityIn(want, "vif-14"), "port vif-14\n  101: block \"false\"\n  102: vlan 10\n  323: \"green\"") << want;
  EXPECT_NE(EntityIn(want, "vif-13").find("  1: vni 5001\n"), std::string::npos) << want;
  EXPECT_NE(EntityIn(want, "vif-13").find("  101: block \"false\""), std::string::npos) << want;
  // Left out of the port list: the datapath holds no port for them.
  const size_t list = want.find("port-list (");
  ASSERT_NE(list, std::string::npos) << want;
  const std::string line = want.substr(list, want.find('\n', list) - list) + " ";
  for (const char* left : {"vif-1", "vif-5"}) {
    EXPECT_EQ(EntityIn(want, left), "") << want;
    EXPECT_EQ(line.find(std::string(" ") + left + " "), std::string::npos) << line;
  }

  const std::string resynced = DatapathState(run(Reaches::kResyncAlone));
  for (const char* vif : {"vif-13", "vif-14"}) EXPECT_EQ(EntityIn(resynced, vif), EntityIn(want, vif)) << resynced;
  // vif-1 keeps the port's own extra config (323), not its switch's (322).
  EXPECT_EQ(EntityIn(resynced, "vif-1"), "port vif-1\n  101: block \"true\"\n  323: \"green\"") << resynced;
  EXPECT_EQ(EntityIn(resynced, "vif-5"), "port vif-5\n  101: block \"true\"") << resynced;
}

class FullSyncRelinkTest : public FullSyncOnceTest {};

TEST_F(FullSyncRelinkTest, AVifLinkedToAnotherPortLaterInTheBatchIsDecidedForThatPort) {
  const std::string want = DatapathState(RunRelink(false));
  EXPECT_EQ(DatapathState(RunRelink(true)), want);
  const auto at = want.find("port vif-12\n");
  ASSERT_NE(at, std::string::npos) << want;
  EXPECT_EQ(want.find("  7: eip", at), std::string::npos) << want;
}

// A QVPort VIF whose port (on switch A, admin down, with properties that only build its entity)
// is restated at its records, then linked to another port without a switch by a later record of
// the batch: the first port's records, held unbuilt, are built at the batch's end and go out
// as their updates would have, before the resync. As a full sync and as the first delta after
// the datapath session opened (its resync follows it too).
std::vector<std::string> RunRelinkHeld(bool fullSync, bool holdRecords) {
  const std::string first = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaab21", second = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaab22";
  const HeldVif vif = {"vif-12", "4012"};
  FakeConfigTable table;
  table.AddSwitch(kLsA, 5001, true);
  table.AddPort(first, kLsA, vif.vif, false, vif.port);
  SetBuiltProps(table, first, 3);
  RecordedAgent agent(table, {vif}, fullSync);
  ConfigAppImpl* app = agent.app.get();
  QVSPropConvertorTestPeer(*ConfigAppImplTestPeer(*app).Convertor()).SetHoldRecords(holdRecords);
  EXPECT_EQ(ConfigAppImplTestPeer(*app).Convertor()->Ports().get<portlist::ByVifKey>().find(vif.vif)->lspID, first);
  table.AddPort(second, kLsA, vif.vif, true, vif.port);
  table.Erase(second, Prop::LSP_SWITCH_ID);
  const auto record = [&](const std::string& id, uint32_t prop) {
    return CairnDBUpdateMsg(id == kLsA ? ObjType::LOG_SWITCH_CONFIG : ObjType::LOG_SWITCH_PORT_CONFIG,
                            FakeConfigTable::IdBytes(id), OPERATION_UPDATE, prop, *table.Find(id, prop));
  };
  std::list<CairnDBUpdateMsg> records;
  for (uint32_t prop : {Prop::LS_VNI, Prop::LS_ADMIN_STATE_UP}) records.push_back(record(kLsA, prop));
  for (uint32_t prop : {Prop::LSP_SWITCH_ID, Prop::LSP_ATTACHMENT, Prop::LSP_ADMIN_STATE_UP})
    records.push_back(record(first, prop));
  for (uint32_t prop : kBuiltProps) records.push_back(record(first, prop));
  for (uint32_t prop : {Prop::LSP_ATTACHMENT, Prop::LSP_ADMIN_STATE_UP}) records.push_back(record(second, prop));
  agent.Update(records, fullSync);
  EXPECT_TRUE(ConfigAppImplTestPeer(*app).DpResyncDone());
  EXPECT_EQ(ConfigAppImplTestPeer(*app).Convertor()->Ports().get<portlist::ByVifKey>().find(vif.vif)->lspID, second);
  app->Stop();
  return agent.sink.messages;
}

TEST_F(FullSyncRelinkTest, RecordsHeldUnbuiltOfAPortRelinkedLaterInTheBatchGoOutAtItsEnd) {
  for (bool fullSync : {true, false}) {
    SCOPED_TRACE(fullSync ? "full sync" : "first delta");
    const std::vector<std::string> built = AfterOpening(RunRelinkHeld(fullSync, false));
    const std::vector<std::string> held = AfterOpening(RunRelinkHeld(fullSync, true));
    EXPECT_EQ(held, built);
    // The first port's MAC management (from its held record) went out before the resync's port list.
    std::optional<size_t> mac, list;
    for (size_t i = 0; i < held.size(); ++i) {
      const test::DecodedUpdate u = test::DecodeUpdate(held[i]);
      if (!list && u.dataType == kcp::kPortListUpdate) list = i;
      for (const auto& [id, props] : u.entities)
        for (const auto& [type, value] : props)
          if (!mac && id == "vif-12" && type == portprop::kMacManagement) mac = i;
    }
    ASSERT_TRUE(mac && list);
    EXPECT_LT(*mac, *list);
  }
}

// Ports over several switches in more than one round of the lanes, resynced while the records of
// a few ports have not come (their builds join them to their switches, which lanes leave to the
// dispatcher), with service-insertion ports (their latency cleared, when a profile has it) and
// ports of a switch the cache does not hold: the lanes send byte for byte what the dispatcher
// sends alone, in its order.
TEST_F(FullSyncOnceTest, ResyncOnLanesSendsWhatTheDispatcherAloneSends) {
  constexpr int kPorts = 2600, kSwitches = 7;
  const auto lsp = [](int n) {
    char text[40];
    std::snprintf(text, sizeof text, "aaaaaaaa-aaaa-4aaa-8aaa-%012d", n);
    return std::string(text);
  };
  const auto ls = [](int n) { return "11111111-1111-4111-8111-1111111111" + std::to_string(10 + n); };
  const auto run = [&](std::shared_ptr<BuildLanes> lanes, size_t* onLanes) {
    FakeConfigTable table;
    std::vector<HeldVif> vifs;
    for (int n = 0; n < kPorts; ++n) vifs.push_back({"vif-" + std::to_string(n), lsp(n)});
    RecordedAgent agent(table, vifs);
    ConfigAppImplTestPeer(*agent.app).Convertor()->SetResyncLanes(lanes, 1);
    for (int s = 0; s < kSwitches; ++s) {
      if (s == kSwitches - 1) continue;  // the cache holds no such switch
      table.AddSwitch(ls(s), 6000 + s, s != 2, s == 3 ? std::optional<uint32_t>(20) : std::nullopt);
      db::LogSwitchConfigMsg m;
      auto* kv = m.add_extra_configs();
      kv->set_key("com.ostrad.port.extraConfig.vm.tagset");
      kv->set_value("tag-" + std::to_string(s));
      table.Set(ls(s), Prop::LS_EXTRA_CONFIGS, m);
    }
    std::list<CairnDBUpdateMsg> records;
    for (int n = 0; n < kPorts; ++n) {
      table.AddPort(lsp(n), ls(n / 13 % kSwitches), "vif-" + std::to_string(n), n % 5 != 0);
      db::LogSwitchPortConfigMsg port;
      auto* kv = port.add_extra_configs();
      kv->set_key(n % 97 == 0 ? kExtraConfigGvmKey : "com.ostrad.port.extraConfig.vm.tagset1");
      kv->set_value("v");
      kv->mutable_value()->append(std::to_string(n % 11));
      table.Set(lsp(n), Prop::LSP_EXTRA_CONFIGS, port);
      if (n == 1500 || n == 1507 || n == 2100) continue;
      for (uint32_t p : {Prop::LSP_SWITCH_ID, Prop::LSP_ATTACHMENT, Prop::LSP_ADMIN_STATE_UP, Prop::LSP_EXTRA_CONFIGS})
        records.emplace_back(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(lsp(n)), OPERATION_UPDATE, p,
                             *table.Find(lsp(n), p));
    }
    agent.Update(records, false);
    const size_t before = agent.sink.messages.size();
    agent.app->FullResyncWithDP();
    *onLanes = QVSPropConvertorTestPeer(*ConfigAppImplTestPeer(*agent.app).Convertor()).PortsBuiltOnLanes();
    agent.app->Stop();
    EXPECT_GT(agent.sink.messages.size(), before + kPorts / 2);
    return AfterOpening(agent.sink.messages);
  };
  size_t alone = 0, lanes = 0;
  const std::vector<std::string> want = run(nullptr, &alone);
  const std::vector<std::string> got = run(std::make_shared<BuildLanes>(3), &lanes);
  EXPECT_EQ(alone, 0u);
  // The ports after a joining one in its round are built by the dispatcher.
  EXPECT_GT(lanes, static_cast<size_t>(kPorts / 2));
  EXPECT_LT(lanes, static_cast<size_t>(kPorts - 400));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "message " << i;
}

INSTANTIATE_TEST_SUITE_P(RecordOrders, FullSyncOnceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SwitchesFirst" : "PortsFirst"; });

}  // namespace
}  // namespace Havlo::test
