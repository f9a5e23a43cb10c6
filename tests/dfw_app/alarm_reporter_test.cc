// The firewall alarm reporter: rule-limit polls with their thresholds and tie-breaks, vifs that
// leave the filter list, flood and travant alarms from kernel message bodies (cut short or
// lying, in blocks of exactly their size), contexts that hold any filter name, configuration
// batches and the work group.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <boost/uuid/uuid_io.hpp>
#include <cstring>

#include "dfw/DfwLogLevel.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwAlarmReporter.h"
#include "platform/metrics/Metrics.h"
#include "runtime/Uuid.h"
#include "runtime/WorkGroup.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/dfw/AlarmBodies.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"
#include "tests/support/dfw/KernelFilters.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

using xal::monitoring::EventSample;
using xal::monitoring::EventTypeCfgSampleChg;
using Bytes = xal::dpsim::Bytes;

const std::string kLsp = "6a000000-0000-4000-8000-00000000000a";
const std::string kLsp2 = "6a000000-0000-4000-8000-00000000000b";
const std::string kHost = "node-7";

boost::uuids::uuid U(const std::string& text) {
  uint64_t hi = 0, lo = 0;
  EXPECT_TRUE(ParseUuidText(text, hi, lo)) << text;
  boost::uuids::uuid u{};
  for (int i = 0; i < 8; ++i) {
    u.data[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
    u.data[8 + i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
  }
  return u;
}

// (event type, entity, raised): what a sample says apart from its context.
struct Sent {
  uint16_t type;
  std::string entity;
  bool raised;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "(" << s.type << ", " << s.entity << ", " << (s.raised ? "raise" : "clear") << ")";
}

// The members of a context text, or an empty list when it is not a JSON object of strings.
std::vector<std::pair<std::string, std::string>> Members(const std::string& context) {
  std::vector<std::pair<std::string, std::string>> out;
  cJSON* o = cJSON_Parse(context.c_str());
  if (o == nullptr) return out;
  for (cJSON* m = o->child; m != nullptr; m = m->next)
    if (cJSON_IsString(m)) out.emplace_back(m->string, m->valuestring);
  cJSON_Delete(o);
  return out;
}

class DfwAlarmReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DfwLogLevel.store(kLogTrace);
    Reset();
  }
  void TearDown() override {
    DfwAlarmReporterTestPeer::Reset();
    DfwLogLevel.store(kLogInfo);
  }
  void Reset(WorkGroup* group = nullptr, bool withGroup = false) {
    DfwAlarmReporterEnv env;
    env.hostName = [this](std::string& out) {
      out = hostName_;
      return !hostName_.empty();
    };
    env.now = [this] { return timeval{now_, 5}; };
    env.workGroup = [group, withGroup] { return withGroup ? group : nullptr; };
    DfwAlarmReporterTestPeer::Reset(env);
  }
  DfwAlarmReporter& R() { return *DfwAlarmReporter::GetInstance(); }
  DfwAlarmSource& Source() { return R().Source(); }
  DfwRuleLimitAlarms& Rules() { return R().RuleLimits(); }
  DfwFloodAlarms& Flood() { return R().Flood(); }
  DfwTravantAlarms& Travant() { return R().Travant(); }
  void Filters(const std::map<std::string, std::string>& vifToLsp, const std::string& org = "") {
    DfwFilterMap m;
    for (const auto& [vif, lsp] : vifToLsp) {
      DfwFilterRecord r;
      r.info = KernelFilter("nic-" + vif, "ostrad-sfw", lsp, vif);
      std::memcpy(r.info.org, org.data(), std::min<size_t>(org.size(), 8));
      m[vif] = r;
    }
    Source().SetFilterList(m);
  }
  size_t Mark() { return Source().EventSourceApi().Samples().size(); }
  std::vector<EventSample> Since(size_t mark) {
    auto all = Source().EventSourceApi().Samples();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
  }
  static std::vector<Sent> Brief(const std::vector<EventSample>& samples) {
    std::vector<Sent> out;
    for (const auto& s : samples) out.push_back({s.eventType, boost::uuids::to_string(s.entity), s.raised});
    return out;
  }
  std::vector<EventSample> Poll() {
    const size_t mark = Mark();
    const uint16_t ids[] = {9, 15, 13, 11};
    EXPECT_EQ(R().PollingCb(ids, 4), 0);
    return Since(mark);
  }
  // A kernel message body in a block of exactly its size, and the samples it sent.
  template <class Family>
  std::vector<EventSample> Deliver(Family& family, void (Family::*op)(const unsigned char*, size_t), const Bytes& body) {
    const size_t mark = Mark();
    ExactBlock block(body);
    (family.*op)(block.data(), block.size());
    return Since(mark);
  }
  std::vector<EventSample> RaiseFlood(const Bytes& body) {
    return Deliver(Flood(), &DfwFloodAlarms::RaiseFloodLimitAlarm, body);
  }
  std::vector<EventSample> ClearFlood(const Bytes& body) {
    return Deliver(Flood(), &DfwFloodAlarms::ClearFloodLimitAlarm, body);
  }
  std::vector<EventSample> RaiseTravant(const Bytes& body) {
    return Deliver(Travant(), &DfwTravantAlarms::DfwRaiseTravantAlarm, body);
  }
  void Configure(std::vector<EventTypeCfgSampleChg> changes) {
    R().ProcessConfigChanges(changes.data(), static_cast<int>(changes.size()));
  }
  static EventTypeCfgSampleChg Change(uint16_t type, bool disabled, uint32_t threshold = 0) {
    EventTypeCfgSampleChg c;
    c.eventType = type;
    c.disabled = disabled ? 1 : 0;
    c.threshold = threshold;
    return c;
  }

  TempRoot root_;
  LogCapture logs_;
  std::string hostName_ = kHost;
  long now_ = 1000;
};

