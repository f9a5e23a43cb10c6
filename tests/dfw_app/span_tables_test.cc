// The packet-filter framework's tables of the firewall agents: include tables at start and on
// enable, the exclude table from the exclusion list and from imported filters (also a
// malformed one from the framework), the running-VM list and the revalidation.
#include <gtest/gtest.h>

#include <thread>

#include "dfw/realize/DfwFilterRepoImpl.h"
#include "dfw/realize/DfwSpanConfigImpl.h"
#include "platform/hkf/HkfApi.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/dfw/DfwSpanConfigImplTestPeer.h"
#include "tests/support/dfw/FirewallRecords.h"
#include "tests/support/dfw/KernelFilters.h"
#include "tests/support/dpsim/ExactBlock.h"
#include "tests/support/runtime/LogCapture.h"
#include "tests/support/runtime_loops/HostScripts.h"

namespace Havlo {
namespace {

using Bytes = std::vector<uint8_t>;
using PacketFilter::Framework;

// The two ids differ in a single byte, the fourth (03 against 0f), so a table or a map that mixed
// up the VMs would still look plausible but fail the comparisons.
const char* const kVm = "50010203-0405-0607-0809-0a0b0c0d0e0f";
const char* const kVm2 = "5001020f-0405-0607-0809-0a0b0c0d0e0f";

// The parse check is non-fatal: a text that does not parse fails the test, yet the caller still
// gets a vector of 16 bytes and goes on.
Bytes VmBytes(const char* text) {
  Bytes b(16);
  EXPECT_EQ(gcxstr2uuid(b.data(), text), 1);
  return b;
}

// One 23-byte exclude entry.
Bytes Entry(const char* vm, uint32_t index) {
  // Byte 0 is the entry type and byte 1 the length of what follows the 3-byte header: 16 bytes of
  // VM uuid plus 4 of vNIC index make 20, and 23 with the header. The malformed cases below break
  // exactly these two bytes.
  Bytes e = {1, 20, 0};
  const Bytes u = VmBytes(vm);
  e.insert(e.end(), u.begin(), u.end());
  // The index goes in lowest byte first, whatever the host's byte order: 4 becomes 04 00 00 00.
  for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(index >> (8 * i)));
  return e;
}

// Builds the record an exclude entry is derived from: the VM uuid text and the vNIC index given
// here are what Entry(vm, index) encodes, so a test compares the two for the same arguments.
DfwFilterRecord Filter(const std::string& vif, const char* vm, uint32_t index) {
  DfwFilterRecord r;
  r.info = test::KernelFilter("nic-" + vif, "ostrad-sfw", "lsp-1", vif);
  std::strncpy(r.info.vmUuid, vm, sizeof r.info.vmUuid - 1);
  r.info.vnicIndex = index;
  return r;
}

// Runs the span configuration against the in-process framework. That framework is one instance
// shared by the whole test binary, so each test starts by resetting it; otherwise the calls and
// tables of an earlier test would be counted here.
class DfwSpanTablesTest : public ::testing::Test {
 protected:
  DfwSpanTablesTest() {
    Framework::Instance().Reset();
    // The pause between revalidation rounds becomes a counter, so the tests neither wait for it
    // nor lose sight of how often it was taken.
    DfwSpanConfigImplTestPeer(*spans_).SetPause([this] { ++pauses_; });
  }
  // Returns the recorded calls of one command in the order they were made. The tests ask for
  // command 1, the write of an exclude table.
  std::vector<Framework::Call> Calls(uint32_t command) {
    std::vector<Framework::Call> out;
    for (auto& c : Framework::Instance().Calls())
      if (c.command == command) out.push_back(c);
    return out;
  }

