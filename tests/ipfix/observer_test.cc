// The IPFIX app over a fake config cache, the real property converter and profile-update
// service: which profile applies to a port, what reaches the datapath, the rule file and the
// host commands (a stand-in tool on PATH records its calls).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <memory>
#include <sstream>

#include "cairndb/decoder/ConfigTypes.h"
#include "configapp/propconv/QVSPropConvertor.h"
#include "runtime/EventLoop.h"
#include "runtime/GlobalLock.h"
#include "statecache/StateCacheConfigTable.h"
#include "tests/support/configapp/FakeConfigTable.h"
#include "tests/support/configapp/KcpCapture.h"
#include "tests/support/runtime/LogCapture.h"
#include "trace/ipfix/IpfixApp.h"
#include "trace/ipfix/IpfixRecord.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using test::FakeConfigTable;

const std::string kLs = "11111111-1111-4111-8111-111111111111";
const std::string kLsp = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kLsp2 = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const std::string kSwitchProfile = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
// Some tests also publish this id as an ordinary port profile, where it only serves as a second id
// distinct from kSwitchProfile; what makes a profile global is the entity it is published for.
const std::string kGlobalProfile = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";
const std::string kCollectorProfile = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";

// A file that cannot be opened reads as an empty string. Tests rely on this to show that no
// command has run or that the rule file was not written again.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

db::ProfileMsg SwitchProfile(const std::string& id, std::vector<uint32_t> ports) {
  db::ProfileMsg p;
  StringToUuidMsg(id, *p.mutable_id());
  p.set_profile_type(1);
  auto* sw = p.mutable_ipfix_switch_profile();
  sw->set_active_timeout(60);
  sw->set_idle_timeout(15);
  sw->set_sampling_rate(1);
  sw->set_observation_domain_id(7);
  for (uint32_t port : ports) {
    auto* c = sw->add_collectors();
    c->mutable_address()->set_ipv4(0x0a000001);
    c->set_port(port);
  }
  return p;
}

// The record's profileType matches the type that SwitchProfile sets. An empty profile list stands
// for the removal of the entity's profile.
xal::upm::ProfileUpdate Record(int32_t entityType, const std::string& entityId,
                               std::list<db::ProfileMsg> profiles) {
  xal::upm::ProfileUpdate u;
  u.entityType = entityType;
  u.entityId = entityId;
  u.profiles = std::move(profiles);
  u.profileType = 1;
  return u;
}