// ---- rule limits ----

TEST_F(DfwAlarmReporterTest, VnicCountsAgainstTheDefaultThresholds) {
  struct Case {
    uint32_t count;
    std::vector<Sent> sent;
  };
  const Case cases[] = {
      {3199, {{9, kLsp, false}, {15, kLsp, false}}},
      {3200, {{9, kLsp, false}, {15, kLsp, true}}},
      {3920, {{9, kLsp, true}, {15, kLsp, false}, {15, kLsp, false}}},
  };
  for (const Case& c : cases) {
    Reset();
    Filters({{"vif1", kLsp}});
    Rules().DfwSetRuleAlarmCounts(c.count, "vif1");
    const auto samples = Poll();
    std::vector<EventSample> vnic;
    for (const auto& s : samples)
      if (s.eventType == 9 || s.eventType == 15) vnic.push_back(s);
    EXPECT_EQ(Brief(vnic), c.sent) << c.count;
    for (const auto& s : vnic) {
      if (!s.raised) continue;
      EXPECT_EQ(s.context, "{\"entity_id\": \"vif1\", \"transport_node_name\": \"node-7\"}");
      EXPECT_FALSE(s.tenant.has_value());
    }
  }
}

TEST_F(DfwAlarmReporterTest, HostCountIsTheSumOfTheVifs) {
  struct Case {
    uint32_t a, b;
    std::vector<Sent> sent;
  };
  const std::string host = DfwRuleLimitAlarms::kHostEntityId;
  const Case cases[] = {
      {0, 95999, {{13, host, false}, {11, host, false}}},
      {117000, 600, {{13, host, true}, {11, host, false}, {11, host, false}}},
      {90000, 6000, {{13, host, false}, {11, host, true}}},
  };
  for (const Case& c : cases) {
    Reset();
    Filters({{"vif1", kLsp}, {"vif2", kLsp2}});
    Rules().DfwSetRuleAlarmCounts(c.a, "vif1");
    Rules().DfwSetRuleAlarmCounts(c.b, "vif2");
    std::vector<EventSample> hostSamples;
    for (const auto& s : Poll())
      if (s.eventType == 13 || s.eventType == 11) hostSamples.push_back(s);
    EXPECT_EQ(Brief(hostSamples), c.sent) << c.a + c.b;
    ASSERT_FALSE(hostSamples.empty());
    EXPECT_EQ(hostSamples[0].context,
              "{\"entity_id\": \"00000000-0000-0000-0000-000000000001\", \"transport_node_name\": \"node-7\"}");
  }
  EXPECT_TRUE(Rules().GetHostRuleAlarmState().app_state);
  EXPECT_FALSE(Rules().GetHostRuleAlarmState().exc_state);
  EXPECT_EQ(Rules().GetHostRuleAlarmState().app_time.tv_sec, 1000);
}

