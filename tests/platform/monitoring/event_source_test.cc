// The monitoring event source stand-in: source creation, callbacks (never called with its lock
// held), raised instances, the sample file, deleted entities; and the context texts.
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <fstream>
#include <sstream>

#include "platform/monitoring/ContextJson.h"
#include "platform/monitoring/EventSourceAPI.h"
#include "tests/support/app/TempRoot.h"

namespace xal::monitoring {
namespace {

// Ids differ only in their last byte, so Entity(1) prints as zeros ending in 0001, the text
// expected in the sample file.
UUID Entity(uint8_t last) {
  UUID u{};
  u.data[15] = last;
  return u;
}

// Gives an empty string when the file can't be opened, which the caller's line count then catches.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(EventSource, SamplesRaiseClearAndReachTheSampleFile) {
  Havlo::test::TempRoot root;
  EventSourceAPI api;
  EXPECT_NE(api.SetEventInstanceSample(1, Entity(1), true, "x"), 0);  // no source yet
  const SourceIdentity id{"havlo_test", 7};
  auto source = api.CreateEx(&id);
  ASSERT_TRUE(source);
  EXPECT_FALSE(api.CreateEx(&id));  // one source per object
  EXPECT_NE(api.SetEventInstanceSample(1, Entity(1), true, "x"), 0);  // not started
  ASSERT_EQ(api.Start(), 0);
  EXPECT_EQ(api.SetEventInstanceSample(1, Entity(1), true, "{\"a\": \"1\"}"), 0);
  const TenantCtx tenant{"org-1", "", ""};
  EXPECT_EQ(api.SetEventInstanceSample(2, Entity(2), true, "ctx", &tenant), 0);
  EXPECT_EQ(api.RaisedAlarms().size(), 2u);
  // Clearing takes the alarm of the same type and entity out of the raised set; type 2 stays, so
  // begin() below is the one with a tenant.
  EXPECT_EQ(api.SetEventInstanceSample(1, Entity(1), false, ""), 0);
  EXPECT_EQ(api.RaisedAlarms().size(), 1u);
  EXPECT_EQ(api.RaisedAlarms().begin()->second.tenant->org, "org-1");
  const UUID gone[] = {Entity(2)};
  EXPECT_EQ(api.UpdateDeletedEntities(2, gone, 1), 0);
  EXPECT_TRUE(api.RaisedAlarms().empty());
  // Two raises and one clear: the refused calls before Start and the entity deletion add no
  // sample.
  EXPECT_EQ(api.Samples().size(), 3u);

  const std::string file = ReadFile(EventSourceAPI::SampleFilePath("havlo_test"));
  std::istringstream lines(file);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 3u);
  // The context is written as a JSON string, not as a nested object, so its own quotes come out
  // escaped.
  EXPECT_NE(all[0].find("\"source\":\"havlo_test\",\"event_type\":1,\"entity\":\"00000000-0000-0000-0000-000000000001\","
                        "\"raised\":true,\"context\":\"{\\\"a\\\": \\\"1\\\"}\""),
            std::string::npos)
      << all[0];
  EXPECT_NE(all[1].find("\"tenant\":{\"org\":\"org-1\""), std::string::npos) << all[1];
  EXPECT_NE(all[2].find("\"raised\":false"), std::string::npos) << all[2];

  api.Destroy();
  EXPECT_FALSE(api.Created());
  EXPECT_NE(api.SetEventInstanceSample(1, Entity(1), true, "x"), 0);
}

TEST(EventSource, TheServiceConfiguresAndPollsWithoutItsLockHeld) {
  Havlo::test::TempRoot root;
  // Only the lines for 1 and 5 reach the callback. The others are skipped without failing Start:
  // no type number, 70000 beyond 16 bits, and a state that is neither on nor off.
  root.WriteFile("/etc/ostrad/monitoring/havlo_test.conf", "# types\n1 on\n5 off 80\nbad line\n70000 on\n9 maybe\n");
  EventSourceAPI api;
  const SourceIdentity id{"havlo_test", 7};
  ASSERT_TRUE(api.CreateEx(&id));
  std::vector<std::pair<uint16_t, int>> seen;
  ASSERT_EQ(api.SetConfigCallback([&](const EventTypeCfgSampleChg* c, int n) {
    // Folds state and threshold into one number: an enabled type gives 1, a disabled one its
    // negated threshold, so "5 off 80" is seen as -80.
    for (int i = 0; i < n; ++i) seen.emplace_back(c[i].eventType, c[i].disabled ? -static_cast<int>(c[i].threshold) : 1);
    // Calling back into the source from the callback must not deadlock.
    (void)api.Created();
    return 0;
  }),
            0);
  const uint16_t types[] = {9, 15};
  std::vector<uint16_t> polled;
  ASSERT_EQ(api.SetPollCallback(
                [&](const uint16_t* t, int n) {
                  polled.assign(t, t + n);
                  // Raising from inside the poll takes the source's lock again, so Poll would hang
                  // here if it held that lock during the callback.
                  return api.SetEventInstanceSample(9, Entity(3), true, "polled");
                },
                types, 2),
            0);
  ASSERT_EQ(api.Start(), 0);
  // Start itself delivers the file's settings, which is why the callback is set before it;
  // DeliverConfig later reaches the same callback.
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, int>>{{1, 1}, {5, -80}}));
  EXPECT_EQ(api.DeliverConfig({EventTypeCfgSampleChg{13, 1, 0, 0, {}}}), 0);
  EXPECT_EQ(seen.back().first, 13);
  EXPECT_EQ(api.Poll(), 0);
  EXPECT_EQ(polled, (std::vector<uint16_t>{9, 15}));
  EXPECT_EQ(api.RaisedAlarms().size(), 1u);
}

TEST(EventSource, CreationNeedsANameThatMakesAFile) {
  EventSourceAPI api;
  EXPECT_FALSE(api.CreateEx(nullptr));
  const SourceIdentity empty{"", 1};
  EXPECT_FALSE(api.CreateEx(&empty));
  // The name becomes part of a file path, so one that would step out of the directory is refused
  // like an empty one.
  const SourceIdentity path{"../x", 1};
  EXPECT_FALSE(api.CreateEx(&path));
  // With every creation refused there is no source, so setting a callback and starting fail too.
  EXPECT_NE(api.SetConfigCallback([](const EventTypeCfgSampleChg*, int) { return 0; }), 0);
  EXPECT_NE(api.Start(), 0);
}

TEST(ContextJson, MembersInOrderWithEscapedValues) {
  ContextJson c;
  c.Add("transport_node_id", "t").Add("qvs_name", "a\"b\\c\n\x01").Add("dpu_id", "");
  EXPECT_EQ(c.Text(), "{\"transport_node_id\": \"t\", \"qvs_name\": \"a\\\"b\\\\c\\n\\u0001\", \"dpu_id\": \"\"}");
  EXPECT_EQ(ContextJson().Text(), "{}");
}

}  // namespace
}  // namespace xal::monitoring