// The fixture replaces the surroundings of the app: a temporary root directory, a recording host
// tool, a fake table and a recording sink. Host commands are only collected in queued_ and run
// when a test calls RunQueued, on the test's own thread, so a test can look at the state between
// the decision and its execution.
class IpfixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests compare log lines of several levels, so the level is lowered to trace here and put
    // back in TearDown, because it is shared by the whole process.
    savedLevel_ = Logger::logLevel.load();
    Logger::logLevel = kLogTrace;
    // mkdtemp writes the generated name into its argument, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ipfix-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    savedRoot_ = getenv("XAL_ROOT") ? getenv("XAL_ROOT") : "";
    savedPath_ = getenv("PATH") ? getenv("PATH") : "";
    // The environment is set up before the converter and the app are created. Rule files are then
    // expected below this root, as RuleFile reads them.
    setenv("XAL_ROOT", root_.c_str(), 1);
    mkdir((root_ + "/bin").c_str(), 0755);
    // mkdir creates one level at a time, so the parents come first in the list.
    for (const char* d : {"/etc", "/etc/ostrad", "/etc/ostrad/firewall"}) mkdir((root_ + d).c_str(), 0755);
    // The stand-in host tool: records its arguments, one call a line.
    const std::string tool = root_ + "/bin/tessctl";
    // root_ is written into the script now, while "$*" is expanded by the shell at each call. The
    // temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before it is made executable and run.
    std::ofstream(tool) << "#!/bin/sh\necho \"$*\" >> " << root_ << "/calls\n";
    chmod(tool.c_str(), 0755);
    // The temporary bin directory goes in front, so the recording tool is found before any
    // installed one, while sh and other commands still resolve through the old path.
    setenv("PATH", (root_ + "/bin:" + savedPath_).c_str(), 1);

    loop_ = EventLoop::Create();
    QVSPropConvertorDeps deps;
    deps.configTable = &table_;
    deps.sink = &sink_;
    deps.timerLoop = loop_.get();
    deps.upmService = upm_;
    // The converter and the app need each other, so the app is made by a factory that receives the
    // converter and hands its address to the observer. Sink, table and profile service are the
    // same objects that the converter uses, so both sides see one state.
    deps.makeIpfixApp = [this](QVSPropConvertor& converter) {
      IpfixAppDeps d;
      d.observer.sink = &sink_;
      d.observer.view = &table_;
      d.observer.upm = upm_;
      d.observer.converter = &converter;
      // observerTable_ is read when the factory runs, so a derived fixture has to set it before it
      // calls this SetUp, as IpfixMemoTest does.
      d.observer.table = observerTable_;
      // The return value is the contract with the observer: true means that the item was taken and
      // will run later, false that it was refused and the commands remain with the observer.
      d.observer.enqueue = [this](const boost::shared_ptr<WorkItem>& item) {
        if (refuseQueue_) return false;
        queued_.push_back(item);
        return true;
      };
      return IpfixApp::Create(std::move(d));
    };
    conv_.reset(new QVSPropConvertor(std::move(deps)));
    // app_ is a plain pointer without ownership; it is usable only while conv_ holds the app,
    // which ends in TearDown. The assertion also catches an app of another type, as dynamic_cast
    // then gives null.
    app_ = dynamic_cast<IpfixApp*>(conv_->GetIpfixApp().get());
    ASSERT_NE(app_, nullptr);
    app_->start();
  }
  // The order matters: the converter is stopped under the process-wide mutex first, then items
  // that were not run are dropped, and only then do the loop and the converter go. The environment
  // is restored and the directory removed last, when nothing can use them any more.
  void TearDown() override {
    {
      const GlobalLockGuard lock(*GlobalRecursiveMutex());
      conv_->Stop();
    }
    queued_.clear();
    loop_.reset();
    conv_.reset();
    setenv("PATH", savedPath_.c_str(), 1);
    // SetUp stores an unset XAL_ROOT as an empty string, so empty is turned back into unset here.
    if (savedRoot_.empty()) unsetenv("XAL_ROOT"); else setenv("XAL_ROOT", savedRoot_.c_str(), 1);
    std::string cmd = "rm -rf " + root_;
    EXPECT_EQ(system(cmd.c_str()), 0);
    Logger::logLevel = savedLevel_;
  }

  // The lock covers only the fetch, not the use of the returned reference. Tests that already hold
  // the mutex can call this because it is recursive. It must not be called after the app's stop(),
  // when the observer is null.
  IpfixConfigObserver& Observer() {
    GlobalLock lock(*GlobalRecursiveMutex());
    return *app_->Observer();
  }
  // A port on the switch, attached to its VIF and connected at the datapath.
  void ConnectPort(const std::string& lsp, const std::string& vif) {
    table_.AddPort(lsp, kLs, vif, true);
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    conv_->ProcessVifInfoUpdate({vif, lsp, "hs-1", "", 1}, OPERATION_UPDATE, true);
  }
  // Publishing changes only what the profile service answers. Tests that want the app to react
  // call UpmCallback themselves afterwards, so a published profile can be in place before anything
  // is sent. An empty list removes the port's profile.
  void PublishPort(const std::string& lsp, std::list<db::ProfileMsg> profiles) {
    upm_->Publish({Record(xal::upm::kEntityLogicalSwitchPort, FakeConfigTable::IdBytes(lsp), std::move(profiles))},
                  false);
  }
  // The node's profile is published under the transport node type with an empty entity id; it is
  // the one that takes precedence over port profiles.
  void PublishGlobal(std::list<db::ProfileMsg> profiles) {
    upm_->Publish({Record(xal::upm::kEntityTransportNode, "", std::move(profiles))}, false);
  }
  // Property 121 of each entity of the port updates sent since the last Clear.
  std::map<std::string, std::string> Sent121() {
    std::map<std::string, std::string> out;
    for (const auto& u : sink_.PortUpdates())
      for (const auto& [entity, props] : u.entities)
        for (const auto& [type, value] : props)
          if (type == ipfix::kPortIpfixProperty) out[entity] = value;
    return out;
  }
  // The items are moved out before they run, so one that is queued during the run stays for the
  // next call. The explicit clear() gives the moved-from vector a known state.
  void RunQueued() {
    auto items = std::move(queued_);
    queued_.clear();
    for (auto& item : items) item->Run();
  }
  std::string Calls() { return ReadFile(root_ + "/calls"); }
  std::string RuleFile() { return ReadFile(root_ + "/etc/ostrad/firewall/ipfixRuleset.xml"); }

  std::string root_, savedRoot_, savedPath_;
  FakeConfigTable table_;
  test::RecordingSink sink_;
  boost::shared_ptr<xal::upm::UPMService> upm_ = boost::make_shared<xal::upm::UPMService>(nullptr);
  std::unique_ptr<EventLoop> loop_;
  boost::intrusive_ptr<QVSPropConvertor> conv_;
  IpfixApp* app_ = nullptr;
  std::vector<boost::shared_ptr<WorkItem>> queued_;
  bool refuseQueue_ = false;  // the work group refuses items (full)
  StateCacheConfigTable* observerTable_ = nullptr;  // the observer's registration; none: no memo
  int32_t savedLevel_ = 0;
};

// Enabling takes two host commands in this order, a refresh and then the switch to 1, while
// disabling takes one. Tests compare whole call logs built from these strings, so order and
// repetition are checked too.
const std::string kEnableCalls = "network firewall refresh\nnetwork firewall ruleset set -e 1 -r ipfix\n";
const std::string kDisableCall = "network firewall ruleset set -e 0 -r ipfix\n";

TEST_F(IpfixTest, ConnectingPortWithoutProfileGetsTheClear) {
  ConnectPort(kLsp, "vif-1");
  const auto sent = Sent121();
  // The clear has to be sent explicitly even though the port never had a record, hence the check
  // that the entry exists before its value is compared.
  ASSERT_EQ(sent.count("vif-1"), 1u);
  EXPECT_EQ(sent.at("vif-1"), "");
}

TEST_F(IpfixTest, PortProfileGivesTheRecordAndItsRemovalTheClear) {
  ConnectPort(kLsp, "vif-1");
  sink_.messages.clear();
  PublishPort(kLsp, {SwitchProfile(kSwitchProfile, {4739})});
  // The callback announces the change that was published just before; the pair stands for what one
  // profile change brings to the app.
  app_->UpmCallback(xal::upm::kEntityLogicalSwitchPort,
                    {Record(1, FakeConfigTable::IdBytes(kLsp), {SwitchProfile(kSwitchProfile, {4739})})}, false);
  auto sent = Sent121();
  ASSERT_EQ(sent.count("vif-1"), 1u);
  const std::string& r = sent.at("vif-1");
  // The record is a 24-byte head, eight collector slots of 20 bytes and the 36 characters of the
  // port id: 24 + 160 = 184, where the id starts, and 184 + 36 = 220. Numbers in the head are
  // little-endian, and the expected strings carry explicit lengths because they contain NUL bytes.
  ASSERT_EQ(r.size(), 220u);
  EXPECT_EQ(r.substr(0, 4), std::string("\x0f\x00\x00\x00", 4));   // idle
  EXPECT_EQ(r.substr(8, 4), std::string("\xa0\x86\x01\x00", 4));   // 100000
  EXPECT_EQ(r.substr(16, 4), std::string("\x07\x00\x00\x00", 4));  // domain
  EXPECT_EQ(r.substr(184), kLsp);
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls);
  EXPECT_NE(RuleFile().find("<port>4739</port>"), std::string::npos);

  sink_.messages.clear();
  PublishPort(kLsp, {});
  app_->UpmCallback(xal::upm::kEntityLogicalSwitchPort, {Record(1, FakeConfigTable::IdBytes(kLsp), {})}, false);
  sent = Sent121();
  ASSERT_EQ(sent.count("vif-1"), 1u);
  EXPECT_EQ(sent.at("vif-1"), "");
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls + kDisableCall);
}