TEST_F(DfwAlarmReporterTest, ApproachingAboveExceededAndZeroLimits) {
  Filters({{"vif1", kLsp}});
  Rules().DfwSetRuleAlarmCounts(3960, "vif1");
  Configure({Change(15, false, 99), Change(9, false, 98)});
  auto vnicOf = [&](const std::vector<EventSample>& all) {
    std::vector<EventSample> out;
    for (const auto& s : all)
      if (s.eventType == 9 || s.eventType == 15) out.push_back(s);
    return Brief(out);
  };
  EXPECT_EQ(vnicOf(Poll()), (std::vector<Sent>{{9, kLsp, true}, {15, kLsp, false}, {15, kLsp, true}}));
  // A limit of 0: every count is at or above every threshold.
  Rules().DfwVnicMaxRuleCnt(0);
  Rules().DfwHostMaxRuleCnt(0);
  Rules().DfwSetRuleAlarmCounts(0, "vif1");
  Configure({Change(15, false, 80)});
  const std::string host = DfwRuleLimitAlarms::kHostEntityId;
  EXPECT_EQ(Brief(Poll()), (std::vector<Sent>{{9, kLsp, true},
                                               {15, kLsp, false},
                                               {15, kLsp, false},
                                               {13, host, true},
                                               {11, host, false},
                                               {11, host, false}}));
  EXPECT_EQ(Rules().GetRuleAlarmConfigData(), (DfwRuleAlarmConfig{98, 80, 98, 80, 0, 0}));
}

TEST_F(DfwAlarmReporterTest, AVifThatLeavesTheFilterListLosesItsEntitiesWithoutAClear) {
  Filters({{"vif1", kLsp}, {"vif2", kLsp2}});
  Rules().DfwSetRuleAlarmCounts(3920, "vif1");
  Rules().DfwSetRuleAlarmCounts(3300, "vif2");
  Poll();
  auto raised = Source().EventSourceApi().RaisedAlarms();
  EXPECT_EQ(raised.count({9, U(kLsp)}), 1u);
  EXPECT_EQ(raised.count({15, U(kLsp2)}), 1u);
  Filters({{"vif2", kLsp2}});
  for (const auto& s : Poll()) EXPECT_NE(boost::uuids::to_string(s.entity), kLsp) << s.eventType;
  raised = Source().EventSourceApi().RaisedAlarms();
  EXPECT_EQ(raised.count({9, U(kLsp)}), 0u);
  EXPECT_EQ(raised.count({15, U(kLsp2)}), 1u);
  EXPECT_FALSE(Rules().GetRuleAlarmCount("vif1").has_value());
  EXPECT_EQ(Rules().GetDfwVnicAlarmStateMap().count("vif1"), 0u);
  EXPECT_TRUE(logs_.Contains("dfw: DfwAlarmReporter::DfwUpdateAlarmVifs: deleted entity vifId vif1, rule limit exceeded\n"));
}

TEST_F(DfwAlarmReporterTest, ARaisedVifWhoseSwitchPortChangesDeletesTheOldEntity) {
  Filters({{"vif1", kLsp}});
  Rules().DfwSetRuleAlarmCounts(3920, "vif1");
  Poll();
  Filters({{"vif1", kLsp2}});
  Poll();
  const auto raised = Source().EventSourceApi().RaisedAlarms();
  EXPECT_EQ(raised.count({9, U(kLsp)}), 0u);
  EXPECT_EQ(raised.count({9, U(kLsp2)}), 1u);
  EXPECT_TRUE(logs_.Contains("dfw: DfwAlarmReporter::ReportRuleVnicAlarm: deleted old entity " + kLsp + "\n"));
}

TEST_F(DfwAlarmReporterTest, DisabledTypesAreSkippedAndTheOthersStillEvaluated) {
  Filters({{"vif1", kLsp}});
  Rules().DfwSetRuleAlarmCounts(96000, "vif1");
  Configure({Change(13, true, 98), Change(9, true, 98), Change(15, true, 80)});
  EXPECT_EQ(Brief(Poll()), (std::vector<Sent>{{11, DfwRuleLimitAlarms::kHostEntityId, true}}));
  EXPECT_TRUE(logs_.Contains("dfw: PollingCb: DFW Rule limit per host exceeded alarm is disbled, skip reporting.\n"));
  // An unknown type changes nothing; enabling brings the samples back.
  Configure({Change(99, true), Change(13, false, 98)});
  EXPECT_EQ(Source().Settings().disabled, (std::unordered_set<int>{9, 15}));
}

