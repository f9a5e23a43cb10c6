// The firewall kernel channel's messages (filter notifications, travant and flood reports, any
// other type) as the filter repository's handler receives them from the channel, each in a heap
// block of exactly its size, with a dfw and an si filter held for the vif "vif-1", which the
// alarm reporter knows too.
//
// Input: a kernel channel byte stream (ForEachKernelMessage).
#include <boost/intrusive_ptr.hpp>
#include <cstdlib>
#include <filesystem>

#include "dfw/DfwLogLevel.h"
#include "dfw/DfwText.h"
#include "dfw/realize/DfwAlarmReporter.h"
#include "dfw/realize/DfwFilterRepoImpl.h"
#include "runtime/Logger.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"
#include "tests/support/dfw/KernelFilters.h"

namespace {

using namespace Havlo;

class Owner : public DfwRepoOwner {
 public:
  Owner() : spans_(new DfwSpanConfigImpl([](RuleComponentType, DfwFilterMap&) {})) {}
  void RequestVifConfig(const std::string&, const DfwFilterRecord&, bool, RuleComponentType) override {}
  bool CleanupFilter(const DfwFilterRecord& record) override {
    // The names handed over end inside their fields.
    if (DfwFieldText(record.info.filterName).size() > 99 || DfwFieldText(record.info.agentName).size() > 99) std::abort();
    return true;
  }
  void NotifyFilterUpdate() override {}
  bool SetVifMac(const std::string&, const DfwFilterRecord&) override { return true; }
  void UpdateVifList(const std::string&, const DfwFilterRecord&, bool) override {}
  DfwSpanConfigImpl& Spans() override { return *spans_; }
  int64_t Now() const override { return 1000; }

 private:
  boost::intrusive_ptr<DfwSpanConfigImpl> spans_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  Havlo::DfwLogLevel = Havlo::kLogTrace;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Havlo;
  static Owner owner;
  std::error_code ec;
  std::filesystem::remove(xal::monitoring::EventSourceAPI::SampleFilePath("havlo_dfw"), ec);
  DfwAlarmReporterTestPeer::Reset({[](std::string& name) {
                                       name = "node";
                                       return true;
                                     },
                                     {},
                                     [] { return static_cast<WorkGroup*>(nullptr); }});
  boost::intrusive_ptr<DfwFilterRepoImpl> repo(new DfwFilterRepoImpl(&owner));
  for (const char* agent : {"ostrad-sfw", "ostrad-si"}) {
    DfwFilterRecord record;
    record.info = test::KernelFilter("nic-1", agent, DfwUuidToString(0, 5), "vif-1");
    (void)repo->PutFilter(record, 1000);
    if (std::string(agent) == "ostrad-sfw") DfwAlarmReporter::GetInstance()->Source().SetFilterList({{"vif-1", record}});
  }
  fuzz::ForEachKernelMessage(data, size, [&](const unsigned char* msg, size_t n) {
    repo->DataplanePktHandler(msg, static_cast<int>(n));
  });
  return 0;
}