  test::TempRoot root_;
  test::LogCapture logs_;
  // The tests assert on log lines, so the level is lowered for the fixture's lifetime.
  test::ScopedDfwLogLevel level_{kLogTrace};
  std::mutex mu_;
  DfwFilterMap active_;
  std::atomic<int> pauses_{0};
  // Declared last so that the fixture drops its reference first: the callback uses mu_ and
  // active_, and the pause hook pauses_, which must still exist then. The callback ignores the
  // component type, so every component sees the same filters, and it copies them under the lock
  // because the racing test calls it from another thread.
  boost::intrusive_ptr<DfwSpanConfigImpl> spans_{new DfwSpanConfigImpl([this](RuleComponentType, DfwFilterMap& out) {
    std::lock_guard<std::mutex> lock(mu_);
    out = active_;
  })};
};

TEST_F(DfwSpanTablesTest, StartSetsBothIncludeTablesClearsTheExcludeTablesAndRevalidatesTwice) {
  // The doubled backslash reaches the script as \n, which the shell's printf turns into line ends:
  // two lines, VM 17 and VM 21.
  test::WriteScript(root_, "/bin/pelq_vm_list.sh", std::string("printf '17:") + kVm + "\\n21:" + kVm2 + "\\n'");
  spans_->Start();
  const auto calls = Framework::Instance().Calls();
  // Fatal, because the lines below index the first four calls: an include and then an exclude
  // write for ostrad-sfw, then the same pair for ostrad-si.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0].command, 6u);
  EXPECT_EQ(calls[0].agent, "ostrad-sfw");
  EXPECT_EQ(calls[0].table, (Bytes{0x06, 0x0C, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(calls[1].command, 1u);
  EXPECT_TRUE(calls[1].table.empty());
  EXPECT_EQ(calls[2].agent, "ostrad-si");
  EXPECT_EQ(calls[2].table, (Bytes{0x06, 0x0C, 0, 0x0C, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(calls[3].command, 1u);
  EXPECT_TRUE(logs_.Contains("dfw: set default hkfilter include table of ostrad-sfw\n"));
  EXPECT_TRUE(logs_.Contains("dfw: clear hkfilter exclude table of ostrad-sfw\n"));
  const auto revalidated = Framework::Instance().Revalidations();
  ASSERT_EQ(revalidated.size(), 4u);  // twice per VM, the pause between the rounds
  EXPECT_EQ(revalidated[0].first, 17u);
  EXPECT_EQ(revalidated[1].first, 21u);
  // 17 comes back in third place, so a whole round over the VMs ends before the next begins: 17,
  // 21, 17, 21 and not 17, 17, 21, 21.
  EXPECT_EQ(revalidated[2].first, 17u);
  EXPECT_EQ(pauses_.load(), 1);
  bool enabled = false;
  spans_->IsDfwEnabled(enabled);
  EXPECT_TRUE(enabled);
  // Enabling what is enabled does nothing.
  const size_t before = Framework::Instance().Calls().size();
  spans_->EnableDfw();
  EXPECT_EQ(Framework::Instance().Calls().size(), before);
}

TEST_F(DfwSpanTablesTest, RunningVmLines) {
  struct Case {
    std::string lines;
    std::map<uint32_t, Bytes> vms;
    const char* error;  // tag, if any
  };
  // A null tag also demands that no error code is logged: a line with too few fields is dropped
  // silently, while a bad number or a bad uuid is reported. In the last case two lines name VM 17
  // and the result holds the second one's uuid.
  const Case cases[] = {
      {std::string("17:") + kVm + "\\n", {{17, VmBytes(kVm)}}, nullptr},
      {"17\\n", {}, nullptr},
      // A separator makes no empty field: a trailing one leaves a line of one field, and runs of
      // them count as one.
      {"17:\\n", {}, nullptr},
      {":\\n::\\n", {}, nullptr},
      {std::string("17::") + kVm + "\\n", {{17, VmBytes(kVm)}}, nullptr},
      {std::string(":21:") + kVm2 + ":\\n", {{21, VmBytes(kVm2)}}, nullptr},
      {std::string("x17:") + kVm + "\\n", {}, "errorCode:LCP01145"},
      {"17:not-a-uuid\\n", {}, "errorCode:LCP01146"},
      {std::string("17:") + kVm + ":extra\\n\\n17:" + kVm2 + "\\n", {{17, VmBytes(kVm2)}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    logs_.Clear();
    test::WriteScript(root_, "/bin/pelq_vm_list.sh", "printf '" + c.lines + "'");
    std::map<uint32_t, std::array<uint8_t, 16>> vms;
    // The call succeeds in every case, since a bad line costs that line and not the list.
    ASSERT_TRUE(spans_->GetRunningVms(vms));
    std::map<uint32_t, Bytes> got;
    for (const auto& [id, uuid] : vms) got[id] = Bytes(uuid.begin(), uuid.end());
    EXPECT_EQ(got, c.vms);
    if (c.error != nullptr) {
      EXPECT_TRUE(logs_.HasTag(c.error));
    } else {
      EXPECT_FALSE(logs_.Contains("errorCode"));
    }
  }
}

TEST_F(DfwSpanTablesTest, ExclusionListBecomesTheKernelExcludeTable) {
  active_["vif1"] = Filter("vif1", kVm, 4);
  // vif9 has no filter in active_, so it has no VM uuid or index to write: the table gets the one
  // entry of vif1, while vif9 stays on the list.
  spans_->UpdateExcludedVifs({"vif1", "vif9"}, RULE_COMPONENT_DFW);
  auto writes = Calls(1);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].table, Entry(kVm, 4));
  EXPECT_TRUE(spans_->IsVifExcluded("vif9", RULE_COMPONENT_DFW));  // not imported yet
  EXPECT_TRUE(spans_->IsFilterExcluded("vif1", RULE_COMPONENT_DFW));
  EXPECT_FALSE(spans_->IsFilterExcluded("vif1", RULE_COMPONENT_SI));
  spans_->UpdateExcludedVifs({}, RULE_COMPONENT_DFW);
  writes = Calls(1);
  ASSERT_EQ(writes.size(), 2u);
  // An emptied list is written out as an empty table; without that write the kernel would go on
  // excluding vif1.
  EXPECT_TRUE(writes[1].table.empty());
  EXPECT_FALSE(spans_->IsFilterExcluded("vif1", RULE_COMPONENT_DFW));
  // An invalid type changes nothing.
  std::set<std::string> out = {"kept"};
  spans_->GetExcludedVifs(out, RULE_COMPONENT_OTHER);
  EXPECT_EQ(out, (std::set<std::string>{"kept"}));
  EXPECT_TRUE(logs_.Contains("dfw: Invalid RuleComponentType\n"));
}

TEST_F(DfwSpanTablesTest, AMalformedKernelTableIsReadUpToItsBadEntry) {
  struct Case {
    const char* name;
    Bytes table;
    bool ok;
    size_t vnics;
    const char* log;
    const char* tag;
  };
  Bytes cut = Entry(kVm, 1);
  const Bytes second = Entry(kVm2, 2);
  // The header of the second entry promises 20 bytes, but 7 are left after it (10 less the
  // header's 3).
  cut.insert(cut.end(), second.begin(), second.begin() + 10);  // the second entry cut short
  Bytes trailing = Entry(kVm, 1);
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes badType = Entry(kVm, 1);
  badType[0] = 2;
  Bytes shortLength = Entry(kVm, 1);
  // 12 bytes are a header and 9 more. The stated length 5 fits into those 9, so a check against
  // the remaining bytes alone would pass, and decoding a uuid and an index would then run 11 bytes
  // past the end.
  shortLength.resize(12);
  shortLength[1] = 5;  // the length fits, the entry does not
  const Case cases[] = {
      {"cut short", cut, false, 1, "dfw:   #2 exclude table entry has invalid length 20\n", "errorCode:LCP01141"},
      {"trailing bytes", trailing, true, 1, "dfw: Found total of 1 vnics in kernel exclude table\n", nullptr},
      {"bad type", badType, false, 0, "dfw:   #1 exclude table entry has invalid type 2\n", "errorCode:LCP01142"},
      {"short with a small length", shortLength, false, 0, "dfw:   #1 exclude table entry has invalid length 5\n",
       "errorCode:LCP01141"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    Framework::Instance().SetExcludeTable("ostrad-sfw", c.table);
    std::set<std::string> vnics;
    EXPECT_EQ(spans_->ReadKernelExcludeTable(vnics, RULE_COMPONENT_DFW), c.ok);
    // Checked for failed reads too: the entries before the bad one are kept, so the cut table
    // yields one vNIC although the call returns false.
    EXPECT_EQ(vnics.size(), c.vnics);
    EXPECT_TRUE(logs_.Contains(c.log));
    if (c.tag != nullptr) {
      EXPECT_TRUE(logs_.HasTag(c.tag, c.log));
    }
  }
  // No table yet is an empty one.
  Framework::Instance().Reset();
  std::set<std::string> none;
  EXPECT_TRUE(spans_->ReadKernelExcludeTable(none, RULE_COMPONENT_DFW));
  EXPECT_TRUE(none.empty());
}

// Mended: the size the framework states is the buffer's size only up to what a table holds (an
// entry for each filter of a host); above it the read is refused before anything is allocated.
// The table is read into a heap block of exactly the stated size, and a read that claims more
// bytes than that block is bounded by it.
TEST_F(DfwSpanTablesTest, AStatedTableSizeIsBoundedByWhatATableHolds) {
  const uint32_t cap = DfwFilterRepoImpl::kMaxKernelFilters * 23;
  Bytes two = Entry(kVm, 1);
  const Bytes second = Entry(kVm2, 2);
  two.insert(two.end(), second.begin(), second.end());
  struct Case {
    const char* name;
    uint32_t stated;    // command 3's answer
    uint32_t copied;    // what command 4 says it copied
    bool read;          // command 4 is sent
    bool ok;
    size_t vnics;
  } cases[] = {
      {"4 GiB less one", 0xFFFFFFFFu, 46, false, false, 0},
      {"one byte above what a table holds", cap + 1, 46, false, false, 0},
      {"what a table holds", cap, 46, true, true, 2},
      {"a read claiming more than the buffer", 46, 1000, true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    const test::ExactBlock held(two);  // the framework's bytes
    std::vector<uint32_t> commands;
    uint32_t bufferSize = 0;
    // Stands in for the framework's call. It captures locals of this iteration, so it has to be
    // replaced before spans_ uses it again, which the next iteration and the hook after the loop
    // do.
    DfwSpanConfigImplTestPeer(*spans_).SetFrameworkCall([&](uint32_t command, void* request) {
      commands.push_back(command);
      auto* r = static_cast<HkfTableRequest*>(request);
      if (command == kHkfExcludeTableSize) {
        std::memcpy(reinterpret_cast<uint8_t*>(r) + 40, &c.stated, sizeof c.stated);
      } else if (command == kHkfReadExcludeTable) {
        bufferSize = r->size;
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(r->table)), held.data(),
                    std::min<size_t>(r->size, held.size()));
        // The claim may differ from what was copied. With 46 of cap bytes claimed, the parse must
        // stop after two entries; with 1000 claimed for a 46-byte buffer, it must stop at the
        // buffer's end.
        r->size = c.copied;
      }
      return 0;
    });
    std::set<std::string> vnics;
    EXPECT_EQ(spans_->ReadKernelExcludeTable(vnics, RULE_COMPONENT_DFW), c.ok);
    EXPECT_EQ(vnics.size(), c.vnics);
    // A refused size ends the exchange after the size query, so the read command is never sent.
    EXPECT_EQ(commands.size(), c.read ? 2u : 1u);
    if (c.read) {
      EXPECT_EQ(bufferSize, c.stated);
    } else {
      EXPECT_TRUE(logs_.HasTag("errorCode:LCP01139", "dfw: kernel exclude table size " + std::to_string(c.stated) +
                                                         " is more than a table holds (" + std::to_string(cap) +
                                                         ")\n"));
    }
  }
  // The framework's own table, empty, under a stated size: the read copies nothing.
  Framework::Instance().SetExcludeTable("ostrad-sfw", {});
  // Passes each call on and overstates the size alone: 23 bytes, room for one entry, although the
  // table is empty. The entry count must follow what the read copied, or the untouched buffer
  // would be parsed as an entry.
  DfwSpanConfigImplTestPeer(*spans_).SetFrameworkCall([](uint32_t command, void* request) {
    const int result = HKF_Ioctl(command, request);
    const uint32_t stated = 23;
    if (command == kHkfExcludeTableSize && result == 0) std::memcpy(static_cast<uint8_t*>(request) + 40, &stated, 4);
    return result;
  });
  std::set<std::string> none;
  EXPECT_TRUE(spans_->ReadKernelExcludeTable(none, RULE_COMPONENT_DFW));
  EXPECT_TRUE(none.empty());
}

TEST_F(DfwSpanTablesTest, RacingWritersBothEndInTheTable) {
  for (int round = 0; round < 20; ++round) {
    // Clears the framework's table but not spans_, whose exclusion list carries over from round to
    // round.
    Framework::Instance().Reset();
    {
      std::lock_guard<std::mutex> lock(mu_);
      // vif2 is left out on purpose: the update can write an entry for vif1 alone, and the one for
      // vif2 has to come from the import.
      active_ = {{"vif1", Filter("vif1", kVm, 1)}};
    }
    // The two writers change the same table, each bringing one entry. Whichever finishes last must
    // keep the other's; a table built from a stale copy would leave one vNIC instead of two. The
    // order varies by chance, hence the twenty rounds.
    std::thread update([&] { spans_->UpdateExcludedVifs({"vif1", "vif2"}, RULE_COMPONENT_DFW); });
    std::thread import([&] { spans_->AddExcludedFilters({{"vif2", Filter("vif2", kVm2, 2)}}, RULE_COMPONENT_DFW); });
    update.join();
    import.join();
    std::set<std::string> vnics;
    ASSERT_TRUE(spans_->ReadKernelExcludeTable(vnics, RULE_COMPONENT_DFW));
    EXPECT_EQ(vnics.size(), 2u) << "round " << round;
  }
}

}  // namespace
}  // namespace Havlo