TEST_F(DfwAlarmReporterTest, VifsTheListDoesNotKnowOrWithoutASwitchPortSendNothing) {
  Filters({{"vif1", "not-a-uuid"}});
  Rules().DfwSetRuleAlarmCounts(10, "vif1");
  Rules().DfwSetRuleAlarmCounts(10, "vif1");
  for (const auto& s : Poll()) EXPECT_TRUE(s.eventType == 11 || s.eventType == 13);
  EXPECT_TRUE(logs_.Contains("dfw: DfwAlarmReporter::ReportRuleVnicAlarm: Invalid LspId not-a-uuid dfw rules per vnic"));
  EXPECT_TRUE(Rules().GetDfwVnicAlarmStateMap().empty());
}

TEST_F(DfwAlarmReporterTest, TheHostNameIsRefreshedBeforeAHostSample) {
  EXPECT_EQ(Source().HostName(), kHost);
  hostName_ = "n";
  Poll();
  EXPECT_EQ(Source().HostName(), "n");
  EXPECT_TRUE(logs_.Contains("dfw: DfwAlarmReporter::DfwSetHostId: hostname changed to n\n"));
  hostName_.clear();
  Poll();
  EXPECT_EQ(Source().HostName(), "unknown");
  hostName_.clear();
  Reset();
  EXPECT_EQ(Source().HostName(), "unknown");
  EXPECT_TRUE(logs_.Contains("dfw: DfwAlarmReporter: failed to get hostname\n"));
}

// ---- flood limit ----

TEST_F(DfwAlarmReporterTest, FloodRaisesAndClearsBySeverity) {
  Filters({{"vif1", kLsp}}, "org1");
  const std::string context =
      "{\"entity_id\": \"nic-vif1\", \"transport_node_name\": \"node-7\", \"protocol_name\": \"TCP\"}";
  auto critical = RaiseFlood(FloodBody("nic-vif1", "vif1", "TCP", "CRITICAL", 0));
  EXPECT_EQ(Brief(critical), (std::vector<Sent>{{21, kLsp, false}, {23, kLsp, true}}));
  ASSERT_EQ(critical.size(), 2u);
  EXPECT_EQ(critical[1].context, context);
  ASSERT_TRUE(critical[1].tenant.has_value());
  EXPECT_EQ(critical[1].tenant->org, "org1");
  // A clear of a severity not held sends nothing; the held one is cleared.
  EXPECT_TRUE(ClearFlood(FloodBody("nic-vif1", "vif1", "TCP", "WARNING", 1)).empty());
  EXPECT_EQ(Brief(ClearFlood(FloodBody("nic-vif1", "vif1", "TCP", "CRITICAL", 1))),
            (std::vector<Sent>{{23, kLsp, false}}));
  EXPECT_TRUE(Flood().FloodMap(23).empty());
  // A second warning raise for a vif whose port changed deletes the first entity.
  RaiseFlood(FloodBody("nic-vif1", "vif1", "UDP", "WARNING", 0));
  Filters({{"vif1", kLsp2}});
  EXPECT_EQ(Brief(RaiseFlood(FloodBody("nic-vif1", "vif1", "UDP", "x", 0))),
            (std::vector<Sent>{{21, kLsp2, true}}));
  EXPECT_EQ(Source().EventSourceApi().RaisedAlarms().count({21, U(kLsp)}), 0u);
  EXPECT_EQ(Flood().FloodMap(21), (std::map<std::string, boost::uuids::uuid>{{"vif1", U(kLsp2)}}));
  Flood().DeleteFloodEntities("vif1");
  EXPECT_TRUE(Flood().FloodMap(21).empty());
  EXPECT_TRUE(Source().EventSourceApi().RaisedAlarms().empty());
}

TEST_F(DfwAlarmReporterTest, ARaiseWhileDisabledIsRaisedWhenTheTypeIsEnabled) {
  Filters({{"vif1", kLsp}});
  Configure({Change(23, true)});
  EXPECT_EQ(Brief(RaiseFlood(FloodBody("nic-vif1", "vif1", "TCP", "CRITICAL", 0))),
            (std::vector<Sent>{{21, kLsp, false}}));
  EXPECT_EQ(Flood().FloodMap(23).size(), 1u);
  const size_t mark = Mark();
  Configure({Change(23, false)});
  const auto again = Since(mark);
  EXPECT_EQ(Brief(again), (std::vector<Sent>{{23, kLsp, true}}));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].context,
            "{\"entity_id\": \"nic-vif1\", \"transport_node_name\": \"node-7\", \"protocol_name\": \"UDP\"}");
  // Enabling a type that was never disabled raises what is held, too.
  EXPECT_EQ(Brief([&] {
              const size_t m = Mark();
              Configure({Change(23, false)});
              return Since(m);
            }()),
            (std::vector<Sent>{{23, kLsp, true}}));
}

