// The global switch properties with SPF ports, through the config app over a real config
// cache: the full resync and the transport switches' global properties carry MAC-learn-static
// of the first SPF port's host switch, exactly as the datapath receives it. And the ports the
// node's global IPFIX configuration leaves out.
#include <gtest/gtest.h>

#include <cstdio>

#include "configapp/propconv/hostswitch/ExtraConfig.h"
#include "tests/configapp/CacheAppFixture.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;

const std::string kSp = "51515151-5151-4151-8151-515151515151";
const std::string kTn = "54545454-5454-4454-8454-545454545454";
const std::string kZone = "61616161-6161-4161-8161-616161616161";
const std::string kLearnStaticOn = std::string("\x00\x09\x00\x09true\x00", 9);

db::UuidMsg Id(const std::string& text) { return IdMsg(text); }
std::string IdBytes(const std::string& text) { return IdMsgBytes(text); }

class SpfGlobalTest : public CacheAppFixture {
 protected:
  // The service-plane switch of kZone.
  void Populate() override {
    db::LogSwitchConfigMsg type, tz, vni;
    type.set_type(3);
    *tz.mutable_transport_zone_id() = Id(kZone);
    vni.set_vni(7001);
    Apply({{ObjType::LOG_SWITCH_CONFIG, IdBytes(kSp), OPERATION_UPDATE, 0, ""},
           {ObjType::LOG_SWITCH_CONFIG, IdBytes(kSp), OPERATION_UPDATE, Prop::LS_TYPE, type.SerializeAsString()},
           {ObjType::LOG_SWITCH_CONFIG, IdBytes(kSp), OPERATION_UPDATE, Prop::LS_TRANSPORT_ZONE_ID,
            tz.SerializeAsString()},
           {ObjType::LOG_SWITCH_CONFIG, IdBytes(kSp), OPERATION_UPDATE, Prop::LS_VNI, vni.SerializeAsString()}});
  }
  void Connect(const std::string& vif, const std::string& port, const std::string& hostSwitch) {
    auto e = AppFixture::Vif(vif, port);
    e.switchId = hostSwitch;
    Deliver(AppFixture::Connected(e));
  }
  // The node's transport switches, each in kZone; returns the TN_TRANSPORT_SWITCHES value.
  std::string SetTransportSwitches(const std::vector<std::string>& hostSwitches) {
    db::TransportNodeConfigMsg tn;
    for (const auto& hs : hostSwitches) {
      auto* ts = tn.add_transport_switches();
      ts->set_host_switch_id(hs);
      *ts->add_transport_zone_ids() = Id(kZone);
    }
    const std::string value = tn.SerializeAsString();
    Apply({{ObjType::TRANSPORT_NODE_CONFIG, IdBytes(kTn), OPERATION_UPDATE, 0, ""},
           {ObjType::TRANSPORT_NODE_CONFIG, IdBytes(kTn), OPERATION_UPDATE, Prop::TN_TRANSPORT_SWITCHES, value}});
    return value;
  }
  void FullResync() {
    GlobalLock lock(*GlobalRecursiveMutex());
    Peer().Convertor()->OnResyncProperty(true);
  }
};

TEST_F(SpfGlobalTest, FullResyncCarriesMacLearnStaticOfTheFirstSpfPortsHostSwitch) {
  SetTransportSwitches({"hs-1", "hs-2"});
  // In VIF ID order vif-a (on hs-2) comes first; the other ports are no SPF ports.
  Connect("vif-0", "7", "hs-1");
  Connect("vif-b", "spfPort-1", "hs-1");
  Connect("vif-a", "spfPort-2", "hs-2");
  sink_.Clear();
  FullResync();
  EXPECT_EQ(SwitchMessages(9), (std::vector<QswMessage>{{"hs-2", kcp::kOpFullSync, kLearnStaticOn}}));
}

TEST_F(SpfGlobalTest, WithoutSpfPortNoMacLearnStaticIsSent) {
  SetTransportSwitches({"hs-1"});
  Connect("vif-0", "7", "hs-1");
  sink_.Clear();
  FullResync();
  EXPECT_TRUE(SwitchMessages(9).empty());
  EXPECT_EQ(SwitchMessages(1).size(), 1u) << "the other global properties (link state) still go";
}

