// The statistics device's reader and the caller's reading of its replies: requests cut at every
// length or with a byte more are refused in a heap block of exactly their size, the sessions
// untouched; replies whose groups lie about their counts, are cut short or carry bytes left over
// give no list.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/obsrvpyx/Obsrvpyx.h"
#include "platform/obsrvpyx/ObsrvpyxDevice.h"
#include "tests/support/app/TempRoot.h"
#include "tests/support/kdev/WireCuts.h"

namespace xal::obsrvpyx {
namespace {

TEST(StatisticsDeviceWire, RequestsCutAreRefusedAndRepliesThatLieAreNotTaken) {
  Havlo::test::TempRoot root;
  Statistics live;
  live.Set(4, 0, {{"vnic", {{"rx", 1}, {"tx", 2}}}});
  kdev::Reply (*serve)(Statistics&, const kdev::Request&) = ServeStatistics;
  std::function<kdev::Bytes(kdev::Reply)> lie;
  Havlo::test::DeviceServer device(root.Under(kStatisticsDevice), [&](const kdev::Request& r) {
    const kdev::Reply reply = serve(live, r);
    return Havlo::test::DeviceServer::Answer{lie ? lie(reply) : kdev::EncodeReply(reply)};
  });
  ASSERT_TRUE(device.Listening());
  std::vector<CounterGroup> groups;
  ASSERT_EQ(DeviceCounters(4, 0, &groups), 0u);
  EXPECT_EQ(groups, (std::vector<CounterGroup>{{"vnic", {{"rx", 1}, {"tx", 2}}}}));

  const kdev::Bytes request{4, 0, 0, 0, 0, 0, 0, 0, 0};
  Havlo::test::ExpectCutsRefused({{kStatisticsCounters, request}, {kStatisticsDelete, request}},
                                 [&](const kdev::Request& r) {
                                   const kdev::Reply reply = ServeStatistics(live, r);
                                   return reply.result == -1 && reply.error == EINVAL;
                                 });
  EXPECT_TRUE(live.Has(4, 0));

  const struct {
    const char* what;
    std::function<kdev::Bytes(kdev::Reply)> lie;
  } lies[] = {
      {"cut short", [](kdev::Reply r) { r.payload.pop_back(); return kdev::EncodeReply(r); }},
      {"a byte left over", [](kdev::Reply r) { r.payload.push_back(0); return kdev::EncodeReply(r); }},
      {"more groups than sent", [](kdev::Reply r) { r.payload[0] = 2; return kdev::EncodeReply(r); }},
      {"a counter count past the end", [](kdev::Reply r) { r.payload[4 + 4 + 4] = 200; return kdev::EncodeReply(r); }},
      {"a result that is no status", [](kdev::Reply r) { r.result = 7; return kdev::EncodeReply(r); }},
  };
  for (const auto& l : lies) {
    SCOPED_TRACE(l.what);
    lie = l.lie;
    std::vector<CounterGroup> got{{"kept", {}}};
    EXPECT_EQ(DeviceCounters(4, 0, &got), kNoDevice);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "kept");
  }
}

}  // namespace
}  // namespace xal::obsrvpyx
