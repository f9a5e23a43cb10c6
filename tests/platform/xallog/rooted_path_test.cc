/*
 * Checks that RootedPath joins the value of XAL_ROOT and an absolute path by plain concatenation,
 * and that XalRoot returns that value. Each table row runs under its own RootSetting, so both
 * functions must read the environment at the call and not keep an earlier root. The environment
 * belongs to the whole process, so the rows run one after another on one thread.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/xallog/RootedPath.h"

namespace xal {
namespace {

// Sets XAL_ROOT (or unsets it, for nullopt) for one case and puts the previous value back.
class RootSetting {
 public:
  explicit RootSetting(const std::optional<std::string>& value) {
    // Copied into a string at once, because the setenv or unsetenv below may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv("XAL_ROOT")) previous_ = old;
    if (value) {
      ::setenv("XAL_ROOT", value->c_str(), 1);
    } else {
      ::unsetenv("XAL_ROOT");
    }
  }
  ~RootSetting() {
    if (previous_) {
      ::setenv("XAL_ROOT", previous_->c_str(), 1);
    } else {
      ::unsetenv("XAL_ROOT");
    }
  }
  RootSetting(const RootSetting&) = delete;
  RootSetting& operator=(const RootSetting&) = delete;

 private:
  std::optional<std::string> previous_;
};

TEST(RootedPath, PrefixesTheAbsolutePathWithXalRootAsItIsAtTheCall) {
  struct Case {
    const char* what;
    std::optional<std::string> root;
    std::string absolute, rooted;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "/var/run/ostrad/sha/", "/var/run/ostrad/sha/"},
      {"empty", "", "/etc/ostrad/smartnic/settings", "/etc/ostrad/smartnic/settings"},
      {"a tree", "/tmp/xal-root-1", "/dev/xal-pelq", "/tmp/xal-root-1/dev/xal-pelq"},
      // Taken as it is: no separator added or removed, no normalising.
      {"trailing slash", "/tmp/r/", "/dev/hkfilter", "/tmp/r//dev/hkfilter"},
      {"relative root", "run", "/var/run/x", "run/var/run/x"},
      {"empty path", "/tmp/r", "", "/tmp/r"},
  };
  for (const Case& c : cases) {
    RootSetting setting(c.root);
    // Unset and empty must look alike: both give "".
    EXPECT_EQ(XalRoot(), c.root.value_or("")) << c.what;
    EXPECT_EQ(RootedPath(c.absolute), c.rooted) << c.what;
  }
}

}  // namespace
}  // namespace xal
