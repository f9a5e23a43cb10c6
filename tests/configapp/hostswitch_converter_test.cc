// The converter's host-switch paths, driven as the config app drives them: the flow cache at
// Start, transport-node records into vtep labels and global switch properties, the global
// opaque configuration, bridge nodes, the pyxnic resync and the uplink table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "cairndb/decoder/ConfigTypes.h"
#include "runtime/GlobalLock.h"
#include "tables/NodePersona.h"
#include "tests/configapp/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/propconv/QVSPropConvertorTestPeer.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;

const std::string kTn = "55555555-5555-4555-8555-555555555555";
const std::string kZone = "77777777-7777-4777-8777-777777777777";

// The fake cache with the by-type queries the host-switch paths make.
class HostSwitchTable : public FakeConfigTable {
 public:
  // Stores the record twice so both kinds of lookup agree: once through the base class under the
  // node's ID, and once as the by-type row this class adds. The row is replaced with a one-element
  // list, so the by-type query reports at most one transport node.
  void SetTransportNode(const db::TransportNodeConfigMsg& tn) {
    Set(kTn, Prop::TN_TRANSPORT_SWITCHES, tn);
    rows_[{ObjType::TRANSPORT_NODE_CONFIG, Prop::TN_TRANSPORT_SWITCHES}] = {{IdBytes(kTn), tn.SerializeAsString()}};
  }
  // What matters is whether the row exists. Erasing it makes QueryObjectPropertyByType return
  // false, where an empty list left in the map would still return true.
  void SetBridgeNodes(bool present) {
    auto key = std::make_pair(ObjType::BRIDGE_CLUSTER_CONFIG, Prop::BRIDGE_NODES);
    if (present)
      rows_[key] = {{IdBytes(kZone), "x"}};
    else
      rows_.erase(key);
  }
  // IDs that QueryObjectIdsByType reports as SmartNIC-backed host switches. Tests change it
  // directly; the converter hears of a change only when a backing record is sent afterwards.
  std::set<std::string> offloaded;

  // Returns false and leaves *out untouched when no row was set; otherwise it overwrites *out with
  // a copy of the row.
  bool QueryObjectPropertyByType(uint32_t objectType, uint32_t propertyType, IdValues* out) override {
    auto it = rows_.find({objectType, propertyType});
    if (it == rows_.end()) return false;
    *out = it->second;
    return true;
  }
  // Answers for a single object type. An empty set counts as "no such objects" and gives false,
  // not true with nothing in *out.
  bool QueryObjectIdsByType(uint32_t objectType, std::set<std::string>* out) override {
    if (objectType != ObjType::HOST_SWITCH_SMARTNIC_BACKING || offloaded.empty()) return false;
    *out = offloaded;
    return true;
  }

 private:
  // Keyed by (object type, property type). Only the two setters above write it.
  std::map<std::pair<uint32_t, uint32_t>, IdValues> rows_;
};

// One QSW Property Update: switch, operation and its properties.
struct Qsw {
  std::string sw;
  // In the expectations below, 1 sets values, 2 deletes properties (their values are empty) and 3
  // is a full sync.
  uint8_t op;
  std::vector<std::pair<uint16_t, std::string>> props;
  // Compares member by member, so the order of the properties counts as well as their content.
  bool operator==(const Qsw&) const = default;
};
// Used in failure messages. Values are shown by size only because they hold NUL bytes and raw
// big-endian integers that would not print readably.
std::ostream& operator<<(std::ostream& os, const Qsw& q) {
  os << "{" << q.sw << " op " << int(q.op);
  for (const auto& [t, v] : q.props) os << " " << t << ":" << v.size() << "B";
  return os << "}";
}

