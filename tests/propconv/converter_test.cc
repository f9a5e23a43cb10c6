// The property converter against a fake config cache: what reaches the datapath for switch
// and port records, VIF connections, the unblock pass, resyncs and the port list's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/PortProperties.h"
#include "platform/wft/RecordingTracer.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "runtime/EventLoop.h"
#include "runtime/GlobalLock.h"
#include "tests/support/configapp/FakeConfigTable.h"
#include "tests/support/configapp/KcpCapture.h"
#include "tests/support/propconv/QVSPropConvertorTestPeer.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::FakeConfigTable;
using Props = std::vector<std::pair<uint16_t, std::string>>;

const std::string kLs = "11111111-1111-4111-8111-111111111111";
const std::string kLs2 = "22222222-2222-4222-8222-222222222222";
const std::string kLsp = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kLsp2 = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

std::string Vni(uint32_t v) { return portprop::Be32Value(v); }
const std::string kUnblock = portprop::BoolValue(false);
const std::string kBlock = portprop::BoolValue(true);

// Container interfaces that take the ports they are told about (their address bindings).
struct LearningCif : ICIFConfig {
  std::set<std::string> known;
  bool KnowsPort(const std::string& port) override { return known.count(port) != 0; }
  bool KnowsAnyPort() override { return !known.empty(); }
  void HandleCIFUpdateMsg(const db::UuidMsg& lsp, const db::LogSwitchPortAttachmentMsg&,
                          const db::LogSwitchPortConfigMsg&) override {
    known.insert(Uuid(lsp).ToString());
  }
};

class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = Logger::logLevel.load();
    Logger::logLevel = kLogDebug;
    loop_ = EventLoop::Create();
    QVSPropConvertorDeps deps;
    deps.configTable = &table_;
    deps.sink = &sink_;
    deps.timerLoop = loop_.get();
    conv_.reset(new QVSPropConvertor(std::move(deps)));
  }
  void TearDown() override {
    {
      const GlobalLockGuard lock(*GlobalRecursiveMutex());
      conv_->Stop();
    }
    loop_.reset();  // drops the cancelled waits that still hold the timers
    EXPECT_EQ(conv_->RefCount(), 1);
    conv_.reset();
    Logger::logLevel = savedLevel_;
  }

  // A new converter on the same table and sink, with learning container interfaces.
  std::shared_ptr<LearningCif> RestartWithLearningCif() {
    auto cif = std::make_shared<LearningCif>();
    Restart(cif);
    return cif;
  }
  // A new converter on an empty table and sink (with the given container interfaces).
  void Restart(std::shared_ptr<ICIFConfig> cif = nullptr) {
    {
      const GlobalLockGuard lock(*GlobalRecursiveMutex());
      conv_->Stop();
    }
    conv_.reset();
    QVSPropConvertorDeps deps;
    deps.configTable = &table_;
    deps.sink = &sink_;
    deps.timerLoop = loop_.get();
    if (cif) deps.cifConfig = std::move(cif);
    conv_.reset(new QVSPropConvertor(std::move(deps)));
  }
  void Connect(const std::string& vif, const std::string& port, uint8_t type = 1, bool fullSyncDone = true) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    conv_->ProcessVifInfoUpdate({vif, port, "hs-1", "", type}, OPERATION_UPDATE, fullSyncDone);
  }
  void Disconnect(const std::string& vif, const std::string& port) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    conv_->ProcessVifInfoUpdate({vif, port, "hs-1", "", 1}, OPERATION_DELETE, true);
  }
  void Record(uint32_t type, const std::string& id, uint32_t op, uint32_t prop, const google::protobuf::Message& m) {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    conv_->ProcessConfigPropertyUpdate(type, FakeConfigTable::IdBytes(id), op, prop, m.SerializeAsString());
  }
  void SwitchRecord(uint32_t op, uint32_t prop, const db::LogSwitchConfigMsg& m) {
    Record(ObjType::LOG_SWITCH_CONFIG, kLs, op, prop, m);
  }
  // The properties of the entity in the only port update sent since the last Clear.
  Props OnlyEntity(const std::string& id) {
    auto updates = sink_.PortUpdates();
    EXPECT_EQ(updates.size(), 1u);
    if (updates.size() != 1 || updates[0].entities.size() != 1) return {};
    EXPECT_EQ(updates[0].entities[0].first, id);
    return updates[0].entities[0].second;
  }

  FakeConfigTable table_;
  test::RecordingSink sink_;
  std::unique_ptr<EventLoop> loop_;
  boost::intrusive_ptr<QVSPropConvertor> conv_;
  int32_t savedLevel_ = 0;
};

// The switch index walks its records exactly as an index over the texts as std::string does
// (equal texts in the order the index took them), whatever mix of canonical UUID and other
// texts it holds, through inserts and records taking a switch later.
TEST(PortListOrder, SwitchWalkFollowsTextOrder) {
  const std::vector<std::string> texts = {
      "ffffffff-0000-4000-8000-000000000000", "00000000-0000-4000-8000-000000000002", "",
      "00000000-0000-4000-8000-000000000010", "00000000-0000-4000-8000-00000000000a",
      "00000000-0000-4000-8000-00000000000A",  // upper case: not canonical
      "00000000-0000-4000-8000-0000000000",    // short
      "00000000-0000-4000-8000-0000000000020", "10000000-0000-4000-8000-000000000000",
      "0000000g-0000-4000-8000-000000000000", "ls-1", "00000000-0000-4000-8000-000000000002", "LS-1",
      "00000000+0000-4000-8000-000000000002", "ffffffff-ffff-ffff-ffff-ffffffffffff", "",
      "0fffffff-ffff-4fff-bfff-ffffffffffff", "00000000-0000-4000-8000-000000000010"};
  namespace mi = boost::multi_index;
  using Text = std::pair<std::string, std::string>;  // (switch text, VIF)
  using TextIndex = mi::multi_index_container<
      Text, mi::indexed_by<mi::ordered_non_unique<mi::member<Text, std::string, &Text::first>>,
                           mi::hashed_unique<mi::member<Text, std::string, &Text::second>>>>;
  PortList list;
  TextIndex reference;
  for (size_t i = 0; i < texts.size(); ++i) {
    LogSwitchPortInfo r;
    r.vifID = "vif-" + std::to_string(i);
    r.lspID = r.portID = "port-" + std::to_string(i);
    r.lswitchID = texts[i];
    list.insert(r);
    reference.insert({texts[i], r.vifID});
  }
  // Every other record leaves its switch and takes it again, as a moving port does; then every
  // third takes the one after it.
  const auto setSwitch = [&](size_t i, const std::string& text) {
    auto& byVif = list.get<portlist::ByVifKey>();
    byVif.modify(byVif.find("vif-" + std::to_string(i)), [&](LogSwitchPortInfo& p) { p.lswitchID = text; });
    auto& byName = reference.get<1>();
    byName.modify(byName.find("vif-" + std::to_string(i)), [&](Text& t) { t.first = text; });
  };
  for (size_t i = 0; i < texts.size(); i += 2) {
    setSwitch(i, "");
    setSwitch(i, texts[i]);
  }
  for (size_t i = 0; i < texts.size(); i += 3) setSwitch(i, texts[(i + 1) % texts.size()]);
  std::vector<Text> walk, want(reference.begin(), reference.end());
  for (const auto& p : list.get<portlist::BySwitch>()) walk.emplace_back(p.lswitchID, p.vifID);
  EXPECT_EQ(walk, want);
  for (const std::string& a : texts) {
    const auto range = list.get<portlist::BySwitch>().equal_range(a);
    EXPECT_EQ(static_cast<size_t>(std::distance(range.first, range.second)), reference.count(a)) << a;
    for (const std::string& b : texts) {
      EXPECT_EQ(PortListText(a) < PortListText(b), a < b) << a << " < " << b;
      EXPECT_EQ(PortListText(a) == PortListText(b), a == b) << a << " == " << b;
    }
  }
}

TEST_F(ConverterTest, ConnectingPortReceivesItsSwitchPropertiesAndUnblockExactly) {
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  Connect("vif-1", kLsp);
  ASSERT_EQ(sink_.messages.size(), 1u);
  std::string want = {0x00, 0x02, 0x00, 0x5a, 0x00, 0x00, 0x02, 0x00, 0x55, 0x01};
  std::string id = "vif-1";
  id.resize(48, '\0');
  want += id + std::string{0x00, 0x50};
  want += std::string{0x00, 0x01, 0x00, 0x08} + Vni(5001);
  want += std::string{0x00, 0x66, 0x00, 0x0c} + std::string(8, '\0');
  want += std::string{0x00, 0x65, 0x00, 0x0a} + kUnblock;
  EXPECT_EQ(sink_.messages[0], want);
  ASSERT_EQ(conv_->Ports().size(), 1u);
  const auto& p = *conv_->Ports().begin();
  EXPECT_EQ(p.lspID, kLsp);
  EXPECT_EQ(p.lswitchID, kLs);
  EXPECT_EQ(p.outOfSync, 1);
}

TEST_F(ConverterTest, QvPortNumberedPortFindsItsLspByAttachment) {
  table_.AddSwitch(kLs, 0, true, 100);
  table_.AddPort(kLsp, kLs, "vif-7", true, "4242");
  Connect("vif-7", "4242");
  const auto& p = *conv_->Ports().begin();
  EXPECT_EQ(p.lspID, kLsp);
  EXPECT_EQ(OnlyEntity("vif-7"),
            (Props{{102, portprop::VlanRecord(100)}, {101, kUnblock}}));
}

