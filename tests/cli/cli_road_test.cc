// The control socket over the config app's road: a real database server, the database client,
// the dispatcher, the config cache, the config app and the datapath simulator's switch module.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/thread/recursive_mutex.hpp>
#include <filesystem>
#include <limits>

#include "cli/CliServerImpl.h"
#include "configapp/ConfigAppImpl.h"
#include "runtime/Uuid.h"
#include "openvswitch/shash.h"
#include "tests/cli/CliClient.h"
#include "runtime/Paths.h"
#include "tests/support/cairndb/CairnDbTestServer.h"
#include "tests/support/configapp/RoadFixture.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo::test {
namespace {

// Sends commands to a CLI server that sits on a running config app and compares the replies with
// what was put in at the far end. Most data enters as database commits, the VIF through the
// datapath simulator, and IPFIX profiles through the update service by way of Publish. Changes
// take time to arrive, so checks that depend on a fresh change poll the command until the reply
// fits. ConnectPort is the common first step of the tests that need a switch with a live port. The
// UUID texts below tie the messages to the expected rows.
const bool kSigpipeIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

namespace db = ostrad::xal::cairndb;
using xal::cairndb::testing::CairnDbTestServer;
using xal::cairndb::testing::Transaction;

// Used both to fill the messages and to search the replies, which print ids in this lower-case
// form.
const std::string kLsText = "11111111-1111-4111-8111-111111111111";
const std::string kLspText = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// The id is fixed, so putting Switch(false) after Switch(true) changes the same switch and does
// not add a second one.
db::LogSwitchConfigMsg Switch(bool up) {
  db::LogSwitchConfigMsg m;
  StringToUuidMsg(kLsText, *m.mutable_id());
  m.set_vni(5001);
  m.set_admin_state_up(up);
  return m;
}

// The port names its switch by kLsText, and its VIF id "vif-1" must match the name ConnectPort
// gives to the datapath. The extra config comes back in the havlo/lsp/extracfg reply.
db::LogSwitchPortConfigMsg Port(bool up) {
  db::LogSwitchPortConfigMsg m;
  StringToUuidMsg(kLspText, *m.mutable_id());
  StringToUuidMsg(kLsText, *m.mutable_switch_id());
  m.mutable_attachment()->mutable_vif()->set_vif_id("vif-1");
  m.set_admin_state_up(up);
  auto* extra = m.add_extra_configs();
  extra->set_key("com.ostrad.port.extraConfig.note");
  extra->set_value("blue");
  return m;
}

// The rows of a JSON array reply as (ObjectID, PropertyType) texts.
std::set<std::pair<std::string, std::string>> Rows(const std::string& reply) {
  std::set<std::pair<std::string, std::string>> out;
  struct json* value = json_from_string(reply.c_str());
  // Text that does not parse comes back from json_from_string as a JSON string with the error, not
  // as null. Such a reply gives an empty set, which lets a caller poll until real rows appear.
  if (value->type == JSON_ARRAY) {
    for (size_t i = 0; i < value->array.n; ++i) {
      const struct json* row = value->array.elems[i];
      const auto* id = static_cast<const struct json*>(shash_find_data(json_object(row), "ObjectID"));
      const auto* property = static_cast<const struct json*>(shash_find_data(json_object(row), "PropertyType"));
      // Copies both texts, as they belong to the tree destroyed below. Rows without one of the
      // members are skipped, and equal pairs collapse in the set, so a count is 0 or 1.
      if (id != nullptr && property != nullptr) out.emplace(json_string(id), json_string(property));
    }
  }
  json_destroy(value);
  return out;
}

// road_ is declared before server_, so the road is built first and outlives the server that uses
// its table, app and client.
class CliRoad : public ::testing::Test {
 protected:
  explicit CliRoad(const ConfigAppRoad::Options& options = {}) : road_(options) {
    // The road's simulator roots the system paths in a tree of its own.
    std::filesystem::create_directories(RootedPath("/var/run/ostrad/xal-havlo"));
    // The arguments go by position: the config app is seventh and the database client last.
    server_ = new CliServerImpl(road_.table.get(), nullptr, nullptr, nullptr, nullptr, nullptr, road_.app, nullptr,
                                nullptr, road_.client);
    server_->Start();
  }
  // Runs before any member is destroyed, so no command is served while the road is taken down.
  ~CliRoad() override { server_->Stop(); }
  AppctlResult Run(const std::vector<std::string>& words) { return Appctl(server_->SocketPath(), words); }

