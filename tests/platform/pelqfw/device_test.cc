// The firewall device model behind the library's calls: opening the device, the filter list
// of FW_Ioctl 20/21, the packet-log limit of command 59, per-filter settings, evaluation of
// command lists as one unit, the kernel queries (also lying ones) and the library's logger.
// Built twice: against the in-process model, and through the device's socket (TestDevice.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pelqfw/FwApi.h"
#include "platform/pelqfw/FwDeviceWire.h"
#include "platform/pelqfw/PelqDevice.h"
#include "platform/xallog/ThreadAnnotations.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/TestDevice.h"

namespace PelqFirewall {
namespace {

// Drives the FW_ calls against one firewall device model and checks outcomes both by the status a
// call returns and by reading the model directly. The model is a single object shared between
// tests, so the fixture resets it, names its path, opens a handle on that path and adds the filter
// nic-1/ostrad-sfw before a test body runs. Configuration travels as a command list that a test
// builds, evaluates against a filter and then frees. FailNext, SetPresent and LieInNextList make
// the model misbehave on purpose, and the library's messages are collected under a mutex for
// comparison.
FwFilterInfo Filter(const char* name, const char* agent, const char* lsp = "") {
  FwFilterInfo f;
  std::memset(&f, 0, sizeof f);
  std::strncpy(f.filterName, name, sizeof f.filterName - 1);
  std::strncpy(f.agentName, agent, sizeof f.agentName - 1);
  std::strncpy(f.lspId, lsp, sizeof f.lspId - 1);
  return f;
}

// Guards the collected messages, because the library may log from whichever thread calls it and
// one test here calls it from four threads.
xal::Mutex loggedMutex;
std::vector<std::string> logged XAL_GUARDED_BY(loggedMutex);  // the library's messages, "level text"
// Formats before taking the lock, so the lock covers just the append. A message longer than 511
// characters is cut to fit the buffer. Level 2 with the text "pelqfw: x" is stored as "2 pelqfw:
// x".
void Collect(int level, const char* format, va_list args) {
  char buf[512];
  vsnprintf(buf, sizeof buf, format, args);
  xal::LockGuard lock(loggedMutex);
  logged.push_back(std::to_string(level) + " " + buf);
}
// Returns a copy made under the lock. At least one message must have been collected since SetUp
// cleared the list, since back() on an empty vector is undefined.
std::string LastLogged() {
  xal::LockGuard lock(loggedMutex);
  return logged.back();
}

class DeviceTest : public ::testing::Test {
 protected:
  // The order matters: the reset drops what an earlier test left in the shared model, the path is
  // set before the library opens it, and the collector is registered before FW_Initialize so that
  // messages from opening are caught too.
  void SetUp() override {
    ASSERT_TRUE(served_.Serving());
    device().Reset();
    device().SetPath(path_);
    {
      xal::LockGuard lock(loggedMutex);
      logged.clear();
    }
    FW_RegisterLogger(&Collect, 6);
    const char* options[] = {"FWIODeviceName", path_.c_str()};
    uint32_t version = 0;
    // The 1 and the 2 count the same array in two ways: one option, made of two texts, its name
    // and its value.
    ASSERT_EQ(FW_Initialize(0x10000, &version, 1, 2, options, &handle_), FW_STATUS_OK);
    EXPECT_EQ(version, 0x10000u);
    // Added after the reset, which would otherwise wipe it. Tests reach this filter through port_
    // on the library side and through the same pair of names on the model side.
    device().AddFilter(Filter("nic-1", "ostrad-sfw", "lsp-1"));
    port_ = PortOf({"nic-1", "ostrad-sfw"});
  }
  void TearDown() override { FW_RegisterLogger(nullptr, 0); }
  static FwDevice& device() { return Havlo::test::TestModel<FwDevice>(); }