TEST_F(DfwAlarmReporterTest, FloodForAVifOutsideTheListChangesNothing) {
  Filters({{"vif1", kLsp}});
  EXPECT_TRUE(RaiseFlood(FloodBody("n", "vif9", "TCP", "CRITICAL", 0)).empty());
  EXPECT_TRUE(logs_.Contains("dfw: ReportFloodLimitEvent: Failed to report dfw flood limit alarm due to invalid vifid vif9.\n"));
  EXPECT_TRUE(RaiseFlood(FloodBody("n", "", "TCP", "CRITICAL", 0)).empty());
  EXPECT_TRUE(logs_.Contains("dfw: ReportFloodLimitEvent VifId string is empty"));
  EXPECT_TRUE(Flood().FloodMap(23).empty());
}

// ---- travant failure ----

TEST_F(DfwAlarmReporterTest, TravantRaiseAndItsClears) {
  auto raise = RaiseTravant(TravantBody("nic-vif1", kLsp));
  EXPECT_EQ(Brief(raise), (std::vector<Sent>{{7, kLsp, true}}));
  ASSERT_EQ(raise.size(), 1u);
  EXPECT_EQ(raise[0].context, "{\"entity_id\": \"" + kLsp + "\", \"transport_node_name\": \"node-7\"}");
  // By name: a clear of a name never raised does nothing; the raised one is cleared with an
  // empty context, also while the type is disabled.
  size_t mark = Mark();
  Travant().ClearTravantAlarm("nic-other");
  EXPECT_TRUE(Since(mark).empty());
  Configure({Change(7, true)});
  mark = Mark();
  Travant().ClearTravantAlarm("nic-vif1");
  auto clear = Since(mark);
  EXPECT_EQ(Brief(clear), (std::vector<Sent>{{7, kLsp, false}}));
  ASSERT_EQ(clear.size(), 1u);
  EXPECT_EQ(clear[0].context, "");
  EXPECT_TRUE(RaiseTravant(TravantBody("nic-vif1", kLsp)).empty());
  EXPECT_TRUE(logs_.Contains("dfw: DfwRaiseTravantAlarm: Dfw travant failure alarm is diabled, skip reporting.\n"));
  // By switch port: an alarm raised under another name of the same port.
  Configure({Change(7, false)});
  RaiseTravant(TravantBody("nic-old", kLsp2));
  mark = Mark();
  Travant().ClearTravantAlarm("nic-new");
  Travant().DfwClearTravantAlarmByLSP(kLsp2);
  EXPECT_EQ(Brief(Since(mark)), (std::vector<Sent>{{7, kLsp2, false}}));
  EXPECT_FALSE(Travant().TravantEntity("nic-old").has_value());
  Travant().DfwClearTravantAlarmByLSP("x");
  EXPECT_TRUE(logs_.Contains("due to invalid LspId x.\n"));
  EXPECT_TRUE(RaiseTravant(TravantBody("nic-1", "not-a-uuid")).empty());
  EXPECT_FALSE(Travant().TravantEntity("nic-1").has_value());
}

TEST_F(DfwAlarmReporterTest, ContextsHoldAnyFilterName) {
  const std::string name = "a\"b\\c\", \"x\": \"y";
  Filters({{"vif1", kLsp}});
  hostName_ = "h\"1";
  Reset();
  Filters({{"vif1", kLsp}});
  const auto flood = RaiseFlood(FloodBody(name, "vif1", "T\\", "WARNING", 0));
  ASSERT_EQ(flood.size(), 1u);
  EXPECT_EQ(Members(flood[0].context), (std::vector<std::pair<std::string, std::string>>{
                                           {"entity_id", name}, {"transport_node_name", "h\"1"}, {"protocol_name", "T\\"}}));
  const auto travant = RaiseTravant(TravantBody(name, kLsp));
  ASSERT_EQ(travant.size(), 1u);
  EXPECT_EQ(Members(travant[0].context),
            (std::vector<std::pair<std::string, std::string>>{{"entity_id", kLsp}, {"transport_node_name", "h\"1"}}));
  EXPECT_TRUE(Travant().TravantEntity(name).has_value());
}

