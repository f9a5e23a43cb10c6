// The monitoring service's configuration of the agent's alarm source ("<event type> on|off
// [threshold]" and "poll <seconds>" lines in $XAL_ROOT/etc/ostrad/monitoring/havlo_l2.conf), as
// the tunnel-endpoint alarm reporter's event source reads it at Start and hands it the
// reporter's config callback.
//
// Input: the file's bytes. Aborts when an event type the reporter does not raise ends up
// enabled, or when the poll interval leaves 10 ms to a day.
#include <filesystem>
#include <fstream>

#include "l2app/L2AlarmReporter.h"
#include "platform/monitoring/EventSourceAPI.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/l2app/L2AlarmReporterTestPeer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Havlo::fuzz::FuzzInit({.tempRoot = true});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Havlo::L2AlarmReporter;
  using Havlo::L2AlarmReporterTestPeer;
  const std::string path = xal::monitoring::EventSourceAPI::ConfigFilePath("havlo_l2");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  L2AlarmReporterTestPeer::Reset();
  L2AlarmReporterTestPeer reporter(L2AlarmReporter::GetInstance(nullptr));
  for (uint32_t type : reporter.EnabledEventTypes()) {
    if (type != 1 && type != 5 && type != 9 && type != 13) std::abort();
  }
  const auto interval = reporter.EventSourceApi().PollInterval();
  if (interval < std::chrono::milliseconds(10) || interval > std::chrono::hours(24)) std::abort();
  L2AlarmReporterTestPeer::Reset();
  return 0;
}
