// An app's status callback: only its own channel's up and down count, each written with the
// app's own text, at its level and under the gate it names; the trace apps keep the status.
#include "link/OwnLinkStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

class StubLink final : public DataplaneLink {
 public:
  StubLink() : DataplaneLink(nullptr, nullptr, nullptr) {}
  bool Start() override { return true; }
  void Stop() override {}
  void ScheduleReopen() override {}
  bool Send(const void*, unsigned) override { return false; }
};

constexpr auto kOther = static_cast<DataplaneLink::LinkStatus>(2);

struct Case {
  const char* name;
  int link;  // 0 none, 1 the app's own, 2 another
  int own;   // 0 none, 1 the app's own
  DataplaneLink::LinkStatus status;
  std::optional<DataplaneLink::LinkStatus> reported;
  const char* record;  // nullptr: none
};

const Case kCases[] = {
    {"own up", 1, 1, DataplaneLink::kLinkUp, DataplaneLink::kLinkUp, "app-a: pyxlink up"},
    {"own down", 1, 1, DataplaneLink::kLinkDown, DataplaneLink::kLinkDown, "app-a: pyxlink down"},
    {"own, neither up nor down", 1, 1, kOther, std::nullopt, nullptr},
    {"another channel's up", 2, 1, DataplaneLink::kLinkUp, std::nullopt, nullptr},
    {"no channel, the app has one", 0, 1, DataplaneLink::kLinkDown, std::nullopt, nullptr},
    {"no channel, the app has none either", 0, 0, DataplaneLink::kLinkDown, DataplaneLink::kLinkDown,
     "app-a: pyxlink down"},
};

class OwnLinkStatusTest : public ::testing::Test {
 protected:
  const DataplaneLink* Link(int which) const { return which == 1 ? &own_ : which == 2 ? &other_ : nullptr; }

  StubLink own_, other_;
  test::LogCapture logs_;
};

TEST_F(OwnLinkStatusTest, OnlyTheOwnChannelsUpAndDownAreReportedAndWritten) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    logs_.Clear();
    EXPECT_EQ(LogOwnLinkStatus(Link(c.link), Link(c.own), c.status, Logger::logLevel, kLogInfo,
                               kPyxlinkUpDownTexts, "app-a"),
              c.reported);
    EXPECT_EQ(logs_.Lines().size(), c.record ? 1u : 0u);
    if (c.record) {
      EXPECT_TRUE(logs_.Contains(c.record));
    }
  }
}

// The trace apps: a report without a channel never counts; the status is kept either way the
// record goes.
TEST_F(OwnLinkStatusTest, TheKeptStatusFollowsTheOwnChannelOnly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> state{-1};
    const bool counts = c.link != 0 && c.reported.has_value();
    KeepOwnLinkStatus(Link(c.link), Link(c.own), c.status, state, kLogInfo, kPyxlinkUpDownTexts, "app-a");
    EXPECT_EQ(state.load(), counts ? static_cast<int>(*c.reported) : -1);
  }
}

// Each app's texts and arguments as given; a record above its gate's level is not written, the
// status is reported all the same.
TEST_F(OwnLinkStatusTest, TheGateAndLevelDecideTheRecordNotTheReport) {
  std::atomic<int32_t> gate{static_cast<int32_t>(kLogInfo)};
  const LinkStatusTexts texts{"unit: %1: Received %2 up notification\n", "unit: %1: Received %2 down notification\n"};
  EXPECT_EQ(LogOwnLinkStatus(&own_, &own_, DataplaneLink::kLinkDown, gate, kLogInfo, texts, "Handler", "chan_pyxlink"),
            DataplaneLink::kLinkDown);
  EXPECT_TRUE(logs_.Contains("unit: Handler: Received chan_pyxlink down notification"));
  logs_.Clear();
  EXPECT_EQ(LogOwnLinkStatus(&own_, &own_, DataplaneLink::kLinkUp, gate, kLogDebug, kUpDownNotificationTexts,
                             "Handler", "chan_pyxlink"),
            DataplaneLink::kLinkUp);
  EXPECT_TRUE(logs_.Lines().empty());
  gate.store(static_cast<int32_t>(kLogDebug));
  LogOwnLinkStatus(&own_, &own_, DataplaneLink::kLinkUp, gate, kLogDebug, kUpDownNotificationTexts, "Handler",
                   "chan_pyxlink");
  EXPECT_TRUE(logs_.Contains("Handler: Received chan_pyxlink up notification"));
}

}  // namespace
}  // namespace Havlo
