/*
 * Checks UnixAddress at the edges of sun_path: a path fits only with its terminating zero, so with
 * 108 bytes of room 107 characters pass and 108 fail.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/xallog/UnixAddress.h"

namespace xal {
namespace {

TEST(UnixAddress, FillsThePathUpToTheLastByteOfSunPathAndRefusesALongerOne) {
  const size_t room = sizeof(sockaddr_un{}.sun_path);
  struct Case {
    size_t length;
    bool fits;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{room - 1, true}, Case{room, false}, Case{300, false}}) {
    SCOPED_TRACE(c.length);
    const std::string path(c.length, 'p');
    sockaddr_un un;
    // Filled with non-zero bytes so that the family, terminator and cleared-path checks below
    // can't pass on zeros that were there already.
    std::memset(&un, 0x5a, sizeof un);
    errno = 0;
    EXPECT_EQ(UnixAddress(path, &un), c.fits);
    EXPECT_EQ(un.sun_family, AF_UNIX);
    if (c.fits) {
      EXPECT_EQ(std::string(un.sun_path, strnlen(un.sun_path, room)), path);
      EXPECT_EQ(un.sun_path[c.length], '\0');
      EXPECT_EQ(errno, 0);
    } else {
      EXPECT_EQ(errno, ENAMETOOLONG);
      EXPECT_EQ(un.sun_path[0], '\0');  // nothing of the path is left in it
    }
  }
}

}  // namespace
}  // namespace xal