TEST_F(IpfixTest, GlobalProfileWinsAndLeavesServiceInsertionPortsOut) {
  ConnectPort(kLsp, "vif-1");
  ConnectPort(kLsp2, "vif-2");
  db::LogSwitchPortConfigMsg extra;
  // This key marks the port as one that the global profile must skip. Together with the port
  // profile for 2055 published below it shows that the skip gives the clear and does not fall back
  // to the port's own profile.
  extra.add_extra_configs()->set_key("com.ostrad.port.extraConfig.serviceInsertion.svm");
  table_.Set(kLsp2, Prop::LSP_EXTRA_CONFIGS, extra);
  PublishPort(kLsp2, {SwitchProfile(kSwitchProfile, {2055})});
  PublishGlobal({SwitchProfile(kGlobalProfile, {4739})});
  sink_.messages.clear();
  test::LogCapture log;
  // The record list is empty on purpose: for the node the observer takes the profile from the
  // service and goes over the connected ports, so both VIFs get a value.
  app_->UpmCallback(xal::upm::kEntityTransportNode, {}, false);
  const auto sent = Sent121();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.at("vif-1").size(), 220u);
  EXPECT_EQ(sent.at("vif-2"), "");  // its own profile is not consulted either
  EXPECT_TRUE(log.Contains("Global profile skip SI port " + kLsp2));
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls);
  EXPECT_NE(RuleFile().find("<port>4739</port>"), std::string::npos);
  // The port profile is still published, but its collector port must not be opened while the
  // global profile is in effect.
  EXPECT_EQ(RuleFile().find("<port>2055</port>"), std::string::npos);

  // A port profile change while the global configuration is in effect changes nothing.
  sink_.messages.clear();
  app_->UpmCallback(xal::upm::kEntityLogicalSwitchPort,
                    {Record(1, FakeConfigTable::IdBytes(kLsp), {SwitchProfile(kSwitchProfile, {2055})})}, false);
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_TRUE(queued_.empty());

  // Its removal: every port gets the clear, the rule set is disabled.
  PublishGlobal({});
  // The port profile goes as well, otherwise it would be left to apply to vif-2 once the global
  // one is gone, and the expected clear would not hold.
  PublishPort(kLsp2, {});
  sink_.messages.clear();
  app_->UpmCallback(xal::upm::kEntityTransportNode, {}, false);
  const auto cleared = Sent121();
  EXPECT_EQ(cleared, (std::map<std::string, std::string>{{"vif-1", ""}, {"vif-2", ""}}));
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls + kDisableCall);
}

// GeneratePortIpfixConfig is called directly with a hand-made profile, so neither the service nor
// the sink takes part and each field can be checked on the returned update.
TEST_F(IpfixTest, FieldsOfTheRecordFromTheProfile) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConnectPort(kLsp, "vif-1");
  db::ProfileMsg withCollectorProfile = SwitchProfile(kSwitchProfile, {4739});
  // The named collector profile is not in the table, so this case succeeds only if the inline
  // collector is used and the lookup is not needed.
  StringToUuidMsg(kCollectorProfile,
                  *withCollectorProfile.mutable_ipfix_switch_profile()->mutable_collector_profile_id());
  db::ProfileMsg bigDomain = SwitchProfile(kSwitchProfile, {4739});
  // The profile's domain is wider than the 32-bit field of the record: 2^32 + 5 has the low word
  // 5, which is what the record must hold.
  bigDomain.mutable_ipfix_switch_profile()->set_observation_domain_id((1ull << 32) + 5);
  db::ProfileMsg noDomain = SwitchProfile(kSwitchProfile, {4739});
  noDomain.mutable_ipfix_switch_profile()->clear_observation_domain_id();
  db::ProfileMsg noCollectors = SwitchProfile(kSwitchProfile, {});
  struct Case {
    const char* name;
    const db::ProfileMsg* profile;
    bool added;
    uint32_t domain;
    const char* logged;
  };
  const Case cases[] = {
      {"inline collectors win over the collector profile", &withCollectorProfile, true, 7,
       "should include 1 collector(s)"},
      {"domain keeps its low 32 bits", &bigDomain, true, 5, nullptr},
      {"absent domain", &noDomain, true, 0, "GeneratePortIpfixConfig: assign default domain ID"},
      {"no collectors", &noCollectors, false, 0, "GeneratePortIpfixConfig: Cannot get ipfix collectors"},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    QVSEntityUpdate update;
    const bool added = Observer().GeneratePortIpfixConfig({kLsp, kSwitchProfile}, update,
                                                          &c.profile->ipfix_switch_profile());
    EXPECT_EQ(added, c.added) << c.name;
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged)) << c.name;
    }
    // A refused profile must leave the update untouched, not half filled, because the caller may
    // go on to send it.
    if (!c.added) {
      EXPECT_TRUE(update.entities.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(update.entities.count("vif-1"), 1u) << c.name;
    // The update holds the value under the VIF id, not under the logical port id that went into
    // the call.
    const std::string& r = update.entities["vif-1"].props.front().value;
    ASSERT_EQ(r.size(), 220u) << c.name;
    // The bytes are cast to unsigned first, as a plain char of 0x80 or more could be sign-extended
    // and spoil the bits above it.
    EXPECT_EQ(static_cast<uint32_t>(static_cast<unsigned char>(r[16])) | static_cast<unsigned char>(r[17]) << 8 |
                  static_cast<unsigned char>(r[18]) << 16 | static_cast<unsigned char>(r[19]) << 24,
              c.domain)
        << c.name;
    EXPECT_EQ(r.substr(24, 4), std::string("\x0a\x00\x00\x01", 4)) << c.name;
  }
}