  // A list that creates an address set, a rule set referring to it and sets the root.
  static CPelqFWCmdList* Config(const std::string& ruleSet, CPelqFWRule* rule) {
    // The root command comes last because the rule sets it names must exist by then. It always
    // names mainrs, so a list built with another ruleSet, such as "old", fails as a whole with
    // FW_STATUS_NOT_FOUND.
    auto* list = new CPelqFWCmdList();
    auto* addresses = new CPelqFWAddressList(false);
    in_addr a;
    a.s_addr = htonl(0x0a000001);
    addresses->addAddress(new CPelqFWAddressIPv4(a, false));
    list->addCmd(new CPelqFWCmdCreateAddrSet(nullptr, MakeAddrSetID("rsrc7"), 0, addresses));
    // Built with true because the rule stays the caller's: tests keep it in a unique_ptr, free the
    // list and then use the same rule again. The caller must keep the rule alive until the list is
    // freed.
    auto* rules = new CPelqFWRuleList(true);
    rules->addRule(rule);
    list->addCmd(new CPelqFWCmdCreateRuleSet(nullptr, MakeRuleSetID(ruleSet), MakeRuleSetID(""), rules));
    list->addCmd(new CPelqFWCmdCreateRuleSet(nullptr, MakeRuleSetID("mainrs_L2"), MakeRuleSetID(""),
                                             new CPelqFWRuleList(true)));
    list->addCmd(new CPelqFWCmdSetRootRuleSet(nullptr, MakeRuleSetID("mainrs"), MakeRuleSetID("mainrs_L2")));
    return list;
  }
  // The rule refers to the address set rsrc7, the one Config creates. The reference test depends
  // on this name too, so changing it here means changing it there and in Config.
  static std::unique_ptr<CPelqFWRule> Rule() {
    CPelqFWRuleBuilder b;
    b.setId(7);
    b.setDirection(1);
    b.setAction(2, "");
    b.setRuleAddress(0, "rsrc7", false);
    return std::unique_ptr<CPelqFWRule>(b.buildRule());
  }

