// Port properties through the config app's converter with the bound handler rows and a running
// profile-update service: the IP-discovery configuration between a port's own and its profile,
// a port's extra config over its switch's, the node's latency profile on connecting and on
// change, and which port keys resolve to a datapath entity.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/ConfigAppImpl.h"
#include "runtime/GlobalLock.h"
#include "runtime/Logger.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"
#include "tests/support/configapp/FakeConfigTable.h"
#include "tests/support/configapp/KcpCapture.h"
#include "tests/support/dpsim/DatapathFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
using Props = std::vector<std::pair<uint16_t, std::string>>;

const std::string kLs = "11111111-1111-4111-8111-111111111111";
const std::string kLsp = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kSiLsp = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const char* kRarp = "com.ostrad.port.extraConfig.forward.rarp";

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
std::string T(const char* s) { return std::string(s) + std::string(1, '\0'); }

// The agent's messages, taken on any thread.
class Capture {
 public:
  void Take(const unsigned char* msg) {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.emplace_back(reinterpret_cast<const char*>(msg), kcp::MsgLength(msg));
    std::free(const_cast<unsigned char*>(msg));
  }
  std::vector<DecodedUpdate> PortUpdates() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<DecodedUpdate> out;
    for (const auto& m : messages_) {
      DecodedUpdate u = DecodeUpdate(m);
      if (u.dataType == kcp::kPortPropertyUpdate) out.push_back(std::move(u));
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> messages_;
};

// The properties of the given types that one entity of an update carries, in message order.
Props Only(const DecodedUpdate& u, const std::string& entity, std::initializer_list<uint16_t> types) {
  Props out;
  for (const auto& [id, props] : u.entities) {
    if (id != entity) continue;
    for (const auto& p : props)
      for (uint16_t t : types)
        if (p.first == t) out.push_back(p);
  }
  return out;
}

class PortPropsConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = Logger::logLevel.load();
    Logger::logLevel = kLogDebug;
    upm_ = boost::make_shared<xal::upm::UPMService>(nullptr);
    upm_->Start();
    ConfigAppDatabase database;
    auto upm = upm_;
    database.subscribeProfiles = [upm](const xal::upm::ProfileUpdateCallback& cb, uint32_t entityType,
                                       const std::list<int>& types) {
      upm->Subscribe(cb, static_cast<int32_t>(entityType), types, true);
    };
    app_ = new ConfigAppImpl(&table_, nullptr, nullptr, database, upm_);
    Peer().SetSender([this](const unsigned char* m) { capture_.Take(m); });
    Peer().Convertor()->Start(boost::property_tree::ptree());
    // Subscribed after the converter: when this one is told, the converter's callback is done.
    for (int32_t entity : {xal::upm::kEntityLogicalSwitchPort, xal::upm::kEntityTransportNode})
      upm_->Subscribe(
          [this](const std::list<xal::upm::ProfileUpdate>&, bool) {
            std::lock_guard<std::mutex> lock(settleMu_);
            ++settled_;
            settleCv_.notify_all();
          },
          entity, {}, false);
    table_.AddSwitch(kLs, 5001, true);
    table_.AddPort(kLsp, kLs, "vif-1", true);
  }
  void TearDown() override {
    upm_->Stop();
    app_->Stop();
    app_.reset();
    Logger::logLevel = savedLevel_;
  }

  void Record(uint32_t objType, const std::string& id, uint32_t op, uint32_t prop,
              const google::protobuf::Message& value) {
    std::list<CairnDBUpdateMsg> l{{objType, FakeConfigTable::IdBytes(id), op, prop, value.SerializeAsString()}};
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    app_->ProcessConfigDesiredStateUpdate(l, false);
  }
  void Connect(const std::string& vif, const std::string& port) {
    GlobalLock lock(*GlobalRecursiveMutex());
    VifInfo v;
    v.vifId = vif;
    v.portId = port;
    v.switchId = "hs-1";
    v.vifType = kVifVnic;
    Peer().Convertor()->ProcessVifInfoUpdate(v, OPERATION_UPDATE, true);
  }
  void Disconnect(const std::string& vif, const std::string& port) {
    GlobalLock lock(*GlobalRecursiveMutex());
    VifInfo v;
    v.vifId = vif;
    v.portId = port;
    Peer().Convertor()->ProcessVifInfoUpdate(v, OPERATION_DELETE, true);
  }
  std::string PortInfo(const std::string& key) {
    GlobalLock lock(*GlobalRecursiveMutex());
    return Peer().Convertor()->GetPortInfo(key);
  }
  // Publishes one entity's profiles and waits until the converter's callback has run.
  void Publish(int32_t entityType, const std::string& entityId, uint32_t profileType,
               std::list<db::ProfileMsg> profiles) {
    xal::upm::ProfileUpdate u;
    u.entityType = entityType;
    u.entityId = entityId;
    u.profileType = profileType;
    u.profiles = std::move(profiles);
    std::unique_lock<std::mutex> lock(settleMu_);
    const size_t want = settled_ + 1;
    upm_->Publish({u}, false);
    ASSERT_TRUE(settleCv_.wait_for(lock, std::chrono::seconds(20), [&] { return settled_ >= want; }));
  }
  static db::LogSwitchPortConfigMsg OwnIpDiscovery(bool arp, bool dhcp, uint32_t precedence) {
    db::LogSwitchPortConfigMsg m;
    m.mutable_ip_discovery()->set_arp_snooping(arp);
    m.mutable_ip_discovery()->set_dhcp_snooping(dhcp);
    m.mutable_ip_discovery()->set_profile_precedence(precedence);
    return m;
  }
  static db::ProfileMsg IpDiscoveryProfile(bool arp, bool dhcp) {
    db::ProfileMsg p;
    p.set_profile_type(9);
    p.mutable_ip_discovery_config()->set_arp_snooping(arp);
    p.mutable_ip_discovery_config()->set_dhcp_snooping(dhcp);
    return p;
  }
  static db::ProfileMsg LatencyProfile(std::optional<uint32_t> threshold, std::optional<uint32_t> percentile) {
    db::ProfileMsg p;
    p.set_profile_type(10);
    p.mutable_latency_config()->set_measurement_interval(7);
    if (threshold) p.mutable_latency_config()->set_threshold_us(*threshold);
    if (percentile) p.mutable_latency_config()->set_percentile(*percentile);
    return p;
  }
  static db::LogSwitchPortConfigMsg PortExtras(const char* key, const char* value) {
    db::LogSwitchPortConfigMsg m;
    auto* kv = m.add_extra_configs();
    kv->set_key(key);
    kv->set_value(value);
    return m;
  }
  static db::LogSwitchConfigMsg SwitchExtras(const char* key, const char* value) {
    db::LogSwitchConfigMsg m;
    auto* kv = m.add_extra_configs();
    kv->set_key(key);
    kv->set_value(value);
    return m;
  }
  DecodedUpdate Last() {
    auto all = capture_.PortUpdates();
    return all.empty() ? DecodedUpdate() : all.back();
  }

  TempRoot root_;
  ThreadingForTest threads_;
  FakeConfigTable table_;
  Capture capture_;
  boost::shared_ptr<xal::upm::UPMService> upm_;
  boost::intrusive_ptr<ConfigAppImpl> app_;
  ConfigAppImplTestPeer Peer() { return ConfigAppImplTestPeer(*app_); }
  int32_t savedLevel_ = 0;
  std::mutex settleMu_;
  std::condition_variable settleCv_;
  size_t settled_ = 0;
};

