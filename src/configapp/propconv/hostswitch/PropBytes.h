// Byte helpers of the port and switch property values built in this folder.
//
// Contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace Havlo::propbytes {

// A text value: its characters and one zero byte; the empty text gives an empty value.
inline std::string Text(const std::string& s) { return s.empty() ? std::string() : s + std::string(1, '\0'); }
inline std::string Bool(bool b) { return b ? std::string("true", 5) : std::string("false", 6); }

template <class T>
void AppendHost(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}
inline void AppendBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

}  // namespace Havlo::propbytes