TEST_F(DfwAlarmReporterTest, BodiesCutShortAreDropped) {
  Filters({{"vif1", kLsp}});
  const Bytes flood = FloodBody("nic-vif1", "vif1", "TCP", "CRITICAL", 0);
  for (size_t n : {size_t{0}, size_t{133}, size_t{296}, flood.size() - 1}) {
    EXPECT_TRUE(RaiseFlood(Bytes(flood.begin(), flood.begin() + n)).empty()) << n;
    EXPECT_TRUE(ClearFlood(Bytes(flood.begin(), flood.begin() + n)).empty()) << n;
  }
  // Fields filled to their last byte are cut at their width, never read past it.
  Bytes full(kDfwFloodBodySize, 'A');
  PutText(full, 232, std::string("vif1") + std::string(44, '\0'));
  PutText(full, 296, std::string(4, '\0'));
  DfwFloodLimitBody parsed;
  ExactBlock block(full);
  ASSERT_TRUE(ParseDfwFloodBody(block.data(), block.size(), parsed));
  EXPECT_EQ(parsed.filterName, std::string(100, 'A'));
  EXPECT_EQ(parsed.protocolName, "AAAAAA");
  EXPECT_EQ(parsed.severity, std::string(10, 'A'));
  const Bytes travant = TravantBody("nic-vif1", kLsp);
  for (size_t n : {size_t{0}, size_t{132}, size_t{280}, travant.size() - 1}) {
    EXPECT_TRUE(RaiseTravant(Bytes(travant.begin(), travant.begin() + n)).empty())
        << n;
  }
  // A filter name whose NUL is not before the switch port's field.
  Bytes longName = travant;
  std::memset(longName.data() + 132, 'n', 148);
  EXPECT_TRUE(RaiseTravant(longName).empty());
  EXPECT_TRUE(logs_.Contains("dfw: DfwRaiseTravantAlarm: travant failure message of"));
  EXPECT_TRUE(Flood().FloodMap(23).empty());
}

// ---- configuration batches ----

TEST_F(DfwAlarmReporterTest, ConfigurationBatchesGoToTheWorkGroup) {
  const EventTypeCfgSampleChg one[] = {Change(7, true)};
  EXPECT_EQ(R().CfgCb(one, 1), -1);  // no work group
  EXPECT_TRUE(logs_.Contains("dfw: CfgCb: Config WorkGroup not initialized\n"));
  xal::metrics::MetricRegistry registry;
  {
    WorkGroup queued(registry, 1);
    Reset(&queued, true);
    EXPECT_EQ(R().CfgCb(nullptr, 1), 0);
    EXPECT_EQ(R().CfgCb(one, 0), 0);
    EXPECT_EQ(R().CfgCb(one, 1), 0);
    EXPECT_EQ(R().CfgCb(one, 1), -1);  // queue full
    EXPECT_TRUE(logs_.Contains("dfw: CfgCb: Failed to schedule config callback work item - queue full\n"));
    EXPECT_TRUE(Source().Settings().disabled.empty());  // not run here
  }
  WorkGroup group(registry, -1);
  group.Start(1);
  Reset(&group, true);
  EXPECT_EQ(R().CfgCb(one, 1), 0);
  EXPECT_TRUE(xal::cairndb::testing::CairnDbTestServer::WaitFor([&] { return Source().Settings().disabled.count(7) != 0; }));
  group.Stop();
  Reset();
}

TEST_F(DfwAlarmReporterTest, AccessorsHandOutCopies) {
  Filters({{"vif1", kLsp}});
  Rules().DfwSetRuleAlarmCounts(3300, "vif1");
  Poll();
  auto counts = Rules().GetDfwVnicRuleCntMap();
  counts["vif1"] = 1;
  EXPECT_EQ(Rules().GetDfwVnicRuleCntMap().at("vif1"), 3300u);
  auto states = Rules().GetDfwVnicAlarmStateMap();
  ASSERT_EQ(states.count("vif1"), 1u);
  EXPECT_TRUE(states["vif1"].app_state);
  EXPECT_FALSE(states["vif1"].exc_state);
  EXPECT_EQ(states["vif1"].exc_time.tv_sec, 1000);
  EXPECT_EQ(states["vif1"].exc_time.tv_usec, 5);
  EXPECT_TRUE(logs_.Contains("dfw: DfwAlarmReporter::GetDfwVnicAlarmStateMap: vifId vif1 app_state=true exc_state=false\n"));
}

}  // namespace
}  // namespace Havlo::test