  // The switch and its port in the database, and the VIF connected in the datapath.
  void ConnectPort() {
    // The steps depend on each other: first the session with the datapath, then the switch and
    // port in one commit, then the VIF, and last the state that shows the port is no longer
    // blocked. A failed ASSERT leaves this helper but not the calling test.
    ASSERT_TRUE(road_.WaitForState("session")) << road_.State();
    ASSERT_TRUE(road_.db.Commit(Transaction().Put(Switch(true)).Put(Port(true))).ok());
    ASSERT_TRUE(road_.Configure("vif vif-1 " + kLspText + " hs-1 mac=02:00:00:00:00:01"));
    ASSERT_TRUE(road_.WaitForState("101: block \"false\"")) << road_.State();
  }

  LogCapture log_;
  ConfigAppRoad road_;
  boost::intrusive_ptr<CliServerImpl> server_;
};

TEST_F(CliRoad, CacheDumpsShowWhatTheDatabaseAndTheDatapathDelivered) {
  ConnectPort();
  // The local rows are the ones waited for; the dumps below are then read once, without polling.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] { return Rows(Run({"havlo/config/local"}).output).size() >= 2; }));
  struct Case {
    const char* command;
    std::string id;
    const char* property;
  };
  const Case cases[] = {
      {"havlo/config/remote", kLsText, "INVALID_PROPERTY"},
      {"havlo/config/remote", kLsText, "LS_ADMIN_STATE_UP"},
      {"havlo/config/remote", kLspText, "LSP_SWITCH_ID"},
      {"havlo/config/remote", kLspText, "LSP_ADMIN_STATE_UP"},
      {"havlo/config/lport", kLspText, "LSP_ATTACHMENT"},
      {"havlo/config/lswitch", kLsText, "LS_VNI"},
      {"havlo/config/local", "vif-1", "INVALID_PROPERTY"},
  };
  for (const auto& c : cases) {
    const AppctlResult r = Run({c.command});
    ASSERT_EQ(r.status, 0) << c.command;
    EXPECT_EQ(Rows(r.output).count({c.id, c.property}), 1u) << c.command << " " << c.id << " " << c.property << "\n"
                                                            << r.output;
  }
  // The switch dump must leave out the port's row, so the filter by kind is checked in both
  // directions.
  EXPECT_EQ(Rows(Run({"havlo/config/lswitch"}).output).count({kLspText, "INVALID_PROPERTY"}), 0u);

  const std::string table = Run({"havlo/lport/status"}).output;
  const auto row = table.find(kLspText);
  ASSERT_NE(row, std::string::npos) << table;
  // Cuts out the one line that starts at the port's id, so the offsets below count from the start
  // of the id.
  const std::string line = table.substr(row, table.find('\n', row) - row);
  // Columns have fixed widths: the 36 characters of the id are padded to 40, and the state fills
  // the next 8, here "up" and six spaces. The host switch therefore starts at 48.
  EXPECT_EQ(line.substr(40, 8), "up      ") << table;
  EXPECT_EQ(line.substr(48, 4), "hs-1") << table;
  EXPECT_EQ(line.substr(100, 36), kLsText) << table;

  const std::string ports = Run({"havlo/config/lsportlist"}).output;
  EXPECT_NE(ports.find(R"("LogicalSwitchPortID":")" + kLspText + "\""), std::string::npos) << ports;
  EXPECT_NE(ports.find(R"("HostSwitchID":"hs-1")"), std::string::npos) << ports;
  // The flag is a text, not a JSON boolean.
  EXPECT_NE(ports.find(R"("OutOfSync":")"), std::string::npos) << ports;

  // The predicate runs the command anew on each try. The one after the macro runs only on failure,
  // to show the reply as it then stands.
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] {
    return JsonEqual(Run({"havlo/lsp/extracfg"}).output,
                     R"([{"LSP":")" + kLspText + R"(","Key":"com.ostrad.port.extraConfig.note","Value":"blue"}])");
  })) << Run({"havlo/lsp/extracfg"}).output;
  EXPECT_EQ(Run({"havlo/ls/attachmentcfg"}).output, "[]\n");

  // The switch goes down: so does its port.
  ASSERT_TRUE(road_.db.Put(Switch(false)).ok());
  // Only the switch was rewritten; the port's own admin state is still up, so "down" has to come
  // from the switch. The four spaces are the padding from the 36-character id to column 40.
  ASSERT_TRUE(CairnDbTestServer::WaitFor([&] {
    const std::string t = Run({"havlo/lport/status"}).output;
    return t.find(kLspText + "    down") != std::string::npos;
  }));
}

