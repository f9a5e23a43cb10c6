// The CNI adapter over its local socket with a stand-in command runner that records the
// '#'-separated command texts: version refusal, refused fields, the exact commands of an ADD and
// of a delete (also on a Bmc node, where the answer waits for the flow check), names derived
// from the container id and key, and the argument vectors the host runner makes of a text; the
// host runner itself with stand-in programs, whose failures fail the request.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "lattix/CacheCIFConfigTable.h"
#include "lattix/CniMessage.h"
#include "lattix/LattixGlobalLock.h"
#include "lattix/UdsChannel.h"
#include "runtime/Paths.h"
#include <sys/stat.h>
#include "tests/support/app/TempRoot.h"
#include "tests/support/lattix/CifUpdates.h"
#include "tests/support/lattix/LocalClient.h"
#include "tests/support/lattix/TestPeers.h"
#include "tests/support/runtime/LogCapture.h"

namespace xal::Lattix {
namespace {

using namespace test;

const std::string kId = "0123456789abcdef0123";
const std::string kAddCommands =
    "ln -s /proc/42/ns/net /var/run/netns/0123456789abcdef0123#"
    "ip link add 0123456789abcde type veth peer name 0123456789abc_c#"
    "ip link set 0123456789abc_c netns 0123456789abcdef0123#"
    "ip netns exec 0123456789abcdef0123 ip link set dev 0123456789abc_c name eth0#"
    "ip netns exec 0123456789abcdef0123 ip link set eth0 up#"
    "ip netns exec 0123456789abcdef0123 ip link set dev eth0 mtu 1442#"
    "ip netns exec 0123456789abcdef0123 ip addr add 10.1.2.10/24 dev eth0#"
    "ip netns exec 0123456789abcdef0123 ip link set dev eth0 address 02:00:00:00:00:0a#"
    "ip netns exec 0123456789abcdef0123 ip route add default via 10.1.2.1#";
const std::string kChroot = "ip netns exec xal chroot /var/bkst/data/xal-agent/rootfs/xenial-chroot/ ";
const std::string kPortIds =
    " -- set interface 0123456789abcde 'external_ids:attached-mac=02:00:00:00:00:0a'"
    " -- set interface 0123456789abcde 'external_ids:ip-address=10.1.2.10'"
    " -- set interface 0123456789abcde 'external_ids:iface-id=cif-1'"
    " -- set interface 0123456789abcde 'external_ids:container-id=0123456789abcdef0123'#"
    "ip netns exec 0123456789abcdef0123 arping -U -I eth0 -c 1 10.1.2.10";

std::string Json(const std::string& op, const std::string& id = kId, const std::string& path = "/proc/42/ns/net",
                 const std::string& dev = "eth0", const std::string& key = "ns.pod-1",
                 const std::string& version = "2.0.0") {
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "version", version.c_str());
  cJSON_AddStringToObject(root, "op", op.c_str());
  cJSON* config = cJSON_AddObjectToObject(root, "config");
  cJSON_AddStringToObject(config, "container_id", id.c_str());
  cJSON_AddStringToObject(config, "netns_path", path.c_str());
  cJSON_AddStringToObject(config, "dev", dev.c_str());
  cJSON_AddStringToObject(config, "container_key", key.c_str());
  char* text = cJSON_PrintUnformatted(root);
  std::string out = text;
  cJSON_free(text);
  cJSON_Delete(root);
  return out;
}

// The members of a JSON answer.
std::map<std::string, std::string> Members(const std::optional<std::string>& text) {
  std::map<std::string, std::string> out;
  EXPECT_TRUE(text.has_value());
  if (!text) return out;
  cJSON* root = cJSON_Parse(text->c_str());
  for (cJSON* item = root != nullptr ? root->child : nullptr; item != nullptr; item = item->next)
    out[item->string] = cJSON_IsString(item) ? item->valuestring : "(not a string)";
  cJSON_Delete(root);
  return out;
}

class CniTest : public ::testing::Test {
 protected:
  // hostRunner: the channel runs the commands with RunHostCommands instead of recording them.
  void Start(bool bmc, bool hostRunner = false) {
    cache_ = new CacheCIFConfigTable();
    cache_->SetBridgeName("xal-br0");
    owner_ = new Channel();
    owner_->commandRunner = [this](const std::string& text, std::string& output) {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(text);
      output = "done";
      return 0;
    };
    if (hostRunner) owner_->commandRunner = RunHostCommands;
    owner_->flowChecker = [this](bool& ready) { ready = flowsReady_.load(); };
    channel_ = new UdsChannel(cache_, nullptr, kClientTypeCni, bmc ? kNodeTypeBmc : kNodeTypeHypervisor);
    adapter_ = static_cast<CNIMessage*>(channel_->Adapter());
    MessageAdapterTestPeer(*adapter_).SetClock([this] { return now_.load(); });
    LattixLock lock(LattixGlobalLock());
    channel_->Start(cache_, owner_.get(), 0);
  }
  void TearDown() override {
    if (channel_) channel_->Stop();
  }
  std::string Path() const { return Havlo::RootedPath(UdsChannel::kCniSocketPath); }
  void Apply(std::list<CIFConfigUpdateMsg> items) { cache_->UpdateCache(items, false); }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  template <class Done>
  static bool Until(Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }
  size_t Pending() { return CniMessageTestPeer(*adapter_).PendingCount(); }

