// The service's control socket through the real client, ovs-appctl: what each command answers on
// a node without channel and on a hypervisor node with a VIF, its link IP, its guest connection
// and the guest's validated version; that it serves its own commands and no others; the socket's
// owner-only creation under any umask and its stop, also when the socket file has gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include <set>
#include <thread>

#include "lattix/LattixService.h"
#include "platform/provider/AsioXalProvider.h"
#include "runtime/HostCommand.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/lattix/CifUpdates.h"
#include "tests/support/lattix/TestGuest.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/unixctl/SocketProbe.h"

namespace xal::Lattix {
namespace {

using namespace test;

constexpr uint32_t kPyxnic = 0x7F000101;  // 127.0.1.1
const std::string kVm1Port = "11111111-0000-0000-0000-000000000001";

// What the client wrote to standard output and standard error. A refused command leaves the first
// empty and explains itself in the second.
struct Answer {
  std::string out;
  std::string err;
};

// Runs a whole service on a provider loop in a second thread, while the test thread drives it
// through the client program and by direct calls.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port. The probe is closed when SetUp ends, which leaves
    // the number free for the guest that a test opens later.
    TestGuest probe("127.0.1.10", 0);
    ASSERT_TRUE(probe.Listening());
    port_ = probe.Port();
    // Written before Init so that the service starts with these values. The initial time is fifty
    // timer periods, 50 x 65535 = 3276750, which lets a test step past it by calling the check by
    // hand.
    root_.WriteFile("/etc/ostrad/xal/lattix.xml",
                    "<config><lattix><channel><serverPort>" + std::to_string(port_) +
                        "</serverPort><connection><connTimerFrequency>65535</connTimerFrequency>"
                        "<connInitialTime>3276750</connInitialTime><initialConnect><retryDelay><initial>20</initial><max>40</max>"
                        "</retryDelay></initialConnect></connection></channel></lattix></config>");
    ASSERT_EQ(service_.Init(&provider_), 0);
    // The loop needs its own thread because the test thread blocks while it waits for the client's
    // answer.
    loop_ = std::thread([this] { provider_.Run(1); });
  }
  void TearDown() override {
    // The loop is stopped and joined before the service, so no handler is running on it while the
    // service takes itself down.
    provider_.Stop();
    if (loop_.joinable()) loop_.join();
    service_.Stop();
  }
  Answer Run(std::vector<std::string> words) {
    words.insert(words.begin(), {"/usr/bin/ovs-appctl", "-t", LattixCliServer::SocketPath()});
    Answer a;
    // Success here means that the client could be run. Refused commands pass this check as well,
    // and their refusal is read from err.
    EXPECT_TRUE(Havlo::RunCommandArgv(words, &a.out, &a.err));
    return a;
  }
  // The answer's array, each object as key -> text (numbers in decimal).
  std::vector<std::map<std::string, std::string>> Objects(const std::vector<std::string>& words) {
    const Answer a = Run(words);
    std::vector<std::map<std::string, std::string>> out;
    // Text that cannot be parsed gives null. That fails the array check, the loop is skipped, and
    // the result is an empty list.
    cJSON* root = cJSON_Parse(a.out.c_str());
    EXPECT_TRUE(cJSON_IsArray(root)) << a.out << a.err;
    for (cJSON* o = root != nullptr ? root->child : nullptr; o != nullptr; o = o->next) {
      std::map<std::string, std::string> m;
      for (cJSON* i = o->child; i != nullptr; i = i->next)
        m[i->string] = cJSON_IsString(i) ? i->valuestring : std::to_string(static_cast<long long>(i->valuedouble));
      out.push_back(m);
    }
    cJSON_Delete(root);
    return out;
  }
  void Apply(std::list<CIFConfigUpdateMsg> items) { service_.UpdateCache(items, false); }

  // Declared ahead of the provider and the service, so the directory is there before them and is
  // removed after them.
  Havlo::test::TempRoot root_;
  uint16_t port_ = 0;
  xal::AsioXalProvider provider_{{}, {}, "test"};
  LattixServiceTestPeer Parts() { return LattixServiceTestPeer(service_); }
  LattixService service_{false};
  std::thread loop_;
};