// Decodes the raw bytes itself. As read here, the message type is at offset 0, the data type at 5,
// the data length at 7, the 64-byte switch ID at 9, the operation at 73 and the property list from
// 76. Messages of another type, or shorter than 76 bytes, are skipped; one of exactly 76 bytes
// decodes with no properties.
std::vector<Qsw> QswUpdates(const RecordingSink& sink) {
  std::vector<Qsw> out;
  for (const auto& m : sink.messages) {
    const auto* p = reinterpret_cast<const unsigned char*>(m.data());
    if (m.size() < 76 || kcp::GetBe16(p) != kcp::kMsgUpdate || kcp::GetBe16(p + 5) != kcp::kQswPropertyUpdate)
      continue;
    Qsw q{FieldText(p + 9, 64), p[73], {}};
    // The length at offset 7 counts from offset 5. With 79 there, the data ends at 5 + 79 = 84.
    // The cap at the message size keeps a too-large length from leading the loop past the buffer.
    const size_t end = std::min<size_t>(m.size(), 5 + kcp::GetBe16(p + 7));
    for (size_t at = 76; at + 4 <= end;) {
      const size_t len = kcp::GetBe16(p + at + 2);
      // The length includes the property's own 4-byte header, so 8 means a 4-byte value. Anything
      // below 4 has to stop the loop: 0 would never advance, and len - 4 would wrap around.
      if (len < 4) break;
      q.props.emplace_back(kcp::GetBe16(p + at), m.substr(at + 4, len - 4));
      at += len;
    }
    out.push_back(std::move(q));
  }
  return out;
}

// Relies on the sink's own decoder and keeps message order, which several tests assert. Pyxnic
// list updates have a different data type and are not included.
std::vector<DecodedUpdate> PyxnicUpdates(const RecordingSink& sink) {
  std::vector<DecodedUpdate> out;
  for (const auto& u : sink.Updates())
    if (u.dataType == kcp::kPyxnicPropertyUpdate) out.push_back(u);
  return out;
}

using Entities = std::vector<std::pair<std::string, std::vector<std::pair<uint16_t, ByteString>>>>;

// Labels and the forwarding mode travel as four bytes, most significant first: 7 becomes 00 00 00
// 07. The string is sized first so PutBe32 writes into existing storage.
std::string Be32(uint32_t v) {
  std::string s(4, '\0');
  kcp::PutBe32(reinterpret_cast<unsigned char*>(s.data()), v);
  return s;
}
// The explicit lengths count the terminating NUL, which is part of the value on the wire: "true"
// is 5 bytes. Built from the literal alone, these strings would be one byte short and not match.
const std::string kTrue("true", 5);
const std::string kUp("up", 3), kDown("down", 5);

// Appends one transport switch to tn and returns it, still owned by tn, so a caller can add
// transport zones. Without a mode the forwarding-mode field stays unset instead of being set to
// zero.
db::TransportSwitchMsg* AddSwitch(db::TransportNodeConfigMsg& tn, const std::string& hs,
                                  std::vector<std::pair<std::string, uint32_t>> vteps,
                                  std::optional<uint32_t> mode = std::nullopt) {
  auto* ts = tn.add_transport_switches();
  ts->set_host_switch_id(hs);
  for (const auto& [dev, label] : vteps) {
    auto* v = ts->add_vteps();
    v->set_device_name(dev);
    v->set_label(label);
  }
  if (mode) ts->set_forwarding_mode(*mode);
  return ts;
}

class HostSwitchConverterTest : public AppFixtureT<HostSwitchTable> {
 protected:
  QVSPropConvertor& C() { return *Peer().Convertor(); }
  // Wraps one property in a list and delivers it under the global lock. Tests that already hold
  // the lock for their whole body call this too, which works only because the mutex is recursive.
  void Record(uint32_t objType, const std::string& idText, uint32_t op, uint32_t prop,
              const google::protobuf::Message& value) {
    std::list<CairnDBUpdateMsg> l{{objType, FakeConfigTable::IdBytes(idText), op, prop, value.SerializeAsString()}};
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    app_->ProcessConfigDesiredStateUpdate(l, false);
  }
  // On UPDATE the table is changed first, so queries made while the record is processed already
  // see the new content. A DELETE leaves the old row in the table; only the record tells the
  // converter that the node is gone.
  void TransportNode(uint32_t op, const db::TransportNodeConfigMsg& tn) {
    if (op == OPERATION_UPDATE) table_.SetTransportNode(tn);
    Record(ObjType::TRANSPORT_NODE_CONFIG, kTn, op, Prop::TN_TRANSPORT_SWITCHES, tn);
  }