// The extra configs of a switch (kept once a port of it is known) and the attachment of a
// child switch to it, each in the list of its kind.
TEST_F(CliRoad, SwitchExtraConfigsAndAttachments) {
  ConnectPort();
  // Has the same id as the switch ConnectPort stored, so this commit adds the extra config to a
  // switch whose port is already known.
  db::LogSwitchConfigMsg parent = Switch(true);
  auto* extra = parent.add_extra_configs();
  extra->set_key("com.ostrad.switch.extraConfig.note");
  extra->set_value("green");
  const std::string child = "22222222-2222-4222-8222-222222222222";
  db::LogSwitchConfigMsg attached;
  StringToUuidMsg(child, *attached.mutable_id());
  attached.set_vni(5002);
  attached.set_admin_state_up(true);
  auto* vlan = attached.mutable_attachment()->add_vlan_attachments();
  // The field is called child_switch_id, yet the reply prints its value as "Parent"; "LS" is the
  // id of the message that holds the attachment.
  StringToUuidMsg(kLsText, *vlan->mutable_child_switch_id());
  // Set as a number, but the reply carries it as the text "7".
  vlan->set_vlan_id(7);
  ASSERT_TRUE(road_.db.Commit(Transaction().Put(parent).Put(attached)).ok());
  const std::string extras = R"([{"LS":")" + kLsText + R"(","Key":"com.ostrad.switch.extraConfig.note","Value":"green"}])";
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return JsonEqual(Run({"havlo/ls/extracfg"}).output, extras); }))
      << Run({"havlo/ls/extracfg"}).output;
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] {
    return JsonEqual(Run({"havlo/ls/attachmentcfg"}).output,
                     R"([{"LS":")" + child + R"(","Parent":")" + kLsText + R"(","Vlan":"7"}])");
  })) << Run({"havlo/ls/attachmentcfg"}).output;
}

TEST_F(CliRoad, SimulatedOutOfSyncMakesTheConfigAppResyncWithTheDatapath) {
  ASSERT_TRUE(road_.WaitForState("session")) << road_.State();
  // Read before the command, as a value taken afterwards could already be that of the new session.
  const uint32_t session = ConfigAppImpl::vifSessionId.load();
  const AppctlResult r = Run({"havlo/set-simulate/out-of-sync", "config"});
  EXPECT_EQ(r.output, "Setting simulate out of sync for vertical config successfully\n");
  // The command's reply does not wait for the resync, so the log line and the new session id are
  // both polled for.
  EXPECT_TRUE(log_.WaitFor("ConfigApp: re-init control plane due to DP out of sync"));
  // A new session is opened with the datapath.
  EXPECT_TRUE(CairnDbTestServer::WaitFor([&] { return ConfigAppImpl::vifSessionId.load() > session; }));
}

// The IPFIX queries over a road whose config app has the database client's profile-update
// service: port profiles enter the service as the platform publishes them.
class CliIpfixRoad : public CliRoad {
 protected:
  // Asks the road for the client-backed database and for the profile service; Publish relies on
  // road_.upm being set.
  CliIpfixRoad() : CliRoad({.database = ConfigAppRoad::Database::kClient, .profiles = true}) {}
  // The entity id is the serialized UUID message, not its text. The profiles given stand for the
  // port's whole set: publishing again replaces them, and an empty list leaves the port with none.
  void Publish(const std::string& lsp, std::list<db::ProfileMsg> profiles) {
    xal::upm::ProfileUpdate u;
    u.entityType = xal::upm::kEntityLogicalSwitchPort;
    db::UuidMsg id;
    StringToUuidMsg(lsp, id);
    u.entityId = id.SerializeAsString();
    u.profiles = std::move(profiles);
    u.profileType = 1;
    road_.upm->Publish({u}, false);
  }
};

const std::string kProfileText = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
const std::string kCollectorText = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";

// The flow limit is 1 << 33 = 8589934592, which does not fit in 32 bits, so a narrowed value on
// the way to the reply would show. Locations are added as given, repeats included.
db::ProfileMsg IpfixProfile(std::vector<uint32_t> locations, double probability) {
  db::ProfileMsg p;
  StringToUuidMsg(kProfileText, *p.mutable_id());
  p.set_profile_type(1);
  auto* sw = p.mutable_ipfix_switch_profile();
  sw->set_active_timeout(60);
  sw->set_idle_timeout(15);
  sw->set_max_flows(1ull << 33);
  sw->set_observation_domain_id(7);
  sw->set_priority(3);
  sw->set_sampling_probability(probability);
  for (uint32_t l : locations) sw->add_sampling_locations(l);
  StringToUuidMsg(kCollectorText, *sw->mutable_collector_profile_id());
  return p;
}