TEST_F(PortPropsConverterTest, IpDiscoveryProfileTakesPrecedenceWhenThePortAllowsIt) {
  const db::LogSwitchPortConfigMsg own = OwnIpDiscovery(true, false, 1);
  table_.Set(kLsp, Prop::LSP_IP_DISCOVERY, own);
  Connect("vif-1", kLsp);
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Only(Last(), "vif-1", {43, 42}), (Props{{43, T("true")}, {42, B({1, 0})}})) << "no profile yet";

  // A profile applied to the port wins over the port's own configuration.
  capture_.Clear();
  Publish(xal::upm::kEntityLogicalSwitchPort, FakeConfigTable::IdBytes(kLsp), 9, {IpDiscoveryProfile(false, true)});
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  DecodedUpdate u = Last();
  EXPECT_EQ(u.op, kcp::kOpUpdate);
  EXPECT_EQ(Only(u, "vif-1", {43, 42}), (Props{{43, T("true")}, {42, B({0, 1})}}));

  // The port's own update keeps the profile's settings; without precedence its own go out.
  capture_.Clear();
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_IP_DISCOVERY, own);
  EXPECT_EQ(Only(Last(), "vif-1", {42}), (Props{{42, B({0, 1})}}));
  const db::LogSwitchPortConfigMsg noPrecedence = OwnIpDiscovery(true, false, 0);
  table_.Set(kLsp, Prop::LSP_IP_DISCOVERY, noPrecedence);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_IP_DISCOVERY, noPrecedence);
  EXPECT_EQ(Only(Last(), "vif-1", {42}), (Props{{42, B({1, 0})}}));

  // The port's own configuration removed: the profile's settings stay with the datapath.
  capture_.Clear();
  table_.Set(kLsp, Prop::LSP_IP_DISCOVERY, own);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_DELETE, Prop::LSP_IP_DISCOVERY, own);
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Only(Last(), "vif-1", {43, 42}), (Props{{43, T("true")}, {42, B({0, 1})}}));

  // The profile removed: the port's own configuration comes back.
  capture_.Clear();
  Publish(xal::upm::kEntityLogicalSwitchPort, FakeConfigTable::IdBytes(kLsp), 9, {});
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Only(Last(), "vif-1", {43, 42}), (Props{{43, T("true")}, {42, B({1, 0})}}));

  // Without a profile a DELETE of the port's configuration sends nothing.
  capture_.Clear();
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_DELETE, Prop::LSP_IP_DISCOVERY, own);
  EXPECT_TRUE(capture_.PortUpdates().empty());
}

