// The simulator's devices and its VIFs: a module's devices served under XAL_ROOT while its
// channel is (many openers, requests in order, a malformed frame ending only its opener), the
// VIFs of the switch module told to the other modules (also to one added later, and gone with
// the switch module's channel), and the kernel modules' devices as the stand-ins reach them:
// the firewall's filters per VIF on a logical switch port with what is realised on them and
// the packet-filter tables, the service-insertion devices, the datapath statistics, the switch
// module's flow-cache device.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/flowcache/FlowCacheDevice.h"
#include "platform/hkf/HkfApi.h"
#include "platform/kdev/DeviceClient.h"
#include "platform/obsrvpyx/Obsrvpyx.h"
#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/PelqDevice.h"
#include "platform/pelqsi/SiKernel.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dpsim/MessageBytes.h"
#include "tests/support/dpsim/RawClient.h"
#include "tools/dpsim/Module.h"
#include "tools/dpsim/PelqModule.h"
#include "tools/dpsim/Simulator.h"

namespace xal::dpsim {
namespace {

using namespace std::chrono_literals;
using Havlo::test::RawClient;

// A module with two devices that answer each request with the command plus the device's index
// and the payload as sent.
class EchoDevices : public Module {
 public:
  // The position in this list is the index that OnDeviceRequest receives, so test-a is device 0
  // and test-b is device 1.
  std::vector<std::string> Devices() const override { return {"/dev/test-a", "/kdfs/devices/char/test-b"}; }
  kdev::Reply OnDeviceRequest(size_t device, const kdev::Request& r) override {
    // Adding the index shows which device answered: command 20 gives 20 from the first and 21 from
    // the second.
    return kdev::Reply{static_cast<int32_t>(r.command + device), 0, r.payload};
  }
};

// What the VIF-hearing module heard, "+vif" or "-vif"; read once the simulator's call returned.
std::vector<std::string> heard;

// The registry's factory creates this module and hands it over, so a test holds no pointer to it.
// What it hears goes into the namespace-level vector instead, as one string per event in order of
// arrival.
class VifEars : public Module {
 public:
  void OnVif(const VifEvent& e) override { heard.push_back((e.connected ? "+" : "-") + e.vifId + "@" + e.portId); }
};

class DevicesTest : public ::testing::Test {
 protected:
  // The registry is reached through static calls and is not part of the fixture, so the two test
  // modules are registered once for the suite. The names given here are what Serve takes as its
  // module argument.
  static void SetUpTestSuite() {
    ModuleRegistry::Register("echo-devices", [](const std::string&, std::string*) -> std::unique_ptr<Module> {
      return std::make_unique<EchoDevices>();
    });
    ModuleRegistry::Register("vif-ears", [](const std::string&, std::string*) -> std::unique_ptr<Module> {
      return std::make_unique<VifEars>();
    });
  }
  void SetUp() override {
    // The vector outlives each test, so events left by an earlier one would spoil the exact
    // comparisons.
    heard.clear();
    // Set before Start, so that records made while starting are caught too.
    sim.SetRecordCallback([this](const Record& r, const std::string& text) {
      xal::LockGuard lock(mu);
      // Records that carry bytes are left out; what stays are plain notes, kept as "channel: text"
      // for Noted to search.
      if (r.bytes.empty()) events.push_back(r.channel + ": " + text);
    });
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
  }
  // The channel's name and the module's name are separate: "config" is served by "qvs". A failed
  // ASSERT here leaves only this helper, and the test body goes on after it.
  void Serve(const std::string& name, const std::string& module, const std::string& options = "") {
    std::string error;
    ASSERT_TRUE(sim.AddChannel({name, module, options}, &error)) << error;
  }
  // A refused line counts as a failure here, so tests that expect a refusal call
  // sim.ConfigureModule themselves.
  void Set(const std::string& channel, const std::string& line) {
    std::string error;
    ASSERT_TRUE(sim.ConfigureModule(channel, line, &error)) << error;
  }
  // The module's state text, written by its "state" setting.
  std::string State(const std::string& channel) {
    // Each channel has its own file, and each call makes the module write it again, so the result
    // is the state at this moment. The file is read as soon as Set returns, which requires the
    // module to have finished writing by then.
    const std::string path = root.Under("/state-" + channel);
    Set(channel, "state " + path);
    return Havlo::test::TempRoot::ReadFile(path);
  }
  // Looks once and does not wait, so the caller must first have seen something that comes after
  // the note.
  bool Noted(const std::string& text) {
    xal::LockGuard lock(mu);
    for (const std::string& e : events)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  // Members are destroyed in reverse order: the simulator goes first, while the mutex and the
  // events its callback uses still exist, and the directory it serves under goes last. Keep sim at
  // the end.
  Havlo::test::TempRoot root;
  xal::Mutex mu;
  std::vector<std::string> events XAL_GUARDED_BY(mu);
  Simulator sim;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// call the caller gets whatever the reply holds, and its own checks then run on that.
kdev::Reply Call(int fd, uint32_t command, const kdev::Bytes& payload) {
  kdev::Reply reply;
  int error = 0;
  EXPECT_TRUE(kdev::CallDevice(fd, command, payload, &reply, &error)) << error;
  return reply;
}

TEST_F(DevicesTest, ModulesServeTheirDevicesWhileTheirChannelIs) {
  Serve("devices", "echo-devices");
  const std::string a = root.Under("/dev/test-a"), b = root.Under("/kdfs/devices/char/test-b");
  // Two openers share the first device and a third has the second, so that dropping one can be
  // told apart from losing the device.
  const int one = kdev::OpenDevice(a), two = kdev::OpenDevice(a), other = kdev::OpenDevice(b);
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(Call(one, 20, {1, 2}).payload, kdev::Bytes({1, 2}));
  EXPECT_EQ(Call(two, 21, {}).result, 21);
  EXPECT_EQ(Call(other, 20, {}).result, 21) << "the second device answers as itself";
  // Two requests in one write are answered in order.
  const kdev::Bytes first = kdev::EncodeRequest(5, {}), second = kdev::EncodeRequest(6, {});
  kdev::Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_EQ(::send(one, both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
  // Both requests have empty payloads and the module echoes them, so each reply is a bare header
  // and two headers are all there is to read.
  kdev::Bytes replies(2 * kdev::kFrameHeader);
  size_t got = 0;
  // One recv may return only part of the two replies, so reading goes on until both are complete;
  // a closed or failed socket ends the test instead of looping.
  while (got < replies.size()) {
    const ssize_t n = ::recv(one, replies.data() + got, replies.size() - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(kdev::ParseReply(replies.data(), kdev::kFrameHeader)->result, 5);
  EXPECT_EQ(kdev::ParseReply(replies.data() + kdev::kFrameHeader, kdev::kFrameHeader)->result, 6);
  // A frame no request may have ends that opener alone.
  const kdev::Bytes bad{5, 0, 0, 0};
  ASSERT_EQ(::send(two, bad.data(), bad.size(), MSG_NOSIGNAL), 4);
  uint8_t byte;
  // A result of 0 means the other end has closed the connection. Waiting for it also gives the
  // note checked next its time, provided the note is recorded before the close.
  EXPECT_EQ(::recv(two, &byte, 1, 0), 0);
  EXPECT_TRUE(Noted("device " + a + ": malformed request, opener dropped"));
  // This opener uses the same device as the dropped one, so its answer shows that the device
  // itself goes on serving.
  EXPECT_EQ(Call(one, 7, {}).result, 7);
  for (int fd : {one, two, other}) ::close(fd);

  sim.RemoveChannel("devices");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_EQ(kdev::OpenDevice(a), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(DevicesTest, TheSwitchModulesVifsReachTheOtherModules) {
  // The options carry a first setting line, so vif-a is connected before the listening module
  // exists.
  Serve("config", "qvs", "vif vif-a lsp-a hs-1");
  Serve("ears", "vif-ears");
  EXPECT_EQ(heard, std::vector<std::string>{"+vif-a@lsp-a"}) << "a module added later hears of the VIFs there";
  Set("config", "vif vif-b lsp-b hs-1");
  Set("config", "disconnect vif-a");
  EXPECT_EQ(heard, (std::vector<std::string>{"+vif-a@lsp-a", "+vif-b@lsp-b", "-vif-a@lsp-a"}));
  // Only vif-b is still connected here, so its removal must be the last event heard.
  sim.RemoveChannel("config");
  EXPECT_EQ(heard.back(), "-vif-b@lsp-b") << "the switch module's VIFs go with its channel";
  heard.clear();
  // The reverse of the start of this test: the listener is already there and the switch module
  // comes second with a VIF in its options.
  Serve("config", "qvs", "vif vif-c lsp-c hs-1");
  EXPECT_EQ(heard, std::vector<std::string>{"+vif-c@lsp-c"}) << "heard when the switch module comes";
}

const std::string kVif = "5e1f0001-0000-4000-8000-000000000001";
const std::string kLsp = "00000000-0000-4000-8000-00000000b001";

TEST_F(DevicesTest, TheFirewallModuleKeepsAFilterPerVifAndServesItsDevices) {
  Serve("xal_pelq_pyxlink", "pelq");
  Serve("config", "qvs", "vif " + kVif + " " + kLsp + " hs-1");
  const std::string filter = "sfw-" + kVif;
  EXPECT_NE(State("xal_pelq_pyxlink").find("filter " + filter + " agent ostrad-sfw vif " + kVif + " lsp " + kLsp),
            std::string::npos)
      << State("xal_pelq_pyxlink");

  // The library reads the filter list and configures the filter through the device's socket.
  const std::string device = root.Under(PelqFirewall::kFwDevicePath);
  // The options alternate name and value; this pair points the library at the socket under the
  // temporary root.
  const char* options[] = {"FWIODeviceName", device.c_str()};
  FWHandle_t handle = 0;
  ASSERT_EQ(FW_Initialize(0x10000, nullptr, 1, 2, options, &handle), FW_STATUS_OK);
  FwFilterQueryPayload q{};
  // The header carries the payload's address as an integer, so q must stay alive and in place
  // during the call. The first query asks only for the count, with no buffer set.
  FwIoctlRequestHeader header{kFwIoctlFilterCount, 0, sizeof q, reinterpret_cast<uintptr_t>(&q)};
  ASSERT_EQ(FW_Ioctl(kFwIoctlFilterCount, &header), 0);
  ASSERT_EQ(q.count, 1u);
  FwFilterInfo record{};
  // One record is enough room because the count was just asserted to be 1. The same payload is
  // used again, now with a buffer, and the header is rebuilt for the new command.
  q.bufferLength = sizeof record;
  q.buffer = reinterpret_cast<uintptr_t>(&record);
  header = {kFwIoctlReadFilters, 0, sizeof q, reinterpret_cast<uintptr_t>(&q)};
  ASSERT_EQ(FW_Ioctl(kFwIoctlReadFilters, &header), 0);
  EXPECT_STREQ(record.filterName, filter.c_str());
  EXPECT_STREQ(record.vifId, kVif.c_str());
  EXPECT_STREQ(record.lspId, kLsp.c_str());
  EXPECT_NE(uint32_t{record.vifRef}, 0u);  // a packed field, read by value
  char vnic[128];
  EXPECT_EQ(gcxstr2vnicstr(record.vmUuid, record.vnicIndex, vnic, sizeof vnic), 1) << record.vmUuid;

  PelqFirewall::CPelqFWRuleBuilder b;
  b.setId(7);
  b.setDirection(1);
  b.setAction(3, "");
  // The rules go into the command and the command into the list as raw pointers. The test frees
  // only the list, through FW_FreeConfigFile, and only after the evaluation has used it.
  auto* rules = new PelqFirewall::CPelqFWRuleList(false);
  rules->addRule(b.buildRule());
  auto* list = new PelqFirewall::CPelqFWCmdList();
  list->addCmd(new PelqFirewall::CPelqFWCmdCreateRuleSet(nullptr, PelqFirewall::MakeRuleSetID("mainrs"),
                                                         PelqFirewall::MakeRuleSetID(""), rules));
  // A port is named by filter and agent together, which the state text shows as "filter/agent".
  const qvs_port_ port = PelqFirewall::PortOf({filter, "ostrad-sfw"});
  ASSERT_EQ(FW_EvaluateConfigFile(handle, list, &port, 0), FW_STATUS_OK);
  FW_FreeConfigFile(list);
  std::vector<uint8_t> include{6, 12, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  HkfTableRequest set{};
  // Copies the ten characters without the ending zero; the rest of the request was zeroed when it
  // was initialised.
  std::memcpy(set.agent, "ostrad-sfw", 10);
  set.table = reinterpret_cast<uintptr_t>(include.data());
  set.size = static_cast<uint32_t>(include.size());
  ASSERT_EQ(HKF_Ioctl(kHkfSetIncludeTable, &set), 0);
  std::string state = State("xal_pelq_pyxlink");
  EXPECT_NE(state.find("port " + filter + "/ostrad-sfw:\n  ruleset mainrs (1 rules)\n    "), std::string::npos)
      << state;
  // The one count and one read are the two ioctls made above; the library has made no further
  // filter queries of its own.
  EXPECT_NE(state.find("filter-queries count 1 read 1 refresh 0"), std::string::npos) << state;
  EXPECT_NE(state.find("hkf include ostrad-sfw 06 0c 00 02"), std::string::npos) << state;

  // The agent's channel hears of the filter; when the VIF goes, the filter goes with its rules.
  RawClient agent("xal_pelq_pyxlink");
  ASSERT_TRUE(agent.Connected());
  const auto notification = agent.ReadFrame();
  ASSERT_TRUE(notification.has_value());
  EXPECT_EQ((*notification)[1], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(notification->data() + 340)), kVif);
  Set("config", "disconnect " + kVif);
  const auto gone = agent.ReadFrame();
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gone->data() + 340)), kVif);
  state = State("xal_pelq_pyxlink");
  // Searches for the bare filter name, so a leftover port line with its rule set would fail this
  // as well as a filter line.
  EXPECT_EQ(state.find(filter), std::string::npos) << state;
  auto* again = new PelqFirewall::CPelqFWCmdList();
  // The handle is still open and the list is empty, so the refusal comes from the port being gone.
  EXPECT_EQ(FW_EvaluateConfigFile(handle, again, &port, 0), FW_STATUS_NO_SUCH_PORT);
  FW_FreeConfigFile(again);
}

// The kernel puts a firewall filter on a VIF's port only when the VIF is attached to a logical
// switch port: its port's id, or the LSP the switch module was told; a host NIC or a container
// channel's port has none.
TEST_F(DevicesTest, OnlyVifsOnLogicalSwitchPortsGetAFirewallFilter) {
  Serve("xal_pelq_pyxlink", "pelq");
  Serve("config", "qvs");
  const std::string lsp2 = "00000000-0000-4000-8000-00000000b002";
  struct Case {
    std::string vif, setting, lsp;  // lsp: of the filter, empty when the VIF gets none
  };
  // vif-1 has the LSP as its port id, while vif-2 has a plain port number and is told its LSP by
  // "lsp=". vif-3 differs in lacking that option and gets no filter; with "lx-" before it, the
  // same LSP id gives none either.
  const Case cases[] = {
      {"vif-1", "vif vif-1 " + kLsp + " hs-1", kLsp},
      {"vif-2", "vif vif-2 1002 hs-1 lsp=" + lsp2, lsp2},
      {"pyxnic-1", "vif pyxnic-1 900 hs-1", ""},
      {"lx-vif-1", "vif lx-vif-1 lx-" + kLsp + " hs-1", ""},
      {"vif-3", "vif vif-3 1003 hs-1", ""},
  };
  // The VIFs pile up over the cases, so each check looks for a line with its own VIF's id.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Set("config", c.setting);
    const std::string state = State("xal_pelq_pyxlink");
    // Stops before the LSP's value, so a case that expects no filter fails whatever LSP a line
    // might show.
    const std::string line = "filter sfw-" + c.vif + " agent ostrad-sfw vif " + c.vif + " lsp ";
    if (c.lsp.empty()) {
      EXPECT_EQ(state.find(line), std::string::npos) << state;
    } else {
      EXPECT_NE(state.find(line + c.lsp + " port "), std::string::npos) << state;
      EXPECT_NE(state.find(" vm " + PelqModule::VmUuidOf(c.vif) + "\n"), std::string::npos) << state;
    }
  }
  EXPECT_NE(State("config").find("vif vif-2 port 1002 host-switch hs-1 type 1 lsp " + lsp2 + "\n"), std::string::npos);
  Set("config", "disconnect vif-2");
  EXPECT_EQ(State("xal_pelq_pyxlink").find("sfw-vif-2"), std::string::npos);
}

// The switch module serves the flow-cache device: what the agent sets there shows in its state
// text, what the cache refuses changes nothing, and a new channel's module starts without it.
TEST_F(DevicesTest, TheSwitchModuleServesTheFlowCacheDevice) {
  Serve("config", "qvs");
  const std::string path = root.Under(FlowCache::kDevicePath);
  const int fd = FlowCache::FcDeviceOpen(path);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // These two structs lay out the ioctl's argument by hand: 8 + 4 + 4 bytes make the 16 given as
  // length, and the pointer leads to the parameter. Assigning to param later changes what the next
  // call sends without touching argument.
  struct {
    uint64_t valueMs;
    uint32_t id;
    uint32_t reserved;
  } param{180000, FlowCache::kParamFlowExprTime, 0};
  struct {
    uint32_t length;
    void* param;
  } argument{16, &param};
  ASSERT_EQ(FlowCache::FcDeviceIoctl(fd, FlowCache::kSetParam, &argument), 0);
  param = {360000, FlowCache::kParamFlowAgingInterval, 0};
  ASSERT_EQ(FlowCache::FcDeviceIoctl(fd, FlowCache::kSetParam, &argument), 0);
  // Parameter 9 is refused with EINVAL, and the state read below must still show 180000 and
  // 360000.
  param = {5000, 9, 0};
  EXPECT_EQ(FlowCache::FcDeviceIoctl(fd, FlowCache::kSetParam, &argument), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(FlowCache::FcDeviceClose(fd), 0);
  EXPECT_NE(State("config").find("\nflow-cache expiry 180000 ms aging 360000 ms\n"), std::string::npos)
      << State("config");

  sim.RemoveChannel("config");
  EXPECT_FALSE(std::filesystem::exists(path));
  Serve("config", "qvs");
  EXPECT_EQ(State("config").find("flow-cache"), std::string::npos);
}

TEST_F(DevicesTest, FiltersByHandAndRefusedSettings) {
  Serve("xal_pelq_pyxlink", "pelq");
  // Without "name=" the filter's name comes from the agent and the VIF: ostrad-si gives
  // "si-vif-si-1". Without "agent=" the agent is ostrad-sfw, as the next filter shows.
  Set("xal_pelq_pyxlink", "filter add vif-si-1 " + kLsp + " agent=ostrad-si flags=128");
  Set("xal_pelq_pyxlink", "filter add vif-x " + kLsp + " name=nic-x");
  std::string state = State("xal_pelq_pyxlink");
  EXPECT_NE(state.find("filter si-vif-si-1 agent ostrad-si vif vif-si-1"), std::string::npos) << state;
  EXPECT_NE(state.find("filter nic-x agent ostrad-sfw vif vif-x"), std::string::npos) << state;
  // Removal goes by the VIF's id, not the filter's name: removing vif-x takes away nic-x.
  Set("xal_pelq_pyxlink", "filter remove vif-x");
  EXPECT_EQ(State("xal_pelq_pyxlink").find("nic-x"), std::string::npos);
  std::string error;
  // In order: a VIF whose filter is already removed, a missing LSP, an unknown option, flags that
  // are not a number, and an unknown verb.
  for (const char* bad : {"filter remove vif-x", "filter add vif-y", "filter add vif-y lsp color=red",
                          "filter add vif-y lsp flags=many", "filter drop vif-y"}) {
    EXPECT_FALSE(sim.ConfigureModule("xal_pelq_pyxlink", bad, &error)) << bad;
    EXPECT_EQ(error.rfind("pelq: ", 0), 0u) << error;
  }
}

TEST_F(DevicesTest, TheServiceInsertionModuleServesItsDevices) {
  Serve("xal_pelq_si_pyxlink", "si", "si-alarm 6");
  std::vector<uint8_t> nsh{9, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 0};
  std::vector<uint8_t> list(16), block(32);
  const uint32_t one = 1, size = 16, command = PelqSi::kSiSetNsh, inLen = 16;
  const uint64_t entry = reinterpret_cast<uintptr_t>(nsh.data()), input = reinterpret_cast<uintptr_t>(list.data());
  // The request is a chain of addresses: block leads to list, and list to the nsh entry. The list
  // holds a count at 0, the entry size at 4 and the entry's address at 8. The block holds the
  // command at 0, the input length at 8 and the input address at 16. All three buffers must live
  // until the call returns.
  std::memcpy(&list[0], &one, 4);
  std::memcpy(&list[4], &size, 4);
  std::memcpy(&list[8], &entry, 8);
  std::memcpy(&block[0], &command, 4);
  std::memcpy(&block[8], &inLen, 4);
  std::memcpy(&block[16], &input, 8);
  ASSERT_EQ(PelqSi::SI_Ioctl(PelqSi::kSiSetNsh, block.data()), 0);
  EXPECT_NE(State("xal_pelq_si_pyxlink").find("nsh spi 9 si 2 mac 01:02:03:04:05:06"), std::string::npos);

  uint8_t out[8] = {};
  std::vector<uint8_t> read(32);
  const uint32_t readCommand = PelqSi::kSiReadAlarm, outLen = 8;
  const uint64_t output = reinterpret_cast<uintptr_t>(out);
  // The same block layout with the output half filled in: length at 12 and address at 24. The 6
  // read back is the one given as "si-alarm 6" when the channel was added.
  std::memcpy(&read[0], &readCommand, 4);
  std::memcpy(&read[12], &outLen, 4);
  std::memcpy(&read[24], &output, 8);
  ASSERT_EQ(PelqSi::SI_Ioctl(PelqSi::kSiReadAlarm, read.data()), 0);
  EXPECT_EQ(out[0], 6);

  std::vector<uint8_t> mac(249), arg(24);
  // The fields sit at fixed offsets in a 249-byte entry: the name at 81, the VNI from 149 with its
  // low byte first, so 0x89 0x13 is 0x1389 or 5001, and the MAC from 173.
  std::memcpy(&mac[81], "hs-service", 10);
  mac[149] = 0x89;
  mac[150] = 0x13;
  mac[173] = 0x02;
  const uint32_t entrySize = 249;
  const uint64_t macAt = reinterpret_cast<uintptr_t>(mac.data());
  std::memcpy(&arg[0], &entrySize, 4);
  // The address follows the 4-byte size directly, at an offset not aligned for 8 bytes, hence
  // memcpy.
  std::memcpy(&arg[4], &macAt, 8);
  const int fd = PelqSi::SiDeviceOpen(PelqSi::RootedDevicePath(PelqSi::kOverlayDevice));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(PelqSi::SiDeviceIoctl(fd, PelqSi::kMacTableAdd, arg.data()), 0);
  ASSERT_EQ(PelqSi::SiDeviceClose(fd), 0);
  // Read after the device was closed: the entry belongs to the module, not to the opener.
  EXPECT_NE(State("xal_pelq_si_pyxlink").find("mac-table hs-service vni 5001 mac 02:00:00:00:00:00"),
            std::string::npos)
      << State("xal_pelq_si_pyxlink");
  std::string error;
  EXPECT_FALSE(sim.ConfigureModule("xal_pelq_si_pyxlink", "si-alarm many", &error));
  EXPECT_NE(error.find("si: expected"), std::string::npos);
}

TEST_F(DevicesTest, TheLiveTraceModuleServesTheDatapathStatistics) {
  Serve("livetrace", "livetrace");
  Set("livetrace", "counters 9 1 vnic rx=10 tx=11");
  // A group may have no counters; its state line then ends at the colon.
  Set("livetrace", "counters 9 1 uplink");
  Set("livetrace", "counters 9 1 vnic rx=12");  // replaces the group of that name
  EXPECT_NE(State("livetrace").find("statistics 9 side 1 uplink:\nstatistics 9 side 1 vnic: rx=12\n"),
            std::string::npos)
      << State("livetrace");
  LTASessionCountersList* list = nullptr;
  ASSERT_EQ(OBSRVPYX_LTASessionGetAllCounters(9, 1, &list), 0u);
  uint32_t groups = 0;
  // The list starts with its number of groups: uplink and the replaced vnic make 2, not 3.
  std::memcpy(&groups, list, 4);
  EXPECT_EQ(groups, 2u);
  OBSRVPYX_FreeLTASessionCountersList(list);
  // Deleting the session drops its counters in the module too, so the next query finds no session.
  OBSRVPYX_LTASessionDel(9, 1);
  EXPECT_EQ(State("livetrace").find("statistics"), std::string::npos);
  EXPECT_EQ(OBSRVPYX_LTASessionGetAllCounters(9, 1, &list), obsrvpyx::kNoSession);
  std::string error;
  // Refused in turn: no arguments, side 2, a counter without a value, a value that is not a
  // number, and a counter without a name.
  for (const char* bad : {"counters", "counters 9 2 vnic", "counters 9 0 vnic rx", "counters 9 0 vnic rx=x",
                          "counters 9 0 vnic =3"}) {
    EXPECT_FALSE(sim.ConfigureModule("livetrace", bad, &error)) << bad;
    EXPECT_EQ(error.rfind("livetrace: counters takes", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace xal::dpsim
