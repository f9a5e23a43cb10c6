// The connection management service's runtime versions against its stop: the control socket's
// "vif/connections-version" may read them on its own thread while the service root stops the
// service on another (run under ThreadSanitizer to see the two meet).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "lattix/ConnectionMgmtService.h"
#include "lattix/ProtocolVersion.h"

namespace xal::Lattix {
namespace {

TEST(ConnectionMgmtTest, ValidatedVersionsWhileTheServiceStops) {
  boost::intrusive_ptr<ProtocolVersion> versions(new ProtocolVersion(1, 1));
  versions->SetRuntimeVersion("vm-1", VERSION_1_1);
  boost::intrusive_ptr<ConnectionMgmtService> mgmt(new ConnectionMgmtService(nullptr, versions));
  std::map<std::string, std::string> seen;
  std::thread reader([&] { mgmt->GetValidatedVersions(seen); });
  mgmt->Stop();
  reader.join();
  // Before the stop every version, after it none.
  EXPECT_TRUE(seen.empty() || seen == (std::map<std::string, std::string>{{"vm-1", "VERSION_1_1"}}));
  std::map<std::string, std::string> after;
  mgmt->GetValidatedVersions(after);
  EXPECT_TRUE(after.empty());
  EXPECT_EQ(mgmt->GetRuntimeVersion("vm-1"), VERSION_NONE);
}

}  // namespace
}  // namespace xal::Lattix