TEST_F(IpfixTest, NodeProfileChangeLeavesQvPortRecordsOut) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConnectPort(kLsp, "vif-1");
  table_.AddPort(kLsp2, kLs, "vif-qv", true, "4001");
  // The VIF update names the port by "4001", the value given to the table as its last argument,
  // and not by a UUID. A node profile change must pass such a port over entirely: it gets neither
  // a record nor the clear.
  conv_->ProcessVifInfoUpdate({"vif-qv", "4001", "hs-1", "", 1}, OPERATION_UPDATE, true);
  PublishGlobal({SwitchProfile(kGlobalProfile, {4739})});
  sink_.messages.clear();
  test::LogCapture log;
  app_->UpmCallback(xal::upm::kEntityTransportNode, {}, false);
  const auto sent = Sent121();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.count("vif-1"), 1u);
  EXPECT_TRUE(log.Contains("Skip QVPort 4001"));
}

// At a node's start the database's profiles come before the datapath's ports: the node's
// profile opens the rule set with no port to send, and the port that connects later takes the
// profile's record without a profile change; its removal disables the rule set again.
TEST_F(IpfixTest, NodeProfileBeforeAnyPortOpensTheRuleSet) {
  PublishGlobal({SwitchProfile(kGlobalProfile, {4739})});
  app_->UpmCallback(xal::upm::kEntityTransportNode, {}, false);
  // With no port connected there is nothing to send, but the firewall decision does not depend on
  // ports and still queues the enable.
  EXPECT_TRUE(Sent121().empty());
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls);
  EXPECT_NE(RuleFile().find("<port>4739</port>"), std::string::npos) << RuleFile();

  ConnectPort(kLsp, "vif-1");
  // No callback follows the connection: the port's own set-up asks for the effective profile and
  // so finds the global one.
  EXPECT_EQ(Sent121().at("vif-1").size(), 220u);
  PublishGlobal({});
  app_->UpmCallback(xal::upm::kEntityTransportNode, {}, false);
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls + kDisableCall);
}

// The attachment is needed only to judge a port against the global profile. With a port profile
// alone the lookup succeeds although the attachment is erased; once a global profile is published
// the same lookup has no profile to give.
TEST_F(IpfixTest, PortWithoutAttachmentGetsTheClearOnlyUnderGlobalProfile) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConnectPort(kLsp, "vif-1");
  PublishPort(kLsp, {SwitchProfile(kSwitchProfile, {2055})});
  db::UuidMsg id;
  StringToUuidMsg(kLsp, id);
  table_.Erase(kLsp, Prop::LSP_ATTACHMENT);
  db::ProfileMsg out;
  EXPECT_TRUE(Observer().GetPortEffectiveProfile(id.SerializeAsString(), &out));  // not consulted
  PublishGlobal({SwitchProfile(kGlobalProfile, {4739})});
  EXPECT_FALSE(Observer().GetPortEffectiveProfile(id.SerializeAsString(), &out));
}

TEST_F(IpfixTest, CollectorProfileFromTheCacheAndItsChange) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConnectPort(kLsp, "vif-1");
  ConnectPort(kLsp2, "vif-2");
  db::ProfileMsg viaCollector = SwitchProfile(kSwitchProfile, {});
  StringToUuidMsg(kCollectorProfile, *viaCollector.mutable_ipfix_switch_profile()->mutable_collector_profile_id());
  PublishPort(kLsp, {viaCollector});
  // The second port uses inline collectors. It must stay silent when the collector profile
  // changes, and it is the one that supplies the firewall port 9995.
  PublishPort(kLsp2, {SwitchProfile(kGlobalProfile, {9995})});
  db::UuidMsg id;
  StringToUuidMsg(kLsp, id);

  // Not in the cache yet: nothing is added.
  {
    test::LogCapture log;
    QVSEntityUpdate update;
    // The collector profile's absence from the cache is not remembered: the same port gets its
    // record below, as soon as the profile is stored and announced.
    EXPECT_FALSE(Observer().GetPortIpfixConfigUpdate(id, update));
    EXPECT_TRUE(update.entities.empty());
    EXPECT_TRUE(log.Contains("GeneratePortIpfixConfig: Cannot query collector msg " + kCollectorProfile + " from cache"));
  }
  db::ProfileMsg collectors;
  collectors.set_profile_type(2);
  auto* c = collectors.mutable_ipfix_collector_profile()->add_collectors();
  c->mutable_address()->set_ipv4(0xc0a80101);
  c->set_port(4739);
  // The content is stored in the table before the record announces it, so that the observer finds
  // the new collectors when it builds the port's record.
  table_.Set(kCollectorProfile, Prop::IPFIX_COLLECTOR_PROFILE, collectors);

  sink_.messages.clear();
  std::list<CairnDBUpdateMsg> records{CairnDBUpdateMsg(ObjType::PROFILE, FakeConfigTable::IdBytes(kCollectorProfile),
                                                       OPERATION_UPDATE, Prop::IPFIX_COLLECTOR_PROFILE,
                                                       collectors.SerializeAsString())};
  Observer().ProcessConfigDesiredStateUpdate(records, false);
  const auto sent = Sent121();
  ASSERT_EQ(sent.size(), 1u);  // only the port whose profile names that collector profile
  ASSERT_EQ(sent.at("vif-1").size(), 220u);
  EXPECT_EQ(sent.at("vif-1").substr(24, 4), std::string("\xc0\xa8\x01\x01", 4));
  // The firewall set comes from inline collectors only.
  RunQueued();
  // Port 4739 comes from the collector profile and is missing here although the record for vif-1
  // was sent; only the inline 9995 counts.
  EXPECT_EQ(Observer().FirewallPorts(), std::set<int>{9995});

  // Switch profile records of the cache are left to the profile-update service.
  sink_.messages.clear();
  test::LogCapture log;
  std::list<CairnDBUpdateMsg> switchRecords{CairnDBUpdateMsg(ObjType::PROFILE, FakeConfigTable::IdBytes(kSwitchProfile),
                                                             OPERATION_UPDATE, Prop::IPFIX_SWITCH_PROFILE,
                                                             viaCollector.SerializeAsString())};
  Observer().ProcessConfigDesiredStateUpdate(switchRecords, false);
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_TRUE(queued_.empty());
  EXPECT_TRUE(log.Contains("ProcessIpfixProfileUpdate: not supported profile 451"));
}