  LogCapture log_;
};

// ---- Start: the flow cache through the converter's own Start ----

struct FlowCase {
  const char* name;
  const char* expr;   // nullptr: not configured
  const char* aging;
  // ID of the parameter whose ioctl the device fails, or 0 for none. The failed request is still
  // recorded, so it appears in requests.
  uint32_t failFor;
  std::vector<std::pair<uint32_t, uint64_t>> requests;  // (parameter, ms)
  // Text the log must contain; nullptr skips the log check.
  const char* error;
};

TEST(HostSwitchConverterStart, FlowCacheProgrammedBeforeTheLinkState) {
  ThreadingForTest threads;
  TempRoot root;
  std::filesystem::create_directories(root.path() + "/dev");
  std::ofstream(root.path() + "/dev/fc") << "";
  // Configured seconds become milliseconds: "30" gives 30000, and with nothing configured 180000
  // and 360000 are sent. An expiry time out of range (4) is not sent, yet the aging interval still
  // is. An aging interval out of range (3) leaves the expiry time in force. A failed ioctl for the
  // expiry time is different: the aging interval is then not sent, although 600 is valid.
  const FlowCase cases[] = {
      {"defaults", nullptr, nullptr, 0, {{2, 180000}, {3, 360000}}, nullptr},
      {"valid", "30", "600", 0, {{2, 30000}, {3, 600000}}, nullptr},
      {"expr 4", "4", nullptr, 0, {{3, 360000}},
       "Failed to set FC flow expr time[4]. Specify value between 5-360 seconds"},
      {"aging 3", "20", "3", 0, {{2, 20000}},
       "Failed to set FC flow aging interval[3]. Specify value between 5-86400 seconds"},
      {"expr ioctl fails", "20", "600", 2, {{2, 20000}}, "Failed to set FC flow expr time[20] Input/output error"},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HostSwitchTable table;
    RecordingSink sink;
    auto device = std::make_shared<RecordingFlowCacheDevice>();
    device->failIoctlFor = c.failFor;
    QVSPropConvertorDeps deps;
    // The converter gets plain addresses of the table and the sink. Both are declared before conv,
    // so they are destroyed after it.
    deps.configTable = &table;
    deps.sink = &sink;
    deps.flowCacheDevice = device;
    boost::intrusive_ptr<QVSPropConvertor> conv(new QVSPropConvertor(std::move(deps)));
    boost::property_tree::ptree cfg;
    // A null entry leaves the key out of the tree altogether, which is what selects the default.
    if (c.expr) cfg.put("features.flowCache.flowExprTime", c.expr);
    if (c.aging) cfg.put("features.flowCache.flowAgingInterval", c.aging);
    conv->Start(cfg);

    std::vector<std::pair<uint32_t, uint64_t>> got;
    for (const auto& r : device->records) {
      EXPECT_EQ(r.request, 10u);
      EXPECT_EQ(r.length, 16u);
      EXPECT_EQ(r.param.reserved, 0u);
      got.emplace_back(r.param.paramId, r.param.valueMs);
    }
    // Order matters here: parameter 2 (expiry time) goes before parameter 3 (aging interval).
    EXPECT_EQ(got, c.requests);
    // Checked in every case, so the device must be closed after a rejected value or a failed ioctl
    // too.
    EXPECT_TRUE(device->closed);
    if (c.error) {
      EXPECT_TRUE(log.Contains(c.error)) << c.error;
    }
    // The rest of Start runs whatever the flow cache did: the "down" link state goes out.
    ASSERT_EQ(sink.messages.size(), 1u);
    const auto q = QswUpdates(sink);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], (Qsw{"", 1, {{1, kDown}}}));
    {
      const GlobalLockGuard lock(*GlobalRecursiveMutex());
      conv->Stop();
    }
  }
}

