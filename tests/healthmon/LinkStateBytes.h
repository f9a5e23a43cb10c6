// The link state Update the agent tells the datapath the controller session state with, as
// the datapath receives it: one switch property 1 ("up" or "down" with its zero byte) for the
// all-zero switch ID, 83 bytes for "up" and 85 for "down". Written out field by field from the
// message layout, independently of the agent's builder. Header-only, for tests.
#pragma once

#include <string>

namespace Havlo::test {

inline std::string LinkStateBytes(const std::string& text) {
  const size_t value = text.size() + 1;
  const size_t total = 80 + value;
  std::string m(total, '\0');
  m[1] = 2;                                     // Update
  m[3] = static_cast<char>(total);              // total length
  m[6] = 6;                                     // QSW property data
  m[8] = static_cast<char>(total - 5);          // TLV length
  m[73] = 1;                                    // operation UPDATE (after the 64-byte switch ID)
  m[75] = static_cast<char>(total - 9);         // entity length
  m[77] = 1;                                    // property key
  m[79] = static_cast<char>(4 + value);         // property length with its header
  m.replace(80, text.size(), text);
  return m;
}

}  // namespace Havlo::test
