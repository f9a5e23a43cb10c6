// The config app's container-interface configuration over a real config cache, L3 cache and
// container interface service: the channel switch by transport-node type, the service's cache
// feed, CIF ports and their filters, and the container-channel ports with their link IPs.
#include <gtest/gtest.h>

#include <boost/thread/recursive_mutex.hpp>
#include <cstring>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/ConfigAppImpl.h"
#include "configapp/cif/CIFConfig.h"
#include "lattix/IPManager.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/LattixService.h"
#include "runtime/GlobalLock.h"
#include "runtime/Uuid.h"
#include "statecache/StateCacheConfigTable.h"
#include "statecache/StateCacheL3Table.h"
#include "tests/configapp/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/configapp/ConfigAppImplTestPeer.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

namespace db = ostrad::xal::cairndb;
namespace lx = xal::Lattix;

// These ids serve in two forms: IdBytes turns them into the keys of the caches, while the plain
// text names CIF ports in CifPorts() and, behind "lx-", the channel port of a VIF.
const std::string kVmPort = "11111111-0000-0000-0000-000000000001";
const std::string kCifPort = "11111111-0000-0000-0000-000000000002";
const std::string kLinkPort = "11111111-0000-0000-0000-000000000003";
const std::string kLs = "33333333-0000-0000-0000-000000000001";
const std::string kLrp = "22222222-0000-0000-0000-000000000001";
constexpr uint32_t kPyxnicIp = 0xA9FE0101;  // 169.254.1.1

// A UuidMsg in serialized form is the key of update records, of QueryByLspId and of the lsId field
// in a cache entry. Comparing such a key with the text id would fail, so both sides of a check go
// through here.
std::string IdBytes(const std::string& text) {
  db::UuidMsg m;
  StringToUuidMsg(text, m);
  return m.SerializeAsString();
}

// Builds a port message with nothing but its attachment, to be fed as one property. Arguments left
// empty or zero stay unset in the message, so vlan 0 means a VIF without the field, which is what
// the "Vlan0" parse case hands over.
db::LogSwitchPortConfigMsg VifPort(const std::string& vif, uint32_t kind, const std::string& port = {},
                                   const std::string& parent = {}, uint32_t vlan = 0) {
  db::LogSwitchPortConfigMsg p;
  auto* v = p.mutable_attachment()->mutable_vif();
  v->set_vif_id(vif);
  v->set_vif_type(kind);
  if (!port.empty()) v->set_port_id(port);
  if (!parent.empty()) v->set_parent_vif_id(parent);
  if (vlan != 0) v->set_vlan(vlan);
  return p;
}

// Fills only the address bindings, one entry per pair. An empty list gives a message with no
// bindings at all, which the "NoBindings" case relies on.
db::LogSwitchPortConfigMsg Bindings(std::vector<std::pair<uint64_t, uint32_t>> macIps, uint32_t kind = 4) {
  db::LogSwitchPortConfigMsg p;
  for (auto [mac, ip] : macIps) {
    auto* b = p.add_address_bindings();
    b->mutable_mac()->set_mac(mac);
    b->mutable_ip()->set_ipv4(ip);
    b->set_binding_kind(kind);
  }
  return p;
}

db::LogSwitchPortConfigMsg Extra(const std::string& key, const std::string& value) {
  db::LogSwitchPortConfigMsg p;
  auto* kv = p.add_extra_configs();
  kv->set_key(key);
  kv->set_value(value);
  return p;
}

db::LogSwitchPortConfigMsg SwitchOf(const std::string& ls) {
  db::LogSwitchPortConfigMsg p;
  StringToUuidMsg(ls, *p.mutable_switch_id());
  return p;
}

