// The per-port features of the firewall filters: profiles of the features' types parsed into
// their configurations, the updates recorded per LSP, each worker pass setting them on the
// LSP's dfw filters (defaults at a full sync, the LSP's current profiles for a vif that
// appears, defaults for one that goes), and the feature configuration's worker around them.
#include <gtest/gtest.h>

#include <cstring>

#include "dfw/realize/DfwFilterFeatures.h"
#include "tests/dfw_app/AppFixture.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/AlarmBodies.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"
#include "tests/support/dfw/DfwMainImplTestPeer.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/threading/WorkGroupEnvironment.h"

namespace Havlo {
namespace {

namespace db = ostrad::xal::cairndb;
using PelqFirewall::FwCall;
using test::kLspA;
using xal::cairndb::testing::CairnDbTestServer;
using Words = std::vector<uint32_t>;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new test::WorkGroupEnvironment(1, 8));

// LSP ids here have a high half of 0, so the low half names the LSP: Update(6, ...) reaches kLspA,
// and 7 would reach this one.
const std::string kLspB = DfwUuidToString(0, 7);

// Calling mutable_flood_protection creates the message even when fill sets nothing, so
// Flood([](auto*) {}) is a well-formed profile without limits, not a bad one.
db::ProfileMsg Flood(std::function<void(db::DfwFloodProtectionMsg*)> fill) {
  db::ProfileMsg p;
  p.set_profile_type(6);
  fill(p.mutable_flood_protection());
  return p;
}
db::ProfileMsg Timer(std::function<void(db::DfwSessionTimerMsg*)> fill) {
  db::ProfileMsg p;
  p.set_profile_type(4);
  fill(p.mutable_session_timer());
  return p;
}
// Creates both the DNS message and the TTL message inside it, so a case can leave out the mode or
// the TTL and still have a TTL message.
db::ProfileMsg Dns(std::function<void(db::DfwDnsTtlMsg*)> fill) {
  db::ProfileMsg p;
  p.set_profile_type(7);
  fill(p.mutable_dns_profile()->mutable_ttl_config());
  return p;
}
// An update names its LSP by the serialized UuidMsg, not by the text form that the filters and the
// log records use.
std::string EntityOf(uint64_t lo) {
  db::UuidMsg id;
  id.set_hi(0);
  id.set_lo(lo);
  return id.SerializeAsString();
}
// Leaves profileType unset, which is enough for MonitorCallback. Tests that go through Publish set
// it themselves. The old profiles matter when the new list is empty, because they then tell which
// features the update concerns.
xal::upm::ProfileUpdate Update(uint64_t lsp, std::list<db::ProfileMsg> profiles, std::list<db::ProfileMsg> old = {}) {
  xal::upm::ProfileUpdate u;
  u.entityType = xal::upm::kEntityLogicalSwitchPort;
  u.entityId = EntityOf(lsp);
  u.oldProfiles = std::move(old);
  u.profiles = std::move(profiles);
  return u;
}
// Words 0 to 3 are the TCP half-open, UDP, ICMP and other limits, and words 4, 6 and 7 carry the
// three switches. Words 5 and 8 stay 0 even when every field of the profile is set.
Words FloodWords(const FWFloodCfg& c) { return Words(c.word, c.word + 9); }
Words TimeoutValues(const FWTimeoutCfg& c) { return Words(c.value, c.value + 11); }

// The values that stand in for what a profile leaves out. Index 2 is the TCP established timeout,
// so a profile that sets only that one to 3600 changes 43200 and keeps the other ten.
const Words kDefaultTimeouts{120, 30, 43200, 120, 45, 20, 60, 30, 60, 20, 10};

// Most tests leave the app unstarted and run the worker's passes by hand: Callback or
// UpdateVifList records work, then ProcessOnePass applies it on the test's own thread. That makes
// the call counts and log counts exact.
class DfwFilterFeaturesTest : public test::DfwAppFixture {
 protected:
  // The alarm reporter is a single instance shared by the tests, so alarms raised by Flooding
  // would otherwise still be there in the next one. This body runs before root_ is destroyed, so
  // the app stops while the temporary root still exists.
  ~DfwFilterFeaturesTest() override {
    StopApp();
    DfwAlarmReporterTestPeer::Reset();
  }
  DfwFilterConfig& config() { return DfwMainImplTestPeer(*app_).FilterConfig(); }
  void Callback(std::list<xal::upm::ProfileUpdate> updates, bool fullSync) { config().MonitorCallback(updates, fullSync); }
  // Raises a critical flood alarm on each vif, so that the flood feature's deletes of their
  // entities show.
  void Flooding(const DfwFilterMap& filters) {
    DfwAlarmReporter& reporter = *DfwAlarmReporter::GetInstance();
    reporter.Source().SetFilterList(filters);
    for (const auto& [vif, r] : filters) {
      const test::ExactBlock body(test::FloodBody(DfwFieldText(r.info.filterName), vif, "UDP", "CRITICAL", 0));
      reporter.Flood().RaiseFloodLimitAlarm(body.data(), body.size());
      // Proves that the alarm is held now, so that its absence in FloodDeletes later means a
      // delete and not a raise that never took effect.
      EXPECT_EQ(reporter.Flood().FloodMap(DfwAlarmSource::kFloodCritical).count(vif), 1u) << vif;
      flooded_.push_back(vif);
    }
  }
  // The flooded vifs whose flood entities were deleted.
  std::vector<std::string> FloodDeletes() {
    // Reads the present state, so a vif whose alarm is gone is listed again by later calls in the
    // same test. The result keeps the order of flooded_, which lets tests compare it with a plain
    // vector.
    const auto held = DfwAlarmReporter::GetInstance()->Flood().FloodMap(DfwAlarmSource::kFloodCritical);
    std::vector<std::string> out;
    for (const auto& vif : flooded_)
      if (held.count(vif) == 0) out.push_back(vif);
    return out;
  }
  test::TempRoot root_;
  std::vector<std::string> flooded_;
};

TEST_F(DfwFilterFeaturesTest, FloodProfiles) {
  struct Case {
    const char* name;
    db::ProfileMsg profile;
    Words words;
    bool bad;
  };
  db::ProfileMsg noMessage;
  noMessage.set_profile_type(6);
  // Carries a valid flood message with a UDP limit of 9 under the session timer's type. The
  // expected words are all 0, so the type alone must be enough to reject the profile.
  db::ProfileMsg wrongType = Flood([](auto* f) { f->set_udp_flow_limit(9); });
  wrongType.set_profile_type(4);
  const Case cases[] = {
      {"only the third field", Flood([](auto* f) { f->set_icmp_flow_limit(500); }), {0, 0, 500, 0, 0, 0, 0, 0, 0}, false},
      {"every field", Flood([](auto* f) {
         f->set_tcp_half_open_limit(1);
         f->set_udp_flow_limit(2);
         f->set_icmp_flow_limit(3);
         f->set_other_flow_limit(4);
         f->set_syn_cache(true);
         f->set_rst_spoofing(true);
         f->set_nat_limit(true);
       }),
       {1, 2, 3, 4, 1, 0, 1, 1, 0}, false},
      {"switches off", Flood([](auto* f) { f->set_syn_cache(false); }), Words(9, 0), false},
      {"no flood message", noMessage, Words(9, 0), true},
      {"another profile type", wrongType, Words(9, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two bad cases follow each other, and without this the second would pass on the record left
    // by the first.
    logs_.Clear();
    EXPECT_EQ(FloodWords(DfwFloodFeature::ParseProfile(c.profile)), c.words);
    EXPECT_EQ(logs_.HasTag("errorCode:LCP01153", "dfw: bad flood profile "), c.bad);
  }
}

TEST_F(DfwFilterFeaturesTest, SessionTimerProfiles) {
  const FWTimeoutCfg only = DfwTimeoutFeature::ParseProfile(Timer([](auto* t) { t->set_tcp_established(3600); }));
  EXPECT_EQ(TimeoutValues(only), (Words{120, 30, 3600, 120, 45, 20, 60, 30, 60, 20, 10}));
  // These parts have no counterpart in the one-field profile, yet they are compared in full, so a
  // field that moves or loses its constant shows up here.
  EXPECT_EQ(Words(only.fixed, only.fixed + 12), (Words{60, 30, 60, 30, 10, 200000, 270000, 0, 60, 600, 600, 120}));
  EXPECT_EQ(std::vector<uint8_t>(only.flags, only.flags + 11), std::vector<uint8_t>(11, 1));
  EXPECT_EQ(std::vector<uint8_t>(only.zero, only.zero + 13), std::vector<uint8_t>(13, 0));
  // The ICMP error reply is the last of the eleven values, so this catches a mapping that stops
  // one short or is shifted.
  const FWTimeoutCfg last = DfwTimeoutFeature::ParseProfile(Timer([](auto* t) { t->set_icmp_error_reply(5); }));
  EXPECT_EQ(last.value[10], 5u);
  // The type is right but the session timer message is missing. The result is the full set of
  // defaults, not zeros as for a bad flood profile.
  db::ProfileMsg bad;
  bad.set_profile_type(4);
  EXPECT_EQ(TimeoutValues(DfwTimeoutFeature::ParseProfile(bad)), kDefaultTimeouts);
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01153", "dfw: bad session timeout profile "));
}

// The result is a flag and a TTL. Only the fixed mode with a TTL keeps it: 300 gives {0, 300}. The
// response mode gives flag 1 and drops its TTL of 9, and everything else, bad profiles included,
// ends as {2, 0}.
TEST_F(DfwFilterFeaturesTest, DnsProfiles) {
  using Mode = db::DfwDnsTtlMsg;
  struct Case {
    const char* name;
    db::ProfileMsg profile;
    DfwDnsTtlConfig config;
    const char* log;
  };
  // The DNS message exists but is empty, so the TTL message inside it is what this case lacks.
  db::ProfileMsg noTtl;
  noTtl.set_profile_type(7);
  noTtl.mutable_dns_profile();
  const Case cases[] = {
      {"mode 3", Dns([](auto* t) { t->set_mode(Mode::TTL_MODE_RESPONSE); t->set_ttl(9); }), {1, 0},
       "dfw: successfully parsed ttl config flag : 1 ttl : 0\n"},
      {"mode 1 with its TTL", Dns([](auto* t) { t->set_mode(Mode::TTL_MODE_FIXED); t->set_ttl(300); }), {0, 300},
       "dfw: successfully parsed ttl config flag : 0 ttl : 300\n"},
      {"mode 1 without TTL", Dns([](auto* t) { t->set_mode(Mode::TTL_MODE_FIXED); }), {2, 0},
       "dfw: successfully parsed ttl config flag : 2 ttl : 0\n"},
      {"mode 2", Dns([](auto* t) { t->set_mode(Mode::TTL_MODE_DEFAULT); t->set_ttl(300); }), {2, 0},
       "dfw: successfully parsed ttl config flag : 2 ttl : 0\n"},
      {"no mode", Dns([](auto* t) { t->set_ttl(300); }), {2, 0}, "dfw: bad dns profile "},
      {"no TTL message", noTtl, {2, 0}, "dfw: bad dns profile "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    EXPECT_EQ(DfwDnsProfileConfigFeature::ParseProfile(c.profile), c.config);
    EXPECT_TRUE(logs_.Contains(c.log));
  }
  // The log is cleared before each case, so this looks only at the last one, the profile without a
  // TTL message.
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01153", "dfw: bad dns profile "));
}

TEST_F(DfwFilterFeaturesTest, AFullSyncWithoutProfilesGivesEveryDfwFilterWithAnLspTheDefaults) {
  const DfwFilterRecord a = Filter("vif1", kLspA);
  const DfwFilterRecord b = Filter("vif2", kLspB);
  const DfwFilterRecord noLsp = Filter("vif3", "");
  const DfwFilterRecord si = Filter("vif4", kLspA, "ostrad-si");
  Flooding({{"vif1", a}, {"vif2", b}, {"vif4", si}});
  // An empty list in a full sync means that no LSP has a profile, so each feature falls back to
  // its defaults for the filters it can reach.
  Callback({}, true);
  ASSERT_TRUE(config().ProcessOnePass());
  for (const DfwFilterRecord* r : {&a, &b}) {
    const auto port = Port(*r);
    ASSERT_TRUE(port.flood && port.timeout && port.dns);
    EXPECT_EQ(FloodWords(*port.flood), Words(9, 0));
    EXPECT_EQ(TimeoutValues(*port.timeout), kDefaultTimeouts);
    EXPECT_EQ(*port.dns, std::make_pair(uint8_t{2}, uint32_t{0}));
  }
  // vif3 has no LSP and vif4 belongs to the other agent, so neither gets a call. Only vif3 is
  // warned about, once by each of the three features.
  EXPECT_EQ(Port(noLsp).featureCalls, 0u);
  EXPECT_EQ(Port(si).featureCalls, 0u);
  EXPECT_EQ(logs_.Count("dfw: no lsp id for vif vif3\n"), 3u);
  EXPECT_TRUE(logs_.Contains("dfw: apply flood config (default) for vif vif1 (lsp id " + kLspA + ")\n"));
  EXPECT_TRUE(logs_.Contains("dfw: apply timeout config (default) for vif vif2 (lsp id " + kLspB + ")\n"));
  EXPECT_TRUE(logs_.Contains("dfw: apply default dns profile for vif vif1 (lsp id " + kLspA + ")\n"));
  // vif4 was flooded too but keeps its alarm, as the pass leaves filters of the other agent alone.
  EXPECT_EQ(FloodDeletes(), (std::vector<std::string>{"vif1", "vif2"}));
  // Nothing recorded since: the next wake-up does nothing.
  Callback({Update(9, {})}, false);
  // The update for LSP 9 has neither new nor old profiles, so no feature records anything. The
  // count stays at 3, one call per feature from the full sync.
  ASSERT_TRUE(config().ProcessOnePass());
  EXPECT_EQ(Port(a).featureCalls, 3u);
}

TEST_F(DfwFilterFeaturesTest, ADeltaUpdateReachesOnlyItsLspsFiltersAndItsTypesFeatures) {
  const DfwFilterRecord a = Filter("vif1", kLspA);
  const DfwFilterRecord b = Filter("vif2", kLspB);
  Flooding({{"vif1", a}, {"vif2", b}});
  // Two flood profiles in one update: the second counts.
  Callback({Update(6, {Flood([](auto* f) { f->set_icmp_flow_limit(1); }), Flood([](auto* f) { f->set_icmp_flow_limit(2); })})},
           false);
  // The update holds flood profiles only, so the other two features are not even called. Their
  // silence here matches the single feature call counted on vif1 after the pass.
  EXPECT_FALSE(logs_.Contains("dfw: dfw timeout monitor callback called"));
  EXPECT_FALSE(logs_.Contains("dfw: dfw dns profile callback called"));
  ASSERT_TRUE(config().ProcessOnePass());
  ASSERT_TRUE(Port(a).flood);
  EXPECT_EQ(FloodWords(*Port(a).flood), (Words{0, 0, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Port(a).featureCalls, 1u);
  EXPECT_EQ(Port(b).featureCalls, 0u);
  EXPECT_TRUE(logs_.Contains("dfw: skipping vif vif2 (lsp id " + kLspB + ") - no new flood config\n"));
  // A profile that sets a limit leaves the alarm of vif1 in place. It goes further down, when the
  // flood configuration returns to its defaults.
  EXPECT_TRUE(FloodDeletes().empty());

  // New profiles empty, the old ones flood and session timer: those two record their defaults.
  logs_.Clear();
  Callback({Update(6, {}, {Flood([](auto*) {}), Timer([](auto*) {})})}, false);
  EXPECT_TRUE(logs_.Contains("dfw: received empty new profile for LSP " + kLspA + "\n"));
  // The two features word this record differently, so each text has to be matched to the letter.
  EXPECT_TRUE(logs_.Contains("dfw: reveiced empty new profile for LSP " + kLspA + "\n"));
  EXPECT_FALSE(logs_.Contains("dfw: dfw dns profile callback called"));
  ASSERT_TRUE(config().ProcessOnePass());
  EXPECT_EQ(FloodWords(*Port(a).flood), Words(9, 0));
  EXPECT_EQ(TimeoutValues(*Port(a).timeout), kDefaultTimeouts);
  // No DNS profile was among the old ones, so that feature recorded nothing and vif1 still has no
  // DNS configuration.
  EXPECT_FALSE(Port(a).dns.has_value());
  EXPECT_EQ(FloodDeletes(), std::vector<std::string>{"vif1"});

  // A profile for an LSP without filters here is left over.
  Callback({Update(8, {Flood([](auto*) {})})}, false);
  // A leftover configuration is logged but does not make the pass fail.
  ASSERT_TRUE(config().ProcessOnePass());
  EXPECT_TRUE(logs_.Contains("dfw: some flood config didn't get applied\n"));
}

TEST_F(DfwFilterFeaturesTest, VifsThatComeAndGo) {
  const DfwFilterRecord a = Filter("vif1", kLspA);
  const DfwFilterRecord b = Filter("vif2", kLspB);
  const DfwFilterRecord none = Filter("vif3", "");
  Flooding({{"vif1", a}, {"vif2", b}});
  // The profile goes to the service instead of MonitorCallback, because a newly added vif must
  // find the current profile of its LSP there. The inline lambda is there to set profileType on
  // the update.
  client_->GetUpmService()->Publish({[] {
                                       auto u = Update(6, {Flood([](auto* f) { f->set_udp_flow_limit(70); })});
                                       u.profileType = 6;
                                       return u;
                                     }()},
                                    false);
  // Added then deleted before a pass: only deleted; deleted then added: only added.
  config().UpdateVifList("vif2", b, true);
  // The last argument is true for a vif that appears and false for one that goes. The later call
  // replaces a pending opposite one, so each vif ends up in only one of the two groups when the
  // pass runs.
  config().UpdateVifList("vif2", b, false);
  EXPECT_TRUE(logs_.Contains("dfw: ignoring a vif to enaable (filter configration)\n"));
  config().UpdateVifList("vif1", a, false);
  config().UpdateVifList("vif1", a, true);
  EXPECT_TRUE(logs_.Contains("dfw: ignoring a vif to disable (filter configration)\n"));
  config().UpdateVifList("vif3", none, true);
  ASSERT_TRUE(config().ProcessOnePass());
  // vif1 appeared: its LSP's current flood profile, the others' defaults.
  EXPECT_EQ(FloodWords(*Port(a).flood), (Words{0, 70, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(TimeoutValues(*Port(a).timeout), kDefaultTimeouts);
  EXPECT_TRUE(logs_.Contains("dfw: configure flood for newly added vif vif1 (lsp id " + kLspA + ")\n"));
  EXPECT_TRUE(logs_.Contains("dfw: ProcessConfig: received new flood profile for LSP " + kLspA));
  // vif2 went: the defaults and the three cleanup records.
  EXPECT_EQ(FloodWords(*Port(b).flood), Words(9, 0));
  EXPECT_TRUE(logs_.Contains("dfw: cleaned up flood config for deleted vif vif2\n"));
  EXPECT_TRUE(logs_.Contains("dfw: cleaned up timeout config for deleted vif vif2\n"));
  EXPECT_TRUE(logs_.Contains("dfw: cleaned up dns profile for deleted vif vif2\n"));
  // vif1 was flooded as well, but it received a flood profile with a limit of 70, so its alarm
  // stays.
  EXPECT_EQ(FloodDeletes(), std::vector<std::string>{"vif2"});
  // vif3 has no LSP: a warning from each feature and no call.
  EXPECT_EQ(logs_.Count("dfw: no lsp id for new vif vif3\n"), 3u);
  EXPECT_EQ(Port(none).featureCalls, 0u);
}

TEST_F(DfwFilterFeaturesTest, LibraryFailuresAreLoggedAndStatus21Succeeds) {
  const DfwFilterRecord a = Filter("vif1", kLspA);
  // Each FailNext applies to the next call of that kind. The flood status counts as a failure and
  // is logged with the filter and the vif, while the timeout's "already set" status counts as
  // success and leaves no record.
  device_->FailNext(FwCall::kSetFloodCfg, FW_STATUS_IN_USE);
  device_->FailNext(FwCall::kSetTimeout, FW_STATUS_ALREADY_SET);
  Callback({}, true);
  // The pass reports success although one feature failed, and the DNS configuration checked below
  // shows that the remaining features are still applied.
  ASSERT_TRUE(config().ProcessOnePass());
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP01106", "dfw: failed to apply flood config for filter nic-vif1 of vif vif1: "));
  EXPECT_FALSE(logs_.Contains("dfw: failed to apply timeout config"));
  EXPECT_FALSE(Port(a).flood.has_value());
  EXPECT_TRUE(Port(a).dns.has_value());
}

TEST_F(DfwFilterFeaturesTest, StartStopAndTheWorker) {
  // Without a profile-update service nothing starts.
  boost::intrusive_ptr<DfwFilterConfig> idle(new DfwFilterConfig(app_.get(), nullptr, nullptr));
  idle->Start();
  EXPECT_TRUE(logs_.HasTag("errorCode:LCP00002", "dfw: failed to start DfwFilterConfig\n"));
  EXPECT_FALSE(idle->LoopActive());
  // Stopping a configuration that never started must return without waiting for a worker.
  idle->Stop();

  // Started: the worker applies what a callback recorded; Stop ends it while it waits.
  const DfwFilterRecord a = Filter("vif1", kLspA);
  // A separate instance, so starting and stopping it leaves the app's own configuration alone. It
  // still finds vif1 through the app.
  boost::intrusive_ptr<DfwFilterConfig> running(new DfwFilterConfig(app_.get(), client_->GetUpmService(), nullptr));
  running->Start();
  running->MonitorCallback({Update(6, {Flood([](auto* f) { f->set_other_flow_limit(4); })})}, false);
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return Port(a).flood.has_value(); }));
  running->Stop();
  // Stop does not promise that the loop has ended when it returns, so the test polls. Otherwise a
  // worker still running could pick up the next callback and spoil the last check.
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return !running->LoopActive(); }));
  // A callback after Stop is recorded and never applied.
  running->MonitorCallback({Update(6, {Flood([](auto* f) { f->set_other_flow_limit(5); })})}, false);
  EXPECT_EQ(FloodWords(*Port(a).flood)[3], 4u);
}

TEST_F(DfwFilterFeaturesTest, AFloodProfilePublishedForAnLspReachesItsFilters) {
  const DfwFilterRecord a = Filter("vif1", kLspA);
  const DfwFilterRecord b = Filter("vif2", kLspB);
  client_->GetUpmService()->Start();
  boost::property_tree::ptree settings;
  // The service and the app are both started before the publish, so the profile has to travel
  // through the service to the worker of the app's own filter configuration.
  app_->Start(settings);
  xal::upm::ProfileUpdate u = Update(6, {Flood([](auto* f) { f->set_tcp_half_open_limit(1000); })});
  u.profileType = 6;
  client_->GetUpmService()->Publish({u}, false);
  // Waits for the value and not merely for a configuration, since a default written earlier would
  // also fill the optional.
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return Port(a).flood && Port(a).flood->word[0] == 1000; }));
  EXPECT_FALSE(Port(b).flood && Port(b).flood->word[0] == 1000);
  app_->Stop();
  client_->GetUpmService()->Stop();
}

}  // namespace
}  // namespace Havlo