TEST_F(ConverterTest, VifConnectionsAreIgnoredTwiceAndRefusedWithBadIds) {
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  Connect("vif-1", kLsp);
  sink_.Clear();
  Connect("vif-1", kLsp);
  EXPECT_TRUE(sink_.messages.empty());
  test::LogCapture logs;
  Connect("vif-2", "12ab");
  EXPECT_TRUE(logs.Contains("Port [12ab] ID is not a valid logical switch port UUID, ignore the update"));
  EXPECT_EQ(conv_->Ports().size(), 1u);
}

TEST_F(ConverterTest, SwitchPropertiesReachEveryPortOfTheSwitch) {
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  table_.AddPort(kLsp2, kLs, "vif-2", true);
  Connect("vif-1", kLsp);
  Connect("vif-2", kLsp2);
  sink_.Clear();

  db::LogSwitchConfigMsg m;
  m.set_vni(6000);
  table_.Set(kLs, Prop::LS_VNI, m);
  SwitchRecord(OPERATION_UPDATE, Prop::LS_VNI, m);
  auto updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].op, kcp::kOpUpdate);
  ASSERT_EQ(updates[0].entities.size(), 2u);
  for (const auto& [id, props] : updates[0].entities) EXPECT_EQ(props, (Props{{1, Vni(6000)}})) << id;

  struct Case {
    const char* name;
    uint32_t prop;
    db::LogSwitchConfigMsg msg;
    uint32_t op;
    Props want;
  };
  db::LogSwitchConfigMsg down, mode2, teaming, trunk;
  down.set_admin_state_up(false);
  mode2.set_replication_mode(2);
  teaming.set_uplink_teaming_policy("failover");
  auto* r = trunk.mutable_vlan_trunk()->add_ranges();
  r->set_start(10);
  r->set_end(20);
  const Case cases[] = {
      {"admin down blocks", Prop::LS_ADMIN_STATE_UP, down, OPERATION_UPDATE, {{101, kBlock}}},
      {"replication mode 2", Prop::LS_REPLICATION_MODE, mode2, OPERATION_UPDATE, {{2, std::string{0, 0, 0, 1}}}},
      {"teaming", Prop::LS_UPLINK_TEAMING_POLICY, teaming, OPERATION_UPDATE, {{202, portprop::TextValue("failover")}}},
      {"trunk", Prop::LS_VLAN_TRUNK, trunk, OPERATION_UPDATE, {{102, portprop::TrunkRecord({{10, 20}})}}},
  };
  for (const auto& c : cases) {
    sink_.Clear();
    SwitchRecord(c.op, c.prop, c.msg);
    updates = sink_.PortUpdates();
    ASSERT_EQ(updates.size(), 1u) << c.name;
    ASSERT_EQ(updates[0].entities.size(), 2u) << c.name;
    EXPECT_EQ(updates[0].entities[0].second, c.want) << c.name;
  }
}

TEST_F(ConverterTest, SwitchPropertiesThatSendNothing) {
  table_.AddSwitch(kLs, 5001, true, 100);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  Connect("vif-1", kLsp);
  db::LogSwitchConfigMsg up, emptyTrunk, none;
  up.set_admin_state_up(true);
  emptyTrunk.mutable_vlan_trunk();
  struct Case {
    const char* name;
    uint32_t prop;
    uint32_t op;
    const db::LogSwitchConfigMsg* msg;
  } cases[] = {
      {"admin up", Prop::LS_ADMIN_STATE_UP, OPERATION_UPDATE, &up},
      {"admin delete", Prop::LS_ADMIN_STATE_UP, OPERATION_DELETE, &none},
      {"trunk without ranges", Prop::LS_VLAN_TRUNK, OPERATION_UPDATE, &emptyTrunk},
      {"trunk deleted while the switch keeps a VLAN", Prop::LS_VLAN_TRUNK, OPERATION_DELETE, &none},
  };
  for (const auto& c : cases) {
    sink_.Clear();
    SwitchRecord(c.op, c.prop, *c.msg);
    EXPECT_TRUE(sink_.messages.empty()) << c.name;
  }
}

TEST_F(ConverterTest, LosingTheLastSegmentBindingBlocks) {
  table_.AddSwitch(kLs, 5001, true, 100);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  Connect("vif-1", kLsp);

  // VNI deleted while the VLAN stays: the VNI goes out as a DELETE, no block.
  sink_.Clear();
  db::LogSwitchConfigMsg vni;
  vni.set_vni(5001);
  table_.Erase(kLs, Prop::LS_VNI);
  SwitchRecord(OPERATION_DELETE, Prop::LS_VNI, vni);
  auto updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].op, kcp::kOpDelete);
  EXPECT_EQ(updates[0].entities.at(0).second, (Props{{1, Vni(5001)}}));

  // Then the VLAN: nothing is left, the port is blocked. The block is an UPDATE of its own, sent
  // first (inside the DELETE it would remove property 101).
  sink_.Clear();
  db::LogSwitchConfigMsg vlan;
  vlan.set_vlan(100);
  table_.Erase(kLs, Prop::LS_VLAN);
  SwitchRecord(OPERATION_DELETE, Prop::LS_VLAN, vlan);
  updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].op, kcp::kOpUpdate);
  EXPECT_EQ(updates[0].entities.at(0).second, (Props{{101, kBlock}}));
  EXPECT_EQ(updates[1].op, kcp::kOpDelete);
  EXPECT_EQ(updates[1].entities.at(0).second, (Props{{102, portprop::VlanRecord(100)}}));

  // A trunk deleted from a switch with nothing else: the zero record and the block, as UPDATE.
  sink_.Clear();
  SwitchRecord(OPERATION_DELETE, Prop::LS_VLAN_TRUNK, db::LogSwitchConfigMsg());
  updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].op, kcp::kOpUpdate);
  EXPECT_EQ(updates[0].entities.at(0).second, (Props{{102, portprop::NoVlanRecord()}, {101, kBlock}}));
}

TEST_F(ConverterTest, SwitchWithoutPortsSendsNothing) {
  table_.AddSwitch(kLs, 5001, true);
  db::LogSwitchConfigMsg m;
  m.set_vni(1);
  SwitchRecord(OPERATION_UPDATE, Prop::LS_VNI, m);
  EXPECT_TRUE(sink_.messages.empty());
}

TEST_F(ConverterTest, PortRecords) {
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  Connect("vif-1", kLsp);

  sink_.Clear();
  db::LogSwitchPortConfigMsg down;
  down.set_admin_state_up(false);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_ADMIN_STATE_UP, down);
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{101, kBlock}}));

  sink_.Clear();
  db::LogSwitchPortConfigMsg up;
  up.set_admin_state_up(true);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_ADMIN_STATE_UP, up);
  EXPECT_TRUE(sink_.messages.empty());  // the unblock pass decides

  sink_.Clear();
  db::LogSwitchPortEipBindingMsg eip;
  eip.mutable_external_address()->set_ipv4(0xCB007105);
  eip.mutable_internal_address()->set_ipv4(0x0A000005);
  Record(ObjType::LOG_SWITCH_PORT_EIP_BINDING, kLsp, OPERATION_UPDATE, Prop::LSP_EIP_BINDING, eip);
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{7, std::string("203.0.113.5 10.0.0.5") + '\0'}}));

  sink_.Clear();
  Record(ObjType::LOG_SWITCH_PORT_EIP_BINDING, kLsp, OPERATION_DELETE, Prop::LSP_EIP_BINDING, eip);
  auto updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].op, kcp::kOpDelete);
  EXPECT_EQ(updates[0].entities.at(0).second, (Props{{7, ""}}));

  // Address bindings reach the container-interface configuration only.
  sink_.Clear();
  db::LogSwitchPortConfigMsg bindings;
  bindings.add_address_bindings()->mutable_ip()->set_ipv4(0x0A000005);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_ADDRESS_BINDINGS, bindings);
  EXPECT_TRUE(sink_.messages.empty());

  // A container-channel attachment adds property 221.
  sink_.Clear();
  db::LogSwitchPortConfigMsg att;
  att.mutable_attachment()->mutable_vif()->set_vif_id("vif-1");
  att.mutable_attachment()->mutable_vif()->set_vif_type(2);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_ATTACHMENT, att);
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{221, portprop::TextValue("bool:match:1")}}));
}