// The observer registered with a config cache, as the agent has it: a port's work keeps what it
// reads of the profiles for the cache's notification, until the next profile-update callback.
class IpfixMemoTest : public IpfixTest {
 protected:
  void SetUp() override {
    // This has to precede the base SetUp, where the factory copies the pointer into the observer's
    // dependencies.
    observerTable_ = cache_.get();
    IpfixTest::SetUp();
  }
  // What the config cache does once it has applied a transaction's records.
  void Notified() {
    GlobalLockGuard lock(*GlobalRecursiveMutex());
    std::list<CairnDBUpdateMsg> none;
    cache_->NotifyDesiredStateObservers(none, false);
  }
  static db::ProfileMsg Collectors(std::vector<uint32_t> ports) {
    db::ProfileMsg p;
    p.set_profile_type(2);
    for (uint32_t port : ports) {
      auto* c = p.mutable_ipfix_collector_profile()->add_collectors();
      c->mutable_address()->set_ipv4(0xc0a80101);
      c->set_port(port);
    }
    return p;
  }
  // The collector count and the first slot's UDP port of the port's record sent last.
  std::pair<int, int> CountAndFirstPort(const std::string& vif) {
    const std::string r = Sent121()[vif];
    if (r.size() < ipfix::kRecordFixedSize) return {-1, -1};
    return {static_cast<uint8_t>(r[13]), static_cast<uint8_t>(r[40]) | static_cast<uint8_t>(r[41]) << 8};
  }

  // The observer holds only a plain pointer to this cache. Members of the derived fixture exist
  // before SetUp runs and are destroyed after TearDown has released the converter, so the pointer
  // stays valid while it is in use.
  boost::intrusive_ptr<StateCacheConfigTable> cache_{new StateCacheConfigTable()};
};

TEST_F(IpfixMemoTest, APortReadsTheProfilesCutToItsRecordAndAgainAfterTheirChange) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  std::vector<uint32_t> many;
  // Ten thousand collectors with ports 1, 2, 3 and so on make the cut visible: the record keeps
  // the first eight in order, while the log must still give the full number.
  for (uint32_t p = 1; p <= 10000; ++p) many.push_back(p);
  PublishGlobal({SwitchProfile(kGlobalProfile, many)});
  {
    test::LogCapture log;
    ConnectPort(kLsp, "vif-1");
    EXPECT_EQ(CountAndFirstPort("vif-1"), std::make_pair(8, 1));
    // The last slot starts at 24 + 7 * 20 = 164 and its port at 180; the bytes 08 00 are port 8,
    // so the slots hold ports 1 to 8.
    EXPECT_EQ(Sent121()["vif-1"].substr(24 + 7 * 20 + 16, 2), std::string("\x08\x00", 2));  // the eighth
    EXPECT_TRUE(log.Contains("should include 10000 collector(s)"));
    EXPECT_TRUE(log.Contains("10000 collectors for " + kLsp + ", only the first 8 are used"));
  }
  // The node's profile changes: its callback brings the new one to every port.
  sink_.messages.clear();
  PublishGlobal({SwitchProfile(kGlobalProfile, {4739})});
  app_->UpmCallback(xal::upm::kEntityTransportNode, {}, false);
  // The count falls from 8 to 1 and the port becomes 4739, which shows that nothing kept from the
  // earlier profile is used after the callback.
  EXPECT_EQ(CountAndFirstPort("vif-1"), std::make_pair(1, 4739));

  // Collectors of a collector profile in the config cache, cut the same way.
  std::vector<uint32_t> ten;
  for (uint32_t p = 100; p < 110; ++p) ten.push_back(p);
  table_.Set(kCollectorProfile, Prop::IPFIX_COLLECTOR_PROFILE, Collectors(ten));
  Notified();
  db::ProfileMsg viaCollector = SwitchProfile(kGlobalProfile, {});
  StringToUuidMsg(kCollectorProfile, *viaCollector.mutable_ipfix_switch_profile()->mutable_collector_profile_id());
  sink_.messages.clear();
  PublishGlobal({viaCollector});
  app_->UpmCallback(xal::upm::kEntityTransportNode, {}, false);
  // Ports 100 to 109 are stored and the first eight are used, so the count is 8 and the first port
  // 100.
  EXPECT_EQ(CountAndFirstPort("vif-1"), std::make_pair(8, 100));
  // The collector profile changes in the cache: a port built after the cache's notification of
  // it reads the new one.
  table_.Set(kCollectorProfile, Prop::IPFIX_COLLECTOR_PROFILE, Collectors({200}));
  Notified();
  sink_.messages.clear();
  // The second port is connected without a profile callback, so only the cache's notification can
  // have made the observer read the collectors again; what it kept before would give (8, 100).
  ConnectPort(kLsp2, "vif-2");
  EXPECT_EQ(CountAndFirstPort("vif-2"), std::make_pair(1, 200));
}