// Runs a real service, real caches and a real app; just the datapath is replaced, by a sender that
// records messages in sink_. Each test starts with the session synced and an empty sink, so what
// it finds there it caused itself.
class CifConfigTest : public ::testing::Test {
 protected:
  // The settings file has to exist before the service's Init, because the vlan 100 and the rate 10
  // written here are what Vlan() and TxLimit() later report.
  void SetUp() override {
    root_.WriteFile("/etc/ostrad/xal/lattix.xml",
                    "<config><lattix><channel><vlan>100</vlan></channel>"
                    "<security><bytesRate>10</bytesRate></security></lattix></config>");
    ASSERT_EQ(service_.Init(nullptr), 0);
    ConfigAppContainers containers;
    containers.service = &service_;
    containers.l3Table = l3_.get();
    // The map is looked up at the time of the call, so a test can change the answer between two
    // attempts. An unknown port returns false and leaves both strings as they were.
    containers.pyxnicAddress = [this](const std::string& port, std::string* address, std::string* mask) {
      auto it = pyxnicAddresses_.find(port);
      if (it == pyxnicAddresses_.end()) return false;
      *address = it->second.first;
      *mask = it->second.second;
      return true;
    };
    app_ = new ConfigAppImpl(table_.get(), nullptr, ConfigAppDatabase(), nullptr, std::move(containers));
    // The sender goes in before the link comes up, since link-up already sends the Session Open.
    Peer().SetSender([this](const unsigned char* m) { sink_.SendMsg(m); });
    app_->OnLinkStatus(nullptr, DataplaneLink::kLinkUp);
    // Link-up has moved the shared session id on, so it is read here and not earlier. An
    // acknowledgement with an older id would be skipped as stale, and VIF updates would then be
    // dropped.
    Deliver(dk::SessionControl(kcp::kSessionOpenAck, ConfigAppImpl::vifSessionId.load()));
    Deliver(dk::SessionControl(kcp::kSessionFullSyncEnd, ConfigAppImpl::vifSessionId.load()));
    // Removes the messages of the handshake, so that counts such as ContainerUpdates() start at
    // zero.
    sink_.Clear();
  }
  // The app holds a plain pointer to service_, so it is stopped and released first; the service
  // must outlive it. Peer() and Cif() must not be used after the reset.
  void TearDown() override {
    app_->Stop();
    app_.reset();
    service_.Stop();
  }

  CIFConfig& Cif() { return *Peer().GetContainerInterfaceConfig(); }
  // Hands raw bytes to the app in the calling thread, so their direct effects can be checked on
  // the next line.
  void Deliver(const xal::dpsim::Bytes& msg) { app_->OnMessage(msg.data(), static_cast<int>(msg.size())); }
  void Connect(const std::string& vif, const std::string& port) {
    Deliver(AppFixture::Connected(AppFixture::Vif(vif, port)));
  }
  // A port property into the config cache, then to the converter, as the config app does.
  void Feed(const std::string& lsp, uint32_t prop, const google::protobuf::Message& value,
            uint32_t op = OPERATION_UPDATE) {
    // The lock covers both steps, so nobody under the same lock sees the table ahead of the
    // converter. The mutex is recursive, which lets a test that already holds it call Feed. The
    // table is written first, so it has the new value by the time the converter is told.
    GlobalLock lock(*GlobalRecursiveMutex());
    const std::string v = value.SerializeAsString();
    std::list<CairnDBUpdateMsg> records{{ObjType::LOG_SWITCH_PORT_CONFIG, IdBytes(lsp), op, prop, v}};
    table_->UpdateDesiredState(records, false);
    Peer().Convertor()->ProcessConfigPropertyUpdate(ObjType::LOG_SWITCH_PORT_CONFIG, IdBytes(lsp), op, prop, v);
  }
  // Goes through the app's own entry point and not through Feed. The node id is fixed, so a later
  // delete concerns the node that an earlier call reported. The defaults report a change of the
  // type property; property 0 stands for the object as a whole.
  void TransportNode(uint32_t type, uint32_t op = OPERATION_UPDATE, uint32_t prop = Prop::TN_TYPE) {
    db::TransportNodeConfigMsg tn;
    tn.set_type(type);
    std::list<CairnDBUpdateMsg> records{
        {ObjType::TRANSPORT_NODE_CONFIG, IdBytes("44444444-0000-0000-0000-000000000001"), op, prop,
         tn.SerializeAsString()}};
    app_->UpdateDesiredState(records, false);
  }
  // The members are VIFs to leave out of the filter, not VIFs to apply it to: naming "cif-1" with
  // type 1 takes the DFW filter away from that CIF. The spans of the two filter types add up,
  // though all calls use one span id.
  void Span(uint32_t filterType, bool excludeAll, std::vector<std::string> members, uint32_t op = OPERATION_UPDATE) {
    db::ConfigSpanMsg span;
    span.set_filter_type(filterType);
    span.set_exclude_all(excludeAll);
    for (const auto& m : members) span.mutable_span_container()->add_vif_ids(m);
    std::list<CairnDBUpdateMsg> records{{32, IdBytes("55555555-0000-0000-0000-000000000001"), op, 0,
                                         span.SerializeAsString()}};
    app_->UpdateDesiredState(records, false);
  }
  // The properties last sent for an entity (type -> value).
  std::map<uint16_t, std::string> PropsOf(const std::string& entity) {
    // Later updates overwrite earlier ones type by type, so the result mixes the newest value of
    // each property. A type that was not sent since the last Clear is absent, and at() on it
    // throws.
    std::map<uint16_t, std::string> out;
    for (const auto& u : sink_.PortUpdates())
      for (const auto& [id, props] : u.entities)
        if (id == entity)
          for (const auto& [type, value] : props) out[type] = value;
    return out;
  }
  size_t ContainerUpdates() {
    size_t n = 0;
    // A message counts when it is an update whose first TLV, at byte 5, has the container type;
    // further TLVs are not looked at. The size is tested first so that the reads at bytes 0 and 5
    // stay inside the message.
    for (const auto& m : sink_.messages) {
      const auto* p = reinterpret_cast<const unsigned char*>(m.data());
      if (m.size() >= kcp::kUpdateFixedSize && kcp::GetBe16(p) == kcp::kMsgUpdate &&
          kcp::GetBe16(p + 5) == kcp::kContainerUpdate)
        ++n;
    }
    return n;
  }
  // Returns 0 in two cases: the root channel has no IP manager, or the manager has no address for
  // this VIF. A test that expects 0 therefore can't tell these apart. The service's own lock is
  // held for the whole lookup.
  uint32_t Lip(const std::string& vif) {
    lx::LattixLock lock(lx::LattixGlobalLock());
    lx::IPManager* m = Parts().RootChannel()->GetIPManager();
    uint32_t lip = 0;
    if (m) m->QueryLipByVif(vif, &lip);
    return lip;
  }
  // The channel of a hypervisor: the pyxnic and the VM VIF connected, the VM's port a parent
  // VIF with the channel enabled.
  void ChannelVif() {
    // The address must be in the map before the pyxnic connects, because the connection itself
    // asks for it; otherwise the pyxnic would be left waiting for a retry. The channel is still
    // off when this returns, and TransportNode(1) turns it on.
    pyxnicAddresses_["900"] = {"169.254.1.1", "255.255.0.0"};
    Connect("lattixPyxnic-1", "900");
    Connect("vm-1", "7");
    Feed(kVmPort, Prop::LSP_ATTACHMENT, VifPort("vm-1", 2, "7"));
    Feed(kVmPort, Prop::LSP_EXTRA_CONFIGS, Extra(CIFConfig::kLattixEnableKey, "1"));
  }