TEST_F(ConverterTest, SwitchIdChangesOfConnectedPorts) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  table_.AddSwitch(kLs2, 7000, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  Connect("vif-1", kLsp);

  sink_.Clear();
  db::LogSwitchPortConfigMsg other;
  StringToUuidMsg(kLs2, *other.mutable_switch_id());
  db::LogSwitchPortConfigMsg own;
  StringToUuidMsg(kLs, *own.mutable_switch_id());
  // A delete naming a switch the port is not on changes nothing.
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_DELETE, Prop::LSP_SWITCH_ID, other);
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_EQ(conv_->Ports().begin()->lswitchID, kLs);

  // An update naming another switch moves the port: what its switch gave it is deleted (with no
  // block: the new switch decides), then it takes the other switch's; the unblock pass that
  // follows builds its block state, though neither its admin state nor a switch record came.
  table_.AddPort(kLsp, kLs2, "vif-1", true);
  table_.AddSwitch(kLs2, 7000, false);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_SWITCH_ID, other);
  EXPECT_EQ(conv_->Ports().begin()->lswitchID, kLs2);
  auto updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].op, kcp::kOpDelete);
  EXPECT_EQ(updates[0].entities.at(0).second, (Props{{1, Vni(5001)}, {102, portprop::NoVlanRecord()}}));
  EXPECT_EQ(updates[1].op, kcp::kOpUpdate);
  EXPECT_EQ(updates[1].entities.at(0).second, (Props{{1, Vni(7000)}, {101, kBlock}, {102, portprop::NoVlanRecord()}}));
  sink_.Clear();
  conv_->SendPortUnblockUpdate({}, {});
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{101, kBlock}}));
  table_.AddSwitch(kLs2, 7000, true);
  sink_.Clear();
  conv_->SendPortUnblockUpdate({}, {});
  EXPECT_TRUE(sink_.messages.empty()) << "the pass has built the moved port once";

  table_.AddPort(kLsp, kLs, "vif-1", true);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_SWITCH_ID, own);
  sink_.Clear();
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_DELETE, Prop::LSP_SWITCH_ID, own);
  EXPECT_EQ(conv_->Ports().begin()->lswitchID, "");
  // It leaves its switch: blocked (an UPDATE), then what the switch gave it deleted, the zero
  // VLAN record included.
  updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].op, kcp::kOpUpdate);
  EXPECT_EQ(updates[0].entities.at(0).second, (Props{{101, kBlock}}));
  EXPECT_EQ(updates[1].op, kcp::kOpDelete);
  EXPECT_EQ(updates[1].entities.at(0).second, (Props{{1, Vni(5001)}, {102, portprop::NoVlanRecord()}}));

  sink_.Clear();
  table_.AddPort(kLsp, kLs2, "vif-1", true);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_SWITCH_ID, other);
  EXPECT_EQ(conv_->Ports().begin()->lswitchID, kLs2);
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{1, Vni(7000)}, {102, portprop::NoVlanRecord()}}));
}

TEST_F(ConverterTest, RecordsOfPortsThatAreNotConnected) {
  test::LogCapture logs;
  db::LogSwitchPortConfigMsg down;
  down.set_admin_state_up(false);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_ADMIN_STATE_UP, down);
  db::LogSwitchPortConfigMsg extra;
  auto* kv = extra.add_extra_configs();
  kv->set_key("k1");
  extra.add_extra_configs()->set_key("k2");
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_DELETE, Prop::LSP_EXTRA_CONFIGS, extra);
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_EQ(logs.Count("Remove extra config k"), 2u);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_IS_HVX_PYX, down);
  EXPECT_FALSE(logs.Contains("unknown update message property type: 62"));  // dropped before dispatch
  Record(ObjType::LOG_SWITCH_CONFIG, kLs, OPERATION_UPDATE, 62, down);
  EXPECT_TRUE(logs.Contains("QvsPropConvertor received unknown update message property type: 62"));
}

TEST_F(ConverterTest, UnblockPassFollowsPortAndSwitchState) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, false);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  Connect("vif-1", kLsp);
  const std::list<std::string> ports = {FakeConfigTable::IdBytes(kLsp)};
  const std::list<std::string> switches = {FakeConfigTable::IdBytes(kLs)};

  sink_.Clear();
  conv_->SendPortUnblockUpdate(ports, {});
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{101, kBlock}}));  // the switch is down

  db::LogSwitchConfigMsg up;
  up.set_admin_state_up(true);
  table_.Set(kLs, Prop::LS_ADMIN_STATE_UP, up);
  sink_.Clear();
  conv_->SendPortUnblockUpdate({}, switches);
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{101, kUnblock}}));

  table_.Erase(kLs, Prop::LS_VNI);  // up, but no VNI, VLAN or trunk
  sink_.Clear();
  conv_->SendPortUnblockUpdate(ports, {});
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{101, kBlock}}));

  sink_.Clear();
  conv_->SendPortUnblockUpdate({}, {});
  EXPECT_TRUE(sink_.messages.empty());
}

// A batch that names ports and their switch builds each port's block state once, and a switch
// without a type is warned about once in the pass, not once per port.
TEST_F(ConverterTest, UnblockPassBuildsEachPortOnceAndWarnsOncePerSwitch) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  table_.AddPort(kLsp2, kLs, "vif-2", true);
  Connect("vif-1", kLsp);
  Connect("vif-2", kLsp2);
  test::LogCapture logs;
  sink_.Clear();
  conv_->SendPortUnblockUpdate({FakeConfigTable::IdBytes(kLsp), FakeConfigTable::IdBytes(kLsp2)},
                               {FakeConfigTable::IdBytes(kLs)});
  const auto updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_EQ(updates[0].entities.size(), 2u);
  for (const auto& [vif, props] : updates[0].entities) EXPECT_EQ(props, (Props{{101, kUnblock}})) << vif;
  EXPECT_EQ(logs.Count("No LS type is configured for"), 1u);

  // Each pass warns again.
  sink_.Clear();
  conv_->SendPortUnblockUpdate({FakeConfigTable::IdBytes(kLsp)}, {});
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{101, kUnblock}}));
  EXPECT_EQ(logs.Count("No LS type is configured for"), 2u);
}

TEST_F(ConverterTest, ServicePlaneAndQvpgPorts) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  db::LogSwitchConfigMsg type;
  type.set_type(3);
  table_.Set(kLs, Prop::LS_TYPE, type);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  table_.AddPort(kLsp2, kLs, "vif-2", true);
  Connect("vif-1", kLsp);
  Connect("vif-2", kLsp2, kVifQvpgPort);
  sink_.Clear();
  conv_->SendPortUnblockUpdate({}, {FakeConfigTable::IdBytes(kLs)});
  auto updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_EQ(updates[0].entities.size(), 2u);
  EXPECT_EQ(updates[0].entities[0].second, (Props{{181, std::string(4, '\0')}, {101, kUnblock}}));
  EXPECT_EQ(updates[0].entities[1].second, (Props{{101, kBlock}}));  // QVPG port without security

  table_.Set(kLsp2, Prop::LSP_SWITCH_SECURITY, db::LogSwitchPortConfigMsg());
  sink_.Clear();
  conv_->SendPortUnblockUpdate({FakeConfigTable::IdBytes(kLsp2)}, {});
  EXPECT_EQ(OnlyEntity("vif-2"), (Props{{101, kUnblock}}));
}

TEST_F(ConverterTest, FullResyncSendsThePortListFirstAndClearsFlags) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  table_.AddPort(kLsp2, kLs, "vif-2", true);
  Connect("vif-1", kLsp);
  Connect("vif-2", kLsp2);
  Connect("vif-3", "999");  // no port in the cache names it
  sink_.Clear();
  conv_->ResyncWithDP(true);
  auto updates = sink_.Updates();
  // The container list (empty), the port list (no pyxnics: no pyxnic list), the switch list
  // and the global link state of every switch, then the ports.
  ASSERT_EQ(updates.size(), 6u);
  EXPECT_EQ(updates[0].dataType, kcp::kContainerListUpdate);
  EXPECT_EQ(updates[1].dataType, kcp::kPortListUpdate);
  EXPECT_EQ(updates[1].list, (std::vector<std::string>{"vif-1", "vif-2"}));
  const auto ports = sink_.PortUpdates();
  ASSERT_EQ(ports.size(), 2u);
  for (const auto& u : ports) EXPECT_EQ(u.op, kcp::kOpFullSync);
  for (const auto& p : conv_->Ports()) EXPECT_EQ(p.outOfSync, p.vifID == "vif-3" ? 1 : 0) << p.vifID;

  // A periodic pass sends only what is flagged; the port without attachment stays flagged.
  sink_.Clear();
  conv_->SetPortOutOfSync("vif-2");
  conv_->OnResyncProperty(false);
  ASSERT_EQ(sink_.PortUpdates().size(), 1u);
  EXPECT_EQ(sink_.PortUpdates()[0].entities.at(0).first, "vif-2");

  // A link down clears every flag and sends nothing.
  sink_.Clear();
  conv_->SetPortOutOfSync("vif-1");
  conv_->ResyncWithDP(false);
  EXPECT_TRUE(sink_.messages.empty());
  for (const auto& p : conv_->Ports()) EXPECT_EQ(p.outOfSync, 0) << p.vifID;
}

