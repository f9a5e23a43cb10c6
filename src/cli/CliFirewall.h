// Helpers of the "dfw/" family that tests reach: the alarm time text and the file that takes
// an address-set reply too large for the socket.
//
// Contract: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Havlo {

// Where "dfw/addrsets" writes a reply longer than 1,000,000 bytes (under XAL_ROOT).
inline constexpr const char* kCliAddrSetOutputPath = "/tmp/addrset_out.txt";
std::string CliAddrSetOutputPath();
inline constexpr size_t kCliAddrSetReplyLimit = 1000000;
// The reply of "dfw/addrsets": the text itself up to the limit; beyond it the text goes to a
// file created anew (owner-only, never through a link left at the path) and the reply names
// it, or says that writing failed.
std::string CliAddrSetReply(std::string text);

// A time of seconds and microseconds as UTC "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string CliFormatAlarmTime(int64_t seconds, int64_t micros);

}  // namespace Havlo
