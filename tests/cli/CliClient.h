// The control socket as an operator reaches it: ovs-appctl -t <socket> <command> [args].
//
// Contract: header-only; one call runs one client process and waits for it. Replies that are
// JSON compare through Open vSwitch's own parser (member order carries no meaning).
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include "openvswitch/json.h"
}

namespace Havlo::test {

struct AppctlResult {
  int status = -1;     // the client's exit status: 0 answered, 2 error reply
  // What it printed: the reply (the library ends every non-empty reply with a newline), or
  // the error and the client's own line.
  std::string output;
};

inline std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline AppctlResult Appctl(const std::string& socket, const std::vector<std::string>& words) {
  std::string command = "ovs-appctl --timeout=60 -t ";
  command += ShellQuoted(socket);
  for (const auto& w : words) {
    command += ' ';
    command += ShellQuoted(w);
  }
  command += " 2>&1";
  AppctlResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 65536> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// True when both texts parse as JSON and hold equal values.
inline bool JsonEqual(const std::string& a, const std::string& b) {
  struct json* x = json_from_string(a.c_str());
  struct json* y = json_from_string(b.c_str());
  const bool equal = x->type != JSON_STRING && y->type != JSON_STRING && json_equal(x, y);
  json_destroy(x);
  json_destroy(y);
  return equal;
}

}  // namespace Havlo::test
