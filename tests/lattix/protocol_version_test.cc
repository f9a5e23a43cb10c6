// Protocol versions: the supported list, the version check and the runtime versions.
#include <gtest/gtest.h>

#include "lattix/ProtocolVersion.h"
#include "tests/support/runtime/LogCapture.h"

namespace xal::Lattix {
namespace {

struct CheckCase {
  const char* name;
  uint32_t major, minor;  // configured
  ostrad::xal::ProductVersionMsg peer;
  bool found;
  // The expected type. It is separate from found because a version can match and still have no
  // type of its own, as 2.0 does.
  uint32_t type;
};

// Same numbers as a supported version but no build_tag, to show that equal major and minor
// versions alone are not a match.
ostrad::xal::ProductVersionMsg WithoutText(uint32_t major, uint32_t minor) {
  auto m = ProtocolVersion::VersionMsg(major, minor);
  m.clear_build_tag();
  return m;
}

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

// The sentinels show what is written: type is overwritten even when nothing matches, while
// negotiated changes only on a match.
TEST_P(CheckTest, FindsTheSameSixFieldForm) {
  boost::intrusive_ptr<ProtocolVersion> v(new ProtocolVersion(GetParam().major, GetParam().minor));
  ostrad::xal::ProductVersionMsg negotiated;
  negotiated.set_build_tag("untouched");
  uint32_t type = 77;
  EXPECT_EQ(v->FindCompatible(GetParam().peer, &negotiated, &type), GetParam().found);
  EXPECT_EQ(type, GetParam().type);
  if (GetParam().found)
    EXPECT_EQ(negotiated.SerializeAsString(), GetParam().peer.SerializeAsString());
  else
    EXPECT_EQ(negotiated.build_tag(), "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, CheckTest,
    ::testing::Values(CheckCase{"Current11", 1, 1, ProtocolVersion::VersionMsg(1, 1), true, VERSION_1_1},
                      CheckCase{"Older10", 1, 1, ProtocolVersion::VersionMsg(1, 0), true, VERSION_1_0},
                      CheckCase{"WithoutText", 1, 1, WithoutText(1, 1), false, VERSION_NONE},
                      CheckCase{"Only10Supported", 1, 0, ProtocolVersion::VersionMsg(1, 1), false, VERSION_NONE},
                      CheckCase{"Configured20", 2, 0, ProtocolVersion::VersionMsg(2, 0), true, VERSION_INVALID}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtocolVersion, SupportedListByConfiguration) {
  Havlo::test::LogCapture logs;
  boost::intrusive_ptr<ProtocolVersion> only10(new ProtocolVersion(1, 0));
  EXPECT_FALSE(logs.Contains("Add support protocol major version"));
  std::string text;
  only10->SupportedVersionsText(text);
  // Every entry is followed by "/", the last one included.
  EXPECT_EQ(text, ProtocolVersion::VersionMsg(1, 0).DebugString() + "/");
  boost::intrusive_ptr<ProtocolVersion> v11(new ProtocolVersion(1, 1));
  EXPECT_TRUE(logs.Contains("Add support protocol major version 1, minor version 0."));
  text.clear();
  v11->SupportedVersionsText(text);
  // The configured version comes first, then the added 1.0.
  EXPECT_EQ(text, ProtocolVersion::VersionMsg(1, 1).DebugString() + "/" + ProtocolVersion::VersionMsg(1, 0).DebugString() +
                      "/");
}

TEST(ProtocolVersion, RuntimeVersions) {
  boost::intrusive_ptr<ProtocolVersion> v(new ProtocolVersion(1, 1));
  Havlo::test::LogCapture logs;
  // An unknown endpoint reads as 0 and is logged, so 0 cannot be told from a missing entry by the
  // value alone.
  EXPECT_EQ(v->GetRuntimeVersion("vif-1"), 0u);
  EXPECT_TRUE(logs.Contains("Failed to get runtime version with endpoint vif-1."));
  v->SetRuntimeVersion("vif-1", VERSION_1_0);
  // A second set replaces the first; the type 2 in the log is VERSION_1_1.
  v->SetRuntimeVersion("vif-1", VERSION_1_1);
  EXPECT_TRUE(logs.Contains("Update existed runtime version with endpoint vif-1 and type 2"));
  v->SetRuntimeVersion("vif-2", VERSION_NONE);
  // An entry already in the caller's map is kept, so vif-2 does not get its stored version until
  // the map is cleared.
  std::map<std::string, std::string> all{{"vif-2", "kept"}};
  v->GetAllRuntimeVersions(all);
  EXPECT_EQ(all, (std::map<std::string, std::string>{{"vif-1", "VERSION_1_1"}, {"vif-2", "kept"}}));
  all.clear();
  v->GetAllRuntimeVersions(all);
  // The stored VERSION_NONE has no text of its own and comes out as "VERSION_INVALID".
  EXPECT_EQ(all["vif-2"], "VERSION_INVALID");
  // Removing an endpoint that was never set is allowed and is logged like any other removal.
  v->RemoveRuntimeVersion("unknown");
  EXPECT_TRUE(logs.Contains("Delete runtime version with endpoint unknown"));
  v->RemoveRuntimeVersion("vif-1");
  EXPECT_EQ(v->GetRuntimeVersion("vif-1"), 0u);
}

}  // namespace
}  // namespace xal::Lattix