// The transport switches' global properties: the item goes to its own host switch only, and
// not at all when that host switch is not among the node's transport switches.
TEST_F(SpfGlobalTest, TransportSwitchesReceiveMacLearnStaticOfTheirOwnSpfPort) {
  struct Case {
    std::vector<std::string> switches;
    std::vector<QswMessage> expected;
  };
  const std::vector<Case> cases = {
      {{"hs-1", "hs-2"}, {{"hs-2", kcp::kOpUpdate, kLearnStaticOn}}},
      {{"hs-1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches.size());
    Restart();
    SetTransportSwitches({"hs-1", "hs-2"});
    Connect("vif-a", "spfPort-2", "hs-2");
    const std::string value = SetTransportSwitches(c.switches);
    sink_.Clear();
    Convert(ObjType::TRANSPORT_NODE_CONFIG, kTn, OPERATION_UPDATE, Prop::TN_TRANSPORT_SWITCHES, value);
    EXPECT_EQ(SwitchMessages(9), c.expected);
  }
}

// The ports the global IPFIX configuration leaves out, the first test that holds deciding.
TEST(GlobalProfileSkipTest, PortsLeftOutOfTheGlobalIpfixConfiguration) {
  ThreadingForTest threads;
  FakeConfigTable table;
  RecordingSink sink;
  boost::intrusive_ptr<ConfigAppImpl> app(new ConfigAppImpl(&table, nullptr, nullptr, ConfigAppDatabase(), nullptr));
  ConfigAppImplTestPeer(*app).SetSender([&sink](const unsigned char* m) { sink.SendMsg(m); });
  const std::string kLb = "77777777-7777-4777-8777-777777777777";
  db::LogSwitchConfigMsg path;
  path.set_segment_path("/infra/segments/x/subnets/_services");
  table.Set(kLb, Prop::LS_SEGMENT_PATH, path);

  struct Case {
    const char* name;
    bool attached;
    const char* extraKey;    // nullptr: no extra configs
    bool onLbServiceSwitch;
    bool skipped;
  };
  const Case cases[] = {
      {"unready: no attachment", false, nullptr, false, true},
      {"service-insertion guest VM", true, kExtraConfigGvmKey, false, true},
      {"nested transport node (Edge)", true, kExtraConfigNestedTnKey, false, true},
      {"load-balancer service subnet", true, nullptr, true, true},
      {"other extra config", true, "com.ostrad.port.extraConfig.other", false, false},
      {"plain port", true, nullptr, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char port[37];
    std::snprintf(port, sizeof port, "aaaaaaaa-aaaa-4aaa-8aaa-%012d", n++);
    db::LogSwitchPortConfigMsg m;
    if (c.attached) {
      m.mutable_attachment()->mutable_vif()->set_vif_id("vif-1");
      table.Set(port, Prop::LSP_ATTACHMENT, m);
    }
    if (c.extraKey != nullptr) {
      db::LogSwitchPortConfigMsg e;
      auto* kv = e.add_extra_configs();
      kv->set_key(c.extraKey);
      kv->set_value("1");
      table.Set(port, Prop::LSP_EXTRA_CONFIGS, e);
    }
    if (c.onLbServiceSwitch) {
      db::LogSwitchPortConfigMsg s;
      *s.mutable_switch_id() = Id(kLb);
      table.Set(port, Prop::LSP_SWITCH_ID, s);
    }
    GlobalLock lock(*GlobalRecursiveMutex());
    EXPECT_EQ(ConfigAppImplTestPeer(*app).Convertor()->IsNestedTNPort(port), c.extraKey == kExtraConfigNestedTnKey);
    EXPECT_EQ(ConfigAppImplTestPeer(*app).Convertor()->ShouldSkipGlobalProfile(port), c.skipped);
  }
  app->Stop();
}

}  // namespace
}  // namespace Havlo::test