// Neither a dev/fc file under the root nor a recording device is supplied, so the open fails with
// "No such file or directory". Start must still send its one message, the same count as in the
// cases with a device.
TEST(HostSwitchConverterStart, MissingDeviceIsLoggedAndStartGoesOn) {
  ThreadingForTest threads;
  TempRoot root;
  LogCapture log;
  HostSwitchTable table;
  RecordingSink sink;
  QVSPropConvertorDeps deps;
  deps.configTable = &table;
  deps.sink = &sink;
  boost::intrusive_ptr<QVSPropConvertor> conv(new QVSPropConvertor(std::move(deps)));
  conv->Start(boost::property_tree::ptree());
  EXPECT_TRUE(log.Contains("Failed to open FC chardev No such file or directory"));
  EXPECT_EQ(sink.messages.size(), 1u);
  {
    const GlobalLockGuard lock(*GlobalRecursiveMutex());
    conv->Stop();
  }
}

// ---- Transport-node records: vtep labels and global properties ----

TEST_F(HostSwitchConverterTest, TransportSwitchesSetLabelsAndGlobalProperties) {
  db::TransportNodeConfigMsg tn;
  AddSwitch(tn, "hs-1", {{"pyxnic10", 7}, {"pyxnic11", 8}}, 2);
  TransportNode(OPERATION_UPDATE, tn);

  auto pyx = PyxnicUpdates(sink_);
  ASSERT_EQ(pyx.size(), 1u);
  EXPECT_EQ(pyx[0].op, kcp::kOpUpdate);
  // Property 1001 carries the label. Both vteps of the switch share one message, one entity each.
  EXPECT_EQ(pyx[0].entities, (Entities{{"pyxnic10", {{1001, Be32(7)}}}, {"pyxnic11", {{1001, Be32(8)}}}}));
  // Link state, flow cache (5, 6) and forwarding mode, each for the one transport switch.
  EXPECT_EQ(QswUpdates(sink_), (std::vector<Qsw>{{"hs-1", 1, {{1, kDown}}},
                                                  {"hs-1", 1, {{5, kTrue}}},
                                                  {"hs-1", 1, {{6, kTrue}}},
                                                  {"hs-1", 1, {{10, Be32(2)}}}}));
  // The forwarding-mode message byte for byte.
  std::string want;
  // The lengths are spelled out because the literals contain NULs. 0x54 is the whole message, 9 +
  // 64 + 11 = 84 bytes. 0x4f is 79, the bytes from offset 5 to the end.
  want += std::string("\x00\x02\x00\x54\x00\x00\x06\x00\x4f", 9);
  want += std::string("hs-1") + std::string(60, '\0');
  // Operation 1, then 0x4b = 75, the bytes from offset 9 to the end, then property 10 with length
  // 8 (4 of header, 4 of value) and the value 2.
  want += std::string("\x01\x00\x4b\x00\x0a\x00\x08\x00\x00\x00\x02", 11);
  // Collects the raw messages, since QswUpdates drops the length fields that this comparison is
  // meant to cover.
  std::vector<std::string> qsw;
  for (const auto& m : sink_.messages)
    if (m.size() > 7 && kcp::GetBe16(reinterpret_cast<const unsigned char*>(m.data()) + 5) == kcp::kQswPropertyUpdate)
      qsw.push_back(m);
  ASSERT_EQ(qsw.size(), 4u);
  EXPECT_EQ(qsw.back(), want);

  // The same record again: no label changed, nothing for the pyxnics.
  sink_.Clear();
  TransportNode(OPERATION_UPDATE, tn);
  EXPECT_TRUE(PyxnicUpdates(sink_).empty());

  // pyxnic11 leaves the switch, pyxnic10 changes label: an UPDATE for pyxnic10, a DELETE clearing pyxnic11.
  sink_.Clear();
  db::TransportNodeConfigMsg next;
  AddSwitch(next, "hs-1", {{"pyxnic10", 9}}, 2);
  TransportNode(OPERATION_UPDATE, next);
  pyx = PyxnicUpdates(sink_);
  ASSERT_EQ(pyx.size(), 2u);
  // The DELETE goes out before the UPDATE, and the test fixes that order.
  EXPECT_EQ(pyx[0].op, kcp::kOpDelete);
  EXPECT_EQ(pyx[0].entities, (Entities{{"pyxnic11", {{1001, ""}}}}));
  EXPECT_EQ(pyx[1].op, kcp::kOpUpdate);
  EXPECT_EQ(pyx[1].entities, (Entities{{"pyxnic10", {{1001, Be32(9)}}}}));
  ASSERT_EQ(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().size(), 1u);
  // Each entry remembers, as UUID text, which transport node its label came from.
  EXPECT_EQ(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().at("pyxnic10").tnId, kTn);
}