TEST_F(IpfixTest, SwitchPortRecordsThatRefreshThePort) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConnectPort(kLsp, "vif-1");
  PublishGlobal({SwitchProfile(kGlobalProfile, {4739})});
  db::LogSwitchPortConfigMsg nested;
  nested.add_extra_configs()->set_key("com.ostrad.port.extraConfig.hlx7.nestedTNConfig");
  db::LogSwitchPortConfigMsg other;
  other.add_extra_configs()->set_key("com.ostrad.port.extraConfig.other");
  // The nested key comes second here, so the observer has to look through all extra configs and
  // not just the first.
  db::LogSwitchPortConfigMsg nestedSecond = other;
  *nestedSecond.add_extra_configs() = nested.extra_configs(0);
  db::LogSwitchPortConfigMsg longerKey;
  // One character is added to the key, so a match by prefix or substring would wrongly clear the
  // port.
  longerKey.add_extra_configs()->set_key(nested.extra_configs(0).key() + "x");
  db::LogSwitchPortConfigMsg keyAsValue = other;
  // The text of the key as a value must not count; only the key field decides.
  keyAsValue.mutable_extra_configs(0)->set_value(nested.extra_configs(0).key());
  db::LogSwitchPortConfigMsg attachment;
  attachment.mutable_attachment()->mutable_vif()->set_vif_id("vif-1");
  // One record fed to the observer and its outcome. `want` is a size and not a flag so that a full
  // record ("220") and the clear ("0") can be told apart.
  struct Case {
    uint32_t property;
    uint32_t operation;
    const db::LogSwitchPortConfigMsg* value;
    const char* want;  // null: nothing sent; else the value's size as text
  };
  // The attachment rows come first, while no nested key is stored for the port, so the global
  // profile applies and the full record is expected. A deleted attachment sends nothing, not even
  // the clear.
  const Case cases[] = {
      {Prop::LSP_ATTACHMENT, OPERATION_UPDATE, &attachment, "220"},
      {Prop::LSP_ATTACHMENT, OPERATION_DELETE, &attachment, nullptr},
      {Prop::LSP_EXTRA_CONFIGS, OPERATION_UPDATE, &other, nullptr},
      {Prop::LSP_EXTRA_CONFIGS, OPERATION_UPDATE, &nested, "0"},  // an Edge port: the clear
      {Prop::LSP_EXTRA_CONFIGS, OPERATION_UPDATE, &nestedSecond, "0"},
      {Prop::LSP_EXTRA_CONFIGS, OPERATION_UPDATE, &longerKey, nullptr},
      {Prop::LSP_EXTRA_CONFIGS, OPERATION_UPDATE, &keyAsValue, nullptr},
      {Prop::LSP_ADMIN_STATE_UP, OPERATION_UPDATE, &other, nullptr},
  };
  for (const Case& c : cases) {
    // The table is brought in line with the record first, since the observer judges the port by
    // its stored extra configs when it works out the profile.
    if (c.property == Prop::LSP_EXTRA_CONFIGS) table_.Set(kLsp, Prop::LSP_EXTRA_CONFIGS, *c.value);
    sink_.messages.clear();
    std::list<CairnDBUpdateMsg> records{CairnDBUpdateMsg(ObjType::LOG_SWITCH_PORT_CONFIG,
                                                         FakeConfigTable::IdBytes(kLsp), c.operation, c.property,
                                                         c.value->SerializeAsString())};
    Observer().ProcessConfigDesiredStateUpdate(records, false);
    const auto sent = Sent121();
    if (c.want == nullptr) {
      EXPECT_TRUE(sent.empty()) << c.property << "/" << c.operation;
    } else {
      ASSERT_EQ(sent.count("vif-1"), 1u) << c.property;
      EXPECT_EQ(std::to_string(sent.at("vif-1").size()), c.want) << c.property;
    }
  }
}