// The 10-second pass restates a port whose VIF connected after this session's port list only
// when the datapath does not already hold what the pass would send: what its connection sent,
// unless the port's values changed since, the datapath asked for it, or a new session began;
// a port that connected before any port list of its session is restated as before.
TEST_F(ConverterTest, PeriodicResyncSendsNoPortItsConnectionSentAlready) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  struct Case {
    const char* name;
    bool listBeforeConnect;                // the session's full resync ran before the VIF connected
    std::function<void()> between;         // after the connection, before the pass
    bool sentAgain;
  };
  const std::vector<Case> cases = {
      {"unchanged", true, [] {}, false},
      {"admin state changed", true, [this] { table_.AddPort(kLsp2, kLs, "vif-2", false); }, true},
      {"datapath asked", true, [this]() XAL_REQUIRES(processMutex) { conv_->SetPortOutOfSync("vif-2"); }, true},
      {"new session", true, [this]() XAL_REQUIRES(processMutex) { conv_->ClearFullSyncVifs(); }, true},
      {"no port list yet", false, [] {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    table_ = FakeConfigTable();
    sink_.Clear();
    table_.AddSwitch(kLs, 5001, true);
    table_.AddPort(kLsp, kLs, "vif-1", true);
    table_.AddPort(kLsp2, kLs, "vif-2", true);
    conv_->ClearFullSyncVifs();  // the session opens
    Connect("vif-1", kLsp);
    if (c.listBeforeConnect) conv_->ResyncWithDP(true);
    sink_.Clear();
    Connect("vif-2", kLsp2);
    const auto connected = sink_.PortUpdates();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].op, kcp::kOpUpdate);
    c.between();
    sink_.Clear();
    conv_->OnResyncProperty(false);
    const auto again = sink_.PortUpdates();
    std::set<std::string> sent;
    for (const auto& u : again) {
      EXPECT_EQ(u.op, kcp::kOpFullSync);
      for (const auto& [id, props] : u.entities) sent.insert(id);
    }
    EXPECT_EQ(sent.count("vif-2"), c.sentAgain ? 1u : 0u);
    // vif-1: restated by the port list's resync, or (without one) flagged since its connection.
    EXPECT_EQ(sent.count("vif-1"), c.listBeforeConnect ? 0u : 1u);
    // Either way the port is in sync now: the next pass sends nothing.
    for (const auto& p : conv_->Ports()) EXPECT_EQ(p.outOfSync, 0) << p.vifID;
    sink_.Clear();
    conv_->OnResyncProperty(false);
    EXPECT_TRUE(sink_.PortUpdates().empty());
  }
}

// A full resync names each record's port by the VIF its attachment names, checked against the
// record of that VIF: a VIF named by a port's own id whose attachment names another VIF holds
// no port (it let the port go at its connection), and two records sharing a VIF get what the
// attachment's VIF and its record give, for each record alike.
TEST_F(ConverterTest, ResyncNamesEachPortByTheVifItsAttachmentNames) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const std::string lsp3 = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-2", true, "4242");
  table_.AddPort(lsp3, kLs, "vif-3", true, "4343");
  Connect("vif-1", kLsp);    // the attachment names another VIF
  Connect("vif-2", "4242");  // that VIF, with the port its attachment names
  Connect("vif-3", "4343");
  LogSwitchPortInfo twin = *conv_->Ports().get<portlist::ByVifKey>().find("vif-3");
  twin.portID = "4444";  // a second record of vif-3, of a port the attachment does not name
  conv_->InsertPortRecord(twin);
  sink_.Clear();
  conv_->ResyncWithDP(true);
  using Entities = std::vector<std::pair<std::string, Props>>;
  std::map<std::string, std::vector<Entities>> byVif;  // the updates naming each VIF
  for (const auto& u : sink_.PortUpdates())
    for (const auto& e : u.entities) byVif[e.first].push_back(u.entities);
  const Entities vif2 = {
      {"vif-2", {{portprop::kVni, Vni(5001)}, {102, portprop::NoVlanRecord()}, {portprop::kBlock, kUnblock}}}};
  EXPECT_EQ(byVif["vif-2"], (std::vector<Entities>{vif2}));
  EXPECT_EQ(byVif.count("vif-1"), 0u);
  EXPECT_EQ(conv_->Ports().get<portlist::ByVifKey>().find("vif-1")->lspID, "");
  // The VIF's lookup finds the record taken last, whose port the attachment does not name: the
  // port is named by neither record of vif-3.
  EXPECT_EQ(byVif.count("vif-3"), 0u);
}

TEST_F(ConverterTest, EachResyncReadsEachPortsOwnSwitch) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const std::string lsp3 = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  table_.AddSwitch(kLs, 5001, true);
  table_.AddSwitch(kLs2, 5002, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  table_.AddPort(kLsp2, kLs2, "vif-2", true);
  table_.AddPort(lsp3, kLs, "vif-3", true);
  for (const auto& [vif, lsp] : {std::pair{"vif-1", kLsp}, {"vif-2", kLsp2}, {"vif-3", lsp3}}) Connect(vif, lsp);
  // Per pass: entity -> (VNI, block) of its port update.
  const auto pass = [&]() XAL_REQUIRES(processMutex) {
    sink_.Clear();
    conv_->ResyncWithDP(true);
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const auto& u : sink_.PortUpdates())
      for (const auto& [id, props] : u.entities)
        for (const auto& [type, value] : props) {
          if (type == portprop::kVni) out[id].first = value;
          if (type == portprop::kBlock) out[id].second = value;
        }
    return out;
  };
  using Want = std::map<std::string, std::pair<std::string, std::string>>;
  EXPECT_EQ(pass(), (Want{{"vif-1", {Vni(5001), kUnblock}}, {"vif-2", {Vni(5002), kUnblock}},
                          {"vif-3", {Vni(5001), kUnblock}}}));
  // The next pass reads the changed switch again.
  table_.AddSwitch(kLs, 6001, false);
  EXPECT_EQ(pass(), (Want{{"vif-1", {Vni(6001), kBlock}}, {"vif-2", {Vni(5002), kUnblock}},
                          {"vif-3", {Vni(6001), kBlock}}}));
}

// In a full resync what a switch gives all its ports is built once: every port still gets the
// bytes, and the block lines naming it, that it gets at the debug level (where each port is
// built by itself), whatever the switch holds; the switch's extra configs stay each port's own.
TEST_F(ConverterTest, SwitchPropertiesSharedInAResyncMatchEachPortBuiltAlone) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  conv_->SetExtraConfigAccess({[](const std::string& port, const std::string& /*sw*/, const Operation& /*op*/,
                                  const db::LogSwitchConfigMsg& ls, KCPPropertyList& out) {
                                 for (const auto& kv : ls.extra_configs()) out.push_back({322, port + "=" + kv.value()});
                                 return ls.extra_configs_size() != 0;
                               },
                               {}});
  const auto text = [](int i, int j) {
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, j);
    return std::string(id);
  };
  // Each switch: its records, and whether its ports end blocked.
  struct SwitchCase {
    const char* what;
    std::function<void(db::LogSwitchConfigMsg&)> vni, replication, vlan, trunk, admin, teaming, extra;
    bool blocked;
  };
  using Set = std::function<void(db::LogSwitchConfigMsg&)>;
  const Set none;
  const std::vector<SwitchCase> cases = {
      {"VNI, replication, up", [](auto& m) { m.set_vni(5001); }, [](auto& m) { m.set_replication_mode(2); }, none,
       none, [](auto& m) { m.set_admin_state_up(true); }, none, none, false},
      {"VLAN, down", none, none, [](auto& m) { m.set_vlan(7); }, none, [](auto& m) { m.set_admin_state_up(false); },
       none, none, true},
      {"no segment", none, none, none, none, [](auto& m) { m.set_admin_state_up(true); }, none, none, true},
      {"trunk, teaming", none, none, none,
       [](auto& m) {
         auto* r = m.mutable_vlan_trunk()->add_ranges();
         r->set_start(10);
         r->set_end(20);
       },
       [](auto& m) { m.set_admin_state_up(true); }, [](auto& m) { m.set_uplink_teaming_policy("FAILOVER"); }, none,
       false},
      {"VNI, extra configs", [](auto& m) { m.set_vni(5005); }, none, none, none,
       [](auto& m) { m.set_admin_state_up(true); }, none,
       [](auto& m) {
         auto* kv = m.add_extra_configs();
         kv->set_key("com.ostrad.port.extraConfig.vm.tagset");
         kv->set_value("web");
       },
       false},
  };
  std::map<std::string, bool> blocked;  // VIF -> blocked
  for (size_t i = 0; i < cases.size(); ++i) {
    const SwitchCase& c = cases[i];
    const std::string ls = text(0x10 + static_cast<int>(i), 0);
    const std::pair<uint32_t, Set> records[] = {{Prop::LS_VNI, c.vni},           {Prop::LS_REPLICATION_MODE, c.replication},
                                                {Prop::LS_VLAN, c.vlan},         {Prop::LS_VLAN_TRUNK, c.trunk},
                                                {Prop::LS_ADMIN_STATE_UP, c.admin}, {Prop::LS_UPLINK_TEAMING_POLICY, c.teaming},
                                                {Prop::LS_EXTRA_CONFIGS, c.extra}};
    for (const auto& [type, set] : records) {
      if (!set) continue;
      db::LogSwitchConfigMsg m;
      set(m);
      table_.Set(ls, type, m);
    }
  }
  // Three ports per switch, connected switch after switch: the walk goes from switch to switch.
  for (int j = 0; j < 3; ++j)
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string lsp = text(0x20 + static_cast<int>(i), j);
      const std::string vif = "vif-" + std::to_string(i) + "-" + std::to_string(j);
      table_.AddPort(lsp, text(0x10 + static_cast<int>(i), 0), vif, true);
      Connect(vif, lsp);
      blocked[vif] = cases[i].blocked;
    }
  // The messages of one full resync at a level, and the block lines of ports.
  const auto pass = [&](LogLevel level) XAL_REQUIRES(processMutex) {
    Logger::logLevel = level;
    test::LogCapture logs;
    sink_.Clear();
    conv_->ResyncWithDP(true);
    std::vector<std::string> lines;
    for (const std::string& l : logs.Lines())
      for (const char* start : {"LS admin state down, block port [", "Remove vlan or vni, block port ["})
        if (size_t at = l.find(start); at != std::string::npos) lines.push_back(l.substr(at));
    return std::make_pair(sink_.messages, lines);
  };
  const auto alone = pass(kLogDebug);
  const auto shared = pass(kLogInfo);
  EXPECT_EQ(shared.first, alone.first);
  EXPECT_EQ(shared.second, alone.second);
  // 3 ports of the down switch, 3 of the one without segment.
  EXPECT_EQ(alone.second.size(), 6u);
  size_t ports = 0;
  for (const auto& u : sink_.PortUpdates())
    for (const auto& [vif, props] : u.entities) {
      ++ports;
      std::vector<std::string> blocks, extras;
      for (const auto& [type, value] : props) {
        if (type == portprop::kBlock) blocks.push_back(value);
        if (type == 322) extras.push_back(value);
      }
      EXPECT_EQ(blocks.back(), blocked.at(vif) ? kBlock : kUnblock) << vif;
      if (vif.compare(0, 6, "vif-4-") == 0) {
        ASSERT_EQ(extras.size(), 1u) << vif;
        const auto* r = conv_->Ports().get<portlist::ByVifKey>().find(vif).operator->();
        EXPECT_EQ(extras[0], r->lspID.str() + "=web") << vif;
      } else {
        EXPECT_TRUE(extras.empty()) << vif;
      }
    }
  EXPECT_EQ(ports, blocked.size());
}