TEST_F(HostSwitchConverterTest, DeletedTransportNodeClearsLabelsResetsAndCleansOpaqueKeys) {
  db::GlobalConfigMsg global;
  auto* kv = global.mutable_hvx_global_opaque_config()->add_items();
  kv->set_key("com.ostrad.xal.extraConfig.qcldaas.management.clusterVirtualIp");
  kv->set_value("10.0.0.9");
  std::list<CairnDBUpdateMsg> g{{136, FakeConfigTable::IdBytes(kZone), OPERATION_UPDATE, 0, global.SerializeAsString()}};
  app_->UpdateDesiredState(g, false);
  // The opaque pair goes out at once for every transport switch (empty switch ID).
  EXPECT_EQ(QswUpdates(sink_), (std::vector<Qsw>{{"", 1, {{7, std::string("10.0.0.9", 9)}}}}));

  db::TransportNodeConfigMsg tn;
  AddSwitch(tn, "hs-1", {{"pyxnic10", 7}});
  AddSwitch(tn, "hs-2", {{"pyxnic20", 5}});
  TransportNode(OPERATION_UPDATE, tn);
  // The opaque key is among the global properties each switch receives.
  const auto set = QswUpdates(sink_);
  // Searched for instead of compared as a whole, because each switch receives its other global
  // properties in the same pass.
  for (const char* hs : {"hs-1", "hs-2"})
    EXPECT_NE(std::find(set.begin(), set.end(), Qsw{hs, 1, {{7, std::string("10.0.0.9", 9)}}}), set.end()) << hs;

  sink_.Clear();
  TransportNode(OPERATION_DELETE, tn);
  auto pyx = PyxnicUpdates(sink_);
  // Labels of both switches are cleared in a single DELETE, not one message per switch.
  ASSERT_EQ(pyx.size(), 1u);
  EXPECT_EQ(pyx[0].op, kcp::kOpDelete);
  EXPECT_EQ(pyx[0].entities, (Entities{{"pyxnic10", {{1001, ""}}}, {"pyxnic20", {{1001, ""}}}}));
  EXPECT_TRUE(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().empty());
  // One FULL SYNC without property per switch, then the DELETE of the stored opaque key.
  EXPECT_EQ(QswUpdates(sink_), (std::vector<Qsw>{{"hs-1", 3, {}},
                                                  {"hs-2", 3, {}},
                                                  {"hs-1", 2, {{7, ""}}},
                                                  {"hs-2", 2, {{7, ""}}}}));
}

