// Hex text of byte strings, as the simulator's scripts, records and tests write them.
//
// Contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xal::dpsim {

using Bytes = std::vector<uint8_t>;

// "00 02 0a" or "00020a" (white space between byte pairs is ignored) -> bytes; nullopt when
// the text holds anything but hex digit pairs and white space.
std::optional<Bytes> ParseHex(const std::string& text);

// Lower-case pairs separated by single spaces.
std::string ToHex(const uint8_t* data, size_t size);
// Appends what ToHex returns to out.
void AppendHex(const uint8_t* data, size_t size, std::string* out);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

}  // namespace xal::dpsim