TEST_F(PortPropsConverterTest, PortExtraConfigOverSwitch) {
  Connect("vif-1", kLsp);
  capture_.Clear();

  // The switch's key reaches its port.
  const db::LogSwitchConfigMsg sw = SwitchExtras(kRarp, "switch");
  table_.Set(kLs, Prop::LS_EXTRA_CONFIGS, sw);
  Record(ObjType::LOG_SWITCH_CONFIG, kLs, OPERATION_UPDATE, Prop::LS_EXTRA_CONFIGS, sw);
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Last().op, kcp::kOpUpdate);
  EXPECT_EQ(Only(Last(), "vif-1", {341}), (Props{{341, T("switch")}}));

  // The port's own value wins, and a later change of the switch's leaves the port alone.
  capture_.Clear();
  const db::LogSwitchPortConfigMsg own = PortExtras(kRarp, "port");
  table_.Set(kLsp, Prop::LSP_EXTRA_CONFIGS, own);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_EXTRA_CONFIGS, own);
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Only(Last(), "vif-1", {341}), (Props{{341, T("port")}}));
  capture_.Clear();
  const db::LogSwitchConfigMsg sw2 = SwitchExtras(kRarp, "switch2");
  table_.Set(kLs, Prop::LS_EXTRA_CONFIGS, sw2);
  Record(ObjType::LOG_SWITCH_CONFIG, kLs, OPERATION_UPDATE, Prop::LS_EXTRA_CONFIGS, sw2);
  for (const auto& u : capture_.PortUpdates()) EXPECT_TRUE(Only(u, "vif-1", {341}).empty());

  // The port's own removed: the switch's value takes its place at once, as an UPDATE.
  capture_.Clear();
  table_.Erase(kLsp, Prop::LSP_EXTRA_CONFIGS);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_DELETE, Prop::LSP_EXTRA_CONFIGS, own);
  auto updates = capture_.PortUpdates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].op, kcp::kOpUpdate);
  EXPECT_EQ(Only(updates[0], "vif-1", {341}), (Props{{341, T("switch2")}}));

  // The switch's key removed: the port's property is cleared.
  capture_.Clear();
  table_.Erase(kLs, Prop::LS_EXTRA_CONFIGS);
  Record(ObjType::LOG_SWITCH_CONFIG, kLs, OPERATION_DELETE, Prop::LS_EXTRA_CONFIGS, sw2);
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Last().op, kcp::kOpDelete);
  EXPECT_EQ(Only(Last(), "vif-1", {341}), (Props{{341, ""}}));
}

