/*
 * Checks ListenUnix against a real file system, with a connect from the same process standing for
 * the client. On success the path takes connections at once and replaces the file that was there;
 * on failure the call returns -1, errno tells why, and no file stays behind. Each test works in
 * its own temporary root.
 */
#include "platform/xallog/UnixAddress.h"
#include "tools/dpsim/UnixListen.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/app/TempRoot.h"

namespace xal::dpsim {
namespace {

bool Connects(const std::string& path) {
  sockaddr_un un{};
  if (!xal::UnixAddress(path, &un)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
  ::close(fd);
  return ok;
}

TEST(UnixListenTest, ThePathAcceptsAsSoonAsItExistsAndReplacesWhatWasThere) {
  Havlo::test::TempRoot root;
  const std::string path = root.Under("/ctl.sock");
  { std::ofstream(path) << "stale"; }
  const int fd = ListenUnix(path, 4, true);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(Connects(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  ::close(fd);
}

TEST(UnixListenTest, APathThatCannotBeListenedAtLeavesNothingBehind) {
  Havlo::test::TempRoot root;
  const std::string missingDir = root.Under("/no/such/dir/ctl.sock");
  errno = 0;
  EXPECT_EQ(ListenUnix(missingDir, 4, false), -1);
  EXPECT_EQ(errno, ENOENT);

  // The last component alone fills sun_path, so the path is too long however short the root's own
  // path is.
  const std::string tooLong = root.Under("/" + std::string(sizeof(sockaddr_un{}.sun_path), 'x'));
  errno = 0;
  EXPECT_EQ(ListenUnix(tooLong, 4, false), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // Both failures above share this root, so neither a socket nor the missing directories may have
  // been created.
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace xal::dpsim
