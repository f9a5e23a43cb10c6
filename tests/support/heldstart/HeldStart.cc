// Preloaded (LD_PRELOAD) into a program under test to hold it inside its libraries'
// initialisers, before main: when XAL_TEST_HELD_START names a pipe, the constructor opens the
// pipe and reads it to its end, so the test acts while the program is still loading and lets it
// go by closing its end. Nothing here may need the program's libraries: they are not yet set up.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

[[gnu::constructor]] void HoldUntilThePipeEnds() {
  const char* path = std::getenv("XAL_TEST_HELD_START");
  if (path == nullptr) return;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  ::unsetenv("XAL_TEST_HELD_START");  // the program's own children are not held
  if (fd < 0) return;
  char c;
  while (::read(fd, &c, 1) > 0) {
  }
  ::close(fd);
}

}  // namespace
