// The firewall device's wire, read on both sides only within the bytes received: every request
// the library makes (recorded as it crossed the socket), cut at every length and with lying
// counts and lengths, is refused by the device in a heap block of exactly its size and leaves
// its state as it was; replies cut short or with bytes left over are not taken by the library,
// whose outputs stay as they were; with no device socket the calls fail as on an absent device.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/FwDeviceWire.h"
#include "platform/pelqfw/FwLbAbi.h"
#include "platform/pelqfw/PelqDevice.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/DeviceServer.h"
#include "tests/support/kdev/WireCuts.h"

namespace PelqFirewall {
namespace {

using Havlo::test::DeviceServer;
using xal::kdev::Bytes;
using xal::kdev::Reply;
using xal::kdev::Request;

// Puts a recording server between the library and a device model of its own, so that both
// directions of the exchange can be falsified. The library's calls pass through the server's
// handler, which stores the request, lets ServeFwDevice answer it and sends the reply either as it
// is or as lie_ rewrites it. Requests recorded this way are later cut or altered and handed
// straight to ServeFwDevice on a second device, without the socket. Output variables are filled
// with marker values beforehand to show whether a failed call touched them.
FwFilterInfo Filter(const char* name, const char* agent) {
  FwFilterInfo f;
  std::memset(&f, 0, sizeof f);
  std::strncpy(f.filterName, name, sizeof f.filterName - 1);
  std::strncpy(f.agentName, agent, sizeof f.agentName - 1);
  return f;
}

// Every kind of request the library makes, in one list: address set, container, rule set,
// root, chunk.
CPelqFWCmdList* EveryCommand(const uint8_t (&entries)[2][16]) {
  // The caller releases the result with FW_FreeConfigFile. The entries must outlive the
  // evaluation, because the chunk command at the end holds their address and not their bytes.
  auto* list = new CPelqFWCmdList();
  auto* addresses = new CPelqFWAddressList(false);
  in_addr a;
  a.s_addr = htonl(0x0a000001);
  addresses->addAddress(new CPelqFWAddressIPv4(a, false));
  list->addCmd(new CPelqFWCmdCreateAddrSet(nullptr, MakeAddrSetID("rsrc7"), 0, addresses));
  // The container ends up among the address sets under the name "apps", with its one attribute as
  // the element "APP_ID=APP_HTTP" and 42 as its modification time.
  auto* container = new CPelqFWCmdCreateContainer(nullptr, "apps", 1);
  auto* attribute = new CPelqFWL7Attribute(1, "APP_HTTP", 0);
  container->addElement(attribute);
  container->setLastModifiedTime(42);
  list->addCmd(container);
  CPelqFWRuleBuilder b;
  b.setId(7);
  b.setDirection(1);
  b.setAction(2, "");
  b.setRuleAddress(0, "rsrc7", false);
  // Built with false, since the rule added next is a bare pointer that nobody else keeps; the list
  // has to release it.
  auto* rules = new CPelqFWRuleList(false);
  rules->addRule(b.buildRule());
  list->addCmd(new CPelqFWCmdCreateRuleSet(nullptr, MakeRuleSetID("mainrs"), MakeRuleSetID(""), rules));
  // A null rule list is accepted and gives a rule set without rules, which is enough for the root
  // command that names it next.
  list->addCmd(new CPelqFWCmdCreateRuleSet(nullptr, MakeRuleSetID("mainrs_L2"), MakeRuleSetID(""), nullptr));
  list->addCmd(new CPelqFWCmdSetRootRuleSet(nullptr, MakeRuleSetID("mainrs"), MakeRuleSetID("mainrs_L2")));
  const uint8_t id[16] = {1};
  list->addCmd(new CPelqFWCmdCreateIpRepChunk(
      nullptr, id, new CPelqFWIpRepChunkList(id, 3, true, 2, reinterpret_cast<uintptr_t>(entries)), 3));
  return list;
}

// Everything the device holds, as text.
std::string StateOf(const FwDevice& d) {
  // The counters are part of the text because a request that merely repeated a value already set
  // would leave the dumps unchanged but still raise a counter.
  std::string s = d.Dump() + d.LbDump() + std::to_string(d.PacketLogUpdates()) + "/" +
                  std::to_string(d.LibVerboseLevelSets()) + "/" + std::to_string(d.FilterQueries().size());
  for (const FwFilterInfo& f : d.Filters()) s += std::string("|") + f.filterName;
  return s;
}

// Has a device of its own instead of the shared model, so nothing has to be reset between tests.
class FwDeviceWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.SetPath(path_);
    device_.AddFilter(Filter("nic-1", "ostrad-sfw"));
    ASSERT_TRUE(server_.Listening());
    const char* options[] = {"FWIODeviceName", path_.c_str()};
    uint32_t version = 0;
    ASSERT_EQ(FW_Initialize(0x10000, &version, 1, 2, options, &handle_), FW_STATUS_OK);
  }
  // Returns a copy made under the lock, so a test can walk through the requests while the server's
  // handler is free to append more.
  std::vector<Request> Recorded() {
    xal::LockGuard lock(mu_);
    return recorded_;
  }