  Havlo::test::TempRoot root_;
  ScopedDebugLogs debug_;
  std::atomic<int64_t> now_{5000};
  std::atomic<bool> flowsReady_{false};
  boost::intrusive_ptr<CacheCIFConfigTable> cache_;
  boost::intrusive_ptr<Channel> owner_;
  boost::intrusive_ptr<UdsChannel> channel_;
  CNIMessage* adapter_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  ContainerOnSwitch c_;
};

TEST_F(CniTest, AnAddIsPlumbedOnceCompleteAndAnsweredAndADeleteRemovesIt) {
  Start(false);
  Apply(c_.Attachment());
  LocalClient client(Path());
  ASSERT_TRUE(client.SendFrame(Json("ADD")));
  ASSERT_TRUE(Until([&] { return Pending() == 1; }));
  Apply(c_.Address());
  Apply(c_.Gateway());
  adapter_->CheckTimeouts();
  const auto answer = Members(client.ReadFrame());
  EXPECT_EQ(answer, (std::map<std::string, std::string>{{"return_code", "200"},
                                                        {"return_status", "OK"},
                                                        {"ip_address", "10.1.2.10/24"},
                                                        {"gateway_ip", "10.1.2.1"},
                                                        {"mac_address", "02:00:00:00:00:0a"},
                                                        {"vlan_id", "10"}}));
  EXPECT_TRUE(client.WaitClosed());
  LocalClient del(Path());
  ASSERT_TRUE(del.SendFrame(Json("DEL")));
  EXPECT_TRUE(del.WaitClosed());  // served at once, no answer text
  const auto commands = Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], kAddCommands + "ip link set 0123456789abcde netns xal#" +
                             "ip netns exec xal ip link set 0123456789abcde up#" + kChroot +
                             "ovs-vsctl add-port xal-br0 0123456789abcde" + kPortIds);
  EXPECT_EQ(commands[1], "rm -f /var/run/netns/0123456789abcdef0123#" + kChroot +
                             "ovs-vsctl del-port xal-br0 0123456789abcde");
}

TEST_F(CniTest, OnABmcNodeTheAnswerWaitsForTheFlowCheck) {
  Start(true);
  Apply(c_.All());
  LocalClient client(Path());
  ASSERT_TRUE(client.SendFrame(Json("ADD")));
  ASSERT_TRUE(Until([&] { return Commands().size() == 1; }));
  EXPECT_EQ(Commands()[0], "mkdir -p /var/run/netns #" + kAddCommands + "ip link set 0123456789abcde#" +
                               "ip link set 0123456789abcde up#" +
                               "ovs-vsctl add-port xal-br0 0123456789abcde name=pod-1_0123456789abcde" + kPortIds);
  Apply({VifState(c_.cif, true, "hs-1")});  // the CIF's VIF is connected
  adapter_->CheckFlows();                   // flows not ready yet: nothing is sent
  flowsReady_ = true;
  adapter_->CheckFlows();
  EXPECT_EQ(Members(client.ReadFrame())["return_code"], "200");
  LocalClient del(Path());
  ASSERT_TRUE(del.SendFrame(Json("DEL", kId, "/proc/42/ns/net", "eth0", "pod-1")));
  EXPECT_TRUE(del.WaitClosed());
  EXPECT_EQ(Commands().back(), "rm -f /var/run/netns/0123456789abcdef0123#ovs-vsctl del-port xal-br0 _0123456789abcde");
}

