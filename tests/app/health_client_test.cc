// The combined-message collection and the health client's start and stop.
#include <gtest/gtest.h>

#include <thread>

#include "app/startup/HealthClient.h"
#include "tests/support/app/FakeApps.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/runtime/LogCapture.h"

namespace {

using Havlo::test::AppJournal;
using Havlo::test::FakeConfigApp;
using Havlo::test::LogCapture;
using Havlo::test::TempRoot;

// Text of the message as the health agent would receive it.
std::string Text(const boost::shared_ptr<ostrad::xal::sha::AgentsMetricsMsg>& msg) {
  return msg ? msg->ShortDebugString() : "(null)";
}

std::string Expected(int state) {
  return "status { agent_type: 2 state: 1 sub_status { name: \"havlo-cairndb-connection\" state: " +
         std::to_string(state) + " } } metric_kinds: 1 format_version: 3";
}

TEST(ShaGetCombinedMessage, ReportsTheDatabaseConnectionOfTheConfigApp) {
  AppJournal journal;
  boost::intrusive_ptr<Havlo::ConfigApp> ref;
  EXPECT_EQ(Text(Havlo::ShaGetCombinedMessage(&ref)), Expected(2));  // no config app
  auto* app = new FakeConfigApp(journal, "config");
  ref = app;
  EXPECT_EQ(Text(Havlo::ShaGetCombinedMessage(&ref)), Expected(2));
  app->connected = true;
  EXPECT_EQ(Text(Havlo::ShaGetCombinedMessage(&ref)), Expected(1));
  // A new message every time; the callback's own reference is gone again.
  EXPECT_NE(Havlo::ShaGetCombinedMessage(&ref), Havlo::ShaGetCombinedMessage(&ref));
  EXPECT_EQ(app->RefCount(), 1);
}

TEST(ShaGetCombinedMessage, WritesOneDebugRecordPerCallAtDebugLevel) {
  boost::intrusive_ptr<Havlo::ConfigApp> ref;
  LogCapture log;
  {
    Havlo::test::ScopedLogLevel level(4);
    Havlo::ShaGetCombinedMessage(&ref);
    EXPECT_EQ(log.Count("ShaGetCombinedMessage: "), 0u);
  }
  Havlo::test::ScopedLogLevel level(5);
  Havlo::ShaGetCombinedMessage(&ref);
  EXPECT_EQ(log.Count("ShaGetCombinedMessage: status { agent_type: 2"), 1u);
}

TEST(HealthClient, StartAndStopReachTheStatusFile) {
  TempRoot root;
  AppJournal journal;
  boost::intrusive_ptr<Havlo::ConfigApp> ref(new FakeConfigApp(journal, "config"));
  xal::sha::ShaPmClient client("framework");
  Havlo::StartHealthClient(client, &ref);
  const std::string path = root.Under("/var/run/ostrad/sha/xal-havlo.status");
  std::string status;
  for (int i = 0; i < 10000; ++i) {
    status = TempRoot::ReadFile(path);
    if (status.find("metric combined.message") != std::string::npos && status.find("heartbeat 1") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(status.find("metric combined.message status { agent_type: 2 state: 1 sub_status { name: "
                        "\"havlo-cairndb-connection\" state: 2 } } collected_at_ms: "),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("heartbeat_interval 5\nheartbeat_timeout 30\n"), std::string::npos);
  Havlo::StopHealthClient(client);
  status = TempRoot::ReadFile(path);
  EXPECT_NE(status.find("state stopped\n"), std::string::npos);
  EXPECT_EQ(status.find("metric "), std::string::npos);
}

}  // namespace