// A port built whole (connection, full resync) has property 81 built by its switch's part; the
// build after the port's handlers is left out while the mirroring state's count stays, and made
// when the sessions applied again in between changed it: the datapath gets the bytes of
// building it twice, the latest build's value in its place.
TEST_F(ConverterTest, PortMirrorPropertyIsBuiltAgainOnlyWhenTheMirroringStateChanged) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  table_.AddPort(kLsp2, kLs, "vif-2", true);
  struct Case {
    const char* what;
    bool counted;      // the hooks count the mirroring state's changes
    bool refreshMoves;  // applying the sessions again changes the state
    int buildsPerPort;
  };
  const Case cases[] = {{"uncounted", false, false, 2},
                        {"counted, unchanged", true, false, 1},
                        {"counted, changed by the sessions", true, true, 2}};
  // Per case: the messages of the connections and of a full resync.
  std::vector<std::vector<std::string>> sent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t state = 0;
    std::map<std::string, int> builds;
    QVSPropConvertor::PortMirrorHooks hooks;
    hooks.build = [&](const std::string& port, QVSEntityUpdate& update, bool /*sendEmpty*/) {
      AssertGlobalLockHeld();  // the converter builds a port's update under the process-wide mutex
      ++builds[port];
      // One value per entity, the latest (as the mirroring binding adds it).
      const std::string entity = conv_->GetPortInfo(port);
      if (auto it = update.entities.find(entity); it != update.entities.end())
        it->second.props.remove_if([](const KCPProperty& p) { return p.type == 81; });
      KCPPropertyList list{{81, "m" + std::to_string(state)}};
      conv_->GetPortInfoByLSP(port, list, update.entities);
      update.entityType = 1;
      update.op = kcp::kOpUpdate;
      return true;
    };
    hooks.refreshSessions = [&](const std::string& /*port*/) { state += c.refreshMoves ? 1 : 0; };
    if (c.counted) hooks.changes = [&] { return state; };
    conv_->SetPortMirrorHooks(hooks);
    sink_.Clear();
    Connect("vif-1", kLsp);
    Connect("vif-2", kLsp2);
    conv_->ResyncWithDP(true);
    EXPECT_EQ(builds, (std::map<std::string, int>{{kLsp, 2 * c.buildsPerPort}, {kLsp2, 2 * c.buildsPerPort}}));
    const auto ports = sink_.PortUpdates();
    ASSERT_EQ(ports.size(), 4u);
    for (size_t i = 0; i < ports.size(); ++i) {
      ASSERT_EQ(ports[i].entities.size(), 1u);
      const auto& props = ports[i].entities[0].second;
      // The value of the last build (each port's sessions applied once more before it), between
      // the VNI and the VLAN record.
      ASSERT_GE(props.size(), 4u) << i;
      EXPECT_EQ(props[0].first, portprop::kVni) << i;
      EXPECT_EQ(props[1], (std::pair<uint16_t, std::string>{81, "m" + std::to_string(c.refreshMoves ? i + 1 : 0)}))
          << i;
      EXPECT_EQ(props[2].first, portprop::kVlan) << i;
    }
    sent.push_back(sink_.messages);
    conv_->SetPortMirrorHooks({});
    Disconnect("vif-1", kLsp);
    Disconnect("vif-2", kLsp2);
  }
  EXPECT_EQ(sent[1], sent[0]);
}

