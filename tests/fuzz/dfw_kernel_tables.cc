// What the kernel tells the firewall realisation: the filter list of FW_Ioctl commands 20 and
// 21 (filters of both agents, texts filling their fields, lying counts) into the filter
// repository's import and reconcile, the packet-filter framework's exclude tables of both
// agents as read back before each change, the host's list of running VMs, and the repository's
// kernel channel messages.
//
// Input: a u8 of flags (bit 0: the filter count lies by the next u8; bit 1: the read lies by
// the next u8; bits 2-3: the dfw and si components enabled; bit 4: every exclude-table size
// the framework states is the next Be32, whatever the table holds), a u8 filter count and the filters
// (per filter: a u8 agent pick, 0 "ostrad-sfw", 1 "ostrad-si", else a ShortText; the name, VM
// UUID, vif id and LSP id as ShortTexts; a u8 of flags; a u32 vif reference), the exclude
// tables of "ostrad-sfw" and "ostrad-si" (Text16 each, empty: none), the VM list (Text16), a
// u8 of which filters' vifs each component excludes (bit i: filter i, dfw on even bits, si on
// odd), then the channel's byte stream.
#include <boost/intrusive_ptr.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "dfw/DfwLogLevel.h"
#include "dfw/realize/DfwFilterRepoImpl.h"
#include "dfw/realize/DfwSpanConfigImpl.h"
#include "platform/hkf/HkfApi.h"
#include "runtime/Logger.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/dfw/DfwSpanConfigImplTestPeer.h"
#include "tests/support/dfw/KernelFilters.h"

namespace {

using namespace Havlo;

class Owner : public DfwRepoOwner {
 public:
  Owner() : spans_(new DfwSpanConfigImpl([this](RuleComponentType t, DfwFilterMap& out) {
              if (repo_) repo_->GetVifs(t, out);
            })) {
    DfwSpanConfigImplTestPeer(*spans_).SetPause([] {});
  }
  void RequestVifConfig(const std::string&, const DfwFilterRecord&, bool, RuleComponentType) override {}
  bool CleanupFilter(const DfwFilterRecord&) override { return true; }
  void NotifyFilterUpdate() override {}
  bool SetVifMac(const std::string&, const DfwFilterRecord&) override { return true; }
  void UpdateVifList(const std::string&, const DfwFilterRecord&, bool) override {}
  DfwSpanConfigImpl& Spans() override { return *spans_; }
  int64_t Now() const override { return now; }

  int64_t now = 1000000;
  DfwFilterRepoImpl* repo_ = nullptr;
  boost::intrusive_ptr<DfwSpanConfigImpl> spans_;
};

// The text copied into its field, NUL-terminated only when it is shorter.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  Havlo::DfwLogLevel = Havlo::kLogTrace;
  const std::filesystem::path root = Havlo::fuzz::FuzzRoot();
  std::filesystem::create_directories(root / "bin");
  const std::filesystem::path script = root / "bin/pelq_vm_list.sh";
  std::ofstream(script) << "#!/bin/sh\nexec cat \"$XAL_ROOT/vms.txt\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo::fuzz;
  InputReader in(data, size);
  const test::FreshDevice device;
  PacketFilter::Framework::Instance().Reset();
  const uint8_t flags = in.U8();
  if (flags & 1) device->LieInNextFilterCount(in.U8());
  if (flags & 2) device->LieInNextFilterRead(in.U8());
  const std::optional<uint32_t> statedSize = (flags & 16) ? std::optional<uint32_t>(in.Be32()) : std::nullopt;
  std::vector<std::string> vifs;
  for (uint8_t n = in.U8(); n > 0 && !in.Empty(); --n) {
    KernelFilterInfo f{};
    const uint8_t agent = in.U8();
    Put(f.agentName, agent == 0 ? "ostrad-sfw" : agent == 1 ? "ostrad-si" : in.ShortText());
    Put(f.filterName, in.ShortText());
    Put(f.vmUuid, in.ShortText());
    const std::string vif = in.ShortText();
    Put(f.vifId, vif);
    Put(f.lspId, in.ShortText());
    f.flags = in.U8();
    f.vifRef = in.Be32();
    f.vnicIndex = static_cast<uint32_t>(vifs.size());
    device->AddFilter(f);
    vifs.push_back(vif);
  }
  for (const char* agent : {"ostrad-sfw", "ostrad-si"}) {
    const std::string table = in.Text16();
    if (!table.empty()) PacketFilter::Framework::Instance().SetExcludeTable(agent, {table.begin(), table.end()});
  }
  std::ofstream(FuzzRoot() + "/vms.txt", std::ios::trunc | std::ios::binary) << in.Text16();
  const uint8_t excluded = in.U8();

  Owner owner;
  boost::intrusive_ptr<DfwFilterRepoImpl> repo(new DfwFilterRepoImpl(&owner));
  owner.repo_ = repo.get();
  DfwSpanConfigImpl& spans = owner.Spans();
  if (statedSize) {
    DfwSpanConfigImplTestPeer(spans).SetFrameworkCall([stated = *statedSize](uint32_t command, void* request) {
      const int result = HKF_Ioctl(command, request);
      if (command == kHkfExcludeTableSize && result == 0) {
        std::memcpy(static_cast<uint8_t*>(request) + 40, &stated, sizeof stated);
      }
      return result;
    });
  }
  if (flags & 4) spans.EnableDfw();
  if (flags & 8) spans.EnableSi();
  repo->QueryPass();
  std::set<std::string> wanted[2];
  for (size_t i = 0; i < vifs.size() && i < 4; ++i) {
    if (excluded & (1 << (2 * i))) wanted[0].insert(vifs[i]);
    if (excluded & (2 << (2 * i))) wanted[1].insert(vifs[i]);
  }
  spans.UpdateExcludedVifs(wanted[0], RULE_COMPONENT_DFW);
  spans.UpdateExcludedVifs(wanted[1], RULE_COMPONENT_SI);
  owner.now += 3600;
  repo->QueryPass();  // the same filters again, an hour on
  std::set<std::string> vnics;
  spans.ReadKernelExcludeTable(vnics, RULE_COMPONENT_DFW);
  spans.ReadKernelExcludeTable(vnics, RULE_COMPONENT_SI);
  ForEachKernelMessage(in.Rest(), in.Left(),
                       [&repo](const unsigned char* msg, size_t len) { repo->DataplanePktHandler(msg, len); });
  spans.DisableDfw();
  spans.DisableSi();
  repo->Stop();
  return 0;
}