  // The members below build on one another in declaration order: the path may lie under this root,
  // and the served device takes the path. Destruction runs backwards, so the device stops being
  // served before its directory goes.
  Havlo::test::TempRoot root_;
  // The device's path: a made-up one for the in-process model, its socket under the root else.
  const std::string path_ = Havlo::test::kOverDeviceSocket ? root_.Under(kFwDevicePath) : "/test/dev/xal-pelq";
  Havlo::test::ServedDevice served_{path_, device(), ServeFwDevice};
  FWHandle_t handle_ = 0;
  qvs_port_ port_;
};

TEST_F(DeviceTest, InitializeChecksVersionOptionsAndTheDevice) {
  const char* good[] = {"FWIODeviceName", path_.c_str()};
  const char* otherName[] = {"FWIODevice", path_.c_str()};
  const char* otherPath[] = {"FWIODeviceName", "/dev/other"};
  // One row per call to FW_Initialize. The version rows show that the low half may differ, as
  // 0x10003 is accepted like 0x10000, while 0x20000 differs in the high half and is refused. Two
  // options announced with two texts do not match, since an option takes a name and a value.
  struct Case {
    uint32_t version, options, texts;
    const char* const* values;
    bool present;
    FWStatus_t status;
  } cases[] = {
      {0x10000, 1, 2, good, true, FW_STATUS_OK},
      {0x10003, 1, 2, good, true, FW_STATUS_OK},
      {0x20000, 1, 2, good, true, FW_STATUS_BAD_VERSION},
      {0x10000, 2, 2, good, true, FW_STATUS_INVALID_ARG},
      {0x10000, 1, 2, otherName, true, FW_STATUS_INVALID_ARG},
      {0x10000, 1, 2, otherPath, true, FW_STATUS_NO_DEVICE},
      {0x10000, 1, 2, good, false, FW_STATUS_NO_DEVICE},
  };
  for (const Case& c : cases) {
    device().SetPresent(c.present);
    // Starts at a nonzero value so that the check below proves a failed call writes zero into the
    // handle instead of leaving it alone.
    FWHandle_t h = 99;
    EXPECT_EQ(FW_Initialize(c.version, nullptr, c.options, c.texts, c.values, &h), c.status);
    EXPECT_EQ(h != 0, c.status == FW_STATUS_OK);
  }
  // The last row left the device absent, so it is made present again for the calls that follow.
  device().SetPresent(true);
  uint32_t count = 0;
  // A number that FW_Initialize did not hand out is refused as a bad handle, although the port
  // itself is known.
  EXPECT_EQ(FW_GetRuleSetCount(handle_ + 1000, &port_, nullptr, &count), FW_STATUS_BAD_HANDLE);
  EXPECT_STREQ(FW_StatusToString(FW_STATUS_NO_SUCH_PORT), "no such filter");
  EXPECT_STREQ(FW_StatusToString(12345), "unknown status");
  // This is the message of the last row, where the path was right but the device absent. The row
  // before it would have named /dev/other.
  EXPECT_EQ(LastLogged(), "2 pelqfw: cannot open " + path_ + ": firewall device not available");
}

TEST_F(DeviceTest, FilterListThroughCommandsTwentyAndTwentyOne) {
  device().AddFilter(Filter("nic-2", "ostrad-si"));
  // Filter name and agent name together identify a record. The same pair again overwrites the
  // record in its place, so the count is 2 and not 3, and lsp-9 is found at index 0.
  device().AddFilter(Filter("nic-1", "ostrad-sfw", "lsp-9"));  // replaces the first record
  FwFilterQueryPayload q{};
  // The header repeats the command, starts with status 0 and gives the length and address of the
  // payload. The tests below falsify these one at a time.
  FwIoctlRequestHeader req{kFwIoctlFilterCount, 0, sizeof q, reinterpret_cast<uintptr_t>(&q)};
  ASSERT_EQ(FW_Ioctl(kFwIoctlFilterCount, &req), 0);
  ASSERT_EQ(q.count, 2u);

  std::vector<FwFilterInfo> records(3);
  // The buffer length has to cover count records; the table below shows that one byte less is
  // refused.
  q.bufferLength = 3 * sizeof(FwFilterInfo);
  q.count = 3;  // more than the kernel holds: it writes what it has
  q.buffer = reinterpret_cast<uintptr_t>(records.data());
  req = {kFwIoctlReadFilters, 0, sizeof q, reinterpret_cast<uintptr_t>(&q)};
  ASSERT_EQ(FW_Ioctl(kFwIoctlReadFilters, &req), 0);
  EXPECT_EQ(q.count, 2u);
  EXPECT_STREQ(records[0].lspId, "lsp-9");
  EXPECT_STREQ(records[1].agentName, "ostrad-si");

  // Rows in turn: a payload one byte short, a record buffer one byte short, a header whose command
  // differs from the one passed to FW_Ioctl, and a command the device does not know, which gets
  // ENOTTY rather than EINVAL.
  struct Bad {
    uint32_t command, headerCommand, length, bufferLength;
    int error;
  } bad[] = {
      {kFwIoctlReadFilters, kFwIoctlReadFilters, sizeof q - 1, 3 * sizeof(FwFilterInfo), EINVAL},
      {kFwIoctlReadFilters, kFwIoctlReadFilters, sizeof q, 3 * sizeof(FwFilterInfo) - 1, EINVAL},
      {kFwIoctlReadFilters, kFwIoctlFilterCount, sizeof q, 3 * sizeof(FwFilterInfo), EINVAL},
      {77, 77, sizeof q, 0, ENOTTY},
  };
  for (const Bad& b : bad) {
    // The good read above lowered the count to 2, so it goes back to 3 before each call; the row
    // with three records less one byte is short only against a count of 3.
    q.count = 3;
    q.bufferLength = b.bufferLength;
    req = {b.headerCommand, 0, b.length, reinterpret_cast<uintptr_t>(&q)};
    errno = 0;
    EXPECT_EQ(FW_Ioctl(b.command, &req), -1);
    EXPECT_EQ(errno, b.error);
    EXPECT_NE(req.status, 0);
  }
  // An injected fault differs from a refusal: errno carries the given error, but the status in the
  // header stays 0, whereas the refusals above set it.
  device().FailNext(FwCall::kIoctl, EIO);
  req = {kFwIoctlFilterCount, 0, sizeof q, reinterpret_cast<uintptr_t>(&q)};
  EXPECT_EQ(FW_Ioctl(kFwIoctlFilterCount, &req), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(req.status, 0);
  EXPECT_EQ(FW_Ioctl(kFwIoctlFilterCount, &req), 0);  // the fault was for one call
  device().SetPresent(false);
  EXPECT_EQ(FW_Ioctl(kFwIoctlFilterCount, &req), -1);
  EXPECT_EQ(errno, ENODEV);
}

TEST_F(DeviceTest, PacketLogLimitIsTheFiveLeadingFields) {
  // The payload is cleared first because the command takes the whole structure, while the test
  // cares about just the five fields set below.
  auto payload = std::make_unique<FwPacketLogPayload>();
  std::memset(payload.get(), 0, sizeof *payload);
  payload->enable = 1;
  payload->limitEnabled = 1;
  payload->limit = 250;
  // All ones must come through unsigned: the dump prints 4294967295, not -1.
  payload->burst = payload->interval = 0xFFFFFFFF;
  FwIoctlRequestHeader req{kFwIoctlPacketLogLimit, 0, sizeof *payload, reinterpret_cast<uintptr_t>(payload.get())};
  ASSERT_EQ(FW_Ioctl(kFwIoctlPacketLogLimit, &req), 0);
  EXPECT_EQ(device().PacketLog(), (std::array<uint32_t, 5>{1, 1, 250, 0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(device().PacketLogUpdates(), 1u);
  EXPECT_NE(device().Dump().find("packet log: 1 1 250 4294967295 4294967295"), std::string::npos);
}

TEST_F(DeviceTest, SettingsNeedAKnownFilter) {
  const uint32_t version = 3, flag = 1, badFlag = 2;
  EXPECT_EQ(FW_SetTravantExportver(handle_, &port_, nullptr, &version), FW_STATUS_OK);
  EXPECT_EQ(FW_FpFlag(handle_, &port_, nullptr, &flag, 0), FW_STATUS_OK);
  // The flag accepts 1 and refuses 2. The state read below still shows 1, so the refused call did
  // not overwrite the earlier setting.
  EXPECT_EQ(FW_FpFlag(handle_, &port_, nullptr, &badFlag, 0), FW_STATUS_INVALID_ARG);
  EXPECT_EQ(FW_ConfigSharedAddrSet(handle_, &port_, 0, 1), FW_STATUS_OK);
  // Turning the shared mode on a second time is reported as FW_STATUS_ALREADY_SET, not as plain
  // success, so a caller that repeats its setup has to expect this status.
  EXPECT_EQ(FW_ConfigSharedAddrSet(handle_, &port_, 0, 1), FW_STATUS_ALREADY_SET);
  const FwPortState state = device().Port({"nic-1", "ostrad-sfw"});
  EXPECT_EQ(state.exportVersion, 3u);
  EXPECT_EQ(state.fastPathFlag, 1u);
  EXPECT_TRUE(state.sharedAddrSets);
  const qvs_port_ unknown = PortOf({"nic-9", "ostrad-sfw"});
  EXPECT_EQ(FW_SetTravantExportver(handle_, &unknown, nullptr, &version), FW_STATUS_NO_SUCH_PORT);
  // The names stay those of a known filter and just the kind changes, which shows that a lookup
  // compares the kind as well.
  qvs_port_ wrongKind = port_;
  wrongKind.kind = 0x05;
  EXPECT_EQ(FW_FpFlag(handle_, &wrongKind, nullptr, &flag, 0), FW_STATUS_NO_SUCH_PORT);
  device().FailNext(FwCall::kSetExportVersion, FW_STATUS_PORT_BUSY);
  EXPECT_EQ(FW_SetTravantExportver(handle_, &port_, nullptr, &version), FW_STATUS_PORT_BUSY);
}

TEST_F(DeviceTest, SharedSetSwitchOverMacAndLibraryLevels) {
  const qvs_port_ shared = PortOf({kFwSharedAddrSetFilterName, kFwSharedAddrSetFilterAgent});
  FwActivateResult result;
  // Filled with ones so that the zero checked below can only come from the call; the 9 in deleted
  // serves the same end.
  std::memset(&result, 0xff, sizeof result);
  uint32_t deleted = 9;
  // Only the shared address-set filter switches over.
  EXPECT_EQ(FW_ActivateAddrSets(handle_, &port_, 0, &result), FW_STATUS_NO_SUCH_PORT);
  EXPECT_EQ(FW_ActivateAddrSets(handle_, &shared, 0, &result), FW_STATUS_OK);
  EXPECT_EQ(result.numActivated, 0u);
  EXPECT_EQ(FW_CleanupAddrSets(handle_, &shared, 0, &deleted), FW_STATUS_OK);
  EXPECT_EQ(deleted, 0u);
  // The count is 1 because the refused attempt on nic-1 did not count as an activation of the
  // shared filter.
  EXPECT_EQ(device().Port({kFwSharedAddrSetFilterName, kFwSharedAddrSetFilterAgent}).activations, 1u);
  device().FailNext(FwCall::kCleanupAddrSets, FW_STATUS_PORT_BUSY);
  EXPECT_EQ(FW_CleanupAddrSets(handle_, &shared, 0, &deleted), FW_STATUS_PORT_BUSY);

  const FwMacAddr mac{{0x00, 0x50, 0x56, 0x01, 0x02, 0x03}};
  EXPECT_EQ(FW_DeleteLurewatch(handle_, &port_, 0, mac), FW_STATUS_OK);
  EXPECT_EQ(device().Port({"nic-1", "ostrad-sfw"}).mac, (std::array<uint8_t, 6>{0x00, 0x50, 0x56, 0x01, 0x02, 0x03}));
  const qvs_port_ unknown = PortOf({"nic-9", "ostrad-sfw"});
  EXPECT_EQ(FW_DeleteLurewatch(handle_, &unknown, 0, mac), FW_STATUS_NO_SUCH_PORT);

  uint32_t level = 0;
  EXPECT_EQ(FW_SetLibVerboseLevel(18, 6), FW_STATUS_OK);
  // 18 is the highest component accepted. The refused call for 19 still reaches the device and is
  // counted, which is why the number of sets below is 2.
  EXPECT_EQ(FW_SetLibVerboseLevel(19, 6), FW_STATUS_INVALID_ARG);
  EXPECT_EQ(FW_GetLibVerboseLevel(18, &level), FW_STATUS_OK);
  EXPECT_EQ(level, 6u);
  EXPECT_EQ(device().LibVerboseLevelSets(), 2u);
  // With three components answered, the valid indexes are 0 to 2. Component 3 is therefore
  // refused, and component 2, which was not set here, reports the level 4.
  device().SetLibComponentsAnswered(3);
  EXPECT_EQ(FW_GetLibVerboseLevel(3, &level), FW_STATUS_INVALID_ARG);
  EXPECT_EQ(FW_GetLibVerboseLevel(2, &level), FW_STATUS_OK);
  EXPECT_EQ(level, 4u);
}

TEST_F(DeviceTest, EvaluationAppliesAListWholeOrNotAtAll) {
  // Kept for the whole test because its text is compared after the list that carried it has been
  // freed.
  std::unique_ptr<CPelqFWRule> rule = Rule();
  CPelqFWCmdList* list = Config("mainrs", rule.get());
  ASSERT_EQ(FW_EvaluateConfigFile(handle_, list, &port_, 0), FW_STATUS_OK);
  FW_FreeConfigFile(list);
  FwPortState state = device().Port({"nic-1", "ostrad-sfw"});
  ASSERT_EQ(state.ruleSets.count("mainrs"), 1u);
  EXPECT_EQ(state.ruleSets["mainrs"].rules, (std::vector<std::string>{rule->toString()}));
  EXPECT_EQ(state.root, std::make_pair(std::string("mainrs"), std::string("mainrs_L2")));
  EXPECT_EQ(state.addrSets["rsrc7"].elements, (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_EQ(state.evaluations, 1u);

  // A list whose third command fails changes nothing, and the library says which one.
  auto* failing = new CPelqFWCmdList();
  // The first two commands would succeed alone, and both would leave a trace: mainrs_L2 gone and
  // "other" present. Comparing the rule sets and the root afterwards thus shows that neither was
  // kept once the third failed.
  failing->addCmd(new CPelqFWCmdDestroyRuleSet(nullptr, MakeRuleSetID("mainrs_L2")));
  failing->addCmd(new CPelqFWCmdCreateRuleSet(nullptr, MakeRuleSetID("other"), MakeRuleSetID(""), nullptr));
  failing->addCmd(new CPelqFWCmdDestroyAddrSet(nullptr, 0, MakeAddrSetID("missing")));
  EXPECT_EQ(FW_EvaluateConfigFile(handle_, failing, &port_, 0), FW_STATUS_NOT_FOUND);
  FW_FreeConfigFile(failing);
  const FwPortState after = device().Port({"nic-1", "ostrad-sfw"});
  EXPECT_EQ(after.ruleSets, state.ruleSets);
  EXPECT_EQ(after.root, state.root);
  // The command number in the message counts from one, so the third command is 3 and not its index
  // 2.
  EXPECT_EQ(LastLogged(), "2 pelqfw: nic-1/ostrad-sfw: command 3 (destroy addrset) failed: no addrset missing");

  // Root rule sets must exist; destroying the root rule set detaches it; cleanup detaches all.
  auto* root = new CPelqFWCmdList();
  root->addCmd(new CPelqFWCmdSetRootRuleSet(nullptr, MakeRuleSetID("mainrs"), MakeRuleSetID("nope")));
  EXPECT_EQ(FW_EvaluateConfigFile(handle_, root, &port_, 0), FW_STATUS_NOT_FOUND);
  FW_FreeConfigFile(root);
  auto* cleanup = new CPelqFWCmdList();
  cleanup->addCmd(new CPelqFWCmdDestroyRuleSet(nullptr, MakeRuleSetID("mainrs")));
  cleanup->addCmd(new CPelqFWCmdDestroyRuleSet(nullptr, MakeRuleSetID("mainrs_L2")));
  // Without names the command clears the root, and it is accepted even though destroying mainrs
  // has already detached it.
  cleanup->addCmd(new CPelqFWCmdSetRootRuleSet(nullptr));
  cleanup->addCmd(new CPelqFWCmdDestroyAddrSet(nullptr, 0, MakeAddrSetID("rsrc7")));
  EXPECT_EQ(FW_EvaluateConfigFile(handle_, cleanup, &port_, 0), FW_STATUS_OK);
  FW_FreeConfigFile(cleanup);
  EXPECT_TRUE(device().Port({"nic-1", "ostrad-sfw"}).ruleSets.empty());
  EXPECT_FALSE(device().Port({"nic-1", "ostrad-sfw"}).root.has_value());

  const qvs_port_ unknown = PortOf({"nic-9", "ostrad-sfw"});
  auto* empty = new CPelqFWCmdList();
  // An unknown filter is refused even when the list holds nothing to apply.
  EXPECT_EQ(FW_EvaluateConfigFile(handle_, empty, &unknown, 0), FW_STATUS_NO_SUCH_PORT);
  FW_FreeConfigFile(empty);
}

TEST_F(DeviceTest, IpReputationChunksFillSlotsAndDestroyByIndex) {
  const qvs_port_ shared = PortOf({kFwSharedAddrSetFilterName, kFwSharedAddrSetFilterAgent});
  // The chunk lists carry the address of this array as a number, so it must stay alive until the
  // evaluation has read it. An entry is 16 bytes, of which the IPv4 addresses here fill the first
  // four.
  uint8_t entries[2][16] = {{10, 0, 0, 1}, {10, 0, 0, 2}};
  uint8_t a[16] = {1}, b[16] = {2};
  // Traced through: a takes slot 0 with bucket 3 and two entries, b takes slot 1 with bucket 4 and
  // none, then a comes again with bucket 5 and one entry. Slot 0 ends with bucket 5 and 16 bytes,
  // and the size stays 2.
  auto* list = new CPelqFWCmdList();
  list->addCmd(new CPelqFWCmdCreateIpRepChunk(
      nullptr, a, new CPelqFWIpRepChunkList(a, 3, true, 2, reinterpret_cast<uintptr_t>(entries)), 3));
  list->addCmd(new CPelqFWCmdCreateIpRepChunk(nullptr, b, new CPelqFWIpRepChunkList(b, 4, true, 0, 0), 4));
  list->addCmd(new CPelqFWCmdCreateIpRepChunk(  // the same id again keeps its slot
      nullptr, a, new CPelqFWIpRepChunkList(a, 5, true, 1, reinterpret_cast<uintptr_t>(entries)), 5));
  ASSERT_EQ(FW_EvaluateConfigFile(handle_, list, &shared, 0), FW_STATUS_OK);
  FW_FreeConfigFile(list);
  auto chunks = device().Chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].bucket, 5);
  EXPECT_EQ(chunks[0].entries.size(), 16u);
  EXPECT_EQ(chunks[1].bucket, 4);

  auto* destroy = new CPelqFWCmdList();
  // Goes over all slot indexes although two are filled, so destroying an empty slot has to succeed
  // as well.
  for (uint32_t i = 0; i < kFwIpRepChunkSlots; ++i) destroy->addCmd(new CPelqFWCmdDestroyIpRepChunk(nullptr, i));
  ASSERT_EQ(FW_EvaluateConfigFile(handle_, destroy, &shared, 0), FW_STATUS_OK);
  FW_FreeConfigFile(destroy);
  EXPECT_TRUE(device().Chunks().empty());

  auto* bad = new CPelqFWCmdList();
  // The slot count itself is one past the last valid index.
  bad->addCmd(new CPelqFWCmdDestroyIpRepChunk(nullptr, kFwIpRepChunkSlots));
  EXPECT_EQ(FW_EvaluateConfigFile(handle_, bad, &shared, 0), FW_STATUS_INVALID_ARG);
  FW_FreeConfigFile(bad);
}

TEST_F(DeviceTest, QueriesReportTheStateAndLieOnlyWhenAsked) {
  std::unique_ptr<CPelqFWRule> rule = Rule();
  CPelqFWCmdList* list = Config("old", rule.get());
  ASSERT_EQ(FW_EvaluateConfigFile(handle_, list, &port_, 0), FW_STATUS_NOT_FOUND);  // root names mainrs
  FW_FreeConfigFile(list);
  list = Config("mainrs", rule.get());
  ASSERT_EQ(FW_EvaluateConfigFile(handle_, list, &port_, 0), FW_STATUS_OK);
  FW_FreeConfigFile(list);
  // Puts the set into the model without a command list, because the list naming "old" failed and
  // left nothing. Together with mainrs and mainrs_L2 that makes three, listed in name order.
  device().SeedRuleSet({"nic-1", "ostrad-sfw"}, "old");

  uint32_t count = 0, returned = 0;
  ASSERT_EQ(FW_GetRuleSetCount(handle_, &port_, nullptr, &count), FW_STATUS_OK);
  ASSERT_EQ(count, 3u);
  std::vector<FwRuleSetEntry> sets(count);
  ASSERT_EQ(FW_GetRuleSetList(handle_, &port_, nullptr, count, 0, sets.data(), &returned), FW_STATUS_OK);
  ASSERT_EQ(returned, 3u);
  EXPECT_STREQ(sets[0].name, "mainrs");
  EXPECT_STREQ(sets[2].name, "old");

  ASSERT_EQ(FW_GetAddrSetCount(handle_, &port_, nullptr, 0, 0, 0, 0, &count), FW_STATUS_OK);
  ASSERT_EQ(count, 1u);
  std::vector<FwAddrSetEntry> addrSets(count);
  ASSERT_EQ(FW_GetAddrSetList(handle_, &port_, nullptr, 0, 0, 0, count, 0, addrSets.data(), &returned),
            FW_STATUS_OK);
  EXPECT_STREQ(addrSets[0].name, "rsrc7");
  EXPECT_EQ(uint32_t{addrSets[0].elements}, 1u);

  // The next list claims five entries more than it has, so 1 becomes 6 while the buffer still has
  // room for one. A caller must therefore bound its loop by its own capacity, not by the returned
  // number.
  device().LieInNextList(5, true);
  ASSERT_EQ(FW_GetAddrSetList(handle_, &port_, nullptr, 0, 0, 0, count, 0, addrSets.data(), &returned),
            FW_STATUS_OK);
  EXPECT_EQ(returned, 6u);
  // The name fills its field without a terminating zero, so the string is built with an explicit
  // length; reading it as a C string would run past the field.
  EXPECT_EQ(std::string(addrSets[0].name, sizeof addrSets[0].name), std::string(38, 'x'));

  device().FailNext(FwCall::kRuleSetList, FW_STATUS_PORT_BUSY);
  EXPECT_EQ(FW_GetRuleSetList(handle_, &port_, nullptr, 3, 0, sets.data(), &returned), FW_STATUS_PORT_BUSY);
  const qvs_port_ unknown = PortOf({"nic-9", "ostrad-sfw"});
  EXPECT_EQ(FW_GetAddrSetCount(handle_, &unknown, nullptr, 0, 0, 0, 0, &count), FW_STATUS_NO_SUCH_PORT);
}

TEST_F(DeviceTest, AnchorReferencesCountFiltersInSharedModeThatReferToTheSet) {
  const FwPortKey sharedKey{kFwSharedAddrSetFilterName, kFwSharedAddrSetFilterAgent};
  const qvs_port_ shared = PortOf(sharedKey);
  // Two sets on the shared filter: rsrc7 starts with no references and "other" with two seeded
  // ones, so counted and seeded references can be told apart.
  device().SeedAddrSet(sharedKey, "rsrc7", FwAddrSetState{});
  FwAddrSetState seeded;
  seeded.seededAnchorRefs = 2;
  device().SeedAddrSet(sharedKey, "other", seeded);
  // Shared mode makes the rule's rsrc7 mean the set on the shared filter. The list below therefore
  // creates no address set of its own.
  ASSERT_EQ(FW_ConfigSharedAddrSet(handle_, &port_, 0, 1), FW_STATUS_OK);
  auto* list = new CPelqFWCmdList();
  auto* rules = new CPelqFWRuleList(true);
  std::unique_ptr<CPelqFWRule> rule = Rule();
  rules->addRule(rule.get());
  list->addCmd(new CPelqFWCmdCreateRuleSet(nullptr, MakeRuleSetID("mainrs"), MakeRuleSetID(""), rules));
  ASSERT_EQ(FW_EvaluateConfigFile(handle_, list, &port_, 0), FW_STATUS_OK);
  FW_FreeConfigFile(list);

  uint32_t count = 0, returned = 0;
  ASSERT_EQ(FW_GetAddrSetCount(handle_, &shared, nullptr, 0, 0, 0, 0, &count), FW_STATUS_OK);
  std::vector<FwAddrSetStatEntry> stats(count);
  ASSERT_EQ(FW_GetAddrSetStatList(handle_, &shared, nullptr, 0, 0, 0, count, 0, stats.data(), &returned),
            FW_STATUS_OK);
  ASSERT_EQ(returned, 2u);
  EXPECT_STREQ(stats[0].name, "other");
  EXPECT_EQ(uint32_t{stats[0].anchorRefCount}, 2u);
  EXPECT_STREQ(stats[1].name, "rsrc7");
  // One filter in shared mode refers to rsrc7, giving 0 + 1; nothing refers to "other", which
  // keeps its seeded 2.
  EXPECT_EQ(uint32_t{stats[1].anchorRefCount}, 1u);
}

TEST_F(DeviceTest, FiltersConfiguredFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 4, kRounds = 100;
  for (int t = 0; t < kThreads; ++t) device().AddFilter(Filter(("nic-t" + std::to_string(t)).c_str(), "ostrad-sfw"));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // A thread has its own filter and its own rule; what the threads share is the handle, the
    // device and the logger.
    threads.emplace_back([this, t] {
      const qvs_port_ port = PortOf({"nic-t" + std::to_string(t), "ostrad-sfw"});
      std::unique_ptr<CPelqFWRule> rule = Rule();
      for (int i = 0; i < kRounds; ++i) {
        // Each round creates the same names again, so creating an existing set has to replace it.
        // That is why the count below stays 2 rather than growing.
        CPelqFWCmdList* list = Config("mainrs", rule.get());
        EXPECT_EQ(FW_EvaluateConfigFile(handle_, list, &port, 0), FW_STATUS_OK);
        FW_FreeConfigFile(list);
        uint32_t count = 0;
        EXPECT_EQ(FW_GetRuleSetCount(handle_, &port, nullptr, &count), FW_STATUS_OK);
        EXPECT_EQ(count, 2u);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    // Read after the join, so the numbers are final. An evaluation lost or booked on another
    // thread's filter would show as a number other than 100.
    EXPECT_EQ(device().Port({"nic-t" + std::to_string(t), "ostrad-sfw"}).evaluations, uint64_t(kRounds));
  }
}

}  // namespace
}  // namespace PelqFirewall