// The switch port records the observer reads are those it can act on: an attachment set and
// extra configs whose value holds the nested transport node's key; given any other (of every
// property, operation and value), it sends and logs nothing past its entry line. It reads every
// record of another type (a collector profile's change refreshes ports, other profiles are
// logged, an unknown type is warned of).
TEST_F(IpfixTest, ReadsTheSwitchPortRecordsItCanActOn) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  ConnectPort(kLsp, "vif-1");
  PublishGlobal({SwitchProfile(kGlobalProfile, {4739})});
  db::LogSwitchPortConfigMsg nested;
  nested.add_extra_configs()->set_key("com.ostrad.port.extraConfig.hlx7.nestedTNConfig");
  db::LogSwitchPortConfigMsg keyAsValue;
  keyAsValue.add_extra_configs()->set_value(nested.extra_configs(0).key());
  db::LogSwitchPortConfigMsg other;
  other.add_extra_configs()->set_key("com.ostrad.port.extraConfig.other");
  db::LogSwitchPortConfigMsg attachment;
  attachment.mutable_attachment()->mutable_vif()->set_vif_id("vif-1");
  // The second value carries the key's text in the wrong field. A search of the raw bytes cannot
  // see that, so the record counts as wanted although the observer then does nothing with it.
  const std::string values[] = {nested.SerializeAsString(), keyAsValue.SerializeAsString(),
                                other.SerializeAsString(), attachment.SerializeAsString(), ""};
  // Two counters keep the sweep from passing emptily: `read` must reach an exact number and
  // `acted` must not be 0.
  size_t read = 0, acted = 0;
  // The sweep gives 300 properties * 4 operations * 5 values = 6000 records. It has to span the
  // attachment and extra config properties, which the exact count after the loop confirms.
  for (uint32_t property = 0; property < 300; ++property) {
    for (const uint32_t op : {OPERATION_UPDATE, OPERATION_DELETE, OPERATION_APPEND, OPERATION_REMOVE}) {
      for (const std::string& value : values) {
        const CairnDBUpdateMsg record(ObjType::LOG_SWITCH_PORT_CONFIG, FakeConfigTable::IdBytes(kLsp), op, property,
                                      value);
        const bool holdsKey = value.find(nested.extra_configs(0).key()) != std::string::npos;
        // For an attachment only the operation matters; for extra configs only whether the key's
        // bytes occur in the value, whatever the operation.
        const bool wanted = property == Prop::LSP_ATTACHMENT ? op == OPERATION_UPDATE
                                                             : property == Prop::LSP_EXTRA_CONFIGS && holdsKey;
        ASSERT_EQ(Observer().Reads(record), wanted) << property << "/" << op << "/" << value.size();
        read += wanted;
        sink_.messages.clear();
        test::LogCapture log;
        std::list<CairnDBUpdateMsg> records{record};
        Observer().ProcessConfigDesiredStateUpdate(records, false);
        // One line is the entry line that is logged in any case, so only a second line or a sent
        // message counts as having done something.
        const bool didSomething = !sink_.messages.empty() || log.Lines().size() > 1;
        acted += didSomething;
        // Only this direction is required: a record that is not wanted must have no effect. A
        // wanted one may turn out to need no action, so skipping records by Reads() loses nothing
        // but may let a few idle ones through.
        if (!wanted) {
          ASSERT_FALSE(didSomething) << property << "/" << op << "/" << value.size();
        }
      }
    }
  }
  EXPECT_GT(acted, 0u);
  // One operation with five values gives 5 and four operations with two values give 8, so 13 of
  // the 6000 records are read.
  EXPECT_EQ(read, 1u * 5 + 4u * 2);  // an attachment set; the extra configs holding the key
  EXPECT_TRUE(queued_.empty());
  for (const uint32_t type : {ObjType::PROFILE, ObjType::LOG_SWITCH_CONFIG}) {
    // Even a delete with an empty value is read for these types, since the selection applies to
    // switch port records alone.
    EXPECT_TRUE(Observer().Reads(CairnDBUpdateMsg(type, FakeConfigTable::IdBytes(kCollectorProfile), OPERATION_DELETE,
                                                  Prop::IPFIX_SWITCH_PROFILE, "")));
  }
  EXPECT_TRUE(Observer().SelectsRecords());
}

TEST_F(IpfixTest, FirewallFollowsTheCollectorPortSet) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // The two profiles overlap in 4739. The collector ports form a sorted set, so the document lists
  // 2055 and 4739 once each and 2055 gets the first rule, id 0000.
  PublishPort(kLsp, {SwitchProfile(kSwitchProfile, {4739, 2055})});
  PublishPort(kLsp2, {SwitchProfile(kGlobalProfile, {4739})});
  Observer().UpdateIpfixFirewall();
  EXPECT_EQ(RuleFile(), ipfix::RuleSetDocument({2055, 4739}));
  EXPECT_NE(RuleFile().find("<rule id=\"0000\">\n\t\t\t<direction>outbound</direction>\n\t\t\t<protocol>udp</protocol>\n"
                            "\t\t\t<porttype>dst</porttype>\n\t\t\t<port>2055</port>"),
            std::string::npos);
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls);

  // The same set again writes nothing and runs nothing.
  unlink((root_ + "/etc/ostrad/firewall/ipfixRuleset.xml").c_str());
  Observer().UpdateIpfixFirewall();
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(RuleFile(), "");

  // The change to an empty set disables once; a second empty result does nothing.
  PublishPort(kLsp, {});
  PublishPort(kLsp2, {});
  Observer().UpdateIpfixFirewall();
  // The second call meets an already empty set; the single disable in the log shows that only the
  // transition counts.
  Observer().UpdateIpfixFirewall();
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls + kDisableCall);
  EXPECT_TRUE(Observer().FirewallDisabled());
}

TEST_F(IpfixTest, UnwritableRuleFileRunsNoCommandAndIsNotRetriedForTheSameSet) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // A missing directory makes the write fail for any user, whereas removed permissions would not
  // stop root.
  std::string cmd = "rm -rf " + root_ + "/etc/ostrad/firewall";
  ASSERT_EQ(system(cmd.c_str()), 0);
  PublishPort(kLsp, {SwitchProfile(kSwitchProfile, {4739})});
  test::LogCapture log;
  Observer().UpdateIpfixFirewall();
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(log.Count("SetIpfixFirewall: Failed to write ipfix firewall rule to file"), 1u);
  EXPECT_TRUE(log.Contains("errorCode=\"LCP01601\""));
  // With no rule file the enable command is not queued, so the state stays disabled although a
  // collector port is wanted.
  EXPECT_TRUE(Observer().FirewallDisabled());
  Observer().UpdateIpfixFirewall();
  EXPECT_EQ(log.Count("SetIpfixFirewall: Failed to write ipfix firewall rule to file"), 1u);
  // The wanted set is remembered in spite of the failed write. This is why the second update
  // compares equal and logs nothing; a new attempt needs a different set.
  EXPECT_EQ(Observer().FirewallPorts(), std::set<int>{4739});
}

