// Flow-cache programming through a recording stand-in of the device under a fresh XAL_ROOT, and
// the flow-cache switch properties.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "configapp/propconv/hostswitch/FlowCache.h"
#include "tests/support/runtime/LogCapture.h"

namespace Havlo {
namespace {

class FlowCacheTest : public ::testing::Test {
 protected:
  FlowCacheTest() {
    root_ = std::filesystem::temp_directory_path() / ("xal-fc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "dev");
    std::ofstream(root_ / "dev/fc") << "";
    ::setenv("XAL_ROOT", root_.c_str(), 1);
  }
  ~FlowCacheTest() override {
    ::unsetenv("XAL_ROOT");
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
  test::LogCapture log_;
};

struct Case {
  const char* name;
  uint32_t expr;
  uint32_t aging;
  uint32_t failFor;
  std::vector<std::pair<uint32_t, uint64_t>> requests;  // (parameter, ms)
  const char* error;                                    // nullptr: none
};

TEST_F(FlowCacheTest, RequestsAndErrorsByValue) {
  const Case cases[] = {
      {"defaults", 180, 360, 0, {{2, 180000}, {3, 360000}}, nullptr},
      {"bounds", 5, 86400, 0, {{2, 5000}, {3, 86400000}}, nullptr},
      {"upper expr", 360, 5, 0, {{2, 360000}, {3, 5000}}, nullptr},
      {"expr 4", 4, 360, 0, {{3, 360000}}, "Failed to set FC flow expr time[4]. Specify value between 5-360 seconds"},
      {"expr 361", 361, 360, 0, {{3, 360000}}, "Failed to set FC flow expr time[361]. Specify value between 5-360 seconds"},
      {"aging 86401", 180, 86401, 0, {{2, 180000}},
       "Failed to set FC flow aging interval[86401]. Specify value between 5-86400 seconds"},
      {"expr ioctl fails", 180, 360, 2, {{2, 180000}}, "Failed to set FC flow expr time[180] Input/output error"},
      {"aging ioctl fails", 180, 360, 3, {{2, 180000}, {3, 360000}},
       "Failed to set FC flow aging interval[360] Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    FlowCacheSettings s;
    s.flowExprTime = c.expr;
    s.flowAgingInterval = c.aging;
    RecordingFlowCacheDevice dev;
    dev.failIoctlFor = c.failFor;
    ProgramFlowCache(s, dev);
    ASSERT_EQ(dev.records.size(), c.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(dev.records[i].request, 10u);
      EXPECT_EQ(dev.records[i].length, 16u);
      EXPECT_EQ(dev.records[i].param.paramId, c.requests[i].first);
      EXPECT_EQ(dev.records[i].param.valueMs, c.requests[i].second);
      EXPECT_EQ(dev.records[i].param.reserved, 0u);
    }
    EXPECT_TRUE(dev.closed);
    if (c.error) {
      EXPECT_EQ(log_.Count(c.error), 1u) << c.error;
    }
    EXPECT_EQ(log_.Count("Failed to set FC"), c.error ? 1u : 0u);
  }
}

TEST_F(FlowCacheTest, SettingsFromConfigurationAndStartRecord) {
  boost::property_tree::ptree config;
  config.put("features.flowCache.flowExprTime", 4);
  config.put("features.flowCache.mcastEnabled", false);
  const FlowCacheSettings s = ReadFlowCacheSettings(config);
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.mcastEnabled);
  EXPECT_EQ(s.flowExprTime, 4u);
  EXPECT_EQ(s.flowAgingInterval, 360u);
  RecordingFlowCacheDevice dev;
  ProgramFlowCache(s, dev);
  EXPECT_TRUE(log_.Contains(
      "QVSPropConvertor start: FC enabled true, mcastEnabled false, flowExprTime 4, flowAgingInterval 360"));
  EXPECT_TRUE(log_.Contains("Failed to set FC flow expr time[4]. Specify value between 5-360 seconds"));
  ASSERT_EQ(dev.records.size(), 1u);
  EXPECT_EQ(dev.records[0].param.paramId, 3u);
  EXPECT_EQ(dev.records[0].param.valueMs, 360000u);
}

TEST_F(FlowCacheTest, MissingDeviceIsLoggedAndNothingIsRequested) {
  std::filesystem::remove(root_ / "dev/fc");
  RecordingFlowCacheDevice dev;
  ProgramFlowCache(FlowCacheSettings{}, dev);
  EXPECT_TRUE(log_.Contains("Failed to open FC chardev No such file or directory"));
  EXPECT_TRUE(dev.records.empty());
  EXPECT_FALSE(dev.closed);
}

std::string Tlv(const QSWPropertyItem& item) { return std::string(reinterpret_cast<char*>(item.tlv), item.tlvLength); }

TEST(FlowCacheProperties, EnableDisableAndMulticast) {
  struct P {
    uint8_t mode;
    bool mcast;
    std::vector<std::string> tlvs;
  };
  const P cases[] = {
      {1, true, {std::string("\0\x05\0\x09true\0", 9), std::string("\0\x06\0\x09true\0", 9)}},
      {1, false, {std::string("\0\x05\0\x09true\0", 9)}},
      {2, true, {std::string("\0\x05\0\x04", 4), std::string("\0\x06\0\x04", 4)}},
  };
  for (const P& c : cases) {
    std::list<QSWPropertyItem> out;
    AppendFlowCacheProperties(out, "qvs-1", c.mode, c.mcast);
    ASSERT_EQ(out.size(), c.tlvs.size());
    size_t i = 0;
    for (auto& item : out) {
      EXPECT_EQ(item.switchId, "qvs-1");
      EXPECT_EQ(Tlv(item), c.tlvs[i++]);
      std::free(item.tlv);
    }
  }
}

}  // namespace
}  // namespace Havlo
