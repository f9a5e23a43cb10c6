// The firewall's kernel alarm messages (type 5 travant failure, type 6 flood limit) into the
// firewall alarm reporter, each body (the message after its 4-byte header) in a heap block of
// exactly its size, with a filter list of one vif with a switch port and one without.
//
// Input: a kernel channel's byte stream. Aborts when a flood alarm is held for a vif outside the
// filter list or for the vif without a switch port.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dfw/realize/DfwAlarmReporter.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/dfw/DfwAlarmReporterTestPeer.h"

namespace {

Havlo::DfwFilterRecord Record(const char* vif, const char* lsp) {
  Havlo::DfwFilterRecord r;
  std::memcpy(r.info.vifId, vif, std::strlen(vif));
  std::memcpy(r.info.lspId, lsp, std::strlen(lsp));
  std::memcpy(r.info.filterName, "nic-1", 5);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Havlo::DfwAlarmReporter;
  using Havlo::DfwAlarmReporterTestPeer;
  std::error_code ec;
  std::filesystem::remove(xal::monitoring::EventSourceAPI::SampleFilePath("havlo_dfw"), ec);
  DfwAlarmReporterTestPeer::Reset({[](std::string& name) {
                                       name = "node";
                                       return true;
                                     },
                                     {},
                                     [] { return static_cast<Havlo::WorkGroup*>(nullptr); }});
  DfwAlarmReporter& reporter = *DfwAlarmReporter::GetInstance();
  reporter.Source().SetFilterList({{"vif1", Record("vif1", "6a000000-0000-4000-8000-00000000000a")},
                                   {"vif2", Record("vif2", "not-a-uuid")}});
  Havlo::fuzz::ForEachKernelMessage(data, size, [&](const unsigned char* msg, size_t n) {
    if (n < 4) return;
    const uint16_t type = static_cast<uint16_t>(msg[0] << 8 | msg[1]);
    const size_t length = n - 4;
    const Havlo::fuzz::HeapBytes body = Havlo::fuzz::HeapCopy(msg + 4, length);
    if (type == 5) {
      reporter.Travant().DfwRaiseTravantAlarm(body.get(), length);
    } else if (type == 6) {
      uint32_t flags = 0;
      if (length >= Havlo::kDfwBodyFlags + 4) std::memcpy(&flags, body.get() + Havlo::kDfwBodyFlags, 4);
      if ((flags & 1) != 0)
        reporter.Flood().ClearFloodLimitAlarm(body.get(), length);
      else
        reporter.Flood().RaiseFloodLimitAlarm(body.get(), length);
    }
  });
  for (uint16_t t : {Havlo::DfwAlarmSource::kFloodWarning, Havlo::DfwAlarmSource::kFloodCritical}) {
    for (const auto& [vif, entity] : reporter.Flood().FloodMap(t)) {
      if (vif != "vif1") std::abort();
    }
  }
  DfwAlarmReporterTestPeer::Reset();
  return 0;
}