// Tables answer with an empty array when there is nothing to show, while a lookup of one item
// answers with an error.
TEST_F(CliTest, WithoutChannelTheTablesAreEmptyAndVifLipIsRefused) {
  for (const char* command : {"cif/table", "vif-lip/table", "all-vif-lip/table", "lip/pool", "vif/connections",
                              "vif/table", "vif/connections-version"})
    EXPECT_EQ(Run({command}).out, "[]\n") << command;
  struct Case {
    std::vector<std::string> words;
    const char* error;
  };
  // A port id is checked for its form before it is looked up. The id with one digit too many is
  // called invalid, and the well-formed but unknown one is reported as missing.
  for (const Case& c : {Case{{"vif/lip", "vm-1"}, "Not supported command"},
                        Case{{"lsp/cif-config", "not-a-uuid"}, "invalid logical switch port ID"},
                        Case{{"lsp/cif-config", kVm1Port + "0"}, "invalid logical switch port ID"},
                        Case{{"lsp/cif-config", kVm1Port}, "Entry doesn't exist"},
                        Case{{"app-id/cif-config", "app-1"}, "Entry doesn't exist"},
                        Case{{"vif/connection", "vm-1"}, "Entry doesn't exist"}}) {
    const Answer a = Run(c.words);
    EXPECT_EQ(a.out, "") << c.words[0];
    EXPECT_NE(a.err.find(c.error), std::string::npos) << c.words[0] << ": " << a.err;
  }
  EXPECT_NE(Run({"cif/table", "extra"}).err.find("\"cif/table\" command takes at most 0 arguments"), std::string::npos);
}