TEST_F(HostSwitchConverterTest, OffloadedHostSwitchLosesItsLabels) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  db::TransportNodeConfigMsg tn;
  AddSwitch(tn, "hs-1", {{"pyxnic10", 7}});
  AddSwitch(tn, "hs-2", {{"pyxnic20", 5}, {"pyxnic21", 6}});
  TransportNode(OPERATION_UPDATE, tn);
  ASSERT_EQ(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().size(), 3u);

  // hs-2 becomes backed by a SmartNIC: its labels are cleared in one DELETE, hs-1 keeps its own.
  sink_.Clear();
  // Only the fake table changes here. Nothing is sent until the backing record below makes the
  // converter look again.
  table_.offloaded = {"hs-2"};
  db::HostSwitchSmartnicBackingMsg backing;
  backing.set_host_switch_id("hs-2");
  // Built by hand because Record passes the ID through IdBytes, while this object's ID is the host
  // switch name itself.
  std::list<CairnDBUpdateMsg> l{{ObjType::HOST_SWITCH_SMARTNIC_BACKING, "hs-2", OPERATION_UPDATE, 700,
                                 backing.SerializeAsString()}};
  app_->ProcessConfigDesiredStateUpdate(l, false);
  auto pyx = PyxnicUpdates(sink_);
  ASSERT_EQ(pyx.size(), 1u);
  EXPECT_EQ(pyx[0].op, kcp::kOpDelete);
  EXPECT_EQ(pyx[0].entities, (Entities{{"pyxnic20", {{1001, ""}}}, {"pyxnic21", {{1001, ""}}}}));
  EXPECT_EQ(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().count("pyxnic10"), 1u);
  EXPECT_EQ(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().size(), 1u);

  // The backing goes: the next backing update restores the labels.
  sink_.Clear();
  table_.offloaded.clear();
  // The same UPDATE as before gives the opposite result, so the outcome follows the set of backed
  // switches in the table and not the record's operation.
  app_->ProcessConfigDesiredStateUpdate(l, false);
  pyx = PyxnicUpdates(sink_);
  ASSERT_EQ(pyx.size(), 1u);
  // The original labels 5 and 6 come back although the test does not send the transport-node
  // record again.
  EXPECT_EQ(pyx[0].entities, (Entities{{"pyxnic20", {{1001, Be32(5)}}}, {"pyxnic21", {{1001, Be32(6)}}}}));
}

// The table has no transport-node row, so there are no vteps to compare with. No message of any
// kind may go out, switch properties included.
TEST_F(HostSwitchConverterTest, BackingUpdateWithoutTransportNodeDoesNothing) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  db::HostSwitchSmartnicBackingMsg backing;
  backing.set_host_switch_id("hs-2");
  std::list<CairnDBUpdateMsg> l{{ObjType::HOST_SWITCH_SMARTNIC_BACKING, "hs-2", OPERATION_UPDATE, 700,
                                 backing.SerializeAsString()}};
  app_->ProcessConfigDesiredStateUpdate(l, false);
  EXPECT_TRUE(sink_.messages.empty());
}

TEST_F(HostSwitchConverterTest, FlaggedPyxnicIsResentAndListedInTheFullSync) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  db::TransportNodeConfigMsg tn;
  AddSwitch(tn, "hs-1", {{"pyxnic10", 7}, {"pyxnic11", 8}});
  TransportNode(OPERATION_UPDATE, tn);

  sink_.Clear();
  C().OnResyncProperty(false);
  EXPECT_TRUE(PyxnicUpdates(sink_).empty());  // nothing flagged

  C().SetPyxnicOutOfSync("pyxnic11");
  C().SetPyxnicOutOfSync("pyxnic99");  // unknown: logged only
  EXPECT_TRUE(log_.Contains("Failed to find pyxnic pyxnic99 to set reSync."));
  C().OnResyncProperty(false);
  auto pyx = PyxnicUpdates(sink_);
  ASSERT_EQ(pyx.size(), 1u);
  EXPECT_EQ(pyx[0].op, kcp::kOpFullSync);
  // One flagged pyxnic is enough to send the whole set: pyxnic10 was not flagged but is listed,
  // because a full sync states every label.
  EXPECT_EQ(pyx[0].entities, (Entities{{"pyxnic10", {{1001, Be32(7)}}}, {"pyxnic11", {{1001, Be32(8)}}}}));
  EXPECT_FALSE(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().at("pyxnic11").reSync);
  sink_.Clear();
  C().OnResyncProperty(false);
  EXPECT_TRUE(PyxnicUpdates(sink_).empty());  // the flag was cleared by the send

  // A lost datapath: the pyxnic list names both vteps; a link down only drops the flags.
  C().SetPyxnicOutOfSync("pyxnic10");
  C().ResyncWithDP(false);
  EXPECT_FALSE(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().at("pyxnic10").reSync);
  sink_.Clear();
  C().ResyncWithDP(true);
  // Without this flag the loop would pass even if no list update had been sent.
  bool listed = false;
  for (const auto& u : sink_.Updates()) {
    if (u.dataType != kcp::kPyxnicListUpdate) continue;
    listed = true;
    EXPECT_EQ(u.list, (std::vector<std::string>{"pyxnic10", "pyxnic11"}));
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(PyxnicUpdates(sink_).size(), 2u);  // every entry re-sent by the full pass
}