TEST_F(IpfixTest, FirewallCommandsRunOneAtATimeInQueueOrder) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // Three changes without a run in between. An item is queued only when none is outstanding, so
  // the later commands join the first one's item and cannot overtake each other on different
  // workers.
  Observer().SetIpfixFirewall({4739});
  Observer().SetIpfixFirewall({});
  Observer().SetIpfixFirewall({2055});
  // One drain item carries all three, whatever worker takes it.
  ASSERT_EQ(queued_.size(), 1u);
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls + kDisableCall + kEnableCalls);
  // Once drained, the next command gets an item of its own.
  Observer().SetIpfixFirewall({});
  EXPECT_EQ(queued_.size(), 1u);
}

// The caller holds the process-wide mutex: a refused item must not turn into host commands run
// on its thread. They wait, in order, for the next command's item.
TEST_F(IpfixTest, CommandsTheWorkGroupRefusesWaitForTheNextItem) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  test::LogCapture log;
  refuseQueue_ = true;
  Observer().SetIpfixFirewall({4739});
  // The refused commands add up, so the second message reports 2 waiting. The number counts enable
  // or disable requests, not host calls, as each enable makes two.
  Observer().SetIpfixFirewall({2055});
  EXPECT_EQ(Calls(), "");
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(log.Count("QueueFirewallCommand: Failed to queue ipfix firewall commands, "), 2u);
  EXPECT_TRUE(log.HasTag("errorCode:LCP01601", "QueueFirewallCommand: Failed to queue ipfix firewall commands, 2 waiting"));
  // The state follows what was requested and not what has been run: the firewall counts as enabled
  // although no host command has been carried out yet.
  EXPECT_FALSE(Observer().FirewallDisabled());
  refuseQueue_ = false;
  // The accepted item carries all three requests in order, the two waiting enables and then this
  // disable. None is merged or dropped, although the last one outdates the others.
  Observer().SetIpfixFirewall({});
  ASSERT_EQ(queued_.size(), 1u);
  RunQueued();
  EXPECT_EQ(Calls(), kEnableCalls + kEnableCalls + kDisableCall);
}

TEST_F(IpfixTest, FailingHostToolIsLoggedAndTheEnableStillRunsItsSecondCommand) {
  GlobalLockGuard lock(*GlobalRecursiveMutex());
  // The stream truncates the existing script and keeps its mode bits, so no second chmod is
  // needed. The call is still recorded before the script exits with 3.
  std::ofstream(root_ + "/bin/tessctl") << "#!/bin/sh\necho \"$*\" >> " << root_ << "/calls\nexit 3\n";
  test::LogCapture log;
  Observer().SetIpfixFirewall({4739});
  RunQueued();
  // A failed refresh does not stop the second command: both calls are recorded and each failure
  // has its own log line.
  EXPECT_EQ(Calls(), kEnableCalls);
  EXPECT_TRUE(log.Contains("EnableIpfixFirewall: Failed to refresh ipfix firewall config"));
  EXPECT_TRUE(log.Contains("EnableIpfixFirewall: Failed to enable ipfix firewall config"));
}

TEST_F(IpfixTest, QueriesOfTheCli) {
  // The larger id is published first, so the order checked below cannot be the order of
  // publishing.
  PublishPort(kLsp2, {SwitchProfile(kGlobalProfile, {4739})});
  PublishPort(kLsp, {SwitchProfile(kSwitchProfile, {2055})});
  std::vector<xal::upm::ProfileUpdate> all;
  app_->GetIpfixEffectiveProfiles(all);
  ASSERT_EQ(all.size(), 2u);  // in the service's (entity id) order
  EXPECT_EQ(UuidBytesToString(all[0].entityId), kLsp);
  EXPECT_EQ(UuidBytesToString(all[1].entityId), kLsp2);

  std::vector<db::ProfileMsg> one;
  app_->GetEffectiveProfileByEntity(1, FakeConfigTable::IdBytes(kLsp), one);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(Uuid(one[0].id()).ToString(), kSwitchProfile);
  // The vector is emptied before the next query, so that being empty afterwards shows that an
  // entity without a profile adds nothing.
  one.clear();
  app_->GetEffectiveProfileByEntity(1, FakeConfigTable::IdBytes(kCollectorProfile), one);
  EXPECT_TRUE(one.empty());
}

// The app object outlives its stop and can still be called by the service or the converter. Each
// entry then has to cope with the observer being gone: the callbacks send and queue nothing, and
// the queries leave their output empty.
TEST_F(IpfixTest, AfterStopEveryEntryDoesNothing) {
  ConnectPort(kLsp, "vif-1");
  PublishPort(kLsp, {SwitchProfile(kSwitchProfile, {4739})});
  app_->stop();
  {
    GlobalLock lock(*GlobalRecursiveMutex());
    EXPECT_FALSE(app_->Observer());
  }
  // Connecting the port has already sent a message, so the sink is cleared to make the final check
  // speak for the calls after the stop alone.
  sink_.messages.clear();
  app_->UpmCallback(xal::upm::kEntityLogicalSwitchPort,
                    {Record(1, FakeConfigTable::IdBytes(kLsp), {SwitchProfile(kSwitchProfile, {4739})})}, false);
  app_->UpmCallback(xal::upm::kEntityTransportNode, {}, false);
  db::UuidMsg id;
  StringToUuidMsg(kLsp, id);
  QVSEntityUpdate update;
  EXPECT_FALSE(app_->GetPortIpfixConfigUpdate(id, update));
  std::vector<db::ProfileMsg> one;
  app_->GetEffectiveProfileByEntity(1, id.SerializeAsString(), one);
  std::vector<xal::upm::ProfileUpdate> all;
  app_->GetIpfixEffectiveProfiles(all);
  EXPECT_TRUE(one.empty());
  EXPECT_TRUE(all.empty());
  EXPECT_TRUE(sink_.messages.empty());
  EXPECT_TRUE(queued_.empty());
}

}  // namespace
}  // namespace Havlo