TEST_F(PortPropsConverterTest, ConnectingPortCarriesItsOwnExtraConfigNotTheSwitchs) {
  const db::LogSwitchConfigMsg sw = SwitchExtras(kRarp, "switch");
  table_.Set(kLs, Prop::LS_EXTRA_CONFIGS, sw);
  const db::LogSwitchPortConfigMsg own = PortExtras(kRarp, "port");
  table_.Set(kLsp, Prop::LSP_EXTRA_CONFIGS, own);
  // The port's record arrives before its VIF connects (it is dispatched all the same).
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_EXTRA_CONFIGS, own);
  capture_.Clear();
  Connect("vif-1", kLsp);
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Only(Last(), "vif-1", {341}), (Props{{341, T("port")}}));

  // A disconnected port's removed key is forgotten: the switch's value reaches it again.
  Disconnect("vif-1", kLsp);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_DELETE, Prop::LSP_EXTRA_CONFIGS, own);
  table_.Erase(kLsp, Prop::LSP_EXTRA_CONFIGS);
  capture_.Clear();
  Connect("vif-1", kLsp);
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Only(Last(), "vif-1", {341}), (Props{{341, T("switch")}}));
}

TEST_F(PortPropsConverterTest, NodeLatencyProfile) {
  // Set before the port connects: the connecting port carries the 12-byte record (kind 1).
  Publish(xal::upm::kEntityTransportNode, "", 10, {LatencyProfile(100, std::nullopt)});
  EXPECT_TRUE(capture_.PortUpdates().empty()) << "no port yet";
  Connect("vif-1", kLsp);
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Only(Last(), "vif-1", {281}), (Props{{281, B({1, 0, 0, 0, 100, 0, 0, 0, 7, 0, 0, 0})}}));

  // A service-insertion port and a QVPort get nothing from the profile change.
  table_.AddPort(kSiLsp, kLs, "vif-si", true);
  table_.Set(kSiLsp, Prop::LSP_EXTRA_CONFIGS, PortExtras("com.ostrad.port.extraConfig.serviceInsertion.gvm", "1"));
  Connect("vif-si", kSiLsp);
  Connect("vif-q", "4321");
  EXPECT_TRUE(Only(Last(), "vif-si", {281}).empty()) << "a service-insertion port connects without latency";

  // A percentile selects kind 2; the update names the eligible port alone.
  capture_.Clear();
  Publish(xal::upm::kEntityTransportNode, "", 10, {LatencyProfile(100, 95)});
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  DecodedUpdate u = Last();
  EXPECT_EQ(u.op, kcp::kOpUpdate);
  ASSERT_EQ(u.entities.size(), 1u);
  EXPECT_EQ(u.entities[0].first, "vif-1");
  EXPECT_EQ(u.entities[0].second, (Props{{281, B({2, 0, 0, 0, 95, 0, 0, 0, 7, 0, 0, 0})}}));

  // An object-level update of a connected port rebuilds its latency; not of a service-insertion port.
  capture_.Clear();
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    Peer().Convertor()->ProcessConfigEntityUpdate(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(kSiLsp),
                                                 OPERATION_UPDATE);
    EXPECT_TRUE(capture_.PortUpdates().empty());
    Peer().Convertor()->ProcessConfigEntityUpdate(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(kLsp),
                                                 OPERATION_UPDATE);
  }
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Only(Last(), "vif-1", {281}), (Props{{281, B({2, 0, 0, 0, 95, 0, 0, 0, 7, 0, 0, 0})}}));

  // The port becomes a service-insertion port: its latency is cleared at once (DELETE).
  capture_.Clear();
  const db::LogSwitchPortConfigMsg svm = PortExtras("com.ostrad.port.extraConfig.serviceInsertion.svm", "1");
  table_.Set(kLsp, Prop::LSP_EXTRA_CONFIGS, svm);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_EXTRA_CONFIGS, svm);
  auto si = capture_.PortUpdates();
  ASSERT_EQ(si.size(), 2u);
  EXPECT_EQ(si[0].op, kcp::kOpDelete);
  EXPECT_EQ(Only(si[0], "vif-1", {281}), (Props{{281, B({2, 0, 0, 0, 95, 0, 0, 0, 7, 0, 0, 0})}}));
  EXPECT_EQ(Only(si[1], "vif-1", {262}), (Props{{262, T("1")}}));
  // Not a service-insertion port any more: the latency comes back.
  capture_.Clear();
  table_.Erase(kLsp, Prop::LSP_EXTRA_CONFIGS);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_DELETE, Prop::LSP_EXTRA_CONFIGS, svm);
  si = capture_.PortUpdates();
  ASSERT_EQ(si.size(), 2u);
  EXPECT_EQ(si[0].op, kcp::kOpUpdate);
  EXPECT_EQ(Only(si[0], "vif-1", {281}), (Props{{281, B({2, 0, 0, 0, 95, 0, 0, 0, 7, 0, 0, 0})}}));
  EXPECT_EQ(si[1].op, kcp::kOpDelete);
  EXPECT_EQ(Only(si[1], "vif-1", {262}), (Props{{262, ""}}));

  // The profile removed: the property is cleared with a DELETE.
  capture_.Clear();
  Publish(xal::upm::kEntityTransportNode, "", 10, {});
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Last().op, kcp::kOpDelete);
  EXPECT_EQ(Only(Last(), "vif-1", {281}), (Props{{281, ""}}));

  // The port's realtime latency is its own 5-byte property.
  capture_.Clear();
  db::LogSwitchPortConfigMsg rt;
  rt.mutable_realtime_latency()->set_enabled(true);
  rt.mutable_realtime_latency()->set_interval_ms(0x0102);
  rt.mutable_realtime_latency()->set_flags(1);
  Record(ObjType::LOG_SWITCH_PORT_CONFIG, kLsp, OPERATION_UPDATE, Prop::LSP_REALTIME_LATENCY, rt);
  ASSERT_EQ(capture_.PortUpdates().size(), 1u);
  EXPECT_EQ(Only(Last(), "vif-1", {281, 365}), (Props{{365, B({2, 1, 0, 0, 1})}}));
}