TEST_F(HostSwitchConverterTest, SmartnicHostLeavesLabelsOfOffloadedSwitchesUnflagged) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  db::TransportNodeConfigMsg tn;
  AddSwitch(tn, "hs-1", {{"pyxnic10", 7}});
  TransportNode(OPERATION_UPDATE, tn);
  // Here the backing reaches the converter through the app's desired state; table_.offloaded stays
  // empty.
  std::list<CairnDBUpdateMsg> backing{{ObjType::HOST_SWITCH_SMARTNIC_BACKING, "hs-1", OPERATION_UPDATE, 0, ""}};
  app_->UpdateDesiredState(backing, false);
  // NodePersona is global to the process, so it is put back at the end for the tests that follow.
  // Keep the checks in between as EXPECT: a failing ASSERT would return before the restore.
  const int32_t saved = NodePersona;
  NodePersona = kPersonaSmartnicHost;
  C().SetPyxnicOutOfSync("pyxnic10");
  EXPECT_TRUE(log_.Contains("Do not process label update for offloaded host switch hs-1"));
  EXPECT_FALSE(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().at("pyxnic10").reSync);
  NodePersona = kPersonaOther;  // elsewhere the flag is set
  C().SetPyxnicOutOfSync("pyxnic10");
  EXPECT_TRUE(QVSPropConvertorTestPeer(C()).VtepLabels().Entries().at("pyxnic10").reSync);
  NodePersona = saved;
}

// ---- Bridge nodes and the flow-cache switches ----

TEST_F(HostSwitchConverterTest, BridgeNodesTurnTheFlowCacheOffAndOn) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  db::TransportNodeConfigMsg tn;
  AddSwitch(tn, "hs-1", {{"pyxnic10", 7}});
  // This switch's security transport zone is also one of its transport zones. The expectations
  // below name hs-1 alone, so such a switch gets no flow-cache messages.
  auto* secured = AddSwitch(tn, "hs-sec", {});
  StringToUuidMsg(kZone, *secured->add_transport_zone_ids());
  StringToUuidMsg(kZone, *secured->mutable_security_transport_zone_id());
  // Only the table is filled and no record is sent, so the first messages in the sink are those
  // caused by the bridge node.
  table_.SetTransportNode(tn);

  db::BridgeNodeMsg bridge;
  bridge.set_ha_priority(1);
  Record(ObjType::BRIDGE_CLUSTER_CONFIG, kZone, OPERATION_UPDATE, Prop::BRIDGE_NODES, bridge);
  // Turning the flow cache off deletes properties 5 and 6, with empty values; no "false" is sent.
  // Turning it on again sets both to "true".
  EXPECT_EQ(QswUpdates(sink_), (std::vector<Qsw>{{"hs-1", 2, {{5, ""}}}, {"hs-1", 2, {{6, ""}}}}));
  sink_.Clear();
  Record(ObjType::BRIDGE_CLUSTER_CONFIG, kZone, OPERATION_DELETE, Prop::BRIDGE_NODES, bridge);
  EXPECT_EQ(QswUpdates(sink_), (std::vector<Qsw>{{"hs-1", 1, {{5, kTrue}}}, {"hs-1", 1, {{6, kTrue}}}}));

  // While a bridge node configuration exists the global properties carry no flow cache.
  table_.SetBridgeNodes(true);
  sink_.Clear();
  C().OnResyncProperty(true);
  for (const auto& q : QswUpdates(sink_))
    for (const auto& [type, value] : q.props) EXPECT_NE(type, 5) << q;
}