TEST_F(CliIpfixRoad, ProfileOfOnePortInTheReplyForm) {
  struct Case {
    std::vector<uint32_t> locations;
    double probability;
    const char* location;
    long long printed;
  };
  // The probability is cut toward zero: 0.99 prints 0, 12.5 prints 12 and -2.7 prints -2. "Uplink"
  // appears only when both 1 and 2 are present; either one alone, or an empty list, reads "Vnic".
  // Order and repeats do not matter: {2, 1, 1} prints like {1, 2}.
  const Case cases[] = {
      {{1}, 0.99, "Vnic", 0}, {{2}, 1.5, "Vnic", 1}, {{1, 2}, 12.5, "Uplink,Vnic", 12},
      {{2, 1, 1}, 100.0, "Uplink,Vnic", 100}, {{}, 0.0, "Vnic", 0}, {{1}, -2.7, "Vnic", -2},
      // Beyond the integer range the nearest end; not a number prints 0.
      {{1}, 1e300, "Vnic", std::numeric_limits<long long>::max()},
      {{1}, std::numeric_limits<double>::infinity(), "Vnic", std::numeric_limits<long long>::max()},
      {{1}, -1e300, "Vnic", std::numeric_limits<long long>::min()},
      {{1}, std::numeric_limits<double>::quiet_NaN(), "Vnic", 0},
  };
  // Each round publishes to the same port, and the expected array has one element, so an earlier
  // profile that lingered would fail the comparison.
  for (const Case& c : cases) {
    Publish(kLspText, {IpfixProfile(c.locations, c.probability)});
    const std::string want = R"([{"ProfileUuid":")" + kProfileText +
                             R"(","ActiveFlowTimeout":60,"IdleTimeout":15,"MaxFlows":8589934592,)"
                             R"("ObservationDomainId":7,"Priority":3,"Probability":)" +
                             std::to_string(c.printed) + R"(,"CollectorUuid":")" + kCollectorText +
                             R"(","SampleLocation":")" + c.location + R"("}])";
    const AppctlResult r = Run({"havlo/ipfix-switch/profile/lport", kLspText});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(JsonEqual(r.output, want)) << r.output << "\nwant " << want;
  }
  // A port without profiles and a word that is not a UUID get the same answer, one row with "N/A"
  // and not an empty array.
  for (const std::string& other : {std::string("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"), std::string("x")})
    EXPECT_TRUE(JsonEqual(Run({"havlo/ipfix-switch/profile/lport", other}).output, R"([{"ProfileUuid":"N/A"}])"));
  // Withdraws the profile, after which the port reads like one that never had any.
  Publish(kLspText, {});
  EXPECT_TRUE(JsonEqual(Run({"havlo/ipfix-switch/profile/lport", kLspText}).output, R"([{"ProfileUuid":"N/A"}])"));
}

// A profile gives one row for each object it applies to, and CalculatedLSP names the port it was
// published for. That port need not be among the objects: here the apply-to port differs from
// kLspText.
TEST_F(CliIpfixRoad, ApplyToRowsOfEveryPortsProfile) {
  EXPECT_EQ(Run({"havlo/ipfix-switch/profile/all"}).output, "[]\n");
  const std::string ls1 = "11111111-0000-4000-8000-000000000001";
  const std::string ls2 = "11111111-0000-4000-8000-000000000002";
  const std::string port = "22222222-0000-4000-8000-000000000001";
  db::ProfileMsg p = IpfixProfile({1}, 1.0);
  auto* to = p.mutable_ipfix_switch_profile()->mutable_applied_to();
  StringToUuidMsg(ls1, *to->add_logical_switch_ids());
  StringToUuidMsg(ls2, *to->add_logical_switch_ids());
  StringToUuidMsg(port, *to->add_logical_port_ids());
  Publish(kLspText, {p});
  Publish("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", {IpfixProfile({1}, 1.0)});  // no apply-to set: no rows
  const std::string row = R"({"ProfileUuid":")" + kProfileText + R"(","ApplyTo":")";
  const std::string lsp = R"(","CalculatedLSP":")" + kLspText + R"("})";
  // Three rows from one profile: the two switches in the order they were added, then the port. The
  // second published port adds none.
  const std::string want = "[" + row + ls1 + lsp + "," + row + ls2 + lsp + "," + row + port + lsp + "]";
  const std::string got = Run({"havlo/ipfix-switch/profile/all"}).output;
  EXPECT_TRUE(JsonEqual(got, want)) << got << "\nwant " << want;
}

}  // namespace
}  // namespace Havlo::test