// The service-insertion test of a port's extra configs, by its value.
TEST(ServiceInsertionValue, OnlyAKeyOfThePortsPairsCounts) {
  const auto value = [](std::vector<std::pair<std::string, std::string>> pairs) {
    db::LogSwitchPortConfigMsg m;
    for (const auto& [k, v] : pairs) {
      auto* kv = m.add_extra_configs();
      kv->set_key(k);
      kv->set_value(v);
    }
    return m.SerializeAsString();
  };
  const std::string gvm = "com.ostrad.port.extraConfig.serviceInsertion.gvm";
  const std::string svm = "com.ostrad.port.extraConfig.serviceInsertion.svm";
  const std::string withGvm = value({{gvm, "1"}});
  const struct {
    const char* what;
    std::string value;
    bool si;
  } cases[] = {
      {"no pairs", value({}), false},
      {"other keys", value({{"com.ostrad.port.extraConfig.vm.tagset", "web"}}), false},
      {"the key as a value", value({{"com.ostrad.port.extraConfig.vm.tagset", gvm}}), false},
      {"a longer key", value({{gvm + "x", "1"}}), false},
      {"gvm", withGvm, true},
      {"svm after another", value({{"com.ostrad.port.extraConfig.vm.tagset", "web"}, {svm, ""}}), true},
      {"cut short", withGvm.substr(0, withGvm.size() - 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(QVSPropConvertor::IsServiceInsertionValue(c.value), c.si) << c.what;
}

// Within a restated batch a port's records each name its entity through its attachment: the
// VIF found for one record holds for the next only while the port list keeps its records, and
// a later batch reads the attachment again.
TEST_F(ConverterTest, PortRecordsOfABatchNameTheVifTheirAttachmentNamesNow) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const auto attach = [&](const std::string& vif) {
    db::LogSwitchPortConfigMsg m;
    m.mutable_attachment()->mutable_vif()->set_vif_id(vif);
    table_.Set(kLsp, Prop::LSP_ATTACHMENT, m);
  };
  db::LogSwitchPortConfigMsg down;
  down.set_admin_state_up(false);
  table_.Set(kLsp, Prop::LSP_ADMIN_STATE_UP, down);  // no switch: the port's updates are not held
  // The entity each admin-down record of the port names ("" when none is sent).
  const auto named = [&] {
    sink_.Clear();
    Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_ADMIN_STATE_UP, down);
    const auto updates = sink_.PortUpdates();
    return updates.empty() ? std::string() : updates.at(0).entities.at(0).first;
  };
  struct Step {
    std::function<void()> before;  // in the batch, before the record
    std::string want;
  };
  const std::function<void()> nothing = [] {};
  struct Case {
    const char* what;
    std::vector<std::vector<Step>> batches;
  };
  const std::vector<Case> cases = {
      {"records of one batch", {{{nothing, "vif-1"}, {nothing, "vif-1"}}}},
      {"VIF gone in the batch", {{{nothing, "vif-1"}, {[&] { Disconnect("vif-1", kLsp); }, ""}}}},
      {"VIF gone and back in the batch",
       {{{nothing, "vif-1"}, {[&] { Disconnect("vif-1", kLsp); }, ""}, {[&] { Connect("vif-1", kLsp); }, "vif-1"}}}},
      {"attachment moved between batches", {{{nothing, "vif-1"}}, {{[&] { attach("vif-2"); }, "vif-2"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attach("vif-1");
    for (const char* vif : {"vif-1", "vif-2"}) Connect(vif, kLsp);
    for (const auto& batch : c.batches) {
      conv_->BeginRestatedBatch();
      for (const Step& step : batch) {
        step.before();
        EXPECT_EQ(named(), step.want);
      }
      conv_->EndRestatedBatch({}, {});
    }
    for (const char* vif : {"vif-1", "vif-2"}) Disconnect(vif, kLsp);
  }
}

// A port the resync restates at its records that a container interface takes later in the
// batch (its address bindings, with its attachment naming a container VIF): its records held
// unbuilt are built at the batch's end and go out as their updates built at the record would
// have, byte for byte and in order.
TEST_F(ConverterTest, RecordsHeldUnbuiltOfAPortAContainerTakesLaterInTheBatch) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-c", false);
  db::LogSwitchPortConfigMsg m;
  m.mutable_attachment()->mutable_vif()->set_vif_id("vif-c");
  m.mutable_attachment()->mutable_vif()->set_vif_type(3);
  table_.Set(kLsp, Prop::LSP_ATTACHMENT, m);
  db::LogSwitchPortEipBindingMsg eip;
  eip.mutable_external_address()->set_ipv4(0x0a000001);
  table_.Set(kLsp, Prop::LSP_EIP_BINDING, eip);
  const auto run = [&](bool hold) XAL_REQUIRES(processMutex) {
    table_.Erase(kLsp, Prop::LSP_ADDRESS_BINDINGS);
    const std::shared_ptr<LearningCif> cif = RestartWithLearningCif();
    QVSPropConvertorTestPeer(*conv_).SetHoldRecords(hold);
    Connect("vif-c", kLsp);
    EXPECT_EQ(cif->known.count(kLsp), 0u);
    // The batch binds the port's addresses: the container interface takes the port at that record.
    db::LogSwitchPortConfigMsg bindings;
    bindings.add_address_bindings()->set_vlan(0);
    table_.Set(kLsp, Prop::LSP_ADDRESS_BINDINGS, bindings);
    sink_.Clear();
    conv_->BeginRestatedBatch();
    for (uint32_t prop :
         {Prop::LSP_SWITCH_ID, Prop::LSP_ADMIN_STATE_UP, Prop::LSP_EIP_BINDING, Prop::LSP_ADDRESS_BINDINGS})
      conv_->ProcessConfigPropertyUpdate(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(kLsp),
                                         OPERATION_UPDATE, prop, *table_.Find(kLsp, prop));
    EXPECT_EQ(cif->known.count(kLsp), 1u);
    conv_->EndRestatedBatch({FakeConfigTable::IdBytes(kLsp)}, {});
    conv_->ResyncWithDP(true);
    return sink_.messages;
  };
  const std::vector<std::string> built = run(false);
  const std::vector<std::string> held = run(true);
  EXPECT_EQ(held, built);
  // The port's external-address binding and admin-state block went out before the resync's lists.
  std::set<uint16_t> sent;
  for (const std::string& msg : held) {
    const test::DecodedUpdate u = test::DecodeUpdate(msg);
    if (u.dataType == kcp::kPortListUpdate) break;
    for (const auto& [id, props] : u.entities)
      for (const auto& [type, value] : props)
        if (id == "vif-c") sent.insert(type);
  }
  for (uint16_t type : {portprop::kEipBinding, portprop::kBlock}) EXPECT_EQ(sent.count(type), 1u) << type;
}

// What the end of a restated batch keeps of IsRestated holds for that end only, and only until
// a held build there runs: a container interface that takes a port between two batches, or
// during one end's held builds, makes that end's unblock pass build the port.
TEST_F(ConverterTest, PortsAContainerTakesAfterAnEndAskedAboutThemAreUnblocked) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  Logger::logLevel = kLogInfo;  // the unblock pass does not look the named ports up when none builds
  const std::shared_ptr<LearningCif> cif = RestartWithLearningCif();
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  table_.AddPort(kLsp2, kLs, "vif-2", true);
  Connect("vif-1", kLsp);
  Connect("vif-2", kLsp2);
  const std::list<std::string> ports = {FakeConfigTable::IdBytes(kLsp2), FakeConfigTable::IdBytes(kLsp)};
  // The VIFs whose block state an end sent.
  const auto unblocked = [&] {
    std::set<std::string> vifs;
    for (const auto& u : sink_.PortUpdates())
      for (const auto& [vif, props] : u.entities)
        if (std::count(props.begin(), props.end(), std::make_pair(uint16_t{101}, kUnblock)) != 0) vifs.insert(vif);
    return vifs;
  };

  // Between two batches.
  sink_.Clear();
  conv_->BeginRestatedBatch();
  conv_->EndRestatedBatch(ports, {});
  EXPECT_EQ(unblocked(), std::set<std::string>{});
  cif->known.insert(kLsp2);
  sink_.Clear();
  conv_->BeginRestatedBatch();
  conv_->EndRestatedBatch(ports, {});
  EXPECT_EQ(unblocked(), std::set<std::string>{"vif-2"});
  cif->known.clear();

  // During an end: the QoS record of the first port is held, a container takes that port at
  // its address bindings, so the record is built at the end, and its build hands the second
  // port (asked about before it) to a container too.
  db::LogSwitchPortConfigMsg m;
  m.mutable_attachment()->mutable_vif()->set_vif_id("vif-1");
  m.mutable_attachment()->mutable_vif()->set_vif_type(3);
  table_.Set(kLsp, Prop::LSP_ATTACHMENT, m);
  db::LogSwitchPortConfigMsg qos;
  qos.mutable_qos()->set_class_of_service(3);
  table_.Set(kLsp, Prop::LSP_QOS, qos);
  table_.Set(kLsp2, Prop::LSP_QOS, qos);
  db::LogSwitchPortConfigMsg bindings;
  bindings.add_address_bindings()->set_vlan(0);
  table_.Set(kLsp, Prop::LSP_ADDRESS_BINDINGS, bindings);
  conv_->SetHandler(Prop::LSP_QOS, [&](const Uuid& id, const Operation&, const PropertyType&, const std::string&,
                                       QVSEntityUpdate&) {
    if (id.ToString() == kLsp) cif->known.insert(kLsp2);
    return false;
  });
  sink_.Clear();
  conv_->BeginRestatedBatch();
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp2, OPERATION_UPDATE, Prop::LSP_QOS, qos);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_QOS, qos);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_ADDRESS_BINDINGS, bindings);
  EXPECT_EQ(cif->known, std::set<std::string>{kLsp});
  conv_->EndRestatedBatch(ports, {});
  EXPECT_EQ(cif->known, (std::set<std::string>{kLsp, kLsp2}));
  EXPECT_EQ(unblocked(), (std::set<std::string>{"vif-1", "vif-2"}));
}

TEST_F(ConverterTest, RecordSpansAreTaggedWhileTracing) {
  const xal::wft::TraceLevel level = xal::wft::WorkflowUtil::GetTraceLevel();
  xal::wft::WorkflowUtil::SetTraceLevel(xal::wft::TraceLevel{3});
  boost::shared_ptr<xal::wft::RecordingTracer> tracer(new xal::wft::RecordingTracer());
  xal::wft::WorkflowUtil::SetTracer(tracer);
  db::LogSwitchConfigMsg vni;
  vni.set_vni(5001);
  SwitchRecord(OPERATION_UPDATE, Prop::LS_VNI, vni);
  xal::wft::WorkflowUtil::SetTracer(nullptr);
  xal::wft::WorkflowUtil::SetTraceLevel(level);
  const std::vector<std::pair<std::string, std::string>> tags = {{"objectID", kLs}, {"propertyType", "10"}};
  for (const char* name : {"QVSPropConvertor.ProcessConfigPropertyUpdate", "QVSPropConvertor._cfgUpdateHandlerMap"}) {
    const auto span = tracer->Find(name);
    ASSERT_TRUE(span.has_value()) << name;
    EXPECT_EQ(span->tags, tags) << name;
  }
}

// Which ports a full sync's end keeps: those the datapath reported again, wherever they stand
// in the VIF order, reports of VIFs the list does not hold (gone again) mixed in.
TEST_F(ConverterTest, FullSyncEndKeepsExactlyTheReportedPorts) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const std::vector<std::string> vifs = {"vif-1", "vif-10", "vif-2", "vif-20", "vif-3"};
  const auto lspOf = [](size_t i) { return "00000000-0000-4000-8000-00000000000" + std::to_string(i + 1); };
  const struct {
    std::vector<std::string> reported;
    std::vector<std::string> gone;  // reported, then disconnected before the end
    std::vector<std::string> kept;
  } cases[] = {
      {{}, {}, {}},
      {{"vif-1"}, {}, {"vif-1"}},
      {{"vif-3"}, {}, {"vif-3"}},
      {{"vif-10", "vif-20"}, {"vif-0", "vif-15", "vif-4"}, {"vif-10", "vif-20"}},
      {{"vif-3", "vif-1", "vif-2"}, {"vif-25"}, {"vif-1", "vif-2", "vif-3"}},
      {vifs, {"vif-100"}, vifs},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < vifs.size(); ++i) Connect(vifs[i], lspOf(i));
    conv_->ClearFullSyncVifs();
    for (const std::string& vif : c.gone) {
      Connect(vif, "99999999-9999-4999-8999-999999999999", 1, false);
      Disconnect(vif, "99999999-9999-4999-8999-999999999999");
    }
    for (const std::string& vif : c.reported) {
      const size_t i = static_cast<size_t>(std::find(vifs.begin(), vifs.end(), vif) - vifs.begin());
      Connect(vif, lspOf(i), 1, false);
    }
    conv_->OnDPFullSyncEnd();
    std::vector<std::string> kept;
    for (const auto& p : conv_->Ports().get<portlist::ByVif>()) kept.push_back(p.vifID);
    EXPECT_EQ(kept, c.kept) << testing::PrintToString(c.reported);
    EXPECT_TRUE(QVSPropConvertorTestPeer(*conv_).FullSyncVifs().empty());
  }
}

TEST_F(ConverterTest, FullSyncEndDropsPortsTheDatapathDidNotReport) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  table_.AddPort(kLsp2, kLs, "vif-2", true);
  Connect("vif-1", kLsp, 1, true);
  Connect("vif-2", kLsp2, 1, true);
  conv_->ClearFullSyncVifs();
  Connect("vif-2", kLsp2, 1, false);  // reported again during the new session's full sync
  EXPECT_EQ(QVSPropConvertorTestPeer(*conv_).FullSyncVifs().size(), 1u);
  conv_->OnDPFullSyncEnd();
  ASSERT_EQ(conv_->Ports().size(), 1u);
  EXPECT_EQ(conv_->Ports().begin()->vifID, "vif-2");
  EXPECT_TRUE(QVSPropConvertorTestPeer(*conv_).FullSyncVifs().empty());

  test::LogCapture logs;
  Disconnect("vif-9", "123");
  EXPECT_TRUE(logs.Contains("Disconnect port [123] not in the list, ignore the update"));
  Disconnect("vif-2", kLsp2);
  EXPECT_TRUE(conv_->Ports().empty());
}