  TempRoot root_;
  ThreadingForTest threads_;
  lx::LattixServiceTestPeer Parts() { return lx::LattixServiceTestPeer(service_); }
  lx::LattixService service_{false};
  boost::intrusive_ptr<StateCacheConfigTable> table_{new StateCacheConfigTable()};
  boost::intrusive_ptr<StateCacheL3Table> l3_{new StateCacheL3Table()};
  std::map<std::string, std::pair<std::string, std::string>> pyxnicAddresses_;
  RecordingSink sink_;
  boost::intrusive_ptr<ConfigAppImpl> app_;
  // Built anew for each call by dereferencing app_, so it works only between the creation of the
  // app in SetUp and its reset in TearDown.
  ConfigAppImplTestPeer Peer() { return ConfigAppImplTestPeer(*app_); }
};

TEST_F(CifConfigTest, SettingsComeFromTheService) {
  EXPECT_EQ(Cif().Cip(), 0xA9FE0100u);
  EXPECT_EQ(Cif().Vip(), 0xA9FE0101u);
  EXPECT_EQ(Cif().Vlan(), 100u);
  EXPECT_EQ(Cif().TxLimit(), 10u);
  EXPECT_EQ(Cif().ServerPort(), 2345);
}

// nodeType is the value expected on the root channel afterwards, 0 for a channel that stays off. A
// null record means that no log line is checked.
struct TnCase {
  const char* name;
  uint32_t type;
  uint32_t op;
  uint32_t prop;
  uint32_t nodeType;
  const char* record;
};

class TransportNodeTest : public CifConfigTest, public ::testing::WithParamInterface<TnCase> {};