// Follows one VM from its configuration to a healthy guest stream, and asks the socket after each
// step. The steps build on each other, so their order cannot be changed.
TEST_F(CliTest, OnAHypervisorNodeTheCommandsShowTheCacheLinkIpsConnectionsVersionsAndPools) {
  service_.SetNodeType(kNodeTypeHypervisor);
  Apply({VifState("lattixPyxnic-1", true, "hs-1", kVifStatePyxnic, kPyxnic, 0xFFFF0000)});
  // The three items match the three parts of the state shown below: the port attachment, the
  // Lattix enable and the connected VIF.
  Apply({Item(Id(kVm1Port), 1, true, VifAttachment(kAttachmentParent, "vm-1")), Item(Id(kVm1Port), 64, true, "1"),
         VifState("vm-1", true, "hs-1")});

  const auto cifs = Objects({"cif/table"});
  ASSERT_EQ(cifs.size(), 1u);
  EXPECT_EQ(cifs[0].at("Type"), "Parent VIF");
  EXPECT_EQ(cifs[0].at("LSPID"), kVm1Port);
  // A VIF port has no router port, and the missing id is printed as a UUID of zeros instead of
  // being left out.
  EXPECT_EQ(cifs[0].at("LRPID"), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(cifs[0].at("VIFID"), "vm-1");
  EXPECT_EQ(cifs[0].at("NsgStatus"), "NSG_NONE");
  EXPECT_EQ(Objects({"lsp/cif-config", kVm1Port}), cifs);

  const auto lips = Objects({"vif-lip/table"});
  ASSERT_EQ(lips.size(), 1u);
  EXPECT_EQ(lips[0], (std::map<std::string, std::string>{
                         {"VIFID", "vm-1"}, {"IP", "127.0.1.10"}, {"State", "LSP_ATTACHMENT/VIF_CONNECT/VIF_LATTIX_ENABLE"}}));
  // The lookup of one VIF gives the same address as the table but leaves State empty.
  EXPECT_EQ(Objects({"vif/lip", "vm-1"}),
            (std::vector<std::map<std::string, std::string>>{{{"VIFID", "vm-1"}, {"IP", "127.0.1.10"}, {"State", ""}}}));
  EXPECT_NE(Run({"vif/lip", "vm-9"}).err.find("Entry doesn't exist"), std::string::npos);
  EXPECT_EQ(Objects({"lip/pool"}), (std::vector<std::map<std::string, std::string>>{
                                       {{"HostSwitchID", "hs-1"}, {"IPStart", "127.0.1.10"}, {"IPEnd", "127.0.255.254"}}}));

  // The guest's connection before and after its initial time, then with its version checked.
  auto connections = Objects({"vif/connections"});
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].at("VIFID"), "vm-1");
  EXPECT_EQ(connections[0].at("HostSwitchID"), "hs-1");
  EXPECT_EQ(connections[0].at("Status"), "INITIALIZING");
  EXPECT_NE(connections[0].at("Connection").find("127.0.1.10:" + std::to_string(port_)), std::string::npos);
  // Each call counts as one timer period. Fifty make up the initial time, so the fifty-first is
  // past it, and the guest has still not checked its version.
  for (int tick = 0; tick < 51; ++tick) Parts().Rpc()->CheckCallHandles("vm-1");
  EXPECT_EQ(Objects({"vif/connection", "vm-1"})[0].at("Status"), "MISS_VERSION_HANDSHAKE");
  // The lookup of one connection leaves out the host switch, which the table of connections does
  // include.
  EXPECT_EQ(Objects({"vif/connection", "vm-1"})[0].count("HostSwitchID"), 0u);

  // The guest listens on the link IP given to vm-1 and on the configured port. The service is the
  // side that connects, so the guest accepts and then makes its calls over that connection.
  TestGuest guest("127.0.1.10", port_);
  ASSERT_TRUE(guest.Accept().ok());
  ostrad::xal::lcp::VersionResponseMsg reply;
  ASSERT_TRUE(guest.VersionCheck(TestGuest::Version(1, 1), &reply).ok());
  EXPECT_EQ(Objects({"vif/connection", "vm-1"})[0].at("Status"), "N/A");  // checked, no subscription yet
  const auto versions = Objects({"vif/connections-version"});
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].at("VIFID"), "vm-1");
  EXPECT_EQ(versions[0].at("ValidatedVersion"), "VERSION_1_1");
  // Subscribed: the open stream shows healthy. The Echo after it is answered once the server
  // has taken the subscription (one connection's calls are served in order).
  std::string key, echo;
  ASSERT_TRUE(guest.Session(&key).ok());
  ASSERT_NE(guest.Subscribe(key), 0u);
  ASSERT_TRUE(guest.Echo("ping", &echo).ok());
  EXPECT_EQ(Objects({"vif/connection", "vm-1"})[0].at("Status"), "HEALTHY");
  EXPECT_EQ(Objects({"vif/connections"})[0].at("Status"), "HEALTHY");
  const auto vifs = Objects({"vif/table"});
  // The pyxnic VIF is listed here as well, although it has no entry among the guest connections.
  ASSERT_EQ(vifs.size(), 2u);  // ordered by VIF id
  EXPECT_EQ(vifs[0].at("VIFID"), "lattixPyxnic-1");
  EXPECT_EQ(vifs[1].at("VIFID"), "vm-1");
}

// Compares the command table with what the socket really offers, in both directions: nothing
// missing and nothing extra.
TEST_F(CliTest, ListsAndAnswersItsOwnCommandsOnly) {
  std::set<std::string> own;
  for (const LattixCliCommand& c : LattixCommands::Commands()) own.insert(c.name);
  // Seven tables and four lookups. Names are gathered in a set, so two commands with the same name
  // would lower the count and fail here.
  EXPECT_EQ(own.size(), 11u);
  EXPECT_EQ(Havlo::test::CommandNames(Run({"list-commands"}).out), own);
  // The library's own commands (registered in its table in this process) are not served here.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"vlog/set"}, {"vlog/list"}, {"coverage/show"}, {"version"}}) {
    const Answer a = Run(words);
    EXPECT_EQ(a.out, "") << words[0];
    EXPECT_NE(a.err.find("\"" + words[0] + "\" is not a valid command"), std::string::npos) << words[0] << ": " << a.err;
  }
}