TEST_F(ConverterTest, DeletingSwitchAndPortObjects) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  Connect("vif-1", kLsp);
  sink_.Clear();
  conv_->ProcessConfigEntityUpdate(ObjType::LOG_SWITCH_CONFIG, FakeConfigTable::IdBytes(kLs), OPERATION_DELETE);
  EXPECT_EQ(conv_->Ports().begin()->lswitchID, "");
  // The zero VLAN record a switch without VLAN or trunk gave its port has no record to remove it.
  auto updates = sink_.PortUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].op, kcp::kOpDelete);
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{102, portprop::NoVlanRecord()}}));
  sink_.Clear();
  conv_->ProcessConfigEntityUpdate(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(kLsp), OPERATION_DELETE);
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_EQ(conv_->Ports().begin()->outOfSync, 0);
  EXPECT_EQ(conv_->Ports().size(), 1u);  // the VIF is still connected
}

// A VIF connecting to a port whose switch is gone from the cache: blocked, nothing of a switch.
TEST_F(ConverterTest, PortOfADeletedSwitchConnectsBlockedWithoutSwitchProperties) {
  table_.AddPort(kLsp, kLs, "vif-1", true);
  Connect("vif-1", kLsp);
  EXPECT_EQ(OnlyEntity("vif-1"), (Props{{101, kBlock}}));
}

// A port deleted while its VIF stays connected, in the cache's order: every property of the port
// is gone from the cache before the records arrive, its switch ID before its attachment, then
// the object, then the unblock pass. Everything reaches the VIF's entity: the block as an
// UPDATE, the switch's properties deleted, the pass's block.
TEST_F(ConverterTest, DeletedPortIsStillNamedByItsVifAndBlocked) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  struct Case {
    const char* kind;
    std::string lsp, vif;
    std::string port;    // the VIF's port id
    std::string qvPort;  // named by the attachment
  };
  const Case cases[] = {{"own id", kLsp, "vif-1", kLsp, ""}, {"QVPort", kLsp2, "vif-2", "4242", "4242"}};
  table_.AddSwitch(kLs, 5001, true);
  for (const Case& c : cases) {
    table_.AddPort(c.lsp, kLs, c.vif, true, c.qvPort);
    Connect(c.vif, c.port);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    db::LogSwitchPortConfigMsg sw, att, admin;
    ASSERT_TRUE(sw.ParseFromString(*table_.Find(c.lsp, Prop::LSP_SWITCH_ID)));
    ASSERT_TRUE(att.ParseFromString(*table_.Find(c.lsp, Prop::LSP_ATTACHMENT)));
    ASSERT_TRUE(admin.ParseFromString(*table_.Find(c.lsp, Prop::LSP_ADMIN_STATE_UP)));
    for (uint32_t p : {Prop::LSP_SWITCH_ID, Prop::LSP_ATTACHMENT, Prop::LSP_ADMIN_STATE_UP}) table_.Erase(c.lsp, p);

    sink_.Clear();
    Record(ObjType::LOG_SWITCH_PORT_CONFIG, c.lsp, OPERATION_DELETE, Prop::LSP_SWITCH_ID, sw);
    Record(ObjType::LOG_SWITCH_PORT_CONFIG, c.lsp, OPERATION_DELETE, Prop::LSP_ATTACHMENT, att);
    Record(ObjType::LOG_SWITCH_PORT_CONFIG, c.lsp, OPERATION_DELETE, Prop::LSP_ADMIN_STATE_UP, admin);
    conv_->ProcessConfigEntityUpdate(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(c.lsp),
                                     OPERATION_DELETE);
    conv_->SendPortUnblockUpdate({FakeConfigTable::IdBytes(c.lsp)}, {});

    const auto updates = sink_.PortUpdates();
    ASSERT_EQ(updates.size(), 3u);
    const std::vector<std::pair<uint8_t, Props>> want = {
        {kcp::kOpUpdate, {{101, kBlock}}},
        {kcp::kOpDelete, {{1, Vni(5001)}, {102, portprop::NoVlanRecord()}}},
        {kcp::kOpUpdate, {{101, kBlock}}}};
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(updates[i].op, want[i].first) << i;
      ASSERT_EQ(updates[i].entities.size(), 1u) << i;
      EXPECT_EQ(updates[i].entities[0].first, c.vif) << i;
      EXPECT_EQ(updates[i].entities[0].second, want[i].second) << i;
    }
  }
  EXPECT_EQ(conv_->Ports().size(), 2u);  // the VIFs are still connected
}

// Each way the converter gives a record its logical port (the VIF's own id, the QVPort port
// its attachment names at connection, an attachment record naming a connected QVPort) leaves
// the record's id as its text parses.
TEST_F(ConverterTest, RecordsKeepTheIdOfTheirLogicalPortText) {
  const std::string kLsp3 = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  table_.AddPort(kLsp2, kLs, "vif-7", true, "4242");
  Connect("vif-1", kLsp);
  Connect("vif-7", "4242");
  Connect("vif-8", "4343");
  EXPECT_TRUE(conv_->Ports().get<portlist::ByVifKey>().find("vif-8")->lspID.empty());
  table_.AddPort(kLsp3, kLs, "vif-8", true, "4343");
  db::LogSwitchPortConfigMsg att;
  ASSERT_TRUE(att.ParseFromString(*table_.Find(kLsp3, Prop::LSP_ATTACHMENT)));
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp3, OPERATION_UPDATE, Prop::LSP_ATTACHMENT, att);
  const std::pair<const char*, std::string> cases[] = {{"vif-1", kLsp}, {"vif-7", kLsp2}, {"vif-8", kLsp3}};
  for (const auto& [vif, lsp] : cases) {
    const auto& byVif = conv_->Ports().get<portlist::ByVifKey>();
    const auto it = byVif.find(vif);
    ASSERT_NE(it, byVif.end()) << vif;
    EXPECT_EQ(it->lspID, lsp) << vif;
    uint64_t hi = 0, lo = 0, wantHi = 0, wantLo = 0;
    ASSERT_TRUE(ParseUuidText(lsp, wantHi, wantLo));
    EXPECT_TRUE(it->lspID.Uuid(hi, lo)) << vif;
    EXPECT_EQ(hi, wantHi) << vif;
    EXPECT_EQ(lo, wantLo) << vif;
  }
}

// A QVPort VIF connected before its logical port: the port's switch ID record comes before the
// attachment that names the VIF, so the attachment gives the port its whole property set.
TEST_F(ConverterTest, ConnectedVifTakingItsPortReceivesItsProperties) {
  Connect("vif-7", "4242");
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-7", true, "4242");
  sink_.Clear();
  for (uint32_t p : {Prop::LSP_SWITCH_ID, Prop::LSP_ATTACHMENT, Prop::LSP_ADMIN_STATE_UP}) {
    db::LogSwitchPortConfigMsg m;
    ASSERT_TRUE(m.ParseFromString(*table_.Find(kLsp, p)));
    Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, p, m);
  }
  EXPECT_EQ(OnlyEntity("vif-7"), (Props{{1, Vni(5001)}, {102, portprop::NoVlanRecord()}, {101, kUnblock}}));
  const auto& p = *conv_->Ports().begin();
  EXPECT_EQ(p.lspID, kLsp);
  EXPECT_EQ(p.lswitchID, kLs);

  // The same attachment again sends nothing.
  sink_.Clear();
  db::LogSwitchPortConfigMsg att;
  ASSERT_TRUE(att.ParseFromString(*table_.Find(kLsp, Prop::LSP_ATTACHMENT)));
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_ATTACHMENT, att);
  EXPECT_TRUE(sink_.messages.empty());
}

TEST_F(ConverterTest, ChildAttachmentValidation) {
  struct Case {
    const char* name;
    const std::string child;
    uint32_t vlan;
    bool ok;
  } cases[] = {
      {"vlan 0", kLs2, 0, false},        {"vlan 4097", kLs2, 4097, false}, {"vlan 4096", kLs2, 4096, true},
      {"same child again", kLs2, 4096, true}, {"another child", kLsp, 4096, false},
  };
  for (const auto& c : cases) {
    db::LogSwitchConfigMsg m;
    auto* a = m.mutable_attachment()->add_vlan_attachments();
    StringToUuidMsg(kLs, *a->mutable_child_switch_id());
    a->set_vlan_id(c.vlan);
    test::LogCapture logs;
    Record(ObjType::LOG_SWITCH_CONFIG, c.child, OPERATION_UPDATE, Prop::LS_ATTACHMENT, m);
    EXPECT_EQ(!logs.Contains("Invalid LS attachment vlan ID") && !logs.Contains("already has a child LS"), c.ok)
        << c.name;
  }
}