TEST_P(TransportNodeTest, TurnsTheChannelOnOnlyForItsTypes) {
  LogCapture logs;
  TransportNode(GetParam().type, GetParam().op, GetParam().prop);
  EXPECT_EQ(Parts().RootChannel()->GetNodeType(), GetParam().nodeType);
  // The configuration and the service keep separate views of the switch, and they must agree:
  // ChannelOn() is true just when the root channel has node type 1. Transport node type 7 also
  // becomes node type 1 there.
  EXPECT_EQ(Cif().ChannelOn(), GetParam().nodeType == 1);
  if (GetParam().record) {
    EXPECT_TRUE(logs.Contains(GetParam().record)) << GetParam().record;
  }
}

// The last case carries type 1, which would turn the channel on, but as an update of property 0.
// It shows that the property decides and the type in the value is not enough.
INSTANTIATE_TEST_SUITE_P(
    Types, TransportNodeTest,
    ::testing::Values(TnCase{"Type1", 1, OPERATION_UPDATE, Prop::TN_TYPE, 1, "Set Lattix channel for TN node type 1"},
                      TnCase{"Type7", 7, OPERATION_UPDATE, Prop::TN_TYPE, 1, "Set Lattix channel for TN node type 7"},
                      TnCase{"Type2", 2, OPERATION_UPDATE, Prop::TN_TYPE, 0,
                             "Lattix channel doesn't support transport node type 2"},
                      TnCase{"ObjectUpdateIgnored", 1, OPERATION_UPDATE, 0, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CifConfigTest, TransportNodeDeleteTurnsTheChannelOff) {
  // The channel is first turned on, so that the node type 0 at the end is a real change and not
  // the initial state.
  TransportNode(1);
  LogCapture logs;
  // Unlike an update, a delete of the whole object, property 0, does take effect.
  TransportNode(1, OPERATION_DELETE, 0);
  EXPECT_TRUE(logs.Contains("Clear Lattix channel type"));
  EXPECT_EQ(Parts().RootChannel()->GetNodeType(), 0u);
  // Port changes no longer reach the service's cache.
  Feed(kVmPort, Prop::LSP_ATTACHMENT, VifPort("vm-1", 2, "7"));
  EXPECT_EQ(lx::CacheCIFConfigTableTestPeer(*Parts().Cache()).EntryCount(), 0u);
}

TEST_F(CifConfigTest, FeedFillsTheServiceCache) {
  // The three properties arrive while the channel is off. They are kept in the config table, and
  // the entry checked below is built from there once the transport node turns the channel on.
  Feed(kVmPort, Prop::LSP_ATTACHMENT, VifPort("vm-1", 2, "7"));
  Feed(kVmPort, Prop::LSP_SWITCH_ID, SwitchOf(kLs));
  Feed(kVmPort, Prop::LSP_EXTRA_CONFIGS, Extra(CIFConfig::kLattixEnableKey, "1"));
  TransportNode(1);  // the full sync from the present state
  lx::CIFConfigEntry e;
  ASSERT_TRUE(Parts().Cache()->QueryByLspId(IdBytes(kVmPort), &e));
  EXPECT_EQ(e.type, lx::kEntryParentVif);
  EXPECT_EQ(e.vifId, "vm-1");
  EXPECT_EQ(e.lsId, IdBytes(kLs));
  EXPECT_EQ(e.lattixEnable, "1");
  // A child CIF, then its bindings (the sync policy key gives status 1), then its NSG status.
  Feed(kCifPort, Prop::LSP_EXTRA_CONFIGS, Extra(CIFConfig::kSecurityPolicySyncKey, "whatever"));
  // From here on the channel is on, so each property reaches the service's cache as it is fed,
  // with no further full sync. The bindings may follow the attachment; they are merged into the
  // same entry.
  Feed(kCifPort, Prop::LSP_ATTACHMENT, VifPort("cif-1", 3, "", "vm-1", 10));
  Feed(kCifPort, Prop::LSP_ADDRESS_BINDINGS, Bindings({{0x020000000005, 0x0a000005}}));
  ASSERT_TRUE(Parts().Cache()->QueryByLspId(IdBytes(kCifPort), &e));
  EXPECT_EQ(e.mac.mac(), 0x020000000005u);
  EXPECT_EQ(e.ip.ipv4(), 0x0a000005u);
  EXPECT_EQ(e.nsgStatus, lx::NSG_FALSE);
  {
    // The record goes to the config table alone, with no call to the converter, and the service's
    // entry still changes: the table itself passes membership status on. The message is empty, so
    // its arrival counts and not its content.
    GlobalLock lock(*GlobalRecursiveMutex());
    db::NsgMembershipStatusMsg nsg;
    std::list<CairnDBUpdateMsg> records{
        {ObjType::NSG_MEMBERSHIP_STATUS, IdBytes(kCifPort), OPERATION_UPDATE, 0, nsg.SerializeAsString()}};
    table_->UpdateDesiredState(records, false);
  }
  ASSERT_TRUE(Parts().Cache()->QueryByLspId(IdBytes(kCifPort), &e));
  EXPECT_EQ(e.nsgStatus, lx::NSG_TRUE);
  // Deleting the VM port's attachment removes its entry.
  Feed(kVmPort, Prop::LSP_ATTACHMENT, VifPort("vm-1", 2, "7"), OPERATION_DELETE);
  EXPECT_FALSE(Parts().Cache()->QueryByLspId(IdBytes(kVmPort), &e));
}

TEST_F(CifConfigTest, LinkAttachmentCarriesTheFirstSubnetOfItsRouterPort) {
  TransportNode(1);
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    db::LogRouterPortConfigMsg lrp;
    StringToUuidMsg(kLrp, *lrp.mutable_id());
    auto* first = lrp.add_subnets();
    first->add_ipv4(0x0a000001);
    first->set_prefix_length(24);
    lrp.add_subnets()->add_ipv4(0x0b000001);
    std::list<CairnDBUpdateMsg> records{{4, IdBytes(kLrp), OPERATION_UPDATE, 0, lrp.SerializeAsString()}};
    l3_->UpdateDesiredState(records, false);
  }
  db::LogSwitchPortConfigMsg link;
  StringToUuidMsg(kLrp, *link.mutable_attachment()->mutable_link()->mutable_link_id());
  Feed(kLinkPort, Prop::LSP_SWITCH_ID, SwitchOf(kLs));
  Feed(kLinkPort, Prop::LSP_ATTACHMENT, link);
  lx::CIFConfigEntry e;
  ASSERT_TRUE(Parts().Cache()->QueryByLspId(IdBytes(kLinkPort), &e));
  EXPECT_EQ(e.type, lx::kEntryLinkLsp);
  EXPECT_EQ(e.lsId, IdBytes(kLs));
  EXPECT_EQ(e.gateway.ipv4(), 0x0a000001u);
  EXPECT_EQ(e.gateway.prefix_length(), 24u);
}

TEST_F(CifConfigTest, TheLinkIpReachesTheChannelPortOfTheVif) {
  // The VIF, its port and the enabling key are all known before the channel goes on, so the
  // address is given out by the switch-on itself. The sink has not been cleared since SetUp: the
  // single container update below covers the whole preparation.
  ChannelVif();
  TransportNode(1);
  EXPECT_EQ(Lip("vm-1"), 0xA9FE010Au);  // 169.254.1.10
  const auto& vifs = Cif().LattixVifs();
  ASSERT_EQ(vifs.count("vm-1"), 1u);
  EXPECT_EQ(vifs.at("vm-1").portId, "lx-" + kVmPort);
  EXPECT_EQ(ContainerUpdates(), 1u);
  // The channel port the datapath made connects: it gets the channel properties.
  sink_.Clear();
  Connect("lx-vm-1", "lx-" + kVmPort);
  const auto props = PropsOf("lx-" + kVmPort);
  ASSERT_EQ(props.count(161), 1u);
  EXPECT_EQ(props.at(161), std::string("\xA9\xFE\x01\x00\xA9\xFE\x01\x0A\x01\x00\x00\x00", 12));
  uint64_t rate[3];
  ASSERT_EQ(props.at(62).size(), sizeof rate);
  // The three rates are read in the host's byte order. The size is asserted first so that the copy
  // can't run past the value. The configured 10 arrives as 1250000, that is 10 × 1,000,000 / 8, in
  // the first two fields.
  std::memcpy(rate, props.at(62).data(), sizeof rate);
  EXPECT_EQ(rate[0], 1250000u);
  EXPECT_EQ(rate[1], 1250000u);
  EXPECT_EQ(rate[2], 0u);
  EXPECT_EQ(props.at(1), std::string("\x40\x00\x03\xE8", 4));
  EXPECT_EQ(props.at(201).size(), 2616u);
  // Length 6 and not 5: the property value includes the terminating zero byte.
  EXPECT_EQ(props.at(101), std::string("false", 6));
  // The pyxnic's port carries its own address and the channel's virtual IP.
  EXPECT_EQ(Cif().LattixPyxnics().front().ip, kPyxnicIp);
  // The VIF disconnects: its LIP is released and its channel port deleted.
  sink_.Clear();
  Deliver(dk::VifUpdate(kcp::kOpDelete, {AppFixture::Vif("vm-1", "7")}));
  EXPECT_EQ(Lip("vm-1"), 0u);
  EXPECT_EQ(Cif().LattixVifs().count("vm-1"), 0u);
}

TEST_F(CifConfigTest, APyxnicWhoseMaskDoesNotParseKeepsWaiting) {
  // The address itself is well formed, but the mask has three parts instead of four. The pair is
  // taken as a whole or not at all, so the stored ip stays 0 until both parse.
  pyxnicAddresses_["900"] = {"169.254.1.1", "255.255.0"};
  {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_FALSE(Cif().KnowsAnyPort());
  }
  LogCapture logs;
  Connect("lattixPyxnic-1", "900");
  EXPECT_TRUE(logs.HasTag("errorCode:LCP00515", "Invalid pyxnic IP address 169.254.1.1:255.255.0"));
  // The failure doesn't drop the pyxnic. It is kept with ip 0, counted as pending, and the retry
  // timer is armed; its port is already known meanwhile.
  ASSERT_EQ(Cif().LattixPyxnics().size(), 1u);
  {
    // The channel's pyxnic alone is a port known.
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    EXPECT_TRUE(Cif().CifPorts().empty());
    EXPECT_TRUE(Cif().KnowsPort("900"));
    EXPECT_TRUE(Cif().KnowsAnyPort());
  }
  EXPECT_EQ(Cif().LattixPyxnics().front().ip, 0u);
  EXPECT_EQ(Cif().PendingPyxnics(), 1u);
  EXPECT_TRUE(Cif().RetryTimerArmed());
  // The retry finds it once the tool answers in full.
  pyxnicAddresses_["900"] = {"169.254.1.1", "255.255.0.0"};
  // Calls the timer's handler directly, so the test doesn't wait for the timer to run out.
  Cif().OnLattixPyxnicIpTimer();
  EXPECT_EQ(Cif().LattixPyxnics().front().ip, kPyxnicIp);
  EXPECT_EQ(Cif().LattixPyxnics().front().mask, 0xFFFF0000u);
  EXPECT_EQ(Cif().PendingPyxnics(), 0u);
}

struct CifCase {
  const char* name;
  uint32_t vlan;
  std::vector<std::pair<uint64_t, uint32_t>> bindings;
  bool accepted;
};

class ParseCifTest : public ::testing::TestWithParam<CifCase> {};

TEST_P(ParseCifTest, VlanAndMacRules) {
  const db::LogSwitchPortConfigMsg port = VifPort("cif-1", 3, "", "vm-1", GetParam().vlan);
  CIFInfo info;
  // ParseCIFVifMessage is static and needs neither app nor service, so the vlan and MAC rules are
  // tested on bare messages.
  EXPECT_EQ(CIFConfig::ParseCIFVifMessage(port.attachment().vif(), Bindings(GetParam().bindings), info),
            GetParam().accepted);
}

// The accepted vlan range ends at 4096, while 0 and 4097 are refused. A port without bindings is
// valid. MAC 01:00:5e:00:00:01 has the lowest bit of its first byte set, which marks a group
// address; 02:00:00:00:00:01 does not.
INSTANTIATE_TEST_SUITE_P(
    Cifs, ParseCifTest,
    ::testing::Values(CifCase{"Vlan4096", 4096, {{0x020000000001, 1}}, true},
                      CifCase{"Vlan0", 0, {{0x020000000001, 1}}, false},
                      CifCase{"Vlan4097", 4097, {{0x020000000001, 1}}, false},
                      CifCase{"NoBindings", 5, {}, true},
                      CifCase{"GroupMac", 5, {{0x01005e000001, 1}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CifConfigTest, CifPortsAndTheirFilters) {
  // Held for the whole test because the accessors read state that the global lock guards; Feed
  // takes the same recursive mutex again. No transport node is reported here, so CIF ports work
  // with the channel off.
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  Connect("vm-1", "7");
  Feed(kVmPort, Prop::LSP_ATTACHMENT, VifPort("vm-1", 1, "7"));
  // The bindings come before the attachment. Alone they don't make a CIF port, hence
  // KnowsAnyPort() is still false, but they are not lost: the attachment picks them up and the
  // port then has one address.
  Feed(kCifPort, Prop::LSP_ADDRESS_BINDINGS, Bindings({{0x020000000005, 0x0a000005}}));
  EXPECT_FALSE(Cif().KnowsAnyPort());
  sink_.Clear();
  Feed(kCifPort, Prop::LSP_ATTACHMENT, VifPort("cif-1", 3, "", "vm-1", 10));
  EXPECT_EQ(ContainerUpdates(), 1u);
  ASSERT_EQ(Cif().CifPorts().count(kCifPort), 1u);
  EXPECT_TRUE(Cif().KnowsPort(kCifPort));
  EXPECT_TRUE(Cif().KnowsAnyPort());
  const CIFInfo& info = Cif().CifPorts().at(kCifPort);
  EXPECT_EQ(info.hostVifId, "vm-1");
  EXPECT_EQ(info.vlan, 10);
  ASSERT_EQ(info.addresses.size(), 1u);
  // The same update again changes nothing.
  sink_.Clear();
  Feed(kCifPort, Prop::LSP_ATTACHMENT, VifPort("cif-1", 3, "", "vm-1", 10));
  // An update that leaves the port as it was must not send the container list again.
  EXPECT_EQ(ContainerUpdates(), 0u);
  // Filters: DFW for every CIF, SI for none; then spans change them.
  Connect("cif-1", kCifPort);
  QVSEntityUpdate u;
  EXPECT_TRUE(Cif().SetCIFPortProperty(kCifPort, OPERATION_UPDATE, u));
  ASSERT_EQ(u.entities.size(), 1u);
  // The value ends with a zero byte that belongs to it, so it is appended to the expected text.
  // Before any span has arrived, the DFW filter is on by default and the SI filter is off.
  EXPECT_EQ(u.entities.begin()->second.props.front().value, std::string("1:ostrad-sfw:failClosed") + '\0');
  Span(3, false, {});
  // The update is emptied before each call, so that front() is the value just computed and not one
  // left from the call before.
  u = {};
  Cif().SetCIFPortProperty(kCifPort, OPERATION_UPDATE, u);
  EXPECT_EQ(u.entities.begin()->second.props.front().value,
            std::string("1:ostrad-sfw:failClosed;12:ostrad-si:failOpen") + '\0');
  // Excluding cif-1 from DFW leaves the SI filter from the earlier span in force, so the list
  // shrinks to the "12:" entry.
  Span(1, false, {"cif-1"});
  u = {};
  Cif().SetCIFPortProperty(kCifPort, OPERATION_UPDATE, u);
  EXPECT_EQ(u.entities.begin()->second.props.front().value, std::string("12:ostrad-si:failOpen") + '\0');
  // The log level is raised for the rest of the test so that the record about the skipped span can
  // be captured.
  ScopedLogLevel debug(5);
  LogCapture logs;
  Span(2, false, {});
  EXPECT_TRUE(logs.Contains("CIFConfig: skip config_span of non dfw/si type"));
  EXPECT_FALSE(Cif().SiExcludeAll());
  Span(3, true, {}, OPERATION_DELETE);  // a delete changes nothing
  EXPECT_FALSE(Cif().SiExcludeAll());
}

struct ChildCase {
  const char* id;
  bool child;
};

TEST_F(CifConfigTest, ChildSegmentPortIds) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // A child segment port id is a full UUID, an underscore and then nothing but digits, where no
  // digits at all is also accepted. "abc_12" fails on its first part and "_1x" on its last
  // character.
  for (const ChildCase& c : {ChildCase{"11111111-0000-0000-0000-000000000001_100", true},
                             ChildCase{"11111111-0000-0000-0000-000000000001_", true},
                             ChildCase{"abc_12", false}, ChildCase{"11111111-0000-0000-0000-000000000001", false},
                             ChildCase{"11111111-0000-0000-0000-000000000001_1x", false}})
    EXPECT_EQ(Cif().IsChildSegmentPort(c.id), c.child) << c.id;
}

}  // namespace
}  // namespace Havlo::test