// One server without the service's objects (every command then answers from empty sources).
class CliSocket : public ::testing::Test {
 protected:
  std::string Socket() const { return LattixCliServer::SocketPath(); }
  // Runs Stop under a time limit, so that a stop that hangs shows up as a failure of this test.
  static void StopWithin(LattixCliServer& server, std::chrono::seconds guard) {
    Havlo::test::EndsWithin([&server] { server.Stop(); }, guard, "Stop");
  }

  Havlo::test::TempRoot root_;
  Havlo::test::LogCapture log_;
  boost::intrusive_ptr<LattixCliServer> server_ = new LattixCliServer(nullptr, nullptr, nullptr, nullptr, nullptr);
};

TEST_F(CliSocket, OwnerOnlyInDirectoriesOfItsOwnModeWhateverTheUmask) {
  {
    // With umask 0 the system takes no permission bits away, so the modes checked below are the
    // ones the server itself asked for.
    Havlo::test::ScopedUmask open(0);
    server_->Start();
  }
  for (const char* dir : {"/var", "/var/run", "/var/run/ostrad", "/var/run/ostrad/lattix"}) {
    struct stat st {};
    ASSERT_EQ(::stat(root_.Under(dir).c_str(), &st), 0) << dir;
    // The mask 07777 also keeps the set-id and sticky bits, so an extra bit there would fail the
    // comparison.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
  struct stat st {};
  ASSERT_EQ(::stat(Socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Trying the socket as another user needs root. Without root the mode check above has to do.
  if (::geteuid() == 0) {
    Havlo::test::MakeReachable(Socket());
    const Havlo::test::Probe probe = Havlo::test::ConnectAsUser(Socket());
    EXPECT_EQ(probe, Havlo::test::Probe::kRefused) << Havlo::test::ProbeText(probe);
  }
  std::string out, err;
  ASSERT_TRUE(Havlo::RunCommandArgv({"/usr/bin/ovs-appctl", "-t", Socket(), "cif/table"}, &out, &err));
  EXPECT_EQ(out, "[]\n") << err;
  StopWithin(*server_, std::chrono::seconds(20));
  EXPECT_FALSE(std::filesystem::exists(Socket()));
  EXPECT_TRUE(std::filesystem::is_empty(root_.Under("/var/run/ostrad/lattix")));
  // LX00403 is logged when Stop cannot reach its own socket to wake the loop, as the next test
  // provokes. Its absence shows that the wake-up went through.
  EXPECT_FALSE(log_.Contains("LX00403"));
  for (const char* text : {"Cli server is stopping", "Cli server terminated", "Cli server is stopped"})
    EXPECT_TRUE(log_.Contains(text)) << text;
}

TEST_F(CliSocket, AStopWhoseWakeUpFindsNoSocketStillEnds) {
  server_->Start();
  std::string out, err;
  // An answered command proves that the loop is serving before the socket file is taken away.
  ASSERT_TRUE(Havlo::RunCommandArgv({"/usr/bin/ovs-appctl", "-t", Socket(), "vif/table"}, &out, &err));
  ASSERT_EQ(out, "[]\n") << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the loop reach its poll
  // Removes just the file name. The server's socket stays open, but the client that Stop uses to
  // wake the loop can no longer find it, so the loop has to end some other way.
  ASSERT_EQ(::unlink(Socket().c_str()), 0);
  StopWithin(*server_, std::chrono::seconds(20));
  EXPECT_TRUE(log_.HasTag("errorCode:LX00403", "unixctl client create failed"));
  EXPECT_TRUE(log_.Contains("Cli server terminated"));
  EXPECT_TRUE(log_.Contains("Cli server is stopped"));
}

TEST_F(CliSocket, ASocketThatCannotBeMadeIsLoggedAndStopOnlyReleases) {
  // A plain file takes the place of the socket's directory, so creating the socket fails with "Not
  // a directory".
  root_.WriteFile("/var/run/ostrad/lattix", "a file where the directory goes");
  server_->Start();
  EXPECT_TRUE(log_.HasTag("errorCode:LX00404", "Cannot create Lattix unixctl server: Not a directory"));
  server_->Stop();
  // There is no running loop to end, so Stop returns without its usual records.
  EXPECT_FALSE(log_.Contains("Cli server is stopping"));
}

}  // namespace
}  // namespace xal::Lattix
