// tshark's reading of a pcapng capture file, for tests that check the files the agent writes.
//
// Contract: header-only; runs the tshark of the machine (Debian's, installed by scripts/setup).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace Havlo::test {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// tshark's reading of a capture file: one line per packet, "<captured length>\t<comment>", and
// whether it read the file without error (exit status 0, nothing on standard error but its
// notice about running as root).
struct TsharkReading {
  bool ok = false;
  std::string lines;
  std::string errors;
};
inline TsharkReading Tshark(const std::string& path) {
  const std::string errPath = path + ".tshark-errors";
  const std::string command =
      "tshark -r '" + path + "' -T fields -e frame.cap_len -e frame.comment 2>'" + errPath + "'; echo rc=$?";
  TsharkReading r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.lines.append(buf, n);
  ::pclose(p);
  std::istringstream err(ReadWholeFile(errPath));
  ::unlink(errPath.c_str());
  for (std::string line; std::getline(err, line);)
    if (line.rfind("Running as user", 0) != 0) r.errors += line + "\n";
  const auto at = r.lines.rfind("rc=");
  r.ok = at != std::string::npos && r.lines.substr(at) == "rc=0\n" && r.errors.empty();
  if (at != std::string::npos) r.lines.erase(at);
  return r;
}

}  // namespace Havlo::test