TEST_F(CniTest, AnUnsupportedVersionGets412AndNothingRuns) {
  Start(false);
  LocalClient client(Path());
  ASSERT_TRUE(client.SendFrame(Json("ADD", kId, "/proc/42/ns/net", "eth0", "ns.pod-1", "1.0.0")));
  EXPECT_EQ(Members(client.ReadFrame()), (std::map<std::string, std::string>{{"return_code", "412"},
                                                                             {"return_status", "Version Not Supported"},
                                                                             {"version", "2.0.0"}}));
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(Pending(), 0u);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(CniTest, ASecondAddForTheKeyOnAnotherConnectionIsClosedAndATimeoutClosesTheFirst) {
  Start(false);
  LocalClient first(Path());
  ASSERT_TRUE(first.SendFrame(Json("ADD")));
  ASSERT_TRUE(first.SendFrame(Json("ADD")));  // same connection: ignored
  ASSERT_TRUE(Until([&] { return Pending() == 1; }));
  LocalClient second(Path());
  ASSERT_TRUE(second.SendFrame(Json("ADD")));
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_EQ(Pending(), 1u);
  now_ += 301;
  adapter_->CheckTimeouts();
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_TRUE(Commands().empty());
}

// Requests handed to the adapter in heap blocks of exactly their size; every refusal comes
// before any command is built.
TEST_F(CniTest, RefusedRequests) {
  Start(false);
  Apply(c_.All());
  const std::string good = Json("ADD");
  std::vector<std::pair<std::string, std::string>> cases{
      {"not JSON", "ADD"},
      {"no version", R"({"op":"ADD","config":{}})"},
      {"version not a string", R"({"version":2,"op":"ADD","config":{}})"},
      {"no op", R"({"version":"2.0.0","config":{}})"},
      {"config not an object", R"({"version":"2.0.0","op":"ADD","config":"x"})"},
      {"no dev", R"({"version":"2.0.0","op":"ADD","config":{"container_id":"a","netns_path":"/p","container_key":"k"}})"},
      {"id with a space", Json("ADD", "abc def")},
      {"id with a quote", Json("ADD", "abc'def")},
      {"id with a semicolon", Json("ADD", "a;reboot")},
      {"id .", Json("ADD", ".")},
      {"id ..", Json("ADD", "..")},
      {"empty id", Json("ADD", "")},
      {"path with ..", Json("ADD", kId, "/proc/../etc")},
      {"path ending in ..", Json("ADD", kId, "/proc/..")},
      {"relative path", Json("ADD", kId, "proc/42/ns/net")},
      {"path with a space", Json("ADD", kId, "/proc/42 /x")},
      {"dev with a slash", Json("ADD", kId, "/proc/42/ns/net", "eth/0")},
      {"key with a quote", Json("ADD", kId, "/proc/42/ns/net", "eth0", "ns.pod\"1")},
  };
  for (size_t n = 0; n < good.size(); ++n) cases.push_back({"cut at " + std::to_string(n), good.substr(0, n)});
  uint64_t connId = 500;
  for (const auto& [name, bytes] : cases) {
    std::unique_ptr<char[]> block(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::memcpy(block.get(), bytes.data(), bytes.size());
    EXPECT_EQ(adapter_->OnMessage(++connId, block.get(), bytes.size()), -1) << name;
  }
  EXPECT_EQ(Pending(), 0u);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(CniTest, NamesFromTheContainerIdAndKey) {
  Start(false);
  CIFConfigEntry entry;
  struct Case {
    std::string id;
    std::string key;
    std::string tail;  // end of the delete command
  };
  for (const Case& c : {Case{kId, "ns.pod-1", " 0123456789abcde"}, Case{"short", "k", " short"}}) {
    CniRequest r{"DEL", "2.0.0", c.key, "/proc/1/ns/net", c.id, "eth0", 1, 0};
    const std::string text = adapter_->BuildCifCommand(r, entry);
    EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << c.id;
  }
  CniRequest add{"ADD", "2.0.0", "ns.pod-1", "/proc/1/ns/net", kId, "eth0", 1, 0};
  const std::string text = adapter_->BuildCifCommand(add, entry);
  EXPECT_NE(text.find("ip link add 0123456789abcde type veth peer name 0123456789abc_c#"), std::string::npos);
  // A bridge name or CIF id from the cache that is not a plain word builds no command.
  cache_->SetBridgeName("br;x");
  EXPECT_EQ(adapter_->BuildCifCommand(add, entry), "");
  cache_->SetBridgeName("xal-br0");
  entry.cifId = "cif' -- x";
  EXPECT_EQ(adapter_->BuildCifCommand(add, entry), "");
}

// Stand-ins for the host's programs under XAL_ROOT/bin (where relative programs are looked up):
// each records its words in XAL_ROOT/ran (the path written into it: programs run with an empty
// environment) and exits with 1 when a word is "mtu".
class HostRunner : public CniTest {
 protected:
  void SetUp() override {
    for (const char* program : {"ln", "ip"}) {
      const std::string path = root_.WriteFile(std::string("/bin/") + program,
                                               "#!/bin/sh\n"
                                               "echo \"$(basename \"$0\") $*\" >> '" + root_.Under("/ran") + "'\n"
                                               "for w in \"$@\"; do [ \"$w\" = mtu ] && exit 1; done\n"
                                               "exit 0\n");
      ::chmod(path.c_str(), 0755);
    }
  }
  std::string Ran() const { return Havlo::test::TempRoot::ReadFile(root_.Under("/ran")); }
};

TEST_F(HostRunner, AFailedCommandFailsTheRunAndEndsIt) {
  struct Case {
    std::string text;
    int result;
    std::string ran;
  };
  const Case cases[] = {
      {"ip link set a up#ln -s /p /q", 0, "ip link set a up\nln -s /p /q\n"},
      {"ip link set a up#ip link set dev a mtu 1442#ip addr add 10.0.0.1/24 dev a", 1,
       "ip link set a up\nip link set dev a mtu 1442\n"},
      {"ip link set a up#/nonexistent/program x#ln -s /p /q", -1, "ip link set a up\n"},
      {"/bin/sh -c 'exit 3'#ln -s /p /q", 3, ""},
      {"/bin/sh -c 'kill -9 $$'#ln -s /p /q", 9, ""},  // the raw wait status of a killed program
  };
  for (const Case& c : cases) {
    std::filesystem::remove(root_.Under("/ran"));
    std::string output;
    EXPECT_EQ(RunHostCommands(c.text, output), c.result) << c.text;
    EXPECT_EQ(Ran(), c.ran) << c.text;
  }
}

TEST_F(HostRunner, AnAddWhoseCommandFailsIsClosedWithoutAnswer) {
  Start(false, true);
  Apply(c_.All());
  LocalClient client(Path());
  ASSERT_TRUE(client.SendFrame(Json("ADD")));
  EXPECT_FALSE(client.ReadFrame().has_value());  // the connection closes with no answer
  EXPECT_TRUE(client.WaitClosed());
  const std::string ran = Ran();
  EXPECT_NE(ran.find("ip netns exec 0123456789abcdef0123 ip link set dev eth0 mtu 1442\n"), std::string::npos) << ran;
  EXPECT_EQ(ran.find("ip addr add"), std::string::npos) << ran;  // nothing after the failed command
  EXPECT_TRUE(Until([&] { return Pending() == 0; }));
}

TEST(CniCommandWords, ArgumentVectorsOfACommandText) {
  using Words = std::vector<std::vector<std::string>>;
  struct Case {
    std::string text;
    Words words;
  };
  for (const Case& c : {
           Case{"ip link set a up#ip netns exec b ls", {{"ip", "link", "set", "a", "up"}, {"ip", "netns", "exec", "b", "ls"}}},
           Case{"mkdir -p /var/run/netns #ln -s /p /q#", {{"mkdir", "-p", "/var/run/netns"}, {"ln", "-s", "/p", "/q"}}},
           Case{"ovs-vsctl add-port br h -- set interface h 'external_ids:iface-id=c 1'#",
                {{"ovs-vsctl", "add-port", "br", "h", "--", "set", "interface", "h", "external_ids:iface-id=c 1"}}},
           Case{"##  #", {}},
           Case{"a  b", {{"a", "b"}}},
       })
    EXPECT_EQ(CommandWords(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace xal::Lattix