// ---- Packet filter of QPX ports ----

TEST_F(HostSwitchConverterTest, QpxPortCarriesThePacketFilter) {
  table_.AddSwitch(kLs, 5001, true);
  table_.AddPort(kLsp, kLs, "vif-q", true);
  // The channel must be open before ports are reported: first link up, then an acknowledgement
  // carrying the app's session ID, which is read after the link-up call.
  app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
  const auto ack = dk::SessionControl(kcp::kSessionOpenAck, ConfigAppImpl::vifSessionId.load());
  app_->OnMessage(ack.data(), static_cast<int>(ack.size()));
  // Drops whatever opening the session sent, so ports[0] below belongs to the connect message.
  sink_.Clear();
  const auto connected = Connected(Vif("vif-q", kLsp, 4));
  app_->OnMessage(connected.data(), static_cast<int>(connected.size()));
  const auto ports = sink_.PortUpdates();
  ASSERT_FALSE(ports.empty());
  const auto& props = ports[0].entities.at(0).second;
  // 24 bytes: 23 characters and the terminating NUL.
  const std::pair<uint16_t, ByteString> filter{21, std::string("1:ostrad-sfw:failClosed", 24)};
  // Exactly one: a missing filter and a repeated one both fail.
  EXPECT_EQ(std::count(props.begin(), props.end(), filter), 1);
  // A VNIC of the same port carries none.
  sink_.Clear();
  const auto vnic = Connected(Vif("vif-v", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", 1));
  app_->OnMessage(vnic.data(), static_cast<int>(vnic.size()));
  for (const auto& u : sink_.PortUpdates())
    for (const auto& [id, list] : u.entities)
      for (const auto& p : list) EXPECT_NE(p.first, 21) << id;
}

// ---- Uplinks ----

TEST_F(HostSwitchConverterTest, FullSyncReplacesAChangedUplink) {
  // Uplinks are keyed by the third field, the pnic name. Operation 1 adds a record and operation
  // 2, used at the end, removes it.
  C().UpdateUplinks({"p1", "hs-1", "pnic0", "a0"}, 1);
  C().UpdateUplinks({"p2", "hs-1", "pnic1", "a1"}, 1);
  C().UpdateUplinks({"p2", "hs-9", "pnic1", "other"}, 1);  // known name: kept as it is
  EXPECT_EQ(C().Uplinks().at("pnic1").switchId, "hs-1");
  // The datapath reports pnic0 moved to hs-2 and no pnic1.
  std::list<UplinkRecord> reported{{"p1", "hs-2", "pnic0", "a0"}};
  // The report replaces the table: pnic0 takes its new switch, which a plain add would have
  // ignored for a known name, and pnic1 is dropped because it is not listed.
  C().UpdateUplinksFullSync(reported);
  ASSERT_EQ(C().Uplinks().size(), 1u);
  EXPECT_EQ(C().Uplinks().at("pnic0"), (UplinkRecord{"p1", "hs-2", "pnic0", "a0"}));
  C().UpdateUplinks({"p1", "hs-2", "pnic0", "a0"}, 2);
  EXPECT_TRUE(C().Uplinks().empty());
}

}  // namespace
}  // namespace Havlo::test