TEST_F(ConverterTest, TravantQueueMergesAndStopEndsItsTimer) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  conv_->AddPortToTravantSyncQueue("vif-1", 1);
  conv_->AddPortToTravantSyncQueue("vif-1", 2);
  EXPECT_EQ(QVSPropConvertorTestPeer(*conv_).TravantSyncQueue().at("vif-1"), 3);
  EXPECT_TRUE(QVSPropConvertorTestPeer(*conv_).TravantSyncTimerArmed());
  // Nothing names the VIF yet: it stays queued across a pass.
  conv_->OnTravantPortSyncTimer();
  EXPECT_EQ(QVSPropConvertorTestPeer(*conv_).TravantSyncQueue().size(), 1u);
  table_.AddPort(kLsp, kLs, "vif-1", true);
  conv_->OnTravantPortSyncTimer();
  EXPECT_TRUE(QVSPropConvertorTestPeer(*conv_).TravantSyncQueue().empty());
  EXPECT_FALSE(QVSPropConvertorTestPeer(*conv_).TravantSyncTimerArmed());

  conv_->AddPortToTravantSyncQueue("vif-2", 2);
  conv_->Stop();
  EXPECT_FALSE(QVSPropConvertorTestPeer(*conv_).TravantSyncTimerArmed());
  EXPECT_FALSE(QVSPropConvertorTestPeer(*conv_).ResyncTimerArmed());
  // A late completion after Stop finds nothing to use.
  conv_->OnTravantPortSyncTimer();
  conv_->OnResyncTimer();
}

TEST_F(ConverterTest, StartTellsTheDatapathTheControllerSessionIsDown) {
  conv_->Start(boost::property_tree::ptree());
  ASSERT_EQ(sink_.messages.size(), 1u);
  const std::string& m = sink_.messages[0];
  ASSERT_EQ(m.size(), 85u);
  EXPECT_EQ(m.substr(0, 9), (std::string{0x00, 0x02, 0x00, 0x55, 0x00, 0x00, 0x06, 0x00, 0x50}));
  EXPECT_EQ(m.substr(9, 64), std::string(64, '\0'));
  EXPECT_EQ(m.substr(73), (std::string{0x01, 0x00, 0x4c, 0x00, 0x01, 0x00, 0x09, 'd', 'o', 'w', 'n', 0}));
  unsigned char* up = QVSPropConvertor::BuildLinkStateMsg(true);
  EXPECT_EQ(kcp::MsgLength(up), 83);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(up) + 78, 5), (std::string{0x00, 0x07, 'u', 'p', 0}));
  std::free(up);
}

// Every lookup of the port list follows what the VIF connections, the ports' switch records and
// the disconnections did to it, and the walks keep their order (by VIF, then by switch).
TEST_F(ConverterTest, PortListLookupsFollowAddsUpdatesAndDeletes) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  const std::string kLsp3 = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  table_.AddSwitch(kLs, 5001, true);
  table_.AddSwitch(kLs2, 7000, true);
  table_.AddPort(kLsp, kLs, "vif-b", true);
  table_.AddPort(kLsp2, kLs2, "vif-a", true);
  table_.AddPort(kLsp3, kLs, "vif-c", true);
  const auto switchId = [](const std::string& ls) {
    db::LogSwitchPortConfigMsg m;
    StringToUuidMsg(ls, *m.mutable_switch_id());
    return m;
  };
  struct Entry {
    std::string vif, lsp, ls;
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<Entry> want;  // by VIF
    std::vector<std::string> gone;  // VIFs and ports no lookup may find any more
  };
  const std::vector<Step> steps = {
      {"connect out of order", [&] { Connect("vif-c", kLsp3); Connect("vif-b", kLsp); Connect("vif-a", kLsp2); },
       {{"vif-a", kLsp2, kLs2}, {"vif-b", kLsp, kLs}, {"vif-c", kLsp3, kLs}}, {}},
      {"a port leaves its switch",
       [&] { Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_DELETE, Prop::LSP_SWITCH_ID, switchId(kLs)); },
       {{"vif-a", kLsp2, kLs2}, {"vif-b", kLsp, ""}, {"vif-c", kLsp3, kLs}}, {}},
      {"and joins the other",
       [&] { Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_SWITCH_ID, switchId(kLs2)); },
       {{"vif-a", kLsp2, kLs2}, {"vif-b", kLsp, kLs2}, {"vif-c", kLsp3, kLs}}, {}},
      {"a disconnection", [&] { Disconnect("vif-a", kLsp2); },
       {{"vif-b", kLsp, kLs2}, {"vif-c", kLsp3, kLs}}, {"vif-a", kLsp2}},
      {"reconnected under another VIF", [&] { table_.AddPort(kLsp2, kLs2, "vif-d", true); Connect("vif-d", kLsp2); },
       {{"vif-b", kLsp, kLs2}, {"vif-c", kLsp3, kLs}, {"vif-d", kLsp2, kLs2}}, {"vif-a"}},
      {"the full sync's end drops the unreported",
       [&]() XAL_REQUIRES(processMutex) { conv_->ClearFullSyncVifs(); Connect("vif-c", kLsp3, 1, false); conv_->OnDPFullSyncEnd(); },
       {{"vif-c", kLsp3, kLs}}, {"vif-a", "vif-b", "vif-d", kLsp, kLsp2}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    const auto& list = conv_->Ports();
    ASSERT_EQ(list.size(), step.want.size());
    std::vector<std::string> walk;
    for (const auto& p : list.get<portlist::ByVif>()) walk.push_back(p.vifID);
    std::vector<std::string> wantWalk;
    for (const Entry& e : step.want) wantWalk.push_back(e.vif);
    EXPECT_EQ(walk, wantWalk);
    std::vector<std::string> bySwitch, wantBySwitch;
    for (const auto& p : list) bySwitch.push_back(p.lswitchID);
    for (const Entry& e : step.want) wantBySwitch.push_back(e.ls);
    std::sort(wantBySwitch.begin(), wantBySwitch.end());
    EXPECT_EQ(bySwitch, wantBySwitch);
    for (const Entry& e : step.want) {
      SCOPED_TRACE(e.vif);
      std::string lsp;
      EXPECT_TRUE(conv_->GetLspIdOfVif(e.vif, &lsp));
      EXPECT_EQ(lsp, e.lsp);
      const LogSwitchPortInfo* r = conv_->RecordOfLsp(e.lsp);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->vifID, e.vif);
      EXPECT_EQ(r->lswitchID, e.ls);
      EXPECT_EQ(list.get<portlist::ByPort>().count(e.lsp), 1u);
      EXPECT_EQ(conv_->GetPortInfo(e.lsp), e.vif);
      EXPECT_EQ(list.get<portlist::BySwitch>().count(e.ls), static_cast<size_t>(std::count_if(
          step.want.begin(), step.want.end(), [&](const Entry& o) { return o.ls == e.ls; })));
    }
    for (const std::string& key : step.gone) {
      std::string lsp;
      EXPECT_FALSE(conv_->GetLspIdOfVif(key, &lsp)) << key;
      EXPECT_EQ(conv_->RecordOfLsp(key), nullptr) << key;
      EXPECT_EQ(list.get<portlist::ByPort>().count(key), 0u) << key;
    }
  }
}


// A container interface's attachment goes to the container interfaces with its port's address
// bindings; without them, only on a switch of type 5, with the port's switch-ID message.
TEST_F(ConverterTest, AContainerInterfaceAttachmentWithoutBindingsGoesOnlyOnASwitchOfType5) {
  struct Call {
    std::string lsp;
    db::LogSwitchPortConfigMsg config;
  };
  struct RecordingCif : ICIFConfig {
    std::vector<Call> calls;
    void HandleCIFUpdateMsg(const db::UuidMsg& lsp, const db::LogSwitchPortAttachmentMsg&,
                            const db::LogSwitchPortConfigMsg& config) override {
      calls.push_back({Uuid(lsp).ToString(), config});
    }
  };
  struct Case {
    const char* what;
    std::optional<uint32_t> switchType;  // none: the cache holds no LS_TYPE of the switch
    bool switchId;                       // the port's LSP_SWITCH_ID is in the cache
    bool bindings;                       // the port's LSP_ADDRESS_BINDINGS is in the cache
    bool handed;                         // the container interfaces are told
  };
  const Case cases[] = {
      {"switch of type 5, no bindings", 5, true, false, true},
      {"switch of type 1, no bindings", 1, true, false, false},
      {"switch without type, no bindings", std::nullopt, true, false, false},
      {"no switch ID, no bindings", 5, false, false, false},
      {"bindings", 1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table_ = FakeConfigTable();
    const auto cif = std::make_shared<RecordingCif>();
    Restart(cif);
    db::LogSwitchConfigMsg type;
    if (c.switchType) type.set_type(*c.switchType);
    if (c.switchType) table_.Set(kLs, Prop::LS_TYPE, type);
    db::LogSwitchPortConfigMsg sw;
    StringToUuidMsg(kLs, *sw.mutable_switch_id());
    if (c.switchId) table_.Set(kLsp, Prop::LSP_SWITCH_ID, sw);
    db::LogSwitchPortConfigMsg bindings;
    bindings.add_address_bindings()->set_vlan(7);
    if (c.bindings) table_.Set(kLsp, Prop::LSP_ADDRESS_BINDINGS, bindings);
    db::LogSwitchPortConfigMsg att;
    att.mutable_attachment()->mutable_vif()->set_vif_id("cif-1");
    att.mutable_attachment()->mutable_vif()->set_vif_type(3);
    table_.Set(kLsp, Prop::LSP_ATTACHMENT, att);
    Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_ATTACHMENT, att);
    ASSERT_EQ(cif->calls.size(), c.handed ? 1u : 0u);
    if (!c.handed) continue;
    EXPECT_EQ(cif->calls[0].lsp, kLsp);
    const db::LogSwitchPortConfigMsg& want = c.bindings ? bindings : sw;
    EXPECT_EQ(cif->calls[0].config.SerializeAsString(), want.SerializeAsString());
  }
}

}  // namespace
}  // namespace Havlo
