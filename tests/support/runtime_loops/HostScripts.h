// Executable stand-ins for host commands, written below a test's XAL_ROOT.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/support/app/TempRoot.h"

namespace Havlo::test {

// Writes an executable /bin/sh script at root/absolute; returns its full path.
inline std::string WriteScript(const TempRoot& root, const std::string& absolute, const std::string& body) {
  std::string path = root.WriteFile(absolute, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace Havlo::test