// Without a latency profile an object-level update of a port sends nothing; at debug level a
// connected port that is neither pyxnic nor service-insertion still logs its line, at info
// level none does.
TEST_F(PortPropsConverterTest, ObjectUpdateWithoutLatencyProfile) {
  Connect("vif-1", kLsp);
  table_.AddPort(kSiLsp, kLs, "vif-si", true);
  table_.Set(kSiLsp, Prop::LSP_EXTRA_CONFIGS, PortExtras("com.ostrad.port.extraConfig.serviceInsertion.gvm", "1"));
  Connect("vif-si", kSiLsp);
  const std::string notConnected = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  struct Case {
    const char* name;
    int32_t level;
    std::string lsp;
    size_t lines;
  } cases[] = {
      {"connected port, debug", kLogDebug, kLsp, 1},
      {"connected port, info", kLogInfo, kLsp, 0},
      {"service-insertion port, debug", kLogDebug, kSiLsp, 0},
      {"port not in the list, debug", kLogDebug, notConnected, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Clear();
    LogCapture log;
    Logger::logLevel = c.level;
    {
      GlobalLock lock(*GlobalRecursiveMutex());
      Peer().Convertor()->ProcessConfigEntityUpdate(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(c.lsp),
                                                   OPERATION_UPDATE);
    }
    Logger::logLevel = kLogDebug;
    EXPECT_TRUE(capture_.PortUpdates().empty());
    EXPECT_EQ(log.Count("Update latency for LSP [" + c.lsp + "]"), c.lines);
  }
}

TEST_F(PortPropsConverterTest, PortKeysThatResolve) {
  Connect("vif-1", kLsp);
  Connect("vif-q", "4321");
  EXPECT_EQ(PortInfo(kLsp), "vif-1") << "an attached port is named by its VIF";
  EXPECT_EQ(PortInfo("4321"), "4321") << "a QVPort in the port list is named by its number";
  EXPECT_EQ(PortInfo("9999"), "") << "a QVPort number that is not connected";
  EXPECT_EQ(PortInfo("not-a-port"), "");
  Disconnect("vif-q", "4321");
  EXPECT_EQ(PortInfo("4321"), "");
}

}  // namespace
}  // namespace Havlo::test