  Havlo::test::TempRoot root_;
  const std::string path_ = root_.Under(kFwDevicePath);
  FwDevice device_;
  xal::Mutex mu_;
  std::vector<Request> recorded_ XAL_GUARDED_BY(mu_);
  // Replies that the device's answers are turned into (none: as the device gave them).
  std::function<Bytes(Reply)> lie_;
  // Declared after the device, the mutex, the record and lie_ because its handler uses them all;
  // destruction in reverse order stops the server first. The request is recorded before it is
  // served and the lock is dropped in between. lie_ is read without the lock, so tests may change
  // it just between calls.
  DeviceServer server_{path_, [this](const Request& r) {
                         {
                           xal::LockGuard lock(mu_);
                           recorded_.push_back(r);
                         }
                         Reply reply = ServeFwDevice(device_, r);
                         return DeviceServer::Answer{lie_ ? lie_(std::move(reply)) : xal::kdev::EncodeReply(reply)};
                       }};
  FWHandle_t handle_ = 0;
};

// Makes every kind of library call once.
void CallEverything(FWHandle_t handle) {
  const qvs_port_ port = PortOf({"nic-1", "ostrad-sfw"});
  const qvs_port_ shared = PortOf({kFwSharedAddrSetFilterName, kFwSharedAddrSetFilterAgent});
  const uint32_t one = 1;
  EXPECT_EQ(FW_SetTravantExportver(handle, &port, nullptr, &one), FW_STATUS_OK);
  EXPECT_EQ(FW_FpFlag(handle, &port, nullptr, &one, 0), FW_STATUS_OK);
  EXPECT_EQ(FW_ConfigSharedAddrSet(handle, &port, 0, 1), FW_STATUS_OK);
  EXPECT_EQ(FW_SetIDSMode(handle, &port, 1), FW_STATUS_OK);
  EXPECT_EQ(FW_SetOversubscription(handle, &port, 1), FW_STATUS_OK);
  const FWFloodCfg flood{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
  EXPECT_EQ(FW_SetFloodCfg(handle, &port, 0, &flood), FW_STATUS_OK);
  FWTimeoutCfg timeout{};
  timeout.value[0] = 30;
  EXPECT_EQ(FW_SetTimeout(handle, &port, 0, &timeout), FW_STATUS_OK);
  EXPECT_EQ(FW_SetDnsConfigProfile(handle, &port, 1, 300), FW_STATUS_OK);
  EXPECT_EQ(FW_DeleteLurewatch(handle, &port, 0, FwMacAddr{{2, 0, 0, 0, 0, 1}}), FW_STATUS_OK);
  FwActivateResult result;
  EXPECT_EQ(FW_ActivateAddrSets(handle, &shared, 0, &result), FW_STATUS_OK);
  uint32_t n = 0;
  EXPECT_EQ(FW_CleanupAddrSets(handle, &shared, 0, &n), FW_STATUS_OK);
  EXPECT_EQ(FW_SetLibVerboseLevel(3, 5), FW_STATUS_OK);
  EXPECT_EQ(FW_GetLibVerboseLevel(3, &n), FW_STATUS_OK);
  // The evaluation precedes the list queries so that these have something to carry: two address
  // sets, rsrc7 and apps, and two rule sets, mainrs and mainrs_L2.
  const uint8_t entries[2][16] = {{10, 0, 0, 1}, {10, 0, 0, 2}};
  CPelqFWCmdList* list = EveryCommand(entries);
  EXPECT_EQ(FW_EvaluateConfigFile(handle, list, &port, 0), FW_STATUS_OK);
  FW_FreeConfigFile(list);
  FwAddrSetStatEntry stats[2];
  EXPECT_EQ(FW_GetAddrSetStatList(handle, &port, nullptr, 0, 0, 0, 2, 0, stats, &n), FW_STATUS_OK);
  FwRuleSetEntry sets[2];
  EXPECT_EQ(FW_GetRuleSetList(handle, &port, nullptr, 2, 0, sets, &n), FW_STATUS_OK);
  FwFilterQueryPayload q{};
  FwIoctlRequestHeader header{kFwIoctlFilterCount, 0, sizeof q, reinterpret_cast<uintptr_t>(&q)};
  EXPECT_EQ(FW_Ioctl(kFwIoctlFilterCount, &header), 0);
  // The count from the first command sizes the buffer for the second, which needs both the length
  // in bytes and the address.
  std::vector<FwFilterInfo> records(q.count);
  q.bufferLength = static_cast<uint32_t>(records.size() * sizeof(FwFilterInfo));
  q.buffer = reinterpret_cast<uintptr_t>(records.data());
  header = {kFwIoctlReadFilters, 0, sizeof q, reinterpret_cast<uintptr_t>(&q)};
  EXPECT_EQ(FW_Ioctl(kFwIoctlReadFilters, &header), 0);
  auto log = std::make_unique<FwPacketLogPayload>();
  std::memset(log.get(), 0, sizeof *log);
  log->enable = 1;
  header = {kFwIoctlPacketLogLimit, 0, sizeof *log, reinterpret_cast<uintptr_t>(log.get())};
  EXPECT_EQ(FW_Ioctl(kFwIoctlPacketLogLimit, &header), 0);
  // A message of a header alone, with both sizes set to the header's own. The device accepts it
  // and counts it as one full sync.
  FwLbMsgHeader lb{0, sizeof(FwLbMsgHeader), sizeof(FwLbMsgHeader), 1, {}};
  header = {kFwIoctlLbConfig, 0, sizeof lb, reinterpret_cast<uintptr_t>(&lb)};
  EXPECT_EQ(FW_Ioctl(kFwIoctlLbConfig, &header), 0);
}

TEST_F(FwDeviceWireTest, TheLibrarysCallsReachTheDeviceWhole) {
  CallEverything(handle_);
  const FwPortState state = device_.Port({"nic-1", "ostrad-sfw"});
  EXPECT_EQ(state.exportVersion, 1u);
  EXPECT_EQ(uint32_t{state.flood->word[8]}, 9u);  // packed fields, read by value
  EXPECT_EQ(uint32_t{state.timeout->value[0]}, 30u);
  EXPECT_EQ(state.dns, std::make_pair(uint8_t{1}, uint32_t{300}));
  EXPECT_EQ(state.mac, (std::array<uint8_t, 6>{2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(state.ruleSets.at("mainrs").rules.size(), 1u);
  EXPECT_EQ(state.ruleSets.at("mainrs").references, std::vector<std::string>{"rsrc7"});
  EXPECT_EQ(state.addrSets.at("apps").elements, std::vector<std::string>{"APP_ID=APP_HTTP"});
  EXPECT_EQ(state.addrSets.at("apps").lastModified, 42u);
  ASSERT_EQ(device_.Chunks().size(), 1u);
  // Entries are 16 bytes long, so index 16 + 3 is the fourth byte of the second one, the 2 of
  // 10.0.0.2. It shows that the bytes behind the address crossed the socket and not the address.
  EXPECT_EQ(device_.Chunks().at(0).entries[16 + 3], 2) << "the chunk's entries as the caller held them";
  EXPECT_EQ(device_.PacketLog()[0], 1u);
  EXPECT_EQ(device_.LbConfig().fullSyncs, 1u);
  EXPECT_EQ(device_.LibVerboseLevels()[3], 5u);
}

TEST_F(FwDeviceWireTest, RequestsCutOrLyingAreRefusedAndChangeNothing) {
  CallEverything(handle_);
  const std::vector<Request> requests = Recorded();
  // Guards against an empty or short recording, with which the loops below would pass without
  // testing anything.
  ASSERT_GE(requests.size(), 20u);
  // A fresh device that has seen none of the recorded calls, so a request that slipped through
  // would change its state visibly.
  FwDevice target;
  target.AddFilter(Filter("nic-1", "ostrad-sfw"));
  const std::string before = StateOf(target);
  // A refusal has two forms. Commands below kFwRequestOpen are ioctls and answer -1 with EINVAL;
  // the others answer with a library status.
  auto refusedRequest = [&](const Request& r) {
    const Reply reply = ServeFwDevice(target, r);
    return r.command < kFwRequestOpen ? reply.result == -1 && reply.error == EINVAL
                                      : reply.result == FW_STATUS_INVALID_ARG;
  };
  auto refused = [&](uint32_t command, const Bytes& payload) {
    return refusedRequest(Havlo::test::Exactly(command, payload));
  };
  Havlo::test::ExpectCutsRefused(requests, refusedRequest);
  // Counts and lengths that lie about what follows.
  for (const Request& r : requests) {
    if (r.command == kFwRequestEvaluate) {
      // The payload starts with the port, followed by a four-byte command count and then the first
      // command's type. Raising the count's low byte turns the six commands sent into seven, with
      // no bytes behind the last one.
      Bytes more = r.payload;
      more[sizeof(qvs_port_)] += 1;  // one command more than sent
      EXPECT_TRUE(refused(r.command, more));
      Bytes badType = r.payload;
      badType[sizeof(qvs_port_) + 4] = 99;  // a command type the device does not know
      EXPECT_TRUE(refused(r.command, badType));
    } else if (r.command == kFwIoctlPacketLogLimit || r.command == kFwIoctlLbConfig) {
      // The addition wraps at 32 bits, so adding 0xffffffff takes one away: a length of 40 becomes
      // 39.
      for (uint32_t delta : {1u, 0xffffffffu, 0x7fffffffu}) {  // one more, one fewer, gigabytes more
        Bytes lying = r.payload;
        uint32_t length;
        // Copied byte by byte because the field lies inside a byte buffer, where its alignment is
        // not guaranteed.
        std::memcpy(&length, &lying[offsetof(FwIoctlRequestHeader, length)], 4);
        length += delta;
        std::memcpy(&lying[offsetof(FwIoctlRequestHeader, length)], &length, 4);
        EXPECT_TRUE(refused(r.command, lying)) << "length " << length;
      }
    } else if (r.command == kFwRequestAddrSets) {
      // The last byte says which list is wanted; here it names a call that yields no list.
      Bytes call = r.payload;
      call.back() = static_cast<uint8_t>(FwCall::kEvaluate);  // not a list
      EXPECT_TRUE(refused(r.command, call));
    }
  }
  EXPECT_EQ(StateOf(target), before);
}

TEST_F(FwDeviceWireTest, AFilterReadCarriesTheRecordsTheDeviceHoldsWhateverCountItNames) {
  FwFilterQueryPayload q{};
  q.count = 60000;  // the device holds one
  q.bufferLength = q.count * sizeof(FwFilterInfo);
  // The address is a mere nonzero number. The device must not follow it, since the records travel
  // in the reply and not through the caller's memory.
  q.buffer = 1;
  FwIoctlRequestHeader header{kFwIoctlReadFilters, 0, sizeof q, 1};
  Bytes payload;
  xal::kdev::WireWriter w(payload);
  w.Raw(&header, sizeof header);
  w.U8(1);
  w.Raw(&q, sizeof q);
  const Reply reply = ServeFwDevice(device_, Havlo::test::Exactly(kFwIoctlReadFilters, payload));
  EXPECT_EQ(reply.result, 0);
  // The reply holds the header, the query, four more bytes and a single record, so its size
  // follows what the device has and not the 60000 asked for.
  EXPECT_EQ(reply.payload.size(), sizeof header + sizeof q + 4 + sizeof(FwFilterInfo));
}

TEST_F(FwDeviceWireTest, RepliesCutOrWithBytesLeftOverAreNotTaken) {
  const qvs_port_ shared = PortOf({kFwSharedAddrSetFilterName, kFwSharedAddrSetFilterAgent});
  const qvs_port_ port = PortOf({"nic-1", "ostrad-sfw"});
  // Gives the address-set query below one real entry, so its reply carries a record as well as a
  // count.
  device_.SeedAddrSet({"nic-1", "ostrad-sfw"}, "rsrc7", FwAddrSetState{});
  for (int change : {-1, +1}) {
    SCOPED_TRACE(change);
    // Installed after SetUp has opened the handle, so the open itself got a true reply and the
    // calls below fail for their own replies. An empty payload cannot be cut and is sent as it is.
    lie_ = [change](Reply r) {
      if (change < 0 && !r.payload.empty()) r.payload.pop_back();
      if (change > 0) r.payload.push_back(0);
      return xal::kdev::EncodeReply(r);
    };
    FwActivateResult result;
    // The marker 0xee in each byte reads back as 0xeeeeeeee when the library has left the result
    // alone; the 77s and the count of 5 below work the same way.
    std::memset(&result, 0xee, sizeof result);
    EXPECT_EQ(FW_ActivateAddrSets(handle_, &shared, 0, &result), FW_STATUS_NO_DEVICE);
    EXPECT_EQ(result.numActivated, 0xeeeeeeeeu);
    uint32_t level = 77;
    EXPECT_EQ(FW_GetLibVerboseLevel(0, &level), FW_STATUS_NO_DEVICE);
    EXPECT_EQ(level, 77u);
    FwAddrSetEntry sets[1];
    uint32_t returned = 77;
    EXPECT_EQ(FW_GetAddrSetList(handle_, &port, nullptr, 0, 0, 0, 1, 0, sets, &returned), FW_STATUS_NO_DEVICE);
    EXPECT_EQ(returned, 77u);
    auto* list = new CPelqFWCmdList();
    EXPECT_EQ(FW_EvaluateConfigFile(handle_, list, &port, 0), FW_STATUS_NO_DEVICE);
    FW_FreeConfigFile(list);
    FwFilterQueryPayload q{};
    q.count = 5;
    FwIoctlRequestHeader header{kFwIoctlFilterCount, 0, sizeof q, reinterpret_cast<uintptr_t>(&q)};
    EXPECT_EQ(FW_Ioctl(kFwIoctlFilterCount, &header), -1);
    // FW_Ioctl has no library status to return, so a malformed reply shows as -1 with EPROTO,
    // while the other calls report FW_STATUS_NO_DEVICE.
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(q.count, 5u);
  }
  // A device that reports more commands than were sent as the failing one is not believed.
  lie_ = [](Reply) {
    Bytes payload;
    xal::kdev::WireWriter w(payload);
    // Names command 3 as the failing one, while the list evaluated below has a single command. The
    // library then drops the reply's FW_STATUS_NOT_FOUND and reports the device as missing.
    w.U32(3);
    w.Text("no such thing");
    return xal::kdev::EncodeReply(Reply{FW_STATUS_NOT_FOUND, 0, payload});
  };
  auto* one = new CPelqFWCmdList();
  one->addCmd(new CPelqFWCmdDestroyAddrSet(nullptr, 0, MakeAddrSetID("rsrc7")));
  EXPECT_EQ(FW_EvaluateConfigFile(handle_, one, &port, 0), FW_STATUS_NO_DEVICE);
  FW_FreeConfigFile(one);
}

// No server listens under this root, so connecting fails before any request is made. The handle
// starts at 99 to show that the failed open writes zero.
TEST(FwDeviceAbsent, CallsFailAsOnAnAbsentDevice) {
  Havlo::test::TempRoot root;
  const std::string path = root.Under(kFwDevicePath);
  const char* options[] = {"FWIODeviceName", path.c_str()};
  FWHandle_t handle = 99;
  EXPECT_EQ(FW_Initialize(0x10000, nullptr, 1, 2, options, &handle), FW_STATUS_NO_DEVICE);
  EXPECT_EQ(handle, 0u);
  FwFilterQueryPayload q{};
  FwIoctlRequestHeader header{kFwIoctlFilterCount, 0, sizeof q, reinterpret_cast<uintptr_t>(&q)};
  errno = 0;
  EXPECT_EQ(FW_Ioctl(kFwIoctlFilterCount, &header), -1);
  // A missing socket gives ENOENT, and the header's status is set to FW_STATUS_NO_DEVICE too, so a
  // caller that looks at either of them sees the failure.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(header.status, FW_STATUS_NO_DEVICE);
  uint32_t level = 0;
  EXPECT_EQ(FW_GetLibVerboseLevel(0, &level), FW_STATUS_NO_DEVICE);
}

}  // namespace
}  // namespace PelqFirewall
